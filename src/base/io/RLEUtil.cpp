/*
 * Turns maps of small values from a BitVector into run-length code and back, and keeps that code
 * in BRLE files. encodeUnits and decodeUnits do the work for one-byte and two-byte units, and the
 * public methods choose between them by char width. Saving encodes the whole map in memory, then
 * writes header and code. Loading checks the header's sizes against the real file size before it
 * allocates anything. Encoder and decoder must agree on when a repeated value starts a count
 * chain, so they can only change together.
 */
#include "base/io/RLEUtil.h"

#include "base/core/Log.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"
#include "base/util/BitVector.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr char Magic[4] = {'B', 'R', 'L', 'E'};
constexpr u8 Version = 1;
// File reads and writes take at most this many bytes at a time.
constexpr u32 FileChunk = 1u << 30;

void logMapError(const char* message, const char* fileName) {
    Log::getInstance().writeText("Error: ").writeText(message).writeText(": '");
    Log::getInstance().writeText(fileName).writeText("'\n");
}

// A count short of the request is a failure and is not retried. Size 0 succeeds without touching
// the file, which is how the code of an empty map is written.
bool writeAll(File& file, const u8* data, std::size_t size) {
    while (size > 0) {
        const i32 count = static_cast<i32>(std::min<std::size_t>(size, FileChunk));
        if (file.write(data, count) != count) return false;
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

bool readAll(File& file, u8* data, u32 size) {
    while (size > 0) {
        const i32 count = static_cast<i32>(std::min(size, FileChunk));
        if (file.read(data, count) != count) return false;
        data += count;
        size -= static_cast<u32>(count);
    }
    return true;
}

void putU32(u8* at, u32 value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<u8>(value >> (8 * i));
}

u32 getU32(const u8* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<u32>(at[3]) << 24;
}

// Units of the code: Unit is u8 or u16, 16-bit units stored low byte first.
template <typename Unit>
struct Code {
    static constexpr u32 Max = std::numeric_limits<Unit>::max();

    static Unit get(const u8* data, u32 index) {
        if constexpr (sizeof(Unit) == 1) {
            return data[index];
        } else {
            return static_cast<Unit>(data[2 * index] | data[2 * index + 1] << 8);
        }
    }
    static void put(std::vector<u8>& out, u32 unit) {
        out.push_back(static_cast<u8>(unit));
        if constexpr (sizeof(Unit) == 2) out.push_back(static_cast<u8>(unit >> 8));
    }
};

// The values 5 5 5 5 7 7 become 5 5 2 7 7 0: the second 5 completes a pair and 2 counts the
// further fives. The 7 after the chain starts afresh, so it takes another 7 to make the next pair,
// whose chain is 0.
template <typename Unit>
std::vector<u8> encodeUnits(const BitVector& bits, u32 count, u32 stride, u32 valueBits) {
    using C = Code<Unit>;
    std::vector<u8> out;
    valueBits = std::min({valueBits, stride, BitVector::MaxRangeBits});
    if (count == 0 || static_cast<u64>(count) * stride > bits.getNumBits()) return out;
    out.reserve(count / 8);
    const auto value = [&](u32 k) { return bits.readRange(k * stride, valueBits); };

    u32 previous = value(0);
    C::put(out, previous);
    u32 k = 1;
    while (k < count) {
        const u32 v = value(k++);
        C::put(out, v);
        if (v != previous) {
            previous = v;
            continue;
        }
        // A pair: the count chain of further repetitions, one chunk of up to Max at a time.
        u32 chunk;
        // A chunk equal to Max announces another one, so a run that ends exactly there still needs
        // a closing 0. In 8-bit units 300 equal values v give v v 255 43, and 257 give v v 255 0.
        do {
            chunk = 0;
            while (chunk < C::Max && k < count && value(k) == v) {
                ++chunk;
                ++k;
            }
            C::put(out, chunk);
        } while (chunk == C::Max);
        if (k < count) {
            previous = value(k++);
            C::put(out, previous);
        }
    }
    out.shrink_to_fit();
    return out;
}

// Stores value in count consecutive elements from element first.
void fillElements(BitVector& bits, u64 first, u64 count, u32 stride, u32 valueBits, u32 value) {
    // With one whole byte per element, element k is byte k of the vector, so one memset fills the
    // run.
    if (stride == 8 && valueBits == 8) {
        std::memset(bits.getData() + first, static_cast<int>(value & 0xFF), count);
        return;
    }
    for (u64 k = first; k < first + count; ++k)
        bits.writeRange(static_cast<u32>(k * stride), valueBits, value);
}

// Mirrors encodeUnits: each value unit is stored as an element, and one that equals its
// predecessor while pairPossible holds is followed by a count chain. At every return out is the
// number of elements stored, so callers get the partial count when the code does not fit.
template <typename Unit>
bool decodeUnits(const u8* data, u32 dataSize, u32 stride, u32 valueBits, BitVector& bits,
                 u64& out) {
    using C = Code<Unit>;
    out = 0;
    if (stride == 0) return dataSize < sizeof(Unit);
    valueBits = std::min({valueBits, stride, BitVector::MaxRangeBits});
    const u32 units = dataSize / sizeof(Unit);
    const u64 capacity = bits.getNumBits() / stride;
    u32 previous = 0;
    // Keeps the first value from pairing with the initial previous of 0: a leading 0 in the code
    // is one element, not the second half of a pair.
    bool pairPossible = false;
    for (u32 i = 0; i < units;) {
        const u32 v = C::get(data, i++);
        if (out == capacity) return false;
        bits.writeRange(static_cast<u32>(out * stride), valueBits, v);
        ++out;
        if (v == previous && pairPossible) {
            if (i == units) break; // a pair without its count: nothing more to repeat
            u32 unit = C::get(data, i++);
            u64 repeats = unit;
            while (unit == C::Max && i < units) {
                unit = C::get(data, i++);
                repeats += unit;
            }
            // out never exceeds capacity, so the difference cannot wrap. With room for 10
            // elements, the code 5 5 20 stores two fives, fills 8 of the 20 repeats and returns
            // false with out at 10.
            const u64 fitting = std::min(repeats, capacity - out);
            fillElements(bits, out, fitting, stride, valueBits, v);
            out += fitting;
            if (fitting < repeats) return false;
            pairPossible = false;
        } else {
            pairPossible = true;
        }
        previous = v;
    }
    return true;
}

struct FileCloser {
    void operator()(File* file) const { delete file; }
};
using FileHandle = std::unique_ptr<File, FileCloser>;

// Turns both kinds of failure, a null result and a file that is not open, into null, so callers
// need a single test.
FileHandle openFile(const char* fileName, FileMode mode) {
    FileHandle file(FileSystem::getInstance().openFile(fileName, mode));
    if (file != nullptr && !file->isOpen()) file.reset();
    return file;
}

} // namespace

u32 RLEUtil::getCharWidth(u32 bitsPerValue) {
    return bitsPerValue >= 1 && bitsPerValue <= MaxBitsPerValue ? (bitsPerValue + 7) / 8 : 0;
}

void RLEUtil::reportUnsupportedCharWidth() {
    logErrorAt("RLEUtil: decoding to BitVector is only supported with input char width 1 or 2",
               "src/base/util/RLEUtil", 48);
}

// The bound also covers a chain cut off by the end of the data: 3 bytes of 8-bit code allow 765
// elements, while v v 255 yields 257. Dividing by 2 first drops an odd last byte, as the decoder
// does.
u64 RLEUtil::getMaxDecodedElements(u32 dataSize, u32 charWidth) {
    if (charWidth == 1) return static_cast<u64>(dataSize) * Code<u8>::Max;
    if (charWidth == 2) return static_cast<u64>(dataSize / 2) * Code<u16>::Max;
    return 0;
}

u64 RLEUtil::getMaxEncodedSize(u64 count, u32 charWidth) {
    const u64 max = charWidth == 1 ? Code<u8>::Max : Code<u16>::Max;
    return (count + count / 2 + count / max + 2) * charWidth;
}

std::vector<u8> RLEUtil::encode8(const BitVector& bits, u32 count, u32 stride, u32 valueBits) {
    return encodeUnits<u8>(bits, count, stride, valueBits);
}

std::vector<u8> RLEUtil::encode16(const BitVector& bits, u32 count, u32 stride, u32 valueBits) {
    return encodeUnits<u16>(bits, count, stride, valueBits);
}

bool RLEUtil::encode(const BitVector& bits, u32 count, u32 bitsPerValue, std::vector<u8>& code) {
    const u32 charWidth = getCharWidth(bitsPerValue);
    // encodeUnits returns empty code both for an empty map and for a vector that is too small;
    // this test makes the second case a failure.
    if (charWidth == 0 || static_cast<u64>(count) * bitsPerValue > bits.getNumBits()) return false;
    code = charWidth == 1 ? encode8(bits, count, bitsPerValue, bitsPerValue)
                          : encode16(bits, count, bitsPerValue, bitsPerValue);
    return code.size() <= std::numeric_limits<u32>::max();
}

bool RLEUtil::decodeToBitVector(const u8* data, u32 dataSize, u32 stride, u32 valueBits,
                                u32 charWidth, BitVector& bits, u64* decodedCount) {
    if (charWidth == 1)
        return decodeToBitVector8(data, dataSize, stride, valueBits, bits, decodedCount);
    if (charWidth == 2)
        return decodeToBitVector16(data, dataSize, stride, valueBits, bits, decodedCount);
    if (decodedCount != nullptr) *decodedCount = 0;
    reportUnsupportedCharWidth();
    return false;
}

bool RLEUtil::decodeToBitVector8(const u8* data, u32 dataSize, u32 stride, u32 valueBits,
                                 BitVector& bits, u64* decodedCount) {
    u64 count;
    const bool fits = decodeUnits<u8>(data, dataSize, stride, valueBits, bits, count);
    if (decodedCount != nullptr) *decodedCount = count;
    return fits;
}

bool RLEUtil::decodeToBitVector16(const u8* data, u32 dataSize, u32 stride, u32 valueBits,
                                  BitVector& bits, u64* decodedCount) {
    u64 count;
    const bool fits = decodeUnits<u16>(data, dataSize, stride, valueBits, bits, count);
    if (decodedCount != nullptr) *decodedCount = count;
    return fits;
}

// The magic takes bytes 0 to 3 and the version byte 4; the four u32 fields start at 5, 9, 13 and
// 17 and end at 21, which is HeaderSize. readHeader relies on the same offsets.
bool RLEUtil::writeHeader(File& file, u32 width, u32 height, u32 charWidth, u32 dataSize) {
    u8 header[HeaderSize];
    std::memcpy(header, Magic, 4);
    header[4] = Version;
    putU32(header + 5, width);
    putU32(header + 9, height);
    putU32(header + 13, charWidth);
    putU32(header + 17, dataSize);
    return writeAll(file, header, HeaderSize);
}

bool RLEUtil::readHeader(File& file, u32& version, u32& width, u32& height, u32& charWidth,
                         u32& dataSize) {
    u8 header[HeaderSize];
    if (!readAll(file, header, HeaderSize) || std::memcmp(header, Magic, 4) != 0) return false;
    version = header[4];
    width = getU32(header + 5);
    height = getU32(header + 9);
    charWidth = getU32(header + 13);
    dataSize = getU32(header + 17);
    return true;
}

bool RLEUtil::saveBRLE(const char* fileName, const BitVector& bits, u32 width, u32 height,
                       u32 bitsPerValue) {
    const u64 count = static_cast<u64>(width) * height;
    std::vector<u8> code;
    // The 64-bit product lets a map of 65536 x 65536, 2^32 values, be refused instead of wrapping
    // to 0. Encoding comes before the file is opened, so a map that cannot be encoded leaves an
    // existing file alone.
    if (count > std::numeric_limits<u32>::max() ||
        !encode(bits, static_cast<u32>(count), bitsPerValue, code)) {
        logMapError("Cannot encode the map for", fileName);
        return false;
    }
    FileHandle file = openFile(fileName, FileModeWrite);
    if (file == nullptr) return false;
    // The chain stops at the first failed write; close still runs after that, because it stands to
    // the left of written below.
    const bool written = writeHeader(*file, width, height, getCharWidth(bitsPerValue),
                                     static_cast<u32>(code.size())) &&
                         writeAll(*file, code.data(), code.size());
    // Closing puts the file in place only when everything was written.
    return file->close() && written;
}

bool RLEUtil::loadBRLE(const char* fileName, std::unique_ptr<BitVector>& bits, u32 bitsPerValue,
                       u32& width, u32& height, u32& charWidth) {
    FileHandle file = openFile(fileName, FileModeRead);
    if (file == nullptr) return false;
    const i32 fileSize = file->getSize();
    u32 version, fileWidth, fileHeight, fileCharWidth, dataSize;
    // The size test comes first so that subtracting HeaderSize further down cannot wrap, and
    // version is looked at only once readHeader has filled it.
    if (fileSize < static_cast<i32>(HeaderSize) ||
        !readHeader(*file, version, fileWidth, fileHeight, fileCharWidth, dataSize) ||
        version != Version)
        return false;
    if (fileCharWidth != 1 && fileCharWidth != 2) {
        reportUnsupportedCharWidth();
        return false;
    }
    if (getCharWidth(bitsPerValue) == 0) {
        logMapError("BRLE maps hold 1 to 16 bits per value, cannot load", fileName);
        return false;
    }
    if (dataSize > static_cast<u32>(fileSize) - HeaderSize) {
        logMapError("BRLE file is shorter than its header says", fileName);
        return false;
    }
    const u64 count = static_cast<u64>(fileWidth) * fileHeight;
    // Without this test a tiny file could announce a huge map and have it allocated. Since
    // dataSize is already bounded by the file size, count * bitsPerValue also stays far below the
    // 64-bit limit.
    if (count > getMaxDecodedElements(dataSize, fileCharWidth)) {
        logMapError("BRLE size does not match its data", fileName);
        return false;
    }
    std::unique_ptr<BitVector> loaded = BitVector::create(count * bitsPerValue);
    std::vector<u8> code(dataSize);
    if (loaded == nullptr || !readAll(*file, code.data(), dataSize)) {
        logMapError("Cannot read BRLE file", fileName);
        return false;
    }
    if (!decodeToBitVector(code.data(), dataSize, bitsPerValue, bitsPerValue, fileCharWidth,
                           *loaded)) {
        logMapError("BRLE data holds more values than its size", fileName);
        return false;
    }
    // The outputs are assigned only after the last check, so a failed load leaves the caller's old
    // map and sizes in place.
    bits = std::move(loaded);
    width = fileWidth;
    height = fileHeight;
    charWidth = fileCharWidth;
    return true;
}
