#pragma once

#include "base/util/Types.h"

class MaterialRenderState;
class Shader;
class ShaderConstantCache;
struct LightSet;

// What the renderer hands a material for one batch.
struct MaterialBindContext {
    u32 lodLevel = 0; // BkMaterial::getLodLevel of the batch, within the material's levels
    MaterialRenderState* renderState = nullptr;
    const LightSet* lightSet = nullptr; // the drawn shape's lights, or none
    Shader* vertexShader = nullptr;
    Shader* fragmentShader = nullptr;
    // What the bound programs' registers hold, when the caller keeps track of it (forgetting a
    // bank whenever its program changes): the view's, the material's and the lights'
    // parameters are then uploaded only where their values differ. Null: all are uploaded.
    ShaderConstantCache* heldConstants = nullptr;
};
