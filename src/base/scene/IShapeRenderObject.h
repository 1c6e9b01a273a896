#pragma once

// The renderer's per-shape data as the shape holds it: the shape owns it, drops it when its
// geometry or materials change, and has its shaders fetched again when its flags change.
class IShapeRenderObject {
public:
    virtual ~IShapeRenderObject() = default;
    // Resets the shaders of every draw, so that the renderer fetches them again.
    virtual void prepareShaders() = 0;
};
