/*
 * Turns a shader key into a vertex and a fragment Shader. getShaders looks in shadersByKey, then
 * among the programs of the cache file, and at last assembles, preprocesses and compiles source
 * text, or queues the key for buildDeferredShaders. Compiled shaders are shared twice, by the
 * digest of their processed source and by the digest of their code and custom tables. The list of
 * program records and the two maps from key to record index are filled by loading and building and
 * are what saveShaderCache writes, so a record must keep its index while a map names it.
 */
#include "base/render/ShaderBuilder.h"

#include "base/3d/FatalExit.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/ShaderProgramDesc.h"
#include "base/core/Log.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"
#include "base/io/FileUtil.h"
#include "base/io/PathUtil.h"
#include "base/render/Preprocessor.h"
#include "base/render/RenderDeviceType.h"
#include "base/render/RenderSettings.h"
#include "base/render/ShaderCacheFile.h"
#include "base/render/ShadowMapFormat.h"
#include "base/util/LzmaBuffer.h"
#include "base/util/Profiler.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Lets getInstance and findInstance read the builder without the lock. It points to what
// ownedInstance owns and is set after the constructor has finished.
std::atomic<ShaderBuilder*> currentInstance{nullptr};
std::mutex instanceLock; // guards the creation and deletion of the process's builder
// The owner of the builder; createInstance and deleteInstance replace or drop it while holding
// instanceLock.
std::unique_ptr<ShaderBuilder> ownedInstance;

// Reads a whole file through the file system; false when it cannot be opened or read.
bool readWholeFile(const char* path, std::string& out) {
    File* const file = FileSystem::getInstance().openFile(path, FileModeRead);
    if (file == nullptr) return false;
    // Deletes the file object on every return below.
    const std::unique_ptr<File> owned(file);
    const i32 size = file->getSize();
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    // A short read counts as a failure, so the caller never takes part of a file for the whole. An
    // empty file succeeds without a read.
    const bool read = size == 0 || file->read(out.data(), size) == size;
    file->close();
    return read;
}

bool writeWholeFile(const std::string& path, const void* data, size_t size) {
    File* const file = FileSystem::getInstance().openFile(path.c_str(), FileModeWrite);
    if (file == nullptr) return false;
    const std::unique_ptr<File> owned(file);
    // The result is kept rather than returned at once, because the file has to be closed after a
    // failed write too.
    const bool written =
        size == 0 || file->write(data, static_cast<i32>(size)) == static_cast<i32>(size);
    // Closing puts the new file in place of the old one, only when everything was written.
    return file->close() && written;
}

// Drops blanks before a blank or a line end and every carriage return, then every line
// feed followed by another.
void compactProcessedText(std::string& text) {
    // Both passes work in place; out never gets ahead of i, so no character is overwritten before
    // it is read. The second pass needs the first, which brings line feeds together by removing
    // what stood between them. "a  b \r\n\n\nc" becomes "a b\n\n\nc" and then "a b\nc". getShader
    // hashes the result, so texts that differ only in such blanks share one shader.
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') continue;
        if (c == ' ' && i + 1 < text.size() &&
            (text[i + 1] == ' ' || text[i + 1] == '\r' || text[i + 1] == '\n'))
            continue;
        text[out++] = c;
    }
    text.resize(out);
    out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        text[out++] = text[i];
    }
    text.resize(out);
}

} // namespace

// Replaces carriage returns without changing the length of the text.
void normalizeLineEnds(std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') continue;
        // A backslash continues a line only when it stands directly before the line feed. For
        // backslash, return, line feed the two characters are therefore swapped into blank,
        // backslash, line feed; a blank after the backslash would break macros of several lines.
        if (i > 0 && text[i - 1] == '\\') {
            text[i] = '\\';
            text[i - 1] = ' ';
        } else {
            text[i] = ' ';
        }
    }
}

// Once a builder exists this takes no lock. Threads that find none all go to createInstance, which
// checks again under the lock.
ShaderBuilder& ShaderBuilder::getInstance() {
    if (ShaderBuilder* const builder = currentInstance.load(std::memory_order_acquire))
        return *builder;
    return createInstance(RenderSettings::current().getShaderBuilderSetup());
}

