/*
 * Checks that values written to a BitStream land at exact bit positions and come back unchanged.
 * Mixed sequences are lists of Op; writeOp puts one into a stream and expectReadBack takes it out
 * again, so reads must follow the order of the writes. Layouts are compared with hand-computed
 * tables and with a python3 script that gets the same values as text tokens. Further tests cover
 * failed reads, offsets near the 32-bit limit, buffer growth, and the difference between streams
 * that own their bytes and views.
 */
#include "base/network/BitStream.h"

#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The written part of a stream: getNumberOfBytesUsed bytes.
Bytes usedBytes(const BitStream& stream) {
    const u8* data = stream.getBuffer();
    return Bytes(data, data + stream.getNumberOfBytesUsed());
}

// Lowercase digits, high half first, no separators: the form that Python's bytes.hex() prints, so
// the packer's output can be compared as plain text.
std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const u8 b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// One value of a mixed sequence, written and read back by the matching calls.
struct Op {
    // RightBits and LeftBits differ in the last, partial byte: the first keeps its data in the low
    // bits, the second in the high bits. With 12 bits, the four data bits 1100 of the second byte
    // are 0x0C or 0xC0.
    enum Kind { Bool, U8, U16, U32, U64, Float, RightBits, LeftBits, Aligned, String } kind;
    u64 value = 0;    // integers, the bool, the float's bit pattern
    u32 bitCount = 0; // RightBits, LeftBits
    Bytes bytes;      // RightBits, LeftBits, Aligned, String
};

Op boolOp(bool value) {
    return {Op::Bool, value, 0, {}};
}
Op intOp(Op::Kind kind, u64 value) {
    return {kind, value, 0, {}};
}
// Keeps the bit pattern instead of the number, so that -0.0f and 0.0f stay distinct when the value
// read back is compared.
Op floatOp(f32 value) {
    u32 pattern;
    std::memcpy(&pattern, &value, sizeof(pattern));
    return {Op::Float, pattern, 0, {}};
}
// The vector must hold at least (bitCount + 7) / 8 bytes, since expectedBits takes that many from
// it.
Op bitsOp(bool rightAligned, u32 bitCount, Bytes bytes) {
    return {rightAligned ? Op::RightBits : Op::LeftBits, 0, bitCount, std::move(bytes)};
}
Op alignedOp(Bytes bytes) {
    return {Op::Aligned, 0, 0, std::move(bytes)};
}
// The text must not contain a zero byte. writeOp passes it on as a C string, which ends at the
// first zero, while expectReadBack compares with the full text.
Op stringOp(const std::string& text) {
    return {Op::String, 0, 0, Bytes(text.begin(), text.end())};
}

// Meant for the integer kinds and Float, which opToken passes in. The default covers U32 and
// Float, both four bytes wide.
u32 byteWidth(Op::Kind kind) {
    switch (kind) {
    case Op::U8:
        return 1;
    case Op::U16:
        return 2;
    case Op::U64:
        return 8;
    default:
        return 4;
    }
}

// Hands back the stream's own result, so a refused write shows up at the caller's ASSERT_TRUE.
bool writeOp(BitStream& stream, const Op& op) {
    switch (op.kind) {
    case Op::Bool:
        return stream.writeBool(u8(op.value));
    case Op::U8:
        return stream.writeUInt8(u8(op.value));
    case Op::U16:
        return stream.writeUInt16(u16(op.value));
    case Op::U32:
        return stream.writeUInt32(u32(op.value));
    case Op::U64:
        return stream.writeUInt64(op.value);
    case Op::Float: {
        f32 value;
        const u32 pattern = u32(op.value);
        std::memcpy(&value, &pattern, sizeof(value));
        return stream.writeFloat(value);
    }
    case Op::RightBits:
    case Op::LeftBits:
        return stream.writeBits(op.bytes.data(), op.bitCount, op.kind == Op::RightBits);
    case Op::Aligned:
        return stream.writeAlignedBytes(op.bytes.data(), u32(op.bytes.size()));
    case Op::String: {
        const std::string text(op.bytes.begin(), op.bytes.end());
        return stream.writeString(text.c_str());
    }
    }
    return false;
}

// The bits a bit-field read gives back: the last partial byte's data bits only.
Bytes expectedBits(const Op& op) {
    Bytes bytes(op.bytes.begin(), op.bytes.begin() + (op.bitCount + 7) / 8);
    const u32 rest = op.bitCount % 8;
    // A whole number of bytes needs no mask, and skipping it also keeps back() away from the empty
    // vector of a 0-bit op. For 12 bits rest is 4: right-aligned data gets the mask 0x0F,
    // left-aligned data 0xF0.
    if (rest != 0)
        bytes.back() &= op.kind == Op::RightBits ? u8((1u << rest) - 1) : u8(~(0xFFu >> rest));
    return bytes;
}

