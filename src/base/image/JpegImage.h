#pragma once

#include "base/image/RawImage.h"

// True when an FF D8 pair starts within the first 16 bytes and the first such pair is
// followed by a JFIF APP0 segment ("JFIF" six bytes after it).
bool isJfifJpeg(const u8* bytes, u32 size);

// Decodes a whole JPEG file held in memory into 8-bit grey, RGB or four-channel data.
bool readJpegImage(const u8* bytes, u32 size, RawImage& image);

// Writes layout 1 (grey) or 3 (RGB) with one byte per channel at quality 100 through the
// engine file system.
bool writeJpegImage(const char* fileName, const RawImage& image);
