// The script class "Stream" (bit streams behind entity ids) and the MD5 digest functions.

#include "base/core/Log.h"
#include "base/io/FileUtil.h"
#include "base/io/OwnedFolders.h"
#include "base/network/BitStream.h"
#include "base/network/NetworkManager.h"
#include "base/network/NetworkStream.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/util/Md5Hex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Frame = ScriptCallFrame;

// The pointer is taken as an Entity first, since a void pointer must be cast back to the type it
// came from before going down to the derived class. The type is not checked here, so object must
// be a NetworkStream.
NetworkStream& streamOf(void* object) {
    return *static_cast<NetworkStream*>(static_cast<Entity*>(object));
}

// Unlike the read side, the write side is a reference and needs no null check in the handlers.
BitStream& writeSide(void* object) {
    return streamOf(object).getWriteStream();
}

// Null when the stream has nothing to read from.
BitStream* readSide(void* object) {
    // For a peer's stream, ScriptingNetworkManager sets the read side before its packet callback
    // and clears it afterwards, so a script that reads later gets no result.
    return streamOf(object).getReadStream();
}

// Keeps a bit count from a script within least and 32, the width of the u32 that carries the
// value. Signed values pass 2 as least (a sign and one magnitude bit), unsigned ones 1; a count of
// 40 becomes 32.
u32 clampedBitCount(const ScriptValue& value, i32 least) {
    return static_cast<u32>(std::clamp(intArgument(value), least, 32));
}

// The low bitCount bits of value: its bytes least significant first, the right-aligned form.
void writeLowBits(BitStream& stream, u32 value, u32 bitCount) {
    // For value 0x1234 and 12 bits the bytes are 0x34 and 0x12; the first goes out whole and only
    // the low four bits of the second follow, so the stream carries 0x234.
    const u8 bytes[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8),
                         static_cast<u8>(value >> 16), static_cast<u8>(value >> 24)};
    stream.writeBits(bytes, bitCount, true);
}

// The inverse of writeLowBits: 12 bits holding 0x234 arrive as 0x34 and 0x02. The bytes start at
// zero, so those above bitCount add nothing, and value is left untouched when the read fails.
bool readLowBits(BitStream& stream, u32 bitCount, u32& value) {
    u8 bytes[4] = {};
    if (!stream.readBits(bytes, bitCount, true)) return false;
    // The top byte is widened to u32 before the shift, because a byte of 128 or more shifted by 24
    // does not fit a signed int.
    value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<u32>(bytes[3]) << 24;
    return true;
}

// Puts the time-stamp prefix (the network time) in front of the app-id byte, the only
// thing the stream may hold yet.
void writeTimestamp(void* object, Frame*) {
    BitStream& stream = writeSide(object);
    // Exactly 8 bits means that one byte has been written; an empty stream is refused as well as a
    // longer one.
    if (stream.getWriteOffset() != 8) {
        Log::getInstance().writeText(
            "Warning: streamWriteTimestamp only is allowed to be called before any other write "
            "calls\n");
        return;
    }
    // Saved before the rewind, because the time-stamp id written at offset 0 takes this byte's
    // place. The stream then holds 8 bits of id, 32 bits of time and 8 bits of app id, 48 in all.
    const u8 appId = stream.getBuffer()[0];
    stream.setReadOffset(8);
    stream.setWriteOffset(0);
    stream.writeUInt8(NetworkManager::TimestampId);
    stream.writeUInt32(NetworkManager::getInstance().getTime());
    stream.writeUInt8(appId);
}

// The result repeats the argument and does not tell whether the write succeeded.
void writeBool(void* object, Frame* frame) {
    const bool value = boolArgument(frame->args[0]);
    writeSide(object).writeBool(value ? 1 : 0);
    frame->results[0].setBool(value);
}

// Serves both the signed and the unsigned script function, because only the low 8 bits are kept:
// -1 and 255 both write 0xFF.
void writeInt8(void* object, Frame* frame) {
    writeSide(object).writeUInt8(static_cast<u8>(intArgument(frame->args[0])));
}

void writeInt16(void* object, Frame* frame) {
    writeSide(object).writeUInt16(static_cast<u16>(intArgument(frame->args[0])));
}

void writeInt32(void* object, Frame* frame) {
    writeSide(object).writeUInt32(static_cast<u32>(intArgument(frame->args[0])));
}

// A sign bit, then the magnitude in bitCount - 1 bits.
void writeIntN(void* object, Frame* frame) {
    const i32 value = intArgument(frame->args[0]);
    const u32 bitCount = clampedBitCount(frame->args[1], 2);
    // Negating in unsigned arithmetic avoids the overflow that negating the smallest i32 would
    // cause.
    const u32 magnitude = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
    BitStream& stream = writeSide(object);
    // With 4 bits, -5 is written as a 1 followed by 101. Three magnitude bits hold at most 7, so
    // the script must choose a count that fits its value. The magnitude is skipped when the sign
    // could not be written.
    if (stream.writeBool(value < 0 ? 1 : 0)) writeLowBits(stream, magnitude, bitCount - 1);
}

