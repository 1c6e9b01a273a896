/*
 * Decodes JPEG files held in memory into RawImage records and encodes such records to JPEG files,
 * using libjpeg with its own error, source and destination callbacks. Both directions work alike:
 * a public function fills a context struct and installs the error manager, a C-style helper that
 * holds the setjmp does the work, and the libjpeg object is destroyed whether or not the helper
 * succeeded. A fatal error raised inside libjpeg or a callback comes back as false from that
 * helper. The decoded pixels live in a malloc buffer that passes to the caller on success and is
 * freed on failure.
 */
#include "base/image/JpegImage.h"

#include "base/core/Log.h"
#include "base/image/PixelFormat.h"
#include "base/io/FileSystem.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg's fatal errors end in error_exit, which by default calls exit(); here it jumps
// back instead. Every function below that calls setjmp is C-style: its state lives in a
// plain context struct and no object with a destructor lives in its frame.

bool isJfifJpeg(const u8* bytes, u32 size) {
    // The search ends at the first FF D8 pair. With the pair at i the name fills bytes i + 6 to i
    // + 9, so a pair at offset 0 needs a size of at least 10, or the answer is false.
    for (u32 i = 0; i < 16 && i + 1 < size; ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8)
            return u64{i} + 10 <= size && std::memcmp(bytes + i + 6, "JFIF", 4) == 0;
    }
    return false;
}

