#include "base/render/ShapeRenderObject.h"

ShapeRenderObject::ShapeRenderObject(BkShape& shape) : shape(shape) {}

ShapeRenderObject::~ShapeRenderObject() = default;

void ShapeRenderObject::prepareShaders() {}
