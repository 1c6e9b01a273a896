#include "base/terrain/Precipitation.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/core/Log.h"
#include "base/render/BoundingSphere.h"
#include "base/render/RenderContext.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/terrain/SpriteVertexPacking.h"
#include "base/util/FrameTimer.h"
#include "base/util/VectorMath.h"
#include "base/terrain/ParticleRandom.h"
#include "base/util/ReciprocalSqrt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr u32 BufferUsage = UsageDynamic | UsageWriteOnly;
constexpr f32 CameraStreak = 0.3f;
constexpr f32 NearestStreakDistance = 2.0f;

bool isPositive(f32 value) {
    return value > 0.0f && std::isfinite(value);
}

// v moved by whole multiples of size until it is at least low (for v below low).
f32 wrapUp(f32 v, f32 low, f32 size) {
    const f32 r = std::fmod(low - v, size);
    return r > 0.0f ? low + (size - r) : low;
}

// v moved by whole multiples of size until it is at most high (for v above high).
f32 wrapDown(f32 v, f32 high, f32 size) {
    const f32 r = std::fmod(v - high, size);
    return r > 0.0f ? high - (size - r) : high;
}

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

#if defined(__SSE2__)
// Four drops' vectors, one lane per drop. Every operation is the scalar one lane by lane, in
// the same order, so the quads are the same to the bit as one drop at a time.
struct Lanes3 {
    __m128 x, y, z;
};

[[gnu::always_inline]] inline Lanes3 broadcast(const Vector3& v) {
    return {_mm_set1_ps(v.x), _mm_set1_ps(v.y), _mm_set1_ps(v.z)};
}

[[gnu::always_inline]] inline Lanes3 operator+(const Lanes3& a, const Lanes3& b) {
    return {_mm_add_ps(a.x, b.x), _mm_add_ps(a.y, b.y), _mm_add_ps(a.z, b.z)};
}

[[gnu::always_inline]] inline Lanes3 operator-(const Lanes3& a, const Lanes3& b) {
    return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)};
}

[[gnu::always_inline]] inline Lanes3 operator*(const Lanes3& a, __m128 s) {
    return {_mm_mul_ps(a.x, s), _mm_mul_ps(a.y, s), _mm_mul_ps(a.z, s)};
}

[[gnu::always_inline]] inline __m128 dot(const Lanes3& a, const Lanes3& b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}

[[gnu::always_inline]] inline Lanes3 cross(const Lanes3& a, const Lanes3& b) {
    return {_mm_sub_ps(_mm_mul_ps(a.y, b.z), _mm_mul_ps(a.z, b.y)),
            _mm_sub_ps(_mm_mul_ps(a.z, b.x), _mm_mul_ps(a.x, b.z)),
            _mm_sub_ps(_mm_mul_ps(a.x, b.y), _mm_mul_ps(a.y, b.x))};
}

// fastReciprocalSqrt in four lanes: the same table estimate and the same two Newton steps.
[[gnu::always_inline]] inline __m128 reciprocalSqrt(__m128 x) {
    const __m128i bits = _mm_castps_si128(x);
    const __m128i exponent = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF));
    alignas(16) u32 index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index),
                    _mm_and_si128(_mm_srli_epi32(bits, 15), _mm_set1_epi32(0x1FF)));
    const __m128i mantissa =
        _mm_setr_epi32(static_cast<i32>(reciprocalSqrtTable[index[0]]), static_cast<i32>(reciprocalSqrtTable[index[1]]),
                       static_cast<i32>(reciprocalSqrtTable[index[2]]), static_cast<i32>(reciprocalSqrtTable[index[3]]));
    const __m128i scale =
        _mm_slli_epi32(_mm_srli_epi32(_mm_sub_epi32(_mm_set1_epi32(380), exponent), 1), 23);
    const __m128 y0 = _mm_castsi128_ps(_mm_or_si128(scale, mantissa));
    const __m128 halfX = _mm_mul_ps(_mm_set1_ps(0.5f), x);
    const __m128 threeHalves = _mm_set1_ps(1.5f);
    const __m128 y1 = _mm_mul_ps(y0, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(halfX, y0), y0)));
    return _mm_mul_ps(y1, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(halfX, y1), y1)));
}

[[gnu::always_inline]] inline void normalize(Lanes3& v) {
    v = v * reciprocalSqrt(dot(v, v));
}

// u32 to float with one rounding, as the scalar conversion does.
[[gnu::always_inline]] inline __m128 toFloat(__m128i v) {
    const __m128 high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(v, 16)), _mm_set1_ps(65536.0f));
    return _mm_add_ps(high, _mm_cvtepi32_ps(_mm_and_si128(v, _mm_set1_epi32(0xFFFF))));
}

