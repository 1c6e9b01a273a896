#pragma once

#include "base/render/ShaderKey.h"
#include "base/util/Types.h"

#include <vector>

// The shader cache file: every distinct compiled program once, LZMA-packed, and a table
// from each ShaderKey to its vertex and fragment program. All integers little-endian u32:
//   header {program count N, program table offset (16), hash count M, hash offset
//   (16 + 12 N)}, N program entries {offset from the file start, packed size, unpacked
//   size}, M hash records in ascending key order {four key words, vertex index, fragment
//   index}, then the packed programs. A packed program is an LZMA buffer (5 property bytes
//   and the raw stream) that unpacks to a ShaderBlob of exactly its unpacked size.
inline constexpr u32 ShaderCacheHeaderSize = 16;
inline constexpr u32 ShaderCacheEntrySize = 12;
inline constexpr u32 ShaderCacheHashSize = 24;

struct ShaderCacheEntry {
    u32 offset = 0;
    u32 packedSize = 0;
    u32 unpackedSize = 0;
    bool inside = false; // the packed bytes lie inside the file that was read
};

struct ShaderCacheHash {
    ShaderKey key;
    u32 vertexIndex = 0;
    u32 fragmentIndex = 0;
};

struct ShaderCacheContents {
    std::vector<ShaderCacheEntry> programs;
    std::vector<ShaderCacheHash> hashes;
};

// Reads the header and both tables of a file held in data. False when the header or a
// table does not lie inside the data; a program whose bytes do not is kept with inside
// false, so that it is never read.
bool readShaderCacheFile(const u8* data, u32 size, ShaderCacheContents& out);

// One program to write: its packed bytes and unpacked size.
struct ShaderCacheProgram {
    const u8* data = nullptr;
    u32 packedSize = 0;
    u32 unpackedSize = 0;
};

// The whole file; the hashes are written in the order given. Empty when it would not fit
// 32-bit offsets.
std::vector<u8> writeShaderCacheFile(const std::vector<ShaderCacheHash>& hashes,
                                     const std::vector<ShaderCacheProgram>& programs);
