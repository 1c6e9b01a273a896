#pragma once

#include "base/render/Shader.h"
#include "base/render/ShaderKey.h"
#include "base/render/ShaderKeyTable.h"
#include "base/util/Md5.h"
#include "base/util/Types.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class IRenderDevice;
struct CompiledProgram;

// One code injection of a custom shader: code placed before the "//customPos_<name>" (or
// "/*customPos_<name>") marker of the shader sources.
struct CodeInjection {
    std::string name;
    std::string code;

    friend bool operator==(const CodeInjection&, const CodeInjection&) = default;
};

// A registered custom shader: its injections and extra define text.
struct CustomShaderCode {
    std::vector<CodeInjection> injections;
    std::string defines;
    u32 referenceCount = 0;

    // Equal injections (pair by pair) and defines; the reference count is not compared.
    bool sameCode(const CustomShaderCode& other) const {
        return injections == other.injections && defines == other.defines;
    }
};

// One program of the shader cache: its data is the LZMA-packed blob (loaded programs and
// those packed by a save) or the unpacked ShaderBlob (compiled in this run).
struct ShaderProgramRecord {
    Shader* shader = nullptr; // null until the program is turned into a shader
    const u8* data = nullptr;
    u32 dataSize = 0; // packed size of a packed program, else the unpacked size
    u32 unpackedSize = 0;
    std::unique_ptr<u8[]> ownedData; // the bytes at data unless they lie in the file read
};

// Where the builder gets its sources, device and cache folder from.
struct ShaderBuilderSetup {
    IRenderDevice* device = nullptr;
    u32 deviceType = 0;        // RenderDeviceType: 0 OpenGL, 1 Direct3D 9, else console
    std::string profileFolder; // ends in a slash; the cache lives in its "shader_cache/"
    u32 gpuProfile = 1;        // hardware profile level, picks the shadow-map format
};

// Turns a ShaderKey into a compiled vertex and fragment program: assembles the engine's
// shader sources behind the key's define text, splices in custom shader code, preprocesses,
// compiles through the render device and wraps the result in a Shader. A key asked for
// before returns at once; a key whose processed text was compiled before reuses that
// program; identical compiled programs are shared. Compiled programs persist between runs
// in the shader cache file, read at construction and written at exit.
//
// getShaders and the cache run on the main thread. The custom-shader registry is guarded
// by lock, which callers hold around registerCustomShader and releaseCustomShader (custom
// shaders are loaded on the streaming thread too).
class ShaderBuilder {
public:
    using ShaderPair = std::pair<Shader*, Shader*>; // vertex, fragment

    // The process's builder, created on the first call from the setup of the current render
    // settings (the engine's device, device type, profile folder and hardware profile);
    // exactly once, whichever thread asks first.
    static ShaderBuilder& getInstance();
    // Makes the process's builder from setup, once per device: an existing builder is kept
    // while it works for the same device (not after its device objects were released).
    static ShaderBuilder& createInstance(const ShaderBuilderSetup& setup);
    // The builder when it exists, without creating it.
    static ShaderBuilder* findInstance();
    // Deletes the process's builder (the next getInstance makes a new one).
    static void deleteInstance();

    // A missing source file ends the process (exit code 1) through fatalExit; when a
    // replaced fatal-exit handler returns, the builder has no sources and builds nothing.
    explicit ShaderBuilder(const ShaderBuilderSetup& setup);
    ~ShaderBuilder();
    ShaderBuilder(const ShaderBuilder&) = delete;
    ShaderBuilder& operator=(const ShaderBuilder&) = delete;

    // The vertex and fragment shader of the key (either may be null). The vertex program
    // maps the custom parameters only, the fragment program both lists. The builder owns
    // the shaders.
    ShaderPair getShaders(const ShaderKey& key, const CustomShaderParameters* customParameters,
                          const CustomShaderTextures* customTextures);

    // While builds are deferred, a key that neither the table nor the cache file holds gives
    // no shaders: it is noted, with copies of its custom inputs, for buildDeferredShaders.
    // A start draws its first frames so, to build their shaders behind a progress display.
    void setDeferringBuilds(bool defer) { deferringBuilds = defer; }
    u32 getDeferredBuildCount() const { return static_cast<u32>(deferredBuilds.size()); }
    // Builds the noted keys; progress(done, total) is called after each one.
    void buildDeferredShaders(const std::function<void(u32, u32)>& progress);

    // Caller holds lock. The id of the code (the XOR of the MD5 words of its hash text), 0
    // on a collision; registering equal code again adds a reference.
    u32 registerCustomShader(const std::vector<CodeInjection>& injections,
                             const std::string* defines);
    // Caller holds lock. Drops one reference; the last removes the record.
    void releaseCustomShader(u32 id);
    // Under lock, a copy of the record of the id; an id that is not registered gives an
    // empty record (no injections, no defines).
    CustomShaderCode findCustomShader(u32 id);
    // The number of registered custom shaders and the reference count of an id (0 when
    // absent), under lock.
    u32 getCustomShaderCount();
    u32 getCustomShaderReferences(u32 id);

    // The shader cache file: read once at construction, written at exit.
    bool loadShaderCache(const std::string& path);
    bool saveShaderCache(const std::string& path);
    // Whether the run added keys or programs since the file was read or written.
    bool needsSave() const;
    Shader* fetchCachedShader(const ShaderKey& key, bool isVertex);

