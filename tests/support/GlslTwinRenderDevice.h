#pragma once

// A test-only OpenGL device that draws every program as its GLSL twin: the Cg text the
// device is handed (the shader builder's source with the device preamble) goes the
// oracle's way, glslang's front end and SPIRV-Cross, with none of our compiler's passes.
// The ARB compile still runs for the parameter tables, which are what the engine writes
// by register: each draw hands the registers' values to the GLSL uniforms of the same
// names. Vertex attributes and varyings are matched by their semantics. A frame drawn
// through this device must equal the ARB device's within the two translations' rounding.
// Needs CgFrontEnd::initializeProcess; links spirv-cross-c-shared.

#include "base/3d/opengl/CompiledProgramRecord.h"
#include "base/3d/opengl/GLShader.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/core/Log.h"
#include "support/GlslOracle.h"
#include "support/MesaGL.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

class GlslTwinRenderDevice;

// Where a Cg semantic lands: vertex attributes by the OpenGL device's generic numbers,
// varyings by a name both stages share.
struct TwinSemantic {
    std::string base;
    u32 index = 0;
};

inline TwinSemantic splitTwinSemantic(const char* text) {
    std::string name = text != nullptr ? text : "";
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    const u32 index = digits < name.size() ? static_cast<u32>(std::stoul(name.substr(digits))) : 0;
    return {name.substr(0, digits), index};
}

// The generic attribute of a vertex input semantic: ATTRn is n, the others as NVIDIA's
// aliasing (and the OpenGL device's slots) number them.
inline u32 twinAttributeIndex(const TwinSemantic& semantic) {
    if (semantic.base == "ATTR") return semantic.index;
    if (semantic.base == "BLENDWEIGHT") return 1;
    if (semantic.base == "NORMAL") return 2;
    if (semantic.base == "COLOR" || semantic.base == "DIFFUSE") return 3 + semantic.index;
    if (semantic.base == "TEXCOORD") return 8 + semantic.index;
    return 0;
}

// Depth shadow-map lookups as GLSL makes them: the compiler's pre-pass turns them into a
// helper whose gradients mark the compare, which GLSL would sample as a plain texture, and
// sampling a depth texture that compares through a plain sampler is undefined. The helper
// and the shadow map's declaration become a shadow sampler's compare, as the ARB program's
// SHADOW2D lookups are. Colour shadow maps (two-component lookups) are left as they are.
inline void compareShadowLookups(std::string& glsl) {
    static const std::regex helper(
        R"(vec4 (bk_shadowTex2D\w*)\(sampler2D s, vec3 c\)\n\{\n    return textureGrad\([^;]*;\n\})");
    if (!std::regex_search(glsl, helper)) return;
    glsl = std::regex_replace(
        glsl, helper, "vec4 $1(sampler2DShadow s, vec3 c)\n{\n    return vec4(texture(s, c));\n}");
    glsl = std::regex_replace(glsl, std::regex(R"(uniform sampler2D depthShadowMap;)"),
                              "uniform sampler2DShadow depthShadowMap;");
}

// One stage's GLSL twin with the names it was given: attributes "bk_a<n>", varyings
// "bk_v_<SEMANTIC><index>", the uniform block "_GlobalsV" or "_GlobalsF".
struct GlslTwinSource {
    std::string glsl;
    std::vector<std::pair<std::string, u32>> attributes; // name, generic index
};

