#pragma once

// The BT.709 full-range weights shared by every BGRX → NV12 kernel, and the vector kernels' row code written
// once over a small set of vector operations (`Ops`): each vector translation unit instantiates it with its own
// instruction set. Only templates and constants live here, so that no function compiled for a wider
// instruction set can be picked by the linker for code that runs on any processor.

#include <cstdint>

namespace quillmoor::bt709 {

// Luma weights and colour-difference scales in 16-bit fixed point; each row of weights sums exactly to 65536
// (luma) or 0 (chroma), so grey stays grey with no bias.
constexpr int yR = 13933, yG = 46871, yB = 65536 - yR - yG;
constexpr int cbR = -7509, cbG = -25259, cbB = 32768;
constexpr int crR = 32768, crG = -29763, crB = -3005;
static_assert(cbR + cbG + cbB == 0 && crR + crG + crB == 0);

// Chroma comes from the sums of 2×2 blocks (two extra bits), so it is rounded and shifted by two more.
constexpr int chromaShift = 18;
constexpr int chromaBias = (128 << chromaShift) + (1 << (chromaShift - 1));

/// Vector rows. Each converts the longest prefix of a row its vector width allows and returns how many pixels
/// that was (a multiple of 16); the caller finishes the row with the scalar code. The results equal the
/// scalar code's exactly: the weighted sums are rewritten over colour differences, which need only 16-bit
/// weights ( y = g + (yB·(b−g) + yR·(r−g) + ½) / 2¹⁶, cb = cbR·(R−B) + cbG·(G−B), cr = crG·(G−R) + crB·(B−R) ),
/// and are formed exactly in 32 bits by multiply-add.
int lumaRowSse2(const std::uint8_t* bgrx, std::uint8_t* luma, int width);
int chromaRowSse2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* chroma, int width);
int lumaRowAvx2(const std::uint8_t* bgrx, std::uint8_t* luma, int width);
int chromaRowAvx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* chroma, int width);

/// One store's worth of luma: four vectors of `Ops::pixels` BGRX pixels each.
template <class Ops>
int lumaRow(const std::uint8_t* bgrx, std::uint8_t* luma, int width) {
    using V = typename Ops::V;
    constexpr int step = 4 * Ops::pixels;
    const V lowBytes = Ops::set32(0x00FF00FF);
    const V lowWord = Ops::set32(0x0000FFFF);
    // Multiply-add pairs: (b − g) in the low word, (r − g) in the high word.
    const V weights = Ops::set32((yR << 16) | yB);
    const V half = Ops::set32(1 << 15);
    int x = 0;
    for (; x + step <= width; x += step) {
        V y[4];
        for (int i = 0; i < 4; ++i) {
            const V pixels = Ops::load(bgrx + 4 * (x + i * Ops::pixels));
            const V blueRed = Ops::bitAnd(pixels, lowBytes);
            const V greenPad = Ops::shiftRightWords(pixels, 8);
            const V differences = Ops::subWords(blueRed, Ops::copyLowWords(greenPad));
            const V weighted = Ops::shiftRightInts(Ops::addInts(Ops::multiplyAdd(differences, weights), half), 16);
            y[i] = Ops::addInts(weighted, Ops::bitAnd(greenPad, lowWord));
        }
        Ops::store(luma + x, Ops::inOrder(Ops::packBytes(Ops::packWords(y[0], y[1]), Ops::packWords(y[2], y[3]))));
    }
    return x;
}

/// One store's worth of interleaved Cb Cr: four vectors of `Ops::pixels` pixels from each of two rows.
template <class Ops>
int chromaRow(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* chroma, int width) {
    using V = typename Ops::V;
    constexpr int step = 4 * Ops::pixels;
    const V zero = Ops::set32(0);
    // Per block of sums (B, G, R, pad): (R−B, G−B, G−R, B−R) · (cbR, cbG, crG, crB) gives (cb, cr).
    const V weights = Ops::setWords(cbR, cbG, crG, crB);
    const V bias = Ops::set32(chromaBias);
    int x = 0;
    for (; x + step <= width; x += step) {
        V c[4];
        for (int i = 0; i < 4; ++i) {
            const int at = 4 * (x + i * Ops::pixels);
            const V a = Ops::load(top + at), b = Ops::load(bottom + at);
            const V left = Ops::addWords(Ops::widenLow(a, zero), Ops::widenLow(b, zero));
            const V right = Ops::addWords(Ops::widenHigh(a, zero), Ops::widenHigh(b, zero));
            // Each 64-bit half: the (B, G, R, pad) sums of one 2×2 block.
            const V sums = Ops::addWords(Ops::lowHalves(left, right), Ops::highHalves(left, right));
            const V differences = Ops::subWords(Ops::redGreenGreenBlue(sums), Ops::blueBlueRedRed(sums));
            c[i] = Ops::shiftRightInts(Ops::addInts(Ops::multiplyAdd(differences, weights), bias), chromaShift);
        }
        Ops::store(chroma + x, Ops::inOrder(Ops::packBytes(Ops::packWords(c[0], c[1]), Ops::packWords(c[2], c[3]))));
    }
    return x;
}

} // namespace quillmoor::bt709