// Keeps the present builder while the device is the same and replaces it otherwise. References to
// the old builder, and the shaders it owns, end with the replacement.
ShaderBuilder& ShaderBuilder::createInstance(const ShaderBuilderSetup& setup) {
    const std::lock_guard guard(instanceLock);
    if (!ownedInstance || ownedInstance->device != setup.device) {
        // Cleared before the old builder is destroyed, so findInstance does not hand it out
        // meanwhile.
        currentInstance.store(nullptr, std::memory_order_release);
        ownedInstance.reset();
        ownedInstance = std::make_unique<ShaderBuilder>(setup);
        currentInstance.store(ownedInstance.get(), std::memory_order_release);
    }
    return *ownedInstance;
}

// Unlike getInstance it does not create a builder; the result is null when there is none.
ShaderBuilder* ShaderBuilder::findInstance() {
    return currentInstance.load(std::memory_order_acquire);
}

void ShaderBuilder::deleteInstance() {
    const std::lock_guard guard(instanceLock);
    currentInstance.store(nullptr, std::memory_order_release);
    ownedInstance.reset();
}

// The order matters: the sources are joined before their line ends are changed, and the cache
// suffix must be known before the cache path is made and loaded. Without a device the traits keep
// their defaults and the suffix stays empty.
ShaderBuilder::ShaderBuilder(const ShaderBuilderSetup& setup) : device(setup.device) {
    preambles.push_back(buildShaderPreamble(device != nullptr ? device->getShaderPreamble() : ""));
    // The files are appended in this order, so each stage gets the shared text, then its
    // functions, then its main shader. The first file that fails stops the chain and leaves
    // sourcesLoaded false.
    sourcesLoaded = loadSourceFile("shared/shader/shared.cg", true, true) &&
                    loadSourceFile("shared/shader/functions_vs.cg", true, false) &&
                    loadSourceFile("shared/shader/functions_fs.cg", false, true) &&
                    loadSourceFile("shared/shader/shader_vs.cg", true, false) &&
                    loadSourceFile("shared/shader/shader_fs.cg", false, true);
    normalizeLineEnds(vertexSource);
    normalizeLineEnds(fragmentSource);
    if (device != nullptr) {
        traits.vertexShaderVersion = device->getVertexShaderVersion();
        traits.fragmentShaderVersion = device->getFragmentShaderVersion();
        traits.vendor = device->getVendor();
        traits.colorShadowMaps = usesColorShadowMaps(*device, setup.gpuProfile);
    }
    buildCacheSuffix(setup.deviceType);
    cacheFolder = setup.profileFolder + "shader_cache/";
    createDirectory(cacheFolder);
    // The suffix is part of the name, so devices with other shader versions or constant limits
    // keep separate cache files.
    wadPath = cacheFolder + "shader" + cacheSuffix + ".wad";
    loadShaderCache(wadPath);
    // The starting point for needsSave: what was just loaded does not count as new.
    savedHashCount = static_cast<u32>(vertexProgramByKey.size());
    savedProgramCount = static_cast<u32>(programs.size());
}

ShaderBuilder::~ShaderBuilder() = default;

bool ShaderBuilder::loadSourceFile(const char* path, bool toVertex, bool toFragment) {
    std::string text;
    if (!readWholeFile(path, text)) {
        const std::string message =
            std::string("Error: Could not find shaderbuilder data file '") + path + "'\n";
        fatalExit(message.c_str(), 1);
        // Matters if fatalExit returns: sourcesLoaded is then false and buildShaders makes
        // nothing.
        return false;
    }
    if (toVertex) vertexSource += text;
    if (toFragment) fragmentSource += text;
    return true;
}

// Joins what the compiled code depends on into a part of a file name. Versions 3 and 3 with limits
// 256 and 224 on OpenGL with an Nvidia device give "_3_3_256_224_OGL_NV_8". A device without
// shader support gives an empty suffix.
void ShaderBuilder::buildCacheSuffix(u32 deviceType) {
    cacheSuffix.clear();
    if (device == nullptr || !device->supportsShaders()) return;
    for (const u32 value :
         {device->getVertexShaderVersion(), device->getFragmentShaderVersion(),
          device->getMaxVertexShaderConstants(), device->getMaxFragmentShaderConstants()})
        cacheSuffix.append("_").append(std::to_string(value));
    cacheSuffix += deviceType == RenderDeviceOpenGL      ? "_OGL"
                   : deviceType == RenderDeviceDirect3D9 ? "_DX9"
                                                         : "_NULL";
    const u32 vendor = device->getVendor();
    // Any vendor other than these two shares "_UK".
    cacheSuffix += vendor == GpuVendorAti ? "_ATI" : vendor == GpuVendorNvidia ? "_NV" : "_UK";
    cacheSuffix += "_8";
}