// A failed ASSERT leaves only this function, so the caller goes on with the next op from a wrong
// offset. The first op index in the output is the one to look at.
void expectReadBack(BitStream& stream, const Op& op, std::size_t index) {
    SCOPED_TRACE(testing::Message() << "op " << index);
    switch (op.kind) {
    case Op::Bool: {
        // Starts at 7 so that a read that reports success without storing 0 or 1 is noticed.
        u8 value = 7;
        ASSERT_TRUE(stream.readBool(value));
        EXPECT_EQ(value, op.value);
        break;
    }
    case Op::U8: {
        u8 value;
        ASSERT_TRUE(stream.readUInt8(value));
        EXPECT_EQ(value, op.value);
        break;
    }
    case Op::U16: {
        u16 value;
        ASSERT_TRUE(stream.readUInt16(value));
        EXPECT_EQ(value, op.value);
        break;
    }
    case Op::U32: {
        u32 value;
        ASSERT_TRUE(stream.readUInt32(value));
        EXPECT_EQ(value, op.value);
        break;
    }
    case Op::U64: { // written only: read back as a 64-bit field
        u8 bytes[8];
        ASSERT_TRUE(stream.readBits(bytes, 64, true));
        // The field arrives least significant byte first, so the loop starts at bytes[7] and
        // shifts the lower bytes in below it; bytes[0] ends up in the low eight bits.
        u64 value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | bytes[i];
        EXPECT_EQ(value, op.value);
        break;
    }
    case Op::Float: {
        f32 value;
        ASSERT_TRUE(stream.readFloat(value));
        u32 pattern;
        std::memcpy(&pattern, &value, sizeof(pattern));
        EXPECT_EQ(pattern, op.value);
        break;
    }
    case Op::RightBits:
    case Op::LeftBits: {
        Bytes bytes((op.bitCount + 7) / 8);
        ASSERT_TRUE(stream.readBits(bytes.data(), op.bitCount, op.kind == Op::RightBits));
        EXPECT_EQ(bytes, expectedBits(op));
        break;
    }
    case Op::Aligned: {
        Bytes bytes(op.bytes.size());
        ASSERT_TRUE(stream.readAlignedBytes(bytes.data(), u32(bytes.size())));
        EXPECT_EQ(bytes, op.bytes);
        break;
    }
    case Op::String: {
        std::string text;
        ASSERT_TRUE(stream.readString(text));
        EXPECT_EQ(text, std::string(op.bytes.begin(), op.bytes.end()));
        break;
    }
    }
}

// Writes the whole list before reading any of it, so an op that takes up one bit too many or too
// few shifts the values after it and is caught by them.
void expectRoundTrip(const std::vector<Op>& ops) {
    BitStream stream;
    for (const Op& op : ops)
        ASSERT_TRUE(writeOp(stream, op));
    for (std::size_t i = 0; i < ops.size(); ++i)
        expectReadBack(stream, ops[i], i);
    // The reads must end exactly on the last written bit. One further bit has to be refused even
    // when the last byte has padding bits left.
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
    u8 extra;
    EXPECT_FALSE(stream.readBool(extra));
}

// ---- Layouts against hand-computed bytes ----

