// Precipitation: the drop count scale, the box around the camera, motion and wrapping, the
// quads on the recording device, draining, and refused descriptions.

#include "base/terrain/Precipitation.h"
#include "base/terrain/PrecipitationKernels.h"
#include "base/terrain/SpriteVertexPacking.h"
#include "ParticleFixtures.h"
#include "support/RecordingLogSink.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Checks the rain engine from outside by setting a description, a camera and a frame time, then
// reading back drops, vertex bytes, draw calls and log text. Tests on the fixture build a system
// with make, run one frame to create its drops, overwrite drops where exact numbers are wanted,
// then run further frames. A slow scalar model, fed the same random seed, serves as the expected
// result for whole frames. The last two tests skip the engine and call the SIMD kernels directly,
// comparing them with the SSE2 writer or with a scalar loop.
PrecipitationDesc rainDesc(u32 drops) {
    PrecipitationDesc desc;
    desc.name = "rain";
    desc.maxNumDrops = drops;
    return desc;
}

// Rain written one drop at a time, straight from the description of a frame: move, wrap,
// respawn or remove, then one quad; the engine's frames must give the same bytes.
class ReferenceRain {
public:
    // The axes are used just as given and are not made orthogonal or unit length here. The box
    // offset uses zAxis, while right and up matter only to quads that are not velocity aligned.
    struct View {
        Vector3 camera, zAxis, right, up;
    };

    // An atlas size of 0 is raised to 1, because respawn takes a remainder by it and writeQuad
    // divides by it. Storage is sized once for the full drop count at 96 bytes a drop, so frame
    // never reallocates.
    explicit ReferenceRain(const PrecipitationDesc& d)
        : desc(d), atlasSize(std::max(d.dropAtlasSize, 1u)), active(d.maxNumDrops),
          drops(d.maxNumDrops), vertices(static_cast<size_t>(d.maxNumDrops) * 96) {}

    // One frame in the order the random numbers depend on: find the box, top up missing drops,
    // then move, wrap and write them one by one. Changing the order of the draws would give
    // different drops from the same seed.
    void frame(const View& view, f32 dt) {
        const Vector3 cameraDelta = view.camera - previousCamera;
        previousCamera = view.camera;
        const f32 w = desc.boundsWidth, h = desc.boundsHeight;
        // The box is pushed against zAxis by a quarter of its size on each axis. With width 80 and
        // zAxis (0, 0, 1), a camera at z = -3 gets a box centred on z = -3 - 20 = -23, reaching
        // from -63 to 17.
        const Vector3 centre =
            view.camera - Vector3{w * view.zAxis.x, h * view.zAxis.y, w * view.zAxis.z} * 0.25f;
        const Vector3 lo = centre - Vector3{w * 0.5f, h * 0.5f, w * 0.5f};
        const Vector3 hi = centre + Vector3{w * 0.5f, h * 0.5f, w * 0.5f};
        // Runs on the first frame and again after active has been raised. With more live drops
        // than active it does nothing, and the surplus leaves through wrap instead.
        while (count < active) {
            PrecipitationDrop& drop = drops[count++];
            respawn(drop, lo);
            // respawn leaves y alone, so a new drop gets a random height here as its sixth draw.
            // Without this the drops would all start at one height.
            drop.position.y = lo.y + h * random();
        }
        // The index advances only after a quad is written. A removal puts the last live drop into
        // slot i, and that drop has not been moved yet this frame, so the same slot must be
        // handled again.
        for (u32 i = 0; i < count;) {
            PrecipitationDrop& drop = drops[i];
            // The motion is kept from before wrap, which may give the drop a new speed and mass.
            // The quad is then aligned to the step actually taken. Wind is scaled by the inverse
            // mass, so light drops drift further, while the fall speed is not.
            const Vector3 d{desc.windVelocity.x * drop.inverseMass * dt,
                            (desc.windVelocity.y * drop.inverseMass - drop.fallSpeed) * dt,
                            desc.windVelocity.z * drop.inverseMass * dt};
            drop.position = drop.position + d;
            wrap(drop, lo, hi);
            // Zero inverse mass is the mark wrap leaves on a drop to be removed. Masses are
            // positive, so respawn does not produce it by itself.
            if (drop.inverseMass == 0.0f) {
                drop = drops[--count];
                continue;
            }
            writeQuad(drop, d, view, cameraDelta, &vertices[static_cast<size_t>(i) * 96]);
            ++i;
        }
    }

    PrecipitationDesc desc;
    // At least 1, whatever the description says.
    u32 atlasSize;
    // The number of drops wanted. The number alive is count, which may stay above this until
    // enough drops have reached the bottom.
    u32 active;
    u32 count = 0;
    // Only the first count entries are alive, and removal fills the gap from the end, so a drop's
    // index can change between frames.
    std::vector<PrecipitationDrop> drops;
    // Slot i starts at byte 96 * i. Bytes past the live drops are left over from earlier frames
    // and must not be compared.
    std::vector<u8> vertices;
    // Starts at the origin, so the first frame sees the whole camera position as camera movement.
    // The engine has to start from the same place for the first streaked quads to match.
    Vector3 previousCamera{0, 0, 0};

private:
    static f32 random() {
        return static_cast<f32>(RandomGenerator::getInstance().next()) / 32767.0f;
    }

