/*
 * Loads a Y3D scene file by feeding it to expat and following the parser through a table of
 * elements. create makes a loader and loadFile reads the file into it; parse passes on the chunks,
 * and expat calls onStartElement and onEndElement, which find the table row and run its handlers.
 * A stack of row numbers tracks the open elements, and the flags failed and aborted make a load
 * come back as null. finish comes after create, since it takes the scene root out and deletes the
 * loader; loadY3DScene runs the whole sequence and then streams in what was queued.
 */
#include "base/scene/Y3DLoader.h"

#include "base/app/EngineManager.h"
#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/core/StreamQueue.h"
#include "base/core/Streamable.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"
#include "base/io/PathUtil.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/TransformGroup.h"
#include "base/scene/Y3DAttributes.h"
#include "base/scene/Y3DPaths.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"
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

// Shared by all loaders and never null, because setClock turns null back into the default;
// loadFile calls it without a check.
Y3DLoader::Clock loadClock = readPerformanceCounter;
// Not owned; while it is null, callOnCreateCallbacks returns at once.
LuaScriptSystem* scriptSystem = nullptr;

} // namespace

// Rows without handlers belong to sections whose elements are read elsewhere or not yet:
// their elements are admitted and their subtrees walked, but nothing is built from them.
#define NODE_CHILDREN {41, 42, 43, 44, 45, 46, 48, 47, End}
// Child lists hold row positions, so a row's place in the table must equal its id, and a row
// inserted in the middle shifts every number after it. The same name may appear in several rows,
// because the parent decides which one is meant: "v" is row 21 under the Vertices of an
// IndexedTriangleSet, 29 under those of a NavigationMesh and 35 under "c". With End included, a
// list has to fit into MaxChildren entries.
const Y3DLoader::Element Y3DLoader::elements[NumElements] = {
    {"", 0, nullptr, nullptr, {0, End}},
    {"", 1, nullptr, nullptr, {2, End}},
    {"y3D", 2, startRootElement, nullptr, {3, 5, 16, 36, 40, 56, 62, End}},
    {"Files", 3, nullptr, nullptr, {4, End}},
    {"File", 4, nullptr, nullptr, {End}},
    {"Materials", 5, nullptr, nullptr, {6, End}},
    {"Material", 6, nullptr, nullptr, {7, 8, 9, 10, 11, 12, 13, 14, 15, End}},
    {"Texture", 7, nullptr, nullptr, {End}},
    {"Normalmap", 8, nullptr, nullptr, {End}},
    {"Glossmap", 9, nullptr, nullptr, {End}},
    {"Emissivemap", 10, nullptr, nullptr, {End}},
    {"Reflectionmap", 11, nullptr, nullptr, {End}},
    {"Refractionmap", 12, nullptr, nullptr, {End}},
    {"DepthBlendmap", 13, nullptr, nullptr, {End}},
    {"Custommap", 14, nullptr, nullptr, {End}},
    {"CustomParameter", 15, nullptr, nullptr, {End}},
    {"Shapes", 16, nullptr, nullptr, {17, 19, 26, 27, 32, End}},
    {"NurbsCurve", 17, nullptr, nullptr, {18, End}},
    {"cv", 18, nullptr, nullptr, {End}},
    {"IndexedTriangleSet", 19, nullptr, nullptr, {20, 22, 24, End}},
    {"Vertices", 20, nullptr, nullptr, {21, End}},
    {"v", 21, nullptr, nullptr, {End}},
    {"Triangles", 22, nullptr, nullptr, {23, End}},
    {"t", 23, nullptr, nullptr, {End}},
    {"Subsets", 24, nullptr, nullptr, {25, End}},
    {"Subset", 25, nullptr, nullptr, {End}},
    {"Precipitation", 26, nullptr, nullptr, {End}},
    {"NavigationMesh", 27, nullptr, nullptr, {28, 30, End}},
    {"Vertices", 28, nullptr, nullptr, {29, End}},
    {"v", 29, nullptr, nullptr, {End}},
    {"Nodes", 30, nullptr, nullptr, {31, End}},
    {"Node", 31, nullptr, nullptr, {End}},
    {"PrefracturedMesh", 32, nullptr, nullptr, {33, End}},
    {"Chunks", 33, nullptr, nullptr, {34, End}},
    {"c", 34, nullptr, nullptr, {35, End}},
    {"v", 35, nullptr, nullptr, {End}},
    {"Dynamics", 36, nullptr, nullptr, {37, End}},
    {"ParticleSystem", 37, nullptr, nullptr, {38, 39, End}},
    {"Gravity", 38, nullptr, nullptr, {End}},
    {"Air", 39, nullptr, nullptr, {End}},
    {"Scene", 40, startScene, nullptr, NODE_CHILDREN},
    {"TransformGroup", 41, startTransformGroup, endNodeElement, NODE_CHILDREN},
    {"Shape", 42, nullptr, nullptr, NODE_CHILDREN},
    {"Camera", 43, nullptr, nullptr, NODE_CHILDREN},
    {"Light", 44, nullptr, nullptr, NODE_CHILDREN},
    {"Dynamic", 45, nullptr, nullptr, NODE_CHILDREN},
    {"AudioSource", 46, nullptr, nullptr, NODE_CHILDREN},
    {"NavigationMesh", 47, nullptr, nullptr, NODE_CHILDREN},
    {"TerrainTransformGroup", 48, nullptr, nullptr, {49, End}},
    {"Layers", 49, nullptr, nullptr, {50, 51, 52, 54, 55, End}},
    {"Layer", 50, nullptr, nullptr, {End}},
    {"FoliageLayer", 51, nullptr, nullptr, {End}},
    {"FoliageMultiLayer", 52, nullptr, nullptr, {53, End}},
    {"FoliageSubLayer", 53, nullptr, nullptr, {End}},
    {"DetailLayer", 54, nullptr, nullptr, {End}},
    {"InfoLayer", 55, nullptr, nullptr, {End}},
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

// Constructor and destructor are defined here because the header only forward-declares the types
// its unique_ptr members own, and destroying those members needs the complete types.
Y3DLoader::Y3DLoader() = default;

Y3DLoader::~Y3DLoader() {
    // finish sets sceneRoot to null before the loader goes, so a scene it handed out survives
    // this; after a failed load the partly built tree is still here to delete.
    delete sceneRoot;
}

void Y3DLoader::setScriptSystem(LuaScriptSystem* host) {
    scriptSystem = host;
}

void Y3DLoader::setClock(Clock clock) {
    loadClock = clock != nullptr ? clock : readPerformanceCounter;
}

TransformGroup* Y3DLoader::findNode(u32 nodeId) const {
    const auto it = nodeMap.find(nodeId);
    return it != nodeMap.end() ? it->second : nullptr;
}

// Compares the name only with the children that the innermost open element admits. A name not
// admitted there becomes UnknownElement, whose row matches no real name, so everything nested in
// it is unknown too and runs no handler, even where the table knows the name.
void Y3DLoader::onStartElement(void* userData, const char* name, const char** attributes) {
    Y3DLoader& loader = *static_cast<Y3DLoader*>(userData);
    // Counted before the aborted check, as in onEndElement, so that depth stays in balance with
    // the document after an abort.
    ++loader.depth;
    if (loader.aborted) return;
    u8 matched = UnknownElement;
    for (const u8 child : elements[loader.elementStack.back()].children) {
        if (child == End) break;
        if (std::strcmp(elements[child].name, name) == 0) {
            matched = child;
            break;
        }
    }
    // The handler runs before the push, so the top of elementStack is still the parent at this
    // point.
    if (const StartHandler start = elements[matched].start) start(loader, name, attributes);
    // Unknown elements are pushed as well, because onEndElement pops one entry for each end tag;
    // leaving one out would make later lookups start from the wrong row.
    loader.elementStack.push_back(matched);
}

void Y3DLoader::onEndElement(void* userData, const char* name) {
    Y3DLoader& loader = *static_cast<Y3DLoader*>(userData);
    --loader.depth;
    if (loader.aborted) return;
    // The element is still on top of the stack while its end handler runs.
    if (const EndHandler end = elements[loader.elementStack.back()].end) end(loader, name);
    if (!loader.elementStack.empty()) loader.elementStack.pop_back();
}

void Y3DLoader::startRootElement(Y3DLoader& loader, const char*, const char** attributes) {
    const char* const version = findAttribute(attributes, "version");
    // The versions are compared as text, so "1.60" is rejected just like "1.5" or a missing
    // attribute.
    if (version == nullptr || std::strcmp(version, "1.6") != 0) {
        Log::getInstance()
            .writeText("Error: Incorrect y3d version. Version 1.6 required. File ")
            .writeText(loader.fileName.c_str())
            .writeText("\n");
        // This does not stop expat: from here on the callbacks only count depth, and parse gives
        // up once the current chunk is through.
        loader.aborted = true;
    }
    if (const char* const name = findAttribute(attributes, "name")) loader.sceneName = name;
}

// Feeds the file to expat in chunks, with the element callbacks running inside XML_Parse. If reads
// are filled, 20000 bytes arrive as 8192, 8192 and 3616, followed by an empty read when the end
// was not reported with the last one. Every return after the parser is created has to free it.
bool Y3DLoader::parse(File& file) {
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
        const i32 size = file.read(buffer, ChunkSize);
        // Bytes that came along with an error are dropped unparsed; the code after the loop
        // reports the failure.
        if (size < 0 || file.hasError()) break;
        // A read that brings nothing ends the file too, whatever the file says.
        const bool isFinal = file.isEof() || size == 0;
        // An empty last chunk is passed on too, since only the final call lets expat notice a
        // document that stops short. An empty file therefore fails here.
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
        // failed stands for broken XML or a read error, aborted for a handler that refused the
        // file; either one ends the load without reading the rest.
        if (isFinal || failed || aborted) {
            XML_ParserFree(parser);
            return !failed && !aborted;
        }
    }
    Log::getInstance().writeText("Error: Read error\n");
    failed = true;
    XML_ParserFree(parser);
    return false;
}

