/*
 * Keeps rain or snow drops in a box around the camera and turns them into textured quads.
 * updateForFrame places the box, adds the drops that are due, then goes through the live ones in
 * chunks: moveDrops leaves a chunk's motion in shared lanes, and writeQuads reads those lanes
 * before the next chunk overwrites them. Live drops fill the front of the field arrays without
 * gaps. setDropCountScale only sets a target, which dropCount reaches in later updates. drawSubset
 * draws what the last update wrote, so the update has to come first.
 */
#include "base/terrain/Precipitation.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/core/Log.h"
#include "base/geometry/BoundingSphere.h"
#include "base/render/RenderContext.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/terrain/PrecipitationKernels.h"
#include "base/terrain/SpriteVertexPacking.h"
#include "base/util/FrameTimer.h"
#include "base/util/VectorMath.h"
#include "base/terrain/ParticleRandom.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr u32 BufferUsage = UsageDynamic | UsageWriteOnly;
// The share of the camera's movement that tilts a drop's streak, divided by the drop's distance
// but by no less than NearestStreakDistance: 0.03 of the movement at 10 units, at most 0.15 close
// up.
constexpr f32 CameraStreak = 0.3f;
constexpr f32 NearestStreakDistance = 2.0f;

// NaN fails the comparison and infinity the second test, so both are refused.
bool isPositive(f32 value) {
    return value > 0.0f && std::isfinite(value);
}

// fmod(a, size) for a > 0, without the division when a is below size already, as it is for
// nearly every drop that leaves the box.
f32 remainder(f32 a, f32 size) {
    return a < size ? a : std::fmod(a, size);
}

// v moved by whole multiples of size until it is at least low (for v below low).
f32 wrapUp(f32 v, f32 low, f32 size) {
    // With low -40 and size 80, a v of -45 gives r = 5 and lands on 35; -125 lands there too. An
    // exact multiple lands on low itself.
    const f32 r = remainder(low - v, size);
    return r > 0.0f ? low + (size - r) : low;
}

// v moved by whole multiples of size until it is at most high (for v above high).
f32 wrapDown(f32 v, f32 high, f32 size) {
    const f32 r = remainder(v - high, size);
    return r > 0.0f ? high - (size - r) : high;
}

// A value on either limit, or NaN, stays as it is.
void wrapAxis(f32& v, f32 low, f32 high, f32 size) {
    if (v < low) {
        v = wrapUp(v, low, size);
    } else if (v > high) {
        v = wrapDown(v, high, size);
    }
}

f32 length(const Vector3& v) {
    return std::sqrt(lengthSquared(v));
}

// The drop loops for the widest instruction set the processor runs.
struct Kernels {
    u32 (*move)(const PrecipitationMoveInput&, u32, u32, u32*);
    u32 (*write)(const PrecipitationQuadInput&, u32, u8*);
};

// The widest set is tested first, and AVX-512 is taken only when all three of its extensions are
// present.
Kernels chooseKernels() {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        return {movePrecipitationDropsAvx512, writePrecipitationQuadsAvx512};
    if (__builtin_cpu_supports("avx2")) return {movePrecipitationDropsAvx2, writePrecipitationQuadsAvx2};
    return {movePrecipitationDropsSse2, writePrecipitationQuadsSse2};
}

const Kernels& kernels() {
    // Chosen on the first call and kept, so the processor is queried once.
    static const Kernels chosen = chooseKernels();
    return chosen;
}

} // namespace

bool Precipitation::checkDesc(const PrecipitationDesc& desc) {
    // Only the first failing test is reported. Each text starts with the quote that closes the
    // name.
    const char* problem = nullptr;
    if (!isPositive(desc.boundsWidth) || !isPositive(desc.boundsHeight))
        problem = "' needs positive bounds\n";
    else if (!isPositive(desc.dropMinMass) || !isPositive(desc.dropMaxMass))
        problem = "' needs positive drop masses\n";
    else if (desc.maxNumDrops > MaxDrops)
        problem = "' asks for more than 100000 drops\n";
    if (problem == nullptr) return true;
    Log::getInstance().writeText("Error: Precipitation '").writeText(desc.name.c_str()).writeText(problem);
    return false;
}

