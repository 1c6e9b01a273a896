// The AVX2 vertex packing: two vertices of an element at a time, each in one half of a
// vector. Everything after the AVX2 target header is compiled for AVX2 and is only called where
// the processor runs it; the headers come first so that no shared inline function gets an
// AVX2 body here.

#include "base/scene/VertexPackingKernels.h"

#if defined(__x86_64__)
#include "base/util/Avx2TargetBegin.h"

namespace {

// Count floats of vertices i and i + 1, one vertex per half; lanes past Count hold the
// values that follow and are not used.
template <u32 Count> __m256 loadPair(const f32* values, size_t i) {
    if constexpr (Count == 4) return _mm256_loadu_ps(values + 4 * i);
    return _mm256_loadu2_m128(values + Count * (i + 1), values + Count * i);
}

// The truncated products of a pair as 32-bit lanes. The processor's conversion gives
// 0x80000000 for products outside ±2^31 (and NaN); a pair with that value in a used lane
// takes the full conversion, which also gives it for a product of exactly −2^31. A prescale
// of 1 changes no product, so it is not multiplied.
template <u32 Count> __m256i truncatePair(const f32* values, size_t i, f32 prescale, f32 scale) {
    __m256 products = loadPair<Count>(values, i);
    if (prescale != 1.0f) products = _mm256_mul_ps(products, _mm256_set1_ps(prescale));
    products = _mm256_mul_ps(products, _mm256_set1_ps(scale));
    const __m256i lanes = _mm256_cvttps_epi32(products);
    const __m256i used = _mm256_setr_epi32(0 < Count ? -1 : 0, 1 < Count ? -1 : 0, 2 < Count ? -1 : 0,
                                           3 < Count ? -1 : 0, 0 < Count ? -1 : 0, 1 < Count ? -1 : 0,
                                           2 < Count ? -1 : 0, 3 < Count ? -1 : 0);
    const __m256i indefinite =
        _mm256_cmpeq_epi32(lanes, _mm256_set1_epi32(static_cast<i32>(0x80000000u)));
    if (_mm256_testz_si256(indefinite, used)) return lanes;
    alignas(32) i32 scalar[8];
    truncateScalar<Count>(values + Count * i, prescale, scale, scalar);
    truncateScalar<Count>(values + Count * (i + 1), prescale, scale, scalar + 4);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(scalar));
}

// How an element's lanes become its bytes: which bytes of the lanes each half keeps (−1
// gives 0), bits set afterwards and the element's size.
struct ElementForm {
    __m256i select;
    __m256i fill;
    u32 width;
};

ElementForm shortsForm(u32 count, u32 width) {
    alignas(32) i8 select[32];
    for (u32 b = 0; b < 16; ++b) {
        const u32 lane = b / 2;
        select[b] = select[b + 16] = lane < count && b < 2 * width ? static_cast<i8>(4 * lane + b % 2) : -1;
    }
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(select)), _mm256_setzero_si256(),
            2 * width};
}

ElementForm bytesForm(u32 count) {
    alignas(32) i8 select[32];
    for (u32 b = 0; b < 16; ++b)
        select[b] = select[b + 16] = b < count ? static_cast<i8>(4 * b) : -1;
    const i32 alpha = count == 3 ? static_cast<i32>(0xFF000000u) : 0;
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(select)), _mm256_set1_epi32(alpha), 4};
}

template <u32 Count>
u8* storePairs(const f32* values, size_t first, size_t count, f32 prescale, f32 scale,
               const ElementForm& form, u8* out, u32 stride) {
    for (size_t k = 0; k < count; k += 2) {
        const __m256i lanes = truncatePair<Count>(values, first + k, prescale, scale);
        const __m256i bytes = _mm256_or_si256(_mm256_shuffle_epi8(lanes, form.select), form.fill);
        const __m128i low = _mm256_castsi256_si128(bytes);
        const __m128i high = _mm256_extracti128_si256(bytes, 1);
        u8* const at = out + k * stride;
        if (form.width == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at), low);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at + stride), high);
        } else {
            const i32 a = _mm_cvtsi128_si32(low), b = _mm_cvtsi128_si32(high);
            std::memcpy(at, &a, 4);
            std::memcpy(at + stride, &b, 4);
        }
    }
    return out + form.width;
}

} // namespace

void packVerticesAvx2(const PackSources& s, size_t first, size_t count, u8* out) {
    static const ElementForm normal = shortsForm(3, 4), tangent = shortsForm(4, 4),
                             texCoord = shortsForm(2, 2), weights = bytesForm(4),
                             color = bytesForm(3);
    const u32 mask = s.mask;
    copyElement<12>(s.positions + 3 * first, count, out, s.stride);
    out += 12;
    if (mask & VertexFormatSkinning)
        out = storePairs<4>(s.blendWeights, first, count, 1.0f, PackByteScale, weights, out, s.stride);
    if (mask & VertexFormatNormal)
        out = storePairs<3>(s.normals, first, count, 1.0f, PackShortScale, normal, out, s.stride);
    if (mask & VertexFormatColor)
        out = storePairs<3>(s.colors, first, count, 1.0f, PackByteScale, color, out, s.stride);
    if (mask & VertexFormatSkinning) {
        copyElement<4>(s.blendIndices + 4 * first, count, out, s.stride);
        out += 4;
    }
    for (u32 set = 0; set < 4; ++set)
        if (mask & texCoordFormatBit(set))
            out = storePairs<2>(s.texCoords[set], first, count, PackTexCoordPrescale,
                                PackShortScale, texCoord, out, s.stride);
    if (s.tangents != nullptr)
        storePairs<4>(s.tangents, first, count, 1.0f, PackShortScale, tangent, out, s.stride);
}

#include "base/util/Avx2TargetEnd.h"

#else

void packVerticesAvx2(const PackSources&, size_t, size_t, u8*) {}

#endif
