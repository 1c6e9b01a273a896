/*
 * Declares the constants, plain structs and abstract classes through which a renderer talks to a
 * Direct3D 9 implementation. Control starts at Direct3DCreate9, whose object answers format and
 * mode queries and makes the device; the device in turn makes the textures, buffers, shaders and
 * surfaces that are bound to it for drawing. Calls report through HRESULT and hand new objects
 * back through pointer arguments. An implementation derives from these classes: they hold fewer
 * methods than the platform's, some with shorter argument lists, so a native interface pointer
 * can't be cast to them.
 */
#pragma once

#include "base/util/Types.h"

// The engine's own declarations of the Direct3D 9 interface it draws through: the object
// that answers adapter queries and creates devices, the device with its states and draws,
// and the reference-counted resources. Names follow the platform's; the numbers are ours
// where nothing outside the process reads them. Linux has no Direct3D: the carrier that
// answers Direct3DCreate9 is installed by whoever provides one (the recording fake).

using HRESULT = i32;

constexpr HRESULT D3D_OK = 0;
// The failure codes have the top bit set and don't fit a signed literal, so the cast turns them
// into negative numbers, which is what FAILED tests.
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = static_cast<HRESULT>(0x88760827u);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
// A lost device can't be reset yet; D3DERR_DEVICENOTRESET says that it now can. Code that recovers
// a device has to tell the two apart.
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_DEVICEREMOVED = static_cast<HRESULT>(0x88760870u);
constexpr HRESULT D3DERR_DEVICEHUNG = static_cast<HRESULT>(0x88760874u);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);

// Looks only at the sign, so D3D_OK and any positive code count as success.
inline bool FAILED(HRESULT result) {
    return result < 0;
}

constexpr u32 D3D_SDK_VERSION = 32;
constexpr u32 D3DADAPTER_DEFAULT = 0;

// The first character lands in the lowest byte: 'D', 'X', 'T', '1' gives 0x31545844. Going through
// u8 keeps a negative char from spreading its sign into the higher bytes.
constexpr u32 makeFourCC(char a, char b, char c, char d) {
    return u32(u8(a)) | u32(u8(b)) << 8 | u32(u8(c)) << 16 | u32(u8(d)) << 24;
}

// Numbered formats and four-character codes share this one type, so a table indexed directly by
// the value isn't practical. Names list the components from the highest bits down: an A8R8G8B8
// pixel is 0xAARRGGBB as a number and lies in little-endian memory as B, G, R, A.
enum D3DFORMAT : u32 {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_A8 = 28,
    D3DFMT_A16B16G16R16 = 36,
    D3DFMT_L8 = 50,
    D3DFMT_A8L8 = 51,
    D3DFMT_D32 = 71,
    D3DFMT_D24X8 = 77,
    D3DFMT_D16 = 80,
    D3DFMT_L16 = 81,
    // Index formats, 2 and 4 bytes an index, are in the same enum because CreateIndexBuffer takes
    // a D3DFORMAT.
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    D3DFMT_R16F = 111,
    D3DFMT_A16B16G16R16F = 113,
    D3DFMT_R32F = 114,
    D3DFMT_A32B32G32R32F = 116,
    D3DFMT_DXT1 = makeFourCC('D', 'X', 'T', '1'),
    D3DFMT_DXT3 = makeFourCC('D', 'X', 'T', '3'),
    D3DFMT_DXT5 = makeFourCC('D', 'X', 'T', '5'),
    D3DFMT_NULL = makeFourCC('N', 'U', 'L', 'L'), // a render target that takes no memory
};

enum D3DDEVTYPE : u32 { D3DDEVTYPE_HAL = 1 };
enum D3DRESOURCETYPE : u32 {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VOLUMETEXTURE = 4,
    D3DRTYPE_CUBETEXTURE = 5,
};
// Resources in the default pool must be released before Reset and made again afterwards; managed
// ones survive it.
enum D3DPOOL : u32 { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1 };
enum D3DMULTISAMPLE_TYPE : u32 { D3DMULTISAMPLE_NONE = 0 };

