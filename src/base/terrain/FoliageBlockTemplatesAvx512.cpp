// The AVX-512 stamp placer (a row of 16 blocks at a time) and template writer (a row of 16
// vertex values at a time). Everything after the target pragma is compiled for AVX-512 F
// (no multiply-add is fused: the build turns contraction off) and has internal linkage but
// the entries, which are only called where the processor runs it; the headers come first so
// that no shared inline function gets an AVX-512 body here.

#include "base/terrain/FoliageBlockTemplates.h"

#include <cstddef>

#if defined(__x86_64__)
#include "base/util/Avx512TargetBegin.h"

namespace {

constexpr u32 VertexValues = 5;
constexpr u32 Row = FoliageBlockTemplates::RowFloats;

// How the lanes of a row map to a vertex's values: a block's row r begins with value
// (16 r) mod 5 = r mod 5 of a vertex, so five kinds of row cover every block. Lanes that are
// not a position come out +0, so that the constant words show through.
struct RowKind {
    __m512i spotIndex;   // within x, y, z, normal: the block's x, y or z
    __m512i scaleIndex;  // within width, height, ...: width for x and z, height for y
    __m512i normalLanes; // all ones in the lanes of the normal word
    __mmask16 position = 0;

    explicit RowKind(u32 phase) {
        alignas(64) i32 spot[Row], scale[Row], normal[Row];
        for (u32 lane = 0; lane < Row; ++lane) {
            const u32 value = (phase + lane) % VertexValues;
            spot[lane] = value < 3 ? static_cast<i32>(value) : 0;
            scale[lane] = value == 1 ? 1 : 0;
            normal[lane] = value == 3 ? -1 : 0;
            if (value < 3) position = static_cast<__mmask16>(position | 1u << lane);
        }
        spotIndex = _mm512_load_si512(spot);
        scaleIndex = _mm512_load_si512(scale);
        normalLanes = _mm512_load_si512(normal);
    }
};

// Row r of a block whose first four stamp values are in every 128-bit block of front, the
// last four in every block of back: the turned position scaled and moved, the normal bits
// over the constant words.
__m512i makeRow(const RowKind& kind, __m512 front, __m512 back, __m512i normal,
                const f32* positions, const u32* words) {
    const __m512 scale = _mm512_maskz_permutevar_ps(kind.position, back, kind.scaleIndex);
    const __m512 spot = _mm512_maskz_permutevar_ps(kind.position, front, kind.spotIndex);
    const __m512 position = _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(positions), scale), spot);
    // words | (normal & normalLanes)
    const __m512i packed =
        _mm512_ternarylogic_epi32(_mm512_loadu_si512(words), normal, kind.normalLanes, 0xF8);
    return _mm512_or_si512(packed, _mm512_castps_si512(position));
}

__m256 upperHalf(__m512 v) {
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

// Stores 16 stamps given one vector per value (x, y, z, normal, width, height, positions,
// words), one stamp after the other: a transpose of 8 x 16 values.
void storeStamps(const __m512 (&values)[8], FoliageBlockStamp* to) {
    __m512 pairs[8], quads[8];
    for (u32 k = 0; k < 4; ++k) {
        pairs[2 * k] = _mm512_unpacklo_ps(values[2 * k], values[2 * k + 1]);
        pairs[2 * k + 1] = _mm512_unpackhi_ps(values[2 * k], values[2 * k + 1]);
    }
    // In its 128-bit block q, quads[m] holds values 0 to 3 of stamp 4 q + m and
    // quads[m + 4] values 4 to 7.
    for (u32 half = 0; half < 2; ++half) {
        const __m512* const p = pairs + 4 * half;
        quads[4 * half] = _mm512_shuffle_ps(p[0], p[2], 0x44);
        quads[4 * half + 1] = _mm512_shuffle_ps(p[0], p[2], 0xEE);
        quads[4 * half + 2] = _mm512_shuffle_ps(p[1], p[3], 0x44);
        quads[4 * half + 3] = _mm512_shuffle_ps(p[1], p[3], 0xEE);
    }
    f32* const out = reinterpret_cast<f32*>(to);
    for (u32 m = 0; m < 4; ++m) {
        // blocks 0 1 of each, then 2 3 of each, put in stamp order
        const __m512 low = _mm512_shuffle_f32x4(quads[m], quads[m + 4], 0x44);
        const __m512 high = _mm512_shuffle_f32x4(quads[m], quads[m + 4], 0xEE);
        const __m512 first = _mm512_shuffle_f32x4(low, low, 0xD8);   // stamps m, m + 4
        const __m512 second = _mm512_shuffle_f32x4(high, high, 0xD8); // stamps m + 8, m + 12
        _mm256_storeu_ps(out + 8 * m, _mm512_castps512_ps256(first));
        _mm256_storeu_ps(out + 8 * (m + 4), upperHalf(first));
        _mm256_storeu_ps(out + 8 * (m + 8), _mm512_castps512_ps256(second));
        _mm256_storeu_ps(out + 8 * (m + 12), upperHalf(second));
    }
}

// Per lane, table[code] of a table of 32 entries.
__m512 lookUp(const f32* table, __m512i code) {
    return _mm512_permutex2var_ps(_mm512_loadu_ps(table), code, _mm512_loadu_ps(table + 16));
}
__m512i lookUp(const u32* table, __m512i code) {
    return _mm512_permutex2var_epi32(_mm512_loadu_si512(table), code, _mm512_loadu_si512(table + 16));
}

// Per lane, the count bits from bit of bytes (as BitVector::readRange).
__m512i readRanges(const u8* bytes, __m512i bit, u32 count, __mmask16 lanes) {
    const __m512i word = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes,
                                                     _mm512_srli_epi32(bit, 3), bytes, 1);
    const __m512i shifted = _mm512_srlv_epi32(word, _mm512_and_si512(bit, _mm512_set1_epi32(7)));
    return _mm512_and_si512(shifted, _mm512_set1_epi32(static_cast<i32>(BitVector::rangeMask(count))));
}

