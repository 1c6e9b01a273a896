/*
 * Collects coloured points and lines as plain floats and draws them through a render device with
 * two small shader programs built at construction. The add methods test their category against the
 * mask and break shapes down into segments, which go through appendLine into one of three line
 * buffers chosen by the mode flags; points go into one of two. render sends the buffers to the
 * device without emptying them, so it can run once per view until clear starts a new collection.
 * Without a device, shapes are still collected but not drawn.
 */
#include "base/render/DebugDraw.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/ShaderProgramDesc.h"
#include "base/render/CameraState.h"
#include "base/render/LightSourceDesc.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace {

// The uniform's name must stay equal to the string the constructor passes to findParameter, and
// main_vp and main_fp to the entry points buildProgram sets.
const char* const vertexProgramText =
    "float4x4 modelViewProj; \nvoid main_vp( \n    float4 iPosition : BK_ATTR_POSITION, \n"
    "    float4 iColor : BK_ATTR_COLOR0, \n    out float4 oPosition : POSITION, \n"
    "    out float4 oVertexColor : COLOR0) \n{ \n"
    "    oPosition = mul(modelViewProj, iPosition); \n    oVertexColor = iColor; \n}";

const char* const fragmentProgramText = "void main_fp( \n    float4 vertexColor: COLOR0,\n"
                                        "    out float4 oColor : COLOR)\n{ \n"
                                        "    oColor = vertexColor; \n}";

// Three position floats followed by four colour floats, 28 bytes in all; appendVertex writes this
// order and the draw helpers rely on it.
constexpr u32 FloatsPerVertex = 7;
constexpr u32 VertexStride = FloatsPerVertex * sizeof(f32);
constexpr f32 LightColor[4] = {1.0f, 1.0f, 0.0f, 0.95f};
constexpr f32 BoxColor[4] = {1.0f, 1.0f, 1.0f, 0.95f};

// The device's preamble goes in front of the text before compiling. Returns null when compilation
// fails; otherwise the caller owns the object, which the destructor deletes.
IShaderObject* buildProgram(IRenderDevice& device, const char* text, bool fragment) {
    const std::string source = std::string(device.getShaderPreamble()) + text;
    ShaderProgramDesc desc;
    desc.source = source.c_str();
    std::strcpy(desc.entryPoint, fragment ? "main_fp" : "main_vp");
    desc.isFragment = fragment ? 1 : 0;
    CompiledProgram compiled;
    if (!device.compileShaderProgram(desc, compiled)) return nullptr;
    return device.createShaderObject(compiled);
}

// 0 is returned for a null program and for an unknown name, so a caller can't tell either from a
// parameter whose index is 0.
u32 findParameter(const IShaderObject* program, const char* name) {
    if (program == nullptr) return 0;
    for (u32 i = 0; i < program->getParameterCount(); ++i)
        if (std::strcmp(program->getParameterName(i), name) == 0)
            return program->getParameterIndex(i);
    return 0;
}

void appendVertex(std::vector<f32>& vertices, const Vector3& p, const f32* color) {
    vertices.insert(vertices.end(), {p.x, p.y, p.z, color[0], color[1], color[2], color[3]});
}

Vector3 normalized(Vector3 v) {
    normalizeVector3(v);
    return v;
}

// Matrices hold their columns one after another, so column 3, the translation, starts at element
// 12. The fourth component is dropped.
Vector3 column(const Matrix4& m, u32 c) {
    return {m[4 * c], m[4 * c + 1], m[4 * c + 2]};
}

// Two axes perpendicular to direction d: a = normalise(cross(d, h)) with the auxiliary axis
// h = z when d's x is exactly 0 and x otherwise, and b = cross(d, a). A direction along z
// (a light's own axis) is parallel to that h and takes x instead, so its circle keeps its
// radius rather than collapsing to a point.
void frameAxes(const Vector3& d, Vector3& a, Vector3& b) {
    const bool useZ = d.x == 0.0f && d.y != 0.0f;
    const Vector3 h = useZ ? Vector3{0.0f, 0.0f, 1.0f} : Vector3{1.0f, 0.0f, 0.0f};
    a = normalized(crossProduct(d, h));
    b = crossProduct(d, a);
}

} // namespace

DebugDraw::DebugDraw(IRenderDevice* device) : device(device) {
    if (device == nullptr) return; // a render state without a device draws nothing
    vertexProgram = buildProgram(*device, vertexProgramText, false);
    fragmentProgram = buildProgram(*device, fragmentProgramText, true);
    modelViewProjIndex = findParameter(vertexProgram, "modelViewProj");
}

