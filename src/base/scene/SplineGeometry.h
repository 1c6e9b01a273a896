#pragma once

#include "base/core/Streamable.h"
#include "base/scene/VertexBufferGeometry.h"

#include <memory>

class IRenderDevice;
class Spline;

// A curve made visible: subset 0 draws its control points as points, subset 1 the curve
// sampled into a line strip of 32 vertices per control point. Each vertex is a position and
// a colour of four floats. The geometry owns its spline.
class SplineGeometry : public VertexBufferGeometry, public Streamable {
public:
    static constexpr u32 SamplesPerPoint = 32;
    static constexpr u32 BufferUsage = 21;

    // Takes over spline. Without a queue the buffers are made at once with the engine's
    // render device.
    SplineGeometry(const char* name, Spline* spline, StreamQueue* queue);
    ~SplineGeometry() override;

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    // A geometry of the same name over a copy of the spline, in the same queue; streamed in
    // at once with the engine's render device when there is no queue or streamNow is set.
    SplineGeometry* clone(bool streamNow) const;
    Geometry* cloneForShape(bool streamNow) override { return clone(streamNow); }

    const Spline& getSpline() const { return *spline; }

private:
    // The control points drawn by subset 0: the given ones, and for a closed curve the first
    // again.
    u32 getDrawnPointCount() const;
    void computeBoundingSphere();
    void buildBuffers(IRenderDevice& device);
    void addBufferSubset(IRenderDevice& device, PrimitiveType type, const std::vector<f32>& vertices);

    std::unique_ptr<Spline> spline;
};
