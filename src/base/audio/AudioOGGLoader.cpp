/*
 * Feeds a file to vorbisfile through a VorbisFileWrap and delivers 16-bit PCM. Opening first
 * closes any earlier stream, so one loader can be used for several files in turn. The opened flag
 * guards reading, rewinding and clearing, as vorbisFile is valid only after a successful open.
 */
#include "base/audio/AudioOGGLoader.h"

#include "base/audio/AudioFileDecoding.h"
#include "base/io/FileSystem.h"

#include <algorithm>
#include <climits>

AudioOGGLoader::~AudioOGGLoader() {
    close();
    freeAudioData(desc);
}

bool AudioOGGLoader::open(const char* path) {
    close();
    wrap = std::make_unique<VorbisFileWrap>(FileSystem::getInstance().openFile(path, FileModeRead));
    if (!wrap->isOpen()) return false;
    if (ov_open_callbacks(wrap.get(), &vorbisFile, nullptr, 0, getVorbisFileCallbacks()) != 0)
        return false;
    opened = true;
    info = ov_info(&vorbisFile, -1);
    return info != nullptr;
}

void AudioOGGLoader::close() {
    // Must come before wrap is released, because vorbisfile holds that pointer as its data source.
    if (opened) ov_clear(&vorbisFile);
    opened = false;
    info = nullptr;
    wrap.reset();
}

u32 AudioOGGLoader::readPcm(void* destination, u32 size) {
    if (!opened) return 0;
    char* const out = static_cast<char*>(destination);
    u32 done = 0;
    int link = 0;
    while (done < size) {
        const int wanted = static_cast<int>(std::min<u32>(size - done, INT_MAX));
        // One ov_read call may deliver far less than wanted, hence the loop. The arguments 0, 2, 1
        // select little-endian, two-byte, signed samples.
        const long got = ov_read(&vorbisFile, out + done, wanted, 0, 2, 1, &link);
        // A hole in the data (OV_HOLE) is skipped; any other failure ends the stream.
        if (got == OV_HOLE) continue;
        if (got <= 0) break;
        done += static_cast<u32>(got);
    }
    return done;
}

void AudioOGGLoader::rewind() {
    if (opened) ov_pcm_seek(&vorbisFile, 0);
}
