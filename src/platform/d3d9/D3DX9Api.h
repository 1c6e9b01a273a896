#pragma once

#include "platform/cg/IShaderCompiler.h"
#include "platform/d3d9/D3D9Api.h"

#include <string>
#include <vector>

// The engine's own declarations of the D3DX 9 shader functions it calls. They are carried
// by real code: preprocessing by glslang's preprocessor, compiling by the engine's shader
// compiler layer, whose program text becomes the (opaque) byte code.

constexpr u32 D3DXSHADER_PACKMATRIX_ROWMAJOR = 0x8;

class ID3DXBuffer : public IUnknown {
public:
    virtual void* GetBufferPointer() = 0;
    virtual u32 GetBufferSize() = 0;
};

struct D3DXCONSTANT_DESC {
    const char* Name = nullptr;
    u32 RegisterIndex = 0;
    u32 RegisterCount = 0;
    u32 Elements = 1;
};

class ID3DXConstantTable : public IUnknown {
public:
    virtual u32 GetConstantCount() = 0;
    virtual HRESULT GetConstantDesc(u32 index, D3DXCONSTANT_DESC* desc) = 0;
};

// Preprocesses HLSL text; defines and include handlers are not taken. On failure errors
// (when given) receives the reason.
HRESULT D3DXPreprocessShader(const char* source, u32 length, ID3DXBuffer** shaderText,
                             ID3DXBuffer** errors);
// The highest profile the device's shader versions allow ("vs_3_0", "ps_2_0", ...); null
// without shader support.
const char* D3DXGetVertexShaderProfile(IDirect3DDevice9* device);
const char* D3DXGetPixelShaderProfile(IDirect3DDevice9* device);
// Compiles function of source for profile ("vs_*" or "ps_*"). Matrices are always packed by
// rows, which D3DXSHADER_PACKMATRIX_ROWMAJOR asks for.
HRESULT D3DXCompileShader(const char* source, u32 length, const char* function,
                          const char* profile, u32 flags, ID3DXBuffer** code,
                          ID3DXBuffer** errors, ID3DXConstantTable** constants);

// One constant of a constant table: the compiler's leaves of one name grouped together.
struct D3DXConstant {
    std::string name;
    u32 registerIndex = 0;
    u32 registerCount = 1;
    u32 elements = 1;
};

// Groups the compiler's leaves, which name every array element apart ("lights[0]",
// "lights[1]"), into constants: first register, element count, and register count from
// the spacing of the elements (one register for a single element).
std::vector<D3DXConstant> groupShaderConstants(const std::vector<ShaderParameterLeaf>& leaves);

// Tests hand later compiles their own compiler; null restores the platform's.
using D3DXCompilerFactory = std::unique_ptr<IShaderCompiler> (*)(std::string& errorString);
void setD3DXCompilerFactory(D3DXCompilerFactory factory);