// Higher bits are dropped without a message: -1 written in 4 bits is read back as 15.
void writeUIntN(void* object, Frame* frame) {
    writeLowBits(writeSide(object), static_cast<u32>(intArgument(frame->args[0])),
                 clampedBitCount(frame->args[1], 1));
}

void writeFloat32(void* object, Frame* frame) {
    writeSide(object).writeFloat(floatArgument(frame->args[0]));
}

// A missing string writes nothing at all, not an empty string, so a reader that expects one would
// be out of step.
void writeString(void* object, Frame* frame) {
    if (const char* const text = stringArgument(frame->args[0]))
        writeSide(object).writeString(text);
}

// Moves up to the given number of unread bits (a negative count: all of them) of another
// stream's read or write side to this stream.
void writeStream(void* object, Frame* frame) {
    const NetworkStream* const source = streamArgument(frame->args[0]);
    if (source == nullptr) return;
    // True picks the source's read side, which may be null; false picks its write side.
    BitStream* const from =
        boolArgument(frame->args[2]) ? source->getReadStream() : &source->getWriteStream();
    if (from == nullptr) return;
    // Bits that lie only within the buffer, so a read offset moved beyond the written bits
    // copies nothing instead of reading past the end.
    const u32 bitCount =
        std::min(static_cast<u32>(intArgument(frame->args[1])), from->getNumberOfUnreadBits());
    // Rounded up to whole bytes: 13 bits need 2. The read and the write below pass the same
    // alignment flag, so the bits of a partial last byte keep their place.
    std::vector<u8> bits((bitCount + 7) / 8);
    if (from->readBits(bits.data(), bitCount, false))
        writeSide(object).writeBits(bits.data(), bitCount, false);
}

// When there is no read side or too little data, the result slot is left as it came; the other
// read handlers do the same.
void readBool(void* object, Frame* frame) {
    u8 value;
    BitStream* const stream = readSide(object);
    if (stream != nullptr && stream->readBool(value)) frame->results[0].setBool(value != 0);
}

// Reads a Raw value and hands it to the script as Result: sign-extended when Result is signed.
template <typename Raw, typename Result>
void readInteger(void* object, Frame* frame, bool (BitStream::*read)(Raw&)) {
    // Holds a value only once the read has succeeded, so it must not be used before that check.
    // The byte 0xFF becomes -1 when Result is i8 and 255 when it is u8.
    Raw value;
    BitStream* const stream = readSide(object);
    if (stream != nullptr && (stream->*read)(value))
        frame->results[0].setInt(static_cast<Result>(value));
}

void readInt8(void* object, Frame* frame) {
    readInteger<u8, i8>(object, frame, &BitStream::readUInt8);
}

void readUInt8(void* object, Frame* frame) {
    readInteger<u8, u8>(object, frame, &BitStream::readUInt8);
}

void readInt16(void* object, Frame* frame) {
    readInteger<u16, i16>(object, frame, &BitStream::readUInt16);
}

void readUInt16(void* object, Frame* frame) {
    readInteger<u16, u16>(object, frame, &BitStream::readUInt16);
}

void readInt32(void* object, Frame* frame) {
    readInteger<u32, i32>(object, frame, &BitStream::readUInt32);
}

// A failed magnitude read also gives back the sign bit, so a failed read consumes nothing.
void readIntN(void* object, Frame* frame) {
    BitStream* const stream = readSide(object);
    if (stream == nullptr) return;
    // Must be the count used for writing, sign bit included, or the following reads start at the
    // wrong bit.
    const u32 bitCount = clampedBitCount(frame->args[0], 2);
    const u32 start = stream->getReadOffset();
    u8 negative;
    u32 magnitude;
    if (!stream->readBool(negative) || !readLowBits(*stream, bitCount - 1, magnitude)) {
        stream->setReadOffset(start);
        return;
    }
    // Rebuilds the sign in unsigned arithmetic: a magnitude of 5 with the sign bit set becomes
    // 0xFFFFFFFB, which is -5 as an i32.
    frame->results[0].setInt(static_cast<i32>(negative != 0 ? 0u - magnitude : magnitude));
}

void readUIntN(void* object, Frame* frame) {
    BitStream* const stream = readSide(object);
    u32 value;
    // The script receives an i32, so a full 32-bit value with its top bit set shows up as
    // negative: 0xFFFFFFFF becomes -1. Smaller counts never do.
    if (stream != nullptr && readLowBits(*stream, clampedBitCount(frame->args[0], 1), value))
        frame->results[0].setInt(static_cast<i32>(value));
}