// The leading :: picks the free function; the plain name would find this member instead.
void ShaderBuilder::appendVariantDefines(const ShaderKey& key, std::string& text) const {
    ::appendVariantDefines(text, key, traits);
}

// A null shader in the result means that its stage could not be built or that the key was queued.
// While builds are deferred, both are null even if one stage was found.
ShaderBuilder::ShaderPair ShaderBuilder::getShaders(const ShaderKey& key,
                                                    const CustomShaderParameters* customParameters,
                                                    const CustomShaderTextures* customTextures) {
    ++requestCount;
    Profiler& profiler = Profiler::getInstance();
    profiler.beginLabel(ProfilerLabelId::FindShaders);
    const KeyShaders* const known = shadersByKey.find(key);
    // A copy, because the stages found below are filled in step by step and go back into
    // shadersByKey only in buildMissingShaders.
    KeyShaders found = known != nullptr ? *known : KeyShaders{};
    profiler.endLabel(ProfilerLabelId::FindShaders);
    if (!found.hasVertex || !found.hasFragment) {
        fetchCachedShaders(key, found);
        if (defersBuild(found)) {
            // Asking again for a queued key reuses its entry. The inputs are copied, since the
            // build runs after this call has returned and the caller's tables may be gone by then.
            DeferredInputs& inputs = deferredBuilds[key];
            if (customParameters != nullptr) inputs.parameters = *customParameters;
            if (customTextures != nullptr) inputs.textures = *customTextures;
            return {nullptr, nullptr};
        }
        // Also called when the cache file supplied both stages: nothing is built then, but the
        // pair is stored for the next request.
        buildMissingShaders(key, found, customParameters, customTextures);
    }
    return {found.vertex, found.fragment};
}

// False without sources or a device, so a key that cannot be built is not queued.
bool ShaderBuilder::defersBuild(const KeyShaders& found) const {
    return deferringBuilds && !(found.hasVertex && found.hasFragment) && sourcesLoaded &&
           device != nullptr;
}

void ShaderBuilder::buildMissingShaders(const ShaderKey& key, KeyShaders& found,
                                        const CustomShaderParameters* customParameters,
                                        const CustomShaderTextures* customTextures) {
    buildShaders(key, found, customParameters, customTextures);
    // With neither stage present, as when there is no device, nothing is stored and a later
    // request tries again.
    if (found.hasVertex || found.hasFragment) shadersByKey.set(key, found);
}

void ShaderBuilder::buildDeferredShaders(const std::function<void(u32, u32)>& progress) {
    // Empties the queue before building, so keys queued from the progress callback go into a fresh
    // map and do not disturb this loop; they wait for the next call.
    const std::map<ShaderKey, DeferredInputs> pending = std::exchange(deferredBuilds, {});
    const u32 total = static_cast<u32>(pending.size());
    u32 done = 0;
    for (const auto& [key, inputs] : pending) {
        // The key may have become known since it was queued, so its state is looked up anew.
        const KeyShaders* const known = shadersByKey.find(key);
        KeyShaders found = known != nullptr ? *known : KeyShaders{};
        fetchCachedShaders(key, found);
        // Inputs that the request did not give are passed as null, just as in a direct build.
        buildMissingShaders(key, found, inputs.parameters ? &*inputs.parameters : nullptr,
                            inputs.textures ? &*inputs.textures : nullptr);
        // Called after each key, from 1 up to total; not called at all when nothing is queued.
        progress(++done, total);
    }
}

// The stages still missing, from the cache file when it holds them.
void ShaderBuilder::fetchCachedShaders(const ShaderKey& key, KeyShaders& found) {
    // wadData is set only by a successful load, so without a cache file there is nothing to
    // search.
    if (wadData == nullptr) return;
    Profiler& profiler = Profiler::getInstance();
    profiler.beginLabel(ProfilerLabelId::FindShaders);
    if (!found.hasVertex) {
        found.vertex = fetchCachedShader(key, true);
        // A miss leaves the flag false, so the stage is still built from source. In buildShaders,
        // by contrast, a null shader counts as found.
        found.hasVertex = found.vertex != nullptr;
    }
    if (!found.hasFragment) {
        found.fragment = fetchCachedShader(key, false);
        found.hasFragment = found.fragment != nullptr;
    }
    profiler.endLabel(ProfilerLabelId::FindShaders);
}

