/*
 * Decodes PNG files held in memory into RawImage records and writes such records to PNG files
 * through libpng. Each public function checks its input, sets up a context struct and the libpng
 * structs, and leaves the steps that can jump to a helper holding the setjmp. libpng gets the
 * context as its I/O pointer, which is how the read and write callbacks reach the memory block or
 * the file. Cleanup is done in the public functions after the helper has returned, on success and
 * failure alike.
 */
#include "base/image/PngImage.h"

#include "base/core/Log.h"
#include "base/io/FileSystem.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// libpng reports errors by longjmp. Every function below that calls setjmp is C-style: its
// state lives in a plain context struct and no object with a destructor lives in its frame,
// so the jump skips nothing that needed cleaning up.

namespace {

constexpr u32 signatureSize = 8;
// Deflate cannot expand one byte of input into more than 1032 bytes of output.
constexpr u64 maxDeflateRatio = 1032;

// Without a handler of its own libpng would print warnings to stderr.
void silentWarning(png_structp, png_const_charp) {}

[[noreturn]] void jumpOnError(png_structp png, png_const_charp) {
    // libpng does not allow an error handler to return. The jump lands in decodePng or encodePng,
    // which then returns false.
    png_longjmp(png, 1);
}

// position never exceeds size. rows is freed after every decode, while data goes to the caller on
// success and is freed on failure.
struct PngReadContext {
    const u8* bytes;
    u32 size;
    u32 position;
    u32 flip;
    png_structp png;
    png_infop info;
    png_bytepp rows;
    u8* data;
    bool truncated;
    bool tooLarge;
    RawImage result;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* const context = static_cast<PngReadContext*>(png_get_io_ptr(png));
    // Comparing with the remaining bytes avoids a sum that could wrap. The flag must be set first
    // because png_error does not return.
    if (count > context->size - context->position) {
        context->truncated = true;
        png_error(png, "read beyond the end of the data");
    }
    std::memcpy(out, context->bytes + context->position, count);
    context->position += static_cast<u32>(count);
}

// Transforms every kind of PNG into 8-bit samples (or little-endian 16-bit ones).
void setReadTransforms(png_structp png, png_infop info) {
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    // Scales the samples as well as unpacking them, so that a 1-bit white becomes 255 and not 1.
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Turns a transparent colour or palette transparency into an alpha channel, which is one
    // reason why decodePng asks for the channel count again afterwards.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth < 8) png_set_packing(png);
    // PNG stores 16-bit samples with the high byte first.
    if (bitDepth == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    // Comes last: it applies the transforms chosen above to info, so later queries describe the
    // decoded rows.
    png_read_update_info(png, info);
}

// A header that claims more pixels than the file's compressed data could expand to is
// refused before anything is allocated (called before the transforms, on the stored form).
bool storedDataFits(PngReadContext* c, u32 width, u32 height) {
    const u64 bits = u64{png_get_bit_depth(c->png, c->info)} * png_get_channels(c->png, c->info);
    // Each stored row has one filter byte in front. 100x50 pixels of 8-bit RGB need 301 x 50 =
    // 15050 bytes; a file of 99 bytes could yield at most 100 x 1032 = 103200, so that size
    // passes, while 1000x1000 with 3001000 bytes is refused.
    const u64 storedBytes = ((bits * width + 7) / 8 + 1) * height;
    c->truncated = storedBytes > (u64{c->size} + 1) * maxDeflateRatio;
    return !c->truncated;
}

bool decodePng(PngReadContext* c) {
    if (setjmp(png_jmpbuf(c->png))) return false;

    png_set_read_fn(c->png, c, readFromMemory);
    // Tells libpng that the signature is already consumed. It belongs together with the starting
    // position set in readPngImage.
    png_set_sig_bytes(c->png, signatureSize);
    png_read_info(c->png, c->info);
    const u32 width = png_get_image_width(c->png, c->info);
    const u32 height = png_get_image_height(c->png, c->info);
    if (!storedDataFits(c, width, height)) return false;

    setReadTransforms(c->png, c->info);
    const u32 channels = png_get_channels(c->png, c->info);
    const u32 bitDepth = png_get_bit_depth(c->png, c->info);
    const u64 rowBytes = u64{width} * channels * bitDepth / 8;
    // libpng fills rows of its own computed length, so the buffer is only allocated if both sizes
    // agree.
    if (rowBytes != png_get_rowbytes(c->png, c->info)) return false;
    // The buffer size must fit the record's 32-bit size field.
    const u64 dataSize = rowBytes * height;
    c->tooLarge = dataSize > 0xFFFFFFFFu;
    if (c->tooLarge) return false;
    c->data = static_cast<u8*>(std::malloc(dataSize));
    c->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
    // If just one allocation failed, readPngImage frees the other.
    if (c->data == nullptr || c->rows == nullptr) return false;
    for (u32 i = 0; i < height; ++i)
        c->rows[i] = c->data + (c->flip != 0 ? height - 1 - i : i) * rowBytes;
    png_read_image(c->png, c->rows);

    c->result.width = width;
    c->result.height = height;
    c->result.channels = channels;
    c->result.bytesPerChannel = bitDepth / 8;
    c->result.dataSize = static_cast<u32>(dataSize);
    c->result.layout = layoutForChannels(channels);
    return true;
}

} // namespace

bool readPngImage(const u8* bytes, u32 size, RawImage& image) {
    // The size test protects the signature comparison from reading past the end. Data that is not
    // PNG is refused without a log message.
    if (size < signatureSize || png_sig_cmp(bytes, 0, signatureSize) != 0) return false;

    PngReadContext context{};
    context.bytes = bytes;
    context.size = size;
    context.position = signatureSize;
    context.flip = image.flip;
    context.png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, silentWarning);
    if (context.png != nullptr) context.info = png_create_info_struct(context.png);
    // decodePng needs a valid png struct for its jump buffer, so it runs only if both structs were
    // created.
    const bool ok = context.info != nullptr && decodePng(&context);
    png_destroy_read_struct(&context.png, context.info ? &context.info : nullptr, nullptr);
    std::free(context.rows);
    if (!ok) {
        std::free(context.data);
        if (context.truncated) Log::getInstance().writeText("Error: Truncated png image data\n");
        if (context.tooLarge) Log::getInstance().writeText("Error: Png image too large\n");
        return false;
    }
    // The decoded record does not carry the caller's flip, which the assignment would otherwise
    // overwrite.
    const u32 flip = image.flip;
    image = context.result;
    image.flip = flip;
    image.data = context.data;
    return true;
}

