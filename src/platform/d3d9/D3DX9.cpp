/*
 * Preprocesses and compiles shader text and hands the results out as reference-counted buffers and
 * constant tables. A compile checks its arguments and profile, takes the shared compiler, turns
 * the profile into compiler settings, and wraps the program text and the grouped parameters. The
 * compiler is kept between calls and depends on the factory set last. Outputs carry one reference
 * that belongs to the caller, and error text is written only on failure.
 */
#include "platform/d3d9/D3DX9Api.h"

#include "platform/cg/CgFrontEnd.h"

#include <cstring>
#include <memory>

namespace {

// Starts at one, the creator's own reference, so a new object needs no AddRef before it is handed
// out.
class ReferenceCounted {
protected:
    u32 addReference() { return ++references; }
    // Takes the derived pointer because this base has no virtual destructor; the delete must go
    // through the full type.
    template <typename Self> u32 releaseReference(Self* self) {
        const u32 left = --references;
        if (left == 0) delete self;
        return left;
    }

private:
    u32 references = 1;
};

class D3DXBuffer final : public ID3DXBuffer, ReferenceCounted {
public:
    explicit D3DXBuffer(std::string text) : bytes(std::move(text)) {}
    u32 AddRef() override { return addReference(); }
    u32 Release() override { return releaseReference(this); }
    void* GetBufferPointer() override { return bytes.data(); }
    // The size leaves out the terminating null that std::string keeps behind the text.
    u32 GetBufferSize() override { return static_cast<u32>(bytes.size()); }

private:
    std::string bytes;
};

class D3DXConstantTable final : public ID3DXConstantTable, ReferenceCounted {
public:
    explicit D3DXConstantTable(std::vector<D3DXConstant> grouped) : constants(std::move(grouped)) {}
    u32 AddRef() override { return addReference(); }
    u32 Release() override { return releaseReference(this); }
    u32 GetConstantCount() override { return static_cast<u32>(constants.size()); }
    // Name points into the table's own string, so it is valid only while the table is alive.
    HRESULT GetConstantDesc(u32 index, D3DXCONSTANT_DESC* desc) override {
        if (index >= constants.size() || desc == nullptr) return D3DERR_INVALIDCALL;
        const D3DXConstant& constant = constants[index];
        *desc = {constant.name.c_str(), constant.registerIndex, constant.registerCount,
                 constant.elements};
        return D3D_OK;
    }

private:
    std::vector<D3DXConstant> constants;
};

D3DXCompilerFactory compilerFactory = nullptr;

// Returns a compiler owned by the static pointer; callers must not delete it. It is made on first
// use, replaced when the factory has changed since, and tried again on the next call after a
// failed creation, which also fills errorString afresh.
IShaderCompiler* sharedCompiler(std::string& errorString) {
    static std::unique_ptr<IShaderCompiler> compiler;
    static D3DXCompilerFactory madeBy = nullptr;
    if (compiler == nullptr || madeBy != compilerFactory) {
        compiler = compilerFactory != nullptr ? compilerFactory(errorString)
                                              : createShaderCompiler(errorString);
        madeBy = compilerFactory;
    }
    return compiler.get();
}

// The text is dropped when the caller passed no place for it, so optional outputs need no check at
// the call.
void giveText(ID3DXBuffer** out, std::string text) {
    if (out != nullptr) *out = new D3DXBuffer(std::move(text));
}

// "lights[3]" gives "lights" and 3; a name that does not end in an index gives itself.
std::string baseName(const std::string& leaf) {
    if (leaf.empty() || leaf.back() != ']') return leaf;
    // The last bracket is taken, so only the innermost index goes: "m[1][2]" gives "m[1]".
    const size_t open = leaf.rfind('[');
    if (open == std::string::npos || leaf.find('.', open) != std::string::npos) return leaf;
    return leaf.substr(0, open);
}

// Any other name counts as a vertex profile, which holds because D3DXCompileShader refuses unknown
// names first.
bool isPixelProfile(const char* profile) {
    return std::strncmp(profile, "ps_", 3) == 0;
}

// Constant registers of a profile, as the compiler's limit option.
std::vector<std::string> profileOptions(const char* profile) {
    u32 registers = 256;
    // Vertex profiles keep 256, ps_3_0 gets 224 and ps_2_0 gets 32.
    if (isPixelProfile(profile)) registers = std::strcmp(profile, "ps_3_0") == 0 ? 224 : 32;
    return {"MaxLocalParams=" + std::to_string(registers)};
}

ShaderProfile compilerProfile(const char* profile) {
    if (isPixelProfile(profile)) return ShaderProfileArbFp1;
    return std::strcmp(profile, "vs_3_0") == 0 ? ShaderProfileVp40 : ShaderProfileArbVp1;
}

bool knownProfile(const char* profile) {
    static const char* const names[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_2_0", "ps_3_0"};
    for (const char* name : names)
        if (std::strcmp(profile, name) == 0) return true;
    return false;
}

u32 shaderMajor(IDirect3DDevice9* device, bool pixel) {
    D3DCAPS9 caps;
    if (device == nullptr || FAILED(device->GetDeviceCaps(&caps))) return 0;
    // The major version sits in bits 8 to 15: 0xFFFE0300 shifted right by 8 and masked gives 3.
    // The zero returned above for a null device or failed caps reads as no shader support.
    return ((pixel ? caps.PixelShaderVersion : caps.VertexShaderVersion) >> 8) & 0xFF;
}

} // namespace

// A leaf joins only the constant just before it, so the elements of one array must be adjacent and
// in rising register order. Names without a trailing index are never merged, even when they
// repeat.
std::vector<D3DXConstant> groupShaderConstants(const std::vector<ShaderParameterLeaf>& leaves) {
    std::vector<D3DXConstant> constants;
    for (const ShaderParameterLeaf& leaf : leaves) {
        const std::string name = baseName(leaf.name);
        D3DXConstant* const last = constants.empty() ? nullptr : &constants.back();
        if (last != nullptr && name != leaf.name && last->name == name) {
            // The second element fixes the spacing, which is held in registerCount until the loop
            // ends. With lights[0], lights[1] and lights[2] at registers 10, 14 and 18 it is 14 -
            // 10 = 4.
            if (last->elements == 1) last->registerCount = leaf.registerIndex - last->registerIndex;
            ++last->elements;
            continue;
        }
        constants.push_back({name, leaf.registerIndex, 1, 1});
    }
    // Spacing becomes the total only now that the element count is final: 4 registers times 3
    // elements gives 12.
    for (D3DXConstant& constant : constants)
        if (constant.elements > 1) constant.registerCount *= constant.elements;
    return constants;
}

void setD3DXCompilerFactory(D3DXCompilerFactory factory) {
    compilerFactory = factory;
}

HRESULT D3DXPreprocessShader(const char* source, u32 length, ID3DXBuffer** shaderText,
                             ID3DXBuffer** errors) {
    if (source == nullptr || shaderText == nullptr) return D3DERR_INVALIDCALL;
    *shaderText = nullptr;
    if (!CgFrontEnd::initializeProcess()) {
        giveText(errors, "the preprocessor could not be started");
        return D3DERR_NOTAVAILABLE;
    }
    std::string output;
    // output serves both ways: the preprocessed text on success, the reason on failure, with a
    // fixed message if it is empty. The source is copied by length, so it needs no terminating
    // null.
    if (!CgFrontEnd().preprocess(std::string(source, length), false, output)) {
        giveText(errors, output.empty() ? "preprocessing failed" : output);
        return D3DERR_INVALIDCALL;
    }
    giveText(shaderText, std::move(output));
    return D3D_OK;
}

const char* D3DXGetVertexShaderProfile(IDirect3DDevice9* device) {
    const u32 major = shaderMajor(device, false);
    if (major >= 3) return "vs_3_0";
    if (major == 2) return "vs_2_0";
    return major == 1 ? "vs_1_1" : nullptr;
}

// Unlike the vertex side there is no profile for major version 1, so such a device gets null here.
const char* D3DXGetPixelShaderProfile(IDirect3DDevice9* device) {
    const u32 major = shaderMajor(device, true);
    if (major >= 3) return "ps_3_0";
    return major == 2 ? "ps_2_0" : nullptr;
}

// The outputs are cleared before anything can fail after the argument check, so a failed compile
// leaves no stale pointers in them. The unnamed flags argument has no effect.
HRESULT D3DXCompileShader(const char* source, u32 length, const char* function,
                          const char* profile, u32, ID3DXBuffer** code, ID3DXBuffer** errors,
                          ID3DXConstantTable** constants) {
    if (source == nullptr || function == nullptr || profile == nullptr || code == nullptr)
        return D3DERR_INVALIDCALL;
    *code = nullptr;
    if (constants != nullptr) *constants = nullptr;
    if (!knownProfile(profile)) {
        giveText(errors, std::string("unknown profile ") + profile);
        return D3DERR_INVALIDCALL;
    }
    std::string errorString;
    IShaderCompiler* const compiler = sharedCompiler(errorString);
    if (compiler == nullptr) {
        giveText(errors, errorString);
        return D3DERR_NOTAVAILABLE;
    }
    ShaderCompileResult result = compiler->compile(std::string(source, length),
                                                   compilerProfile(profile), function,
                                                   profileOptions(profile));
    // Success without program text counts as a failure, so a caller that gets D3D_OK has a
    // non-empty buffer.
    if (result.status != ShaderCompileSucceeded || result.programText.empty()) {
        giveText(errors, result.listing.empty() ? result.errorString
                                                : result.errorString + "\n" + result.listing);
        return D3DERR_INVALIDCALL;
    }
    if (constants != nullptr)
        *constants = new D3DXConstantTable(groupShaderConstants(result.parameters));
    giveText(code, std::move(result.programText));
    return D3D_OK;
}
