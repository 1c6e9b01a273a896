#pragma once

// Points SDL 1.2's audio at its disk driver for the lifetime of the object: each output
// opened meanwhile writes raw 16-bit stereo at 44100 Hz to a scratch file, complete once
// the output is closed. The driver waits 20 ms after each block of 1024 frames (23 ms of
// sound), a little faster than real time, so that streamed sources fed by a polling test
// keep well ahead of it; tests wait for sources by polling.

#include "base/util/Types.h"
#include "support/ExternalTool.h"
#include "support/Polling.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class SdlDiskOutput {
public:
    static constexpr u32 Rate = 44100;
    static constexpr u32 Channels = 2;

    explicit SdlDiskOutput(const char* driver = "disk", const std::string& file = "") {
        outputPath = file.empty() ? folder.file("mix.raw") : file;
        setenv("SDL_AUDIODRIVER", driver, 1);
        setenv("SDL_DISKAUDIOFILE", outputPath.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "20", 1);
    }
    ~SdlDiskOutput() {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
    }
    SdlDiskOutput(const SdlDiskOutput&) = delete;
    SdlDiskOutput& operator=(const SdlDiskOutput&) = delete;

    const std::string& file() const { return outputPath; }
    // The seconds of sound in the file so far.
    double secondsWritten() const {
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(outputPath, error);
        return error ? 0.0 : static_cast<double>(bytes) / (Rate * Channels * sizeof(i16));
    }
    // The interleaved samples written so far.
    std::vector<i16> samples() const {
        const std::vector<unsigned char> bytes = readBinaryFile(outputPath);
        std::vector<i16> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }
    // One channel of the interleaved samples.
    std::vector<i16> channel(u32 index) const {
        const std::vector<i16> all = samples();
        std::vector<i16> out;
        for (size_t i = index; i < all.size(); i += Channels)
            out.push_back(all[i]);
        return out;
    }

    // Calls step every millisecond until it answers true; false when it never did.
    template <typename Step>
    static bool pollUntil(Step step) {
        return ::pollUntil(step);
    }

private:
    ScratchFolder folder;
    std::string outputPath;
};
