/*
 * Keeps Direct3D 9 surfaces, textures and buffers in plain memory and logs calls on them, so
 * rendering code can run and be checked without a graphics device. Installing the fake resets its
 * script and log and makes it the carrier of Direct3DCreate9. Resources size their storage from
 * format and dimensions, and locks return pointers straight into it. Texture and cube levels are
 * surfaces that share their parent's reference count, while volume levels are plain data. The hub
 * holds the log and the counts of live objects.
 */
#include "platform/d3d9/RecordingD3D9.h"

#include "platform/d3d9/RecordingD3D9Device.h"

#include <algorithm>

namespace {

// Formats not listed count as four bytes. DXT formats would land there too, so blockBytes has to
// be asked first. D3DFMT_NULL takes no storage at all.
u32 bytesPerTexel(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8:
    case D3DFMT_L8:
        return 1;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A8L8:
    case D3DFMT_L16:
    case D3DFMT_D16:
    case D3DFMT_R16F:
    case D3DFMT_INDEX16:
        return 2;
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
        return 8;
    case D3DFMT_A32B32G32R32F:
        return 16;
    case D3DFMT_NULL:
        return 0;
    default:
        return 4;
    }
}

// Bytes of one 4 x 4 block; zero marks a format that is not block compressed.
u32 blockBytes(D3DFORMAT format) {
    if (format == D3DFMT_DXT1) return 8;
    return format == D3DFMT_DXT3 || format == D3DFMT_DXT5 ? 16 : 0;
}

D3DSURFACE_DESC levelDesc(D3DFORMAT format, u32 usage, D3DPOOL pool, u32 width, u32 height) {
    D3DSURFACE_DESC desc;
    desc.Format = format;
    desc.Usage = usage;
    desc.Pool = pool;
    desc.Width = width;
    desc.Height = height;
    return desc;
}

// Sides stop at 1 while others still shrink: level 2 of an 8 x 2 texture is 2 x 1.
u32 levelSide(u32 side, u32 level) {
    return std::max<u32>(1, side >> level);
}

// Levels 0 means the whole chain down to 1 x 1 x 1.
u32 chainLength(u32 levels, u32 width, u32 height, u32 depth) {
    if (levels != 0) return levels;
    u32 count = 1;
    // The longest side decides: 256 x 64 halves eight times before reaching 1, which gives nine
    // levels.
    for (u32 side = std::max({width, height, depth}); side > 1; side >>= 1)
        ++count;
    return count;
}

IDirect3D9* makeRecordingDirect3D9() {
    RecordingD3D9::hub().record("Direct3DCreate9()");
    return new RecordingDirect3D9();
}

} // namespace

// Block formats round up to whole blocks, so a DXT1 row 5 texels wide has (5 + 3) / 4 = 2 blocks
// and 16 bytes, and even a 1-texel level takes a full block.
u32 recordingRowBytes(D3DFORMAT format, u32 width) {
    const u32 block = blockBytes(format);
    return block != 0 ? (width + 3) / 4 * block : width * bytesPerTexel(format);
}

// Must round as recordingRowBytes does, since the two are multiplied to size the storage.
u32 recordingRowCount(D3DFORMAT format, u32 height) {
    return blockBytes(format) != 0 ? (height + 3) / 4 : height;
}

RecordingD3D9Script::RecordingD3D9Script() {
    modes[D3DFMT_X8R8G8B8] = {{800, 600, 60, D3DFMT_X8R8G8B8},
                              {1024, 768, 60, D3DFMT_X8R8G8B8},
                              {1280, 1024, 60, D3DFMT_X8R8G8B8}};
    caps.Caps2 = D3DCAPS2_CANAUTOGENMIPMAP;
    caps.RasterCaps = D3DPRASTERCAPS_SCISSORTEST;
    caps.MaxTextureWidth = 4096;
    caps.MaxTextureHeight = 4096;
    caps.MaxAnisotropy = 16;
    caps.MaxUserClipPlanes = 6;
    caps.MaxStreams = 16;
    caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps.MaxVertexShaderConst = 256;
    caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps.NumSimultaneousRTs = 4;
    // The array's end lies behind its terminating null, so the copy ends the description properly.
    const char description[] = "Recording Direct3D 9 adapter";
    std::copy(std::begin(description), std::end(description), identifier.Description);
    identifier.VendorId = 0x10DE;
    // Four 16-bit parts, highest first: 6.14.10.9745. The parts are widened to 64 bits before the
    // shift, as shifting a 32-bit value by 32 or 48 is undefined.
    identifier.DriverVersion = u64{6} << 48 | u64{14} << 32 | u64{10} << 16 | 9745;
}

