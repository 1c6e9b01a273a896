#include "base/app/ShaderBuildProgress.h"

#include "base/render/ShaderBuilder.h"

#include <cstdio>
#include <utility>

namespace {

// Frames of a start whose shaders are built behind the loading screen.
constexpr u32 StartFrames = 8;
// The least time between two progress lines on the terminal.
constexpr std::chrono::seconds TerminalInterval{2};

} // namespace

ShaderBuildProgress::ShaderBuildProgress(ScreenText showOnScreen)
    : showOnScreen(std::move(showOnScreen)), framesLeft(StartFrames) {}

void ShaderBuildProgress::beginFrame() {
    if (framesLeft > 0) ShaderBuilder::getInstance().setDeferringBuilds(true);
}

bool ShaderBuildProgress::endFrame() {
    if (framesLeft == 0) return false;
    ShaderBuilder& builder = ShaderBuilder::getInstance();
    builder.setDeferringBuilds(false);
    const bool building = builder.getDeferredBuildCount() > 0;
    framesLeft = building ? framesLeft - 1 : 0;
    if (building)
        builder.buildDeferredShaders([this](u32 done, u32 total) { report(done, total); });
    return building;
}

void ShaderBuildProgress::report(u32 done, u32 total) {
    char text[64];
    std::snprintf(text, sizeof text, "Building shaders %u of %u", done, total);
    showOnScreen(text);
    const auto now = std::chrono::steady_clock::now();
    if (done != 1 && done != total && now - lastTerminalLine < TerminalInterval) return;
    lastTerminalLine = now;
    // The terminal alone: the log, which the console shows, keeps its lines as they were.
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}
