#pragma once

#include "base/util/MathTypes.h"

#include <LinearMath/btIDebugDraw.h>

#include <vector>

// A debug line of the scene: two world points and a packed colour 0xRRGGBB.
struct PhysicsDebugLine {
    Vector3 p0;
    Vector3 p1;
    u32 color;
};

// The lines of a scene's visualisation, collected through Bullet's debug-draw interface;
// points, text and contact points are not collected.
class PhysicsDebugRenderable : public btIDebugDraw {
public:
    u32 getNbLines() const { return static_cast<u32>(lines.size()); }
    const PhysicsDebugLine* getLines() const { return lines.data(); }
    void clear() { lines.clear(); }

    static u32 packColor(const btVector3& color);

    void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override;
    void drawContactPoint(const btVector3&, const btVector3&, btScalar, int,
                          const btVector3&) override {}
    void reportErrorWarning(const char*) override {}
    void draw3dText(const btVector3&, const char*) override {}
    void setDebugMode(int mode) override { debugMode = mode; }
    int getDebugMode() const override { return debugMode; }

private:
    std::vector<PhysicsDebugLine> lines;
    int debugMode = DBG_NoDebug;
};