// Members are initialised in the order the header declares them, so maxDrops has to stay declared
// before activeDropCount, which copies it. An atlas size of 0 becomes 1, because it is later used
// as a divisor.
Precipitation::Precipitation(const PrecipitationDesc& d, StreamQueue* queue)
    : Geometry(d.name.c_str(), true, ScriptClassId),
      Streamable(queue),
      desc(d),
      maxDrops(checkDesc(d) ? d.maxNumDrops : 0),
      activeDropCount(maxDrops),
      dropAtlasSize(std::max(d.dropAtlasSize, 1u)),
      windVelocity(d.windVelocity) {
    // The field arrays get their full length here, so adding drops later never reallocates. The
    // motion lanes are indexed from a chunk's first drop and need one chunk at most.
    drops.resize(maxDrops);
    motions.resize(std::min(maxDrops, ChunkSize));
    flags |= GeometryPrecipitation;
    const f32 radius = std::sqrt(d.boundsWidth * d.boundsWidth + d.boundsHeight * d.boundsHeight);
    setBoundingVolume(new BoundingSphere({0.0f, 0.0f, 0.0f}, radius));
    // Has to follow the setup above, as streamIn sizes the buffer from maxDrops. A virtual call in
    // a constructor reaches this class's own streamIn.
    if (queue == nullptr) {
        const StreamTargets& targets = getStreamTargets();
        streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
    }
}

// Defined here because the unique_ptr members need the complete device types to delete them.
Precipitation::~Precipitation() = default;

bool Precipitation::streamIn(IRenderDevice* renderDevice, IAudioDevice*, LuaScriptSystem*) {
    // Without a device nothing is marked as done, so a later call with one still makes the
    // objects.
    if (streamed || renderDevice == nullptr) return true;
    VertexDeclarationDesc layout;
    layout.elements[VertexSlotPosition].type = VertexElementFloat3;
    layout.elements[VertexSlotTexCoord0].type = VertexElementShort2N;
    vertexDeclaration.reset(renderDevice->createVertexDeclaration(layout));
    // Quads are written as raw 16-byte vertices, so a declaration with another stride gets no
    // buffer. The drops then still move, but nothing is written or drawn.
    if (maxDrops > 0 && vertexDeclaration != nullptr &&
        vertexDeclaration->getVertexSizeInBytes(0) == sizeof(PrecipitationVertex)) {
        VertexBufferDesc bufferDesc;
        bufferDesc.size = static_cast<u32>(sizeof(PrecipitationVertex)) * maxDrops * 6;
        bufferDesc.usage = BufferUsage;
        vertexBuffer.reset(renderDevice->createVertexBuffer(bufferDesc));
    }
    streamed = true;
    return true;
}

IVertexBuffer* Precipitation::getVertexBuffer(const SubsetDrawArgs&) {
    return vertexBuffer.get();
}

void Precipitation::drawSubset(const SubsetDrawArgs& args) {
    drawQuadList(args, vertexBuffer.get(), vertexDeclaration.get(), drawnCount);
}

void Precipitation::setDropCountScale(f32 scale) {
    const f32 clamped = scale > 0.0f ? std::min(scale, 1.0f) : 0.0f; // NaN counts as 0
    // The fraction is cut off: 10 drops at 0.25 give 2. Missing drops are added by the next
    // update, while surplus ones go only as they fall out of the bottom.
    activeDropCount = static_cast<u32>(static_cast<f32>(maxDrops) * clamped);
}

// Leaves position.y alone: a new drop gets a random height from updateForFrame, and wrapDrop still
// needs the old height to wrap it.
void Precipitation::respawnDrop(PrecipitationDrop& drop, const Vector3& minimum) const {
    u32 random[5];
    RandomGenerator::getInstance().next(random, 5);
    const auto fraction = [&](u32 k) {
        return static_cast<f32>(random[k]) / static_cast<f32>(RandomGenerator::MaxValue);
    };
    drop.position.x = minimum.x + desc.boundsWidth * fraction(0);
    drop.position.z = minimum.z + desc.boundsWidth * fraction(1);
    drop.fallSpeed = desc.dropMinVelocity + (desc.dropMaxVelocity - desc.dropMinVelocity) * fraction(2);
    drop.atlasIndex = random[3] % dropAtlasSize;
    drop.inverseMass = 1.0f / (desc.dropMinMass + (desc.dropMaxMass - desc.dropMinMass) * fraction(4));
}

