#pragma once

#include "base/util/MathTypes.h"

class BkShape;
class CullingBody;
class DebugDraw;
class PhysicsDebugRenderable;
class PhysicsScene;

// The physics debug view: the scene's debug lines and a red wireframe of every static
// mesh shape, culled against the view's culling body (null: nothing is culled).

// The renderable's lines that have an end inside the body, then the wireframes of the
// shape nodes of the scene's static actors.
void drawPhysicsDebug(const PhysicsDebugRenderable& renderable, const PhysicsScene& scene,
                      DebugDraw& draw, const CullingBody* culling);
// The triangles of a mesh shape's geometry at its world pose, its scales cut to two
// decimals; nothing for a node without a physics object, a trigger or a node outside the body.
void drawStaticMeshWireframe(BkShape& node, DebugDraw& draw, const CullingBody* culling);
// A scale cut (not rounded) to two decimals: 1.257 gives 1.25.
f32 truncateScale(f32 scale);