inline GlslTwinSource glslTwin(const std::string& source, const std::string& entry,
                               bool fragment) {
    std::vector<u32> spirv;
    std::vector<CgDiagnostic> diagnostics;
    const CgFrontEnd frontEnd;
    if (!frontEnd.translate(runCgPrePass(source, entry).text, fragment, entry, spirv, diagnostics))
        return {};
    GlslTwinSource twin;
    const auto rename = [&](spvc_compiler compiler) {
        spvc_resources resources = nullptr;
        if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) return;
        const auto each = [&](spvc_resource_type type, const auto& action) {
            const spvc_reflected_resource* list = nullptr;
            size_t count = 0;
            spvc_resources_get_resource_list_for_type(resources, type, &list, &count);
            for (size_t i = 0; i < count; ++i)
                action(list[i]);
        };
        const auto semanticOf = [&](spvc_variable_id id) {
            return splitTwinSemantic(spvc_compiler_get_decoration_string(
                compiler, id, static_cast<SpvDecoration>(5635))); // UserSemantic
        };
        const auto varying = [&](const spvc_reflected_resource& resource) {
            const TwinSemantic semantic = semanticOf(resource.id);
            spvc_compiler_set_name(
                compiler, resource.id,
                ("bk_v_" + semantic.base + std::to_string(semantic.index)).c_str());
        };
        if (fragment) {
            each(SPVC_RESOURCE_TYPE_STAGE_INPUT, varying);
        } else {
            each(SPVC_RESOURCE_TYPE_STAGE_INPUT, [&](const spvc_reflected_resource& resource) {
                const u32 index = twinAttributeIndex(semanticOf(resource.id));
                const std::string name = "bk_a" + std::to_string(index);
                spvc_compiler_set_name(compiler, resource.id, name.c_str());
                twin.attributes.emplace_back(name, index);
            });
            each(SPVC_RESOURCE_TYPE_STAGE_OUTPUT, varying);
        }
        // Both stages' globals in one program need names of their own.
        each(SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, [&](const spvc_reflected_resource& resource) {
            spvc_compiler_set_name(compiler, resource.id, fragment ? "_GlobalsF" : "_GlobalsV");
            spvc_compiler_set_name(compiler, resource.base_type_id,
                                   fragment ? "_GlobalF" : "_GlobalV");
        });
    };
    twin.glsl = crossCompileToGlsl(spirv, rename);
    if (fragment) compareShadowLookups(twin.glsl);
    // DX9-style positions are user semantics: the vertex position output is gl_Position,
    // the fragment position input gl_FragCoord (ARB's result.position, fragment.position).
    for (const char* const position : {"POSITION0", "HPOS0", "WPOS0"}) {
        const std::string name = std::string("bk_v_") + position;
        const std::string declaration = (fragment ? "in vec4 " : "out vec4 ") + name + ";";
        const size_t at = twin.glsl.find(declaration);
        if (at != std::string::npos)
            twin.glsl.replace(at, declaration.size(),
                              "#define " + name + (fragment ? " gl_FragCoord" : " gl_Position"));
    }
    return twin;
}

// A program of the twin device: the GLSL stage, its ARB parameter table and its constant
// registers, which keep their values like an ARB program's local parameters.
class GlslTwinShader : public GLShader {
public:
    GlslTwinShader(GlslTwinRenderDevice* device, bool fragment, GLuint shader,
                   GlslTwinSource source, std::vector<CompiledProgramParameter> parameters)
        : device(device), fragment(fragment), shader(shader), source(std::move(source)),
          parameters(std::move(parameters)) {}
    ~GlslTwinShader() override;

    u32 getParameterIndex(u32 i) const override { return parameters[i].registerIndex; }
    const char* getParameterName(u32 i) const override { return parameters[i].name.c_str(); }
    u32 getParameterCount() const override { return static_cast<u32>(parameters.size()); }
    void bind() override;
    void unbind() override;
    void setParameter(u32 registerIndex, const f32* value) override {
        if (registerIndex >= registers.size()) registers.resize(registerIndex + 1);
        std::memcpy(registers[registerIndex].data(), value, sizeof(f32) * 4);
    }

    // The register of a parameter, or -1 when the ARB program has no such parameter.
    i64 findRegister(const std::string& name) const {
        for (const CompiledProgramParameter& parameter : parameters)
            if (parameter.name == name) return parameter.registerIndex;
        return -1;
    }
    // count registers from first, zero where nothing was written.
    std::vector<f32> readRegisters(u32 first, u32 count) const {
        std::vector<f32> values(4 * count, 0.0f);
        for (u32 i = 0; i < count && first + i < registers.size(); ++i)
            std::memcpy(&values[4 * i], registers[first + i].data(), sizeof(f32) * 4);
        return values;
    }

    GlslTwinRenderDevice* const device;
    const bool fragment;
    const GLuint shader;
    const GlslTwinSource source;

private:
    std::vector<CompiledProgramParameter> parameters;
    std::vector<std::array<f32, 4>> registers;
};

// What went wrong on the twin path, one line each, and the draws made through twins; kept
// by the caller, as the game deletes its device.
struct GlslTwinReport {
    std::vector<std::string> failures;
    u32 drawsWithTwins = 0;
};

class GlslTwinRenderDevice : public SdlGLRenderDevice {
public:
    explicit GlslTwinRenderDevice(GlslTwinReport& report) : report(report) {}
    // The render targets' programs go while this device is still whole.
    ~GlslTwinRenderDevice() override { releaseRenderTargets(); }

    bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) override {
        if (!SdlGLRenderDevice::compileShaderProgram(desc, out)) return false;
        const std::string entry(desc.entryPoint, strnlen(desc.entryPoint, sizeof desc.entryPoint));
        GlslTwinSource twin = glslTwin(desc.source, entry, desc.isFragment != 0);
        if (twin.glsl.empty()) fail("no GLSL translation of " + entry);
        const std::lock_guard<std::mutex> lock(mutex);
        twins[recordKey(out)] = std::move(twin);
        return true;
    }

    IShaderObject* createShaderObject(const CompiledProgram& program) override {
        CompiledProgramContents contents;
        if (!readCompiledProgram(program.data.get(), program.size, contents)) return nullptr;
        GlslTwinSource twin;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const auto found = twins.find(recordKey(program));
            if (found == twins.end() || found->second.glsl.empty()) {
                fail("a program without its GLSL twin");
                return nullptr;
            }
            twin = found->second;
        }
        if (!loaded && !(loaded = mesa.load())) fail("OpenGL entry points missing");
        const GLuint shader =
            mesa.glCreateShader(contents.isFragment ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
        const char* text = twin.glsl.c_str();
        mesa.glShaderSource(shader, 1, &text, nullptr);
        mesa.glCompileShader(shader);
        GLint compiled = 0;
        mesa.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (!compiled) {
            char log[2048] = {};
            mesa.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            fail(std::string("GLSL twin does not compile: ") + log + "\n" + twin.glsl);
        }
        return new GlslTwinShader(this, contents.isFragment, shader, std::move(twin),
                                  std::move(contents.parameters));
    }

    void drawIndexedPrimitive(u32 count, u32 start, PrimitiveType type, u32 minVertex,
                              u32 vertexCount) override {
        useTwins();
        SdlGLRenderDevice::drawIndexedPrimitive(count, start, type, minVertex, vertexCount);
        mesa.glUseProgram(0);
    }
    void drawUserPrimitives(const f32* positions, u32 positionStride, const f32* colors,
                            u32 colorStride, PrimitiveType type, u32 vertexCount) override {
        useTwins();
        SdlGLRenderDevice::drawUserPrimitives(positions, positionStride, colors, colorStride,
                                              type, vertexCount);
        mesa.glUseProgram(0);
    }

    void setCurrent(GlslTwinShader* shader, bool fragment) { current[fragment ? 1 : 0] = shader; }
    void forgetTwin(const GlslTwinShader* shader) {
        for (GlslTwinShader*& stage : current)
            if (stage == shader) stage = nullptr;
        for (auto it = programs.begin(); it != programs.end();) {
            if (it->first.first != shader && it->first.second != shader) {
                ++it;
                continue;
            }
            mesa.glDeleteProgram(it->second);
            it = programs.erase(it);
        }
        forgetObject(shader);
    }

    MesaGL mesa;

