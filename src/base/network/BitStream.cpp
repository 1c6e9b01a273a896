#include "base/network/BitStream.h"

#include "base/core/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

u64 alignUp64(u64 offset) {
    return (offset + 7) & ~u64(7);
}

void logStreamError(const char* message) {
    Log::getInstance().writeText("Error: BitStream: ").writeText(message).writeText("\n");
}

} // namespace

BitStream::BitStream() : buffer(static_cast<u8*>(std::calloc(InitialBytes, 1))) {
    if (buffer != nullptr)
        capacityBits = InitialBytes * 8;
    else
        logStreamError("out of memory");
}

BitStream::BitStream(const void* bytes, u32 byteCount, Ownership ownership)
    : ownsBuffer(ownership == Ownership::Copy) {
    byteCount = bytes != nullptr ? std::min(byteCount, MaxBytes) : 0;
    if (!ownsBuffer) {
        // Every write checks ownsBuffer first, so a view never writes through this.
        buffer = static_cast<u8*>(const_cast<void*>(bytes));
    } else if (byteCount > 0) {
        buffer = static_cast<u8*>(std::malloc(byteCount));
        if (buffer == nullptr) {
            logStreamError("out of memory");
            return;
        }
        std::memcpy(buffer, bytes, byteCount);
    }
    capacityBits = byteCount * 8;
    writeOffset = capacityBits;
}

BitStream::~BitStream() {
    if (ownsBuffer) std::free(buffer);
    buffer = nullptr;
}

// The buffer only ever grows here: a smaller copy keeps it and takes its own size as the
// capacity, so the stream looks exactly as a new copy would, and the bytes beyond it are
// zeroed again when a write grows it.
bool BitStream::assignCopy(const void* bytes, u32 byteCount) {
    if (!ownsBuffer) {
        logStreamError("copy refused, the stream does not own its bytes");
        return false;
    }
    byteCount = bytes != nullptr ? std::min(byteCount, MaxBytes) : 0;
    readOffset = 0;
    if (byteCount > capacityBits / 8) {
        u8* const grown = static_cast<u8*>(std::realloc(buffer, byteCount));
        if (grown == nullptr) {
            logStreamError("out of memory");
            capacityBits = writeOffset = 0;
            return false;
        }
        buffer = grown;
    }
    if (byteCount > 0) std::memcpy(buffer, bytes, byteCount);
    capacityBits = byteCount * 8;
    writeOffset = capacityBits;
    return true;
}

void BitStream::destroy(BitStream* stream) {
    delete stream;
}

u32 BitStream::alignUp(u32 offset) {
    // An offset this close to 2^32 cannot be aligned and stays; it lies beyond any
    // buffer, so reads there fail and writes are refused.
    return offset > 0xFFFFFFF8u ? offset : (offset + 7) & ~7u;
}

// Checks that bitCount bits can be written from bit start and grows the buffer to hold
// them: to the bytes needed plus the slack, the new bytes zero.
bool BitStream::canWrite(u64 start, u64 bitCount) {
    if (!ownsBuffer) {
        logStreamError("write refused, the stream does not own its bytes");
        return false;
    }
    const u64 end = start + bitCount;
    if (bitCount == 0 || end <= capacityBits) return true;
    const u64 neededBytes = (end + 7) / 8;
    if (neededBytes > MaxBytes) {
        logStreamError("write refused, the stream would pass its largest size");
        return false;
    }
    const u32 newBytes = static_cast<u32>(std::min<u64>(neededBytes + GrowthSlackBytes, MaxBytes));
    u8* const grown = static_cast<u8*>(std::realloc(buffer, newBytes));
    if (grown == nullptr) {
        logStreamError("write refused, out of memory");
        return false;
    }
    const u32 oldBytes = capacityBits / 8;
    std::memset(grown + oldBytes, 0, newBytes - oldBytes);
    buffer = grown;
    capacityBits = newBytes * 8;
    return true;
}

void BitStream::putBits(const u8* source, u32 bitCount, bool rightAligned) {
    if (bitCount == 0) return;
    if ((writeOffset | bitCount) % 8 == 0) {
        std::memcpy(buffer + writeOffset / 8, source, bitCount / 8);
        writeOffset += bitCount;
        return;
    }
    const u32 shift = writeOffset % 8;
    while (bitCount > 0) {
        const u32 count = std::min(8u, bitCount);
        u8 bits = *source++;
        if (count < 8) // move the data bits to the top and keep only them
            bits = rightAligned ? u8(bits << (8 - count)) : u8(bits & ~(0xFF >> count));
        u8* const out = buffer + writeOffset / 8;
        out[0] |= bits >> shift;
        // The spill starts the next byte, which lies beyond the written bits.
        if (shift > 0 && count > 8 - shift) out[1] = u8(bits << (8 - shift));
        writeOffset += count;
        bitCount -= count;
    }
}

