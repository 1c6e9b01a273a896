#pragma once

#include "base/util/Types.h"

#include <array>
#include <cstddef>

// The MD5 message digest of RFC 1321.

struct Md5Context {
    u32 state[4];  // chaining words A, B, C, D
    u32 count[2];  // message length in bits, low word first
    u8 buffer[64]; // the block being filled
};

using Md5Digest = std::array<u8, 16>;

void md5Init(Md5Context& context);
void md5Update(Md5Context& context, const void* data, std::size_t length);
// Pads, writes the digest in RFC 1321 byte order and wipes the context to zero.
void md5Final(Md5Context& context, Md5Digest& digest);
void computeMd5(const void* data, std::size_t length, Md5Digest& digest);