namespace {

struct PngWriteContext {
    File* file;
    const RawImage* image;
    int colorType;
    u64 rowBytes;
    png_structp png;
    png_infop info;
};

void writeToFile(png_structp png, png_bytep data, png_size_t count) {
    File* const file = static_cast<PngWriteContext*>(png_get_io_ptr(png))->file;
    // A short write counts as an error and makes encodePng return false.
    if (file->write(data, static_cast<i32>(count)) != static_cast<i32>(count))
        png_error(png, "write failed");
}

// Given a null flush function, libpng would use its default one, which treats the I/O pointer as a
// FILE.
void flushNothing(png_structp) {}

bool encodePng(PngWriteContext* c) {
    if (setjmp(png_jmpbuf(c->png))) return false;

    const RawImage& image = *c->image;
    png_set_write_fn(c->png, c, writeToFile, flushNothing);
    png_set_IHDR(c->png, c->info, image.width, image.height,
                 static_cast<int>(image.bytesPerChannel * 8), c->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text texts[3] = {};
    const char* const keys[3] = {"Generated by", "Author's name", "Author's comments"};
    for (int i = 0; i < 3; ++i) {
        texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[i].key = const_cast<char*>(keys[i]);
        texts[i].text = const_cast<char*>("");
    }
    // libpng copies the texts, so the local arrays may go out of scope; they must be set before
    // png_write_info to be written ahead of the pixels.
    png_set_text(c->png, c->info, texts, 3);
    png_write_info(c->png, c->info);
    if (image.bytesPerChannel == 2) png_set_swap(c->png);
    for (u32 i = 0; i < image.height; ++i) {
        // Rows stored bottom-up are written from the last one: with a height of 4, i = 1 takes row
        // 2.
        const u32 row = image.flip == 1 ? image.height - 1 - i : i;
        png_write_row(c->png, image.data + row * c->rowBytes);
    }
    png_write_end(c->png, c->info);
    return true;
}

// The PNG colour type for a layout and channel count, or -1.
int pngColorType(const RawImage& image) {
    if (image.layout == ImageLayoutGrey && image.channels == 1) return PNG_COLOR_TYPE_GRAY;
    if (image.layout == ImageLayoutRgb && image.channels == 3) return PNG_COLOR_TYPE_RGB;
    // Two channels under the RGB layout are written as grey with alpha.
    if (image.layout == ImageLayoutRgb && image.channels == 2) return PNG_COLOR_TYPE_GRAY_ALPHA;
    if (image.layout == ImageLayoutRgba && image.channels == 4) return PNG_COLOR_TYPE_RGB_ALPHA;
    return -1;
}

} // namespace

bool writePngImage(const char* fileName, const RawImage& image) {
    const int colorType = pngColorType(image);
    const u64 rowBytes = u64{image.width} * image.channels * image.bytesPerChannel;
    // An unsupported layout, an empty image or a dataSize too small for the rows is refused before
    // the file is opened.
    if (colorType < 0 || (image.bytesPerChannel != 1 && image.bytesPerChannel != 2) ||
        image.width == 0 || image.height == 0 || image.data == nullptr ||
        rowBytes * image.height > image.dataSize)
        return false;

    const std::unique_ptr<File> file(FileSystem::getInstance().openFile(fileName, FileModeWrite));
    if (!file) return false;
    // The values follow the field order of PngWriteContext, so reordering its fields means
    // changing this line too.
    PngWriteContext context{file.get(), &image, colorType, rowBytes, nullptr, nullptr};
    context.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, silentWarning);
    if (context.png != nullptr) context.info = png_create_info_struct(context.png);
    const bool ok = context.info != nullptr && encodePng(&context);
    png_destroy_write_struct(&context.png, context.info ? &context.info : nullptr);
    // close is evaluated first so that it runs even after a failed encode.
    return file->close() && ok;
}