TEST(BitStream, LayoutsMatchHandComputedBytes) {
    // Bits fill a byte from the top and integers go in low byte first. For 0x1234 after a 1 bit,
    // the bits 1, 00110100, 00010010 regroup as 10011010 00001001 0 and give 9A 09 00. A string is
    // a 16-bit length, padding to a byte boundary and its text; an empty string gets no padding.
    const struct {
        const char* name;
        std::vector<Op> ops;
        Bytes bytes;
        // Counts bits, which tells apart what the bytes cannot: 17 and 24 bits both fill three
        // bytes.
        u32 writeOffset;
    } cases[] = {
        {"bools", {boolOp(true), boolOp(false), boolOp(true)}, {0xA0}, 3},
        {"u16 aligned", {intOp(Op::U16, 0x1234)}, {0x34, 0x12}, 16},
        {"u16 after a 1 bit", {boolOp(true), intOp(Op::U16, 0x1234)}, {0x9A, 0x09, 0x00}, 17},
        {"u32 after a 0 bit", {boolOp(false), intOp(Op::U32, 7)}, {0x03, 0x80, 0, 0, 0}, 33},
        {"u32 aligned", {intOp(Op::U32, 0xDEADBEEF)}, {0xEF, 0xBE, 0xAD, 0xDE}, 32},
        {"u64 aligned",
         {intOp(Op::U64, 0x0102030405060708)},
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
         64},
        {"u8 after 4 bits",
         {boolOp(true), boolOp(false), boolOp(true), boolOp(true), intOp(Op::U8, 0xC3)},
         {0xBC, 0x30},
         12},
        {"float 1.0", {floatOp(1.0f)}, {0x00, 0x00, 0x80, 0x3F}, 32},
        {"float -2.5 after a 1 bit",
         {boolOp(true), floatOp(-2.5f)}, // 0xC0200000
         {0x80, 0x00, 0x10, 0x60, 0x00},
         33},
        {"string after three 1 bits",
         {boolOp(true), boolOp(true), boolOp(true), stringOp("abc")},
         {0xE0, 0x60, 0x00, 0x61, 0x62, 0x63},
         48},
        {"empty string", {stringOp("")}, {0x00, 0x00}, 16},
        {"empty string is not aligned",
         {boolOp(true), stringOp(""), boolOp(true)},
         {0x80, 0x00, 0x40},
         18},
        {"aligned bytes after a bit",
         {boolOp(true), alignedOp({0x11, 0x22})},
         {0x80, 0x11, 0x22},
         24},
        {"12 bits right-aligned", {bitsOp(true, 12, {0xAB, 0xFC})}, {0xAB, 0xC0}, 12},
        {"12 bits left-aligned", {bitsOp(false, 12, {0xAB, 0xC0})}, {0xAB, 0xC0}, 12},
        // The low bits of a left-aligned partial byte are not data and must not leak in.
        {"left-aligned ignores low bits",
         {bitsOp(false, 12, {0xAB, 0xCF}), boolOp(false)},
         {0xAB, 0xC0},
         13},
        {"3 bits at offset 7",
         {bitsOp(true, 7, {0x00}), bitsOp(true, 3, {0x05})},
         {0x01, 0x40},
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitStream stream;
        for (const Op& op : c.ops)
            ASSERT_TRUE(writeOp(stream, op));
        EXPECT_EQ(hex(usedBytes(stream)), hex(c.bytes));
        EXPECT_EQ(stream.getWriteOffset(), c.writeOffset);
        // Everything past the written bits stays zero.
        for (u32 i = stream.getNumberOfBytesUsed(); i < stream.getCapacityBits() / 8; ++i)
            ASSERT_EQ(stream.getBuffer()[i], 0) << "byte " << i;
    }
}

TEST(BitStream, ReadBitsBothAlignments) {
    const u8 bytes[] = {0xAB, 0xCD};
    // The source bits are 10101011 11001101. Skipping 1 and reading 15 gives 01010111 and the
    // seven bits 1001101, stored as 0x4D when right-aligned.
    const struct {
        bool rightAligned;
        u32 skip;
        u32 bitCount;
        Bytes expected;
    } cases[] = {
        {true, 0, 12, {0xAB, 0x0C}}, {false, 0, 12, {0xAB, 0xC0}}, {true, 3, 5, {0x0B}}, // 01011
        {false, 3, 5, {0x58}},                                                           // 01011000
        {true, 4, 12, {0xBC, 0x0D}}, {false, 4, 12, {0xBC, 0xD0}}, {true, 1, 15, {0x57, 0x4D}},
    };
    for (const auto& c : cases) {
        BitStream stream(bytes, sizeof(bytes), BitStream::Ownership::View);
        stream.setReadOffset(c.skip);
        // Filled with 0xEE so that the test fails if readBits leaves old bits in the unused part
        // of the last byte; those must come back as zero.
        Bytes out(c.expected.size(), 0xEE);
        ASSERT_TRUE(stream.readBits(out.data(), c.bitCount, c.rightAligned));
        EXPECT_EQ(hex(out), hex(c.expected))
            << c.skip << " " << c.bitCount << " " << c.rightAligned;
        EXPECT_EQ(stream.getReadOffset(), c.skip + c.bitCount);
    }
}

TEST(BitStream, OverwritingOrsIntoThePartByteAndReplacesTheSpilledByte) {
    BitStream stream;
    stream.writeUInt16(0xFFFF);
    // Moving the write offset back leaves the bytes as they are, so both are still 0xFF here. The
    // next eight zero bits are split: four go to the low half of byte 0, where OR keeps FF, and
    // four start byte 1, which becomes 00.
    stream.setWriteOffset(4);
    stream.writeUInt8(0x00); // ORs nothing into byte 0, replaces byte 1
    EXPECT_EQ(hex(usedBytes(stream)), "ff00");

    stream.setWriteOffset(0);
    stream.writeUInt8(25); // aligned: a plain copy
    EXPECT_EQ(hex(usedBytes(stream)), "19");
}

// ---- An outside check: python3 packs the same values with int.to_bytes ----

std::string opToken(const Op& op) {
    std::ostringstream token;
    switch (op.kind) {
    case Op::Bool:
        token << 'b' << op.value;
        break;
    case Op::U8:
    case Op::U16:
    case Op::U32:
    case Op::U64:
    case Op::Float:
        // The width is inserted before std::hex takes effect and so stays decimal: a U16 op gives
        // u16, not u10. A float goes out as the 32-bit integer with the same pattern.
        token << 'u' << byteWidth(op.kind) * 8 << ':' << std::hex << op.value;
        break;
    case Op::RightBits:
    case Op::LeftBits:
        token << (op.kind == Op::RightBits ? 'r' : 'l') << ':' << op.bitCount << ':'
              << hex(op.bytes);
        break;
    case Op::Aligned:
        token << "a:" << hex(op.bytes);
        break;
    case Op::String:
        token << "s:" << hex(op.bytes);
        break;
    }
    return token.str();
}

// Packs the tokens MSB first, integers little-endian; prints the bytes in hex and the bit count.
const char* const pythonPacker = R"(
import sys
bits = []
def put(data):
    bits.extend(format(b, '08b') for b in data)
def align():
    bits.append('0' * (-len(''.join(bits)) % 8))
for token in sys.argv[1:]:
    kind, *args = token.split(':')
    if kind in ('b0', 'b1'):
        bits.append(kind[1])
    elif kind.startswith('u'):
        put(int(args[0], 16).to_bytes(int(kind[1:]) // 8, 'little'))
    elif kind in ('r', 'l'):
        count, data = int(args[0]), bytes.fromhex(args[1])
        put(data[:count // 8])
        if count % 8:
            last = format(data[count // 8], '08b')
            bits.append(last[8 - count % 8:] if kind == 'r' else last[:count % 8])
    elif kind == 'a':
        align()
        put(bytes.fromhex(args[0]))
    elif kind == 's':
        data = bytes.fromhex(args[0])
        put(len(data).to_bytes(2, 'little'))
        if data:
            align()
            put(data)
text = ''.join(bits)
padded = text + '0' * (-len(text) % 8)
print(int(padded, 2).to_bytes(len(padded) // 8, 'big').hex() if padded else '', len(text))
)";

// Returns the same ops for the same seed within one build, so a failing seed can be run again.
// Another standard library may draw other floats from uniform_real_distribution.
std::vector<Op> randomOps(unsigned seed, std::size_t count) {
    std::mt19937 engine(seed);
    auto below = [&](u32 n) { return u32(engine() % n); };
    auto randomData = [&](std::size_t size, u8 lowest) {
        Bytes bytes(size);
        // Shifting the draw by lowest keeps the sum within a byte: a lowest of 1 gives 1 to 255,
        // one of 0 gives 0 to 255.
        for (auto& b : bytes)
            b = u8(lowest + below(256 - lowest));
        return bytes;
    };
    std::uniform_real_distribution<f32> reals(-1e6f, 1e6f);
    std::vector<Op> ops;
    for (std::size_t i = 0; i < count; ++i) {
        // Drawn in a statement of its own, because the order of two engine() calls within one
        // expression is unspecified and the halves could trade places.
        const u64 high = engine();
        const u64 wide = high << 32 | engine();
        switch (below(9)) {
        case 0:
            ops.push_back(boolOp(below(2)));
            break;
        case 1:
            ops.push_back(intOp(Op::U8, wide & 0xFF));
            break;
        case 2:
            ops.push_back(intOp(Op::U16, wide & 0xFFFF));
            break;
        case 3:
            ops.push_back(intOp(Op::U32, wide & 0xFFFFFFFF));
            break;
        case 4:
            ops.push_back(intOp(Op::U64, wide));
            break;
        case 5:
            ops.push_back(floatOp(reals(engine)));
            break;
        case 6: {
            // Up to 40 bits means one to five bytes. The unused bits of the last byte are random
            // too, so a writer that lets them through would differ from the packer.
            const u32 bitCount = 1 + below(40);
            ops.push_back(bitsOp(below(2), bitCount, randomData((bitCount + 7) / 8, 0)));
            break;
        }
        case 7:
            // Sizes run from 0 to 11. An empty block still makes the packer pad to a byte
            // boundary, so it can change the layout.
            ops.push_back(alignedOp(randomData(below(12), 0)));
            break;
        default: { // no zero bytes: the string form stops at the first one
            const Bytes text = randomData(below(30), 1);
            ops.push_back(stringOp(std::string(text.begin(), text.end())));
        }
        }
    }
    return ops;
}

// The bytes and the bit count are first compared with the packer's, then the same stream is read
// back. The first check catches a mistake that writer and reader share, which a round trip alone
// would hide.
TEST(BitStream, RandomSequencesMatchPythonPackingAndReadBack) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Enough values to pass the 512-byte initial buffer.
        const std::vector<Op> ops = randomOps(seed, 300);
        BitStream stream;
        std::ostringstream command;
        // The script travels in an environment variable. Within double quotes the shell inserts it
        // as one argument without parsing it again, so the quotes inside it survive.
        command << "python3 -c \"$PACKER\"";
        for (const Op& op : ops) {
            ASSERT_TRUE(writeOp(stream, op));
            command << ' ' << opToken(op);
        }
        // Must come before runCommand, since a child process gets its environment when it starts.
        // The final 1 replaces the value left by the previous seed.
        setenv("PACKER", pythonPacker, 1);
        const CommandResult packed = runCommand(command.str());
        ASSERT_EQ(packed.exitCode, 0);
        // Makes sure the ops really outgrew the first buffer, so the comparison below also covers
        // bytes carried over by growth.
        EXPECT_GT(stream.getCapacityBits(), BitStream::InitialBytes * 8);
        std::ostringstream written;
        written << hex(usedBytes(stream)) << ' ' << stream.getWriteOffset() << '\n';
        EXPECT_EQ(written.str(), packed.text());
        for (std::size_t i = 0; i < ops.size(); ++i)
            expectReadBack(stream, ops[i], i);
        EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
    }
}

// ---- Round trips ----

TEST(BitStream, MixedSequencesRoundTrip) {
    // The rows aim at edges: values with the top and bottom bit set, negative zero, the largest
    // finite float, empty strings and blocks, and a field of 0 bits. The 300 and 600 byte strings
    // make the buffer grow, and the last row uses the longest text allowed.
    const std::vector<std::vector<Op>> sequences = {
        {boolOp(true), boolOp(false), boolOp(true), boolOp(true), boolOp(false), boolOp(false),
         boolOp(true), boolOp(true), boolOp(true), boolOp(false)},
        {boolOp(true), intOp(Op::U8, 0x80), intOp(Op::U16, 0x8001), intOp(Op::U32, 0x80000001),
         intOp(Op::U64, 0x8000000000000001), floatOp(-0.0f), floatOp(3.4028235e38f)},
        {bitsOp(true, 7, {0x7F}), stringOp("abc"), boolOp(true), stringOp(""), intOp(Op::U16, 9),
         stringOp("x"), alignedOp({}), alignedOp({1, 2, 3})},
        {bitsOp(false, 1, {0x80}), bitsOp(true, 9, {0xFF, 0x01}), bitsOp(false, 15, {0x12, 0x34}),
         bitsOp(true, 16, {0x56, 0x78}), bitsOp(true, 0, {}), intOp(Op::U8, 0)},
        {stringOp(std::string(300, 'q')), boolOp(false), stringOp(std::string(600, 'z')),
         intOp(Op::U32, 0)},
        {stringOp(std::string(BitStream::MaxStringLength, 'm')), boolOp(true)},
    };
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "sequence " << i);
        expectRoundTrip(sequences[i]);
    }
}

TEST(BitStream, ReadStringBufferFormIsTerminatedAndCutsNothing) {
    BitStream stream;
    stream.writeString("hello");
    stream.writeString("");
    std::unique_ptr<char[]> text;
    ASSERT_TRUE(stream.readString(text));
    EXPECT_STREQ(text.get(), "hello");
    ASSERT_TRUE(stream.readString(text));
    EXPECT_STREQ(text.get(), "");
    // Two lengths of 16 bits and five characters of 8 bits make 72.
    EXPECT_EQ(stream.getReadOffset(), 72u);
}

TEST(BitStream, StringWithEmbeddedZeroIsCutThereByTheStringForm) {
    const u8 bytes[] = {0x03, 0x00, 'a', 0x00, 'b'};
    BitStream stream(bytes, sizeof(bytes), BitStream::Ownership::View);
    std::string text = "old";
    ASSERT_TRUE(stream.readString(text));
    EXPECT_EQ(text, "a");
    // All three bytes are consumed although the text stops after one, so a following read would
    // start behind the whole string.
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
}

// ---- Reads past the end: views over exactly sized heap blocks, so ASan sees any overrun ----

TEST(BitStream, FailedReadsChangeNeitherOffsetsNorDestination) {
    const struct {
        const char* name;
        u32 byteCount;
        u32 readOffset;
        // Returns true when the read succeeds or when the checked destination changed, so one
        // EXPECT_FALSE below covers both. The fill values differ from the zero bytes of the block.
        std::function<bool(BitStream&)> read;
    } cases[] = {
        {"u32 with 31 bits", 4, 1,
         [](BitStream& s) {
             u32 v = 0xEEEEEEEE;
             return s.readUInt32(v) || v != 0xEEEEEEEE;
         }},
        {"u16 with 15 bits", 2, 1,
         [](BitStream& s) {
             u16 v = 0xEEEE;
             return s.readUInt16(v) || v != 0xEEEE;
         }},
        {"u8 with 7 bits", 1, 1,
         [](BitStream& s) {
             u8 v = 0xEE;
             return s.readUInt8(v) || v != 0xEE;
         }},
        {"float with 24 bits", 3, 0,
         [](BitStream& s) {
             f32 v = 5;
             return s.readFloat(v) || v != 5;
         }},
        {"bool with none", 1, 8,
         [](BitStream& s) {
             u8 v = 0xEE;
             return s.readBool(v) || v != 0xEE;
         }},
        {"bits with one too few", 2, 3,
         [](BitStream& s) {
             u8 v[2] = {0xEE, 0xEE};
             return s.readBits(v, 14, true) || v[0] != 0xEE;
         }},
        {"empty view", 0, 0,
         [](BitStream& s) {
             u8 v = 0xEE;
             return s.readBool(v) || v != 0xEE;
         }},
        {"read offset beyond write offset", 4, 40,
         [](BitStream& s) {
             // The read offset of 40 lies past the 32 bits held. A plain unsigned 32 - 40 would
             // wrap to a huge number of unread bits, and the read would then go ahead.
             u8 v = 0xEE;
             return s.readUInt8(v) || v != 0xEE;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = std::make_unique<u8[]>(c.byteCount);
        BitStream stream(bytes.get(), c.byteCount, BitStream::Ownership::View);
        stream.setReadOffset(c.readOffset);
        EXPECT_FALSE(c.read(stream));
        EXPECT_EQ(stream.getReadOffset(), c.readOffset);
        EXPECT_EQ(stream.getWriteOffset(), c.byteCount * 8);
    }
}

TEST(BitStream, ReadsNeverPassTheBufferWhateverTheWriteOffset) {
    // Setting an offset does not grow the buffer, so the counts must be limited by the capacity:
    // 512 bytes are reported although the write offset claims 1048576 bits.
    BitStream stream;
    stream.setWriteOffset(1u << 20); // far beyond the 4096 bits held
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 4096u);
    EXPECT_EQ(stream.getNumberOfBytesUsed(), 512u);
    Bytes all(512);
    ASSERT_TRUE(stream.readAlignedBytes(all.data(), 512));
    u8 bit;
    EXPECT_FALSE(stream.readBool(bit));

    stream.setWriteOffset(0xFFFFFFFF);
    // The two offsets are 4 bits apart, yet the buffer holds no bits there. Rounding 0xFFFFFFFB up
    // to a byte boundary would wrap to 0 in 32 bits, and readAlignedBytes would then deliver the
    // first byte again.
    stream.setReadOffset(0xFFFFFFFB);
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
    EXPECT_FALSE(stream.readBool(bit));
    EXPECT_FALSE(stream.readAlignedBytes(all.data(), 1));
    // Rounding up by adding 7 to 0xFFFFFFFF would wrap as well and give 0 bytes.
    EXPECT_EQ(stream.getNumberOfBytesUsed(), 512u);
}

// After the leading 1 bit, the next 16 bits of 82 80 00 are 00000101 00000000, the length 5.
// Reading it succeeds, and the failure comes when the text is found too short.
TEST(BitStream, TruncatedStringFailsAfterAligningPastItsLength) {
    // Length 5 after a 1 bit, but only 2 of the bytes follow.
    const Bytes bytes = {0x82, 0x80, 0x00, 'a', 'b'};
    for (const bool bufferForm : {true, false}) {
        const auto copy = std::make_unique<u8[]>(bytes.size());
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        BitStream stream(copy.get(), u32(bytes.size()), BitStream::Ownership::View);
        u8 bit;
        ASSERT_TRUE(stream.readBool(bit));
        if (bufferForm) {
            std::unique_ptr<char[]> text;
            EXPECT_FALSE(stream.readString(text));
            // The two forms differ on failure: the buffer form still hands out a valid empty text,
            // while the std::string form leaves the old one alone.
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text.get(), "");
        } else {
            std::string text = "kept";
            EXPECT_FALSE(stream.readString(text));
            EXPECT_EQ(text, "kept");
        }
        // 1 + 16 bits were read, and offset 17 was rounded up to 24. The failed read does not go
        // back to where the string began.
        EXPECT_EQ(stream.getReadOffset(), 24u);
    }
}

TEST(BitStream, StringWithoutItsLengthFailsWithAnEmptyText) {
    // One byte holds 8 of the 16 length bits. As not even the length can be read, nothing is
    // consumed, unlike a string whose text is cut short.
    const u8 byte = 0x05;
    BitStream stream(&byte, 1, BitStream::Ownership::View);
    std::unique_ptr<char[]> text;
    EXPECT_FALSE(stream.readString(text));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "");
    EXPECT_EQ(stream.getReadOffset(), 0u);
}

TEST(BitStream, AlignedReadKeepsItsAlignmentWhenItFails) {
    const u8 bytes[] = {1, 2, 3};
    BitStream stream(bytes, sizeof(bytes), BitStream::Ownership::View);
    // Offset 1 is rounded up to 8 before the size check, which leaves 16 bits for a request of 24.
    stream.setReadOffset(1);
    u8 out[3] = {9, 9, 9};
    EXPECT_FALSE(stream.readAlignedBytes(out, 3));
    EXPECT_EQ(stream.getReadOffset(), 8u);
    EXPECT_EQ(out[0], 9);
    ASSERT_TRUE(stream.readAlignedBytes(out, 2));
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 3);
}

// ---- Offsets ----

TEST(BitStream, AlignmentMovesUpToTheNextByte) {
    // Rounding 0xFFFFFFF1 up gives 0xFFFFFFF8, which still fits. For 0xFFFFFFF9 the next boundary
    // is 2^32, which does not fit in 32 bits, so the offset stays unaligned instead of wrapping to
    // 0.
    const struct {
        u32 offset, aligned;
    } cases[] = {{0, 0},
                 {1, 8},
                 {7, 8},
                 {8, 8},
                 {9, 16},
                 {0xFFFFFFF8, 0xFFFFFFF8},
                 {0xFFFFFFF1, 0xFFFFFFF8},
                 {0xFFFFFFF9, 0xFFFFFFF9}};
    for (const auto& c : cases) {
        BitStream stream;
        stream.setReadOffset(c.offset);
        stream.setWriteOffset(c.offset);
        stream.alignReadToByteBoundary();
        stream.alignWriteToByteBoundary();
        EXPECT_EQ(stream.getReadOffset(), c.aligned) << c.offset;
        EXPECT_EQ(stream.getWriteOffset(), c.aligned) << c.offset;
    }
}

TEST(BitStream, UnreadBitsAndBytesUsedFollowTheOffsets) {
    BitStream stream;
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
    EXPECT_EQ(stream.getNumberOfBytesUsed(), 0u);
    stream.writeBool(1);
    EXPECT_EQ(stream.getNumberOfBytesUsed(), 1u);
    stream.writeUInt32(0);
    EXPECT_EQ(stream.getNumberOfBytesUsed(), 5u);
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 33u);
    stream.setReadOffset(30);
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 3u);
    // One past the write offset of 33: the count must stop at 0 instead of wrapping to a huge
    // number.
    stream.setReadOffset(34);
    EXPECT_EQ(stream.getNumberOfUnreadBits(), 0u);
}