bool Y3DLoader::loadFile(StreamQueue* queue, const char* name, bool logLoad) {
    streamQueue = queue;
    fileName = normalizePath(name);
    const std::size_t slash = fileName.rfind('/');
    // The slash is kept so that a file name can be appended directly: "maps/a/b.y3d" gives
    // "maps/a/", and a bare file name gives an empty directory.
    baseDirectory = slash != std::string::npos ? fileName.substr(0, slash + 1) : "";
    const u64 start = loadClock();
    if (!isReadableScenePath(name)) return false;
    std::unique_ptr<File> file(FileSystem::getInstance().openFile(name, FileModeRead));
    if (!file) return false;
    const i32 size = file->getSize();
    const bool parsed = parse(*file);
    file.reset();
    const f64 milliseconds = ticksToMilliseconds(loadClock() - start);
    if (parsed && logLoad) {
        char text[64];
        // The factor is 1 / 1048576, so 3145728 bytes print as 3.00mb. The time covers opening,
        // reading and parsing, not the streaming that follows.
        std::snprintf(text, sizeof(text), "%.2fmb in %.2f", size * 9.5367431640625e-07,
                      milliseconds);
        Log::getInstance().writeText(name).writeText(" (").writeText(text).writeText(" ms)\n");
    }
    return parsed;
}

