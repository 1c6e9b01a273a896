/*
 * Converts between the bytes of a shader cache file and its in-memory tables. Reading checks that
 * both tables fit before it walks them, and hands out offsets rather than program bytes, so the
 * caller must keep the file data to reach a program. Writing computes the whole layout first, then
 * appends header, program entries, hash records and blobs in one pass, so each offset must match
 * what is appended later.
 */
#include "base/render/ShaderCacheFile.h"

#include <cstring>
#include <limits>

namespace {

u32 readU32(const u8* in) {
    return u32{in[0]} | (u32{in[1]} << 8) | (u32{in[2]} << 16) | (u32{in[3]} << 24);
}

void appendU32(std::vector<u8>& out, u32 value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(value >> (8 * i)));
}

// Whether count records of recordSize bytes from offset lie inside size bytes.
bool tableInside(u32 offset, u32 count, u32 recordSize, u32 size) {
    // Summed in 64 bits because a 32-bit product could wrap: 357913942 records of 12 bytes would
    // come out as 8 and seem to fit.
    return u64{offset} + u64{count} * recordSize <= size;
}

} // namespace

bool readShaderCacheFile(const u8* data, u32 size, ShaderCacheContents& out) {
    out = {};
    if (data == nullptr || size < ShaderCacheHeaderSize) return false;
    const u32 programCount = readU32(data);
    const u32 tableOffset = readU32(data + 4);
    const u32 hashCount = readU32(data + 8);
    const u32 hashOffset = readU32(data + 12);
    if (!tableInside(tableOffset, programCount, ShaderCacheEntrySize, size) ||
        !tableInside(hashOffset, hashCount, ShaderCacheHashSize, size))
        return false;

    // Sized only after the range checks, so the counts are bounded by the file size and a failed
    // read leaves out empty.
    out.programs.resize(programCount);
    for (u32 i = 0; i < programCount; ++i) {
        const u8* const entry = data + tableOffset + u64{i} * ShaderCacheEntrySize;
        ShaderCacheEntry& program = out.programs[i];
        program.offset = readU32(entry);
        program.packedSize = readU32(entry + 4);
        program.unpackedSize = readU32(entry + 8);
        program.inside = u64{program.offset} + program.packedSize <= size;
    }
    out.hashes.resize(hashCount);
    for (u32 i = 0; i < hashCount; ++i) {
        const u8* const record = data + hashOffset + u64{i} * ShaderCacheHashSize;
        ShaderCacheHash& hash = out.hashes[i];
        hash.key = ShaderKey::fromWords(readU32(record), readU32(record + 4), readU32(record + 8),
                                        readU32(record + 12));
        hash.vertexIndex = readU32(record + 16);
        hash.fragmentIndex = readU32(record + 20);
    }
    return true;
}

std::vector<u8> writeShaderCacheFile(const std::vector<ShaderCacheHash>& hashes,
                                     const std::vector<ShaderCacheProgram>& programs) {
    const u64 tableEnd = ShaderCacheHeaderSize + u64{ShaderCacheEntrySize} * programs.size();
    u64 size = tableEnd + u64{ShaderCacheHashSize} * hashes.size();
    for (const ShaderCacheProgram& program : programs)
        size += program.packedSize;
    // Checked before the narrowing casts below; every offset is at most size, so none loses bits.
    if (size > std::numeric_limits<u32>::max()) return {};

    std::vector<u8> out;
    out.reserve(static_cast<size_t>(size));
    appendU32(out, static_cast<u32>(programs.size()));
    appendU32(out, ShaderCacheHeaderSize);
    appendU32(out, static_cast<u32>(hashes.size()));
    appendU32(out, static_cast<u32>(tableEnd));
    // Blobs start after both tables: with 2 programs and 3 hashes, tableEnd is 16 + 24 = 40 and
    // the first blob lies at 40 + 72 = 112.
    u32 offset = static_cast<u32>(tableEnd + u64{ShaderCacheHashSize} * hashes.size());
    for (const ShaderCacheProgram& program : programs) {
        appendU32(out, offset);
        appendU32(out, program.packedSize);
        appendU32(out, program.unpackedSize);
        offset += program.packedSize;
    }
    for (const ShaderCacheHash& hash : hashes) {
        for (u32 word = 0; word < 4; ++word)
            appendU32(out, hash.key.word(word));
        appendU32(out, hash.vertexIndex);
        appendU32(out, hash.fragmentIndex);
    }
    // Must keep the order of the entry loop, whose running offsets assume it.
    for (const ShaderCacheProgram& program : programs)
        if (program.packedSize != 0)
            out.insert(out.end(), program.data, program.data + program.packedSize);
    return out;
}