// packTexCoord in four lanes, each in the low 16 bits of its lane.
[[gnu::always_inline]] inline __m128i packTexCoords(__m128 u) {
    const __m128 scaled = _mm_mul_ps(_mm_mul_ps(u, _mm_set1_ps(0.125f)), _mm_set1_ps(32767.5f));
    const __m128 clamped =
        _mm_min_ps(_mm_max_ps(scaled, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i packed = _mm_cvttps_epi32(_mm_and_ps(clamped, _mm_cmpord_ps(scaled, scaled)));
    return _mm_and_si128(packed, _mm_set1_epi32(0xFFFF));
}

// One corner of four drops as four vertices: position and texture coordinate each.
[[gnu::always_inline]] inline void transposeCorner(const Lanes3& position, __m128i texCoord, __m128 (&vertices)[4]) {
    const __m128 t = _mm_castsi128_ps(texCoord);
    const __m128 xy01 = _mm_unpacklo_ps(position.x, position.y);
    const __m128 xy23 = _mm_unpackhi_ps(position.x, position.y);
    const __m128 zt01 = _mm_unpacklo_ps(position.z, t);
    const __m128 zt23 = _mm_unpackhi_ps(position.z, t);
    vertices[0] = _mm_movelh_ps(xy01, zt01);
    vertices[1] = _mm_movehl_ps(zt01, xy01);
    vertices[2] = _mm_movelh_ps(xy23, zt23);
    vertices[3] = _mm_movehl_ps(zt23, xy23);
}
// A frame's values broadcast into four lanes once.
struct QuadLanes {
    QuadLanes(const Precipitation::QuadFrame& frame, const PrecipitationDesc& desc)
        : camera(broadcast(frame.camera)),
          cameraDelta(broadcast(frame.cameraDelta)),
          right(broadcast(frame.right)),
          up(broadcast(frame.up)),
          halfWidth(_mm_set1_ps(desc.dropWidth * 0.5f)),
          halfHeight(_mm_set1_ps(desc.dropHeight * 0.5f)),
          atlasStep(_mm_set1_ps(frame.atlasStep)),
          aligned(desc.useVelocityAlignedBillboards),
          streak(desc.useVelocityAlignedBillboards && desc.rotateWithCameraVelocity) {}

    Lanes3 camera, cameraDelta, right, up;
    __m128 halfWidth, halfHeight, atlasStep;
    bool aligned;
    bool streak;
};

// The lanes of the drops: position x, y, z, motion x, y, z, and the atlas indices.
struct QuadSource {
    const f32* lane[6];
    const u32* atlas;
};

// The quads of the four drops from first on.
[[gnu::always_inline]] inline void writeFourQuads(const QuadLanes& frame, const QuadSource& source,
                                                  u32 first, u8* out) {
    const auto load = [&](u32 k) { return _mm_loadu_ps(source.lane[k] + first); };
    const Lanes3 p{load(0), load(1), load(2)};
    Lanes3 right = frame.right, up = frame.up;
    if (frame.aligned) {
        Lanes3 motion{load(3), load(4), load(5)};
        Lanes3 toCamera = frame.camera - p;
        if (frame.streak) {
            const __m128 distance = _mm_max_ps(_mm_set1_ps(NearestStreakDistance),
                                               _mm_sqrt_ps(dot(toCamera, toCamera)));
            motion = motion - frame.cameraDelta * _mm_div_ps(_mm_set1_ps(CameraStreak), distance);
        }
        normalize(motion);
        normalize(toCamera);
        right = cross(toCamera, motion);
        normalize(right);
        const __m128 half = _mm_set1_ps(0.5f);
        up = cross(toCamera, right) * half - motion * half;
        normalize(up);
    }
    right = right * frame.halfWidth;
    up = up * frame.halfHeight;
    const __m128i atlas = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source.atlas + first));
    const __m128i u0 = packTexCoords(_mm_mul_ps(toFloat(atlas), frame.atlasStep));
    const __m128i u1 =
        packTexCoords(_mm_mul_ps(toFloat(_mm_add_epi32(atlas, _mm_set1_epi32(1))), frame.atlasStep));
    const __m128i top = _mm_set1_epi32(SpriteTexCoordTop << 16);
    const Lanes3 plusR = p + right, minusR = p - right;
    __m128 a[4] = {}, b[4] = {}, c[4] = {}, d[4] = {};
    transposeCorner(plusR + up, _mm_or_si128(u1, top), a);
    transposeCorner(minusR + up, _mm_or_si128(u0, top), b);
    transposeCorner(minusR - up, u0, c);
    transposeCorner(plusR - up, u1, d);
    for (u32 j = 0; j < 4; ++j, out += 6 * sizeof(PrecipitationVertex)) {
        // A, B, C, A, C, D
        auto* const v = reinterpret_cast<f32*>(out);
        _mm_storeu_ps(v, a[j]);
        _mm_storeu_ps(v + 4, b[j]);
        _mm_storeu_ps(v + 8, c[j]);
        _mm_storeu_ps(v + 12, a[j]);
        _mm_storeu_ps(v + 16, c[j]);
        _mm_storeu_ps(v + 20, d[j]);
    }
}