RecordingD3D9& RecordingD3D9::hub() {
    static RecordingD3D9 instance;
    return instance;
}

// Script, log and call count start anew, but the live object counts and the device pointer stay,
// because objects from before may still be alive and will lower the counts when they go.
void RecordingD3D9::install() {
    RecordingD3D9& fake = hub();
    fake.script = RecordingD3D9Script();
    fake.clearCalls();
    fake.recording = true;
    setDirect3DCarrier(makeRecordingDirect3D9);
}

// The script and the log are left alone and can still be read afterwards.
void RecordingD3D9::uninstall() {
    setDirect3DCarrier(nullptr);
}

void RecordingD3D9::record(std::string line) {
    ++callCount;
    if (recording) calls.push_back(std::move(line));
}

// Matches by prefix, so "Lock" counts both LockRect and LockBox lines; include the opening
// parenthesis to count a single name. Calls made while recording was off are not found.
u32 RecordingD3D9::countCalls(const std::string& prefix) const {
    return static_cast<u32>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
        return c.compare(0, prefix.size(), prefix) == 0;
    }));
}

// Only a stand-alone default-pool surface counts as blocking a Reset; a level is covered by its
// texture's own count. The initializer of bytes reads pitch, so pitch must stay declared before
// it. The size is multiplied in 64 bits to keep large surfaces from wrapping.
RecordingD3D9Surface::RecordingD3D9Surface(const D3DSURFACE_DESC& surfaceDesc,
                                           IUnknown* owner, bool implicit)
    : RecordingD3D9Object(owner == nullptr && !implicit && surfaceDesc.Pool == D3DPOOL_DEFAULT),
      desc(surfaceDesc), pitch(recordingRowBytes(surfaceDesc.Format, surfaceDesc.Width)),
      bytes(u64{pitch} * recordingRowCount(surfaceDesc.Format, surfaceDesc.Height)),
      container(owner) {}

// A level's own count stays at 1, since its references are kept by the container.
u32 RecordingD3D9Surface::AddRef() {
    return container != nullptr ? container->AddRef() : RecordingD3D9Object::AddRef();
}

// Releasing a level may drop the texture's last reference, which deletes this surface as well, so
// no member may be touched after the call.
u32 RecordingD3D9Surface::Release() {
    return container != nullptr ? container->Release() : RecordingD3D9Object::Release();
}

HRESULT RecordingD3D9Surface::GetDesc(D3DSURFACE_DESC* out) {
    *out = desc;
    return D3D_OK;
}

// A second lock before UnlockRect is refused, and a refused lock is neither recorded nor changes
// lastLockFlags.
HRESULT RecordingD3D9Surface::LockRect(D3DLOCKED_RECT* out, const RECT*, u32 flags) {
    if (locked) return D3DERR_INVALIDCALL;
    RecordingD3D9::hub().record("LockRect(" + std::to_string(flags) + ")");
    locked = true;
    lastLockFlags = flags;
    out->Pitch = static_cast<i32>(pitch);
    out->pBits = bytes.data();
    return D3D_OK;
}

HRESULT RecordingD3D9Surface::UnlockRect() {
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    return D3D_OK;
}