// The stages still missing, built from the sources (a failed build is found as null).
void ShaderBuilder::buildShaders(const ShaderKey& key, KeyShaders& found,
                                 const CustomShaderParameters* customParameters,
                                 const CustomShaderTextures* customTextures) {
    // Without sources or once the device is gone nothing is built.
    if ((found.hasVertex && found.hasFragment) || !sourcesLoaded || device == nullptr) return;
    // Counts keys rather than programs: one step even when both stages are built.
    ++builtVariantCount;
    const std::string defineText = buildDefineText(key);
    if (!found.hasVertex) {
        // A vertex program gets no custom texture list, so its custom texture table stays empty.
        found.vertex = getShader(defineText, key, true, customParameters, nullptr);
        // Set even when the result is null, so a stage that failed once is not built again for
        // each request of the key.
        found.hasVertex = true;
    }
    if (!found.hasFragment) {
        found.fragment = getShader(defineText, key, false, customParameters, customTextures);
        found.hasFragment = true;
    }
}

// The text is the same for both stages. Id 0 means no custom shader, and an id that is not
// registered gives empty defines.
std::string ShaderBuilder::buildDefineText(const ShaderKey& key) {
    const u32 customId = key.getCustomShaderId();
    const std::string customDefines = customId != 0 ? findCustomShader(customId).defines : "";
    return buildShaderDefineText(preambles.front(), key, traits, &customDefines);
}

// Finds or makes the shader of one stage. Equal processed text avoids the compiler; equal compiled
// code with equal custom tables avoids a second shader and a second cache record.
Shader* ShaderBuilder::getShader(const std::string& defineText, const ShaderKey& key, bool isVertex,
                                 const CustomShaderParameters* customParameters,
                                 const CustomShaderTextures* customTextures) {
    // The defines come first, as they select which parts of the source the preprocessor keeps.
    std::string text = defineText + (isVertex ? vertexSource : fragmentSource);
    // Custom code goes in before preprocessing, so it can use the macros and conditions of the
    // surrounding source.
    insertCustomCode(key.getCustomShaderId(), text);
    std::string processed;
    if (!preprocess(text, processed)) return nullptr;

    Md5Digest sourceDigest;
    computeMd5(processed.data(), processed.size(), sourceDigest);
    DigestMap& bySource = isVertex ? vertexBySource : fragmentBySource;
    // A null entry records an earlier failure with the same text and is returned without another
    // compile.
    if (const auto known = bySource.find(sourceDigest); known != bySource.end()) {
        // This key also has to name the program in the cache maps, or it would be missing from the
        // saved file.
        if (known->second != nullptr) addKeyForProgram(key, known->second);
        return known->second;
    }

    CompiledProgram compiled;
    if (!compile(processed, isVertex, compiled)) {
        writeErrorFile(key, isVertex, processed);
        // Remembered by source, so other keys that lead to the same text do not compile it again.
        bySource.emplace(sourceDigest, nullptr);
        return nullptr;
    }
    auto shader = std::make_unique<Shader>();
    shader->isVertex = isVertex;
    shader->deviceShader = device->createShaderObject(compiled);
    if (shader->deviceShader == nullptr) {
        bySource.emplace(sourceDigest, nullptr);
        return nullptr;
    }
    // Needs deviceShader from above and has to run before hashProgram, which reads the custom
    // tables filled here.
    Shader::mapParameters(*shader, customTextures, customParameters);

    const Md5Digest programDigest = hashProgram(compiled, *shader);
    auto& byProgram = isVertex ? vertexByProgram : fragmentByProgram;
    // Different sources can compile to the same program. The shader just made is then dropped
    // together with its device program, and the older one serves this key too.
    if (const auto same = byProgram.find(programDigest); same != byProgram.end()) {
        addKeyForProgram(key, same->second.get());
        bySource.emplace(sourceDigest, same->second.get());
        return same->second.get();
    }
    // Taken before the move, which empties the unique_ptr but leaves the shader at the same
    // address.
    Shader* const made = shader.get();
    byProgram.emplace(programDigest, std::move(shader));
    addProgram(compiled, key, made);
    bySource.emplace(sourceDigest, made);
    return made;
}

