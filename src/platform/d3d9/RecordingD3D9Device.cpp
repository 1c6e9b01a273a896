/*
 * Implements a fake Direct3D 9 device and adapter object that renders nothing and instead
 * remembers what it was told. Calls that create, set, clear, draw or present are logged as text in
 * the shared hub before their arguments are checked, so refused calls show up in the log too. The
 * hub's script supplies the answers: capabilities, display modes, refused formats, failing calls
 * and queued results. Bound objects are reference counted through bind(), and Reset() depends on
 * those counts to tell whether a caller still holds something that must be let go first. Device
 * state is stored even while recording is off, but draws and clear colours are not.
 */
#include "platform/d3d9/RecordingD3D9Device.h"

#include <cstring>

namespace {

RecordingD3D9& fake() {
    return RecordingD3D9::hub();
}

// Serves calls without arguments, so that record("Present") yields "Present()". The template below
// stops its own recursion before the pack runs empty and does not need this overload to end.
std::string joined() {
    return {};
}

// Joins numbers with ", ", one argument per recursion step: joined(1, 2, 3) gives "1, 2, 3". Since
// std::to_string does the conversion, only arithmetic values fit, which is why callers cast
// pointers to uintptr_t. Floats come out with six decimals and a bool as 1 or 0, so an expected
// log line has to be spelled "1.000000" and not "1".
template <typename First, typename... Rest> std::string joined(First first, Rest... rest) {
    std::string text = std::to_string(first);
    if constexpr (sizeof...(rest) > 0) text += ", " + joined(rest...);
    return text;
}

// Records "Name(arg, arg)" when recording is on; counts the call either way.
template <typename... Args> void record(const char* name, Args... args) {
    RecordingD3D9& hub = fake();
    // The text is built only when it will be kept; with recording off, the string work is skipped
    // and the hub just counts.
    if (!hub.recording) {
        hub.count();
        return;
    }
    hub.record(std::string(name) + "(" + joined(args...) + ")");
}

// Holds a reference to what is bound, as Direct3D does, and drops the one to what it
// replaces.
template <typename T> void bind(T*& slot, T* object) {
    // AddRef comes before Release so that binding the object already in the slot is harmless. If
    // the slot holds the last reference, the count goes 1, 2, 1; in the reverse order it would
    // reach 0 and the object would be destroyed while being bound. A null object just empties the
    // slot.
    if (object != nullptr) object->AddRef();
    if (slot != nullptr) slot->Release();
    slot = object;
}

// Records a call that binds one object, and binds it.
template <typename T> HRESULT recordBinding(const char* name, T*& slot, T* object) {
    // The address is logged as a plain number, so a null binding reads as "(0)".
    record(name, reinterpret_cast<uintptr_t>(object));
    bind(slot, object);
    return D3D_OK;
}

// Hands an object out through a COM-style out parameter without adding a reference: the caller
// takes over the one that already exists, either from new or from an AddRef made just before.
template <typename T> HRESULT give(T* object, T** out) {
    *out = object;
    return D3D_OK;
}

} // namespace

// Keeps its own copy of the parameters, which createImplicitSurfaces() reads, so they must be set
// before it runs. The new device then registers itself as the hub's current one, replacing an
// earlier device there.
RecordingD3D9Device::RecordingD3D9Device(const D3DPRESENT_PARAMETERS& presentParameters)
    : RecordingD3D9Object(false), parameters(presentParameters) {
    createImplicitSurfaces();
    fake().device = this;
}

RecordingD3D9Device::~RecordingD3D9Device() {
    // Bindings go first, then the device's own references to the implicit surfaces. A surface that
    // a caller still references outlives the device.
    releaseBindings();
    backBuffer->Release();
    if (autoDepth != nullptr) autoDepth->Release();
    // A device created later may have taken the hub's slot; that registration must survive the
    // destruction of this one.
    if (fake().device == this) fake().device = nullptr;
}

