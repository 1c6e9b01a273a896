/*
 * Turns shader source into a self-contained block of bytes and turns such a block back into a
 * Direct3D shader. compileShaderProgram preprocesses and compiles with D3DX, flattens the constant
 * table into name and register records and serialises them with the byte code. createFromBlob
 * walks the same layout, fills the parameter table and creates a pixel or a vertex shader.
 * Compilation is static and stores nothing in an object, so the bytes are the only link between
 * both halves, and writer and reader must change together.
 */
#include "base/3d/d3d9/D3D9Shader.h"

#include "base/3d/d3d9/D3D9RenderDevice.h"
#include "base/core/Log.h"
#include "platform/d3d9/D3DX9Api.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Record {
    std::string name;
    u32 registerIndex;
};

// Takes over the errors buffer and releases it, so callers must not use it afterwards. Null is
// accepted and logs the message alone.
void logFailure(const char* message, ID3DXBuffer* errors) {
    Log& log = Log::getInstance();
    log.writeText(message);
    if (errors == nullptr) return;
    const std::string reason(static_cast<const char*>(errors->GetBufferPointer()),
                             errors->GetBufferSize());
    log.writeText("Reason: ").writeText(reason.c_str()).writeText("\n");
    errors->Release();
}

// The records of one constant: element 0 under its name, elements 1 and up named
// "name[k]" from the first 34 characters of the name.
void addConstantRecords(const D3DXCONSTANT_DESC& constant, std::vector<Record>& records) {
    const std::string name(constant.Name != nullptr ? constant.Name : "");
    records.push_back({name.substr(0, D3D9Shader::MaxNameLength), constant.RegisterIndex});
    // Registers taken by one element: three float4x4 at register 10 have RegisterCount 12, so 4
    // each, and element 2 lands at 18. The test avoids dividing by zero elements.
    const u32 perElement = constant.Elements > 0 ? constant.RegisterCount / constant.Elements : 0;
    for (u32 k = 1; k < constant.Elements && records.size() < D3D9Shader::MaxParameters; ++k) {
        char index[16];
        // The longest suffix, "[999]", has five characters; with 34 from the name that makes 39,
        // exactly MaxNameLength.
        std::snprintf(index, sizeof index, "[%u]", std::min<u32>(k, 999));
        records.push_back({name.substr(0, 34) + index, constant.RegisterIndex + k * perElement});
    }
}

void putU32(std::vector<u8>& bytes, u32 value) {
    // Shifting writes the low byte first whatever the host's byte order: 258 becomes 2, 1, 0, 0.
    for (u32 shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<u8>(value >> shift));
}

bool getU32(const u8* data, u32 size, u64& offset, u32& value) {
    // The 64-bit offset keeps the sum from wrapping. On failure neither offset nor value changes.
    if (offset + 4 > size) return false;
    value = u32(data[offset]) | u32(data[offset + 1]) << 8 | u32(data[offset + 2]) << 16 |
            u32(data[offset + 3]) << 24;
    offset += 4;
    return true;
}

void writeProgram(bool fragment, const std::vector<Record>& records, ID3DXBuffer* code,
                  CompiledProgram& out) {
    std::vector<u8> bytes;
    putU32(bytes, fragment ? 1 : 0);
    putU32(bytes, static_cast<u32>(records.size()));
    // The code size stands in the header, although the code itself follows the records.
    putU32(bytes, code->GetBufferSize());
    for (const Record& record : records) {
        putU32(bytes, static_cast<u32>(record.name.size()));
        putU32(bytes, record.registerIndex);
        bytes.insert(bytes.end(), record.name.begin(), record.name.end());
    }
    const u8* const codeBytes = static_cast<const u8*>(code->GetBufferPointer());
    bytes.insert(bytes.end(), codeBytes, codeBytes + code->GetBufferSize());
    out.data = std::make_unique<u8[]>(bytes.size());
    std::memcpy(out.data.get(), bytes.data(), bytes.size());
    out.size = static_cast<u32>(bytes.size());
}

} // namespace

D3D9Shader::D3D9Shader(D3D9RenderDevice* device) : owner(device) {}