DebugDraw::~DebugDraw() {
    delete vertexProgram;
    delete fragmentProgram;
}

void DebugDraw::addPoint(u32 category, const Vector3& position, const f32* color) {
    if (!admits(category)) return;
    appendVertex(noDepthMode ? noDepthPoints : points, position, color);
}

void DebugDraw::addLine(u32 category, const Vector3& start, const f32* startColor,
                        const Vector3& end, const f32* endColor) {
    if (admits(category)) appendLine(start, startColor, end, endColor);
}

// Does no category check, so callers test admits first. The buffer is chosen when the line is
// added: changing the flags later affects only new lines, and thickLines has no effect while
// noDepthMode is 0.
void DebugDraw::appendLine(const Vector3& start, const f32* startColor, const Vector3& end,
                           const f32* endColor) {
    std::vector<f32>& target =
        !noDepthMode ? lines : (thickLines ? noDepthThickLines : noDepthLines);
    appendVertex(target, start, startColor);
    appendVertex(target, end, endColor);
}

void DebugDraw::appendCircle(const Vector3& centre, const Vector3& a, const Vector3& b,
                             f32 radius, u32 segments, const f32* color) {
    const f32 step = 2.0f * std::numbers::pi_v<f32> / static_cast<f32>(segments);
    const auto pointAt = [&](u32 i) {
        const f32 angle = static_cast<f32>(i) * step;
        return centre + a * (radius * std::cos(angle)) + b * (radius * std::sin(angle));
    };
    // Neighbouring segments share an end point, and the last one ends at the full turn, which
    // closes the circle. 32 segments append 64 vertices, or 448 floats.
    for (u32 i = 0; i < segments; ++i)
        appendLine(pointAt(i), color, pointAt(i + 1), color);
}

// The normal should have unit length: frameAxes normalises the first axis, but the second keeps
// the normal's length, so a longer normal would stretch the circle into an ellipse.
void DebugDraw::addCircle(const Vector3& centre, const Vector3& normal, f32 radius,
                          u32 category, const f32* color) {
    if (!admits(category)) return;
    Vector3 a, b;
    frameAxes(normal, a, b);
    appendCircle(centre, a, b, radius, 32, color);
}

void DebugDraw::addSphere(const Vector3& centre, f32 radius, const f32* xyColor,
                          const f32* yzColor, const f32* xzColor, u32 category) {
    if (!admits(category)) return;
    // Eight segments per unit of radius, kept within 8 to 128: radius 3 gives 24, radius 0.5 gives
    // 4 and is raised to 8, radius 20 gives 160 and is cut to 128.
    const f32 wanted = std::floor(8.0f * radius);
    // NaN and huge radii land on the limits through the clamp of the float.
    const u32 segments = std::isnan(wanted) ? 8 : static_cast<u32>(std::clamp(wanted, 8.0f, 128.0f));
    const Vector3 x{1.0f, 0.0f, 0.0f}, y{0.0f, 1.0f, 0.0f}, z{0.0f, 0.0f, 1.0f};
    appendCircle(centre, x, y, radius, segments, xyColor);
    appendCircle(centre, y, z, radius, segments, yzColor);
    appendCircle(centre, x, z, radius, segments, xzColor);
}

void DebugDraw::addArrow(const Vector3& start, const Vector3& direction, const Vector3& up,
                         f32 length, const f32* color, u32 category) {
    if (!admits(category)) return;
    const Vector3 tip = start + direction * length;
    appendLine(start, color, tip, color);
    const Vector3 side = crossProduct(direction, up);
    // The head's size follows symbolSize, not the arrow's length: with the default 10 each of the
    // four barbs is 1.25 long. They run back from the tip, spreading half a unit sideways for each
    // unit backwards when direction and up are perpendicular unit vectors.
    const f32 headLength = symbolSize * 0.125f;
    for (const Vector3& v : {up, up * -1.0f, side, side * -1.0f})
        appendLine(tip, color, tip + normalized(v * 0.5f - direction) * headLength, color);
}

