#pragma once

#include "base/util/Types.h"

class AudioOGGLoader;
struct AudioBufferDesc;

// Sound files to 16-bit (or 8-bit WAV) interleaved PCM. The description's data is a heap
// block that freeAudioData gives back.

// Decodes a whole ".ogg"/".oga" or ".wav" file (extension found anywhere in the path, any
// case). False for another extension and for a WAV file that cannot be opened or read.
bool loadAudioFile(const char* path, AudioBufferDesc& out, bool downmix);
// Fills out with the whole stream. An Ogg file that cannot be opened or decoded, or that
// has more than two channels, leaves out without data and still reports success.
bool decodeOggFile(AudioOGGLoader& loader, const char* path, AudioBufferDesc& out);
// Opens path for streaming: sets the loader's description and its quarter-second chunk
// size. False when no mono or stereo Vorbis stream could be opened.
bool openOggStream(AudioOGGLoader& loader, const char* path);
// RIFF/WAVE with integer PCM (plain or extensible header) of 8, 16, 24 or 32 bits, mono or
// stereo; 24 and 32 bits become 16. A file without the RIFF/WAVE header leaves out
// unchanged and reports success; other formats are refused with an error line.
bool loadWavFile(const char* path, AudioBufferDesc& out, bool downmix);
// Stereo 8- or 16-bit data mixed down to mono in place; other formats are left alone.
void downmixToMono(AudioBufferDesc& desc);
void freeAudioData(AudioBufferDesc& desc);
