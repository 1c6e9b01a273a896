/*
 * Parses a Y3D scene with expat and builds a detached node tree from it, driven by a table of
 * element rows. loadFile opens the file and parse feeds it in chunks; expat then calls
 * onStartElement and onEndElement, which find each element among the children allowed by the row
 * on top of elementStack and run its handlers. Handlers share the loader's id maps, so a section
 * must come after those it looks things up in. Once parsing is done, emitter links are resolved
 * and the maps released, unless releases are deferred. finish takes the root out of the loader and
 * deletes the loader.
 */
#include "base/loader/Y3DLoader.h"

#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/core/ResourceManager.h"
#include "base/core/StreamQueue.h"
#include "base/core/Streamable.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"
#include "base/io/PathUtil.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DPaths.h"
#include "base/navigation/NavigationMesh.h"
#include "base/physics/IPhysicsContextProvider.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/render/MaterialManager.h"
#include "base/render/Texture.h"
#include "base/scene/BkShape.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/TransformGroup.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"
#include "base/terrain/ParticleSystem.h"
#include "base/util/PerformanceCounter.h"

#include <expat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr u8 End = Y3DLoader::EndOfChildren;
constexpr u32 ChunkSize = 8192;
constexpr u32 SynchronousQueueCapacity = 50;

// Shared by all loaders, like the script host below, which is a plain pointer that nothing here
// deletes.
Y3DLoader::Clock loadClock = readPerformanceCounter;
LuaScriptSystem* scriptSystem = nullptr;

// The three overloads let the templates below pick the right manager from the pointer type alone.
void releaseNow(Texture* texture) {
    ResourceManager::getInstance().releaseResource(texture);
}
void releaseNow(BkMaterial* material) {
    MaterialManager::getInstance().releaseMaterial(material);
}
void releaseNow(CustomShader* shader) {
    MaterialManager::getInstance().releaseCustomShader(shader);
}

template <typename Object>
void releaseOrDefer(bool defer, std::vector<Object*>& deferred, Object* object) {
    // Empty slots may be passed in; null is neither queued nor released.
    if (object == nullptr) return;
    if (defer)
        deferred.push_back(object);
    else
        releaseNow(object);
}

template <typename Object>
void releaseAll(std::vector<Object*>& objects) {
    // The list is emptied before the first release, so a second call finds nothing and no object
    // is released twice.
    for (Object* const object : std::exchange(objects, {})) releaseNow(object);
}

} // namespace

