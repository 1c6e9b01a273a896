// Feeds arbitrary text to the Cg compiler layer: the first byte picks the profile, the
// rest is the source. The pre-pass runs on it alone as well. Whatever compiles must be an
// ARB program; nothing may crash or hang.
#include "platform/cg/CgPrePass.h"
#include "platform/cg/IShaderCompiler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<IShaderCompiler> compiler = [] {
        std::string error;
        return createShaderCompiler(error);
    }();
    if (size == 0 || !compiler) return 0;
    const ShaderProfile profile = static_cast<ShaderProfile>(data[0] % 3);
    const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* entry = profile == ShaderProfileArbFp1 ? "main_fp" : "main_vp";
    runCgPrePass(source, entry);
    const ShaderCompileResult result =
        compiler->compile(source, profile, entry, {"MaxLocalParams=256"});
    if (result.status == ShaderCompileSucceeded && result.programText.rfind("!!ARB", 0) != 0)
        std::abort();
    return 0;
}