// ---- Growth ----

TEST(BitStream, GrowsToTheBytesNeededPlusSlackWithZeroedBytes) {
    BitStream stream;
    EXPECT_TRUE(stream.isOwningBuffer());
    EXPECT_EQ(stream.getCapacityBits(), 4096u);
    for (u32 i = 0; i < 512; ++i)
        stream.writeUInt8(0xFF);
    EXPECT_EQ(stream.getCapacityBits(), 4096u); // exactly full: no growth yet
    stream.writeBool(1);
    // 4097 bits need 513 bytes, and 64 spare bytes come on top. The 519 joins the 7 for rounding
    // up with 512 bits of slack.
    EXPECT_EQ(stream.getCapacityBits(), 577u * 8); // (4097 + 519) / 8 bytes
    EXPECT_EQ(stream.getBuffer()[512], 0x80);
    // These bytes must be zero because a later write at an odd offset ORs its first bits into the
    // byte it finds.
    for (u32 i = 513; i < 577; ++i)
        ASSERT_EQ(stream.getBuffer()[i], 0) << i;

    // Jumping the write offset ahead zero-fills everything up to the new end.
    stream.setWriteOffset(10000);
    stream.writeUInt16(0xABCD);
    EXPECT_EQ(stream.getCapacityBits(), (10016u + 519) / 8 * 8);
    for (u32 i = 577; i < 1250; ++i)
        ASSERT_EQ(stream.getBuffer()[i], 0) << i;
    EXPECT_EQ(stream.getBuffer()[1250], 0xCD);
    EXPECT_EQ(stream.getBuffer()[1251], 0xAB);
}