// Rows without handlers belong to sections whose elements are read elsewhere or not yet:
// their elements are admitted and their subtrees walked, but nothing is built from them.
#define NODE_CHILDREN {41, 42, 43, 44, 45, 46, 48, 47, End}
// The child lists hold row positions, so each row's id must equal its index, and a new row also
// needs NumElements raised. Names need to be unique only among siblings: "v" is row 21 in a
// triangle set, 29 in a navigation mesh and 35 in a chunk. Row 0 stands for anything unknown; it
// has no handlers and its only child name is empty, which no XML element matches, so everything
// nested in an unknown element is unknown too.
const Y3DLoader::Element Y3DLoader::elements[NumElements] = {
    {"", 0, nullptr, nullptr, {0, End}},
    {"", 1, nullptr, nullptr, {2, End}},
    {"y3D", 2, startRootElement, nullptr, {3, 5, 16, 36, 40, 56, 62, End}},
    {"Files", 3, nullptr, nullptr, {4, End}},
    {"File", 4, startFile, nullptr, {End}},
    {"Materials", 5, nullptr, nullptr, {6, End}},
    {"Material", 6, startMaterial, endMaterial, {7, 8, 9, 10, 11, 12, 13, 14, 15, End}},
    {"Texture", 7, startTexture, nullptr, {End}},
    {"Normalmap", 8, startNormalmap, nullptr, {End}},
    {"Glossmap", 9, startGlossmap, nullptr, {End}},
    {"Emissivemap", 10, startEmissivemap, nullptr, {End}},
    {"Reflectionmap", 11, startReflectionmap, nullptr, {End}},
    {"Refractionmap", 12, startRefractionmap, nullptr, {End}},
    {"DepthBlendmap", 13, startDepthBlendmap, nullptr, {End}},
    {"Custommap", 14, startCustommap, nullptr, {End}},
    {"CustomParameter", 15, startCustomParameter, nullptr, {End}},
    {"Shapes", 16, startShapes, nullptr, {17, 19, 26, 27, 32, End}},
    {"NurbsCurve", 17, startNurbsCurve, endNurbsCurve, {18, End}},
    {"cv", 18, startControlVertex, nullptr, {End}},
    {"IndexedTriangleSet", 19, startIndexedTriangleSet, endIndexedTriangleSet, {20, 22, 24, End}},
    {"Vertices", 20, startVertices, nullptr, {21, End}},
    {"v", 21, startVertex, nullptr, {End}},
    {"Triangles", 22, startTriangles, nullptr, {23, End}},
    {"t", 23, startTriangle, nullptr, {End}},
    {"Subsets", 24, startSubsets, nullptr, {25, End}},
    {"Subset", 25, startSubset, nullptr, {End}},
    {"Precipitation", 26, startPrecipitation, nullptr, {End}},
    {"NavigationMesh", 27, startNavigationMesh, endNavigationMesh, {28, 30, End}},
    {"Vertices", 28, nullptr, nullptr, {29, End}},
    {"v", 29, startNavigationVertex, nullptr, {End}},
    {"Nodes", 30, nullptr, nullptr, {31, End}},
    {"Node", 31, startNavigationNode, nullptr, {End}},
    {"PrefracturedMesh", 32, startPrefracturedMesh, endPrefracturedMesh, {33, End}},
    {"Chunks", 33, startChunks, nullptr, {34, End}},
    {"c", 34, startChunk, nullptr, {35, End}},
    {"v", 35, startChunkVertex, nullptr, {End}},
    {"Dynamics", 36, nullptr, nullptr, {37, End}},
    {"ParticleSystem", 37, startParticleSystem, endParticleSystem, {38, 39, End}},
    {"Gravity", 38, startGravity, nullptr, {End}},
    {"Air", 39, startAir, nullptr, {End}},
    {"Scene", 40, startScene, endScene, NODE_CHILDREN},
    {"TransformGroup", 41, startTransformGroup, endNodeElement, NODE_CHILDREN},
    {"Shape", 42, startShape, endNodeElement, NODE_CHILDREN},
    {"Camera", 43, startCamera, endNodeElement, NODE_CHILDREN},
    {"Light", 44, startLight, endNodeElement, NODE_CHILDREN},
    {"Dynamic", 45, startDynamic, endNodeElement, NODE_CHILDREN},
    {"AudioSource", 46, startAudioSource, endNodeElement, NODE_CHILDREN},
    {"NavigationMesh", 47, startNavigationMeshNode, endNodeElement, NODE_CHILDREN},
    {"TerrainTransformGroup", 48, startTerrainTransformGroup, endTerrainTransformGroup, {49, End}},
    {"Layers", 49, nullptr, nullptr, {50, 51, 52, 54, 55, End}},
    {"Layer", 50, startLayer, nullptr, {End}},
    {"FoliageLayer", 51, startFoliageLayer, nullptr, {End}},
    {"FoliageMultiLayer", 52, startFoliageMultiLayer, endFoliageMultiLayer, {53, End}},
    {"FoliageSubLayer", 53, startFoliageSubLayer, nullptr, {End}},
    {"DetailLayer", 54, startDetailLayer, nullptr, {End}},
    {"InfoLayer", 55, startInfoLayer, nullptr, {End}},
    {"Animation", 56, nullptr, nullptr, {57, End}},
    {"AnimationSets", 57, nullptr, nullptr, {58, End}},
    {"AnimationSet", 58, startAnimationSet, endAnimationSet, {59, End}},
    {"Clip", 59, startClip, endClip, {60, End}},
    {"Keyframes", 60, startKeyframes, endKeyframes, {61, End}},
    {"Keyframe", 61, startKeyframe, nullptr, {End}},
    {"UserAttributes", 62, nullptr, nullptr, {63, End}},
    {"UserAttribute", 63, startUserAttribute, nullptr, {64, End}},
    {"Attribute", 64, startAttribute, nullptr, {End}},
};
#undef NODE_CHILDREN

