#pragma once

#include "base/util/Types.h"

#include <cstddef>
#include <memory>

// LZMA buffers: the 5 LZMA property bytes followed by the raw stream, without end marker
// and without the uncompressed size, which whoever stores the buffer keeps alongside.

constexpr std::size_t kLzmaPropertiesSize = 5;

// The largest buffer compressLzma may produce for sourceSize bytes: the properties plus a
// stream capacity of sourceSize + sourceSize / 3 + 128 bytes.
std::size_t lzmaCompressBound(std::size_t sourceSize);

// Compresses into a new buffer with the LZMA SDK's default settings and stores its used size
// in compressedSize. On failure returns null and sets compressedSize to 0.
std::unique_ptr<u8[]> compressLzma(const u8* source, std::size_t sourceSize,
                                   std::size_t& compressedSize);

// The same with the dictionary no larger than the data, for many small buffers: the
// default dictionary's tables cost far more to set up than a few kilobytes take to pack.
std::unique_ptr<u8[]> compressLzmaSmall(const u8* source, std::size_t sourceSize,
                                        std::size_t& compressedSize);

// The same into the caller's buffer of the given capacity, normally lzmaCompressBound bytes.
// Fails (false, compressedSize 0) when the result does not fit.
bool compressLzma(const u8* source, std::size_t sourceSize, u8* destination, std::size_t capacity,
                  std::size_t& compressedSize);

// Decodes a whole LZMA buffer of the given size into destination, which holds expectedSize
// bytes. True only when decoding succeeds, exactly expectedSize bytes come out and all input
// is consumed. A stream that ends with an end marker right after expectedSize bytes (as the
// .lzma tools write it) is accepted as well.
bool decompressLzma(const u8* buffer, std::size_t size, u8* destination, std::size_t expectedSize);
