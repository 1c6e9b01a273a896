/*
 * Loading reads the whole file into one malloc buffer, picks a decoder from the leading bytes
 * rather than the file name, and copies the resulting fields into an ImageDesc. Saving works the
 * other way round: the name alone selects the encoder.
 */
#include "base/image/ImageFile.h"

#include "base/core/Log.h"
#include "base/image/DdsImage.h"
#include "base/image/ImageBytes.h"
#include "base/image/JpegImage.h"
#include "base/image/PngImage.h"
#include "base/io/FileSystem.h"
#include "base/io/FileUtil.h"
#include "base/util/StringUtil.h"

#include <png.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

ImageFileKind detectImageFileKind(const u8* bytes, u32 size) {
    // Each size test comes first, so the signature comparison never reads past a short buffer; 128
    // bytes are the DDS magic plus its 124-byte header.
    if (size >= 128 && std::memcmp(bytes, "DDS ", 4) == 0) return ImageFileDds;
    if (size >= 8 && png_sig_cmp(bytes, 0, 8) == 0) return ImageFilePng;
    if (size >= 26 && isJfifJpeg(bytes, size)) return ImageFileJpeg;
    return ImageFileUnknown;
}

namespace {

// The whole file, or null when it cannot be opened or read completely.
ImageBytes readWholeFile(const char* fileName, u32& size) {
    const std::unique_ptr<File> file(FileSystem::getInstance().openFile(fileName, FileModeRead));
    if (!file) return nullptr;
    const i32 fileSize = file->getSize();
    if (fileSize < 0) return nullptr;
    // The extra byte keeps the request above zero, so an empty file yields a buffer with size 0
    // instead of a possible null that would look like a failure.
    ImageBytes bytes(static_cast<u8*>(std::malloc(static_cast<u32>(fileSize) + 1)));
    if (!bytes || file->read(bytes.get(), fileSize) != fileSize) return nullptr;
    size = static_cast<u32>(fileSize);
    return bytes;
}

} // namespace

bool loadImageFile(const char* fileName, RawImage& image, u32 levelsToSkip) {
    u32 size = 0;
    ImageBytes bytes = readWholeFile(fileName, size);
    if (!bytes) return false;
    switch (detectImageFileKind(bytes.get(), size)) {
    case ImageFileDds:
        // release() is needed because this reader takes over the buffer, even on failure; the PNG
        // and JPEG readers only borrow it, and it is freed on return.
        return readDdsImageInPlace(fileName, bytes.release(), size, image, levelsToSkip);
    case ImageFilePng:
        return readPngImage(bytes.get(), size, image);
    case ImageFileJpeg:
        return readJpegImage(bytes.get(), size, image);
    default:
        return false;
    }
}

ImageDesc loadImage(const char* fileName, u32 flip, u32 levelsToSkip) {
    RawImage image;
    image.flip = flip;
    if (!loadImageFile(fileName, image, levelsToSkip)) return {};
    ImageDesc desc;
    desc.valid = true;
    desc.numMipMaps = image.numMipMaps;
    desc.width = image.width;
    desc.height = image.height;
    desc.channels = image.channels;
    desc.data = image.data;
    desc.layout = image.layout;
    desc.bytesPerChannel = image.bytesPerChannel;
    desc.textureType = image.textureType;
    return desc;
}

bool saveImageFile(const char* fileName, const RawImage& image) {
    // The match may lie anywhere in the name and PNG is tested first, so "a.png.jpg" is written as
    // PNG.
    const bool png = findStringNoCase(fileName, ".png") != nullptr;
    if (png || findStringNoCase(fileName, ".jpg") != nullptr) {
        // Cleared so that the logged errno cannot be left over from an earlier call.
        errno = 0;
        if (png ? writePngImage(fileName, image) : writeJpegImage(fileName, image)) return true;
        logWriteFailure("the image file", fileName, errno);
        return false;
    }
    if (findStringNoCase(fileName, ".dds") != nullptr) return false;
    Log::getInstance()
        .writeText("Error: Can't save image file '")
        .writeText(fileName)
        .writeText("'. Format not supported\n");
    return false;
}

void deleteImageData(ImageDesc* image) {
    if (image == nullptr) return;
    std::free(image->data);
    delete image;
}