// The plant codes of the lanes' pixels: 0 no plant of the layer, s + 1 for state s, 17 for
// states beyond the tables (FoliageGrowth::StateReader::readPlant, capped).
__m512i readPlantCodes(const FoliageStampRow& row, u32 i, __mmask16 lanes) {
    const FoliageGrowth::StateReader& reader = *row.reader;
    if (reader.bits == nullptr || reader.valueChannels == 0) return _mm512_setzero_si512();
    const __m512i bit = _mm512_add_epi32(
        _mm512_set1_epi32(static_cast<i32>(row.rowBit)),
        _mm512_mullo_epi32(_mm512_maskz_loadu_epi32(lanes, row.pixelX + i),
                           _mm512_set1_epi32(static_cast<i32>(row.pixelBits))));
    const __m512i value = readRanges(
        reader.bits, _mm512_add_epi32(bit, _mm512_set1_epi32(static_cast<i32>(reader.valueChannel))),
        reader.valueChannels, lanes);
    __m512i plant = reader.valueIsState
                        ? value
                        : _mm512_maskz_mov_epi32(_mm512_test_epi32_mask(value, value), _mm512_set1_epi32(1));
    if (reader.checkType) {
        const __m512i type = readRanges(reader.bits, bit, reader.typeChannels, lanes);
        plant = _mm512_maskz_mov_epi32(
            _mm512_cmpeq_epi32_mask(type, _mm512_set1_epi32(static_cast<i32>(reader.typeIndex))), plant);
    }
    return _mm512_min_epu32(plant, _mm512_set1_epi32(FoliageBlockGrid::MaxStates + 1));
}

__m512 packPlaced(__mmask16 placed, __m512 values) {
    return _mm512_maskz_compress_ps(placed, values);
}
__m512 packPlaced(__mmask16 placed, __m512i values) {
    return _mm512_castsi512_ps(_mm512_maskz_compress_epi32(placed, values));
}

// Writes blocks of stamps from their templates.
struct BlockWriter {
    const RowKind (&kinds)[VertexValues];
    const FoliageBlockStamp* stamps;
    const f32* positions;
    const u32* words;
    std::size_t vertexFloats;

    // What the rows of a block share, read once: the vertex stores could otherwise be
    // taken to change the stamps.
    struct Block {
        __m512 front, back;
        __m512i normal;
        const f32* positions;
        const u32* words;
    };
    Block block(u32 b) const {
        const FoliageBlockStamp& stamp = stamps[b];
        return {_mm512_broadcast_f32x4(_mm_loadu_ps(&stamp.x)),
                _mm512_broadcast_f32x4(_mm_loadu_ps(&stamp.width)),
                _mm512_set1_epi32(static_cast<i32>(stamp.normal)), positions + stamp.positions,
                words + stamp.words};
    }
    __m512i row(const Block& block, u32 r) const {
        return makeRow(kinds[r % VertexValues], block.front, block.back, block.normal,
                       block.positions + r * Row, block.words + r * Row);
    }

    template <u32 Rows>
    void wholeBlocks(u32 count, f32* target) const {
        for (u32 b = 0; b < count; ++b, target += vertexFloats) {
            const Block current = block(b);
#pragma GCC unroll 8
            for (u32 r = 0; r < Rows; ++r) _mm512_storeu_si512(target + r * Row, row(current, r));
        }
    }
    void wholeBlocks(u32 rows, u32 count, f32* target) const {
        for (u32 b = 0; b < count; ++b, target += vertexFloats) {
            const Block current = block(b);
            for (u32 r = 0; r < rows; ++r) _mm512_storeu_si512(target + r * Row, row(current, r));
        }
    }

    // Block b, the last, whose last row stops at the block's end.
    void lastBlock(u32 rows, u32 b, f32* target) const {
        target += b * vertexFloats;
        const Block current = block(b);
        for (u32 r = 0; r + 1 < rows; ++r) _mm512_storeu_si512(target + r * Row, row(current, r));
        const auto last = static_cast<__mmask16>((1u << (vertexFloats - (rows - 1) * Row)) - 1u);
        _mm512_mask_storeu_epi32(target + (rows - 1) * Row, last, row(current, rows - 1));
    }
};

} // namespace