Y3DLoader::Y3DLoader() = default;

// Runs on the main thread, so the deferred releases go now.
Y3DLoader::~Y3DLoader() {
    // Must come first: otherwise the releases below would only be queued again. Objects queued
    // during the load are released at the end of releaseIdMaps.
    deferReleases = false;
    releaseMaterialReferences();
    releaseIdMaps();
    // Null after finish has taken the root, so a scene that was handed out survives its loader.
    delete sceneRoot;
}

void Y3DLoader::releaseTexture(Texture* texture) {
    releaseOrDefer(deferReleases, deferredTextures, texture);
}

void Y3DLoader::releaseMaterial(BkMaterial* material) {
    releaseOrDefer(deferReleases, deferredMaterials, material);
}

void Y3DLoader::releaseCustomShader(CustomShader* shader) {
    releaseOrDefer(deferReleases, deferredShaders, shader);
}

void Y3DLoader::setScriptSystem(LuaScriptSystem* host) {
    scriptSystem = host;
}

void Y3DLoader::setClock(Clock clock) {
    // Null puts the default counter back, which lets a test undo its own clock.
    loadClock = clock != nullptr ? clock : readPerformanceCounter;
}

TransformGroup* Y3DLoader::findNode(u32 nodeId) const {
    const auto it = nodeMap.find(nodeId);
    return it != nodeMap.end() ? it->second : nullptr;
}

void Y3DLoader::addFile(u32 fileId, const std::string& path) {
    fileMap.emplace(fileId, path);
}

void Y3DLoader::addMaterial(u32 materialId, BkMaterial* material) {
    // emplace leaves an existing entry alone, so for a repeated id the reference passed in has no
    // holder and is given back at once.
    if (!materialMap.emplace(materialId, material).second) releaseMaterial(material);
}

void Y3DLoader::addShape(u32 shapeId, BkShape* shape) {
    // The loader owns the shape either way, so one with a repeated id is deleted here and the
    // caller must not use it afterwards.
    if (!shapeMap.emplace(shapeId, shape).second) delete shape;
}

void Y3DLoader::addNavigationMesh(u32 shapeId, NavigationMesh* mesh) {
    if (navigationMeshMap.emplace(shapeId, mesh).second)
        mesh->addRef();
    else if (mesh->getRefCount() == 0)
        delete mesh;
}

void Y3DLoader::releaseIdMaps() {
    for (const auto& [id, shape] : shapeMap) delete shape;
    shapeMap.clear();
    for (const auto& [id, mesh] : navigationMeshMap) {
        // The loader's reference may be the last one; a mesh that scene nodes still hold lives on.
        if (mesh->removeRef() == 0) delete mesh;
    }
    navigationMeshMap.clear();
    // Goes straight to the manager and not through releaseMaterial, because both callers here,
    // loadFile and the destructor, get this far only with deferral off.
    for (const auto& [id, material] : materialMap)
        MaterialManager::getInstance().releaseMaterial(material);
    materialMap.clear();
    for (const auto& [id, prototype] : dynamicMap) delete prototype;
    dynamicMap.clear();
    releaseDeferred();
}

void Y3DLoader::releaseDeferred() {
    releaseAll(deferredMaterials);
    releaseAll(deferredShaders);
    releaseAll(deferredTextures);
}

// Runs after the whole file is read, as a "Dynamic" may name a node that comes later in the scene.
void Y3DLoader::resolveEmitterLinks() {
    for (const EmitterLink& link : emitterLinks) {
        TransformGroup* const node = findNode(link.nodeId);
        // The class bits justify the static_cast. An unknown id or a node that is no shape is
        // passed over, and its particle system gets no emitter from here.
        if (node != nullptr && (node->getClassBits() & EntityClassBkShape) != 0)
            link.particles->createEmitterShape(static_cast<BkShape*>(node));
    }
    emitterLinks.clear();
}

