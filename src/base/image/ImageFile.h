#pragma once

#include "base/image/ImageDesc.h"
#include "base/image/RawImage.h"

enum ImageFileKind : u32 {
    ImageFileDds = 0,
    ImageFilePng = 1,
    ImageFileJpeg = 2,
    ImageFileUnknown = 3,
};

// Recognises a DDS, PNG or JFIF JPEG file by its first bytes.
ImageFileKind detectImageFileKind(const u8* bytes, u32 size);

// Reads a whole image file through the engine file system and decodes it. image.flip is
// set by the caller; levelsToSkip drops the largest mipmap levels of a DDS file.
bool loadImageFile(const char* fileName, RawImage& image, u32 levelsToSkip);

// The decoded image, or one with valid = false and every field 0.
ImageDesc loadImage(const char* fileName, u32 flip, u32 levelsToSkip);

// Writes a PNG or JPEG chosen by ".png" or ".jpg" in the name (any case).
bool saveImageFile(const char* fileName, const RawImage& image);

// Frees the pixel buffer of a record that is itself on the heap, then the record.
void deleteImageData(ImageDesc* image);
