#pragma once

#include "platform/d3d9/D3D9Api.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

class RecordingD3D9Device;

// The recording fake that carries the Direct3D 9 layer on Linux: the adapter answers what
// the script says, the device keeps every state it is given and the contents of every
// resource in memory, and every call is recorded so that callers can be checked call by
// call. Reset behaves as Direct3D's does: it fails while a default-pool resource or a
// reference to the implicit surfaces is still alive, and it returns every state to its
// default. Install it with RecordingD3D9::install(); the hub is process-wide and used
// from one thread.
struct RecordingD3D9Script {
    std::map<D3DFORMAT, std::vector<D3DDISPLAYMODE>> modes; // adapter modes by format
    D3DDISPLAYMODE desktop{1280, 1024, 60, D3DFMT_X8R8G8B8};
    std::set<u32> refusedFormats;      // CheckDeviceFormat answers "not available" for these
    std::set<u32> refusedDepthFormats; // CheckDepthStencilMatch refuses these
    D3DCAPS9 caps;
    D3DADAPTER_IDENTIFIER9 identifier;
    // Answers of Present, TestCooperativeLevel and Reset, taken one per call; D3D_OK once
    // a queue is empty.
    std::deque<HRESULT> presentResults;
    std::deque<HRESULT> cooperativeResults;
    std::deque<HRESULT> resetResults;
    bool failCreateDevice = false;
    std::set<std::string> failingCalls; // names of creation calls that fail ("CreateTexture")

    RecordingD3D9Script();
};

struct RecordedD3D9Draw {
    bool indexed = false;
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    u32 primitiveCount = 0;
    u32 startVertex = 0; // non-indexed draws
    i32 baseVertex = 0;  // indexed draws
    u32 minIndex = 0;
    u32 vertexCount = 0;
    u32 startIndex = 0;
};

struct RecordedStream {
    IDirect3DVertexBuffer9* buffer = nullptr;
    u32 offset = 0;
    u32 stride = 0;
};

class RecordingD3D9 {
public:
    static constexpr u32 Unset = 0xFFFFFFFFu; // a render or sampler state never set
    static constexpr u32 MaxSamplers = 16;
    static constexpr u32 MaxStreams = 16;
    static constexpr u32 MaxConstants = 256;

    static RecordingD3D9& hub();
    // Makes the fake the carrier of Direct3DCreate9 and starts a fresh script and record.
    static void install();
    // Removes the carrier (Direct3DCreate9 then fails).
    static void uninstall();

    RecordingD3D9Script script;
    // Recorded calls as "Name(arg, arg)" lines while recording is on (it is by default).
    std::vector<std::string> calls;
    bool recording = true;
    u64 callCount = 0;          // every call, recorded or not
    i64 liveObjects = 0;        // objects made by the fake and not yet released
    i64 liveDefaultPool = 0;    // default-pool resources that block a Reset
    RecordingD3D9Device* device = nullptr; // the device made last, while it lives

    void record(std::string line);
    void count() { ++callCount; }
    // Number of recorded calls whose line starts with prefix.
    u32 countCalls(const std::string& prefix) const;
    void clearCalls() { calls.clear(); callCount = 0; }
};

// The fake's resources; their contents live in memory. The hub counts the live ones.
template <typename Interface> class RecordingD3D9Object : public Interface {
public:
    u32 AddRef() override { return ++referenceCount; }
    u32 Release() override {
        const u32 left = --referenceCount;
        if (left == 0) delete this;
        return left;
    }
    u32 references() const { return referenceCount; }

protected:
    explicit RecordingD3D9Object(bool inDefaultPool) : defaultPool(inDefaultPool) {
        ++RecordingD3D9::hub().liveObjects;
        if (defaultPool) ++RecordingD3D9::hub().liveDefaultPool;
    }
    ~RecordingD3D9Object() override {
        --RecordingD3D9::hub().liveObjects;
        if (defaultPool) --RecordingD3D9::hub().liveDefaultPool;
    }

private:
    u32 referenceCount = 1;
    const bool defaultPool;
};

class RecordingD3D9Surface : public RecordingD3D9Object<IDirect3DSurface9> {
public:
    // container: the texture whose level this is (references are counted there), or null.
    // An implicit surface (back buffer, automatic depth) does not block a Reset by itself.
    RecordingD3D9Surface(const D3DSURFACE_DESC& desc, IUnknown* container, bool implicit = false);
    u32 AddRef() override;
    u32 Release() override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, u32 flags) override;
    HRESULT UnlockRect() override;

    const D3DSURFACE_DESC desc;
    const u32 pitch;
    std::vector<u8> bytes;
    bool locked = false;
    u32 lastLockFlags = 0;
    IUnknown* const container;

    // Deletes a level surface with its texture.
    void destroy() { delete this; }
};