// Usage, lock, clear and creation flags.
constexpr u32 D3DUSAGE_RENDERTARGET = 0x1;
constexpr u32 D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr u32 D3DUSAGE_WRITEONLY = 0x8;
constexpr u32 D3DUSAGE_DYNAMIC = 0x200;
constexpr u32 D3DLOCK_READONLY = 0x10;
// NOOVERWRITE is the caller's promise not to touch data that earlier draws may still read; DISCARD
// gives up the old contents so that the lock need not wait for those draws.
constexpr u32 D3DLOCK_NOOVERWRITE = 0x1000;
constexpr u32 D3DLOCK_DISCARD = 0x2000;
constexpr u32 D3DCLEAR_TARGET = 0x1;
constexpr u32 D3DCLEAR_ZBUFFER = 0x2;
// Without this flag Direct3D 9 may switch the calling thread's x87 unit to single precision, which
// would change double arithmetic elsewhere in the program.
constexpr u32 D3DCREATE_FPU_PRESERVE = 0x2;
constexpr u32 D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr u32 D3DSWAPEFFECT_DISCARD = 1;
constexpr u32 D3DPRESENT_INTERVAL_ONE = 0x1;
constexpr u32 D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

// Capability bits.
constexpr u32 D3DCAPS2_CANAUTOGENMIPMAP = 0x40000000;
constexpr u32 D3DPRASTERCAPS_SCISSORTEST = 0x1000;
// Read these two together: POW2 alone demands power-of-two sizes, both bits allow other sizes
// under restrictions, and neither means no such limit.
constexpr u32 D3DPTEXTURECAPS_POW2 = 0x2;
constexpr u32 D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100;

// Version 3.0 gives 0xFFFE0300, and a later version compares greater. The upper half differs for
// pixel shaders (0xFFFF0300), so compare versions only within one kind.
constexpr u32 D3DVS_VERSION(u32 major, u32 minor) {
    return 0xFFFE0000u | major << 8 | minor;
}
constexpr u32 D3DPS_VERSION(u32 major, u32 minor) {
    return 0xFFFF0000u | major << 8 | minor;
}

// All values travel as u32. States that are really floats, such as the two depth biases and the
// point size, take the bit pattern of the float: 1.0f is passed as 0x3F800000, not as 1.
enum D3DRENDERSTATETYPE : u32 {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_CLIPPLANEENABLE = 152,
    D3DRS_POINTSIZE = 154,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_SCISSORTESTENABLE = 174,
    D3DRS_SLOPESCALEDEPTHBIAS = 175,
    D3DRS_DEPTHBIAS = 195,
    // Above every state listed here, so an array of this length can be indexed by the state
    // itself; most entries are gaps.
    D3DRS_COUNT = 256,
};

enum D3DSAMPLERSTATETYPE : u32 {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    D3DSAMP_MAXANISOTROPY = 10,
    // Serves as an array length for the sampler states in the same way.
    D3DSAMP_COUNT = 14,
};

// The value less one is a set of bits: 1 for less, 2 for equal, 4 for greater. LESSEQUAL is 4, and
// 4 - 1 = 3 joins less and equal; ALWAYS is 8, which gives 7, all three.
enum D3DCMPFUNC : u32 {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};

enum D3DBLEND : u32 {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
};