u32 placeFoliageStampRowAvx512(const FoliageStampTables& tables, const FoliageStampRow& row,
                               FoliageBlockStamps& stamps, u32 count) {
    const __m512 half = _mm512_set1_ps(row.half);
    const __m512 ground = _mm512_set1_ps(row.ground);
    const __m512 blockZ = _mm512_set1_ps(row.blockZ);
    const __m512 centre = _mm512_set1_ps(0.5f);
    u32 slot = row.firstSlot;
    for (u32 i = 0; i < row.blocks; i += Row) {
        const __mmask16 inRow = row.blocks - i >= Row
                                    ? static_cast<__mmask16>(0xFFFF)
                                    : static_cast<__mmask16>((1u << (row.blocks - i)) - 1u);
        const __m512i code = readPlantCodes(row, i, inRow);
        const __mmask16 placed = _mm512_mask_test_epi32_mask(
            inRow, lookUp(reinterpret_cast<const u32*>(tables.placeable), code), _mm512_set1_epi32(-1));
        if (placed != 0) {
            const __m512 variance = lookUp(tables.positionVariance, code);
            const __m512 x = _mm512_add_ps(
                _mm512_maskz_loadu_ps(inRow, row.blockX + i),
                _mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(tables.r0.data() + slot), centre), variance));
            const __m512 z = _mm512_add_ps(
                blockZ,
                _mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(tables.r1.data() + slot), centre), variance));
            const __m512 r2 = _mm512_sub_ps(_mm512_loadu_ps(tables.r2.data() + slot), centre);
            const __m512 width = _mm512_add_ps(lookUp(tables.width, code),
                                               _mm512_mul_ps(r2, lookUp(tables.widthVariance, code)));
            const __m512 height = _mm512_add_ps(lookUp(tables.height, code),
                                                _mm512_mul_ps(r2, lookUp(tables.heightVariance, code)));
            const __m512i words = _mm512_add_epi32(lookUp(tables.stateWords, code),
                                                   _mm512_loadu_si512(tables.slotWords.data() + slot));
            const __m512 values[8] = {
                packPlaced(placed, _mm512_sub_ps(x, half)),
                packPlaced(placed, ground),
                packPlaced(placed, _mm512_sub_ps(z, half)),
                packPlaced(placed, _mm512_loadu_si512(tables.slotNormal.data() + slot)),
                packPlaced(placed, width),
                packPlaced(placed, height),
                packPlaced(placed, _mm512_loadu_si512(tables.slotPositions.data() + slot)),
                packPlaced(placed, words)};
            storeStamps(values, stamps.blocks.data() + count);
            _mm512_storeu_ps(stamps.groundX.data() + count, packPlaced(placed, x));
            _mm512_storeu_ps(stamps.groundZ.data() + count, packPlaced(placed, z));
            count += static_cast<u32>(__builtin_popcount(placed));
        }
        slot += Row;
        if (slot >= FoliageRandomTable::Slots) slot -= FoliageRandomTable::Slots;
    }
    return count;
}

void writeFoliageStampsAvx512(const FoliageBlockStamps& stamps, const f32* positions,
                              const u32* words, u32 vertexCount, u32 blockFloats,
                              FoliageVertex* out) {
    const u32 count = stamps.count;
    if (count == 0) return;
    const RowKind kinds[VertexValues] = {RowKind(0), RowKind(1), RowKind(2), RowKind(3), RowKind(4)};
    const BlockWriter writer{kinds, stamps.blocks.data(), positions, words,
                             std::size_t{VertexValues} * vertexCount};
    const u32 rows = blockFloats / Row;
    f32* const target = reinterpret_cast<f32*>(out);
    // Every block but the last in whole rows (each running into the next block, which
    // overwrites it), with the common row counts unrolled.
    switch (rows) {
    case 1: writer.wholeBlocks<1>(count - 1, target); break;
    case 2: writer.wholeBlocks<2>(count - 1, target); break;
    case 3: writer.wholeBlocks<3>(count - 1, target); break;
    case 4: writer.wholeBlocks<4>(count - 1, target); break;
    case 5: writer.wholeBlocks<5>(count - 1, target); break;
    case 6: writer.wholeBlocks<6>(count - 1, target); break;
    default: writer.wholeBlocks(rows, count - 1, target); break;
    }
    writer.lastBlock(rows, count - 1, target);
}

#include "base/util/Avx512TargetEnd.h"

#else

u32 placeFoliageStampRowAvx512(const FoliageStampTables&, const FoliageStampRow&,
                               FoliageBlockStamps&, u32 count) {
    return count;
}
void writeFoliageStampsAvx512(const FoliageBlockStamps&, const f32*, const u32*, u32, u32,
                              FoliageVertex*) {}

#endif
