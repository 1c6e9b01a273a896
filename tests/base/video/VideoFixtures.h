#pragma once

// Test videos made once per test program by ffmpeg from its testsrc2 picture (testsrc for odd
// sizes, which testsrc2 rounds to even) and a sine tone (Theora and Vorbis in Ogg), with
// ffmpeg's own decodes of them for comparison.

#include "base/io/File.h"
#include "base/io/NativeFileLoader.h"
#include "support/ExternalTool.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct TestVideo {
    u32 width, height;
    u32 channels; // 0: no sound
    f32 seconds;
};

class VideoFixtures {
public:
    static VideoFixtures& get() {
        static VideoFixtures fixtures;
        return fixtures;
    }

    // The file of a video (made on first use); empty when ffmpeg failed.
    std::string path(const TestVideo& video) {
        const std::string name = nameOf(video);
        auto found = made.find(name);
        if (found != made.end()) return found->second;
        const std::string file = folder.file(name + ".ogv");
        const bool odd = (video.width | video.height) & 1;
        std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i " +
                              std::string(odd ? "testsrc" : "testsrc2") + "=size=" +
                              std::to_string(video.width) + "x" + std::to_string(video.height) +
                              ":rate=25:duration=" + std::to_string(video.seconds);
        if (video.channels > 0)
            command += " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                       std::to_string(video.seconds) + " -c:a libvorbis -ac " +
                       std::to_string(video.channels);
        command += " -pix_fmt yuv420p -c:v libtheora -q:v 7 -g 12 " + file + " 2>&1";
        const bool ok = runCommand(command).exitCode == 0;
        return made[name] = ok ? file : std::string();
    }

    // Raw output of ffmpeg for a file: "-f rawvideo -pix_fmt yuv420p" or "-f s16le".
    static std::vector<unsigned char> decodeWithFfmpeg(const std::string& file,
                                                       const std::string& format) {
        return runCommand("ffmpeg -hide_banner -loglevel error -i " + file + " " + format +
                          " -")
            .output;
    }

    // The file opened through the engine's native loader.
    static File* open(const std::string& file) {
        NativeFileLoader loader("/");
        return loader.openFile(file.c_str(), FileModeRead, true);
    }

    std::string scratch(const std::string& name) { return folder.file(name); }

private:
    static std::string nameOf(const TestVideo& v) {
        return std::to_string(v.width) + "x" + std::to_string(v.height) + "-" +
               std::to_string(v.channels) + "ch-" + std::to_string(static_cast<int>(v.seconds * 10));
    }

    ScratchFolder folder;
    std::map<std::string, std::string> made;
};
