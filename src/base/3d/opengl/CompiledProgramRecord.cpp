/*
 * Packs a compiled program into one block of bytes and unpacks it again. The writer adds up the
 * size, allocates once and fills the fields in order; the reader walks the same layout and checks
 * the bytes left before it reads on. Names are copied out, but the program text stays a pointer
 * into the caller's record, which must outlive the result.
 */
#include "base/3d/opengl/CompiledProgramRecord.h"

#include <cstring>
#include <limits>

namespace {

constexpr u32 HeaderSize = 12;
constexpr u32 ParameterHeaderSize = 8;

// Stores the lowest byte first and moves the caller's position on by four: 258 becomes 2, 1, 0, 0.
void putU32(u8*& at, u32 value) {
    for (int i = 0; i < 4; ++i)
        *at++ = static_cast<u8>(value >> (8 * i));
}

void putBytes(u8*& at, const std::string& bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    at += bytes.size();
}

u32 getU32(const u8* at) {
    return u32{at[0]} | u32{at[1]} << 8 | u32{at[2]} << 16 | u32{at[3]} << 24;
}

} // namespace

bool writeCompiledProgram(bool isFragment, const std::vector<CompiledProgramParameter>& parameters,
                          const std::string& programText, CompiledProgram& out) {
    if (parameters.size() > MaxCompiledProgramParameters) return false;
    // Summed in 64 bits so that the limit check sees the true total. One parameter with a 3-letter
    // name and 100 bytes of text give 12 + 100 + 8 + 3 = 123.
    u64 size = u64{HeaderSize} + programText.size();
    for (const CompiledProgramParameter& parameter : parameters)
        size += ParameterHeaderSize + parameter.name.size();
    if (size > std::numeric_limits<u32>::max()) return false;

    out.data = std::make_unique<u8[]>(size);
    out.size = static_cast<u32>(size);
    u8* at = out.data.get();
    putU32(at, isFragment ? 1 : 0);
    putU32(at, static_cast<u32>(parameters.size()));
    putU32(at, static_cast<u32>(programText.size()));
    for (const CompiledProgramParameter& parameter : parameters) {
        putU32(at, static_cast<u32>(parameter.name.size()));
        putU32(at, parameter.registerIndex);
        putBytes(at, parameter.name);
    }
    putBytes(at, programText);
    return true;
}

bool readCompiledProgram(const u8* data, u32 size, CompiledProgramContents& out) {
    if (data == nullptr || size < HeaderSize) return false;
    const u32 count = getU32(data + 4);
    if (count > MaxCompiledProgramParameters) return false;
    // From here on out is modified, so after a false answer it may be partly filled.
    out.isFragment = getU32(data) != 0;
    out.programLength = getU32(data + 8);
    out.parameters.assign(count, {});
    u32 at = HeaderSize;
    for (CompiledProgramParameter& parameter : out.parameters) {
        if (size - at < ParameterHeaderSize) return false;
        const u32 nameLength = getU32(data + at);
        parameter.registerIndex = getU32(data + at + 4);
        at += ParameterHeaderSize;
        // Compares with the bytes left, since at never exceeds size, whereas at + nameLength could
        // wrap around in 32 bits.
        if (size - at < nameLength) return false;
        parameter.name.assign(reinterpret_cast<const char*>(data + at), nameLength);
        at += nameLength;
    }
    if (size - at < out.programLength) return false;
    out.programText = reinterpret_cast<const char*>(data + at);
    return true;
}
