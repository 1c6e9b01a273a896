// The AVX2 vertex packing: two vertices of an element at a time, each in one half of a
// vector. Everything after the AVX2 target header is compiled for AVX2 and is only called where
// the processor runs it; the headers come first so that no shared inline function gets an
// AVX2 body here.

#include "base/scene/VertexPackingKernels.h"

#include <array>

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

// Packs vertices [first, first + count) element by element, two vertices per vector.
void packElementwise(const PackSources& s, size_t first, size_t count, const f32* tangents, u8* out) {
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
    if (tangents != nullptr)
        storePairs<4>(tangents, 0, count, 1.0f, PackShortScale, tangent, out, s.stride);
}

// A skinned vertex with a normal, a colour and texture sets 0 and 1 is built whole in three
// groups of 16 bytes: position and weights; normal, colour and blend indices; the two texture
// sets and the tangent. Two vertices are built at once, one per half of each vector, so each
// vertex takes three stores instead of one per element.
constexpr u32 SkinnedTwoSetMask = VertexFormatSkinning | VertexFormatNormal | VertexFormatColor |
                                  VertexFormatTexCoord0 | VertexFormatTexCoord1;

// The same byte selection in both halves; −1 gives 0.
__m256i bothHalves(const std::array<i8, 16>& select) {
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(select.data()));
    return _mm256_broadcastsi128_si256(half);
}

// The products of a pair truncated to 32-bit lanes, and the lanes the processor could not
// convert (0x80000000: outside ±2^31 or NaN, or exactly −2^31).
struct Converted {
    __m256i lanes;
    __m256i indefinite;
};

Converted convert(__m256 values, __m256 scale) {
    const __m256i lanes = _mm256_cvttps_epi32(_mm256_mul_ps(values, scale));
    return {lanes, _mm256_cmpeq_epi32(lanes, _mm256_set1_epi32(static_cast<i32>(0x80000000u)))};
}

class SkinnedTwoSetPacker {
public:
    SkinnedTwoSetPacker(const PackSources& sources, const f32* tangents)
        : s(sources), tangents(tangents) {}

    void pack(size_t first, size_t count, u8* out) const {
        for (size_t k = 0; k < count; k += 2, out += 2 * s.stride) {
            const f32* const pairTangents = tangents != nullptr ? tangents + 4 * k : nullptr;
            if (!packPair(first + k, pairTangents, out)) packElementwise(s, first + k, 2, pairTangents, out);
        }
    }

private:
    // Packs vertices i and i + 1 (with the tangents of the two, or none) unless one of their
    // products needs the full conversion.
    bool packPair(size_t i, const f32* pairTangents, u8* out) const {
        const __m256 shortScale = _mm256_set1_ps(PackShortScale), byteScale = _mm256_set1_ps(PackByteScale);
        const Converted weights = convert(_mm256_loadu_ps(s.blendWeights + 4 * i), byteScale);
        const Converted normals = convert(loadPair<3>(s.normals, i), shortScale);
        const Converted colors = convert(loadPair<3>(s.colors, i), byteScale);
        // Sets 0 and 1 of both vertices: [set 0 of i, i + 1 | set 1 of i, i + 1].
        const __m256 texCoords = _mm256_mul_ps(
            _mm256_loadu2_m128(s.texCoords[1] + 2 * i, s.texCoords[0] + 2 * i),
            _mm256_set1_ps(PackTexCoordPrescale));
        const Converted sets = convert(texCoords, shortScale);
        const Converted tangentLanes = pairTangents != nullptr
                                       ? convert(_mm256_loadu_ps(pairTangents), shortScale)
                                       : Converted{_mm256_setzero_si256(), _mm256_setzero_si256()};
        const __m256i threeOfFour = _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0);
        const __m256i indefinite = _mm256_or_si256(
            _mm256_or_si256(weights.indefinite, _mm256_or_si256(sets.indefinite, tangentLanes.indefinite)),
            _mm256_and_si256(_mm256_or_si256(normals.indefinite, colors.indefinite), threeOfFour));
        if (!_mm256_testz_si256(indefinite, indefinite)) return false;