// Builds the back buffer and, if asked for, the automatic depth surface from the current
// parameters, and binds them as target 0 and depth stencil. Each surface then carries two
// references, the device's own and the binding's. The constructor and a successful Reset() both
// come through here.
void RecordingD3D9Device::createImplicitSurfaces() {
    D3DSURFACE_DESC desc;
    desc.Format = parameters.BackBufferFormat;
    desc.Usage = D3DUSAGE_RENDERTARGET;
    // A windowed device may leave its size at zero, and each dimension falls back separately:
    // windowed 0 x 720 becomes 800 x 720. In full screen a zero stays zero.
    desc.Width = parameters.Windowed && parameters.BackBufferWidth == 0 ? 800
                                                                          : parameters.BackBufferWidth;
    desc.Height = parameters.Windowed && parameters.BackBufferHeight == 0
                      ? 600
                      : parameters.BackBufferHeight;
    backBuffer = new RecordingD3D9Surface(desc, nullptr, true);
    bind(renderTargets[0], static_cast<IDirect3DSurface9*>(backBuffer));
    // Returning here leaves autoDepth as it was, so Reset() has to null it beforehand. Past this
    // point the same desc is reused, which gives the depth surface the size of the back buffer.
    if (!parameters.EnableAutoDepthStencil) return;
    desc.Format = parameters.AutoDepthStencilFormat;
    desc.Usage = D3DUSAGE_DEPTHSTENCIL;
    autoDepth = new RecordingD3D9Surface(desc, nullptr, true);
    bind(depthStencil, static_cast<IDirect3DSurface9*>(autoDepth));
}

