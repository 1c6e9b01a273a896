#pragma once

#include "base/render/MaterialPassTable.h"
#include "base/render/MaterialVariant.h"
#include "base/scene/IShapeRenderObject.h"
#include "base/scenerender/LightSetBuilder.h"
#include "base/util/MathTypes.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

class BkMaterial;
class BkShape;
class Geometry;
class IVertexBuffer;
class Shader;
class ShapeRenderObject;
class SubsetRenderRecord;

// One draw of a subset in one material pass, kept between frames. A lit pass has one entry
// per light set the shape may get (up to four), any other pass one. The renderer fills the
// shaders, the buffer and the variant bits, and fetches the shaders again whenever they are
// reset or the key changes.
struct PassRenderEntry {
    SubsetRenderRecord* subset = nullptr;
    Shader* vertexShader = nullptr;
    Shader* fragmentShader = nullptr;
    IVertexBuffer* vertexBuffer = nullptr;
    // The first half of the variant key: the material's key for the pass at lodIndex.
    MaterialSortKey materialKey = 0;
    // The second half: the shape's flags in the low five bits, the light and view bits
    // above them (shifted left by five).
    u64 variantKey = 0;
    u8 lightSetIndex = 0xFF; // the light set drawn with; 0xFF unlit
    u8 lodIndex = 0;         // the LOD level whose material key the entry holds
    bool changed = false;    // the key changed since the shaders were fetched

    void resetShaders() {
        vertexShader = nullptr;
        fragmentShader = nullptr;
    }
};

// The renderer's data of one geometry subset at one pass depth: the entries of each of the
// seven material passes and the material's LOD level at the current distance. Records and
// entries live in a block owned by the render object.
class SubsetRenderRecord {
public:
    static constexpr u32 LitPassEntries = 4;

    SubsetRenderRecord(const SubsetRenderRecord&) = delete;
    SubsetRenderRecord& operator=(const SubsetRenderRecord&) = delete;

    // The pass's entries (null when it has none) and their number.
    PassRenderEntry* getPassEntries(u32 pass) const {
        return passEntryCount[pass] != 0 ? entries + passEntryOffset[pass] : nullptr;
    }
    u32 getPassEntryCount(u32 pass) const { return passEntryCount[pass]; }
    void resetShaders();

    ShapeRenderObject& getOwner() const { return *owner; }
    u32 getSubsetIndex() const { return subsetIndex; }
    u32 getMaterialIndex() const { return materialIndex; }
    // The shape's material of the subset (the record is rebuilt when the materials change).
    BkMaterial* getMaterial() const { return material; }

    // The entries a subset with this material gets: none for a pass whose key at LOD level
    // 0 is 0, four for a lit pass (its block's lightingMode is not 0), else one. Without a
    // material the subset has none.
    static u32 countEntries(const BkMaterial* material);

    u32 lodLevel = 0; // the material's LOD level at the owner's distance, set by the renderer

private:
    friend class ShapeRenderObject;
    SubsetRenderRecord() = default;
    // Places the record's entries from firstEntry on (countEntries of them), the passes
    // that draw the lit view first.
    void setUp(ShapeRenderObject& renderObject, u32 subset, u32 materialSlot, BkMaterial* subsetMaterial,
               u32 shapeFlags, PassRenderEntry* firstEntry);

    PassRenderEntry* entries = nullptr;
    BkMaterial* material = nullptr;
    ShapeRenderObject* owner = nullptr;
    u32 subsetIndex = 0;
    u32 materialIndex = 0;
    u8 passEntryOffset[MaterialPassCount] = {};
    u8 passEntryCount[MaterialPassCount] = {};
};

// The renderer's data of one shape, built when the shape is first queued and dropped by the
// shape whenever its geometry or materials change. Views nest up to NumDepths deep (a
// reflection or shadow view inside the frame's view), and each depth keeps its own distance
// and subset records. Collecting a shape for a view reads and writes the object's first two
// cache lines (it is aligned to one, the world matrix fills the second); queueing it also
// reads the third, with the geometry, and the block of the depth's subset records, whose
// entries follow them (the opaque stage's first). Main thread only.
class alignas(64) ShapeRenderObject : public IShapeRenderObject {
public:
    static constexpr u32 NumDepths = 3;

    // One subset record per geometry subset and depth, for the shape's materials.
    explicit ShapeRenderObject(BkShape& shape);
    ~ShapeRenderObject() override;
    ShapeRenderObject(const ShapeRenderObject&) = delete;
    ShapeRenderObject& operator=(const ShapeRenderObject&) = delete;

    // Makes sure the shader builder exists and resets the shaders of every entry, so that
    // the renderer fetches them again (after the shape's flags changed, which may have
    // made it skinned or unskinned).
    void prepareShaders() override;

    BkShape& getShape() const { return shape; }
    // The shape's geometry (the object is dropped when it changes) and whether the shape
    // has a skin, kept here so that queueing the shape need not read the shape itself.
    Geometry* getGeometry() const { return geometry; }
    bool isSkinned() const { return skinned; }
    u32 getNumSubsets() const { return subsetCount; }
    SubsetRenderRecord& getSubset(u32 depth, u32 subset) const {
        return *std::launder(reinterpret_cast<SubsetRenderRecord*>(
            depthBlock(depth) + subset * sizeof(SubsetRenderRecord)));
    }
    // Bit p set when some subset has entries for material pass p.
    u32 getPassMask() const { return passMask; }

    // Asks the processor to start loading the whole object, for a renderer that knows
    // which shape it queues or draws next.
    [[gnu::always_inline]] void prefetch() const {
        const char* const bytes = reinterpret_cast<const char*>(this);
        for (size_t line = 0; line < sizeof(ShapeRenderObject); line += 64)
            __builtin_prefetch(bytes + line);
    }
    // The next steps towards a subset's entries, for a renderer that asks for them ahead:
    // each reads what the previous one asked for.
    [[gnu::always_inline]] void prefetchFirstSubset(u32 depth) const {
        if (subsetCount != 0) __builtin_prefetch(&getSubset(depth, 0));
    }
    [[gnu::always_inline]] void prefetchFirstEntries(u32 depth, u32 pass) const {
        if (subsetCount != 0) __builtin_prefetch(getSubset(depth, 0).getPassEntries(pass));
    }

private:
    BkShape& shape;

public:
    // The shape's light passes for the current view and the light-list stamp they were
    // built for (see assignLightsToShape).
    std::vector<LightSet> lightSets;
    u32 lightStamp = 0;
    u32 renderStamp = 0;
    // Per depth, the viewer distance for which the LOD levels were last chosen.
    f32 distance[NumDepths] = {0.0f, 0.0f, 0.0f};

private:
    u16 passMask = 0;
    u16 subsetCount = 0;

public:
    alignas(64) Matrix4 worldMatrix{}; // the shape's world transform of the view being queued

private:
    struct alignas(64) CacheLine {
        std::byte bytes[64];
    };
    std::byte* depthBlock(u32 depth) const {
        return reinterpret_cast<std::byte*>(storage.get()) + depth * depthBytes;
    }

    Geometry* geometry;
    // One block of whole cache lines per depth: the depth's subset records, then their
    // entries, subset after subset.
    std::unique_ptr<CacheLine[]> storage;
    u32 depthBytes = 0;
    bool skinned = false;
};