void DebugDraw::addLight(const Matrix4& world, f32 range, f32 coneAngle, u32 type) {
    if (!admits(DebugDrawLights)) return;
    const Vector3 p = column(world, 3);
    // The light shines along the negated third column of its matrix; the first two columns serve
    // as the axes across the beam.
    const Vector3 d = normalized(column(world, 2) * -1.0f);
    const Vector3 a = normalized(column(world, 0));
    const Vector3 b = normalized(column(world, 1));
    if (type == LightTypeDirectional || type == LightTypePoint)
        addPoint(DebugDrawLights, p, LightColor);
    addSphere(p, range, LightColor, LightColor, LightColor, DebugDrawLights);
    if (type == LightTypeSpot) {
        addArrow(p, d, a, symbolSize, LightColor, DebugDrawLights);
        const Vector3 t = p + d * symbolSize;
        // coneAngle is the full opening angle in radians, hence the half. An angle of pi/2 with
        // symbolSize 10 gives a rim radius of 10 at distance 10.
        const f32 r = std::tan(coneAngle * 0.5f) * symbolSize;
        addCircle(t, d, r, DebugDrawLights, LightColor);
        for (const Vector3& rim : {t + a * r, t - a * r, t + b * r, t - b * r})
            appendLine(p, LightColor, rim, LightColor);
    } else if (type == LightTypeDirectional) {
        // One arrow in the middle and three around it, 1.2 units away and 120 degrees apart. These
        // distances don't scale with symbolSize.
        static constexpr f32 offsets[4][2] = {
            {0.0f, 0.0f}, {-1.2f, 0.0f}, {0.6f, 1.0392f}, {0.6f, -1.0392f}};
        for (const auto& offset : offsets) {
            // Starting half a symbol length behind the light's plane centres each arrow on it.
            const Vector3 start = p + a * offset[0] + b * offset[1] - d * (symbolSize * 0.5f);
            addArrow(start, d, a, symbolSize, LightColor, DebugDrawLights);
        }
    }
}

void DebugDraw::addBox(const Vector3& minimum, const Vector3& maximum) {
    if (!admits(DebugDrawBounds)) return;
    // Bits 0, 1 and 2 of the index select the maximum in x, y and z, so corner 5 is maximum x,
    // minimum y, maximum z.
    const auto corner = [&](u32 i) {
        return Vector3{(i & 1) ? maximum.x : minimum.x, (i & 2) ? maximum.y : minimum.y,
                       (i & 4) ? maximum.z : minimum.z};
    };
    // Every pair of corners that differ in exactly one coordinate is an edge.
    for (u32 i = 0; i < 8; ++i)
        for (const u32 bit : {1u, 2u, 4u})
            if ((i & bit) == 0) appendLine(corner(i), BoxColor, corner(i | bit), BoxColor);
}

void DebugDraw::drawPoints(const std::vector<f32>& vertices, f32 size) {
    if (vertices.empty()) return;
    device->drawUserPoints(vertices.data(), VertexStride, vertices.data() + 3, VertexStride,
                           static_cast<u32>(vertices.size() / FloatsPerVertex), size);
}

// The device takes a count of lines, not vertices: 28 floats are two lines. Colours are read from
// the same array, three floats in.
void DebugDraw::drawLines(const std::vector<f32>& vertices, f32 width) {
    if (vertices.empty()) return;
    device->drawUserLines(vertices.data(), VertexStride, vertices.data() + 3, VertexStride,
                          static_cast<u32>(vertices.size() / (2 * FloatsPerVertex)), width);
}

void DebugDraw::render(const CameraState& camera) {
    if (device == nullptr) return;
    device->setVertexProgram(vertexProgram);
    device->setFragmentProgram(fragmentProgram);
    device->setShaderMatrixParameter(false, modelViewProjIndex, camera.viewProjectionMatrix);
    // The depth-tested buffers are drawn first, under the blend function and depth state the
    // caller left set.
    drawPoints(points, 5.0f);
    drawLines(lines, 1.0f);
    device->setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
    device->disableDepthTest();
    drawPoints(noDepthPoints, 5.0f);
    drawLines(noDepthLines, 1.0f);
    drawLines(noDepthThickLines, 2.0f);
    // Restores the depth test and opaque blending whatever was set before, so a caller that needs
    // another state must set it again.
    device->enableDepthTest();
    device->setBlendFunc(BlendOne, BlendZero);
}

// Leaves the flags, mask and symbol size as they are.
void DebugDraw::clear() {
    points.clear();
    lines.clear();
    noDepthPoints.clear();
    noDepthLines.clear();
    noDepthThickLines.clear();
}