// The device must not be null, which buildShaders has checked. desc.source points into text and is
// valid just for this call.
bool ShaderBuilder::compile(const std::string& text, bool isVertex, CompiledProgram& out) {
    ShaderProgramDesc desc;
    desc.source = text.c_str();
    desc.sourceKind = ShaderSourceCg;
    std::strcpy(desc.entryPoint, isVertex ? "main_vp" : "main_fp");
    desc.isFragment = isVertex ? 0 : 1;
    // Counts attempts, so failed compiles are included.
    ++compileCount;
    return device->compileShaderProgram(desc, out);
}

// Writes the processed text that failed to compile into the cache folder, under a name made of the
// stage, the custom shader id and the key. The result of the write is ignored.
void ShaderBuilder::writeErrorFile(const ShaderKey& key, bool isVertex,
                                   const std::string& text) const {
    char name[512];
    const int length =
        std::snprintf(name, sizeof name, "%s%s_%d", cacheFolder.c_str(),
                      isVertex ? "errorVS" : "errorFS", static_cast<i32>(key.getCustomShaderId()));
    if (length < 0) return;
    // snprintf returns the full length even when it had to cut the name, so this also covers a cut
    // name. When the key text does not fit, the file is named without it.
    if (static_cast<size_t>(length) + ShaderKeyTextLength + 2 <= sizeof name)
        formatShaderKey(key, name + length);
    writeWholeFile(name, text.data(), text.size());
}

// Covers the custom tables as well as the code, because two shaders with equal code but different
// tables cannot stand in for each other.
Md5Digest ShaderBuilder::hashProgram(const CompiledProgram& program, const Shader& shader) const {
    const u16 counts[2] = {static_cast<u16>(shader.customTextureUnits.size()),
                           static_cast<u16>(shader.customParameterHandles.size())};
    Md5Context context;
    md5Init(context);
    // The counts go in first to mark where each table ends. Otherwise the texture units 1 and 2
    // would hash like the single parameter handle 0x0201 on a little-endian machine.
    md5Update(context, counts, sizeof counts);
    md5Update(context, shader.customTextureUnits.data(), shader.customTextureUnits.size());
    md5Update(context, shader.customParameterHandles.data(),
              shader.customParameterHandles.size() * sizeof(u16));
    if (program.data != nullptr) md5Update(context, program.data.get(), program.size);
    Md5Digest digest;
    md5Final(context, digest);
    return digest;
}

// Records the unpacked blob; saveShaderCache packs it later.
void ShaderBuilder::addProgram(const CompiledProgram& program, const ShaderKey& key,
                               Shader* shader) {
    ShaderProgramRecord record;
    record.shader = shader;
    record.ownedData = Shader::serialize(*shader, program, record.dataSize);
    // Points into the buffer of ownedData. Moving the record into the list keeps that buffer where
    // it is, so the pointer stays valid.
    record.data = record.ownedData.get();
    record.unpackedSize = record.dataSize;
    // The size before the push is the position of the new record.
    const u32 index = static_cast<u32>(programs.size());
    programs.push_back(std::move(record));
    // A key the cache file named but could not serve now names the new program.
    (shader->isVertex ? vertexProgramByKey : fragmentProgramByKey).insert_or_assign(key, index);
}

// The key maps hold record indices, so the shader is looked up by its address in the list. Several
// keys may name one record.
void ShaderBuilder::addKeyForProgram(const ShaderKey& key, Shader* shader) {
    for (u32 i = 0; i < programs.size(); ++i) {
        if (programs[i].shader != shader) continue;
        (shader->isVertex ? vertexProgramByKey : fragmentProgramByKey).insert_or_assign(key, i);
        return;
    }
    Log::getInstance().writeText("!!! internal error !!!\n");
}

void ShaderBuilder::insertCustomCode(u32 customId, std::string& text) {
    if (customId == 0) return;
    const CustomShaderCode code = findCustomShader(customId);
    for (const CodeInjection& injection : code.injections) {
        size_t position = text.find("//customPos_" + injection.name);
        if (position == std::string::npos) position = text.find("/*customPos_" + injection.name);
        if (position != std::string::npos) text.insert(position, injection.code + "\n");
    }
}