// Each level is an object of its own in the hub's live count: a texture with nine levels adds ten.
// For the default pool it adds only one.
RecordingD3D9Texture::RecordingD3D9Texture(u32 width, u32 height, u32 levelCount, u32 texUsage,
                                           D3DFORMAT texFormat, D3DPOOL texPool)
    : RecordingD3D9Object(texPool == D3DPOOL_DEFAULT), usage(texUsage), format(texFormat),
      pool(texPool) {
    for (u32 level = 0; level < chainLength(levelCount, width, height, 1); ++level)
        levels.push_back(new RecordingD3D9Surface(
            levelDesc(format, usage, pool, levelSide(width, level), levelSide(height, level)),
            this));
}

// Levels are deleted directly, because their Release would go to the texture that is being
// destroyed.
RecordingD3D9Texture::~RecordingD3D9Texture() {
    for (RecordingD3D9Surface* level : levels)
        level->destroy();
}

HRESULT RecordingD3D9Texture::GetSurfaceLevel(u32 level, IDirect3DSurface9** surface) {
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    // This reference stands for the returned surface; the caller gives it back by releasing the
    // surface.
    AddRef();
    *surface = levels[level];
    return D3D_OK;
}

HRESULT RecordingD3D9Texture::LockRect(u32 level, D3DLOCKED_RECT* locked, const RECT* rect,
                                       u32 flags) {
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    // The locked flag belongs to the level's surface, so different levels can be locked at the
    // same time.
    return levels[level]->LockRect(locked, rect, flags);
}

HRESULT RecordingD3D9Texture::UnlockRect(u32 level) {
    return level < levels.size() ? levels[level]->UnlockRect() : D3DERR_INVALIDCALL;
}

RecordingD3D9VolumeTexture::RecordingD3D9VolumeTexture(u32 width, u32 height, u32 depth,
                                                       u32 levelCount, u32 texUsage,
                                                       D3DFORMAT texFormat, D3DPOOL texPool)
    : RecordingD3D9Object(texPool == D3DPOOL_DEFAULT), usage(texUsage), format(texFormat),
      pool(texPool) {
    // Depth shrinks along with width and height. A DXT1 level of 16 x 16 x 4 has rows of 32 bytes,
    // 4 block rows, slices of 128 bytes and 512 bytes in all.
    for (u32 level = 0; level < chainLength(levelCount, width, height, depth); ++level) {
        Level data{levelSide(width, level), levelSide(height, level), levelSide(depth, level), 0,
                   0, {}};
        data.rowPitch = recordingRowBytes(format, data.width);
        data.slicePitch = data.rowPitch * recordingRowCount(format, data.height);
        data.bytes.resize(u64{data.slicePitch} * data.depth);
        levels.push_back(std::move(data));
    }
}

// Volume levels keep no locked flag, so UnlockBox checks nothing but the level number.
HRESULT RecordingD3D9VolumeTexture::LockBox(u32 level, D3DLOCKED_BOX* locked, const D3DBOX*,
                                            u32 flags) {
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    RecordingD3D9::hub().record("LockBox(" + std::to_string(level) + ", " +
                                std::to_string(flags) + ")");
    locked->RowPitch = static_cast<i32>(levels[level].rowPitch);
    locked->SlicePitch = static_cast<i32>(levels[level].slicePitch);
    locked->pBits = levels[level].bytes.data();
    return D3D_OK;
}

HRESULT RecordingD3D9VolumeTexture::UnlockBox(u32 level) {
    return level < levels.size() ? D3D_OK : D3DERR_INVALIDCALL;
}

RecordingD3D9CubeTexture::RecordingD3D9CubeTexture(u32 edge, u32 levels, u32 texUsage,
                                                   D3DFORMAT texFormat, D3DPOOL texPool)
    : RecordingD3D9Object(texPool == D3DPOOL_DEFAULT), usage(texUsage), format(texFormat),
      pool(texPool), levelCount(chainLength(levels, edge, edge, 1)) {
    // The face loop must stay outside, as lookups use face * levelCount + level. An edge of 4
    // gives 3 levels and 18 surfaces, with face 2, level 1 at index 7.
    for (u32 face = 0; face < 6; ++face)
        for (u32 level = 0; level < levelCount; ++level) {
            const u32 side = levelSide(edge, level);
            surfaces.push_back(
                new RecordingD3D9Surface(levelDesc(format, usage, pool, side, side), this));
        }
}

