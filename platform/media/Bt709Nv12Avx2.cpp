// Built with -mavx2 and run only where the processor reports AVX2. Nothing here may be an inline function
// shared with other translation units (no standard library calls): the linker could keep this copy for all.
#include "platform/media/Bt709Nv12Vector.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

namespace quillmoor::bt709 {

namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr int pixels = 8;

    static V load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void store(std::uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V set32(int value) { return _mm256_set1_epi32(value); }
    static V setWords(int a, int b, int c, int d) {
        return _mm256_setr_epi16(short(a), short(b), short(c), short(d), short(a), short(b), short(c), short(d),
                                 short(a), short(b), short(c), short(d), short(a), short(b), short(c), short(d));
    }
    static V bitAnd(V a, V b) { return _mm256_and_si256(a, b); }
    static V shiftRightWords(V v, int bits) { return _mm256_srli_epi16(v, bits); }
    static V shiftRightInts(V v, int bits) { return _mm256_srai_epi32(v, bits); }
    static V addWords(V a, V b) { return _mm256_add_epi16(a, b); }
    static V subWords(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V addInts(V a, V b) { return _mm256_add_epi32(a, b); }
    static V multiplyAdd(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V copyLowWords(V v) {
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    }
    static V redGreenGreenBlue(V v) {
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 1, 2)), _MM_SHUFFLE(0, 1, 1, 2));
    }
    static V blueBlueRedRed(V v) { return copyLowWords(v); }
    static V widenLow(V v, V zero) { return _mm256_unpacklo_epi8(v, zero); }
    static V widenHigh(V v, V zero) { return _mm256_unpackhi_epi8(v, zero); }
    static V lowHalves(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V highHalves(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    static V packWords(V a, V b) { return _mm256_packs_epi32(a, b); }
    static V packBytes(V a, V b) { return _mm256_packus_epi16(a, b); }
    // The packs work within each 128-bit half; this puts the 4-byte groups back in pixel order.
    static V inOrder(V v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)); }
};

} // namespace

int lumaRowAvx2(const std::uint8_t* bgrx, std::uint8_t* luma, int width) { return lumaRow<Avx2>(bgrx, luma, width); }

int chromaRowAvx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* chroma, int width) {
    return chromaRow<Avx2>(top, bottom, chroma, width);
}

} // namespace quillmoor::bt709

#endif
