#pragma once

#include "base/util/Types.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class AnimationClip;
class CharacterSet;
class File;
class KeyframeTrack;
class LuaScriptSystem;
class RawTransformGroup;
class StreamQueue;
class TransformGroup;

// The state of one Y3D scene-file load: the file is parsed with expat and its elements
// are handed to the handlers of the element table, which build a detached subtree of
// nodes under the scene root. A load runs on one thread at a time: create and loadFile
// on the main thread or the scene streaming thread, finish on the main thread.
class Y3DLoader {
public:
    // A handler gets the loader, the element name and expat's attribute array.
    using StartHandler = void (*)(Y3DLoader& loader, const char* name, const char** attributes);
    using EndHandler = void (*)(Y3DLoader& loader, const char* name);

    static constexpr u32 MaxChildren = 12;
    static constexpr u8 EndOfChildren = 0xFF;
    static constexpr u32 NumElements = 65;

    // One row of the element table: the element, its handlers and the ids of the elements
    // it admits as children, in the order they are compared (ended by EndOfChildren).
    struct Element {
        const char* name;
        u32 id;
        StartHandler start;
        EndHandler end;
        u8 children[MaxChildren];
    };
    static const Element elements[NumElements];

    // The element ids the framework itself refers to.
    enum ElementId : u8 { UnknownElement = 0, DocumentElement = 1, RootElement = 2 };

    Y3DLoader();
    // Deletes a scene that finish did not hand out (a failed load), with its nodes.
    ~Y3DLoader();
    Y3DLoader(const Y3DLoader&) = delete;
    Y3DLoader& operator=(const Y3DLoader&) = delete;

    // A new loader that has read fileName, or null when reading failed (the loader is
    // deleted then).
    static Y3DLoader* create(const char* fileName, StreamQueue* queue, bool logLoad);
    // Main thread: adds the scene to physics, calls the onCreate callbacks, deletes the
    // loader and returns the scene root (null for a null loader, a file without a scene,
    // or a root that a callback deleted).
    static TransformGroup* finish(Y3DLoader* loader, bool addToPhysics, bool callOnCreate);

    // Reads and parses one file into this loader; false when it cannot be opened, read
    // or parsed, or when an element handler rejected it.
    bool loadFile(StreamQueue* queue, const char* fileName, bool logLoad);
    bool parse(File& file);

    // expat's element callbacks; userData is the loader.
    static void onStartElement(void* userData, const char* name, const char** attributes);
    static void onEndElement(void* userData, const char* name);

    // The script host that runs the onCreate callbacks (none: they are not called); set
    // when the script functions are registered.
    static void setScriptSystem(LuaScriptSystem* host);

    // Calls the "onCreate" script callback of each listed node that still exists, in
    // order, with the node's id (nothing without a script host).
    static void callOnCreateCallbacks(const std::vector<u32>& nodeIds);

    // The counter that times loads; tests put in their own.
    using Clock = u64 (*)();
    static void setClock(Clock clock);

    bool hasFailed() const { return failed; }
    bool isAborted() const { return aborted; }
    u32 getDepth() const { return depth; }
    const std::string& getFileName() const { return fileName; }
    const std::string& getBaseDirectory() const { return baseDirectory; }
    const std::string& getSceneName() const { return sceneName; }
    TransformGroup* getSceneRoot() const { return sceneRoot; }
    StreamQueue* getStreamQueue() const { return streamQueue; }
    // The node registered under a scene-file node id, or null.
    TransformGroup* findNode(u32 nodeId) const;

private:
    static void startRootElement(Y3DLoader& loader, const char* name, const char** attributes);

    // Scene section.
    static void startScene(Y3DLoader& loader, const char* name, const char** attributes);
    static void startTransformGroup(Y3DLoader& loader, const char* name,
                                    const char** attributes);
    static void endNodeElement(Y3DLoader& loader, const char* name);
    // Every node element's start handler begins with this, so that its end steps back to
    // the parent whether or not the element made a node.
    void beginNodeElement();
    // Appends node under the current parent and makes it the current parent.
    void linkNode(TransformGroup* node);
    void applyNodeAttributes(TransformGroup& node, const char** attributes, bool readPhysics,
                             bool forceCompound, bool registerNodeId);
    static void readRigidBody(TransformGroup& node, const char** attributes, bool forceCompound);
    static void readJoint(TransformGroup& node, const char** attributes);
    void registerNode(TransformGroup& node, const char** attributes);
    // An earlier scene of the same file goes with everything that referred to its nodes.
    void dropScene();

    // UserAttributes section.
    static void startUserAttribute(Y3DLoader& loader, const char* name, const char** attributes);
    static void startAttribute(Y3DLoader& loader, const char* name, const char** attributes);

    // Animation section.
    static void startAnimationSet(Y3DLoader& loader, const char* name, const char** attributes);
    static void endAnimationSet(Y3DLoader& loader, const char* name);
    static void startClip(Y3DLoader& loader, const char* name, const char** attributes);
    static void endClip(Y3DLoader& loader, const char* name);
    static void startKeyframes(Y3DLoader& loader, const char* name, const char** attributes);
    static void endKeyframes(Y3DLoader& loader, const char* name);
    static void startKeyframe(Y3DLoader& loader, const char* name, const char** attributes);

    bool failed = false;
    bool aborted = false;
    u32 depth = 0;
    std::vector<u8> elementStack{DocumentElement};
    std::map<u32, TransformGroup*> nodeMap;
    TransformGroup* sceneRoot = nullptr;
    std::string baseDirectory;
    std::string fileName;
    std::string sceneName;
    StreamQueue* streamQueue = nullptr;

    // Scene section: the node the next node element is linked under, and the current
    // parent before each open node element.
    TransformGroup* currentParent = nullptr;
    std::vector<TransformGroup*> openNodeParents;

    // UserAttributes section: the node whose attributes are read, and the ids of the
    // nodes whose "onCreate" callbacks run when the scene is finished, in file order.
    // Ids, not pointers: a callback may delete nodes that later ones name.
    TransformGroup* userAttributeNode = nullptr;
    std::vector<u32> onCreateNodeIds;

    // Animation section: the set, clip and track being read, the scene-file ids of the
    // set's nodes in track order with their positions, and the current track's node id.
    std::unique_ptr<CharacterSet> animationSet;
    std::unique_ptr<AnimationClip> animationClip;
    std::unique_ptr<KeyframeTrack> animationTrack;
    std::vector<u32> animationNodeIds;
    std::map<u32, u16> animationNodeIndex;
    u32 animationTrackNodeId = 0;
};

// Main thread: loads a scene file at once and streams in what it needs (textures, buffers)
// before returning the new, unlinked scene root; null when loading failed.
TransformGroup* loadY3DScene(const char* fileName, bool addToPhysics, bool callOnCreate,
                             bool logLoad);