TEST(BitStream, WritesThatWouldPassThirtyTwoBitOffsetsAreRefused) {
    RecordingLogSink log;
    BitStream stream;
    // This is 16 short of 2^32, so even the 16-bit length of the string would wrap the offset to
    // 0.
    stream.setWriteOffset(0xFFFFFFF0);
    EXPECT_FALSE(stream.writeUInt32(1));
    EXPECT_FALSE(stream.writeAlignedBytes("abcd", 4));
    EXPECT_FALSE(stream.writeString("abc"));
    EXPECT_EQ(stream.getWriteOffset(), 0xFFFFFFF0u);
    EXPECT_EQ(stream.getCapacityBits(), 4096u);
    EXPECT_NE(log.joined().find("Error: "), std::string::npos);
    EXPECT_TRUE(stream.writeBits("", 0, true)); // nothing to write
}

// ---- Writing strings ----

TEST(BitStream, TextTooLongForItsLengthIsRefusedAndWritesNothing) {
    RecordingLogSink log;
    BitStream stream;
    stream.writeBool(1);
    const std::string tooLong(BitStream::MaxStringLength + 1, 'x');
    EXPECT_FALSE(stream.writeString(tooLong.c_str()));
    // The text is measured before its length is written, so no stray length is left behind that a
    // reader would take for the start of a string.
    EXPECT_EQ(stream.getWriteOffset(), 1u);
    EXPECT_EQ(stream.getCapacityBits(), 4096u);
    EXPECT_EQ(stream.getBuffer()[0], 0x80);
    EXPECT_EQ(stream.getBuffer()[1], 0x00);
    EXPECT_EQ(log.joined().rfind("Error: ", 0), 0u);
    EXPECT_EQ(log.joined().back(), '\n');
}

