#pragma once

#include "base/util/Types.h"

#include <cstddef>

// Table-driven, right-shifting 64-bit CRC with the reflected polynomial 0x800000000000001B.
// The data-file checksums start from 0xFFFFFFFFFFFFFFFF and apply no final XOR.

constexpr u64 kCrc64Start = 0xFFFFFFFFFFFFFFFFull;

// Builds the lookup tables once; safe to call from any thread (updateCrc64 calls it too).
void initCrc64Table();

// Feeds length bytes of data into crc.
void updateCrc64(u64& crc, const void* data, std::size_t length);