    // Whole multiples of size added to v until it is at least lo, or taken until at most hi.
    static f32 raise(f32 v, f32 lo, f32 size) {
        const f32 r = std::fmod(lo - v, size);
        return r > 0.0f ? lo + (size - r) : lo;
    }
    // Mirror image of raise. With v = 35, hi = 10 and size 20 the remainder is 5, giving 10 - 15 =
    // -5, which is v minus two sizes. An exact multiple lands on hi.
    static f32 lower(f32 v, f32 hi, f32 size) {
        const f32 r = std::fmod(v - hi, size);
        return r > 0.0f ? hi - (size - r) : hi;
    }

    // Draws x, z, fall speed, atlas index and mass, in that order and with nothing in between,
    // since the engine's drops are compared bit for bit after the same seed. The height is left to
    // the caller.
    void respawn(PrecipitationDrop& drop, const Vector3& lo) const {
        drop.position.x = lo.x + desc.boundsWidth * random();
        drop.position.z = lo.z + desc.boundsWidth * random();
        drop.fallSpeed = desc.dropMinVelocity + (desc.dropMaxVelocity - desc.dropMinVelocity) * random();
        drop.atlasIndex = RandomGenerator::getInstance().next() % atlasSize;
        drop.inverseMass = 1.0f / (desc.dropMinMass + (desc.dropMaxMass - desc.dropMinMass) * random());
    }

    // Sideways exits and exits through the top come back at the opposite side as the same drop.
    // Only leaving through the bottom ends a drop's life, so only that case draws random numbers
    // or removes anything.
    void wrap(PrecipitationDrop& drop, const Vector3& lo, const Vector3& hi) const {
        const f32 w = desc.boundsWidth, h = desc.boundsHeight;
        Vector3& p = drop.position;
        if (p.x < lo.x) p.x = raise(p.x, lo.x, w);
        else if (p.x > hi.x) p.x = lower(p.x, hi.x, w);
        if (p.z < lo.z) p.z = raise(p.z, lo.z, w);
        else if (p.z > hi.z) p.z = lower(p.z, hi.z, w);
        if (p.y > hi.y) p.y = lower(p.y, hi.y, h);
        // Written as a negation so that a NaN height also returns here and neither respawns nor
        // removes the drop.
        if (!(p.y < lo.y)) return;
        // count shrinks with each removal, so surplus drops go one at a time as they land, and
        // removal stops as soon as count has come down to active.
        if (active < count) {
            drop.inverseMass = 0.0f;
            return;
        }
        respawn(drop, lo);
        // Uses the height the drop had fallen to, which respawn did not touch. The overshoot below
        // the floor carries over, so drops that land together do not all restart exactly at the
        // top.
        p.y = raise(p.y, lo.y, h);
    }

    // Takes d by value because the streak and the normalizing change it. The vertex is 16 bytes,
    // three floats and two 16-bit texture coordinates, and the six of them form two triangles.
    void writeQuad(const PrecipitationDrop& drop, Vector3 d, const View& view,
                   const Vector3& cameraDelta, u8* out) const {
        const Vector3& p = drop.position;
        Vector3 toCamera = view.camera - p;
        Vector3 r = view.right, u = view.up;
        if (desc.useVelocityAlignedBillboards) {
            if (desc.rotateWithCameraVelocity) {
                // Must be measured before toCamera is normalized. The lower limit of 2 keeps the
                // division finite for a drop at the camera and caps the streak at 0.3 / 2 = 0.15
                // of the camera's movement.
                const f32 distance = std::max(std::sqrt(lengthSquared(toCamera)), 2.0f);
                d = d - cameraDelta * (0.3f / distance);
            }
            normalizeVector3(d);
            normalizeVector3(toCamera);
            r = crossProduct(toCamera, d);
            normalizeVector3(r);
            // Averages the reversed motion with its part perpendicular to the view, so U points
            // against the motion. For toCamera (0, 0, 1) and d (0, -1, 0), R is (1, 0, 0) and U is
            // (0, 1, 0): a falling drop stands upright.
            u = crossProduct(toCamera, r) * 0.5f - d * 0.5f;
            normalizeVector3(u);
        }
        // Halved because the corners lie at plus and minus R and U, which makes the edges the full
        // width and height.
        r = r * (desc.dropWidth * 0.5f);
        u = u * (desc.dropHeight * 0.5f);
        const f32 step = 1.0f / static_cast<f32>(atlasSize);
        const i16 u0 = packTexCoord(static_cast<f32>(drop.atlasIndex) * step);
        const i16 u1 = packTexCoord(static_cast<f32>(drop.atlasIndex + 1) * step);
        const Vector3 a = p + r + u, b = p - r + u, c = p - r - u, e = p + r - u;
        const struct {
            const Vector3* position;
            i16 u, v;
        } corners[6] = {{&a, u1, 4095}, {&b, u0, 4095}, {&c, u0, 0},
                        {&a, u1, 4095}, {&c, u0, 0},    {&e, u1, 0}};
        for (const auto& corner : corners) {
            std::memcpy(out, corner.position, 12);
            std::memcpy(out + 12, &corner.u, 2);
            std::memcpy(out + 14, &corner.v, 2);
            out += 16;
        }
    }
};

} // namespace