// Empties every slot that holds a reference. The surfaces behind backBuffer and autoDepth survive
// this, because the device holds a separate reference to each; Reset() needs that for its count
// check.
void RecordingD3D9Device::releaseBindings() {
    for (IDirect3DBaseTexture9*& texture : textures)
        bind(texture, static_cast<IDirect3DBaseTexture9*>(nullptr));
    for (RecordedStream& stream : streams)
        bind(stream.buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
    for (IDirect3DSurface9*& target : renderTargets)
        bind(target, static_cast<IDirect3DSurface9*>(nullptr));
    bind(depthStencil, static_cast<IDirect3DSurface9*>(nullptr));
    bind(indices, static_cast<IDirect3DIndexBuffer9*>(nullptr));
    bind(declaration, static_cast<IDirect3DVertexDeclaration9*>(nullptr));
    bind(vertexShader, static_cast<IDirect3DVertexShader9*>(nullptr));
    bind(pixelShader, static_cast<IDirect3DPixelShader9*>(nullptr));
}

// Looks the name up without removing it, so a scripted call keeps failing until the script
// changes. The string passed in has to match the one the script uses.
bool RecordingD3D9Device::failing(const char* call) const {
    return fake().script.failingCalls.count(call) != 0;
}

HRESULT RecordingD3D9Device::TestCooperativeLevel() {
    record("TestCooperativeLevel");
    // Each call consumes one scripted result and an empty queue means success. With
    // D3DERR_DEVICELOST and D3DERR_DEVICENOTRESET queued, the first two calls return those and the
    // third returns D3D_OK.
    std::deque<HRESULT>& results = fake().script.cooperativeResults;
    if (results.empty()) return D3D_OK;
    const HRESULT result = results.front();
    results.pop_front();
    return result;
}

// Queries that only read, like this one and the other Get methods, are not logged, so asking for
// capabilities does not change the recorded sequence.
HRESULT RecordingD3D9Device::GetDeviceCaps(D3DCAPS9* caps) {
    *caps = fake().script.caps;
    return D3D_OK;
}

// Runs in three stages: release the bindings, decide the result, then either restore the old
// surfaces or rebuild everything. Until the result is known to be a success, the parameters and
// states stay untouched.
HRESULT RecordingD3D9Device::Reset(D3DPRESENT_PARAMETERS* presentParameters) {
    record("Reset");
    // Direct3D lets go of what is bound, then refuses the reset while the caller still
    // holds default-pool resources or references to the implicit surfaces.
    releaseBindings();
    // With the bindings gone, the device's own reference should be the only one left, so a count
    // above 1 means someone outside holds the surface. A caller that kept the back buffer from
    // GetRenderTarget() brings it to 2 and the reset is refused.
    const bool implicitHeld =
        backBuffer->references() > 1 || (autoDepth != nullptr && autoDepth->references() > 1);
    HRESULT result = fake().liveDefaultPool > 0 || implicitHeld ? D3DERR_INVALIDCALL : D3D_OK;
    std::deque<HRESULT>& results = fake().script.resetResults;
    // A scripted result is taken only if the reset would otherwise succeed. A refusal caused by
    // held resources leaves the queue alone, and its front entry is still there for the next
    // attempt.
    if (!FAILED(result) && !results.empty()) {
        result = results.front();
        results.pop_front();
    }
    if (FAILED(result)) {
        // After a refusal the old implicit surfaces still exist and are bound again, so the device
        // keeps a target 0. Other bindings stay empty and the caller has to set them anew. Without
        // an automatic depth surface, autoDepth is null and the second bind leaves the depth slot
        // empty.
        bind(renderTargets[0], static_cast<IDirect3DSurface9*>(backBuffer));
        bind(depthStencil, static_cast<IDirect3DSurface9*>(autoDepth));
        return result;
    }
    backBuffer->Release();
    if (autoDepth != nullptr) autoDepth->Release();
    // Must be cleared because the new parameters may not ask for a depth surface, and
    // createImplicitSurfaces() would then leave a pointer to the released one. backBuffer needs no
    // such step, as it is always reassigned.
    autoDepth = nullptr;
    parameters = *presentParameters;
    // Emptying the maps makes renderState() and samplerState() answer Unset again, so states have
    // to be set anew after a reset before they can be read back.
    renderStates.clear();
    samplerStates.clear();
    scissor = RECT();
    viewport = D3DVIEWPORT9();
    clipPlanes = {};
    createImplicitSurfaces();
    return D3D_OK;
}

HRESULT RecordingD3D9Device::Present() {
    record("Present");
    // Counts attempts: a present that the script makes fail is included, and so is one made while
    // recording is off.
    ++presents;
    std::deque<HRESULT>& results = fake().script.presentResults;
    if (results.empty()) return D3D_OK;
    const HRESULT result = results.front();
    results.pop_front();
    return result;
}

HRESULT RecordingD3D9Device::BeginScene() {
    record("BeginScene");
    // Scenes cannot nest. A second BeginScene() without an EndScene() between is refused and
    // leaves the open scene open.
    if (inScene) return D3DERR_INVALIDCALL;
    inScene = true;
    return D3D_OK;
}

HRESULT RecordingD3D9Device::EndScene() {
    record("EndScene");
    if (!inScene) return D3DERR_INVALIDCALL;
    inScene = false;
    return D3D_OK;
}

HRESULT RecordingD3D9Device::Clear(u32 flags, u32 color, f32 z, u32 stencil) {
    record("Clear", flags, color, z, stencil);
    // The colour is kept whatever the flags say, so entries in clearColors line up with the
    // recorded Clear calls and not only with those that clear a target.
    if (fake().recording) clearColors.push_back(color);
    return D3D_OK;
}

HRESULT RecordingD3D9Device::GetRenderTarget(u32 index, IDirect3DSurface9** surface) {
    if (index >= renderTargets.size() || renderTargets[index] == nullptr) return D3DERR_NOTAVAILABLE;
    // The reference added here belongs to the caller, who must release it. If the surface is the
    // back buffer, keeping it makes the next Reset() fail. On an empty or out-of-range slot the
    // out pointer is not written.
    renderTargets[index]->AddRef();
    return give(renderTargets[index], surface);
}

HRESULT RecordingD3D9Device::SetRenderTarget(u32 index, IDirect3DSurface9* surface) {
    record("SetRenderTarget", index, reinterpret_cast<uintptr_t>(surface));
    // Target 0 can be replaced but not emptied, while null on slots 1 to 3 unbinds them. A refused
    // call leaves the previous binding in place.
    if (index >= renderTargets.size() || (index == 0 && surface == nullptr))
        return D3DERR_INVALIDCALL;
    bind(renderTargets[index], surface);
    return D3D_OK;
}

HRESULT RecordingD3D9Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    if (depthStencil == nullptr) return D3DERR_NOTAVAILABLE;
    // As with GetRenderTarget(), the caller owns this reference, and holding on to the automatic
    // depth surface blocks Reset().
    depthStencil->AddRef();
    return give(depthStencil, surface);
}

HRESULT RecordingD3D9Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    return recordBinding("SetDepthStencilSurface", depthStencil, surface);
}