void readFloat32(void* object, Frame* frame) {
    f32 value;
    BitStream* const stream = readSide(object);
    if (stream != nullptr && stream->readFloat(value)) frame->results[0].setFloat(value);
}

void readString(void* object, Frame* frame) {
    std::unique_ptr<char[]> text;
    BitStream* const stream = readSide(object);
    // Releasing the buffer hands its ownership to the result; keeping it in text would free it
    // when this function returns.
    if (stream != nullptr && stream->readString(text))
        frame->results[0].setOwnedString(text.release());
}

// Counts up to the write offset, so a read offset moved past it gives a negative number: offsets 8
// for writing and 16 for reading give -8.
void getNumOfUnreadBits(void* object, Frame* frame) {
    if (const BitStream* const stream = readSide(object))
        frame->results[0].setInt(
            static_cast<i32>(stream->getWriteOffset() - stream->getReadOffset()));
}

void getReadOffset(void* object, Frame* frame) {
    if (const BitStream* const stream = readSide(object))
        frame->results[0].setInt(static_cast<i32>(stream->getReadOffset()));
}

void setReadOffset(void* object, Frame* frame) {
    if (BitStream* const stream = readSide(object))
        stream->setReadOffset(static_cast<u32>(intArgument(frame->args[0])));
}

void getWriteOffset(void* object, Frame* frame) {
    frame->results[0].setInt(static_cast<i32>(writeSide(object).getWriteOffset()));
}

// How far past the end of its buffer a stream's write offset may be moved: a write there
// grows the buffer up to the offset, so one byte written at 2000000000 bits would take
// 250 MB. A gap of 64 KiB still lets a script leave room for data it writes later.
constexpr u32 MaxWriteGapBits = 65536 * 8;

// Moves the place of the next write, within a limit measured from the buffer's capacity and not
// from the current offset. A refused offset is logged and leaves the stream unchanged.
void setWriteOffset(void* object, Frame* frame) {
    BitStream& stream = writeSide(object);
    // A negative argument turns into an offset of at least 2147483648 bits, which the limit below
    // refuses for any buffer of ordinary size.
    const u32 offset = static_cast<u32>(intArgument(frame->args[0]));
    const u32 end = stream.getCapacityBits();
    // Added in 64 bits so that the sum cannot wrap around for a large buffer. With a capacity of
    // 80 bits the highest accepted offset is 80 + 524288 = 524368.
    if (offset > u64{end} + MaxWriteGapBits) {
        Log::getInstance()
            .writeText("Error: streamSetWriteOffset: offset ")
            .writeUInt(offset)
            .writeText(" is more than ")
            .writeUInt(MaxWriteGapBits)
            .writeText(" bits past the end of the stream (")
            .writeUInt(end)
            .writeText(" bits)\n");
        return;
    }
    stream.setWriteOffset(offset);
}

void alignWriteToByteBoundary(void* object, Frame*) {
    writeSide(object).alignWriteToByteBoundary();
}

void alignReadToByteBoundary(void* object, Frame*) {
    if (BitStream* const stream = readSide(object)) stream->alignReadToByteBoundary();
}

void getIpAndPort(void* object, Frame* frame) {
    const NetworkStream& stream = streamOf(object);
    const u32 address = stream.getPeerAddress();
    char* const text = new char[22];
    // The most significant byte is printed first, which fits the host byte order that addStream
    // produces with ntohl. The longest text has 15 characters and a terminator, so the 22 bytes
    // suffice.
    std::snprintf(text, 22, "%u.%u.%u.%u", address >> 24, address >> 16 & 255, address >> 8 & 255,
                  address & 255);
    frame->results[0].setOwnedString(text);
    frame->results[1].setInt(stream.getPeerPort());
}

// Shared by both digest functions; the hex text's ownership passes to the frame.
void setDigestResult(Frame* frame, const Md5Digest& digest) {
    frame->results[0].setOwnedString(md5DigestToHex(digest).release());
}

void getMD5(void*, Frame* frame) {
    const char* const text = stringArgument(frame->args[0]);
    if (text == nullptr) return;
    Md5Digest digest;
    // The terminating zero is not part of the digest. A missing text returns earlier and gives no
    // result, while an empty one gets the digest of zero bytes.
    computeMd5(text, std::strlen(text), digest);
    setDigestResult(frame, digest);
}

