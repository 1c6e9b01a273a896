#pragma once

// Sound files made by standard tools (sox, oggenc, oggdec) in a scratch folder, which the
// engine opens by absolute path through a native file loader.

#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "support/ExternalTool.h"

#include <memory>

#include <string>
#include <vector>

class AudioFixtures {
public:
    AudioFixtures() {
        static const bool registered = [] {
            FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>("/"));
            return true;
        }();
        (void)registered;
    }

    // Runs a shell command in the scratch folder; true on exit code 0.
    bool run(const std::string& command) const {
        return runCommand("cd '" + scratch.file("") + "' && " + command + " 2>/dev/null")
                   .exitCode == 0;
    }
    std::vector<unsigned char> read(const std::string& name) const {
        return readBinaryFile(scratch.file(name));
    }
    // The engine's path of a scratch file, copied first to the name as when it is given.
    std::string serve(const std::string& name, const std::string& as = "") const {
        if (as.empty()) return scratch.file(name);
        writeBinaryFile(scratch.file(as), read(name));
        return scratch.file(as);
    }
    // Writes bytes to a scratch file and returns its engine path.
    std::string serveBytes(const std::string& name, const std::string& bytes) const {
        writeBinaryFile(scratch.file(name), {bytes.begin(), bytes.end()});
        return scratch.file(name);
    }
    // The frame count soxi reports, or -1.
    long frames(const std::string& name) const {
        const CommandResult result = runCommand("soxi -s '" + scratch.file(name) + "'");
        return result.exitCode == 0 ? std::stol(result.text()) : -1;
    }
    // oggdec's 16-bit signed little-endian raw decode.
    std::vector<unsigned char> oggdecRaw(const std::string& name) const {
        if (!run("oggdec -Q -R -b 16 -e 0 -s 1 -o '" + name + ".raw' '" + name + "'")) return {};
        return read(name + ".raw");
    }
    // A tone of the given length made by sox, encoded by oggenc.
    bool makeOgg(const std::string& name, int rate, int channels, double seconds) const {
        return run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                   " -b 16 tone.wav synth " + std::to_string(seconds) +
                   " sine 440 sine 660 && oggenc -Q -q 4 -o '" + name + "' tone.wav");
    }

    ScratchFolder scratch;
};