namespace {

// Shared by the two surface creators below, which differ in the usage flag. The reference from new
// passes to the caller through give().
IDirect3DSurface9* makeSurface(u32 width, u32 height, D3DFORMAT format, u32 usage) {
    D3DSURFACE_DESC desc;
    desc.Format = format;
    desc.Usage = usage;
    desc.Width = width;
    desc.Height = height;
    return new RecordingD3D9Surface(desc, nullptr);
}

} // namespace

HRESULT RecordingD3D9Device::CreateRenderTarget(u32 width, u32 height, D3DFORMAT format,
                                                D3DMULTISAMPLE_TYPE, u32, bool lockable,
                                                IDirect3DSurface9** surface) {
    // The multisample type and quality are neither logged nor used. As in the other Create
    // methods, logging comes before the scripted failure, so a failed attempt is visible in the
    // log, and the out pointer is then left unwritten.
    record("CreateRenderTarget", width, height, u32{format}, lockable);
    if (failing("CreateRenderTarget")) return D3DERR_OUTOFVIDEOMEMORY;
    return give(makeSurface(width, height, format, D3DUSAGE_RENDERTARGET), surface);
}

HRESULT RecordingD3D9Device::CreateDepthStencilSurface(u32 width, u32 height, D3DFORMAT format,
                                                       D3DMULTISAMPLE_TYPE, u32, bool discard,
                                                       IDirect3DSurface9** surface) {
    record("CreateDepthStencilSurface", width, height, u32{format}, discard);
    if (failing("CreateDepthStencilSurface")) return D3DERR_OUTOFVIDEOMEMORY;
    return give(makeSurface(width, height, format, D3DUSAGE_DEPTHSTENCIL), surface);
}

HRESULT RecordingD3D9Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                                         IDirect3DSurface9* destination,
                                         const RECT* destinationRect,
                                         D3DTEXTUREFILTERTYPE filter) {
    // Replaces a null rectangle in the log, so a whole-surface call still prints eight coordinates
    // and a filter.
    const RECT whole;
    const RECT& from = sourceRect != nullptr ? *sourceRect : whole;
    const RECT& to = destinationRect != nullptr ? *destinationRect : whole;
    record("StretchRect", from.left, from.top, from.right, from.bottom, to.left, to.top, to.right,
           to.bottom, u32{filter});
    // The downcasts rely on the surfaces having been made by this fake; a foreign
    // IDirect3DSurface9 would be misread.
    auto* const in = static_cast<RecordingD3D9Surface*>(source);
    auto* const out = static_cast<RecordingD3D9Surface*>(destination);
    // Whole-surface copies of the same format carry the pixels (the window read-back).
    if (sourceRect == nullptr && destinationRect == nullptr && in->bytes.size() == out->bytes.size())
        out->bytes = in->bytes;
    return D3D_OK;
}

HRESULT RecordingD3D9Device::CreateTexture(u32 width, u32 height, u32 levels, u32 usage,
                                           D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DTexture9** texture) {
    record("CreateTexture", width, height, levels, usage, u32{format}, u32{pool});
    if (failing("CreateTexture")) return D3DERR_OUTOFVIDEOMEMORY;
    // The interface type is spelled out because deduction would see two different types for T, the
    // concrete texture from new and the interface behind the out pointer. Naming it lets the new
    // pointer convert to its base. The other creators below do the same.
    return give<IDirect3DTexture9>(
        new RecordingD3D9Texture(width, height, levels, usage, format, pool), texture);
}

HRESULT RecordingD3D9Device::CreateVolumeTexture(u32 width, u32 height, u32 depth, u32 levels,
                                                 u32 usage, D3DFORMAT format, D3DPOOL pool,
                                                 IDirect3DVolumeTexture9** texture) {
    record("CreateVolumeTexture", width, height, depth, levels, usage, u32{format}, u32{pool});
    if (failing("CreateVolumeTexture")) return D3DERR_OUTOFVIDEOMEMORY;
    return give<IDirect3DVolumeTexture9>(
        new RecordingD3D9VolumeTexture(width, height, depth, levels, usage, format, pool),
        texture);
}

HRESULT RecordingD3D9Device::CreateCubeTexture(u32 edge, u32 levels, u32 usage, D3DFORMAT format,
                                               D3DPOOL pool, IDirect3DCubeTexture9** texture) {
    record("CreateCubeTexture", edge, levels, usage, u32{format}, u32{pool});
    if (failing("CreateCubeTexture")) return D3DERR_OUTOFVIDEOMEMORY;
    return give<IDirect3DCubeTexture9>(
        new RecordingD3D9CubeTexture(edge, levels, usage, format, pool), texture);
}