// ---- Views and copies ----

TEST(BitStream, ViewReadsInPlaceAndRefusesWrites) {
    static const u8 bytes[] = {0x34, 0x12, 0xFF};
    RecordingLogSink log;
    BitStream stream(bytes, sizeof(bytes), BitStream::Ownership::View);
    EXPECT_FALSE(stream.isOwningBuffer());
    EXPECT_EQ(stream.getBuffer(), bytes);
    EXPECT_EQ(stream.getWriteOffset(), 24u);
    EXPECT_EQ(stream.getCapacityBits(), 24u);
    u16 value;
    ASSERT_TRUE(stream.readUInt16(value));
    EXPECT_EQ(value, 0x1234);

    // Writes would land in someone else's bytes (read-only here, so a write would fault).
    stream.setWriteOffset(0);
    // Offset 0 leaves 24 bits of room, so the refusals come from the stream being a view and not
    // from a full buffer.
    EXPECT_FALSE(stream.writeUInt8(0));
    EXPECT_FALSE(stream.writeBool(1));
    EXPECT_FALSE(stream.writeString("a"));
    EXPECT_FALSE(stream.writeAlignedBytes("a", 1));
    EXPECT_EQ(stream.getWriteOffset(), 0u);
    EXPECT_EQ(stream.getBuffer(), bytes);
    EXPECT_NE(log.joined().find("Error: "), std::string::npos);
}

