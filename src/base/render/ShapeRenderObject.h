#pragma once

class BkShape;

// The renderer's per-shape data, built when a shape is first drawn and dropped by the shape
// whenever its geometry or materials change.
class ShapeRenderObject {
public:
    explicit ShapeRenderObject(BkShape& shape);
    virtual ~ShapeRenderObject();

    // Chooses the shaders again after the shape's flags changed.
    void prepareShaders();

protected:
    BkShape& shape;
};