HRESULT RecordingD3D9Device::CreateVertexBuffer(u32 length, u32 usage, u32 fvf, D3DPOOL pool,
                                                IDirect3DVertexBuffer9** buffer) {
    record("CreateVertexBuffer", length, usage, fvf, u32{pool});
    if (failing("CreateVertexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
    return give<IDirect3DVertexBuffer9>(new RecordingD3D9VertexBuffer(length, usage, pool),
                                        buffer);
}

HRESULT RecordingD3D9Device::CreateIndexBuffer(u32 length, u32 usage, D3DFORMAT format,
                                               D3DPOOL pool, IDirect3DIndexBuffer9** buffer) {
    record("CreateIndexBuffer", length, usage, u32{format}, u32{pool});
    if (failing("CreateIndexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
    return give<IDirect3DIndexBuffer9>(new RecordingD3D9IndexBuffer(length, usage, format, pool),
                                       buffer);
}

HRESULT RecordingD3D9Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                     IDirect3DVertexDeclaration9** declaration) {
    std::vector<D3DVERTEXELEMENT9> list;
    // The array carries no length; it ends at an element whose Stream is 0xFF, as D3DDECL_END
    // writes it, and without that the loop would run past the end. The terminator is not copied:
    // three elements plus the end log as "CreateVertexDeclaration(3)".
    for (const D3DVERTEXELEMENT9* element = elements; element->Stream != 0xFF; ++element)
        list.push_back(*element);
    record("CreateVertexDeclaration", list.size());
    if (failing("CreateVertexDeclaration")) return D3DERR_INVALIDCALL;
    return give<IDirect3DVertexDeclaration9>(new RecordingD3D9VertexDeclaration(std::move(list)),
                                             declaration);
}

HRESULT RecordingD3D9Device::CreateVertexShader(const void* code, u32 size,
                                                IDirect3DVertexShader9** shader) {
    record("CreateVertexShader", size);
    if (failing("CreateVertexShader")) return D3DERR_INVALIDCALL;
    // The code is copied with its explicit size, so zero bytes inside it are kept and the caller
    // may free its buffer afterwards.
    return give<IDirect3DVertexShader9>(
        new RecordingD3D9VertexShader(std::string(static_cast<const char*>(code), size)), shader);
}

HRESULT RecordingD3D9Device::CreatePixelShader(const void* code, u32 size,
                                               IDirect3DPixelShader9** shader) {
    record("CreatePixelShader", size);
    if (failing("CreatePixelShader")) return D3DERR_INVALIDCALL;
    return give<IDirect3DPixelShader9>(
        new RecordingD3D9PixelShader(std::string(static_cast<const char*>(code), size)), shader);
}

HRESULT RecordingD3D9Device::SetRenderState(D3DRENDERSTATETYPE state, u32 value) {
    record("SetRenderState", u32{state}, value);
    // The last value wins, and it is stored whether or not recording is on.
    renderStates[state] = value;
    return D3D_OK;
}

HRESULT RecordingD3D9Device::SetSamplerState(u32 sampler, D3DSAMPLERSTATETYPE type, u32 value) {
    record("SetSamplerState", sampler, u32{type}, value);
    // Packs both numbers into one key, which samplerState() must build the same way: sampler 2
    // with type 5 gives 2 * 256 + 5 = 517. Types below 256 cannot run into the next sampler's
    // keys.
    samplerStates[sampler << 8 | type] = value;
    return D3D_OK;
}

HRESULT RecordingD3D9Device::SetTexture(u32 stage, IDirect3DBaseTexture9* texture) {
    record("SetTexture", stage, reinterpret_cast<uintptr_t>(texture));
    if (stage >= textures.size()) return D3DERR_INVALIDCALL;
    // A null texture empties the stage. The bound texture stays alive through this reference even
    // if the caller releases its own.
    bind(textures[stage], texture);
    return D3D_OK;
}

HRESULT RecordingD3D9Device::SetScissorRect(const RECT* rect) {
    record("SetScissorRect", rect->left, rect->top, rect->right, rect->bottom);
    scissor = *rect;
    return D3D_OK;
}

HRESULT RecordingD3D9Device::SetClipPlane(u32 index, const f32* plane) {
    // All four floats are read for the log before the index is checked, so plane must be valid
    // even for a call that will be refused.
    record("SetClipPlane", index, plane[0], plane[1], plane[2], plane[3]);
    if (index >= clipPlanes.size()) return D3DERR_INVALIDCALL;
    std::memcpy(clipPlanes[index].data(), plane, sizeof(f32) * 4);
    return D3D_OK;
}

HRESULT RecordingD3D9Device::SetViewport(const D3DVIEWPORT9* newViewport) {
    record("SetViewport", newViewport->X, newViewport->Y, newViewport->Width, newViewport->Height);
    // The log line shows position and size only; the whole structure is stored, so its other
    // fields can be read from the member.
    viewport = *newViewport;
    return D3D_OK;
}

HRESULT RecordingD3D9Device::SetVertexShader(IDirect3DVertexShader9* shader) {
    return recordBinding("SetVertexShader", vertexShader, shader);
}

HRESULT RecordingD3D9Device::SetPixelShader(IDirect3DPixelShader9* shader) {
    return recordBinding("SetPixelShader", pixelShader, shader);
}

namespace {

// N counts floats and a register takes four, so N / 4 registers fit. With N = 1024 that is 256:
// start 250 with count 6 is accepted, count 7 is refused and nothing is written.
template <size_t N>
HRESULT storeConstants(std::array<f32, N>& constants, u32 start, const f32* data, u32 count) {
    // The sum is made in 64 bits because in 32 bits a start of 0xFFFFFFFF plus 1 would wrap to 0
    // and pass the check.
    if (u64{start} + count > N / 4) return D3DERR_INVALIDCALL;
    std::memcpy(constants.data() + u64{start} * 4, data, sizeof(f32) * 4 * count);
    return D3D_OK;
}

} // namespace

HRESULT RecordingD3D9Device::SetVertexShaderConstantF(u32 start, const f32* data, u32 count) {
    // Only the range is logged. The values themselves are read from vertexConstants, which holds
    // the latest ones and not those of each call.
    record("SetVertexShaderConstantF", start, count);
    return storeConstants(vertexConstants, start, data, count);
}

HRESULT RecordingD3D9Device::SetPixelShaderConstantF(u32 start, const f32* data, u32 count) {
    record("SetPixelShaderConstantF", start, count);
    return storeConstants(pixelConstants, start, data, count);
}

HRESULT RecordingD3D9Device::SetStreamSource(u32 stream, IDirect3DVertexBuffer9* buffer,
                                             u32 offset, u32 stride) {
    record("SetStreamSource", stream, reinterpret_cast<uintptr_t>(buffer), offset, stride);
    if (stream >= streams.size()) return D3DERR_INVALIDCALL;
    // A null buffer unbinds the stream, yet the offset and stride given with it are still stored.
    bind(streams[stream].buffer, buffer);
    streams[stream].offset = offset;
    streams[stream].stride = stride;
    return D3D_OK;
}

HRESULT RecordingD3D9Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
    return recordBinding("SetIndices", indices, buffer);
}

HRESULT RecordingD3D9Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* newDeclaration) {
    return recordBinding("SetVertexDeclaration", declaration, newDeclaration);
}

HRESULT RecordingD3D9Device::DrawPrimitive(D3DPRIMITIVETYPE type, u32 startVertex,
                                           u32 primitiveCount) {
    record("DrawPrimitive", u32{type}, startVertex, primitiveCount);
    // Fields that belong to indexed draws keep the defaults of RecordedD3D9Draw.
    RecordedD3D9Draw draw;
    draw.type = type;
    draw.startVertex = startVertex;
    draw.primitiveCount = primitiveCount;
    if (fake().recording) draws.push_back(draw);
    return D3D_OK;
}

HRESULT RecordingD3D9Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, i32 baseVertex,
                                                  u32 minIndex, u32 vertexCount, u32 startIndex,
                                                  u32 primitiveCount) {
    record("DrawIndexedPrimitive", u32{type}, baseVertex, minIndex, vertexCount, startIndex,
           primitiveCount);
    // The values are given by position, so they must follow the field order of RecordedD3D9Draw.
    // Several neighbours are plain integers, and swapping them would compile without complaint.
    if (fake().recording)
        draws.push_back({true, type, primitiveCount, 0, baseVertex, minIndex, vertexCount, startIndex});
    return D3D_OK;
}