// The name says which winding is dropped, not which is kept.
enum D3DCULL : u32 { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DFILLMODE : u32 { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };

// Draw calls count primitives, not vertices: 12 vertices are 4 triangles as a list but 10 as a
// strip.
enum D3DPRIMITIVETYPE : u32 {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
};

// NONE is meant for D3DSAMP_MIPFILTER, where it switches mipmapping off.
enum D3DTEXTUREFILTERTYPE : u32 {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
};

enum D3DTEXTUREADDRESS : u32 {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
};

enum D3DDECLTYPE : u8 {
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_SHORT2 = 6,
    D3DDECLTYPE_SHORT4 = 7,
    D3DDECLTYPE_UBYTE4N = 8,
    D3DDECLTYPE_SHORT2N = 9,
    D3DDECLTYPE_SHORT4N = 10,
    D3DDECLTYPE_UNUSED = 17,
};

enum D3DDECLUSAGE : u8 {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_COLOR = 10,
};
constexpr u8 D3DDECLMETHOD_DEFAULT = 0;

struct D3DDISPLAYMODE {
    u32 Width = 0;
    u32 Height = 0;
    u32 RefreshRate = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
};

struct D3DCAPS9 {
    u32 Caps2 = 0;
    u32 RasterCaps = 0;
    u32 TextureCaps = 0;
    u32 MaxTextureWidth = 0;
    u32 MaxTextureHeight = 0;
    u32 MaxAnisotropy = 0;
    u32 MaxUserClipPlanes = 0;
    u32 MaxStreams = 0;
    // Encoded as by D3DVS_VERSION, and PixelShaderVersion as by D3DPS_VERSION, so test them
    // against those functions' results.
    u32 VertexShaderVersion = 0;
    u32 MaxVertexShaderConst = 0;
    u32 PixelShaderVersion = 0;
    u32 NumSimultaneousRTs = 0;
};

struct D3DADAPTER_IDENTIFIER9 {
    char Description[512] = {};
    u32 VendorId = 0;
    u32 DeviceId = 0;
    u64 DriverVersion = 0; // four 16-bit parts, most significant first
};

// The defaults are no complete description: SwapEffect 0, for one, is not an effect declared here.
// CreateDevice and Reset take a pointer that is not const, so the fields may be changed by the
// call.
struct D3DPRESENT_PARAMETERS {
    u32 BackBufferWidth = 0;
    u32 BackBufferHeight = 0;
    D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;
    u32 BackBufferCount = 0;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    u32 MultiSampleQuality = 0;
    u32 SwapEffect = 0;
    void* hDeviceWindow = nullptr;
    bool Windowed = false;
    bool EnableAutoDepthStencil = false;
    // Counts only when EnableAutoDepthStencil is set.
    D3DFORMAT AutoDepthStencilFormat = D3DFMT_UNKNOWN;
    u32 Flags = 0;
    // Must stay 0 for a windowed device.
    u32 FullScreen_RefreshRateInHz = 0;
    u32 PresentationInterval = 0;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    u32 Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    u32 Width = 0;
    u32 Height = 0;
};

// Row y starts at pBits + y * Pitch. Pitch is in bytes and may exceed the pixel data: a 100-pixel
// A8R8G8B8 row holds 400 bytes, yet the next may start 512 further on. For DXT formats a row means
// a row of 4 by 4 blocks. The pointer is valid only until the unlock.
struct D3DLOCKED_RECT {
    i32 Pitch = 0;
    void* pBits = nullptr;
};

// Row y of slice z starts at pBits + z * SlicePitch + y * RowPitch.
struct D3DLOCKED_BOX {
    i32 RowPitch = 0;
    i32 SlicePitch = 0;
    void* pBits = nullptr;
};

// right and bottom lie just outside: {0, 0, 64, 32} covers 64 by 32 pixels.
struct RECT {
    i32 left = 0;
    i32 top = 0;
    i32 right = 0;
    i32 bottom = 0;
};

// The depth pair comes last, which matters in a braced list: a whole 64 by 32 by 8 volume is {0,
// 0, 64, 32, 0, 8}.
struct D3DBOX {
    u32 Left = 0;
    u32 Top = 0;
    u32 Right = 0;
    u32 Bottom = 0;
    u32 Front = 0;
    u32 Back = 0;
};

struct D3DVIEWPORT9 {
    u32 X = 0;
    u32 Y = 0;
    u32 Width = 0;
    u32 Height = 0;
    f32 MinZ = 0.0f;
    f32 MaxZ = 1.0f;
};

// Offset counts bytes from the start of a vertex in its stream. Texture coordinates behind a
// FLOAT3 position have offset 12. Usage and UsageIndex together link the element to a shader
// input, so second texture coordinates are TEXCOORD with index 1.
struct D3DVERTEXELEMENT9 {
    u16 Stream = 0;
    u16 Offset = 0;
    u8 Type = D3DDECLTYPE_UNUSED;
    u8 Method = D3DDECLMETHOD_DEFAULT;
    u8 Usage = 0;
    u8 UsageIndex = 0;
};

// The end marker of a vertex element list.
constexpr D3DVERTEXELEMENT9 D3DDECL_END = {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};

// Every object counts its references; the last Release deletes it.
class IUnknown {
public:
    virtual u32 AddRef() = 0;
    virtual u32 Release() = 0;

protected:
    // Protected, so that users of an interface can't delete the object and have to go through
    // Release.
    virtual ~IUnknown() = default;
};

class IDirect3DSurface9 : public IUnknown {
public:
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // A null rect locks the whole surface. Each successful lock needs its UnlockRect before the
    // surface is used for drawing.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, u32 flags) = 0;
    virtual HRESULT UnlockRect() = 0;
};

class IDirect3DBaseTexture9 : public IUnknown {
public:
    virtual u32 GetLevelCount() = 0;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
public:
    // The surface comes back with a reference added for the caller, who must release it.
    virtual HRESULT GetSurfaceLevel(u32 level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(u32 level, D3DLOCKED_RECT* locked, const RECT* rect, u32 flags) = 0;
    virtual HRESULT UnlockRect(u32 level) = 0;
};

class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
public:
    virtual HRESULT LockBox(u32 level, D3DLOCKED_BOX* locked, const D3DBOX* box, u32 flags) = 0;
    virtual HRESULT UnlockBox(u32 level) = 0;
};

class IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
public:
    // Faces run from 0 to 5 in the order +X, -X, +Y, -Y, +Z, -Z.
    virtual HRESULT GetCubeMapSurface(u32 face, u32 level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(u32 face, u32 level, D3DLOCKED_RECT* locked, const RECT* rect,
                             u32 flags) = 0;
    virtual HRESULT UnlockRect(u32 face, u32 level) = 0;
};

class IDirect3DVertexBuffer9 : public IUnknown {
public:
    // offset and size are in bytes, not vertices.
    virtual HRESULT Lock(u32 offset, u32 size, void** data, u32 flags) = 0;
    virtual HRESULT Unlock() = 0;
};

class IDirect3DIndexBuffer9 : public IUnknown {
public:
    virtual HRESULT Lock(u32 offset, u32 size, void** data, u32 flags) = 0;
    virtual HRESULT Unlock() = 0;
};

// These three add no methods: they are handles that the device creates and binds, and that callers
// can only count references on.
class IDirect3DVertexDeclaration9 : public IUnknown {};
class IDirect3DVertexShader9 : public IUnknown {};
class IDirect3DPixelShader9 : public IUnknown {};

// Draws go between BeginScene and EndScene, then Present shows the frame. Bound states and
// resources stay in force from one draw to the next. After a lost device, poll
// TestCooperativeLevel until it answers D3DERR_DEVICENOTRESET, release the default-pool resources,
// call Reset, then create them and set the states again.
class IDirect3DDevice9 : public IUnknown {
public:
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
    virtual HRESULT Present() = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // flags select which buffers are cleared; values for the others are ignored. color is
    // 0xAARRGGBB.
    virtual HRESULT Clear(u32 flags, u32 color, f32 z, u32 stencil) = 0;

