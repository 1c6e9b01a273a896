#pragma once

#include "base/core/Streamable.h"
#include "base/scene/Geometry.h"
#include "base/terrain/PrecipitationDesc.h"

#include <memory>
#include <vector>

class IVertexDeclaration;
class RenderContext;

// One drop in world space. An inverse mass of 0 marks a drop to be removed.
struct PrecipitationDrop {
    Vector3 position;
    f32 fallSpeed; // units per ms
    u32 atlasIndex;
    f32 inverseMass;
};
static_assert(sizeof(PrecipitationDrop) == 24);

// The drop vertex, six per drop: world position and texture coordinate 0..4095 for 0..1.
struct PrecipitationVertex {
    f32 position[3];
    i16 texCoord[2];
};
static_assert(sizeof(PrecipitationVertex) == 16);

// Rain or snow: a fixed number of drops falling through a box that travels with the camera.
// Once per rendered frame in which its shape is drawn it moves every drop by its fall speed
// and the wind, wraps drops that leave the box to its other side, brings drops that fell out
// of the bottom back in at the top with new properties, and writes one camera-facing quad per
// drop into its vertex buffer. The shape that holds it is never culled. Main thread only, but
// for construction on the loading thread; the device objects are made in streamIn.
class Precipitation : public Geometry, public Streamable {
public:
    static constexpr u32 ScriptClassId = 13;
    // The most drops a description may ask for.
    static constexpr u32 MaxDrops = 100000;

    // True when the description can be used: positive, finite box sizes and drop masses and
    // at most MaxDrops drops; otherwise logs an "Error: " line naming it.
    static bool checkDesc(const PrecipitationDesc& desc);

    // A description that checkDesc refuses makes a precipitation without drops. Without a
    // queue the device objects are made at once with the engine's render device.
    Precipitation(const PrecipitationDesc& desc, StreamQueue* queue);
    ~Precipitation() override;

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    void drawSubset(const SubsetDrawArgs& args) override;
    IVertexBuffer* getVertexBuffer(const SubsetDrawArgs& args) override;
    // Moves the drops by the engine's frame time and writes their quads, once per frame.
    void updateForFrame(const RenderContext& context) override;
    // The same with the frame time given.
    void updateForFrame(const RenderContext& context, f32 frameTime);

    // Clamped to 0..1; drops come and go with the next frames.
    void setDropCountScale(f32 scale);
    void setWindVelocity(const Vector3& wind) { windVelocity = wind; }
    const Vector3& getWindVelocity() const { return windVelocity; }
    u32 getMaxDrops() const { return maxDrops; }
    u32 getActiveDropCount() const { return activeDropCount; }
    u32 getDropCount() const { return dropCount; }
    // Live drop i (below getDropCount), as a record.
    PrecipitationDrop getDrop(u32 i) const { return drops.get(i); }
    void setDrop(u32 i, const PrecipitationDrop& drop) { drops.set(i, drop); }
    const PrecipitationDesc& getDesc() const { return desc; }

    // What a frame's quads are built from.
    struct QuadFrame {
        Vector3 camera;
        Vector3 cameraDelta;
        Vector3 right;
        Vector3 up;
        f32 atlasStep;
    };

private:
    struct Box {
        Vector3 minimum;
        Vector3 maximum;
    };

    void respawnDrop(PrecipitationDrop& drop, const Vector3& minimum) const;
    void wrapDrop(PrecipitationDrop& drop, const Box& box) const;
    // The drops, one array per field, so that several are moved and written at a time.
    struct DropFields {
        void resize(u32 count);
        PrecipitationDrop get(u32 i) const;
        void set(u32 i, const PrecipitationDrop& drop);
        std::vector<f32> position[3];
        std::vector<f32> fallSpeed;
        std::vector<u32> atlasIndex;
        std::vector<f32> inverseMass;
    };
    // The motion of each drop of a chunk in this frame, x, y and z one array each: the quads
    // are stretched along it, and a drop that fell out of the box has new fields by then.
    struct MotionLanes {
        void resize(u32 count);
        Vector3 get(u32 k) const { return {lane[0][k], lane[1][k], lane[2][k]}; }
        void set(u32 k, const Vector3& motion);
        std::vector<f32> lane[3];
    };
    static constexpr u32 QuadSize = 6 * sizeof(PrecipitationVertex);

    static bool isInside(const Vector3& p, const Box& box);
    // The drops moved and written at a time, a multiple of every kernel's width.
    static constexpr u32 ChunkSize = 256;
    // Moves, wraps and removes drops from first on until ChunkSize of them are live there or
    // the drops end, and keeps their motion for writeQuads; returns where it stopped.
    u32 moveDrops(const Box& box, f32 dt, u32 first);
    // Drop i, moved already, wrapped into the box (a frame that removes no drop).
    void wrapMovedDrop(const Box& box, u32 i);
    // Drop i of the chunk from first on, one alone: moved, wrapped, and removed (the last live
    // drop copied over it) or kept; returns the next drop to move.
    u32 moveDrop(const Box& box, f32 dt, u32 first, u32 i);
    // The quads of the count drops from first on.
    void writeQuads(const QuadFrame& frame, u32 first, u32 count, u8* out) const;
    void writeQuad(const PrecipitationDrop& drop, Vector3 motion, const QuadFrame& frame,
                   u8* out) const;

    PrecipitationDesc desc; // the name and the settings besides those below
    u32 maxDrops;
    u32 activeDropCount;
    u32 dropAtlasSize;
    Vector3 windVelocity;
    DropFields drops;
    MotionLanes motions;
    u32 dropCount = 0;
    u32 drawnCount = 0;
    Vector3 previousCameraPosition{0.0f, 0.0f, 0.0f};
    u32 lastFrameStamp = 0;
    std::unique_ptr<IVertexBuffer> vertexBuffer;
    std::unique_ptr<IVertexDeclaration> vertexDeclaration;
};