class PrecipitationTest : public ParticleFixture {
protected:
    // Replaces the previous system, so references and vertex bytes taken from an earlier call are
    // no longer valid.
    Precipitation& make(const PrecipitationDesc& desc) {
        rain = std::make_unique<Precipitation>(desc, nullptr);
        rain->streamIn(&device, nullptr, nullptr);
        return *rain;
    }

    // Raises the frame stamp first, so each call presents itself as a new frame. A time of 0 still
    // creates missing drops and rewrites the quads without moving anything by wind or fall.
    void rainFrame(f32 ms) {
        ++renderState.frameStamp;
        rain->updateForFrame(RenderContext(camera), ms);
    }

    void setCamera(const Vector3& position) {
        camera.position[0] = position.x;
        camera.position[1] = position.y;
        camera.position[2] = position.z;
    }

    // Refers to the recording buffer's own storage, so later frames change it and the next make
    // destroys it. Copy it when it must outlive either.
    const std::vector<u8>& bytes() const {
        return static_cast<RecordingVertexBuffer*>(rain->getVertexBuffer({}))->storage.bytes;
    }

    // Every live drop inside the box (within a tolerance for far-away boxes).
    void expectDropsInside(const Vector3& lo, const Vector3& hi, f32 tolerance = 0.0f) {
        for (u32 i = 0; i < rain->getDropCount(); ++i) {
            const Vector3 p = rain->getDrop(i).position;
            EXPECT_GE(p.x, lo.x - tolerance) << i;
            EXPECT_LE(p.x, hi.x + tolerance) << i;
            EXPECT_GE(p.y, lo.y - tolerance) << i;
            EXPECT_LE(p.y, hi.y + tolerance) << i;
            EXPECT_GE(p.z, lo.z - tolerance) << i;
            EXPECT_LE(p.z, hi.z + tolerance) << i;
        }
    }

    std::unique_ptr<Precipitation> rain;
};

