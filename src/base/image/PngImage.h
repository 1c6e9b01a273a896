#pragma once

#include "base/image/RawImage.h"

// Decodes a whole PNG file held in memory: grey, grey and alpha, RGB, RGBA, palette (with
// tRNS as alpha) and 16-bit samples (stored little-endian, 2 bytes per channel).
bool readPngImage(const u8* bytes, u32 size, RawImage& image);

// Writes layout 1 (grey), 3 (RGB, or grey and alpha when the image has 2 channels) or 5
// (RGBA) with 1 or 2 bytes per channel through the engine file system.
bool writePngImage(const char* fileName, const RawImage& image);
