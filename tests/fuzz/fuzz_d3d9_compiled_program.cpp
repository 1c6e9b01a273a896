// Compiled-program bytes of any shape through the Direct3D 9 device's createShaderObject
// over the recording fake: no read outside the bytes, and a shader is made exactly when an
// independent walk of the layout finds every record and the code inside the bytes.

#include "ShaderBlobMutator.h"

#include "base/3d/IShaderObject.h"
#include "base/3d/RenderWindowDesc.h"
#include "base/3d/d3d9/D3D9RenderDevice.h"
#include "platform/d3d9/RecordingD3D9.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

D3D9RenderDevice& startedDevice() {
    static D3D9RenderDevice* const device = [] {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        RecordingD3D9::install();
        RecordingD3D9::hub().recording = false;
        auto* const started = new D3D9RenderDevice();
        RenderWindowDesc desc;
        desc.fullscreen = false;
        if (!started->init(false) || started->createRenderWindow(desc) == nullptr) std::abort();
        return started;
    }();
    return *device;
}

u32 readU32(const uint8_t* data) {
    return u32(data[0]) | u32(data[1]) << 8 | u32(data[2]) << 16 | u32(data[3]) << 24;
}

// The layout: three header words, count records of {length, register, name}, then code.
bool wellFormed(const uint8_t* data, size_t size, u32& count) {
    if (size < 12) return false;
    count = readU32(data + 4);
    const u64 codeSize = readU32(data + 8);
    u64 offset = 12;
    for (u32 i = 0; i < count; ++i) {
        if (offset + 8 > size) return false;
        offset += 8 + u64{readU32(data + offset)};
        if (offset > size) return false;
    }
    return offset + codeSize <= size;
}

} // namespace

FUZZ_CUSTOM_MUTATOR(RecordMutator(CompiledProgramLayout))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    D3D9RenderDevice& device = startedDevice();
    CompiledProgram program;
    program.size = static_cast<u32>(size);
    program.data = std::make_unique<u8[]>(size);
    if (size != 0) std::memcpy(program.data.get(), data, size);

    std::unique_ptr<IShaderObject> shader(device.createShaderObject(program));
    u32 count = 0;
    const bool expected = wellFormed(data, size, count);
    if (expected != (shader != nullptr)) std::abort();
    if (shader == nullptr) return 0;
    if (shader->getParameterCount() != count) std::abort();
    for (u32 i = 0; i < count; ++i)
        if (std::strlen(shader->getParameterName(i)) > 39) std::abort();
    return 0;
}