TEST_F(PrecipitationTest, DropCountScale) {
    struct Case {
        f32 scale;
        u32 maxDrops;
        u32 active;
    };
    // Scales are limited to 0 to 1 and the product is rounded down: 0.333 * 100 gives 33 and 0.5 *
    // 7 gives 3. NaN counts as 0.
    const Case cases[] = {{1.5f, 100, 100}, {-0.2f, 100, 0}, {0.333f, 100, 33},
                          {0.5f, 7, 3},     {-1.0f, 7, 0},   {NAN, 100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        Precipitation& p = make(rainDesc(c.maxDrops));
        EXPECT_EQ(p.getActiveDropCount(), c.maxDrops);
        p.setDropCountScale(c.scale);
        EXPECT_EQ(p.getActiveDropCount(), c.active);
        rainFrame(0);
        EXPECT_EQ(p.getDropCount(), c.active);
    }
}

TEST_F(PrecipitationTest, TheBoxLiesAheadOfTheCameraAlongItsZAxis) {
    struct Case {
        Vector3 zAxis;
        Vector3 centre; // for the camera at (5, 10, -3), W 80, H 50
    };
    // A quarter of the size is taken off along the axis: 10 - 50 / 4 = -2.5 in y for the first
    // case, -3 - 80 / 4 = -23 in z for the second.
    const Case cases[] = {{{0, 1, 0}, {5, -2.5f, -3}}, {{0, 0, 1}, {5, 10, -23}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zAxis.z);
        camera.forward = c.zAxis;
        setCamera({5, 10, -3});
        make(rainDesc(2000));
        rainFrame(0);
        const Vector3 half{40, 25, 40};
        expectDropsInside(c.centre - half, c.centre + half);
        Vector3 sum{0, 0, 0};
        for (u32 i = 0; i < rain->getDropCount(); ++i) sum = sum + rain->getDrop(i).position;
        // Being inside the box would also hold for drops bunched in one corner, so the mean is
        // checked too. Over 80 units the mean of 2000 even draws varies by about 0.5, well within
        // the 2 allowed.
        const Vector3 mean = sum * (1.0f / 2000.0f);
        EXPECT_NEAR(mean.x, c.centre.x, 2.0f);
        EXPECT_NEAR(mean.y, c.centre.y, 2.0f);
        EXPECT_NEAR(mean.z, c.centre.z, 2.0f);
    }
}

TEST_F(PrecipitationTest, AFarCameraJumpWrapsEveryDropIntoTheBoxInOneFrame) {
    struct Case {
        Vector3 camera;
        f32 tolerance; // float spacing at that distance
    };
    // At 2e5 floats are 1/64 apart, so the wrapped drops must lie inside exactly. Near 3e10 they
    // are 2048 apart, far more than the box is wide, so two such steps are allowed.
    const Case cases[] = {{{1e5f, 30.0f, -2e5f}, 0.0f}, {{3e10f, 0.0f, -3e10f}, 4096.0f}};
    camera.forward = {0, 1, 0};
    for (const Case& c : cases) {
        make(rainDesc(500));
        setCamera({0, 0, 0});
        rainFrame(16);
        setCamera(c.camera);
        rainFrame(16);
        const Vector3 centre = c.camera - Vector3{0, 12.5f, 0};
        expectDropsInside(centre - Vector3{40, 25, 40}, centre + Vector3{40, 25, 40}, c.tolerance);
        EXPECT_EQ(rain->getDropCount(), 500u);
    }
}

TEST_F(PrecipitationTest, ADropFallsByItsSpeedAndTheWind) {
    struct Case {
        Vector3 wind;
        Vector3 moved; // in 16 ms with fall speed 0.1 and mass 0.5
    };
    const Case cases[] = {{{0, 0, 0}, {0, -1.6f, 0}}, {{0.01f, 0.005f, -0.02f}, {0.32f, -1.44f, -0.64f}}};
    for (const Case& c : cases) {
        Precipitation& p = make(rainDesc(1));
        // Brings the drop to life, so that there is one to read and overwrite.
        rainFrame(0);
        PrecipitationDrop drop = p.getDrop(0);
        drop.position = {1.0f, -5.0f, 2.0f};
        drop.fallSpeed = 0.1f;
        drop.inverseMass = 2.0f;
        p.setDrop(0, drop);
        p.setWindVelocity(c.wind);
        rainFrame(16);
        drop = p.getDrop(0);
        EXPECT_NEAR(drop.position.x, 1.0f + c.moved.x, 1e-5f);
        EXPECT_NEAR(drop.position.y, -5.0f + c.moved.y, 1e-5f);
        EXPECT_NEAR(drop.position.z, 2.0f + c.moved.z, 1e-5f);
    }
}

// One drop with camera-facing quads: A, B, C, A, C, D around it with the atlas variant's u.
TEST_F(PrecipitationTest, QuadBytesOfOneFrame) {
    PrecipitationDesc desc = rainDesc(1);
    desc.useVelocityAlignedBillboards = false;
    desc.dropAtlasSize = 4;
    Precipitation& p = make(desc);
    rainFrame(0);
    // Fall speed 0 and a frame of 0 ms keep the drop where it is put, so the corners can be
    // compared exactly. Atlas index 3 of 4 covers the last quarter of the texture.
    p.setDrop(0, {{1.0f, -2.0f, 3.0f}, 0.0f, 3, p.getDrop(0).inverseMass});
    rainFrame(0);
    const std::vector<u8>& data = bytes();
    ASSERT_EQ(data.size(), 6u * 16);
    struct Vertex {
        f32 x, y;
        i16 u, v;
    };
    // R = (0.25, 0, 0), U = (0, 0.5, 0); u from 0.75 to 1 as 3071 and 4095.
    const Vertex expected[6] = {{1.25f, -1.5f, 4095, 4095}, {0.75f, -1.5f, 3071, 4095},
                                {0.75f, -2.5f, 3071, 0},    {1.25f, -1.5f, 4095, 4095},
                                {0.75f, -2.5f, 3071, 0},    {1.25f, -2.5f, 4095, 0}};
    for (u32 i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readAt<f32>(data, 16 * i), expected[i].x);
        EXPECT_EQ(readAt<f32>(data, 16 * i + 4), expected[i].y);
        EXPECT_EQ(readAt<f32>(data, 16 * i + 8), 3.0f);
        EXPECT_EQ(readAt<i16>(data, 16 * i + 12), expected[i].u);
        EXPECT_EQ(readAt<i16>(data, 16 * i + 14), expected[i].v);
    }
    p.drawSubset({0.0f, 0, &camera});
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].count, 6u);
    EXPECT_EQ(renderState.statistics[StatRenderedTriangles], 2u);
}