void Y3DLoader::onStartElement(void* userData, const char* name, const char** attributes) {
    Y3DLoader& loader = *static_cast<Y3DLoader*>(userData);
    // Counted before the abort test, as in onEndElement, so depth stays balanced for callbacks
    // that still arrive after an abort.
    ++loader.depth;
    if (loader.aborted) return;
    u8 matched = UnknownElement;
    for (const u8 child : elements[loader.elementStack.back()].children) {
        if (child == End) break;
        // The first match in list order wins; without one, matched stays at the unknown row, whose
        // start handler is null.
        if (equalNames(elements[child].name, name)) {
            matched = child;
            break;
        }
    }
    // The handler runs before the push, so the parent's row is still on top of the stack while it
    // works.
    if (const StartHandler start = elements[matched].start) start(loader, name, attributes);
    // Unknown elements are pushed as well, because each end tag pops one entry and the two must
    // pair up.
    loader.elementStack.push_back(matched);
}

void Y3DLoader::onEndElement(void* userData, const char* name) {
    Y3DLoader& loader = *static_cast<Y3DLoader*>(userData);
    --loader.depth;
    if (loader.aborted) return;
    // The end handler runs before the pop, while its own row is still on top.
    if (const EndHandler end = elements[loader.elementStack.back()].end) end(loader, name);
    if (!loader.elementStack.empty()) loader.elementStack.pop_back();
}

void Y3DLoader::startRootElement(Y3DLoader& loader, const char*, const char** attributes) {
    const char* const version = findAttribute(attributes, "version");
    // The text must match exactly: "1.60" is refused just like a missing version.
    if (version == nullptr || std::strcmp(version, "1.6") != 0) {
        Log::getInstance()
            .writeText("Error: Incorrect y3d version. Version 1.6 required. File ")
            .writeText(loader.fileName.c_str())
            .writeText("\n");
        // This does not stop expat at once. The callbacks ignore what is left of the current
        // chunk, then parse returns false.
        loader.aborted = true;
    }
    if (const char* const name = findAttribute(attributes, "name")) loader.sceneName = name;
}

bool Y3DLoader::parse(File& file) {
    // The parser has no owning wrapper, so each way out of this function from here on has to free
    // it.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        Log::getInstance().writeText("Error: Couldn't allocate memory for expat parser\n");
        return false;
    }
    XML_SetElementHandler(parser, onStartElement, onEndElement);
    XML_SetUserData(parser, this);
    if (!file.isOpen()) {
        XML_ParserFree(parser);
        return false;
    }
    char buffer[ChunkSize];
    for (;;) {
        // A file of 20000 bytes comes in as 8192, 8192 and 3616 bytes, if reads are full. Elements
        // may be split across chunks, as expat keeps its state between calls.
        const i32 size = file.read(buffer, ChunkSize);
        if (size < 0 || file.hasError()) break;
        // A read that brings nothing ends the file too, whatever the file says.
        const bool isFinal = file.isEof() || size == 0;
        // With isFinal set expat also checks that the document is complete, so a file that ends
        // with open elements is reported as a parse error here.
        if (XML_Parse(parser, buffer, size, isFinal) == XML_STATUS_ERROR) {
            Log::getInstance()
                .writeText("Error: Parse error in ")
                .writeText(fileName.c_str())
                .writeText(" at line ")
                .writeUInt(static_cast<u32>(XML_GetCurrentLineNumber(parser)))
                .writeText(":\n")
                .writeText(XML_ErrorString(XML_GetErrorCode(parser)))
                .writeText("\n");
            failed = true;
        }
        if (isFinal || failed || aborted) {
            XML_ParserFree(parser);
            // An abort by a handler gives false without setting failed, so hasFailed and isAborted
            // tell the two cases apart.
            return !failed && !aborted;
        }
    }
    // Reached only through the break after a failed read.
    Log::getInstance().writeText("Error: Read error\n");
    failed = true;
    XML_ParserFree(parser);
    return false;
}

