#pragma once

// Sends openal-soft's output to a WAV file: ALSOFT_CONF names a configuration, written once
// per process before the first device opens, that selects the wave writer. Each device
// opened afterwards rewrites the file, which is complete once the device is closed. The
// writer mixes in real time, so tests wait for sources to end by polling them.

#include "support/ExternalTool.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

class OpenALWaveOutput {
public:
    static constexpr int Rate = 22050;

    static OpenALWaveOutput& get() {
        static OpenALWaveOutput output;
        return output;
    }

    const std::string& file() const { return outputPath; }

    // Polls until done() is true, at most about ten seconds; false when it never was.
    template <typename Done>
    static bool waitFor(Done done) {
        for (int i = 0; i < 10000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

private:
    OpenALWaveOutput() {
        outputPath = folder.file("out.wav");
        const std::string config = folder.file("alsoft.conf");
        std::ofstream(config) << "[general]\ndrivers = wave\nchannels = mono\nfrequency = " << Rate
                              << "\nsample-type = int16\nhrtf = false\n"
                              << "period_size = 256\ndither = false\n[wave]\nfile = " << outputPath
                              << "\n";
        setenv("ALSOFT_CONF", config.c_str(), 1);
        setenv("ALSOFT_LOGLEVEL", "0", 1);
    }

    ScratchFolder folder;
    std::string outputPath;
};