TEST_F(PrecipitationTest, VelocityAlignedQuadsStretchAlongTheMotion) {
    Precipitation& p = make(rainDesc(1));
    rainFrame(0);
    // With inverse mass 1 the next 10 ms move the drop by (1, -1, 0). The camera stays put between
    // the two frames, so its movement adds nothing to the direction.
    p.setDrop(0, {{0.0f, -2.0f, 10.0f}, 0.1f, p.getDrop(0).atlasIndex, 1.0f});
    p.setWindVelocity({0.1f, 0.0f, 0.0f}); // falling at 45 degrees towards +x
    rainFrame(10);
    const std::vector<u8>& data = bytes();
    const Vector3 a{readAt<f32>(data, 0), readAt<f32>(data, 4), readAt<f32>(data, 8)};
    const Vector3 d{readAt<f32>(data, 80), readAt<f32>(data, 84), readAt<f32>(data, 88)};
    const Vector3 b{readAt<f32>(data, 16), readAt<f32>(data, 20), readAt<f32>(data, 24)};
    // Vertex 5 at byte 80 is A without its U, and vertex 1 at byte 16 is A without its R, so the
    // differences are the full height and width.
    const Vector3 up = a - d, across = a - b; // U and R, doubled
    EXPECT_NEAR(std::sqrt(lengthSquared(up)), 1.0f, 1e-4f);
    EXPECT_NEAR(std::sqrt(lengthSquared(across)), 0.5f, 1e-4f);
    // U points against the motion, so x and y have opposite signs and only their sizes are
    // compared. The tolerance is there because U also blends in the part of the motion seen across
    // the view.
    EXPECT_NEAR(std::fabs(up.x), std::fabs(up.y), 0.1f); // along the 45-degree motion
}

// Drops are written several at a time: every drop of a larger precipitation gets the same
// quad bytes as the same drop alone, whatever its place in the array.
TEST_F(PrecipitationTest, EachDropsQuadIsTheSameAsAlone) {
    const PrecipitationDrop given[7] = {
        {{1.0f, -2.0f, 3.0f}, 0.1f, 3, 12.0f},   {{-7.5f, 4.0f, -9.0f}, 0.05f, 0, 20.0f},
        {{0.3f, 0.2f, -1.0f}, 0.07f, 1, 10.0f},  {{20.0f, -20.0f, -50.0f}, 0.09f, 2, 15.0f},
        {{-1.0f, 1.0f, 1.0f}, 0.06f, 3, 11.0f},  {{5.0f, 5.0f, 5.0f}, 0.08f, 1, 18.0f},
        {{0.0f, 0.0f, -2.0f}, 0.1f, 0, 13.0f}};
    struct Case {
        bool aligned;
        bool streak;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << c.aligned << c.streak);
        PrecipitationDesc desc = rainDesc(7);
        desc.dropAtlasSize = 4;
        desc.windVelocity = {0.001f, 0.0005f, -0.002f};
        desc.useVelocityAlignedBillboards = c.aligned;
        desc.rotateWithCameraVelocity = c.streak;
        // One frame at the origin brings the drops to life, the next moves them with the
        // camera 1.5 units away.
        const auto quads = [&](u32 first, u32 count) {
            // The description is captured by reference and changed for each call. The lambda
            // returns the bytes by value, which matters because the next call replaces the system
            // that owns them.
            desc.maxNumDrops = count;
            Precipitation& p = make(desc);
            setCamera({0.0f, 0.0f, 0.0f});
            rainFrame(0);
            for (u32 i = 0; i < count; ++i) p.setDrop(i, given[first + i]);
            setCamera({0.5f, 1.0f, 1.0f});
            rainFrame(16);
            return bytes();
        };
        // Seven drops do not divide into groups of four, so both the grouped and the leftover
        // drops are compared with a drop written alone.
        const std::vector<u8> all = quads(0, 7);
        for (u32 i = 0; i < 7; ++i) {
            const std::vector<u8> alone = quads(i, 1);
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(), all.begin() + 96 * i)) << i;
        }
    }
}

TEST_F(PrecipitationTest, ScaleZeroDrainsTheDropsAtTheBottom) {
    Precipitation& p = make(rainDesc(50));
    rainFrame(0);
    p.setDropCountScale(0.0f);
    u32 previous = p.getDropCount();
    // The limit of 20 frames makes a system that never drains fail the check below instead of
    // looping forever.
    for (u32 i = 0; i < 20 && p.getDropCount() > 0; ++i) {
        rainFrame(50);
        EXPECT_LE(p.getDropCount(), previous);
        previous = p.getDropCount();
    }
    EXPECT_EQ(p.getDropCount(), 0u);
    auto* const buffer = static_cast<RecordingVertexBuffer*>(p.getVertexBuffer({}));
    const u32 locks = buffer->storage.lockCount;
    rainFrame(50);
    // With no drops left, a frame must not even lock the vertex buffer, and the draw after it must
    // issue nothing.
    EXPECT_EQ(buffer->storage.lockCount, locks);
    p.drawSubset({0.0f, 0, &camera});
    EXPECT_TRUE(device.draws.empty());
}