void BitStream::getBits(u8* destination, u32 bitCount, bool rightAligned) {
    if (bitCount == 0) return;
    const u8* const in = buffer + readOffset / 8;
    const u32 shift = readOffset % 8;
    const u32 wholeBytes = bitCount / 8;
    readOffset += bitCount;
    if (shift == 0) {
        std::memcpy(destination, in, wholeBytes);
    } else {
        // A whole byte at an odd offset always ends inside the next byte.
        for (u32 i = 0; i < wholeBytes; ++i)
            destination[i] = u8(in[i] << shift | in[i + 1] >> (8 - shift));
    }
    const u32 count = bitCount % 8;
    if (count == 0) return;
    const u8* const last = in + wholeBytes;
    u8 bits = u8(last[0] << shift);
    if (count > 8 - shift) bits |= last[1] >> (8 - shift);
    destination[wholeBytes] = rightAligned ? u8(bits >> (8 - count)) : u8(bits & ~(0xFF >> count));
}

bool BitStream::writeBits(const void* source, u32 bitCount, bool rightAligned) {
    if (!canWrite(writeOffset, bitCount)) return false;
    putBits(static_cast<const u8*>(source), bitCount, rightAligned);
    return true;
}

bool BitStream::writeLittleEndian(u64 value, u32 byteCount) {
    u8 bytes[8];
    for (u32 i = 0; i < byteCount; ++i)
        bytes[i] = u8(value >> (8 * i));
    return writeBits(bytes, byteCount * 8, true);
}

bool BitStream::writeBool(u8 value) {
    const u8 bit = value & 1;
    return writeBits(&bit, 1, true);
}

bool BitStream::writeUInt8(u8 value) {
    return writeLittleEndian(value, 1);
}
bool BitStream::writeUInt16(u16 value) {
    return writeLittleEndian(value, 2);
}
bool BitStream::writeUInt32(u32 value) {
    return writeLittleEndian(value, 4);
}
bool BitStream::writeUInt64(u64 value) {
    return writeLittleEndian(value, 8);
}

bool BitStream::writeFloat(f32 value) {
    u32 pattern;
    std::memcpy(&pattern, &value, sizeof(pattern));
    return writeUInt32(pattern);
}

bool BitStream::writeAlignedBytes(const void* source, u32 byteCount) {
    const u32 start = alignUp(writeOffset);
    if (!canWrite(start, u64(byteCount) * 8)) return false;
    writeOffset = start;
    putBits(static_cast<const u8*>(source), byteCount * 8, true);
    return true;
}

bool BitStream::writeString(const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > MaxStringLength) {
        logStreamError("writeString refused a text longer than 65535 bytes");
        return false;
    }
    // Both parts are made room for before either is written, so a refused string
    // leaves nothing behind.
    const u64 bytesStart = alignUp64(u64(writeOffset) + 16);
    if (!canWrite(writeOffset, 16) || !canWrite(bytesStart, length * 8)) return false;
    writeUInt16(u16(length));
    if (length > 0) writeAlignedBytes(text, u32(length));
    return true;
}

u32 BitStream::getNumberOfBytesUsed() const {
    return static_cast<u32>(std::min<u64>((u64(writeOffset) + 7) / 8, capacityBits / 8));
}

bool BitStream::readBits(void* destination, u32 bitCount, bool rightAligned) {
    if (bitCount > getNumberOfUnreadBits()) return false;
    getBits(static_cast<u8*>(destination), bitCount, rightAligned);
    return true;
}

bool BitStream::readFloat(f32& value) {
    u32 pattern;
    if (!readUInt32(pattern)) return false;
    std::memcpy(&value, &pattern, sizeof(value));
    return true;
}

bool BitStream::readAlignedBytes(void* destination, u32 byteCount) {
    readOffset = alignUp(readOffset);
    if (u64(byteCount) * 8 > getNumberOfUnreadBits()) return false;
    getBits(static_cast<u8*>(destination), byteCount * 8, true);
    return true;
}

bool BitStream::readString(std::unique_ptr<char[]>& text) {
    u16 length = 0;
    const bool hasLength = readUInt16(length);
    // Value-initialised, so the terminator is there and a failed read leaves "".
    auto bytes = std::make_unique<char[]>(hasLength ? length + 1u : 1u);
    const bool ok = hasLength && (length == 0 || readAlignedBytes(bytes.get(), length));
    text = std::move(bytes);
    return ok;
}

bool BitStream::readString(std::string& text) {
    std::unique_ptr<char[]> bytes;
    if (!readString(bytes)) return false;
    text = bytes.get();
    return true;
}