// The digest of a file read straight from the disk (inside the program or the profile
// folder, found without regard to case as well), followed by the suffix's bytes.
void getFileMD5(void*, Frame* frame) {
    const char* const path = stringArgument(frame->args[0]);
    if (path == nullptr) return;
    const FilePlace place = findReadablePlaceNoCase(path);
    // Only a path outside the allowed folders is logged; any other place that is not inside ends
    // the call silently. Either way the script gets no result.
    if (place.kind == FilePlaceKind::Outside) logOutsideRead(path);
    if (place.kind != FilePlaceKind::Inside) return;
    const char* const suffix = stringArgument(frame->args[1]);
    // A missing suffix counts as empty, leaving the digest of the file alone.
    const size_t suffixLength = suffix != nullptr ? std::strlen(suffix) : 0;
    std::unique_ptr<u8[]> contents;
    u32 size = 0;
    // The length is checked before the cast to u32, which would otherwise cut it short and reserve
    // too little room for the copy below.
    if (suffixLength > 0xFFFFFFFFu ||
        !readFileContents(place.real, contents, static_cast<u32>(suffixLength), size))
        return;
    // Relies on the extra room requested from readFileContents behind the file's bytes. A file of
    // 10 bytes with a suffix of 3 gives a digest over 13 bytes, the same as for the joined data.
    if (suffixLength != 0) std::memcpy(contents.get() + size, suffix, suffixLength);
    Md5Digest digest;
    computeMd5(contents.get(), size + suffixLength, digest);
    setDigestResult(frame, digest);
}

// Short names for the argument and result types, so that each table row below fits on one line.
constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 Float = ScriptTypeFloat;
constexpr u32 String = ScriptTypeString;
constexpr u32 OwnedString = ScriptTypeOwnedString;

// Each row gives the script class, the script's name for the method, its handler, and the argument
// and result types, which must match the frame slots that the handler uses. Signed and unsigned
// writes of 8 and 16 bits share a handler, but the reads need separate ones because of sign
// extension.
const ScriptApiMethod methods[] = {
    {"Stream", {"streamWriteTimestamp", writeTimestamp, {}, {}}},
    {"Stream", {"streamWriteBool", writeBool, {Bool}, {Bool}}},
    {"Stream", {"streamWriteInt8", writeInt8, {Int}, {}}},
    {"Stream", {"streamWriteUInt8", writeInt8, {Int}, {}}},
    {"Stream", {"streamWriteInt16", writeInt16, {Int}, {}}},
    {"Stream", {"streamWriteUInt16", writeInt16, {Int}, {}}},
    {"Stream", {"streamWriteInt32", writeInt32, {Int}, {}}},
    {"Stream", {"streamWriteIntN", writeIntN, {Int, Int}, {}}},
    {"Stream", {"streamWriteUIntN", writeUIntN, {Int, Int}, {}}},
    {"Stream", {"streamWriteFloat32", writeFloat32, {Float}, {}}},
    {"Stream", {"streamWriteString", writeString, {String}, {}}},
    {"Stream", {"streamWriteStream", writeStream, {Int, Int, Bool}, {}}},
    {"Stream", {"streamReadBool", readBool, {}, {Bool}}},
    {"Stream", {"streamReadInt8", readInt8, {}, {Int}}},
    {"Stream", {"streamReadUInt8", readUInt8, {}, {Int}}},
    {"Stream", {"streamReadInt16", readInt16, {}, {Int}}},
    {"Stream", {"streamReadUInt16", readUInt16, {}, {Int}}},
    {"Stream", {"streamReadInt32", readInt32, {}, {Int}}},
    {"Stream", {"streamReadIntN", readIntN, {Int}, {Int}}},
    {"Stream", {"streamReadUIntN", readUIntN, {Int}, {Int}}},
    {"Stream", {"streamReadFloat32", readFloat32, {}, {Float}}},
    {"Stream", {"streamReadString", readString, {}, {OwnedString}}},
    {"Stream", {"streamGetNumOfUnreadBits", getNumOfUnreadBits, {}, {Int}}},
    {"Stream", {"streamGetReadOffset", getReadOffset, {}, {Int}}},
    {"Stream", {"streamSetReadOffset", setReadOffset, {Int}, {}}},
    {"Stream", {"streamGetWriteOffset", getWriteOffset, {}, {Int}}},
    {"Stream", {"streamSetWriteOffset", setWriteOffset, {Int}, {}}},
    {"Stream", {"streamAlignWriteToByteBoundary", alignWriteToByteBoundary, {}, {}}},
    {"Stream", {"streamAlignReadToByteBoundary", alignReadToByteBoundary, {}, {}}},
    {"Stream", {"streamGetIpAndPort", getIpAndPort, {}, {OwnedString, Int}}},
};

// These belong to no script class, so their handlers ignore the object pointer.
const Method functions[] = {
    {"getMD5", getMD5, {String}, {OwnedString}},
    {"getFileMD5", getFileMD5, {String, String}, {OwnedString}},
};

const ScriptApiConstructor constructors[] = {{"Stream", NetworkStream::create}};

} // namespace

// The handlers above are local to this file and are reached only through the tables handed out
// here; a new one needs a row to be callable from scripts.
ScriptApiArea getStreamScriptApi() {
    return {functions, methods, nullptr, constructors};
}