    // Adds a reference to the returned surface, as does GetDepthStencilSurface; a caller that
    // forgets the release keeps the surface alive and makes a later Reset fail.
    virtual HRESULT GetRenderTarget(u32 index, IDirect3DSurface9** surface) = 0;
    virtual HRESULT SetRenderTarget(u32 index, IDirect3DSurface9* surface) = 0;
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
    virtual HRESULT CreateRenderTarget(u32 width, u32 height, D3DFORMAT format,
                                       D3DMULTISAMPLE_TYPE multiSample, u32 quality, bool lockable,
                                       IDirect3DSurface9** surface) = 0;
    virtual HRESULT CreateDepthStencilSurface(u32 width, u32 height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample, u32 quality,
                                              bool discard, IDirect3DSurface9** surface) = 0;
    // A null rectangle stands for the whole surface. Copying from a multisampled surface to a
    // plain one resolves the samples.
    virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                                IDirect3DSurface9* destination, const RECT* destinationRect,
                                D3DTEXTUREFILTERTYPE filter) = 0;

    // levels 0 asks for the full mip chain, 9 levels for a 256 by 256 texture.
    virtual HRESULT CreateTexture(u32 width, u32 height, u32 levels, u32 usage, D3DFORMAT format,
                                  D3DPOOL pool, IDirect3DTexture9** texture) = 0;
    virtual HRESULT CreateVolumeTexture(u32 width, u32 height, u32 depth, u32 levels, u32 usage,
                                        D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DVolumeTexture9** texture) = 0;
    virtual HRESULT CreateCubeTexture(u32 edge, u32 levels, u32 usage, D3DFORMAT format,
                                      D3DPOOL pool, IDirect3DCubeTexture9** texture) = 0;
    virtual HRESULT CreateVertexBuffer(u32 length, u32 usage, u32 fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer) = 0;
    virtual HRESULT CreateIndexBuffer(u32 length, u32 usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer) = 0;
    // No count is passed, so the list must end with D3DDECL_END.
    virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration) = 0;
    // The byte code is the compiler's blob of size bytes.
    virtual HRESULT CreateVertexShader(const void* code, u32 size,
                                       IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT CreatePixelShader(const void* code, u32 size,
                                      IDirect3DPixelShader9** shader) = 0;

    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, u32 value) = 0;
    virtual HRESULT SetSamplerState(u32 sampler, D3DSAMPLERSTATETYPE type, u32 value) = 0;
    virtual HRESULT SetTexture(u32 stage, IDirect3DBaseTexture9* texture) = 0;
    virtual HRESULT SetScissorRect(const RECT* rect) = 0;
    virtual HRESULT SetClipPlane(u32 index, const f32* plane) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    // start and count are in registers of four floats: a 4 by 4 matrix has count 4 and reads 16
    // floats from data.
    virtual HRESULT SetVertexShaderConstantF(u32 start, const f32* data, u32 count) = 0;
    virtual HRESULT SetPixelShaderConstantF(u32 start, const f32* data, u32 count) = 0;
    virtual HRESULT SetStreamSource(u32 stream, IDirect3DVertexBuffer9* buffer, u32 offset,
                                    u32 stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) = 0;
    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, u32 startVertex, u32 primitiveCount) = 0;
    // baseVertex is added to each index after it is read, so index 5 with baseVertex 100 fetches
    // vertex 105. minIndex and vertexCount give the range of vertices used, counted before that
    // addition.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, i32 baseVertex, u32 minIndex,
                                         u32 vertexCount, u32 startIndex,
                                         u32 primitiveCount) = 0;
};