bool Y3DLoader::loadFile(StreamQueue* queue, const char* name, bool logLoad) {
    streamQueue = queue;
    fileName = normalizePath(name);
    const std::size_t slash = fileName.rfind('/');
    // The slash is kept, so that names can be appended directly: "data/maps/a.y3d" gives
    // "data/maps/", and a bare "a.y3d" gives an empty directory.
    baseDirectory = slash != std::string::npos ? fileName.substr(0, slash + 1) : "";
    const u64 start = loadClock();
    if (!isReadableScenePath(name)) return false;
    std::unique_ptr<File> file(FileSystem::getInstance().openFile(name, FileModeRead));
    if (!file) return false;
    const i64 size = file->getSize64();
    const bool parsed = parse(*file);
    file.reset();
    if (parsed) resolveEmitterLinks();
    // A deferred load keeps its maps until the destructor. Otherwise they go now, for a failed
    // parse as well, and pointers from findShape or findMaterial must not be used after this.
    if (!deferReleases) releaseIdMaps();
    const f64 milliseconds = ticksToMilliseconds(loadClock() - start);
    if (parsed && logLoad) {
        char text[64];
        // The factor is 1 / 1048576, so 2097152 bytes are logged as 2.00mb.
        std::snprintf(text, sizeof(text), "%.2fmb in %.2f", static_cast<f64>(size) * 9.5367431640625e-07,
                      milliseconds);
        Log::getInstance().writeText(name).writeText(" (").writeText(text).writeText(" ms)\n");
    }
    return parsed;
}

Y3DLoader* Y3DLoader::create(const char* fileName, StreamQueue* queue, bool logLoad) {
    std::unique_ptr<Y3DLoader> loader = std::make_unique<Y3DLoader>();
    return loader->loadFile(queue, fileName, logLoad) ? loader.release() : nullptr;
}

void Y3DLoader::callOnCreateCallbacks(const std::vector<u32>& nodeIds) {
    if (scriptSystem == nullptr) return;
    for (const u32 id : nodeIds) {
        // Looked up afresh for each id, because an earlier callback may have deleted the node. The
        // cast relies on the list holding only ids of scene graph nodes.
        auto* const node = static_cast<ScenegraphNode*>(EntityManager::getInstance().getEntity(id));
        const UserAttributeValue* const callback =
            node != nullptr ? node->getUserAttribute("onCreate") : nullptr;
        if (callback == nullptr || callback->getString().empty()) continue;
        // A copy: the name is the node's, and the callback may delete its node.
        const std::string name = callback->getString();
        ScriptCallFrame frame;
        frame.args[0].setNumber(id);
        scriptSystem->callFunction(name.c_str(), nullptr, &frame, 1, 0);
    }
}

TransformGroup* Y3DLoader::finish(Y3DLoader* loader, bool addToPhysics, bool callOnCreate) {
    if (loader == nullptr) return nullptr;
    // Takes ownership before anything else, so the loader is deleted on each return below, after
    // the callbacks have used its id list.
    std::unique_ptr<Y3DLoader> owned(loader);
    // Taking the root out keeps the loader's destructor from deleting the scene that is returned.
    TransformGroup* const root = std::exchange(loader->sceneRoot, nullptr);
    if (root == nullptr) return nullptr;
    // Read before the callbacks run, since root may point to a deleted node afterwards; the last
    // line only compares the pointer.
    const u32 rootId = root->getId();
    // Physics comes before the callbacks, so scripts find the scene already added.
    if (addToPhysics) IPhysicsContextProvider::current().getPhysicsContext()->addToPhysics(root);
    if (callOnCreate) callOnCreateCallbacks(loader->onCreateNodeIds);
    // A callback may have deleted the root.
    return EntityManager::getInstance().getEntity(rootId) == root ? root : nullptr;
}

TransformGroup* loadY3DScene(const char* fileName, bool addToPhysics, bool callOnCreate,
                             bool logLoad) {
    // Static, so the same queue serves each call and must be left empty for the next one.
    static StreamQueue queue(SynchronousQueueCapacity);
    Y3DLoader* const loader = Y3DLoader::create(fileName, &queue, logLoad);
    TransformGroup* const root = Y3DLoader::finish(loader, addToPhysics, callOnCreate);
    const StreamTargets& targets = getStreamTargets();
    // Also runs after a failed load, where finish got null and returned null: items queued before
    // the failure must not stay behind.
    while (Streamable* const item = queue.takeNext()) {
        // Items that are already streamed in are taken off the queue but not loaded a second time.
        if (!item->isStreamed())
            item->streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
    }
    queue.clear();
    return root;
}
