#pragma once

#include "base/image/RawImage.h"

// Reads a DirectDraw Surface (DXT1/3/5, 24-bit RGB, 32-bit RGBA, 16-bit grey and alpha) with
// every face and stored mipmap level; the levelsToSkip largest levels are dropped when the
// file has that many mipmap levels. DXT data stays compressed. name is only for messages.
bool readDdsImage(const char* name, const u8* bytes, u32 size, RawImage& image, u32 levelsToSkip);
// The same from the whole file in a buffer from std::malloc, which the reader takes over:
// the pixels are arranged in place and the buffer becomes image.data (freed on failure).
bool readDdsImageInPlace(const char* name, u8* bytes, u32 size, RawImage& image,
                         u32 levelsToSkip);
