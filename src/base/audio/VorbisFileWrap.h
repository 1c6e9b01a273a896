#pragma once

#include "base/util/Types.h"

#include <cstddef>
#include <vorbis/vorbisfile.h>

class File;

// The data source vorbisfile reads through: an engine file (so sounds can lie in archives)
// and the byte offset the callbacks track.
struct VorbisFileWrap {
    explicit VorbisFileWrap(File* file) : file(file) {}
    ~VorbisFileWrap();
    VorbisFileWrap(const VorbisFileWrap&) = delete;
    VorbisFileWrap& operator=(const VorbisFileWrap&) = delete;

    bool isOpen() const;

    u32 position = 0;
    File* file; // owned
};

size_t vorbisReadCallback(void* destination, size_t itemSize, size_t itemCount, void* wrap);
int vorbisSeekCallback(void* wrap, ogg_int64_t offset, int whence);
long vorbisTellCallback(void* wrap);
// The callbacks record handed to ov_open_callbacks.
const ov_callbacks& getVorbisFileCallbacks();
