#pragma once

#include "base/util/Types.h"

#include <memory>
#include <vector>

class BitVector;
class File;

// The run-length code of maps of small unsigned values packed into a BitVector, and the
// BRLE file that holds one such map.
//
// Element k of a map with stride S occupies vector bits k * S to k * S + S - 1; the code
// stores the low valueBits bits of each element in units of one byte (char width 1, up to
// 8 bits) or one little-endian 16-bit word (char width 2, 9 to 16 bits). A value that
// repeats the value before it is followed by a count chain of further repetitions: units
// equal to the largest unit M while the rest is at least M, then the remainder. The first
// value, and the value after a count chain, never begins such a pair.
//
// BRLE file: "BRLE", version byte 1, then width, height, charWidth and dataSize as u32
// little-endian, then dataSize bytes of code for width * height values in row order.
class RLEUtil {
public:
    static constexpr u32 HeaderSize = 21;
    static constexpr u32 MaxBitsPerValue = 16;

    // Char width 1 for 1 to 8 bits, 2 for 9 to 16 (0 for widths without a code).
    static u32 getCharWidth(u32 bitsPerValue);

    // Writes the width * height values of bits as a BRLE file through the file
    // system (the name is used unchanged). The file replaces an older one only when it was
    // written completely. False for 0 or more than 16 bits per value, for a vector smaller
    // than the map and for any failure of the file layer.
    static bool saveBRLE(const char* fileName, const BitVector& bits, u32 width, u32 height,
                         u32 bitsPerValue);

    // Reads a BRLE file into a new vector of width * height * bitsPerValue bits. False (and
    // the outputs untouched) for a missing file, a bad header, a char width other than 1 or
    // 2, code shorter than announced, sizes the code cannot fill, code for more values than
    // the map holds, or bits per value outside 1 to 16. A file of char width 2 loads into a
    // map of fewer bits (the high bits are dropped) and one of char width 1 into more.
    static bool loadBRLE(const char* fileName, std::unique_ptr<BitVector>& bits, u32 bitsPerValue,
                         u32& width, u32& height, u32& charWidth);

    static bool writeHeader(File& file, u32 width, u32 height, u32 charWidth, u32 dataSize);
    // False when fewer than 21 bytes can be read or the magic is not "BRLE"; the other
    // fields are returned unchecked.
    static bool readHeader(File& file, u32& version, u32& width, u32& height, u32& charWidth,
                           u32& dataSize);

    // The code of count values of bits with the given stride and value width (at most 16),
    // in 8-bit or 16-bit units. Empty for count 0, and when the vector holds fewer than
    // count elements.
    static std::vector<u8> encode8(const BitVector& bits, u32 count, u32 stride, u32 valueBits);
    static std::vector<u8> encode16(const BitVector& bits, u32 count, u32 stride, u32 valueBits);
    // The code chosen by the bits per value (stride and value width both bitsPerValue);
    // false for widths without a code.
    static bool encode(const BitVector& bits, u32 count, u32 bitsPerValue, std::vector<u8>& code);

    // Decodes into bits, which must be zeroed beforehand, and stores the number of elements
    // decoded in decodedCount when given. True when the code fits the vector; code for
    // more elements than the vector holds decodes up to its end and gives false. Nothing
    // is read past dataSize (a trailing odd byte of 16-bit code is ignored). Any char width
    // but 1 and 2 is reported as an error and decodes nothing.
    static bool decodeToBitVector(const u8* data, u32 dataSize, u32 stride, u32 valueBits,
                                  u32 charWidth, BitVector& bits, u64* decodedCount = nullptr);
    static bool decodeToBitVector8(const u8* data, u32 dataSize, u32 stride, u32 valueBits,
                                   BitVector& bits, u64* decodedCount = nullptr);
    static bool decodeToBitVector16(const u8* data, u32 dataSize, u32 stride, u32 valueBits,
                                    BitVector& bits, u64* decodedCount = nullptr);

    // The most elements that dataSize bytes of code can describe: every unit stands for at
    // most M elements. Sizes read from files and streams are checked against it before
    // anything is allocated for them.
    static u64 getMaxDecodedElements(u32 dataSize, u32 charWidth);
    // The most bytes that the code of count elements can take (a pair and its count, three
    // units, per two elements, plus a chain unit per M repetitions).
    static u64 getMaxEncodedSize(u64 count, u32 charWidth);

    // The located error report for a char width without a decoder.
    static void reportUnsupportedCharWidth();
};