// The quads of the first count drops, count a multiple of 4.
[[gnu::always_inline]] inline void writeQuadGroups(const QuadLanes& frame, const QuadSource& source,
                                                   u32 count, u8* out) {
    for (u32 i = 0; i < count; i += 4)
        writeFourQuads(frame, source, i, out + static_cast<size_t>(i) * 6 * sizeof(PrecipitationVertex));
}

void writeQuadsSse2(const QuadLanes& frame, const QuadSource& source, u32 count, u8* out) {
    writeQuadGroups(frame, source, count, out);
}

// The same in AVX's three-operand encoding, which spares the register copies; the operations
// and so the results stay the same.
[[gnu::target("avx")]] void writeQuadsAvx(const QuadLanes& frame, const QuadSource& source,
                                          u32 count, u8* out) {
    writeQuadGroups(frame, source, count, out);
}
#endif

} // namespace

bool Precipitation::checkDesc(const PrecipitationDesc& desc) {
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

Precipitation::Precipitation(const PrecipitationDesc& d, StreamQueue* queue)
    : Geometry(d.name.c_str(), true, ScriptClassId),
      Streamable(queue),
      desc(d),
      maxDrops(checkDesc(d) ? d.maxNumDrops : 0),
      activeDropCount(maxDrops),
      dropAtlasSize(std::max(d.dropAtlasSize, 1u)),
      windVelocity(d.windVelocity),
      drops(maxDrops) {
    lanes.resize(maxDrops);
    flags |= GeometryPrecipitation;
    const f32 radius = std::sqrt(d.boundsWidth * d.boundsWidth + d.boundsHeight * d.boundsHeight);
    setBoundingVolume(new BoundingSphere({0.0f, 0.0f, 0.0f}, radius));
    if (queue == nullptr) {
        const StreamTargets& targets = getStreamTargets();
        streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
    }
}

Precipitation::~Precipitation() = default;

bool Precipitation::streamIn(IRenderDevice* renderDevice, IAudioDevice*, LuaScriptSystem*) {
    if (streamed || renderDevice == nullptr) return true;
    VertexDeclarationDesc layout;
    layout.elements[VertexSlotPosition].type = VertexElementFloat3;
    layout.elements[VertexSlotTexCoord0].type = VertexElementShort2N;
    vertexDeclaration.reset(renderDevice->createVertexDeclaration(layout));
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
    activeDropCount = static_cast<u32>(static_cast<f32>(maxDrops) * clamped);
}

void Precipitation::respawnDrop(PrecipitationDrop& drop, const Vector3& minimum) const {
    drop.position.x = minimum.x + desc.boundsWidth * particleRandom();
    drop.position.z = minimum.z + desc.boundsWidth * particleRandom();
    drop.fallSpeed = desc.dropMinVelocity + (desc.dropMaxVelocity - desc.dropMinVelocity) * particleRandom();
    drop.atlasIndex = RandomGenerator::getInstance().next() % dropAtlasSize;
    drop.inverseMass = 1.0f / (desc.dropMinMass + (desc.dropMaxMass - desc.dropMinMass) * particleRandom());
}

void Precipitation::wrapDrop(PrecipitationDrop& drop, const Box& box) const {
    const f32 width = desc.boundsWidth, height = desc.boundsHeight;
    Vector3& p = drop.position;
    wrapAxis(p.x, box.minimum.x, box.maximum.x, width);
    wrapAxis(p.z, box.minimum.z, box.maximum.z, width);
    if (p.y > box.maximum.y) p.y = wrapDown(p.y, box.maximum.y, height);
    if (!(p.y < box.minimum.y)) return;
    if (activeDropCount < dropCount) {
        drop.inverseMass = 0.0f;
        return;
    }
    respawnDrop(drop, box.minimum);
    p.y = wrapUp(p.y, box.minimum.y, height);
}

void Precipitation::updateForFrame(const RenderContext& context) {
    updateForFrame(context, FrameTimer::getInstance().getFrameTime());
}

void Precipitation::updateForFrame(const RenderContext& context, f32 frameTime) {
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
    const Vector3 centre = frame.camera - Vector3{width * z.x, height * z.y, width * z.z} * 0.25f;
    const Vector3 half{width * 0.5f, height * 0.5f, width * 0.5f};
    const Box box{centre - half, centre + half};
    while (dropCount < activeDropCount) {
        PrecipitationDrop& drop = drops[dropCount++];
        respawnDrop(drop, box.minimum);
        drop.position.y = box.minimum.y + height * particleRandom();
    }
    drawnCount = 0;
    if (dropCount == 0) return;
    moveDrops(box, std::isfinite(frameTime) ? frameTime : 0.0f);
    if (dropCount == 0 || vertexBuffer == nullptr) return;
    u8* const out = static_cast<u8*>(vertexBuffer->lock(0, vertexBuffer->getSize(), LockDiscard));
    if (out == nullptr) return;
    writeQuads(frame, out);
    vertexBuffer->unlock();
    drawnCount = dropCount;
}

void Precipitation::moveDrops(const Box& box, f32 dt) {
    // Locals, so that the stores into the lanes do not make the compiler reload them.
    const Vector3 wind = windVelocity;
    const Box bounds = box;
    f32* const lane[DropLanes::LaneCount] = {lanes.lane(0), lanes.lane(1), lanes.lane(2),
                                             lanes.lane(3), lanes.lane(4), lanes.lane(5)};
    u32* const atlas = lanes.atlas.data();
    for (u32 i = 0; i < dropCount;) {
        PrecipitationDrop& drop = drops[i];
        const f32 inverseMass = drop.inverseMass;
        const Vector3 motion{wind.x * inverseMass * dt, (wind.y * inverseMass - drop.fallSpeed) * dt,
                             wind.z * inverseMass * dt};
        Vector3 position = drop.position + motion;
        drop.position = position;
        if (!isInside(position, bounds)) [[unlikely]] {
            wrapDrop(drop, bounds);
            if (drop.inverseMass == 0.0f) {
                drop = drops[--dropCount];
                continue;
            }
            position = drop.position;
        }
        lane[0][i] = position.x;
        lane[1][i] = position.y;
        lane[2][i] = position.z;
        lane[3][i] = motion.x;
        lane[4][i] = motion.y;
        lane[5][i] = motion.z;
        atlas[i] = drop.atlasIndex;
        ++i;
    }
}

bool Precipitation::isInside(const Vector3& p, const Box& box) {
    return !(p.x < box.minimum.x) && !(p.x > box.maximum.x) && !(p.z < box.minimum.z) &&
           !(p.z > box.maximum.z) && !(p.y < box.minimum.y) && !(p.y > box.maximum.y);
}

void Precipitation::DropLanes::resize(u32 count) {
    values.assign(static_cast<size_t>(count) * LaneCount, 0.0f);
    atlas.assign(count, 0);
    stride = count;
}

Vector3 Precipitation::DropLanes::motion(u32 i) const {
    return {lane(3)[i], lane(4)[i], lane(5)[i]};
}

void Precipitation::writeQuads(const QuadFrame& frame, u8* out) const {
    u32 i = 0;
#if defined(__SSE2__)
    const QuadLanes quad(frame, desc);
    const QuadSource source{{lanes.lane(0), lanes.lane(1), lanes.lane(2), lanes.lane(3),
                             lanes.lane(4), lanes.lane(5)},
                            lanes.atlas.data()};
    i = dropCount & ~3u;
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx) {
        writeQuadsAvx(quad, source, i, out);
    } else {
        writeQuadsSse2(quad, source, i, out);
    }
#endif
    for (; i < dropCount; ++i)
        writeQuad(drops[i], lanes.motion(i), frame, out + static_cast<size_t>(i) * QuadSize);
}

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
        up = crossProduct(toCamera, right) * 0.5f - motion * 0.5f;
        normalizeVector3(up);
    }
    right = right * (desc.dropWidth * 0.5f);
    up = up * (desc.dropHeight * 0.5f);
    const i16 u0 = packTexCoord(static_cast<f32>(drop.atlasIndex) * frame.atlasStep);
    const i16 u1 = packTexCoord(static_cast<f32>(drop.atlasIndex + 1) * frame.atlasStep);
    const PrecipitationVertex a{{0, 0, 0}, {u1, SpriteTexCoordTop}};
    const PrecipitationVertex b{{0, 0, 0}, {u0, SpriteTexCoordTop}};
    const PrecipitationVertex c{{0, 0, 0}, {u0, 0}};
    const PrecipitationVertex d{{0, 0, 0}, {u1, 0}};
    PrecipitationVertex corners[4] = {a, b, c, d};
    const Vector3 positions[4] = {p + right + up, p - right + up, p - right - up, p + right - up};
    for (u32 k = 0; k < 4; ++k)
        std::memcpy(corners[k].position, &positions[k], sizeof corners[k].position);
    static constexpr u32 order[6] = {0, 1, 2, 0, 2, 3}; // A, B, C, A, C, D
    for (const u32 k : order) {
        std::memcpy(out, &corners[k], sizeof(PrecipitationVertex));
        out += sizeof(PrecipitationVertex);
    }
}
