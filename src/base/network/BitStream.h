#pragma once

#include "base/util/Types.h"

#include <memory>
#include <string>

// The growable bit buffer of every message: network packets, script streams, debugger
// messages. This layout is the wire format, so it must never change:
// - bit i lies in byte i / 8 at bit position 7 - i % 8 (most significant bit first);
// - multi-byte integers are their bytes in little-endian order, at any bit offset;
// - a string is a 16-bit length and, when it is not 0, zero bits up to the next byte
//   boundary and the bytes, without a terminating zero.
//
// Every bit at or beyond the write offset is zero while the write offset only moves
// forward: an unaligned write ORs its first bits into the partly written byte.
// Reads never take bits at or beyond the write offset, nor beyond the buffer.
// A stream has no lock; one thread uses it at a time.
class BitStream {
public:
    static constexpr u32 InitialBytes = 512;
    // Slack added to the bytes needed when the buffer grows.
    static constexpr u32 GrowthSlackBytes = 64;
    // Largest buffer whose size in bits still fits the 32-bit offsets.
    static constexpr u32 MaxBytes = 0xFFFFFFFFu / 8;
    static constexpr u32 MaxStringLength = 0xFFFF;

    enum class Ownership {
        View, // reads bytes that belong to someone else; never written to
        Copy, // owns a copy of the bytes
    };

    // An outgoing stream: 512 zeroed bytes, both offsets 0.
    BitStream();
    // A stream over byteCount received bytes: write offset at their end, read offset 0.
    BitStream(const void* bytes, u32 byteCount, Ownership ownership);
    ~BitStream();

    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    // Makes an owning stream what the copying constructor would make of the bytes, in the
    // buffer it has when that is large enough (streams kept for received packets). A view
    // is left as it is; a stream that cannot grow is left empty. False in both cases.
    bool assignCopy(const void* bytes, u32 byteCount);

    // Deletes a stream made with new (queued packets, script streams).
    static void destroy(BitStream* stream);

    // Writes return false, writing nothing, when the stream is a view, when the offsets
    // would pass 32 bits or when the buffer cannot grow (each logged as an error).
    bool writeBool(u8 value); // bit 0 of the value
    bool writeUInt8(u8 value);
    bool writeUInt16(u16 value);
    bool writeUInt32(u32 value);
    bool writeUInt64(u64 value);
    bool writeFloat(f32 value); // its 32-bit pattern
    // Appends bitCount bits: the source's whole bytes, then the bitCount % 8 remaining
    // bits of the next byte, its low bits when right-aligned, else its high bits.
    bool writeBits(const void* source, u32 bitCount, bool rightAligned);
    bool writeAlignedBytes(const void* source, u32 byteCount);
    // A text of more than 65535 bytes does not fit the 16-bit length and is refused.
    bool writeString(const char* text);

    // Reads return false when too few unread bits are left; the offsets and the
    // destination then stay as they were (apart from the alignment of aligned reads).
    bool readBool(u8& value) { // 0 or 1
        if (getNumberOfUnreadBits() == 0) return false;
        value = (buffer[readOffset / 8] >> (7 - readOffset % 8)) & 1;
        ++readOffset;
        return true;
    }
    bool readUInt8(u8& value) { return readLittleEndian(value); }
    bool readUInt16(u16& value) { return readLittleEndian(value); }
    bool readUInt32(u32& value) { return readLittleEndian(value); }
    bool readFloat(f32& value);
    // Fills (bitCount + 7) / 8 bytes; the last partial byte holds its bits low when
    // right-aligned, else high with the low bits zero.
    bool readBits(void* destination, u32 bitCount, bool rightAligned);
    // Aligns the read offset first; the alignment stays even when the read fails.
    bool readAlignedBytes(void* destination, u32 byteCount);
    // A new zero-terminated text of the string's length + 1 bytes; an empty text when
    // the read fails.
    bool readString(std::unique_ptr<char[]>& text);
    // The characters up to the first zero byte; unchanged when the read fails.
    bool readString(std::string& text);

    // Bits between the read offset and the write offset (0 when the read offset lies
    // beyond), counting only bits inside the buffer.
    u32 getNumberOfUnreadBits() const {
        const u32 end = writeOffset < capacityBits ? writeOffset : capacityBits;
        return end > readOffset ? end - readOffset : 0;
    }
    // The written bytes that a send transmits: (write offset + 7) / 8, within the buffer.
    u32 getNumberOfBytesUsed() const;
    const u8* getBuffer() const { return buffer; }
    u32 getCapacityBits() const { return capacityBits; }
    bool isOwningBuffer() const { return ownsBuffer; }

    // Plain accessors in bits: reads and writes stay within the buffer wherever the
    // offsets are moved.
    u32 getReadOffset() const { return readOffset; }
    void setReadOffset(u32 offset) { readOffset = offset; }
    u32 getWriteOffset() const { return writeOffset; }
    void setWriteOffset(u32 offset) { writeOffset = offset; }
    void alignReadToByteBoundary() { readOffset = alignUp(readOffset); }
    void alignWriteToByteBoundary() { writeOffset = alignUp(writeOffset); }

private:
    static u32 alignUp(u32 offset);
    bool canWrite(u64 start, u64 bitCount);
    void putBits(const u8* source, u32 bitCount, bool rightAligned);
    void getBits(u8* destination, u32 bitCount, bool rightAligned);
    bool writeLittleEndian(u64 value, u32 byteCount);
    // Reads are inline: messages are decoded a few bytes at a time, most of them at odd
    // bit offsets after a flag.
    template <typename T>
    bool readLittleEndian(T& value) {
        if (sizeof(T) * 8 > getNumberOfUnreadBits()) return false;
        const u8* const in = buffer + readOffset / 8;
        const u32 shift = readOffset % 8;
        T read = 0;
        for (u32 i = 0; i < sizeof(T); ++i) {
            // A whole byte at an odd offset always ends inside the next byte.
            const u8 byte = shift == 0 ? in[i] : u8(in[i] << shift | in[i + 1] >> (8 - shift));
            read = T(read | T(byte) << (8 * i));
        }
        value = read;
        readOffset += sizeof(T) * 8;
        return true;
    }

    bool ownsBuffer = true;
    u8* buffer = nullptr;
    u32 capacityBits = 0;
    u32 readOffset = 0;
    u32 writeOffset = 0;
};