// As with the plain texture, releasing the levels would only count on this object, so they are
// destroyed directly.
RecordingD3D9CubeTexture::~RecordingD3D9CubeTexture() {
    for (RecordingD3D9Surface* surface : surfaces)
        surface->destroy();
}

HRESULT RecordingD3D9CubeTexture::GetCubeMapSurface(u32 face, u32 level,
                                                    IDirect3DSurface9** surface) {
    // The level needs its own check: level 3 of a 3-level cube would otherwise reach level 0 of
    // the next face.
    if (face >= 6 || level >= levelCount) return D3DERR_INVALIDCALL;
    AddRef();
    *surface = surfaces[face * levelCount + level];
    return D3D_OK;
}

HRESULT RecordingD3D9CubeTexture::LockRect(u32 face, u32 level, D3DLOCKED_RECT* locked,
                                           const RECT* rect, u32 flags) {
    if (face >= 6 || level >= levelCount) return D3DERR_INVALIDCALL;
    return surfaces[face * levelCount + level]->LockRect(locked, rect, flags);
}

HRESULT RecordingD3D9CubeTexture::UnlockRect(u32 face, u32 level) {
    if (face >= 6 || level >= levelCount) return D3DERR_INVALIDCALL;
    return surfaces[face * levelCount + level]->UnlockRect();
}

namespace {

// A buffer lock: size 0 locks from offset to the end.
HRESULT lockBytes(const char* kind, std::vector<u8>& bytes, u32 offset, u32 size, void** data,
                  u32 flags, u32& lastFlags) {
    // The call is recorded and its flags are kept before the range check, so refused locks show up
    // in the log too.
    RecordingD3D9::hub().record(std::string(kind) + "::Lock(" + std::to_string(offset) + ", " +
                                std::to_string(size) + ", " + std::to_string(flags) + ")");
    lastFlags = flags;
    // The sum is taken in 64 bits so that a large offset plus size cannot wrap past the check. In
    // a buffer of 100 bytes, offset 60 with size 50 ends at 110 and is refused.
    const u64 end = size == 0 ? bytes.size() : u64{offset} + size;
    // The offset is checked by itself because with size 0 the end is the buffer's size and would
    // pass for any offset. On refusal data is left untouched.
    if (offset > bytes.size() || end > bytes.size()) return D3DERR_INVALIDCALL;
    *data = bytes.data() + offset;
    return D3D_OK;
}

} // namespace

// The contents start zeroed, and a default-pool buffer blocks a Reset until it is released.
RecordingD3D9VertexBuffer::RecordingD3D9VertexBuffer(u32 length, u32 bufferUsage,
                                                     D3DPOOL bufferPool)
    : RecordingD3D9Object(bufferPool == D3DPOOL_DEFAULT), usage(bufferUsage), pool(bufferPool),
      bytes(length) {}

HRESULT RecordingD3D9VertexBuffer::Lock(u32 offset, u32 size, void** data, u32 flags) {
    return lockBytes("VertexBuffer", bytes, offset, size, data, flags, lastLockFlags);
}

// Nothing to copy back, since the caller wrote straight into bytes.
HRESULT RecordingD3D9VertexBuffer::Unlock() {
    return D3D_OK;
}

RecordingD3D9IndexBuffer::RecordingD3D9IndexBuffer(u32 length, u32 bufferUsage,
                                                   D3DFORMAT indexFormat, D3DPOOL bufferPool)
    : RecordingD3D9Object(bufferPool == D3DPOOL_DEFAULT), usage(bufferUsage), format(indexFormat),
      pool(bufferPool), bytes(length) {}

// The kind given here starts the log line, so index and vertex buffer locks can be counted apart.
HRESULT RecordingD3D9IndexBuffer::Lock(u32 offset, u32 size, void** data, u32 flags) {
    return lockBytes("IndexBuffer", bytes, offset, size, data, flags, lastLockFlags);
}

HRESULT RecordingD3D9IndexBuffer::Unlock() {
    return D3D_OK;
}
