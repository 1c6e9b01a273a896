#pragma once

#include "PhysicsWorldFixture.h"

#include <functional>

// Height fields laid out as the engine lays out the terrain's: n samples per side, the
// raw height of (x, z) in sample (row x, column z) less 32767, units per pixel u, centred
// on the actor so that a raw height h lies at h·hs.
class HeightFieldFixture : public PhysicsWorldFixture {
protected:
    using RawHeight = std::function<u32(u32 x, u32 z)>;
    using Tessellation = std::function<bool(u32 x, u32 z)>;

    static bool engineTessellation(u32 n, u32 x, u32 z) { return (x * (n + 1) + z) % 2 != 0; }

    PhysicsActor* addHeightField(u32 n, f32 hs, f32 u, const RawHeight& raw,
                                 const Tessellation& tessellation, u16 material = 1,
                                 const Matrix4& pose = translation(0, 0, 0)) {
        std::vector<u32> samples(n * n);
        for (u32 r = 0; r < n; ++r)
            for (u32 c = 0; c < n; ++c)
                samples[r * n + c] = makeHeightFieldSample(
                    static_cast<i16>(static_cast<i32>(std::min(raw(r, c), 65534u)) - 32767),
                    static_cast<u8>(material & 0x7F), tessellation(r, c),
                    static_cast<u8>(material & 0x7F));
        HeightFieldDesc desc;
        desc.numRows = desc.numColumns = n;
        desc.samples = samples.data();
        desc.thickness = -32767.0f;
        field = sdk->createHeightField(desc);
        if (field == nullptr) return nullptr;
        ShapeDesc shape;
        shape.type = ShapeHeightField;
        shape.heightField = field;
        shape.heightScale = hs;
        shape.rowScale = shape.columnScale = u;
        shape.materialIndexHighBits = material & 0xFF80;
        shape.holeMaterial = static_cast<u16>(material + 1);
        const f32 half = (n - 1) * u / 2;
        shape.localPose = translation(-half, 32767 * hs, -half);
        return addStatic({shape}, pose);
    }

    // The height a ray straight down finds at (x, z), or NaN.
    f32 heightAt(f32 x, f32 z) const {
        PhysicsRaycastHit hit;
        if (scene->raycastClosestShape({{x, 5000, z}, {0, -1, 0}}, hit, 0xFFFFFFFFu, 1e4f, 0) ==
            nullptr)
            return std::nanf("");
        return hit.worldImpact.y;
    }

    PhysicsHeightField* field = nullptr;
};