// The settings hold pointers to both strings, which therefore have to live until run returns. The
// output is compacted only on success.
bool ShaderBuilder::preprocess(const std::string& text, std::string& output) {
    PreprocessorSettings settings;
    settings.lineSync = false;
    settings.fileName = "shared/shader/tempFile.cg";
    settings.inputText = text.data();
    settings.inputLength = static_cast<u32>(text.size());
    settings.outputString = &output;
    Preprocessor preprocessor(settings);
    if (!preprocessor.run()) return false;
    compactProcessedText(output);
    return true;
}

// Returns an id computed from the code itself, so registering equal code again gives the same id
// and raises its reference count. Each successful call needs one releaseCustomShader. A result of
// 0 means failure and needs none.
u32 ShaderBuilder::registerCustomShader(const std::vector<CodeInjection>& injections,
                                        const std::string* defines) {
    std::string hashText;
    for (const CodeInjection& injection : injections)
        hashText += "$" + injection.name + "$" + injection.code;
    // Separates the injections from the defines: name "a" with code "b" and defines "c" is hashed
    // as "$a$b#c".
    hashText += "#";
    if (defines != nullptr) hashText += *defines;
    Md5Digest digest;
    computeMd5(hashText.data(), hashText.size(), digest);
    u32 id = 0;
    for (u32 word = 0; word < 4; ++word) {
        // Folds the 16 bytes of the digest into 32 bits by combining its four little-endian words
        // with exclusive or: words 1, 2, 4 and 8 would give 15.
        id ^= u32{digest[4 * word]} | (u32{digest[4 * word + 1]} << 8) |
              (u32{digest[4 * word + 2]} << 16) | (u32{digest[4 * word + 3]} << 24);
    }
    auto code = std::make_unique<CustomShaderCode>();
    code->injections = injections;
    code->defines = defines != nullptr ? *defines : "";
    code->referenceCount = 1;
    const auto existing = customShaders.find(id);
    // Id 0 is refused because keys use it for "no custom shader". An id already taken is accepted
    // only for the same code, as otherwise a key would stand for two different sources.
    if (id == 0 || (existing != customShaders.end() && !existing->second->sameCode(*code))) {
        Log::getInstance().writeText("Error: customShader hash collision\n");
        return 0;
    }
    if (existing != customShaders.end()) {
        ++existing->second->referenceCount;
        return id;
    }
    customShaders.emplace(id, std::move(code));
    return id;
}

// An unknown id is ignored. Dropping the last reference removes the code, while shaders already
// built from it stay.
void ShaderBuilder::releaseCustomShader(u32 id) {
    const auto found = customShaders.find(id);
    if (found == customShaders.end()) return;
    if (--found->second->referenceCount == 0) customShaders.erase(found);
}

// Returns a copy, so the caller can use it after the lock is released, even if the entry is
// removed meanwhile. An unknown id gives empty code.
CustomShaderCode ShaderBuilder::findCustomShader(u32 id) {
    const std::lock_guard guard(lock);
    const auto found = customShaders.find(id);
    return found != customShaders.end() ? *found->second : CustomShaderCode{};
}

u32 ShaderBuilder::getCustomShaderCount() {
    const std::lock_guard guard(lock);
    return static_cast<u32>(customShaders.size());
}

// 0 for an id that is not registered; a registered one has at least 1.
u32 ShaderBuilder::getCustomShaderReferences(u32 id) {
    const std::lock_guard guard(lock);
    const auto found = customShaders.find(id);
    return found != customShaders.end() ? found->second->referenceCount : 0;
}

// Deletes the device programs but keeps the Shader objects, so pointers handed out earlier still
// point to live shaders, now with a null deviceShader. The two program maps and restoredShaders
// together own the shaders the builder made.
void ShaderBuilder::releaseDeviceObjects() {
    const auto release = [](Shader& shader) {
        delete shader.deviceShader;
        // Keeps the destructor of Shader from deleting the program a second time.
        shader.deviceShader = nullptr;
    };
    for (auto& [digest, shader] : vertexByProgram)
        release(*shader);
    for (auto& [digest, shader] : fragmentByProgram)
        release(*shader);
    for (auto& shader : restoredShaders)
        release(*shader);
    // From here on nothing is compiled or restored, and createInstance with a real device makes a
    // new builder.
    device = nullptr;
}

