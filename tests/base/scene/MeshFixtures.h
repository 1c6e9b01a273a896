#pragma once

// Small meshes and a drawing context for the geometry tests.

#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/IndexedTriangleSet.h"
#include "support/RecordingRenderDevice.h"

#include <memory>
#include <random>
#include <vector>

// A grid of (columns + 1) × (rows + 1) vertices in the x-z plane, two triangles per cell,
// one subset, with the attributes of mask (normals up, texture coordinates from 0 to 1).
inline std::unique_ptr<IndexedTriangleSet> makeGridMesh(u32 columns, u32 rows, u32 mask = 0) {
    auto set = std::make_unique<IndexedTriangleSet>();
    const u32 width = columns + 1;
    set->allocateVertexData(width * (rows + 1), mask);
    for (u32 v = 0; v < set->vertexCount; ++v) {
        const f32 x = static_cast<f32>(v % width);
        const f32 z = static_cast<f32>(v / width);
        set->positions[3 * v] = x;
        set->positions[3 * v + 2] = z;
        if (!set->normals.empty()) set->normals[3 * v + 1] = 1.0f;
        for (auto& texCoords : set->texCoords) {
            if (texCoords.empty()) continue;
            texCoords[2 * v] = x / static_cast<f32>(columns);
            texCoords[2 * v + 1] = z / static_cast<f32>(rows);
        }
    }
    set->allocateIndices(6 * columns * rows);
    u32 i = 0;
    for (u32 r = 0; r < rows; ++r)
        for (u32 c = 0; c < columns; ++c) {
            const u32 a = r * width + c;
            for (const u32 corner : {a, a + width, a + 1, a + 1, a + width, a + width + 1})
                set->setIndex(i++, corner);
        }
    set->subsets.push_back({0, set->vertexCount, 0, set->indexCount});
    return set;
}

// Random triangles over vertexCount vertices (degenerate ones included), one subset.
inline std::unique_ptr<IndexedTriangleSet> makeRandomMesh(u32 vertexCount, u32 triangleCount,
                                                          unsigned seed) {
    std::mt19937 random(seed);
    auto set = std::make_unique<IndexedTriangleSet>();
    set->allocateVertexData(vertexCount, 0);
    for (f32& p : set->positions)
        p = static_cast<f32>(random() % 1000) * 0.01f;
    set->allocateIndices(3 * triangleCount);
    // Neighbouring indices, so that the triangles share vertices as meshes do.
    u32 base = 0;
    for (u32 i = 0; i < set->indexCount; ++i) {
        if (i % 3 == 0) base = random() % vertexCount;
        set->setIndex(i, (base + random() % 8) % vertexCount);
    }
    set->subsets.push_back({0, vertexCount, 0, set->indexCount});
    return set;
}

// A recording device with the render state and camera state a draw needs.
struct DrawContext {
    RecordingRenderDevice device;
    RenderState renderState{&device, nullptr};
    CameraState camera{renderState};

    SubsetDrawArgs args(u32 subset) { return {0.0f, subset, &camera}; }
};
