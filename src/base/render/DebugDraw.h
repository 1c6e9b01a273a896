#pragma once

#include "base/util/MathTypes.h"

#include <vector>

class CameraState;
class IRenderDevice;
class IShaderObject;

// Category bits of debug primitives; an add operation does nothing unless its categories
// share a bit with the drawer's categoryMask.
enum DebugDrawCategory : u32 {
    DebugDrawLights = 2,
    DebugDrawBounds = 8,
    DebugDrawDestruction = 0x40,
    DebugDrawPhysics = 0x40, // the physics lines share the destruction shapes' debug view
    DebugDrawScript = 0x1FF, // admitted by any enabled category
};

// Coloured points and lines collected during a frame and drawn on top of each view with a
// small vertex-colour shader of its own. Everything added in a frame is drawn in every view
// of that frame and then cleared. Colours are four floats: red, green, blue, alpha.
class DebugDraw {
public:
    explicit DebugDraw(IRenderDevice* device);
    ~DebugDraw();
    DebugDraw(const DebugDraw&) = delete;
    DebugDraw& operator=(const DebugDraw&) = delete;

    void addPoint(u32 category, const Vector3& position, const f32* color);
    void addLine(u32 category, const Vector3& start, const f32* startColor, const Vector3& end,
                 const f32* endColor);
    // 32 segments around centre in the plane perpendicular to normal.
    void addCircle(const Vector3& centre, const Vector3& normal, f32 radius, u32 category,
                   const f32* color);
    // Three great circles, in the x-y, y-z and x-z planes, each in its colour.
    void addSphere(const Vector3& centre, f32 radius, const f32* xyColor, const f32* yzColor,
                   const f32* xzColor, u32 category);
    void addArrow(const Vector3& start, const Vector3& direction, const Vector3& up, f32 length,
                  const f32* color, u32 category);
    // The symbol of a light of the given type (LightType) placed by its world matrix.
    void addLight(const Matrix4& world, f32 range, f32 coneAngle, u32 type);
    void addBox(const Vector3& minimum, const Vector3& maximum);

    // True when the mask enables any category, so the frame's views draw the primitives.
    bool isEnabled() const { return (categoryMask & DebugDrawScript) != 0; }
    // Draws everything collected with the view-projection matrix of the view's camera.
    void render(const CameraState& camera);
    void clear();

    // What was collected, seven floats per point and fourteen per line.
    const std::vector<f32>& getPoints() const { return points; }
    const std::vector<f32>& getLines() const { return lines; }

    u8 noDepthMode = 0; // new points and lines are drawn without the depth test
    u8 thickLines = 0;  // in noDepthMode, new lines are drawn 2 wide
    u32 categoryMask = 22;
    f32 symbolSize = 10.0f; // length of light arrows and base of arrow heads

private:
    bool admits(u32 category) const { return (category & categoryMask) != 0; }
    void appendLine(const Vector3& start, const f32* startColor, const Vector3& end,
                    const f32* endColor);
    // The circle centre + r·cos θ·a + r·sin θ·b in segments straight pieces.
    void appendCircle(const Vector3& centre, const Vector3& a, const Vector3& b, f32 radius,
                      u32 segments, const f32* color);
    void drawPoints(const std::vector<f32>& vertices, f32 size);
    void drawLines(const std::vector<f32>& vertices, f32 width);

    // Seven floats per point (position, colour), fourteen per line.
    std::vector<f32> points;
    std::vector<f32> lines;
    std::vector<f32> noDepthPoints;
    std::vector<f32> noDepthLines;
    std::vector<f32> noDepthThickLines;
    IShaderObject* vertexProgram = nullptr;
    IShaderObject* fragmentProgram = nullptr;
    u32 modelViewProjIndex = 0;
    IRenderDevice* device;
};