// Destroys the shaders restored from the cache file, so pointers to them must no longer be used.
// Shaders compiled in this run stay alive in vertexByProgram and fragmentByProgram.
void ShaderBuilder::clearCache() {
    // The key caches may hold shaders restored from the file that goes.
    shadersByKey.clear();
    programs.clear();
    vertexProgramByKey.clear();
    fragmentProgramByKey.clear();
    restoredShaders.clear();
    packedProgramCount = 0;
    wadData.reset();
    wadSize = 0;
}

// The old cache is dropped first and stays dropped when the load fails. A false result is no
// obstacle to building, as missing programs are compiled from source.
bool ShaderBuilder::loadShaderCache(const std::string& path) {
    clearCache();
    std::string file;
    if (!readWholeFile(path.c_str(), file)) return false;
    const u32 size = static_cast<u32>(file.size());
    ShaderCacheContents contents;
    if (!readShaderCacheFile(reinterpret_cast<const u8*>(file.data()), size, contents)) {
        Log::getInstance().writeText(
            ("Warning: Ignoring damaged shader WAD '" + path + "'\n").c_str());
        return false;
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "Loading shader WAD '%s' ... %u hashes, %u shaders, %u bytes compressed\n",
                  path.c_str(), static_cast<u32>(contents.hashes.size()),
                  static_cast<u32>(contents.programs.size()), size);
    Log::getInstance().writeText(line);

    // The records point into this copy of the file, so it has to live as long as they do. Programs
    // stay packed here until a key asks for them.
    wadData = std::make_unique<u8[]>(size != 0 ? size : 1);
    std::memcpy(wadData.get(), file.data(), size);
    wadSize = size;
    programs.reserve(contents.programs.size());
    for (const ShaderCacheEntry& entry : contents.programs) {
        ShaderProgramRecord record;
        // A program whose bytes lie outside the file keeps no data and is never restored.
        if (entry.inside) {
            record.data = wadData.get() + entry.offset;
            record.dataSize = entry.packedSize;
        }
        record.unpackedSize = entry.unpackedSize;
        // A record without data is added too, since the hashes name programs by position and a gap
        // would shift the later ones.
        programs.push_back(std::move(record));
    }
    for (const ShaderCacheHash& hash : contents.hashes) {
        // The first entry of a repeated key wins, as emplace does not replace. Indices are taken
        // as the file gives them and checked where they are used.
        vertexProgramByKey.emplace(hash.key, hash.vertexIndex);
        fragmentProgramByKey.emplace(hash.key, hash.fragmentIndex);
    }
    // Everything loaded is packed already, so a save starts packing at the records after these.
    packedProgramCount = static_cast<u32>(programs.size());
    return true;
}

// Null means that the stage has to be built from source.
Shader* ShaderBuilder::fetchCachedShader(const ShaderKey& key, bool isVertex) {
    const auto& byKey = isVertex ? vertexProgramByKey : fragmentProgramByKey;
    const auto found = byKey.find(key);
    if (found == byKey.end()) return nullptr;
    const u32 index = found->second;
    // The index can come from the file and may lie past the list, so it is tested before the
    // access.
    if (index >= programs.size()) {
        Log::getInstance()
            .writeText("out of range access: ")
            .writeUInt(index)
            .writeText(" vs ")
            .writeUInt(static_cast<u32>(programs.size()))
            .writeText(" hash: ")
            .writeText(formatShaderKey(key).c_str())
            .writeText("\n");
        return nullptr;
    }
    ShaderProgramRecord& record = programs[index];
    // A program is unpacked once, at its first use; later keys that name the same record share the
    // shader.
    return record.shader != nullptr ? record.shader : restoreProgram(record, isVertex);
}