class IDirect3D9 : public IUnknown {
public:
    // The count bounds the mode argument of EnumAdapterModes for the same format: valid modes are
    // 0 to count - 1.
    virtual u32 GetAdapterModeCount(u32 adapter, D3DFORMAT format) = 0;
    virtual HRESULT EnumAdapterModes(u32 adapter, D3DFORMAT format, u32 mode,
                                     D3DDISPLAYMODE* out) = 0;
    virtual HRESULT GetAdapterDisplayMode(u32 adapter, D3DDISPLAYMODE* out) = 0;
    // Support is told by the return code alone, so D3DERR_NOTAVAILABLE is an ordinary answer here.
    virtual HRESULT CheckDeviceFormat(u32 adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                      u32 usage, D3DRESOURCETYPE resourceType,
                                      D3DFORMAT checkFormat) = 0;
    virtual HRESULT CheckDepthStencilMatch(u32 adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT renderTargetFormat,
                                           D3DFORMAT depthStencilFormat) = 0;
    virtual HRESULT GetAdapterIdentifier(u32 adapter, u32 flags, D3DADAPTER_IDENTIFIER9* out) = 0;
    virtual HRESULT CreateDevice(u32 adapter, D3DDEVTYPE type, void* focusWindow, u32 flags,
                                 D3DPRESENT_PARAMETERS* parameters,
                                 IDirect3DDevice9** device) = 0;
};

// The Direct3D 9 object of the installed carrier; null without one (as on a machine
// without Direct3D) or for another SDK version.
IDirect3D9* Direct3DCreate9(u32 sdkVersion);

// The carrier: a function that makes the Direct3D 9 object. Null removes it.
using Direct3DCarrier = IDirect3D9* (*)();
// Install the carrier before the first Direct3DCreate9. It is a plain function pointer, so it
// can't carry captured state.
void setDirect3DCarrier(Direct3DCarrier carrier);