        const __m256i positions = _mm256_loadu2_m128i(
            reinterpret_cast<const __m128i*>(s.positions + 3 * (i + 1)),
            reinterpret_cast<const __m128i*>(s.positions + 3 * i));
        const __m256i first = _mm256_blend_epi32(positions, _mm256_shuffle_epi8(weights.lanes, weightBytes), 0x88);

        const __m256i indices = _mm256_blend_epi32(broadcastIndices(i), broadcastIndices(i + 1), 0xF0);
        const __m256i shaded = _mm256_or_si256(_mm256_shuffle_epi8(normals.lanes, normalShorts),
                                               _mm256_shuffle_epi8(colors.lanes, colorBytes));
        const __m256i second = _mm256_blend_epi32(_mm256_or_si256(shaded, alpha), indices, 0x88);

        const __m256i byVertex = _mm256_permutevar8x32_epi32(sets.lanes, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
        const __m256i third = _mm256_or_si256(_mm256_shuffle_epi8(byVertex, setShorts),
                                              _mm256_shuffle_epi8(tangentLanes.lanes, tangentShorts));
        store(first, second, third, out);
        return true;
    }

    __m256i broadcastIndices(size_t i) const {
        i32 word;
        std::memcpy(&word, s.blendIndices + 4 * i, sizeof word);
        return _mm256_set1_epi32(word);
    }

    void store(__m256i first, __m256i second, __m256i third, u8* out) const {
        const auto at = [](u8* p) { return reinterpret_cast<__m128i*>(p); };
        _mm_storeu_si128(at(out), _mm256_castsi256_si128(first));
        _mm_storeu_si128(at(out + 16), _mm256_castsi256_si128(second));
        _mm_storeu_si128(at(out + s.stride), _mm256_extracti128_si256(first, 1));
        _mm_storeu_si128(at(out + s.stride + 16), _mm256_extracti128_si256(second, 1));
        if (tangents != nullptr) {
            _mm_storeu_si128(at(out + 32), _mm256_castsi256_si128(third));
            _mm_storeu_si128(at(out + s.stride + 32), _mm256_extracti128_si256(third, 1));
        } else {
            _mm_storel_epi64(at(out + 32), _mm256_castsi256_si128(third));
            _mm_storel_epi64(at(out + s.stride + 32), _mm256_extracti128_si256(third, 1));
        }
    }

    const PackSources& s;
    const f32* const tangents;
    // The weights' low bytes at 12 to 15, after the position.
    const __m256i weightBytes = bothHalves({-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12});
    // The normal's three shorts and a 0 at 0 to 7, the colour's bytes at 8 to 10, its alpha at 11.
    const __m256i normalShorts = bothHalves({0, 1, 4, 5, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1});
    const __m256i colorBytes = bothHalves({-1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, -1, -1, -1, -1, -1});
    const __m256i alpha = _mm256_setr_epi32(0, 0, static_cast<i32>(0xFF000000u), 0, 0, 0,
                                            static_cast<i32>(0xFF000000u), 0);
    // The two sets' shorts at 0 to 7, the tangent's at 8 to 15.
    const __m256i setShorts = bothHalves({0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1});
    const __m256i tangentShorts = bothHalves({-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9, 12, 13});
};

} // namespace

void packVerticesAvx2(const PackSources& s, size_t first, size_t count, const f32* tangents,
                      u8* out) {
    if (s.mask == SkinnedTwoSetMask)
        SkinnedTwoSetPacker(s, tangents).pack(first, count, out);
    else
        packElementwise(s, first, count, tangents, out);
}

#include "base/util/Avx2TargetEnd.h"

#else

void packVerticesAvx2(const PackSources&, size_t, size_t, const f32*, u8*) {}

#endif