    // Deletes the device objects of every shader: the device goes before the builder does.
    // Afterwards the builder builds nothing.
    void releaseDeviceObjects();

    void appendVariantDefines(const ShaderKey& key, std::string& text) const;
    // Runs a define text and source through the preprocessor with the builder's settings
    // and compacts the result (blank runs, carriage returns and empty lines dropped).
    static bool preprocess(const std::string& text, std::string& output);
    // The whole define text of a key, as the builder puts it before the sources.
    std::string buildDefineText(const ShaderKey& key);

    u32 getBuiltVariantCount() const { return builtVariantCount; }
    const std::string& getCacheFolder() const { return cacheFolder; }
    const std::string& getCachePath() const { return wadPath; }
    const std::string& getCacheSuffix() const { return cacheSuffix; }
    const std::string& getVertexSource() const { return vertexSource; }
    const std::string& getFragmentSource() const { return fragmentSource; }
    const std::string& getPreamble() const { return preambles.front(); }
    const std::vector<ShaderProgramRecord>& getPrograms() const { return programs; }
    const std::map<ShaderKey, u32>& getVertexProgramsByKey() const { return vertexProgramByKey; }
    const std::map<ShaderKey, u32>& getFragmentProgramsByKey() const {
        return fragmentProgramByKey;
    }
    // Programs compiled in this run (the device's compiler was called this many times).
    u32 getCompileCount() const { return compileCount; }
    // Calls of getShaders so far, answered from the table or built.
    u32 getRequestCount() const { return requestCount; }
    bool hasDevice() const { return device != nullptr; }

    std::mutex lock; // guards customShaders

private:
    using DigestMap = std::map<Md5Digest, Shader*>;

    bool loadSourceFile(const char* path, bool toVertex, bool toFragment);
    void buildCacheSuffix(u32 deviceType);
    // One table serves both stages of a key, so that a known key costs one lookup.
    using KeyShaders = ShaderKeyShaders;
    void fetchCachedShaders(const ShaderKey& key, KeyShaders& found);
    void buildMissingShaders(const ShaderKey& key, KeyShaders& found,
                             const CustomShaderParameters* customParameters,
                             const CustomShaderTextures* customTextures);
    bool defersBuild(const KeyShaders& found) const;
    void buildShaders(const ShaderKey& key, KeyShaders& found,
                      const CustomShaderParameters* customParameters,
                      const CustomShaderTextures* customTextures);
    Shader* getShader(const std::string& defineText, const ShaderKey& key, bool isVertex,
                      const CustomShaderParameters* customParameters,
                      const CustomShaderTextures* customTextures);
    bool compile(const std::string& text, bool isVertex, CompiledProgram& out);
    void writeErrorFile(const ShaderKey& key, bool isVertex, const std::string& text) const;
    Md5Digest hashProgram(const CompiledProgram& program, const Shader& shader) const;
    void addProgram(const CompiledProgram& program, const ShaderKey& key, Shader* shader);
    void addKeyForProgram(const ShaderKey& key, Shader* shader);
    void insertCustomCode(u32 customId, std::string& text);
    // Restores the program of a record from its packed blob; null when it cannot.
    Shader* restoreProgram(ShaderProgramRecord& record, bool isVertex);
    void clearCache();

    // The custom inputs of a deferred key, kept until it is built.
    struct DeferredInputs {
        std::optional<CustomShaderParameters> parameters;
        std::optional<CustomShaderTextures> textures;
    };

    std::map<u32, std::unique_ptr<CustomShaderCode>> customShaders;
    std::map<ShaderKey, DeferredInputs> deferredBuilds;
    bool deferringBuilds = false;
    std::string vertexSource;
    std::string fragmentSource;
    ShaderKeyTable shadersByKey;
    DigestMap vertexBySource;
    DigestMap fragmentBySource;
    std::map<Md5Digest, std::unique_ptr<Shader>> vertexByProgram; // compiled in this run
    std::map<Md5Digest, std::unique_ptr<Shader>> fragmentByProgram;
    std::vector<std::unique_ptr<Shader>> restoredShaders; // made from the cache file
    std::vector<ShaderProgramRecord> programs;
    std::map<ShaderKey, u32> vertexProgramByKey;
    std::map<ShaderKey, u32> fragmentProgramByKey;
    u32 packedProgramCount = 0;
    std::unique_ptr<u8[]> wadData;
    u32 wadSize = 0;
    u32 builtVariantCount = 0;
    u32 compileCount = 0;
    u32 requestCount = 0;
    std::string cacheFolder;
    std::string wadPath;
    u32 savedHashCount = 0;
    u32 savedProgramCount = 0;
    std::vector<std::string> preambles;
    std::string cacheSuffix;
    IRenderDevice* device = nullptr;
    ShaderDeviceTraits traits;
    bool sourcesLoaded = false;
};

// The largest unpacked program the cache restores (a bound on what a damaged or hostile
// file can make the builder allocate).
inline constexpr u32 MaxCachedProgramSize = 16u << 20;

// Turns every carriage return into a blank, so that the length of the text stays; a
// backslash before it moves onto its place (a blank takes the backslash's), so that a
// line continuation still stands right before the line feed.
void normalizeLineEnds(std::string& text);
