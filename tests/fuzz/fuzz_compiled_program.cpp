// Compiled-program records of any shape through createShaderObject on the fake OpenGL
// driver: no read outside the record, and every record that is read writes back to the
// same bytes.

#include "FuzzGLDevice.h"
#include "ShaderBlobMutator.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/opengl/CompiledProgramRecord.h"

#include <cstdlib>
#include <cstring>
#include <memory>

FUZZ_CUSTOM_MUTATOR(RecordMutator(CompiledProgramLayout))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    FakeGLDevice& device = startedFakeGLDevice();
    FakeGLDriver::get().calls.clear();
    CompiledProgram program;
    program.size = static_cast<u32>(size);
    program.data = std::make_unique<u8[]>(size);
    if (size != 0) std::memcpy(program.data.get(), data, size);

    std::unique_ptr<IShaderObject> shader(device.createShaderObject(program));
    CompiledProgramContents contents;
    const bool read = readCompiledProgram(program.data.get(), program.size, contents);
    if (read != (shader != nullptr)) std::abort();
    if (!read) return 0;
    for (u32 i = 0; i < shader->getParameterCount(); ++i)
        if (std::strlen(shader->getParameterName(i)) > contents.parameters[i].name.size())
            std::abort();

    CompiledProgram written;
    if (!writeCompiledProgram(contents.isFragment, contents.parameters,
                              std::string(contents.programText, contents.programLength), written))
        std::abort();
    if (std::memcmp(written.data.get() + 4, data + 4, written.size - 4) != 0) std::abort();
    return 0;
}