D3D9Shader::~D3D9Shader() {
    // The owning device must outlive the shader, because this call goes through it.
    owner->forgetObject(static_cast<IShaderObject*>(this));
    if (vertexShader != nullptr) vertexShader->Release();
    if (pixelShader != nullptr) pixelShader->Release();
}

u32 D3D9Shader::getParameterIndex(u32 i) const {
    // An index out of range gives 0, which is also a valid register, so callers need
    // getParameterCount to tell them apart.
    return i < parameters.size() ? parameters[i].registerIndex : 0;
}

const char* D3D9Shader::getParameterName(u32 i) const {
    return i < parameters.size() ? parameters[i].name : "";
}

bool D3D9Shader::compileShaderProgram(const ShaderProgramDesc& desc, IDirect3DDevice9* device,
                                      CompiledProgram& out) {
    const bool isFragment = desc.isFragment != 0;
    const char* const source = desc.source != nullptr ? desc.source : "";
    ID3DXBuffer* preprocessed = nullptr;
    ID3DXBuffer* errors = nullptr;
    if (FAILED(D3DXPreprocessShader(source, static_cast<u32>(std::strlen(source)), &preprocessed,
                                    &errors))) {
        logFailure("Error: Could not pre-process Cg Program\n", errors);
        return false;
    }
    const char* const profile = isFragment ? D3DXGetPixelShaderProfile(device)
                                           : D3DXGetVertexShaderProfile(device);
    // The length is bounded by the field's size, so a name filling it without a terminating zero
    // is not read past its end.
    const std::string entry(desc.entryPoint, strnlen(desc.entryPoint, sizeof desc.entryPoint));
    ID3DXBuffer* code = nullptr;
    ID3DXConstantTable* constants = nullptr;
    const HRESULT compiled =
        profile == nullptr
            ? D3DERR_NOTAVAILABLE
            : D3DXCompileShader(static_cast<const char*>(preprocessed->GetBufferPointer()),
                                preprocessed->GetBufferSize(), entry.c_str(), profile,
                                D3DXSHADER_PACKMATRIX_ROWMAJOR, &code, &errors, &constants);
    // Released before the result is tested, so success and failure both free it.
    preprocessed->Release();
    if (FAILED(compiled)) {
        logFailure("Error: Could not compile HLSL Program.\n", errors);
        return false;
    }
    std::vector<Record> records;
    // The limit is tested here per constant and again per array element, so the table stops at 200
    // records even in the middle of an array.
    for (u32 i = 0; i < constants->GetConstantCount() && records.size() < MaxParameters; ++i) {
        D3DXCONSTANT_DESC constant;
        if (!FAILED(constants->GetConstantDesc(i, &constant)))
            addConstantRecords(constant, records);
    }
    writeProgram(isFragment, records, code, out);
    code->Release();
    constants->Release();
    // A successful compile can still return a buffer of warnings.
    if (errors != nullptr) errors->Release();
    return true;
}

bool D3D9Shader::createFromBlob(const u8* data, u32 size) {
    u64 offset = 0;
    u32 fragmentFlag = 0, count = 0, codeSize = 0;
    if (data == nullptr || !getU32(data, size, offset, fragmentFlag) ||
        !getU32(data, size, offset, count) || !getU32(data, size, offset, codeSize))
        return false;
    fragment = fragmentFlag != 0;
    for (u32 i = 0; i < count; ++i) {
        u32 length = 0;
        Parameter parameter;
        if (!getU32(data, size, offset, length) ||
            !getU32(data, size, offset, parameter.registerIndex) || offset + length > size)
            return false;
        // At most 39 characters are copied into the zeroed 40-byte field, so the terminator
        // survives. The offset still advances by the full stored length, keeping the next record
        // aligned with the data.
        std::memcpy(parameter.name, data + offset, std::min(length, MaxNameLength));
        offset += length;
        parameters.push_back(parameter);
    }
    if (offset + codeSize > size) return false;
    IDirect3DDevice9* const device = owner->getD3DDevice();
    const HRESULT result = fragment
                               ? device->CreatePixelShader(data + offset, codeSize, &pixelShader)
                               : device->CreateVertexShader(data + offset, codeSize, &vertexShader);
    return !FAILED(result) && (fragment ? pixelShader != nullptr : vertexShader != nullptr);
}
