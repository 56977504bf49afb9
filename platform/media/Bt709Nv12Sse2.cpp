// SSE2 is part of every x86-64 processor, so this needs no check before it runs.
#include "platform/media/Bt709Nv12Vector.hpp"

#if defined(__x86_64__)

#include <emmintrin.h>

namespace quillmoor::bt709 {

namespace {

struct Sse2 {
    using V = __m128i;
    static constexpr int pixels = 4;

    static V load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V set32(int value) { return _mm_set1_epi32(value); }
    static V setWords(int a, int b, int c, int d) {
        return _mm_setr_epi16(short(a), short(b), short(c), short(d), short(a), short(b), short(c), short(d));
    }
    static V bitAnd(V a, V b) { return _mm_and_si128(a, b); }
    static V shiftRightWords(V v, int bits) { return _mm_srli_epi16(v, bits); }
    static V shiftRightInts(V v, int bits) { return _mm_srai_epi32(v, bits); }
    static V addWords(V a, V b) { return _mm_add_epi16(a, b); }
    static V subWords(V a, V b) { return _mm_sub_epi16(a, b); }
    static V addInts(V a, V b) { return _mm_add_epi32(a, b); }
    static V multiplyAdd(V a, V b) { return _mm_madd_epi16(a, b); }
    static V copyLowWords(V v) {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    }
    static V redGreenGreenBlue(V v) {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 1, 2)), _MM_SHUFFLE(0, 1, 1, 2));
    }
    static V blueBlueRedRed(V v) { return copyLowWords(v); }
    static V widenLow(V v, V zero) { return _mm_unpacklo_epi8(v, zero); }
    static V widenHigh(V v, V zero) { return _mm_unpackhi_epi8(v, zero); }
    static V lowHalves(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static V highHalves(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    static V packWords(V a, V b) { return _mm_packs_epi32(a, b); }
    static V packBytes(V a, V b) { return _mm_packus_epi16(a, b); }
    static V inOrder(V v) { return v; }
};

} // namespace

int lumaRowSse2(const std::uint8_t* bgrx, std::uint8_t* luma, int width) { return lumaRow<Sse2>(bgrx, luma, width); }

int chromaRowSse2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* chroma, int width) {
    return chromaRow<Sse2>(top, bottom, chroma, width);
}

} // namespace quillmoor::bt709

#endif