// Expects a drop that has already been moved. Only leaving through the bottom renews or removes
// it; through the other faces it keeps its fields.
void Precipitation::wrapDrop(PrecipitationDrop& drop, const Box& box) const {
    const f32 width = desc.boundsWidth, height = desc.boundsHeight;
    Vector3& p = drop.position;
    wrapAxis(p.x, box.minimum.x, box.maximum.x, width);
    wrapAxis(p.z, box.minimum.z, box.maximum.z, width);
    if (p.y > box.maximum.y) p.y = wrapDown(p.y, box.maximum.y, height);
    if (!(p.y < box.minimum.y)) return;
    // More drops live than wanted: the mark tells moveDrop to remove this one.
    if (activeDropCount < dropCount) {
        drop.inverseMass = 0.0f;
        return;
    }
    respawnDrop(drop, box.minimum);
    // Keeps the distance fallen past the bottom: in a box from -25 to 25, a y of -26 becomes 24.
    p.y = wrapUp(p.y, box.minimum.y, height);
}

void Precipitation::updateForFrame(const RenderContext& context) {
    updateForFrame(context, FrameTimer::getInstance().getFrameTime());
}

void Precipitation::updateForFrame(const RenderContext& context, f32 frameTime) {
    // A shape drawn several times in a frame would otherwise move its drops each time.
    if (context.getFrameNumber() == lastFrameStamp) return;
    lastFrameStamp = context.getFrameNumber();
    QuadFrame frame;
    frame.camera = context.getCameraPosition();
    frame.cameraDelta = frame.camera - previousCameraPosition;
    previousCameraPosition = frame.camera;
    frame.right = context.getCameraRight();
    frame.up = context.getCameraUp();
    frame.atlasStep = 1.0f / static_cast<f32>(dropAtlasSize);
    const f32 width = desc.boundsWidth, height = desc.boundsHeight;
    const Vector3& z = context.getCameraZAxis();
    // Shifts the box a quarter of its size against the camera's z axis. Along a world axis, a box
    // 80 wide then reaches 60 units to that side of the camera and 20 to the other.
    const Vector3 centre = frame.camera - Vector3{width * z.x, height * z.y, width * z.z} * 0.25f;
    const Vector3 half{width * 0.5f, height * 0.5f, width * 0.5f};
    const Box box{centre - half, centre + half};
    for (; dropCount < activeDropCount; ++dropCount) {
        PrecipitationDrop drop{};
        respawnDrop(drop, box.minimum);
        // A random height spreads new drops through the whole box instead of starting them in one
        // layer.
        drop.position.y = box.minimum.y + height * particleRandom();
        drops.set(dropCount, drop);
    }
    // Cleared before the early returns, so that a frame that writes nothing does not draw old
    // quads.
    drawnCount = 0;
    if (dropCount == 0) return;
    u8* const out =
        vertexBuffer == nullptr ? nullptr : static_cast<u8*>(vertexBuffer->lock(0, vertexBuffer->getSize(), LockDiscard));
    // A NaN or infinite time would spoil every position for good, so it counts as no time passed.
    const f32 dt = std::isfinite(frameTime) ? frameTime : 0.0f;
    // A chunk of drops is moved and then written while its lanes are still in the cache.
    for (u32 first = 0; first < dropCount;) {
        // May lower dropCount, which the loop tests again. If every drop left from first on is
        // removed, end equals first and the loop ends there.
        const u32 end = moveDrops(box, dt, first);
        if (out != nullptr) writeQuads(frame, first, end - first, out + static_cast<size_t>(first) * QuadSize);
        first = end;
    }
    if (out == nullptr) return;
    vertexBuffer->unlock();
    drawnCount = dropCount;
}