TEST_F(PrecipitationTest, UnusableDescriptionsAreRefused) {
    struct Case {
        const char* what;
        void (*change)(PrecipitationDesc&);
        const char* error;
    };
    const Case cases[] = {
        {"box 0 wide", [](PrecipitationDesc& d) { d.boundsWidth = 0; },
         "Error: Precipitation 'rain' needs positive bounds\n"},
        {"negative height", [](PrecipitationDesc& d) { d.boundsHeight = -1; },
         "Error: Precipitation 'rain' needs positive bounds\n"},
        {"NaN width", [](PrecipitationDesc& d) { d.boundsWidth = NAN; },
         "Error: Precipitation 'rain' needs positive bounds\n"},
        {"mass 0", [](PrecipitationDesc& d) { d.dropMinMass = 0; },
         "Error: Precipitation 'rain' needs positive drop masses\n"},
        {"too many drops", [](PrecipitationDesc& d) { d.maxNumDrops = 100001; },
         "Error: Precipitation 'rain' asks for more than 100000 drops\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrecipitationDesc desc = rainDesc(10);
        c.change(desc);
        RecordingLogSink log;
        EXPECT_FALSE(Precipitation::checkDesc(desc));
        // Read before make builds a system from the same description, so only the text logged by
        // checkDesc is compared.
        EXPECT_EQ(log.joined(), c.error);
        // A refused description can still be used to build and update a system, which then simply
        // has no drops.
        Precipitation& p = make(desc);
        rainFrame(16);
        EXPECT_EQ(p.getDropCount(), 0u);
    }
}

TEST_F(PrecipitationTest, AtlasSizeZeroCountsAsOne) {
    PrecipitationDesc desc = rainDesc(3);
    desc.dropAtlasSize = 0;
    EXPECT_TRUE(Precipitation::checkDesc(desc));
    make(desc);
    rainFrame(16);
    const std::vector<u8>& data = bytes();
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(readAt<i16>(data, 96 * i + 12), 4095); // A: u1 = 1
}

// Random descriptions, cameras, winds and frame times over many frames, with drops put on the
// box's faces, at the camera and at rest, and the drop count scale lowered and raised again:
// the drops and the quad bytes stay those of the one-drop-at-a-time reference.
TEST_F(PrecipitationTest, FramesMatchAOneDropAtATimeReference) {
    // A fixed seed, so a failing round comes back with the same values on the next run.
    std::mt19937 random(2024);
    const auto uniform = [&](f32 lo, f32 hi) {
        return std::uniform_real_distribution<f32>(lo, hi)(random);
    };
    const auto unit = [&] {
        Vector3 v{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
        normalizeVector3(v);
        return v;
    };
    for (u32 round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Every eighth round allows up to 600 drops, and the others stay at 70 or below, where
        // leftover drops after the last full group weigh more.
        PrecipitationDesc desc = rainDesc(std::uniform_int_distribution<u32>(1, round % 8 == 0 ? 600 : 70)(random));
        desc.boundsWidth = uniform(0.5f, 100.0f);
        desc.boundsHeight = uniform(0.5f, 60.0f);
        desc.dropWidth = uniform(0.0f, 2.0f);
        desc.dropHeight = uniform(0.0f, 3.0f);
        desc.dropAtlasSize = std::uniform_int_distribution<u32>(0, 5)(random);
        desc.dropMinVelocity = round % 5 == 0 ? 0.0f : uniform(0.0f, 0.2f);
        desc.dropMaxVelocity = desc.dropMinVelocity + uniform(0.0f, 0.2f);
        desc.dropMinMass = uniform(0.01f, 1.0f);
        desc.dropMaxMass = desc.dropMinMass + uniform(0.0f, 1.0f);
        desc.windVelocity = round % 4 == 0 ? Vector3{0, 0, 0} : unit() * uniform(0.0f, 0.05f);
        desc.useVelocityAlignedBillboards = round % 3 != 0;
        desc.rotateWithCameraVelocity = round % 2 == 0;
        Precipitation& p = make(desc);
        ReferenceRain reference(desc);
        Vector3 position{uniform(-100, 100), uniform(-100, 100), uniform(-100, 100)};
        for (u32 f = 0; f < 12; ++f) {
            SCOPED_TRACE(f);
            if (f == 4 || f == 9) {
                const f32 scale = f == 4 ? uniform(0.0f, 0.8f) : 1.0f;
                p.setDropCountScale(scale);
                // Taken from the engine rather than worked out again, so this test does not depend
                // on how the scale is rounded. DropCountScale covers that.
                reference.active = p.getActiveDropCount();
            }
            // Frame 7 jumps 10000 units, much further than the box is wide. That frame also has a
            // time of 0, so the drops are wrapped without any motion of their own.
            const f32 move = f == 7 ? 1e4f : uniform(0.0f, 3.0f);
            position = position + unit() * move;
            // Three independent random directions, not an orthogonal camera, so a mix-up between
            // the axes shows in the results.
            const ReferenceRain::View view{position, unit(), unit(), unit()};
            setCamera(view.camera);
            camera.forward = view.zAxis;
            camera.right = view.right;
            camera.up = view.up;
            const f32 dt = f % 6 == 1 ? 0.0f : uniform(1.0f, 40.0f);
            const u32 seed = static_cast<u32>(random());
            // Seeded again before the reference runs, so both sides draw the same sequence. One
            // extra or missing draw on either side would shift all values after it.
            RandomGenerator::getInstance().seed(seed);
            rainFrame(dt);
            RandomGenerator::getInstance().seed(seed);
            reference.frame(view, dt);
            ASSERT_EQ(p.getDropCount(), reference.count);
            const u32 n = reference.count;
            for (u32 i = 0; i < n; ++i) {
                const PrecipitationDrop drop = p.getDrop(i);
                // Compares bits, not values, so even a different order of float operations that
                // changes the last digit is caught, as is 0 against -0.
                ASSERT_EQ(std::memcmp(&drop, &reference.drops[i], sizeof drop), 0) << i;
            }
            // Only the live drops' quads are compared, since the bytes after them may be stale.
            ASSERT_EQ(std::memcmp(bytes().data(), reference.vertices.data(), n * 96u), 0);
            if (f == 2 && n > 3) {
                // On the box's faces and corners, at the camera, and at rest in the air.
                const Vector3 c = view.camera;
                const f32 w = desc.boundsWidth, h = desc.boundsHeight;
                const Vector3 lo = c - Vector3{w * view.zAxis.x, h * view.zAxis.y, w * view.zAxis.z} * 0.25f -
                                   Vector3{w * 0.5f, h * 0.5f, w * 0.5f};
                PrecipitationDrop* const drops = reference.drops.data();
                drops[0].position = lo;
                drops[1].position = c;
                drops[1].fallSpeed = 0.0f;
                drops[2].position = lo + Vector3{w, h, w};
                drops[3].fallSpeed = 0.0f;
                // Small enough that the drop hardly moves, yet not 0, which would mark it for
                // removal. Wind of 0.05 over 40 ms gives a motion of 2e-30, whose square is too
                // small for an f32 and becomes 0.
                drops[3].inverseMass = 1e-30f;
                // The reference's drops are copied into the engine, so both sides go into the next
                // frame with identical bits.
                for (u32 i = 0; i < 4; ++i) p.setDrop(i, drops[i]);
            }
        }
    }
}

// Every quad writer the processor runs gives the bytes of the four-wide one, for random drops
// with every billboard setting.
TEST(PrecipitationQuadWriters, AgreeToTheByte) {
    std::mt19937 random(5);
    std::uniform_real_distribution<f32> value(-20.0f, 20.0f);
    constexpr u32 Count = 112; // several groups at a time, then groups alone
    std::vector<f32> lanes(6 * Count);
    std::vector<u32> atlas(Count);
    for (f32& v : lanes) v = value(random);
    // Lanes 3 to 5 hold the motion, so drop 0 has a zero vector to normalize.
    lanes[3 * Count] = lanes[4 * Count] = lanes[5 * Count] = 0.0f; // at rest
    for (u32& a : atlas) a = static_cast<u32>(random() % 5);
    // The largest u32 shows whether writers treat the index alike: read as signed it would be -1,
    // and adding 1 wraps it to 0.
    atlas[1] = 0xFFFFFFFFu;
    using Writer = u32 (*)(const PrecipitationQuadInput&, u32, u8*);
    std::vector<Writer> writers;
    // Running an instruction set the processor lacks would crash the test, so wider writers are
    // added only after asking for it.
    if (__builtin_cpu_supports("avx2")) writers.push_back(writePrecipitationQuadsAvx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        writers.push_back(writePrecipitationQuadsAvx512);
    for (const bool aligned : {false, true}) {
        for (const bool streak : {false, true}) {
            PrecipitationQuadInput input{};
            for (u32 k = 0; k < 6; ++k) input.lane[k] = lanes.data() + k * Count;
            input.atlas = atlas.data();
            input.camera = {1.0f, 2.0f, -3.0f};
            input.cameraDelta = {0.5f, -0.25f, 2.0f};
            input.right = {1.0f, 0.0f, 0.0f};
            input.up = {0.0f, 1.0f, 0.0f};
            input.halfWidth = 0.25f;
            input.halfHeight = 0.5f;
            input.atlasStep = 0.2f;
            input.aligned = aligned;
            // Streaks apply only to aligned quads, so the combination without alignment but with
            // streaks repeats the plain case.
            input.streak = aligned && streak;
            std::vector<u8> expected(Count * 96), actual(Count * 96);
            ASSERT_EQ(writePrecipitationQuadsSse2(input, Count, expected.data()), Count);
            for (const Writer writer : writers) {
                // Cleared for each writer, so bytes left by the one before cannot hide a quad that
                // was skipped.
                std::fill(actual.begin(), actual.end(), u8{0});
                ASSERT_EQ(writer(input, Count, actual.data()), Count);
                EXPECT_EQ(actual, expected) << aligned << streak;
            }
        }
    }
}

// Every drop mover the processor runs moves the drops as one drop at a time would: without a
// leaving list it stops at the first drop that leaves the box, touching neither it nor those
// after it; with one it moves every drop and lists those that left, in order. For spans of
// many lengths and starts, with drops on the box's faces and with NaN coordinates (inside).
TEST(PrecipitationDropMovers, AgreeWithOneDropAtATime) {
    constexpr u32 Count = 100;
    std::mt19937 random(11);
    std::uniform_real_distribution<f32> coordinate(-12.0f, 12.0f);
    std::uniform_real_distribution<f32> small(0.0f, 0.1f);
    std::vector<f32> fields[5]; // x, y, z, fall speed, inverse mass
    for (std::vector<f32>& field : fields) field.resize(Count);
    for (u32 i = 0; i < Count; ++i) {
        for (u32 k = 0; k < 3; ++k) fields[k][i] = coordinate(random);
        fields[3][i] = small(random);
        fields[4][i] = 1.0f + small(random) * 100.0f;
    }
    fields[0][5] = -10.0f; // on the faces after moving by nothing
    fields[3][5] = 0.0f;
    fields[2][6] = 10.0f;
    fields[3][6] = 0.0f;
    fields[1][7] = NAN;
    fields[0][40] = NAN;
    const Vector3 wind{0.01f, 0.002f, -0.005f};
    const f32 low[3] = {-10.0f, -10.0f, -10.0f}, high[3] = {10.0f, 10.0f, 10.0f};
    const f32 dt = 16.0f;

    // What a mover leaves behind. The result is the length of the list when one is given, and
    // otherwise the index where it stopped, or end if no drop left.
    struct Moved {
        std::vector<f32> position[3];
        std::vector<f32> motion[3];
        std::vector<u32> leaving;
        u32 result = 0;
    };
    const auto unmoved = [&] {
        Moved m{{fields[0], fields[1], fields[2]}, {}, std::vector<u32>(Count, 0xFFFFFFFFu), 0};
        // The motion starts at -1 and the list at 0xFFFFFFFF, so a write outside the span or past
        // the listed entries shows up in the comparison.
        for (std::vector<f32>& lane : m.motion) lane.assign(Count, -1.0f);
        return m;
    };
    // One drop at a time.
    const auto reference = [&](u32 begin, u32 end, bool list) {
        Moved m = unmoved();
        u32 listed = 0;
        for (u32 i = begin; i < end; ++i) {
            const f32 inverseMass = fields[4][i];
            const f32 motion[3] = {wind.x * inverseMass * dt, (wind.y * inverseMass - fields[3][i]) * dt,
                                   wind.z * inverseMass * dt};
            bool leaves = false;
            f32 moved[3];
            for (u32 k = 0; k < 3; ++k) {
                moved[k] = m.position[k][i] + motion[k];
                // Both comparisons are false for NaN, so such a coordinate never makes a drop
                // leave. Values exactly on a face also stay inside.
                leaves = leaves || moved[k] < low[k] || moved[k] > high[k];
            }
            // Returns before anything is stored for drop i, which keeps its old position and the
            // filler motion.
            if (leaves && !list) {
                m.result = i;
                return m;
            }
            if (leaves) m.leaving[listed++] = i;
            for (u32 k = 0; k < 3; ++k) {
                m.position[k][i] = moved[k];
                m.motion[k][i] = motion[k];
            }
        }
        m.result = list ? listed : end;
        return m;
    };

    using Mover = u32 (*)(const PrecipitationMoveInput&, u32, u32, u32*);
    std::vector<Mover> movers{movePrecipitationDropsSse2};
    if (__builtin_cpu_supports("avx2")) movers.push_back(movePrecipitationDropsAvx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        movers.push_back(movePrecipitationDropsAvx512);
    // Steps of 7 give starts that are mostly not multiples of a group size.
    for (u32 begin = 0; begin < Count; begin += 7) {
        // Covers an empty span, a single drop, and 17 drops, which leave one over after groups of
        // 4, 8 or 16.
        for (const u32 end : {begin, begin + 1, begin + 17, Count}) {
            for (const bool list : {false, true}) {
                // A start of 84 or more plus 17 would run past the 100 drops.
                if (end > Count) continue;
                SCOPED_TRACE(testing::Message() << begin << " to " << end << (list ? " listed" : ""));
                const Moved expected = reference(begin, end, list);
                for (const Mover mover : movers) {
                    // Movers change positions in place, so each gets a fresh copy of the start.
                    Moved actual = unmoved();
                    const PrecipitationMoveInput input{
                        {actual.position[0].data(), actual.position[1].data(), actual.position[2].data()},
                        fields[3].data(),
                        fields[4].data(),
                        {actual.motion[0].data(), actual.motion[1].data(), actual.motion[2].data()},
                        wind,
                        dt,
                        {low[0], low[1], low[2]},
                        {high[0], high[1], high[2]}};
                    EXPECT_EQ(mover(input, begin, end, list ? actual.leaving.data() : nullptr), expected.result);
                    EXPECT_EQ(actual.leaving, expected.leaving);
                    for (u32 k = 0; k < 3; ++k) {
                        // Compares bits because NaN is not equal to itself, and covers the whole
                        // array so that drops outside the span are checked to be untouched.
                        EXPECT_EQ(std::memcmp(actual.position[k].data(), expected.position[k].data(), Count * 4), 0) << k;
                        EXPECT_EQ(std::memcmp(actual.motion[k].data(), expected.motion[k].data(), Count * 4), 0) << k;
                    }
                }
            }
        }
    }
}
