/*
 * Lets vorbisfile read from an engine file through callbacks that receive the wrapper as their
 * data source. Successful reads and seeks update position, from which tell and relative seeks are
 * answered, so the file must not be moved by other means.
 */
#include "base/audio/VorbisFileWrap.h"

#include "base/io/File.h"

#include <algorithm>
#include <climits>
#include <cstdio>

VorbisFileWrap::~VorbisFileWrap() {
    delete file;
}

bool VorbisFileWrap::isOpen() const {
    return file != nullptr && file->isOpen();
}

size_t vorbisReadCallback(void* destination, size_t itemSize, size_t itemCount, void* wrap) {
    auto* const source = static_cast<VorbisFileWrap*>(wrap);
    // An item size of 0 would also divide by zero below.
    if (itemSize == 0 || source->file == nullptr) return 0;
    // One read for the whole request: vorbisfile asks for blocks of 1-byte items.
    const size_t wanted = std::min<size_t>(itemSize * itemCount, INT_MAX);
    const i32 got = source->file->read(destination, static_cast<i32>(wanted));
    // A failed read gives 0 items, just like the end of the file.
    if (got <= 0) return 0;
    source->position += static_cast<u32>(got);
    // position counts bytes, the result whole items: 10 bytes read as 4-byte items advance it by
    // 10 and return 2.
    return static_cast<size_t>(got) / itemSize;
}

int vorbisSeekCallback(void* wrap, ogg_int64_t offset, int whence) {
    auto* const source = static_cast<VorbisFileWrap*>(wrap);
    if (source->file == nullptr) return -1;
    i64 target = 0;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = static_cast<i64>(source->position) + offset;
        break;
    case SEEK_END:
        target = static_cast<i64>(source->file->getSize()) + offset;
        break;
    default:
        return -1;
    }
    // The file's seek takes a signed 32-bit offset.
    if (target < 0 || target > INT_MAX) return -1;
    if (source->file->seek(static_cast<i32>(target)) < 0) return -1;
    // Set only after the seek has succeeded, so a refused one leaves the tracked offset as it was.
    source->position = static_cast<u32>(target);
    return 0;
}

long vorbisTellCallback(void* wrap) {
    return static_cast<long>(static_cast<VorbisFileWrap*>(wrap)->position);
}

namespace {

int closeNothing(void*) {
    return 0; // the wrapper closes its file
}

} // namespace

const ov_callbacks& getVorbisFileCallbacks() {
    static const ov_callbacks callbacks = {vorbisReadCallback, vorbisSeekCallback, closeNothing,
                                           vorbisTellCallback};
    return callbacks;
}