TEST(BitStream, CopyOwnsItsBytesAndCanGrow) {
    auto source = std::make_unique<u8[]>(3);
    source[0] = 0xAA;
    source[1] = 0xBB;
    source[2] = 0xCC;
    auto* stream = new BitStream(source.get(), 3, BitStream::Ownership::Copy);
    source.reset(); // the copy does not depend on the source
    EXPECT_TRUE(stream->isOwningBuffer());
    EXPECT_EQ(stream->getWriteOffset(), 24u);
    EXPECT_EQ(stream->getReadOffset(), 0u);
    ASSERT_TRUE(stream->writeUInt8(0xDD));
    // The copied 24 bits plus 8 make 32, and (32 + 519) / 8 is 68 bytes.
    EXPECT_EQ(stream->getCapacityBits(), (32u + 519) / 8 * 8);
    EXPECT_EQ(hex(usedBytes(*stream)), "aabbccdd");
    BitStream::destroy(stream);

    BitStream empty(nullptr, 0, BitStream::Ownership::Copy);
    EXPECT_EQ(empty.getNumberOfUnreadBits(), 0u);
    ASSERT_TRUE(empty.writeString("ok"));
    std::string text;
    ASSERT_TRUE(empty.readString(text));
    EXPECT_EQ(text, "ok");
}