u32 Precipitation::moveDrops(const Box& box, f32 dt, u32 first) {
    // The drop arrays are shifted to the chunk's first drop but the motion lanes are not, so the
    // mover's indices count from the chunk's start in both.
    const PrecipitationMoveInput input{
        {drops.position[0].data() + first, drops.position[1].data() + first, drops.position[2].data() + first},
        drops.fallSpeed.data() + first,
        drops.inverseMass.data() + first,
        {motions.lane[0].data(), motions.lane[1].data(), motions.lane[2].data()},
        windVelocity,
        dt,
        box.minimum,
        box.maximum};
    if (activeDropCount >= dropCount) {
        // No drop is removed in this frame: all are moved at once, then those that left the
        // box are wrapped in their order.
        const u32 end = std::min(dropCount, first + ChunkSize);
        u32 leaving[ChunkSize];
        const u32 count = kernels().move(input, 0, end - first, leaving);
        for (u32 k = 0; k < count; ++k) wrapMovedDrop(box, first + leaving[k]);
        return end;
    }
    // Removing a drop brings the last live one in, which may end the chunk early: drops are
    // moved several at a time up to one that leaves, which is moved alone.
    for (u32 i = first;;) {
        // Worked out anew on each pass, because moveDrop may have lowered dropCount.
        const u32 end = std::min(dropCount, first + ChunkSize);
        if (i >= end) return i;
        i = first + kernels().move(input, i - first, end - first, nullptr);
        // After a removal this is the same index again: the drop copied there comes from the end
        // of the array and has not been moved in this frame.
        if (i < end) i = moveDrop(box, dt, first, i);
    }
}

// The motion lane keeps the movement that carried the drop out, so its quad is still stretched
// along that.
void Precipitation::wrapMovedDrop(const Box& box, u32 i) {
    PrecipitationDrop drop = drops.get(i);
    wrapDrop(drop, box);
    drops.set(i, drop);
}

u32 Precipitation::moveDrop(const Box& box, f32 dt, u32 first, u32 i) {
    PrecipitationDrop drop = drops.get(i);
    const f32 inverseMass = drop.inverseMass;
    // Taken before wrapDrop can renew the fields. The inverse mass scales the wind only: a mass of
    // 0.05 gives 20, so a wind of 0.001 over 16 ms moves the drop 0.32.
    const Vector3 motion{windVelocity.x * inverseMass * dt,
                         (windVelocity.y * inverseMass - drop.fallSpeed) * dt,
                         windVelocity.z * inverseMass * dt};
    drop.position = drop.position + motion;
    if (!isInside(drop.position, box)) {
        wrapDrop(drop, box);
        if (drop.inverseMass == 0.0f) {
            // Lowered first, so that dropCount is the index of the last live drop. If that is drop
            // i itself, the copy changes nothing.
            --dropCount;
            drops.set(i, drops.get(dropCount));
            return i;
        }
    }
    drops.set(i, drop);
    motions.set(i - first, motion);
    return i + 1;
}

// A drop exactly on a face is inside, in step with the strict comparisons in wrapAxis and
// wrapDrop.
bool Precipitation::isInside(const Vector3& p, const Box& box) {
    // All six tests at once, without a branch each; a NaN coordinate counts as inside.
    return !(p.x < box.minimum.x) & !(p.x > box.maximum.x) & !(p.z < box.minimum.z) &
           !(p.z > box.maximum.z) & !(p.y < box.minimum.y) & !(p.y > box.maximum.y);
}

void Precipitation::DropFields::resize(u32 count) {
    for (std::vector<f32>& axis : position) axis.assign(count, 0.0f);
    fallSpeed.assign(count, 0.0f);
    atlasIndex.assign(count, 0);
    inverseMass.assign(count, 0.0f);
}

PrecipitationDrop Precipitation::DropFields::get(u32 i) const {
    return {{position[0][i], position[1][i], position[2][i]}, fallSpeed[i], atlasIndex[i], inverseMass[i]};
}

void Precipitation::DropFields::set(u32 i, const PrecipitationDrop& drop) {
    position[0][i] = drop.position.x;
    position[1][i] = drop.position.y;
    position[2][i] = drop.position.z;
    fallSpeed[i] = drop.fallSpeed;
    atlasIndex[i] = drop.atlasIndex;
    inverseMass[i] = drop.inverseMass;
}