// Unset marks a state not set since the device was created or last reset successfully; Direct3D's
// own default values are not filled in.
u32 RecordingD3D9Device::renderState(D3DRENDERSTATETYPE state) const {
    const auto found = renderStates.find(state);
    return found != renderStates.end() ? found->second : RecordingD3D9::Unset;
}

// Direct3D passes float states as raw bits in an integer, so the bits are copied and not
// converted: 0x3F800000 reads as 1.0. For a state that was not set, the result is the bit pattern
// of Unset seen as a float, so check renderState() first where that matters.
f32 RecordingD3D9Device::renderStateFloat(D3DRENDERSTATETYPE state) const {
    const u32 bits = renderState(state);
    f32 value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

u32 RecordingD3D9Device::samplerState(u32 sampler, D3DSAMPLERSTATETYPE type) const {
    const auto found = samplerStates.find(sampler << 8 | type);
    return found != samplerStates.end() ? found->second : RecordingD3D9::Unset;
}

// A format without scripted modes has a count of 0, which agrees with EnumAdapterModes() refusing
// every index for it.
u32 RecordingDirect3D9::GetAdapterModeCount(u32, D3DFORMAT format) {
    const auto found = fake().script.modes.find(format);
    return found != fake().script.modes.end() ? static_cast<u32>(found->second.size()) : 0;
}

HRESULT RecordingDirect3D9::EnumAdapterModes(u32, D3DFORMAT format, u32 mode,
                                             D3DDISPLAYMODE* out) {
    const auto found = fake().script.modes.find(format);
    // Valid indices run from 0 to the count minus 1; beyond that out is left unwritten.
    if (found == fake().script.modes.end() || mode >= found->second.size())
        return D3DERR_INVALIDCALL;
    *out = found->second[mode];
    return D3D_OK;
}

HRESULT RecordingDirect3D9::GetAdapterDisplayMode(u32, D3DDISPLAYMODE* out) {
    *out = fake().script.desktop;
    return D3D_OK;
}

HRESULT RecordingDirect3D9::CheckDeviceFormat(u32, D3DDEVTYPE, D3DFORMAT adapterFormat, u32 usage,
                                              D3DRESOURCETYPE resourceType,
                                              D3DFORMAT checkFormat) {
    record("CheckDeviceFormat", u32{adapterFormat}, usage, u32{resourceType}, u32{checkFormat});
    // Only checkFormat decides the answer. Adapter format, usage and resource type are logged but
    // do not influence it.
    return fake().script.refusedFormats.count(checkFormat) != 0 ? D3DERR_NOTAVAILABLE : D3D_OK;
}

HRESULT RecordingDirect3D9::CheckDepthStencilMatch(u32, D3DDEVTYPE, D3DFORMAT adapterFormat,
                                                   D3DFORMAT renderTargetFormat,
                                                   D3DFORMAT depthStencilFormat) {
    record("CheckDepthStencilMatch", u32{adapterFormat}, u32{renderTargetFormat},
           u32{depthStencilFormat});
    // Only the depth format is looked up, in a set separate from the one CheckDeviceFormat() uses,
    // so a script can accept a format there and refuse it here.
    return fake().script.refusedDepthFormats.count(depthStencilFormat) != 0 ? D3DERR_NOTAVAILABLE
                                                                              : D3D_OK;
}

HRESULT RecordingDirect3D9::GetAdapterIdentifier(u32, u32, D3DADAPTER_IDENTIFIER9* out) {
    *out = fake().script.identifier;
    return D3D_OK;
}

HRESULT RecordingDirect3D9::CreateDevice(u32 adapter, D3DDEVTYPE type, void*, u32 flags,
                                         D3DPRESENT_PARAMETERS* parameters,
                                         IDirect3DDevice9** device) {
    record("CreateDevice", adapter, u32{type}, flags);
    // A scripted failure returns before a device exists, so the hub's current device stays as it
    // was. On success the constructor registers the new one.
    if (fake().script.failCreateDevice) return D3DERR_NOTAVAILABLE;
    return give<IDirect3DDevice9>(new RecordingD3D9Device(*parameters), device);
}
