#pragma once

#include "base/3d/IShaderObject.h"
#include "base/3d/ShaderProgramDesc.h"
#include "platform/d3d9/D3D9Api.h"

#include <vector>

class D3D9RenderDevice;

// A Direct3D 9 vertex or pixel shader with its parameter table, made from the device's
// compiled-program bytes (all numbers little-endian u32):
//   fragment flag, parameter count n, code size c,
//   n x {name length L, register, L name bytes}, then c bytes of shader byte code.
class D3D9Shader : public IShaderObject {
public:
    static constexpr u32 MaxNameLength = 39;
    static constexpr u32 MaxParameters = 200;

    struct Parameter {
        u32 registerIndex = 0;
        char name[MaxNameLength + 1] = {};
    };

    explicit D3D9Shader(D3D9RenderDevice* device);
    D3D9Shader(const D3D9Shader&) = delete;
    D3D9Shader& operator=(const D3D9Shader&) = delete;
    ~D3D9Shader() override;

    u32 getParameterIndex(u32 i) const override;
    const char* getParameterName(u32 i) const override;
    u32 getParameterCount() const override { return static_cast<u32>(parameters.size()); }
    bool isFragment() const { return fragment; }
    IDirect3DVertexShader9* getVertexShader() const { return vertexShader; }
    IDirect3DPixelShader9* getPixelShader() const { return pixelShader; }

    // Preprocesses and compiles desc with D3DX for the device's highest profile and writes
    // the compiled program; false (with the reason logged) when either step fails.
    static bool compileShaderProgram(const ShaderProgramDesc& desc, IDirect3DDevice9* device,
                                     CompiledProgram& out);
    // Reads compiled bytes and creates the Direct3D shader; false for malformed bytes or
    // when Direct3D refuses the code.
    bool createFromBlob(const u8* data, u32 size);

private:
    D3D9RenderDevice* const owner;
    std::vector<Parameter> parameters;
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    bool fragment = false;
};