namespace {

// standard must stay the first member: libjpeg only holds a pointer to it, and the callbacks cast
// that pointer back to the whole struct. jump is valid only while the function that called setjmp
// is still running.
struct JpegErrorManager {
    jpeg_error_mgr standard;
    void (*standardEmit)(j_common_ptr, int);
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool scanEnded; // entropy data ended at a marker before the image was complete
};

[[noreturn]] void jumpOnFatalError(j_common_ptr info) {
    auto* const errors = reinterpret_cast<JpegErrorManager*>(info->err);
    errors->standard.format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void logMessage(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    Log::getInstance().writeText("Error: libjpeg ").writeText(message).writeText("\n");
}

// libjpeg fills the rest of a scan that ends early with zeros and only warns; such a file
// is missing data, and the reader refuses it.
void noteWarning(j_common_ptr info, int level) {
    auto* const errors = reinterpret_cast<JpegErrorManager*>(info->err);
    // Negative levels are warnings, the others trace messages. The flag is only recorded here;
    // decodeJpeg tests it after starting and after each row, because libjpeg itself carries on.
    if (level < 0 && errors->standard.msg_code == JWRN_HIT_MARKER) errors->scanEnded = true;
    errors->standardEmit(info, level);
}

void installErrorManager(JpegErrorManager& errors) {
    jpeg_std_error(&errors.standard);
    // Saved after jpeg_std_error has filled the struct and before emit_message is replaced; saved
    // later, noteWarning would call itself without end.
    errors.standardEmit = errors.standard.emit_message;
    errors.standard.error_exit = jumpOnFatalError;
    errors.standard.output_message = logMessage;
    errors.standard.emit_message = noteWarning;
}

// The source hands libjpeg the whole memory image at once; at its end the source suspends
// (reports that no more data is available), which stops decoding there.
void initSource(j_decompress_ptr) {}
boolean fillNothing(j_decompress_ptr) {
    return FALSE;
}
void skipInput(j_decompress_ptr info, long count) {
    jpeg_source_mgr* const source = info->src;
    // libjpeg may skip a segment longer than what is left. With 20 bytes left, a request for 500
    // skips 20, and the next read finds the source empty and suspends.
    const size_t skipped = count <= 0 ? 0 : std::min<size_t>(count, source->bytes_in_buffer);
    source->next_input_byte += skipped;
    source->bytes_in_buffer -= skipped;
}
void termSource(j_decompress_ptr) {}

struct JpegReadContext {
    JpegErrorManager errors;
    jpeg_decompress_struct info;
    jpeg_source_mgr source;
    u8* data;
    u64 capacity;
    bool truncated;
    bool tooLarge;
    RawImage result;
};

// Makes room for one more row. The buffer grows with the rows actually decoded, so that a
// header claiming a huge image costs nothing when its data is missing.
bool reserveRow(JpegReadContext* c, u64 rowEnd, u64 dataSize) {
    if (rowEnd <= c->capacity) return true;
    // Doubling keeps reallocations few and the cap stops the last one from overshooting: ten rows
    // of 300 bytes go through capacities of 300, 600, 1200, 2400 and 3000.
    const u64 capacity = std::min(std::max(rowEnd, c->capacity * 2), dataSize);
    u8* const grown = static_cast<u8*>(std::realloc(c->data, capacity));
    // A failed realloc leaves the old block valid and still in c->data, where readJpegImage frees
    // it.
    if (grown == nullptr) return false;
    c->data = grown;
    c->capacity = capacity;
    return true;
}

bool decodeJpeg(JpegReadContext* c) {
    if (setjmp(c->errors.jump)) return false;

    jpeg_create_decompress(&c->info);
    // jpeg_create_decompress clears the struct except for a few fields such as err, so the source
    // can only be attached afterwards.
    c->info.src = &c->source;
    // A suspended source shows up here as a status other than JPEG_HEADER_OK or as a false start.
    // Starting a multi-scan file reads its scans, so scanEnded may already be set.
    if (jpeg_read_header(&c->info, TRUE) != JPEG_HEADER_OK || !jpeg_start_decompress(&c->info) ||
        c->errors.scanEnded) {
        c->truncated = true;
        return false;
    }
    const u32 width = c->info.output_width;
    const u32 height = c->info.output_height;
    const u32 channels = static_cast<u32>(c->info.output_components);
    const u64 rowBytes = u64{width} * channels;
    const u64 dataSize = rowBytes * height;
    // RawImage keeps its size in 32 bits: 40000 x 40000 pixels with 3 channels need 4,800,000,000
    // bytes and are refused.
    c->tooLarge = dataSize > 0xFFFFFFFFu;
    if (c->tooLarge || dataSize == 0) return false;

    while (c->info.output_scanline < height) {
        const u64 row = c->info.output_scanline;
        if (!reserveRow(c, (row + 1) * rowBytes, dataSize)) return false;
        // Taken after reserveRow, since realloc may have moved the buffer.
        JSAMPROW rowPointer = c->data + row * rowBytes;
        if (jpeg_read_scanlines(&c->info, &rowPointer, 1) != 1 || c->errors.scanEnded) {
            c->truncated = true;
            return false;
        }
    }
    jpeg_finish_decompress(&c->info);

    c->result.width = width;
    c->result.height = height;
    c->result.channels = channels;
    c->result.bytesPerChannel = 1;
    c->result.dataSize = static_cast<u32>(dataSize);
    c->result.layout = layoutForChannels(channels);
    return true;
}

} // namespace

bool readJpegImage(const u8* bytes, u32 size, RawImage& image) {
    // The zeroed context matters: realloc starts from a null pointer, both failure flags start
    // false, and jpeg_destroy_decompress can run even if creation failed.
    JpegReadContext context{};
    installErrorManager(context.errors);
    context.info.err = &context.errors.standard;
    context.source.next_input_byte = bytes;
    context.source.bytes_in_buffer = size;
    context.source.init_source = initSource;
    context.source.fill_input_buffer = fillNothing;
    context.source.skip_input_data = skipInput;
    context.source.resync_to_restart = jpeg_resync_to_restart;
    context.source.term_source = termSource;

    const bool ok = decodeJpeg(&context);
    jpeg_destroy_decompress(&context.info);
    if (!ok) {
        std::free(context.data);
        if (context.truncated) Log::getInstance().writeText("Error: Truncated jpeg image data\n");
        if (context.tooLarge) Log::getInstance().writeText("Error: Jpeg image too large\n");
        return false;
    }
    RawImage& result = context.result;
    result.data = context.data;
    // flip is an input: the caller sets it in image before the call. image itself is not written
    // until decoding has succeeded.
    result.flip = image.flip;
    if (result.flip != 0)
        flipImageVertically(result.layout, result.width, result.data, result.dataSize,
                            result.height, 1);
    image = result;
    return true;
}

namespace {

constexpr u32 outputBufferSize = 4096;

struct JpegWriteContext {
    JpegErrorManager errors;
    jpeg_compress_struct info;
    jpeg_destination_mgr destination;
    File* file;
    const RawImage* image;
    JOCTET buffer[outputBufferSize];
};

JpegWriteContext* writeContextOf(j_compress_ptr info) {
    // Steps back from the info member to the context around it, so this works only for a compress
    // struct embedded in a JpegWriteContext.
    return reinterpret_cast<JpegWriteContext*>(reinterpret_cast<char*>(info) -
                                               offsetof(JpegWriteContext, info));
}

void writeBytes(j_compress_ptr info, u32 count) {
    JpegWriteContext* const c = writeContextOf(info);
    if (count > 0 && c->file->write(c->buffer, static_cast<i32>(count)) != static_cast<i32>(count))
        ERREXIT(info, JERR_FILE_WRITE);
}

void initDestination(j_compress_ptr info) {
    info->dest->next_output_byte = writeContextOf(info)->buffer;
    info->dest->free_in_buffer = outputBufferSize;
}

boolean emptyOutputBuffer(j_compress_ptr info) {
    // libjpeg expects the whole buffer to be written here, whatever free_in_buffer says at that
    // moment.
    writeBytes(info, outputBufferSize);
    initDestination(info);
    return TRUE;
}

void termDestination(j_compress_ptr info) {
    // Only the used part is left to write: with 4000 bytes free, 96 go out.
    writeBytes(info, outputBufferSize - static_cast<u32>(info->dest->free_in_buffer));
}

bool encodeJpeg(JpegWriteContext* c) {
    if (setjmp(c->errors.jump)) return false;

    const RawImage& image = *c->image;
    jpeg_create_compress(&c->info);
    c->destination.init_destination = initDestination;
    c->destination.empty_output_buffer = emptyOutputBuffer;
    c->destination.term_destination = termDestination;
    c->info.dest = &c->destination;
    // Must be set before jpeg_set_defaults, which picks the file's colour space from it.
    c->info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c->info);
    c->info.image_width = image.width;
    c->info.image_height = image.height;
    c->info.input_components = static_cast<int>(image.channels);
    c->info.data_precision = 8;
    c->info.input_gamma = 1.0;
    jpeg_set_quality(&c->info, 100, FALSE);
    jpeg_start_compress(&c->info, TRUE);
    // Rows stored bottom-up are written from the last one, leaving the caller's data as it is.
    const u64 rowBytes = u64{image.width} * image.channels;
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop. With flip 1 and a
    // height of 4, scanline 0 is taken from row 3.
    while (c->info.next_scanline < image.height) {
        const u32 i = c->info.next_scanline;
        JSAMPROW row = image.data + (image.flip == 1 ? image.height - 1 - i : i) * rowBytes;
        jpeg_write_scanlines(&c->info, &row, 1);
    }
    jpeg_finish_compress(&c->info);
    return true;
}

} // namespace

bool writeJpegImage(const char* fileName, const RawImage& image) {
    const bool grey = image.layout == ImageLayoutGrey && image.channels == 1;
    const bool rgb = image.layout == ImageLayoutRgb && image.channels == 3;
    // Everything is checked before the file is opened, so a refused image does not touch the file
    // system.
    if (!(grey || rgb) || image.bytesPerChannel != 1 || image.width == 0 || image.height == 0 ||
        image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION ||
        image.data == nullptr || u64{image.width} * image.channels * image.height > image.dataSize)
        return false;

    const std::unique_ptr<File> file(FileSystem::getInstance().openFile(fileName, FileModeWrite));
    if (!file) return false;
    auto context = std::make_unique<JpegWriteContext>();
    installErrorManager(context->errors);
    context->info.err = &context->errors.standard;
    context->file = file.get();
    context->image = &image;
    const bool ok = encodeJpeg(context.get());
    jpeg_destroy_compress(&context->info);
    // close comes first in the expression so that it also runs after a failed encode.
    return file->close() && ok;
}
