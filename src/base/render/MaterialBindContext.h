#pragma once

#include "base/util/Types.h"

class MaterialRenderState;
class Shader;
struct LightSet;

// What the renderer hands a material for one batch.
struct MaterialBindContext {
    u32 lodLevel = 0; // BkMaterial::getLodLevel of the batch, within the material's levels
    MaterialRenderState* renderState = nullptr;
    const LightSet* lightSet = nullptr; // the drawn shape's lights, or none
    Shader* vertexShader = nullptr;
    Shader* fragmentShader = nullptr;
};