class RecordingD3D9Texture : public RecordingD3D9Object<IDirect3DTexture9> {
public:
    RecordingD3D9Texture(u32 width, u32 height, u32 levels, u32 usage, D3DFORMAT format,
                         D3DPOOL pool);
    ~RecordingD3D9Texture() override;
    u32 GetLevelCount() override { return static_cast<u32>(levels.size()); }
    HRESULT GetSurfaceLevel(u32 level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(u32 level, D3DLOCKED_RECT* locked, const RECT* rect, u32 flags) override;
    HRESULT UnlockRect(u32 level) override;

    const u32 usage;
    const D3DFORMAT format;
    const D3DPOOL pool;
    std::vector<RecordingD3D9Surface*> levels;
};

class RecordingD3D9VolumeTexture : public RecordingD3D9Object<IDirect3DVolumeTexture9> {
public:
    struct Level {
        u32 width, height, depth, rowPitch, slicePitch;
        std::vector<u8> bytes;
    };
    RecordingD3D9VolumeTexture(u32 width, u32 height, u32 depth, u32 levels, u32 usage,
                               D3DFORMAT format, D3DPOOL pool);
    u32 GetLevelCount() override { return static_cast<u32>(levels.size()); }
    HRESULT LockBox(u32 level, D3DLOCKED_BOX* locked, const D3DBOX* box, u32 flags) override;
    HRESULT UnlockBox(u32 level) override;

    const u32 usage;
    const D3DFORMAT format;
    const D3DPOOL pool;
    std::vector<Level> levels;
};

class RecordingD3D9CubeTexture : public RecordingD3D9Object<IDirect3DCubeTexture9> {
public:
    RecordingD3D9CubeTexture(u32 edge, u32 levels, u32 usage, D3DFORMAT format, D3DPOOL pool);
    ~RecordingD3D9CubeTexture() override;
    u32 GetLevelCount() override { return levelCount; }
    HRESULT GetCubeMapSurface(u32 face, u32 level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(u32 face, u32 level, D3DLOCKED_RECT* locked, const RECT* rect,
                     u32 flags) override;
    HRESULT UnlockRect(u32 face, u32 level) override;

    const u32 usage;
    const D3DFORMAT format;
    const D3DPOOL pool;
    const u32 levelCount;
    std::vector<RecordingD3D9Surface*> surfaces; // face by face, level by level
};

class RecordingD3D9VertexBuffer : public RecordingD3D9Object<IDirect3DVertexBuffer9> {
public:
    RecordingD3D9VertexBuffer(u32 length, u32 usage, D3DPOOL pool);
    HRESULT Lock(u32 offset, u32 size, void** data, u32 flags) override;
    HRESULT Unlock() override;

    const u32 usage;
    const D3DPOOL pool;
    std::vector<u8> bytes;
    u32 lastLockFlags = 0;
};

class RecordingD3D9IndexBuffer : public RecordingD3D9Object<IDirect3DIndexBuffer9> {
public:
    RecordingD3D9IndexBuffer(u32 length, u32 usage, D3DFORMAT format, D3DPOOL pool);
    HRESULT Lock(u32 offset, u32 size, void** data, u32 flags) override;
    HRESULT Unlock() override;

    const u32 usage;
    const D3DFORMAT format;
    const D3DPOOL pool;
    std::vector<u8> bytes;
    u32 lastLockFlags = 0;
};

class RecordingD3D9VertexDeclaration
    : public RecordingD3D9Object<IDirect3DVertexDeclaration9> {
public:
    explicit RecordingD3D9VertexDeclaration(std::vector<D3DVERTEXELEMENT9> list)
        : RecordingD3D9Object(false), elements(std::move(list)) {}
    const std::vector<D3DVERTEXELEMENT9> elements; // without the end marker
};

class RecordingD3D9VertexShader : public RecordingD3D9Object<IDirect3DVertexShader9> {
public:
    explicit RecordingD3D9VertexShader(std::string bytes)
        : RecordingD3D9Object(false), code(std::move(bytes)) {}
    const std::string code;
};

class RecordingD3D9PixelShader : public RecordingD3D9Object<IDirect3DPixelShader9> {
public:
    explicit RecordingD3D9PixelShader(std::string bytes)
        : RecordingD3D9Object(false), code(std::move(bytes)) {}
    const std::string code;
};

// Bytes of one row of a level in the fake (block rows for DXT formats), and its row count.
u32 recordingRowBytes(D3DFORMAT format, u32 width);
u32 recordingRowCount(D3DFORMAT format, u32 height);