Y3DLoader* Y3DLoader::create(const char* fileName, StreamQueue* queue, bool logLoad) {
    std::unique_ptr<Y3DLoader> loader = std::make_unique<Y3DLoader>();
    // The caller owns the loader only on success; otherwise the unique_ptr deletes it together
    // with the nodes built so far.
    return loader->loadFile(queue, fileName, logLoad) ? loader.release() : nullptr;
}

void Y3DLoader::callOnCreateCallbacks(const std::vector<u32>& nodeIds) {
    if (scriptSystem == nullptr) return;
    for (const u32 id : nodeIds) {
        // Looked up just before use in each round, since a callback run earlier in this loop may
        // have deleted the node.
        auto* const node = static_cast<ScenegraphNode*>(EntityManager::getInstance().getEntity(id));
        const UserAttributeValue* const callback =
            node != nullptr ? node->getUserAttribute("onCreate") : nullptr;
        if (callback == nullptr || callback->getString().empty()) continue;
        ScriptCallFrame frame;
        frame.args[0].setNumber(id);
        scriptSystem->callFunction(callback->getString().c_str(), nullptr, &frame, 1, 0);
    }
}

// Takes ownership of the loader, which must not be used after this call whatever it returns.
// Physics comes before the callbacks, so scripts run on a scene that has already been added.
TransformGroup* Y3DLoader::finish(Y3DLoader* loader, bool addToPhysics, bool callOnCreate) {
    if (loader == nullptr) return nullptr;
    std::unique_ptr<Y3DLoader> owned(loader);
    TransformGroup* const root = std::exchange(loader->sceneRoot, nullptr);
    if (root == nullptr) return nullptr;
    // Read now because root may dangle once the callbacks have run. The last line only compares
    // the pointer and does not follow it, and it also refuses an id that belongs to another entity
    // by then.
    const u32 rootId = root->getId();
    if (addToPhysics) EngineManager::getInstance().getPhysicsContext()->addToPhysics(root);
    if (callOnCreate) callOnCreateCallbacks(loader->onCreateNodeIds);
    // A callback may have deleted the root.
    return EntityManager::getInstance().getEntity(rootId) == root ? root : nullptr;
}

TransformGroup* loadY3DScene(const char* fileName, bool addToPhysics, bool callOnCreate,
                             bool logLoad) {
    // Static, so the pointer given to the loader stays valid after this function returns. All
    // calls share it, so they must not overlap.
    static StreamQueue queue(SynchronousQueueCapacity);
    Y3DLoader* const loader = Y3DLoader::create(fileName, &queue, logLoad);
    TransformGroup* const root = Y3DLoader::finish(loader, addToPhysics, callOnCreate);
    const StreamTargets& targets = getStreamTargets();
    // Runs after a failed load too, which leaves the shared queue empty for the next call. Items
    // that are already streamed are taken off without being loaded twice.
    while (Streamable* const item = queue.takeNext()) {
        if (!item->isStreamed())
            item->streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
    }
    queue.clear();
    return root;
}
