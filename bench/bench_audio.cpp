// Ogg Vorbis decoding of ten seconds of stereo music made by sox and oggenc: the engine's
// whole-file decode (engine file system, growing block) side by side with vorbisfile driven
// directly (ov_fopen and ov_read into one buffer), and the refill of streamed music, one
// quarter-second chunk, which a streamed source decodes every fifteenth frame at 60 fps.
// Rates are given in seconds of audio per second.

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioFileDecoding.h"
#include "base/audio/AudioOGGLoader.h"
#include "base/audio/StreamedOggVorbis.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"

#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double musicSeconds = 10.0;

// A scratch folder of the run, removed when the program ends.
struct ScratchFolder {
    ScratchFolder() {
        char pattern[] = "/tmp/brennick-bench-audio-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        path = pattern;
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

// The music file, made once per run in the scratch folder.
const std::string& musicFile() {
    static const ScratchFolder scratch;
    static const std::string path = [] {
        const std::string& folder = scratch.path;
        const std::string command = "cd " + folder +
                                    " && sox -n -r 44100 -c 2 -b 16 music.wav synth 10 pluck C3 "
                                    "pluck E3 tremolo 3 && oggenc -Q -q 5 -o music.ogg music.wav";
        if (std::system(command.c_str()) != 0) std::abort();
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>("/"));
        return folder + "/music.ogg";
    }();
    return path;
}

void countAudioSeconds(benchmark::State& state, double secondsPerIteration) {
    state.counters["audio_s_per_s"] = benchmark::Counter(
        secondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EngineOggDecode(benchmark::State& state) {
    const std::string& path = musicFile();
    for (auto _ : state) {
        AudioOGGLoader loader;
        AudioBufferDesc desc;
        decodeOggFile(loader, path.c_str(), desc);
        benchmark::DoNotOptimize(desc.data);
        if (desc.dataSize == 0) state.SkipWithError("nothing decoded");
        freeAudioData(desc);
    }
    countAudioSeconds(state, musicSeconds);
}

void BM_VorbisfileDecode(benchmark::State& state) {
    const std::string& path = musicFile();
    for (auto _ : state) {
        OggVorbis_File file;
        if (ov_fopen(path.c_str(), &file) != 0) {
            state.SkipWithError("ov_fopen failed");
            break;
        }
        const vorbis_info* const info = ov_info(&file, -1);
        std::vector<char> pcm(static_cast<size_t>(ov_pcm_total(&file, -1)) * info->channels * 2);
        size_t done = 0;
        int section = 0;
        while (done < pcm.size()) {
            const long got = ov_read(&file, pcm.data() + done, static_cast<int>(pcm.size() - done),
                                     0, 2, 1, &section);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        benchmark::DoNotOptimize(pcm.data());
        ov_clear(&file);
    }
    countAudioSeconds(state, musicSeconds);
}

void BM_StreamRefillChunk(benchmark::State& state) {
    auto loader = std::make_unique<AudioOGGLoader>();
    if (!openOggStream(*loader, musicFile().c_str())) {
        state.SkipWithError("cannot stream");
        return;
    }
    StreamedOggVorbis stream(std::move(loader));
    std::vector<u8> chunk(stream.getChunkSize());
    for (auto _ : state) {
        if (stream.read(static_cast<int>(chunk.size()), chunk.data()) <
            static_cast<int>(chunk.size()))
            stream.rewind();
        benchmark::DoNotOptimize(chunk.data());
    }
    countAudioSeconds(state, 0.25);
}

} // namespace

BENCHMARK(BM_EngineOggDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisfileDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRefillChunk)->Unit(benchmark::kMicrosecond);