// A refilled stream must look exactly as a new copy of the same bytes, whatever it held
// before: a smaller copy after a larger one leaves no old bytes for later writes to mix in.
TEST(BitStream, RefillLooksLikeANewCopy) {
    BitStream stream(nullptr, 0, BitStream::Ownership::Copy);
    const std::vector<std::vector<u8>> contents = {
        {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0xF0}, {}, std::vector<u8>(700, 0xEE), {0x01, 0x02}};
    for (const std::vector<u8>& bytes : contents) {
        ASSERT_TRUE(stream.writeBool(1)); // leaves the offsets and a grown buffer behind
        u8 ignored = 0;
        stream.readBool(ignored);
        ASSERT_TRUE(stream.assignCopy(bytes.data(), u32(bytes.size())));
        const BitStream fresh(bytes.data(), u32(bytes.size()), BitStream::Ownership::Copy);
        EXPECT_EQ(stream.getReadOffset(), 0u);
        EXPECT_EQ(stream.getWriteOffset(), fresh.getWriteOffset());
        // Even the capacity must match, so the refill with two bytes may not keep the size it had
        // for the 700.
        EXPECT_EQ(stream.getCapacityBits(), fresh.getCapacityBits());
        EXPECT_EQ(hex(usedBytes(stream)), hex(usedBytes(fresh)));
        // Appending at an odd offset ORs into bytes that must be zero.
        ASSERT_TRUE(stream.writeBool(1));
        ASSERT_TRUE(stream.writeUInt8(0x81));
        // A 1 bit followed by 0x81 is 1 10000001, which regroups as 11000000 1 and gives C0 80.
        // Old bits left in these bytes would show up through the OR.
        std::vector<u8> expected = bytes;
        expected.push_back(0xC0);
        expected.push_back(0x80);
        EXPECT_EQ(hex(usedBytes(stream)), hex(expected)) << bytes.size();
    }
}

TEST(BitStream, RefillOfAViewIsRefused) {
    const u8 bytes[2] = {1, 2};
    BitStream view(bytes, 2, BitStream::Ownership::View);
    RecordingLogSink log;
    // A refill would have to replace bytes the view does not own. The refusal keeps both the
    // pointer and the 16-bit write offset.
    EXPECT_FALSE(view.assignCopy(bytes, 1));
    EXPECT_EQ(view.getBuffer(), bytes);
    EXPECT_EQ(view.getWriteOffset(), 16u);
    EXPECT_NE(log.joined().find("Error: "), std::string::npos);
}

} // namespace
