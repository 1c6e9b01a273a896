/*
 * Gathers Bullet's debug lines, which pile up until clear is called.
 */
#include "platform/physics/PhysicsDebugRenderable.h"

#include <algorithm>
#include <cmath>

namespace {
u32 channel(btScalar value) {
    // Clamped so that a component cannot spill into its neighbour's byte; 0.5 scales to 127.5 and
    // rounds to 128.
    return static_cast<u32>(std::lround(std::clamp(value, btScalar(0), btScalar(1)) * 255.0f));
}
} // namespace

u32 PhysicsDebugRenderable::packColor(const btVector3& color) {
    return channel(color.x()) << 16 | channel(color.y()) << 8 | channel(color.z());
}

void PhysicsDebugRenderable::drawLine(const btVector3& from, const btVector3& to,
                                      const btVector3& color) {
    lines.push_back({{from.x(), from.y(), from.z()}, {to.x(), to.y(), to.z()}, packColor(color)});
}
