#pragma once

#include "base/render/MaterialDesc.h"
#include "base/terrain/TerrainDesc.h"
#include "base/terrain/FoliageLayerDesc.h"
#include "base/terrain/TerrainDetailDesc.h"
#include "base/terrain/ParticleSystemDesc.h"
#include "base/util/MathTypes.h"
#include "base/util/Types.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class BkMaterial;
class BkShape;
class CustomShader;
class DensityMap;
class TerrainTransformGroup;
class DestructionChunk;
class IndexedTriangleSet;
class File;
class Geometry;
class AnimationClip;
class CharacterSet;
class File;
class KeyframeTrack;
class LuaScriptSystem;
class ParticleSystem;
class NavigationMesh;
class RawTransformGroup;
class StreamQueue;
class Texture;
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
    // The description of the last "ParticleSystem" element read.
    const ParticleSystemDesc& getParticleSystemDesc() const { return particleSystemDesc; }
    StreamQueue* getStreamQueue() const { return streamQueue; }
    // The node registered under a scene-file node id, or null.
    TransformGroup* findNode(u32 nodeId) const;
    // The path entered under a "fileId" (the text read as an integer), or null for a null
    // text or an id without a file.
    const char* getFilePath(const char* fileIdText) const;
    // The material entered under a "materialId", or null; the loader holds its reference.
    BkMaterial* findMaterial(u32 materialId) const;

    // For loads off the main thread: every reference the load takes (textures, materials,
    // custom shaders) is kept until finish or the destructor, which run on the main thread,
    // so that a last reference, and the device object behind it, never goes on the loading
    // thread.
    void setDeferReleases(bool defer) { deferReleases = defer; }

    // The id maps that the sections before "Scene" fill. An id already present keeps its
    // first entry. The loader holds a reference to each navigation mesh until the file is
    // loaded.
    void addFile(u32 fileId, const std::string& path);
    // Takes over one reference to the material.
    void addMaterial(u32 materialId, BkMaterial* material);
    // Takes over the prototype shape.
    void addShape(u32 shapeId, BkShape* shape);
    // The prototype shape made under a "shapeId" of the "Shapes" section, or null; it
    // belongs to the loader and lives until the end of the load.
    BkShape* findShape(u32 shapeId) const;
    // The navigation mesh entered under a "shapeId", or null; the loader holds a reference.
    NavigationMesh* findNavigationMesh(u32 shapeId) const;
    void addNavigationMesh(u32 shapeId, NavigationMesh* mesh);
    // A copy of the 8-bit RGB image of path, read once per load; false (logged with kind,
    // "Terrain" or "TerrainDetail") when it cannot be read or has another format.
    bool loadDistanceMap(const std::string& path, const char* kind, std::vector<u8>& pixels,
                         u32& width, u32& height);
    // Fills the terrain detail part of a layer description from a layer element: the
    // density map (the shared one, or the element's own file), the material, the texture
    // slots and the distance maps. False, holding nothing, when the layer cannot be made.
    bool readTerrainDetailDesc(const char** attributes, TerrainDetailDesc& desc,
                               DensityMap* sharedDensityMap, bool requireShaderNames);
    // The density map file to load for a path: the file of the same name in the engine's
    // terrain load directory, else its ".brle" twin there, else the path itself.
    static std::string resolveDensityMapFile(const std::string& path);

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
    // The common attributes of a node element without joints or LOD, then linkNode.
    void linkNewNode(TransformGroup* node, const char** attributes, bool readPhysics);
    void applyNodeAttributes(TransformGroup& node, const char** attributes, bool readPhysics,
                             bool forceCompound, bool registerNodeId);
    static void readRigidBody(TransformGroup& node, const char** attributes, bool forceCompound);
    static void readJoint(TransformGroup& node, const char** attributes);
    void registerNode(TransformGroup& node, const char** attributes);
    static void endScene(Y3DLoader& loader, const char* name);
    static void startShape(Y3DLoader& loader, const char* name, const char** attributes);
    static void startDynamic(Y3DLoader& loader, const char* name, const char** attributes);
    static void startCamera(Y3DLoader& loader, const char* name, const char** attributes);
    static void startLight(Y3DLoader& loader, const char* name, const char** attributes);
    static void startAudioSource(Y3DLoader& loader, const char* name, const char** attributes);
    static void startNavigationMeshNode(Y3DLoader& loader, const char* name,
                                        const char** attributes);
    // An earlier scene of the same file goes with everything that referred to its nodes.
    void dropScene();

    // Dynamics section.
    static void startParticleSystem(Y3DLoader& loader, const char* name, const char** attributes);
    static void endParticleSystem(Y3DLoader& loader, const char* name);
    static void startGravity(Y3DLoader& loader, const char* name, const char** attributes);
    static void startAir(Y3DLoader& loader, const char* name, const char** attributes);
    // Resets desc to the defaults and reads the attributes into it and the dynamic id.
    void readParticleSystemDesc(ParticleSystemDesc& desc, const char** attributes);

    // UserAttributes section.
    static void startUserAttribute(Y3DLoader& loader, const char* name, const char** attributes);
    static void startAttribute(Y3DLoader& loader, const char* name, const char** attributes);

    // Files section.
    static void startFile(Y3DLoader& loader, const char* name, const char** attributes);
    // The path of a "File" element, or empty when it is refused.
    std::string resolveFilePath(const char** attributes) const;

    // Materials section.
    static void startMaterial(Y3DLoader& loader, const char* name, const char** attributes);
    static void endMaterial(Y3DLoader& loader, const char* name);
    static void startTexture(Y3DLoader& loader, const char* name, const char** attributes);
    static void startNormalmap(Y3DLoader& loader, const char* name, const char** attributes);
    static void startGlossmap(Y3DLoader& loader, const char* name, const char** attributes);
    static void startEmissivemap(Y3DLoader& loader, const char* name, const char** attributes);
    static void startReflectionmap(Y3DLoader& loader, const char* name,
                                   const char** attributes);
    static void startRefractionmap(Y3DLoader& loader, const char* name,
                                   const char** attributes);
    static void startDepthBlendmap(Y3DLoader& loader, const char* name,
                                   const char** attributes);
    static void startCustommap(Y3DLoader& loader, const char* name, const char** attributes);
    static void startCustomParameter(Y3DLoader& loader, const char* name,
                                     const char** attributes);
    // The texture of a map element's "fileId" with one reference for the loader, or null.
    Texture* loadMapTexture(const char** attributes) const;
    // Releases the textures and custom shader the material description holds.
    void releaseMaterialReferences();

    // Shapes section.
    static void startShapes(Y3DLoader& loader, const char* name, const char** attributes);
    void readExternalShapes(const char* fileName);
    static void startNurbsCurve(Y3DLoader& loader, const char* name, const char** attributes);
    static void startControlVertex(Y3DLoader& loader, const char* name,
                                   const char** attributes);
    static void endNurbsCurve(Y3DLoader& loader, const char* name);
    // A prototype of geometry with default materials for each of its two subsets.
    void addCurveShape(const std::string& name, u32 shapeId, Geometry* geometry);
    static void startIndexedTriangleSet(Y3DLoader& loader, const char* name,
                                        const char** attributes);
    static void endIndexedTriangleSet(Y3DLoader& loader, const char* name);
    static void startVertices(Y3DLoader& loader, const char* name, const char** attributes);
    static void startVertex(Y3DLoader& loader, const char* name, const char** attributes);
    static void startTriangles(Y3DLoader& loader, const char* name, const char** attributes);
    static void startTriangle(Y3DLoader& loader, const char* name, const char** attributes);
    static void startSubsets(Y3DLoader& loader, const char* name, const char** attributes);
    static void startSubset(Y3DLoader& loader, const char* name, const char** attributes);
    // Logs "Error: " + problem + " in triangle set '<name>' (<shapeId>).\n".
    void logTriangleSetError(const char* problem) const;
    // Logs the problem and drops the set being read; its later elements pass by.
    void dropTriangleSet(const char* problem);
    // The count of a "Vertices", "Triangles" or "Subsets" element within [0, maximum], or
    // -1 after dropping the set (count missing or out of range).
    i64 readSetCount(const char** attributes, const char* what, i64 maximum);
    static void startPrecipitation(Y3DLoader& loader, const char* name, const char** attributes);
    static void startNavigationMesh(Y3DLoader& loader, const char* name,
                                    const char** attributes);
    static void startNavigationVertex(Y3DLoader& loader, const char* name,
                                      const char** attributes);
    static void startNavigationNode(Y3DLoader& loader, const char* name,
                                    const char** attributes);
    static void endNavigationMesh(Y3DLoader& loader, const char* name);
    static void startPrefracturedMesh(Y3DLoader& loader, const char* name,
                                      const char** attributes);
    static void startChunks(Y3DLoader& loader, const char* name, const char** attributes);
    static void startChunk(Y3DLoader& loader, const char* name, const char** attributes);
    static void startChunkVertex(Y3DLoader& loader, const char* name, const char** attributes);
    static void endPrefracturedMesh(Y3DLoader& loader, const char* name);
    // Logs "Error: " + problem + " in prefractured mesh <name>' (<shapeId>).\n" and drops
    // the chunks read so far.
    void dropPrefracturedMesh(const char* problem);

    // References the load took; released now or, with deferReleases, at the end of the load.
    void releaseTexture(Texture* texture);
    void releaseMaterial(BkMaterial* material);
    void releaseCustomShader(CustomShader* shader);
    void releaseDeferred();

    // Lets go of what only the load needed: the objects of the id maps.
    void releaseIdMaps();
    // Hands each particle system whose "Dynamic" named an emitter node that node's shape.
    void resolveEmitterLinks();

    // Terrain elements of the "Scene" section.
    static void startTerrainTransformGroup(Y3DLoader& loader, const char* name,
                                           const char** attributes);
    static void endTerrainTransformGroup(Y3DLoader& loader, const char* name);
    static void startLayer(Y3DLoader& loader, const char* name, const char** attributes);
    static void startInfoLayer(Y3DLoader& loader, const char* name, const char** attributes);
    void readTerrainDesc(const char** attributes);
    void readLayerDistanceMap(const char** attributes, TerrainLayerDesc& layer);
    void createTerrain();
    // Terrain detail and foliage layer elements inside "Layers".
    static void startDetailLayer(Y3DLoader& loader, const char* name, const char** attributes);
    void createDetailLayers(TerrainTransformGroup& terrain);
    void readTerrainDetailDistanceMaps(const char** attributes, TerrainDetailDesc& desc);
    static void startFoliageLayer(Y3DLoader& loader, const char* name, const char** attributes);
    static void startFoliageMultiLayer(Y3DLoader& loader, const char* name,
                                       const char** attributes);
    static void endFoliageMultiLayer(Y3DLoader& loader, const char* name);
    static void startFoliageSubLayer(Y3DLoader& loader, const char* name, const char** attributes);
    // Reads one foliage layer of the element ("FoliageLayer" or "FoliageSubLayer"; over the
    // multi-layer's shared map when given) into the foliage list.
    void readFoliageLayer(const char* element, const char** attributes,
                          DensityMap* sharedDensityMap);
    void createFoliageLayers(TerrainTransformGroup& terrain);
    // Holds a layer's view distance and cell size (in terrain pixels) to what its terrain
    // can use, with a warning; false, with an error, for a layer that cannot be made.
    bool fitLayerToTerrain(const char* element, const std::string& name, TerrainDetailDesc& desc,
                           const TerrainTransformGroup& terrain) const;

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
    std::map<u32, std::string> fileMap;
    std::map<u32, BkMaterial*> materialMap;
    std::map<u32, BkShape*> shapeMap;
    std::map<u32, BkShape*> dynamicMap;
    std::map<u32, NavigationMesh*> navigationMeshMap;
    std::map<u32, TransformGroup*> nodeMap;
    TransformGroup* sceneRoot = nullptr;
    std::string baseDirectory;
    std::string fileName;
    std::string sceneName;
    StreamQueue* streamQueue = nullptr;
    bool deferReleases = false;

    // Materials section: the "Material" element being read.
    struct MaterialRecord {
        MaterialRecord();
        std::string name;
        u32 materialId = 0;
        bool hasEmissiveColor = false;
        f32 emissiveColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        bool hasDiffuseColor = false;
        f32 diffuseColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        bool hasSpecularColor = false;
        MaterialDesc description; // holds one reference per texture and the custom shader
    } materialRecord;
    // Shapes section: the "NurbsCurve", "NavigationMesh" or "PrefracturedMesh" element being
    // read, and the "IndexedTriangleSet" being read (null set: the element is skipped).
    struct ShapeRecord {
        ShapeRecord();
        ~ShapeRecord();
        std::string name;
        u32 shapeId = 0;
        u32 startLevel = 1;
        std::vector<Vector3> controlPoints;
        u32 form = 1;
        std::unique_ptr<NavigationMesh> navigationMesh;
        std::vector<std::unique_ptr<DestructionChunk>> chunks;
        std::unique_ptr<IndexedTriangleSet> chunkSet;
        u32 chunkVertexCount = 0;
    } shapeRecord;
    struct TriangleSetRecord {
        TriangleSetRecord();
        ~TriangleSetRecord();
        std::unique_ptr<IndexedTriangleSet> set;
        u32 vertexPosition = 0;
        u32 indexPosition = 0;
        u32 subsetPosition = 0;
        std::string name;
        Vector3 bvCenter = {0.0f, 0.0f, 0.0f};
        f32 bvRadius = 0.0f;
        bool isOptimized = false;
        u32 shapeId = 0;
    } triangleSetRecord;

    std::vector<Texture*> deferredTextures;
    std::vector<BkMaterial*> deferredMaterials;
    std::vector<CustomShader*> deferredShaders;

    // Scene section: the node the next node element is linked under, and the current
    // parent before each open node element.
    TransformGroup* currentParent = nullptr;
    std::vector<TransformGroup*> openNodeParents;
    // Skinned shapes and their bone node ids, bound at the end of the section.
    struct SkinBinding {
        BkShape* shape;
        std::vector<u32> boneIds;
    };
    std::vector<SkinBinding> skinBindings;
    // Particle systems of "Dynamic" elements and the node id of their emitter shape,
    // resolved once the whole file has been read.
    struct EmitterLink {
        ParticleSystem* particles;
        u32 nodeId;
    };
    std::vector<EmitterLink> emitterLinks;

    // Dynamics section: the particle system being read and its "dynamicId" (0 for none).
    ParticleSystemDesc particleSystemDesc;
    u32 dynamicId = 0;
    // The shapes of its "emitterShapeId" and its "materialId", or null.
    BkShape* emitterPrototype = nullptr;
    BkMaterial* particleMaterial = nullptr;

    // UserAttributes section: the node whose attributes are read, and the ids of the
    // nodes whose "onCreate" callbacks run when the scene is finished, in file order.
    // Ids, not pointers: a callback may delete nodes that later ones name.
    TransformGroup* userAttributeNode = nullptr;
    std::vector<u32> onCreateNodeIds;

    // The "TerrainTransformGroup" being read: the node that collects its common node
    // attributes (none: the element makes nothing), its node id and description; the
    // distance maps read so far, by path.
    struct DistanceMap {
        u32 width = 0;
        u32 height = 0;
        std::vector<u8> pixels;
    };
    std::unique_ptr<TransformGroup> terrainPlaceholder;
    u32 terrainNodeId = 0;
    TerrainDesc terrainDesc;
    std::map<std::string, DistanceMap> distanceMaps;
    // A layer description of the open terrain waiting for the terrain, with the layer's
    // name and the element it was read from.
    template <typename Desc>
    struct PendingLayer {
        std::string name;
        const char* element;
        Desc desc;
    };
    // The "DetailLayer" descriptions of the open terrain in file order.
    std::vector<PendingLayer<TerrainDetailDesc>> detailLayers;
    // The foliage layer descriptions of the open terrain, the density map of the open
    // "FoliageMultiLayer", and the vertex buffer pool all foliage layers of the file share.
    std::vector<PendingLayer<FoliageLayerDesc>> foliageLayers;
    std::unique_ptr<DensityMap, DensityMapReleaser> foliageSharedDensityMap;
    VertexBufferPoolRef foliageVertexBufferPool;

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