void Precipitation::MotionLanes::resize(u32 count) {
    for (std::vector<f32>& axis : lane) axis.assign(count, 0.0f);
}

void Precipitation::MotionLanes::set(u32 k, const Vector3& motion) {
    lane[0][k] = motion.x;
    lane[1][k] = motion.y;
    lane[2][k] = motion.z;
}

void Precipitation::writeQuads(const QuadFrame& frame, u32 first, u32 count, u8* out) const {
    const PrecipitationQuadInput input{{drops.position[0].data() + first, drops.position[1].data() + first,
                                        drops.position[2].data() + first, motions.lane[0].data(),
                                        motions.lane[1].data(), motions.lane[2].data()},
                                       drops.atlasIndex.data() + first,
                                       frame.camera,
                                       frame.cameraDelta,
                                       frame.right,
                                       frame.up,
                                       desc.dropWidth * 0.5f,
                                       desc.dropHeight * 0.5f,
                                       frame.atlasStep,
                                       desc.useVelocityAlignedBillboards,
                                       desc.useVelocityAlignedBillboards && desc.rotateWithCameraVelocity};
    // Finishes what the kernel left over: of 100 drops, a kernel eight wide leaves 4.
    for (u32 k = kernels().write(input, count, out); k < count; ++k)
        writeQuad(drops.get(first + k), motions.get(k), frame, out + static_cast<size_t>(k) * QuadSize);
}

// The kernels have to give the same bytes as this, so a change to the arithmetic here is needed
// there too.
void Precipitation::writeQuad(const PrecipitationDrop& drop, Vector3 motion,
                              const QuadFrame& frame, u8* out) const {
    const Vector3& p = drop.position;
    Vector3 toCamera = frame.camera - p;
    Vector3 right = frame.right, up = frame.up;
    if (desc.useVelocityAlignedBillboards) {
        if (desc.rotateWithCameraVelocity)
            motion = motion - frame.cameraDelta *
                                  (CameraStreak / std::max(length(toCamera), NearestStreakDistance));
        normalizeVector3(motion);
        normalizeVector3(toCamera);
        right = crossProduct(toCamera, motion);
        normalizeVector3(right);
        // The first term is the reversed motion as seen across the line of sight, the second the
        // reversed motion itself. Their average points back along the path, so a drop falling
        // straight down has its top upwards.
        up = crossProduct(toCamera, right) * 0.5f - motion * 0.5f;
        normalizeVector3(up);
    }
    right = right * (desc.dropWidth * 0.5f);
    up = up * (desc.dropHeight * 0.5f);
    // With four tiles, tile 1 covers 0.25 to 0.5 before packing.
    const i16 u0 = packTexCoord(static_cast<f32>(drop.atlasIndex) * frame.atlasStep);
    const i16 u1 = packTexCoord(static_cast<f32>(drop.atlasIndex + 1) * frame.atlasStep);
    const PrecipitationVertex a{{0, 0, 0}, {u1, SpriteTexCoordTop}};
    const PrecipitationVertex b{{0, 0, 0}, {u0, SpriteTexCoordTop}};
    const PrecipitationVertex c{{0, 0, 0}, {u0, 0}};
    const PrecipitationVertex d{{0, 0, 0}, {u1, 0}};
    PrecipitationVertex corners[4] = {a, b, c, d};
    // In the same order as corners: a and b are the top right and left, c and d the bottom left
    // and right.
    const Vector3 positions[4] = {p + right + up, p - right + up, p - right - up, p + right - up};
    for (u32 k = 0; k < 4; ++k)
        std::memcpy(corners[k].position, &positions[k], sizeof corners[k].position);
    static constexpr u32 order[6] = {0, 1, 2, 0, 2, 3}; // A, B, C, A, C, D
    for (const u32 k : order) {
        // Six vertices of 16 bytes fill the 96 bytes of QuadSize, the step between drops in
        // writeQuads.
        std::memcpy(out, &corners[k], sizeof(PrecipitationVertex));
        out += sizeof(PrecipitationVertex);
    }
}
