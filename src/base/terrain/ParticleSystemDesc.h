#pragma once

#include "base/util/MathTypes.h"

#include <string>

class BkShape;

enum DestructionEmissionFlags : u32 {
    EmitOnDestructionBreak = 1,
    EmitOnDestructionCollision = 2,
    EmitOnDestructionChunkDelete = 4,
};

// The settings of a sprite particle system, as a scene file's "ParticleSystem" element gives
// them. Times in milliseconds.
struct ParticleSystemDesc {
    i32 maxCount = 1000;
    f32 emissionRate = 0.1f;
    u32 maxEmit = 0;
    f32 emitStartTime = 0.0f;
    f32 emitStopTime = 0.0f;
    f32 lifespan = 1000.0f;
    f32 spriteScaleX = 0.5f;
    f32 spriteScaleY = 0.5f;
    f32 speed = 0.001f;
    f32 speedRandom = 0.0f;
    Vector3 force = {0.0f, 0.0f, 0.0f};
    f32 blendFactor = 0.35f;
    f32 blendInFactor = 0.2f;
    f32 blendOutFactor = 0.8f;
    f32 spriteScaleYGain = 0.0f;
    f32 spriteScaleXGain = 0.0f;
    f32 emitterShapeVelocityScale = 0.0f;
    f32 normalSpeed = 1.0f;
    f32 tangentSpeed = 0.0f;
    f32 deltaRotateMin = 0.0f;
    f32 deltaRotateMax = 0.0f;
    u32 textureAtlasSize = 1;
    f32 emitTrianglesLifespan = 1000.0f;
    u32 destructionEmissionFlags = 0; // DestructionEmissionFlags
    bool lifespanInfinite = false;
    bool depthSort = false;
    bool buildTangents = false;
    bool randomInitRotation = false;
    std::string name = "unnamed";
    BkShape* emitterShape = nullptr; // the shape whose mesh emits, not owned
};
