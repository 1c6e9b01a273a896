#pragma once

#include "base/util/Types.h"

#include <memory>

// A packed store of bits: bit p lies in byte p / 8 at bit p % 8 (least significant first).
// Three spare bytes follow the last byte that holds a bit, so a 32-bit little-endian read
// that starts at any byte holding a bit stays inside the storage.
class BitVector {
public:
    static constexpr u32 SpareBytes = 3;
    // Bit positions and the storage size both stay within 32 bits.
    static constexpr u64 MaxBits = 0xFFFFFFFFull - 8 * (SpareBytes + 8);
    static constexpr u32 MaxRangeBits = 16;

    // Null when numBits exceeds MaxBits or the memory cannot be had. Every byte, spare ones
    // included, is 0xFF when fillWithOnes, else 0.
    static std::unique_ptr<BitVector> create(u64 numBits, bool fillWithOnes = false);

    BitVector(const BitVector&) = delete;
    BitVector& operator=(const BitVector&) = delete;

    u32 getNumBits() const { return numBits; }
    // Bytes that hold bits, without the spare ones.
    u32 getNumBytes() const { return numBits / 8 + (numBits % 8 != 0 ? 1 : 0); }
    u8* getData() { return data.get(); }
    const u8* getData() const { return data.get(); }

    // Sets every byte that holds a bit to 0.
    void clear();

    bool getBit(u32 bit) const { return (data[bit / 8] >> (bit % 8) & 1) != 0; }
    void setBit(u32 bit) { data[bit / 8] |= static_cast<u8>(1u << (bit % 8)); }

    // The count (at most 16) bits from bitIndex as an unsigned value, the first bit lowest.
    // The range must lie within the vector.
    u32 readRange(u32 bitIndex, u32 count) const { return readRange(data.get(), bitIndex, count); }

    // Replaces the count (at most 16) bits from bitIndex with the low count bits of value;
    // every other bit keeps its value.
    void writeRange(u32 bitIndex, u32 count, u32 value) {
        writeRange(data.get(), bitIndex, count, value);
    }

    // The same on the storage of a vector, for loops that keep the data pointer at hand.
    static u32 readRange(const u8* bytes, u32 bitIndex, u32 count) {
        return (loadWord(bytes + bitIndex / 8) >> (bitIndex % 8)) & rangeMask(count);
    }
    // Only the bytes that the range touches are stored, so that the next pixel's read
    // does not wait on a store that overlaps it.
    static void writeRange(u8* bytes, u32 bitIndex, u32 count, u32 value) {
        u8* const at = bytes + bitIndex / 8;
        const u32 shift = bitIndex % 8;
        const u32 mask = rangeMask(count) << shift;
        const u32 word = (loadWord(at) & ~mask) | (value << shift & mask);
        const u32 touched = (shift + count + 7) / 8;
        at[0] = static_cast<u8>(word);
        if (touched > 1) at[1] = static_cast<u8>(word >> 8);
        if (touched > 2) at[2] = static_cast<u8>(word >> 16);
    }

    static u32 rangeMask(u32 count) { return (1u << count) - 1; }

private:
    BitVector(u32 numBits, std::unique_ptr<u8[]> data) : data(std::move(data)), numBits(numBits) {}

    static u32 loadWord(const u8* p) {
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
    }

    std::unique_ptr<u8[]> data;
    u32 numBits;
};