// Unpacks the blob and recreates the shader from it. On any failure the record is left without a
// shader and null is returned.
Shader* ShaderBuilder::restoreProgram(ShaderProgramRecord& record, bool isVertex) {
    // The unpacked size comes from the file: a program beyond the bound is not restored.
    if (device == nullptr || record.data == nullptr || record.unpackedSize == 0 ||
        record.unpackedSize > MaxCachedProgramSize)
        return nullptr;
    // Not zeroed: a file can claim the bound for every program, and a successful unpack
    // writes every byte.
    const auto blob = std::make_unique_for_overwrite<u8[]>(record.unpackedSize);
    if (!decompressLzma(record.data, record.dataSize, blob.get(), record.unpackedSize))
        return nullptr;
    auto shader = std::make_unique<Shader>();
    if (!Shader::deserialize(*shader, *device, blob.get(), record.unpackedSize, isVertex))
        return nullptr;
    // The record keeps a plain pointer and restoredShaders owns the shader; clearCache empties
    // both.
    record.shader = shader.get();
    restoredShaders.push_back(std::move(shader));
    return record.shader;
}

// True when vertex keys or programs were added since the last load or save. A key that merely
// moved to another existing program does not count.
bool ShaderBuilder::needsSave() const {
    return vertexProgramByKey.size() > savedHashCount || programs.size() > savedProgramCount;
}

// Packs the new programs, keeps the keys that have both stages, renumbers the programs they use
// and writes the file.
bool ShaderBuilder::saveShaderCache(const std::string& path) {
    // Noted before the write, so after a failed save needsSave stays false until something new is
    // added.
    savedHashCount = static_cast<u32>(vertexProgramByKey.size());
    savedProgramCount = static_cast<u32>(programs.size());
    // Records below packedProgramCount were loaded packed or packed by an earlier save; packing
    // them again would spoil them.
    for (u32 i = packedProgramCount; i < programs.size(); ++i) {
        ShaderProgramRecord& record = programs[i];
        size_t packedSize = 0;
        // The old buffer is freed by this assignment, after the call has finished reading it
        // through record.data. unpackedSize stays as it was, as restoring needs it.
        record.ownedData = compressLzmaSmall(record.data, record.dataSize, packedSize);
        record.data = record.ownedData.get();
        record.dataSize = static_cast<u32>(packedSize);
        packedProgramCount = i + 1;
    }

    // Only keys with both programs are written (a key with a failed half is built again
    // next run), and only the programs they name, in index order.
    std::vector<u32> newIndex(programs.size(), 0);
    std::vector<bool> named(programs.size(), false);
    std::vector<ShaderCacheHash> hashes;
    for (const auto& [key, vertexIndex] : vertexProgramByKey) {
        const auto fragment = fragmentProgramByKey.find(key);
        if (fragment == fragmentProgramByKey.end() || vertexIndex >= programs.size() ||
            fragment->second >= programs.size())
            continue;
        hashes.push_back({key, vertexIndex, fragment->second});
        named[vertexIndex] = named[fragment->second] = true;
    }
    std::vector<ShaderCacheProgram> written;
    for (u32 i = 0; i < programs.size(); ++i) {
        if (!named[i]) continue;
        // Closes the gaps left by programs that no key names. If 0, 2 and 3 of four are named,
        // they become 0, 1 and 2, and a hash naming 2 and 3 then names 1 and 2.
        newIndex[i] = static_cast<u32>(written.size());
        written.push_back({programs[i].data, programs[i].dataSize, programs[i].unpackedSize});
    }
    // A separate pass, because the new numbers are complete only after the loop above.
    for (ShaderCacheHash& hash : hashes) {
        hash.vertexIndex = newIndex[hash.vertexIndex];
        hash.fragmentIndex = newIndex[hash.fragmentIndex];
    }
    const std::vector<u8> bytes = writeShaderCacheFile(hashes, written);
    // Cleared so that a value found after a failure does not stem from an earlier call.
    errno = 0;
    // A failed write leaves the cache file that was there.
    if (!bytes.empty() && writeWholeFile(path, bytes.data(), bytes.size())) return true;
    // Copied at once, as the calls below can change errno.
    int error = errno;
    std::string failed = path;
    // The cache folder could not be made at start (a read-only profile folder, say): the
    // reason is the folder's, not the missing file's.
    std::string folder;
    getDirectoryPart(path, folder);
    // When making the folder succeeds now, the write is not repeated in this call and the result
    // is still false.
    if (error == ENOENT && !folder.empty() && !createDirectory(folder)) {
        error = errno;
        failed = folder;
    }
    logWriteFailure("the shader cache", failed, error);
    return false;
}
