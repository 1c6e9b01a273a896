#pragma once

// Sends openal-soft's output to a WAV file: ALSOFT_CONF names a configuration, written once
// per process before the first device opens, that selects the wave writer. Each device
// opened afterwards rewrites the file, which is complete once the device is closed. The
// writer mixes in real time, so tests wait for sources to end by polling them.

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioFileDecoding.h"
#include "support/ExternalTool.h"
#include "support/Polling.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

class OpenALWaveOutput {
public:
    static constexpr int Rate = 22050;

    static OpenALWaveOutput& get() {
        static OpenALWaveOutput output;
        return output;
    }

    const std::string& file() const { return outputPath; }
    // The last device's output as 16-bit mono samples.
    std::vector<i16> samples() const { return readSamples(outputPath); }

    // A configuration at path that sends openal-soft's output to the WAV file at output, for
    // a program started with ALSOFT_CONF naming it.
    static void writeConfig(const std::string& path, const std::string& output) {
        std::ofstream(path) << "[general]\ndrivers = wave\nchannels = mono\nfrequency = " << Rate
                            << "\nsample-type = int16\nhrtf = false\n"
                            << "period_size = 256\ndither = false\n[wave]\nfile = " << output
                            << "\n";
    }

    // A complete output file as 16-bit mono samples; none when it is not one.
    static std::vector<i16> readSamples(const std::string& path) {
        AudioBufferDesc desc;
        std::vector<i16> out;
        if (loadWavFile(path.c_str(), desc, false) && desc.format == AudioFormatMono16) {
            const auto* const data = static_cast<const i16*>(desc.data);
            out.assign(data, data + desc.dataSize / 2);
        }
        freeAudioData(desc);
        return out;
    }

    // Polls until done() is true; false when it never was.
    template <typename Done>
    static bool waitFor(Done done) {
        return pollUntil(done);
    }

private:
    OpenALWaveOutput() {
        outputPath = folder.file("out.wav");
        const std::string config = folder.file("alsoft.conf");
        writeConfig(config, outputPath);
        setenv("ALSOFT_CONF", config.c_str(), 1);
        setenv("ALSOFT_LOGLEVEL", "0", 1);
    }

    ScratchFolder folder;
    std::string outputPath;
};