private:
    static std::string recordKey(const CompiledProgram& program) {
        return std::string(reinterpret_cast<const char*>(program.data.get()), program.size);
    }
    void fail(const std::string& text) {
        Log::getInstance().writeText(("Error: " + text + "\n").c_str());
        const std::lock_guard<std::mutex> lock(mutex);
        report.failures.push_back(text);
    }

    // Makes the linked pair of the current stages current and writes their uniforms.
    void useTwins() {
        if (current[0] == nullptr && current[1] == nullptr) return;
        const GLuint program = linkedProgram();
        if (program == 0) return;
        mesa.glUseProgram(program);
        writeUniforms(program);
        ++report.drawsWithTwins;
    }

    GLuint linkedProgram() {
        const auto key = std::make_pair(current[0], current[1]);
        if (const auto found = programs.find(key); found != programs.end()) return found->second;
        const GLuint program = mesa.glCreateProgram();
        for (GlslTwinShader* const stage : current) {
            if (stage == nullptr) continue;
            mesa.glAttachShader(program, stage->shader);
            for (const auto& [name, index] : stage->source.attributes)
                mesa.glBindAttribLocation(program, index, name.c_str());
        }
        mesa.glLinkProgram(program);
        GLint linked = 0;
        mesa.glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            char log[2048] = {};
            mesa.glGetProgramInfoLog(program, sizeof log, nullptr, log);
            std::string sources;
            for (const GlslTwinShader* const stage : current)
                if (stage != nullptr) sources += stage->source.glsl;
            fail(std::string("GLSL twins do not link: ") + log + "\n" + sources);
            mesa.glDeleteProgram(program);
            return programs[key] = 0;
        }
        return programs[key] = program;
    }

    // Every active uniform of the program from the registers of the stage that declares it:
    // "_GlobalsV." and "_GlobalsF." name the stages' globals, samplers take their unit.
    void writeUniforms(GLuint program) {
        GLint count = 0;
        mesa.glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        for (GLint i = 0; i < count; ++i) {
            char buffer[256] = {};
            GLint size = 0;
            GLenum type = 0;
            mesa.glGetActiveUniform(program, static_cast<GLuint>(i), sizeof buffer, nullptr,
                                    &size, &type, buffer);
            std::string name = buffer;
            if (name.compare(0, 3, "gl_") == 0) continue;
            GlslTwinShader* stage = current[1];
            for (const auto& [prefix, index] : {std::pair{"_GlobalsV.", 0}, {"_GlobalsF.", 1}})
                if (name.compare(0, std::strlen(prefix), prefix) == 0) {
                    stage = current[index];
                    name.erase(0, std::strlen(prefix));
                }
            if (stage == nullptr) continue;
            const bool array = name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0;
            if (array) name.erase(name.size() - 3);
            for (GLint element = 0; element < size; ++element) {
                const std::string leaf =
                    array ? name + "[" + std::to_string(element) + "]" : name;
                writeUniform(program, stage, leaf, type, element, array);
            }
        }
    }

    void writeUniform(GLuint program, const GlslTwinShader* stage, const std::string& leaf,
                      GLenum type, GLint element, bool array) {
        const std::string prefix = type == GL_SAMPLER_2D || type == GL_SAMPLER_CUBE ||
                                           type == GL_SAMPLER_3D || type == GL_SAMPLER_2D_SHADOW
                                       ? ""
                                       : (stage->fragment ? "_GlobalsF." : "_GlobalsV.");
        const GLint location = mesa.glGetUniformLocation(program, (prefix + leaf).c_str());
        const UniformShape* const shape = findUniformShape(type);
        const u32 rows = shape != nullptr ? shape->registers : 1;
        i64 first = stage->findRegister(leaf);
        // An array the table keeps as one leaf: its elements follow each other.
        if (first < 0 && array) {
            const i64 base = stage->findRegister(leaf.substr(0, leaf.find('[')));
            if (base >= 0) first = base + element * rows;
        }
        // Uniforms the ARB program left out are dead in it; a sampler outside the table
        // keeps the unit of its binding.
        if (location < 0 || first < 0) return;
        if (prefix.empty()) {
            mesa.glUniform1i(location, static_cast<GLint>(first));
            return;
        }
        if (shape == nullptr) {
            fail("uniform " + leaf + " of an unhandled type");
            return;
        }
        const std::vector<f32> registers = stage->readRegisters(static_cast<u32>(first), rows);
        std::vector<f32> values;
        for (u32 r = 0; r < rows; ++r)
            values.insert(values.end(), &registers[4 * r], &registers[4 * r + shape->components]);
        writeValues(location, type, values);
    }

    // Registers and components per register of a uniform type: the GLSL matrix's columns
    // are the Cg matrix's rows, one register each (the oracle's row-major workaround).
    struct UniformShape {
        GLenum type;
        u32 registers;
        u32 components;
    };
    static const UniformShape* findUniformShape(GLenum type) {
        static constexpr UniformShape shapes[] = {
            {GL_FLOAT, 1, 1},        {GL_FLOAT_VEC2, 1, 2},   {GL_FLOAT_VEC3, 1, 3},
            {GL_FLOAT_VEC4, 1, 4},   {GL_BOOL, 1, 1},         {GL_INT, 1, 1},
            {GL_FLOAT_MAT3, 3, 3},   {GL_FLOAT_MAT4, 4, 4},   {GL_FLOAT_MAT4x3, 4, 3},
            {GL_FLOAT_MAT3x4, 3, 4},
        };
        for (const UniformShape& shape : shapes)
            if (shape.type == type) return &shape;
        return nullptr;
    }

    void writeValues(GLint location, GLenum type, const std::vector<f32>& values) {
        const f32* const v = values.data();
        switch (type) {
        case GL_BOOL:
        case GL_INT:
            mesa.glUniform1i(location, static_cast<GLint>(v[0]));
            break;
        case GL_FLOAT:
            mesa.glUniform1fv(location, 1, v);
            break;
        case GL_FLOAT_VEC2:
            mesa.glUniform2fv(location, 1, v);
            break;
        case GL_FLOAT_VEC3:
            mesa.glUniform3fv(location, 1, v);
            break;
        case GL_FLOAT_VEC4:
            mesa.glUniform4fv(location, 1, v);
            break;
        case GL_FLOAT_MAT3:
            mesa.glUniformMatrix3fv(location, 1, GL_FALSE, v);
            break;
        case GL_FLOAT_MAT4:
            mesa.glUniformMatrix4fv(location, 1, GL_FALSE, v);
            break;
        case GL_FLOAT_MAT4x3:
            mesa.glUniformMatrix4x3fv(location, 1, GL_FALSE, v);
            break;
        default:
            mesa.glUniformMatrix3x4fv(location, 1, GL_FALSE, v);
        }
    }

    GlslTwinReport& report;
    std::mutex mutex;
    std::map<std::string, GlslTwinSource> twins; // by compiled-program record
    std::map<std::pair<GlslTwinShader*, GlslTwinShader*>, GLuint> programs;
    GlslTwinShader* current[2] = {};
    bool loaded = false;
};

inline GlslTwinShader::~GlslTwinShader() {
    device->forgetTwin(this);
    device->mesa.glDeleteShader(shader);
}

inline void GlslTwinShader::bind() {
    device->setCurrent(this, fragment);
}

inline void GlslTwinShader::unbind() {
    device->setCurrent(nullptr, fragment);
}
