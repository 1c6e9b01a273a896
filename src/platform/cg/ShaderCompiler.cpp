#include "platform/cg/IShaderCompiler.h"

namespace {

// Stands in until the compiler proper exists: every compile fails as "other error".
class UnavailableShaderCompiler : public IShaderCompiler {
public:
    ShaderCompileResult compile(const std::string&, ShaderProfile, const std::string&,
                                const std::vector<std::string>&) override {
        ShaderCompileResult result;
        result.errorString = "No shader compiler is available.";
        return result;
    }
};

} // namespace

std::unique_ptr<IShaderCompiler> createShaderCompiler(std::string&) {
    return std::make_unique<UnavailableShaderCompiler>();
}
