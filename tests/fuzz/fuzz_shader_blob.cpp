// Serialized shader programs of any shape through Shader::deserialize on the fake OpenGL
// driver: no read outside the blob, and a blob that is accepted writes back to the bytes it
// was read from.

#include "FuzzGLDevice.h"
#include "ShaderBlobMutator.h"
#include "base/3d/opengl/CompiledProgramRecord.h"
#include "base/render/Shader.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

u32 wordAt(const uint8_t* data, size_t offset) {
    u32 value = 0;
    std::memcpy(&value, data + offset, 4);
    return value;
}

} // namespace

FUZZ_CUSTOM_MUTATOR(ShaderBlobMutator())

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    FakeGLDevice& device = startedFakeGLDevice();
    FakeGLDriver::get().calls.clear();
    // A copy of exactly the input, so that any read past it is caught.
    const auto blob = std::make_unique<u8[]>(size);
    if (size != 0) std::memcpy(blob.get(), data, size);

    Shader shader;
    u32 consumed = 0;
    const bool read = Shader::deserialize(shader, device, blob.get(), static_cast<u32>(size),
                                          (size & 1) != 0, &consumed);
    if (!read) return 0;
    if (consumed > size || shader.deviceShader == nullptr) std::abort();

    // Without a reserved gap the blob writes back to the same bytes.
    if (wordAt(data, 12) != 0) return 0;
    CompiledProgram program;
    program.size = wordAt(data, 8);
    program.data = std::make_unique<u8[]>(program.size + 1);
    std::memcpy(program.data.get(), data + 16, program.size);
    u32 length = 0;
    const auto written = Shader::serialize(shader, program, length);
    if (written == nullptr || length != consumed || std::memcmp(written.get(), data, length) != 0)
        std::abort();
    return 0;
}
