/*
 * Turns a spline into two vertex buffers, one for its control points and one for the sampled
 * curve. The constructor sets the bounding volume from the control points, so culling data exists
 * before any buffer does. Buffers are built once, in streamIn: directly from the constructor when
 * there is no queue, otherwise when streamIn is called later.
 */
#include "base/scene/SplineGeometry.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/geometry/BoundingSphere.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/Spline.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <limits>

namespace {

constexpr u32 FloatsPerVertex = 7; // position and colour

void appendVertex(std::vector<f32>& vertices, const Vector3& p, const f32 (&color)[4]) {
    vertices.insert(vertices.end(), {p.x, p.y, p.z, color[0], color[1], color[2], color[3]});
}

void streamInNow(Streamable& streamable) {
    const StreamTargets& targets = getStreamTargets();
    streamable.streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
}

} // namespace

SplineGeometry::SplineGeometry(const char* name, Spline* spline, StreamQueue* queue)
    : VertexBufferGeometry(name), Streamable(queue), spline(spline) {
    flags |= GeometrySpline;
    addClassBits(EntityClassSplineGeometry);
    computeBoundingSphere();
    // This comes last because streaming in reads the spline and adds subsets to a geometry that
    // must be set up by then.
    if (queue == nullptr) streamInNow(*this);
}

SplineGeometry::~SplineGeometry() = default;

u32 SplineGeometry::getDrawnPointCount() const {
    const u32 n = spline->getPointCount();
    // The extra point of a closed curve is read from the first trailing pad, so such a spline
    // needs at least one, holding its first point again.
    return spline->isClosed() ? n + 1 : n;
}

void SplineGeometry::computeBoundingSphere() {
    constexpr f32 big = std::numeric_limits<f32>::max();
    Vector3 lo{big, big, big};
    Vector3 hi{-big, -big, -big};
    const std::vector<Vector3>& points = spline->getControlPoints();
    const u32 first = spline->getLeadingPadCount();
    for (u32 i = 0; i < getDrawnPointCount(); ++i) {
        const Vector3& p = points[first + i];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const Vector3 centre = (lo + hi) * 0.5f;
    // The radius is half the box diagonal plus a fifth, as only control points are measured and
    // the curve may bulge past them. A box from (0, 0, 0) to (2, 4, 4) has its centre 3 from hi,
    // giving 3.6.
    setBoundingVolume(new BoundingSphere(centre, 1.2f * pointDistance(centre, hi)));
}

bool SplineGeometry::streamIn(IRenderDevice* renderDevice, IAudioDevice*, LuaScriptSystem*) {
    // A call without a device leaves streamed unset, so a later call can still build the buffers.
    // Once it is set, further calls add no duplicate subsets.
    if (streamed || renderDevice == nullptr) return true;
    buildBuffers(*renderDevice);
    streamed = true;
    return true;
}

void SplineGeometry::buildBuffers(IRenderDevice& device) {
    static constexpr f32 pointColor[4] = {1.0f, 1.0f, 1.0f, 0.5f};
    static constexpr f32 curveColor[4] = {0.0f, 0.0f, 1.0f, 0.7f};
    const u32 n = getDrawnPointCount();
    const std::vector<Vector3>& points = spline->getControlPoints();
    std::vector<f32> vertices;
    vertices.reserve(static_cast<size_t>(n) * FloatsPerVertex);
    for (u32 i = 0; i < n; ++i)
        appendVertex(vertices, points[spline->getLeadingPadCount() + i], pointColor);
    // The points must be added before the curve, since the order of these calls fixes the subset
    // indices.
    addBufferSubset(device, PrimitivePointList, vertices);

    // The additional sample closes the last interval at t = 1: three drawn points give 97 samples,
    // 1/96 apart. As t is a running sum, the last one may differ from 1 by rounding.
    const u32 sampleCount = SamplesPerPoint * n + 1;
    const f32 step = 1.0f / static_cast<f32>(SamplesPerPoint * n);
    vertices.clear();
    vertices.reserve(static_cast<size_t>(sampleCount) * FloatsPerVertex);
    f32 t = 0.0f;
    for (u32 i = 0; i < sampleCount; ++i) {
        Vector3 p;
        spline->evaluate(t, p);
        appendVertex(vertices, p, curveColor);
        t += step;
    }
    addBufferSubset(device, PrimitiveLineStrip, vertices);
}

void SplineGeometry::addBufferSubset(IRenderDevice& device, PrimitiveType type,
                                     const std::vector<f32>& vertices) {
    VertexDeclarationDesc desc;
    desc.elements[VertexSlotPosition].type = VertexElementFloat3;
    desc.elements[VertexSlotColor].type = VertexElementFloat4;
    IVertexDeclaration* const declaration = device.createVertexDeclaration(desc);
    // Without a declaration the size is 0, which fails the 28-byte check below; no buffer is then
    // made and the division is skipped. The subset is still added, empty, so that the indices of
    // the others hold.
    const u32 vertexSize = declaration != nullptr ? declaration->getVertexSizeInBytes(0) : 0;
    VertexBufferDesc bufferDesc;
    bufferDesc.data = vertices.data();
    bufferDesc.size = static_cast<u32>(vertices.size() * sizeof(f32));
    bufferDesc.usage = BufferUsage;
    IVertexBuffer* const buffer =
        vertexSize == FloatsPerVertex * sizeof(f32) ? device.createVertexBuffer(bufferDesc) : nullptr;
    const u32 count = buffer != nullptr ? buffer->getSize() / vertexSize : 0;
    addSubset(type, count, buffer, declaration);
}

SplineGeometry* SplineGeometry::clone(bool streamNow) const {
    auto* const copy = new SplineGeometry(getName(), spline->clone(), getOwner());
    // Without a queue the constructor has already streamed the copy in, so streamNow matters only
    // for a queued one.
    if (getOwner() != nullptr && streamNow) streamInNow(*copy);
    return copy;
}
