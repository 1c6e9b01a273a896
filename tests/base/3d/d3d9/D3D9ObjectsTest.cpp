// Shaders, buffers, vertex declarations and render textures of the Direct3D 9 device over
// the fake, and the D3DX layer beneath the shaders.

#include "D3D9Fixture.h"
#include "base/3d/d3d9/D3D9IndexBuffer.h"
#include "base/3d/d3d9/D3D9RenderTexture.h"
#include "base/3d/d3d9/D3D9Shader.h"
#include "base/3d/d3d9/D3D9VertexBuffer.h"
#include "base/3d/d3d9/D3D9VertexDeclaration.h"
#include "platform/d3d9/D3DX9Api.h"

#include <cstring>

namespace {

// Compiles anything to a fixed program with the leaves a test sets.
class LeafCompiler : public IShaderCompiler {
public:
    // Static because the factory builds a new compiler where a test cannot reach it; both lists
    // are therefore shared by every test, and ShaderTest::SetUp must empty them first.
    static inline std::vector<ShaderParameterLeaf> leaves;
    static inline std::vector<std::string> sources;

    // The string argument is ignored and the factory always succeeds, so a failure seen by a test
    // comes from a stage outside this compiler.
    static std::unique_ptr<IShaderCompiler> make(std::string&) {
        return std::make_unique<LeafCompiler>();
    }
    // Profile, entry point and the last argument are ignored: vertex and fragment programs alike
    // get the same program text, and even nonsense source succeeds.
    ShaderCompileResult compile(const std::string& source, ShaderProfile, const std::string&,
                                const std::vector<std::string>&) override {
        // Keeps the text exactly as it arrives here, after the device's preprocessing, so a test
        // can check what macros expanded to.
        sources.push_back(source);
        ShaderCompileResult result;
        result.status = ShaderCompileSucceeded;
        result.programText = "!!ARBvp1.0\nEND\n";
        // The leaves are copied, so a test has to fill the list before it calls compile; later
        // changes do not touch a finished result.
        result.parameters = leaves;
        return result;
    }
};

// Runs the device with LeafCompiler in place of the real compiler, so parameter lists are chosen
// by the test and do not depend on the shader source.
class ShaderTest : public D3D9Test {
protected:
    void SetUp() override {
        D3D9Test::SetUp();
        // Leaves or sources kept from an earlier test would otherwise turn up in this one's
        // parameter counts and in sources.back().
        LeafCompiler::leaves.clear();
        LeafCompiler::sources.clear();
        setD3DXCompilerFactory(LeafCompiler::make);
    }
    void TearDown() override {
        // Removes the replacement factory, which is set globally; a later test that derives from
        // D3D9Test directly would otherwise get LeafCompiler instead of a real compile.
        setD3DXCompilerFactory(nullptr);
        D3D9Test::TearDown();
    }

    // Takes both steps of the device: source to CompiledProgram, then CompiledProgram to shader
    // object. A null result can come from either step, so tests that need to tell them apart also
    // look at the log or the last error. The caller owns the shader.
    std::unique_ptr<IShaderObject> compile(const char* source, bool fragment = false) {
        ShaderProgramDesc desc;
        desc.source = source;
        // LeafCompiler does not read the entry point, so one fixed name serves for fragment
        // programs too.
        std::strcpy(desc.entryPoint, "main_vp");
        desc.isFragment = fragment ? 1 : 0;
        CompiledProgram program;
        if (!device->compileShaderProgram(desc, program)) return nullptr;
        return std::unique_ptr<IShaderObject>(device->createShaderObject(program));
    }
};

// Builds a program blob by hand: each word is written as four bytes, lowest first, and the tail
// follows without a length or terminator. For example {5} with the tail "ab" gives 05 00 00 00 61
// 62.
std::vector<u8> programBytes(std::initializer_list<u32> words, const std::string& tail = "") {
    std::vector<u8> bytes;
    for (u32 word : words)
        for (u32 shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<u8>(word >> shift));
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Copies the bytes into storage the program owns, so the vector may be reused or destroyed
// afterwards.
CompiledProgram asProgram(const std::vector<u8>& bytes) {
    CompiledProgram program;
    program.size = static_cast<u32>(bytes.size());
    program.data = std::make_unique<u8[]>(bytes.size());
    std::memcpy(program.data.get(), bytes.data(), bytes.size());
    return program;
}

} // namespace

// Seven leaves become four constants. Only an index in brackets makes a leaf an array element; the
// dot in "s.m" does not split the name, and "single[0]" loses its index although it is the sole
// element.
TEST(D3DXConstantTableTest, ArrayElementsGroupIntoOneConstant) {
    const std::vector<D3DXConstant> grouped = groupShaderConstants(
        {{"lights[0]", 10}, {"lights[1]", 12}, {"lights[2]", 14}, {"lights[3]", 16},
         {"modelViewProj", 0}, {"s.m", 4}, {"single[0]", 20}});
    ASSERT_EQ(grouped.size(), 4u);
    EXPECT_EQ(grouped[0].name, "lights");
    EXPECT_EQ(grouped[0].registerIndex, 10u);
    // The elements start at 10, 12, 14 and 16, two registers apart, so four elements cover 4 * 2 =
    // 8 registers, including the second register of the last one.
    EXPECT_EQ(grouped[0].registerCount, 8u);
    EXPECT_EQ(grouped[0].elements, 4u);
    EXPECT_EQ(grouped[1].name, "modelViewProj");
    EXPECT_EQ(grouped[1].elements, 1u);
    EXPECT_EQ(grouped[2].name, "s.m");
    EXPECT_EQ(grouped[3].name, "single");
    EXPECT_EQ(grouped[3].elements, 1u);
}

// Covers the step after grouping, where an array is spread out again into one record per element.
// The first record carries the bare name and the others keep their index, so callers can look up
// "lights" or "lights[2]".
TEST_F(ShaderTest, ArrayConstantsGiveARecordPerElement) {
    ASSERT_TRUE(start());
    // "color" has the lowest register but comes last; the expected list keeps it last, so records
    // follow the order of the leaves and not of the registers.
    LeafCompiler::leaves = {{"lights[0]", 10}, {"lights[1]", 12}, {"lights[2]", 14},
                            {"lights[3]", 16}, {"color", 3}};
    const std::unique_ptr<IShaderObject> shader = compile("float4 lights[4];");
    ASSERT_NE(shader, nullptr);
    const std::vector<std::pair<std::string, u32>> expected = {
        {"lights", 10}, {"lights[1]", 12}, {"lights[2]", 14}, {"lights[3]", 16}, {"color", 3}};
    ASSERT_EQ(shader->getParameterCount(), expected.size());
    for (u32 i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shader->getParameterName(i), expected[i].first);
        EXPECT_EQ(shader->getParameterIndex(i), expected[i].second);
    }
    // Binding the same shader twice must reach Direct3D once, since the device remembers the
    // current program.
    device->setVertexProgram(shader.get());
    device->setVertexProgram(shader.get());
    EXPECT_EQ(hub().countCalls("SetVertexShader("), 1u);
    // The compiler's text passes through the compiled program and back out as shader code without
    // a byte changed.
    EXPECT_EQ(static_cast<RecordingD3D9VertexShader*>(fake().vertexShader)->code,
              "!!ARBvp1.0\nEND\n");
    // The shader is destroyed at the end of the test while the device lives on, so it is unbound
    // first.
    device->setVertexProgram(nullptr);
}

// Checks the two limits of the parameter table with 150 + 1 + 100 = 251 leaves: names that are too
// long are shortened, and records past the 200th are dropped without making the shader fail.
TEST_F(ShaderTest, NamesAreCutTo39CharactersAndRecordsTo200) {
    ASSERT_TRUE(start());
    const std::string longName(50, 'n');
    // The elements lie two registers apart, so element i starts at register 2 * i.
    for (u32 i = 0; i < 150; ++i)
        LeafCompiler::leaves.push_back({longName + "[" + std::to_string(i) + "]", 2 * i});
    LeafCompiler::leaves.push_back({"after", 400});
    for (u32 i = 0; i < 100; ++i)
        LeafCompiler::leaves.push_back({"more" + std::to_string(i), 500 + i});
    const std::unique_ptr<IShaderObject> shader = compile("anything");
    ASSERT_NE(shader, nullptr);
    ASSERT_EQ(shader->getParameterCount(), 200u);
    EXPECT_EQ(shader->getParameterName(0), std::string(39, 'n'));
    // Here the name is cut to 34 characters, not 39, and the index stays whole. That leaves five
    // characters for the index, enough for "[149]", so elements of a long array remain
    // distinguishable.
    EXPECT_EQ(shader->getParameterName(1), std::string(34, 'n') + "[1]");
    // Element 149 starts at register 2 * 149 = 298.
    EXPECT_EQ(shader->getParameterIndex(149), 298u);
    // The array fills records 0 to 149, so the next leaf lands in record 150.
    EXPECT_STREQ(shader->getParameterName(150), "after");
    // Records 151 to 199 have room for 49 of the last hundred leaves, "more0" to "more48"; the
    // other 51 are dropped.
    EXPECT_STREQ(shader->getParameterName(199), "more48");
}

// A blob opens with three words: the fragment flag, the parameter count and the code size. A name
// length and a register follow for a parameter, then the name and the code. Each size must be
// checked against the bytes that are left before it is used.
TEST_F(ShaderTest, MalformedCompiledProgramsAreRefused) {
    ASSERT_TRUE(start());
    const std::vector<std::vector<u8>> refused = {
        std::vector<u8>(11, 0),                      // shorter than the header
        programBytes({0, 0, 5}, "code"),             // code runs past the end
        programBytes({1, 1, 0, 9, 0}, "short"),      // name runs past the end
        programBytes({0, 2, 0, 1, 0}, "a"),          // the second record is missing
    };
    for (const std::vector<u8>& bytes : refused) {
        // Cleared for each blob, so that the 7 below comes from this refusal and not from the one
        // before.
        device->setLastError(RenderErrorNone);
        // The blob's size is printed on failure to show which entry was accepted.
        EXPECT_EQ(device->createShaderObject(asProgram(bytes)), nullptr) << bytes.size();
        EXPECT_EQ(device->getLastError(), 7u);
    }
    // The well-formed counterpart: fragment flag 1, one parameter, three bytes of code, a name of
    // two characters at register 7. The tail "abPS!" therefore splits into the name "ab" and the
    // code "PS!".
    const std::unique_ptr<IShaderObject> pixel(
        device->createShaderObject(asProgram(programBytes({1, 1, 3, 2, 7}, "abPS!"))));
    ASSERT_NE(pixel, nullptr);
    EXPECT_STREQ(pixel->getParameterName(0), "ab");
    EXPECT_EQ(pixel->getParameterIndex(0), 7u);
    EXPECT_TRUE(static_cast<D3D9Shader&>(*pixel).isFragment());
    // The logged 3 is the code size, which shows that the name's bytes were not handed over as
    // code.
    EXPECT_EQ(hub().countCalls("CreatePixelShader(3)"), 1u);
}

TEST_F(ShaderTest, PreprocessingAndCompileFailuresAreReported) {
    ASSERT_TRUE(start());
    // LeafCompiler accepts any text, so a null result here shows that the source was stopped
    // before it reached the compiler.
    EXPECT_EQ(compile("#if 1\nfloat4 x;\n"), nullptr); // an unterminated conditional
    EXPECT_NE(log.joined().find("Error: Could not pre-process Cg Program\nReason: "),
              std::string::npos);
    EXPECT_EQ(device->getLastError(), 7u);
    // The preprocessed text reaches the compiler.
    ASSERT_NE(compile("#define TWICE(x) x x\nTWICE(float4) y;"), nullptr);
    // The macro repeats its argument, so TWICE(float4) y arrives as "float4 float4 y". That is no
    // valid declaration, but only the expansion matters here.
    EXPECT_NE(LeafCompiler::sources.back().find("float4 float4 y"), std::string::npos);
}

// Derives from D3D9Test and not ShaderTest, so LeafCompiler is not installed and the source has to
// be valid for a real compile.
TEST_F(D3D9Test, TheEnginesCgProgramsCompileThroughD3DX) {
    ASSERT_TRUE(start());
    // The preamble must come first because it defines BK_ATTR_POSITION, which the input parameter
    // below uses as its semantic.
    const std::string source = std::string(device->getShaderPreamble()) +
                               "float4x4 modelViewProj;\nfloat4 tint[3];\n"
                               "void main_vp(float4 iPosition : BK_ATTR_POSITION,\n"
                               "             out float4 oPosition : POSITION,\n"
                               "             out float4 oColor : COLOR0)\n{\n"
                               "    oPosition = mul(modelViewProj, iPosition);\n"
                               "    oColor = tint[0] + tint[1] + tint[2];\n}\n";
    ShaderProgramDesc desc;
    // The description only points at the text, so the string has to stay alive until the last
    // compile below.
    desc.source = source.c_str();
    std::strcpy(desc.entryPoint, "main_vp");
    CompiledProgram program;
    ASSERT_TRUE(device->compileShaderProgram(desc, program)) << log.joined();
    const std::unique_ptr<IShaderObject> shader(device->createShaderObject(program));
    ASSERT_NE(shader, nullptr);
    // Names are collected first and then searched, so the check does not depend on the order in
    // which the compiler reports them.
    std::vector<std::string> names;
    for (u32 i = 0; i < shader->getParameterCount(); ++i) names.push_back(shader->getParameterName(i));
    EXPECT_NE(std::find(names.begin(), names.end(), "modelViewProj"), names.end());
    // The program adds up all three elements of tint, so the last one is in use and must have its
    // own record.
    EXPECT_NE(std::find(names.begin(), names.end(), "tint[2]"), names.end());

    // The source is unchanged and has just compiled; the entry point that does not exist is the
    // only reason left for the failure.
    std::strcpy(desc.entryPoint, "missing");
    EXPECT_FALSE(device->compileShaderProgram(desc, program));
    EXPECT_NE(log.joined().find("Error: Could not compile HLSL Program.\nReason: "),
              std::string::npos);
}

// Offsets are counted separately in each stream. Stream 0 holds two Float3 elements, 12 + 12 = 24
// bytes, and stream 1 a Float2 and a packed colour, 8 + 4 = 12 bytes.
TEST_F(D3D9Test, DeclarationsLayOutStreamsInSlotOrder) {
    ASSERT_TRUE(start());
    VertexDeclarationDesc desc;
    desc.streamCount = 2;
    desc.elements[VertexSlotPosition] = {VertexElementFloat3, 0};
    desc.elements[VertexSlotNormal] = {VertexElementFloat3, 0};
    desc.elements[VertexSlotTexCoord0] = {VertexElementFloat2, 1};
    desc.elements[VertexSlotTexCoord0 + 2] = {VertexElementColor, 1};
    // An unknown element type is logged and left out, and the rest of the declaration is still
    // created.
    desc.elements[VertexSlotTangent] = {static_cast<VertexElementType>(42), 0};
    std::unique_ptr<IVertexDeclaration> declaration(device->createVertexDeclaration(desc));
    ASSERT_NE(declaration, nullptr);
    EXPECT_EQ(declaration->getVertexSizeInBytes(0), 24u);
    EXPECT_EQ(declaration->getVertexSizeInBytes(1), 12u);
    // With two streams the valid indices are 0 and 1; index 2 gives size 0 and a log line.
    EXPECT_EQ(declaration->getVertexSizeInBytes(2), 0u);
    EXPECT_NE(log.joined().find("D3D9VertexDeclaration: Invalid element type"), std::string::npos);
    EXPECT_NE(log.joined().find("D3D9VertexDeclaration::getVertexSizeInBytes: Invalid vertex "
                                "buffer index"),
              std::string::npos);
    const auto& elements = static_cast<D3D9VertexDeclaration&>(*declaration).getElements();
    // Four of the five slots set above remain, since the tangent with the unknown type adds no
    // element.
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[1].Offset, 12u);
    EXPECT_EQ(elements[1].Usage, D3DDECLUSAGE_NORMAL);
    EXPECT_EQ(elements[3].Type, D3DDECLTYPE_UBYTE4N);
    // The usage index is the distance from the first texture coordinate slot, here 2, although
    // slot 1 is empty and leaves no gap in the offsets.
    EXPECT_EQ(elements[3].UsageIndex, 2u);
    EXPECT_EQ(elements[3].Offset, 8u);
}

// A lock must lie wholly inside the buffer. A refused one returns null and logs the reason, and
// the buffer can still be locked afterwards.
TEST_F(D3D9Test, BufferLocksStayInsideTheBuffer) {
    ASSERT_TRUE(start());
    VertexBufferDesc desc;
    desc.size = 112;
    std::unique_ptr<IVertexBuffer> vertices(device->createVertexBuffer(desc));
    // 100 + 16 = 116 is past the 112 bytes.
    EXPECT_EQ(vertices->lock(100, 16, LockNormal), nullptr);
    EXPECT_NE(log.joined().find("D3D9VertexBuffer::lock: Out of Bounds"), std::string::npos);
    // 96 + 16 = 112 ends exactly at the end of the buffer, which is allowed.
    EXPECT_NE(vertices->lock(96, 16, LockNoOverwrite), nullptr);
    EXPECT_TRUE(vertices->isLocked());
    vertices->unlock();
    EXPECT_FALSE(vertices->isLocked());

    IndexBufferDesc indexDesc;
    indexDesc.size = 12;
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    indexDesc.data = indices;
    std::unique_ptr<IIndexBuffer> indexBuffer(device->createIndexBuffer(indexDesc));
    // The offset alone is far outside the 12 bytes, and the sum wraps to 16 in 32 bits, which is
    // outside as well.
    EXPECT_EQ(indexBuffer->lock(0xFFFFFFF0u, 32, LockNormal), nullptr);
    EXPECT_NE(log.joined().find("D3D9IndexBuffer::lock: Out of Bounds"), std::string::npos);
    // Direct3D accepts the discard and no-overwrite flags only for dynamic buffers, so for this
    // managed one both options must arrive as 0, and only the read-only flag passes through.
    for (const auto& [option, flags] : {std::pair{LockDiscard, 0u}, {LockNoOverwrite, 0u},
                                        {LockReadOnly, D3DLOCK_READONLY}}) {
        const void* data = indexBuffer->lock(0, 12, option);
        ASSERT_NE(data, nullptr);
        // The initial data must still be there on each pass, even after a lock with LockDiscard.
        EXPECT_EQ(std::memcmp(data, indices, 12), 0);
        indexBuffer->unlock();
        // Read after the unlock: the fake keeps the flags of the last lock.
        auto* const stored = static_cast<RecordingD3D9IndexBuffer*>(
            static_cast<D3D9IndexBuffer&>(*indexBuffer).getD3DBuffer());
        EXPECT_EQ(stored->lastLockFlags, flags);
        EXPECT_EQ(stored->pool, D3DPOOL_MANAGED);
    }
}

// Direct3D's Reset requires resources in the default pool to be released first, while managed ones
// survive. Only the buffer that is also discardable goes to the default pool and has to be created
// again.
TEST_F(D3D9Test, DynamicDiscardableVertexBuffersAreRecreatedAfterAReset) {
    ASSERT_TRUE(start());
    VertexBufferDesc desc;
    desc.size = 64;
    desc.usage = UsageDynamic | UsageWriteOnly; // 6
    std::unique_ptr<IVertexBuffer> stays(device->createVertexBuffer(desc));
    desc.usage = UsageDynamic | UsageWriteOnly | UsageDiscardable; // 14
    std::unique_ptr<IVertexBuffer> recreated(device->createVertexBuffer(desc));
    auto& kept = static_cast<D3D9VertexBuffer&>(*stays);
    auto& dynamic = static_cast<D3D9VertexBuffer&>(*recreated);
    EXPECT_TRUE(kept.isManaged());
    EXPECT_FALSE(dynamic.isManaged());
    EXPECT_EQ(static_cast<RecordingD3D9VertexBuffer*>(dynamic.getD3DBuffer())->usage,
              D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC);
    IDirect3DVertexBuffer9* const keptBefore = kept.getD3DBuffer();
    // The loss only takes effect at the next swapBuffers, which resets the device and restores its
    // objects.
    loseDevice();
    window->swapBuffers();
    ASSERT_FALSE(D3D9RenderWindow::isDeviceLost());
    // An unchanged pointer shows that the managed buffer was not released and created again.
    EXPECT_EQ(kept.getD3DBuffer(), keptBefore);
    ASSERT_NE(dynamic.getD3DBuffer(), nullptr);
    EXPECT_EQ(static_cast<RecordingD3D9VertexBuffer*>(dynamic.getD3DBuffer())->pool,
              D3DPOOL_DEFAULT);
}

// First makes each creation call fail in turn and checks the report, then checks that a buffer
// without its Direct3D object is neither locked nor drawn from.
TEST_F(D3D9Test, FailedBufferAndDeclarationCreationIsReportedAndNeverUsed) {
    ASSERT_TRUE(start());
    const struct {
        const char* call;
        const char* message;
    } cases[] = {{"CreateVertexBuffer", "D3D9VertexBuffer: Creation of the vertex buffer failed"},
                 {"CreateIndexBuffer", "D3D9IndexBuffer: Creation of the index buffer failed"},
                 {"CreateVertexDeclaration",
                  "D3D9VertexDeclaration: Creation of the vertex declaration failed"}};
    for (const auto& c : cases) {
        // The assignment replaces the whole list, so exactly one kind of creation fails in each
        // pass and the other two succeed.
        hub().script.failingCalls = {c.call};
        device->setLastError(RenderErrorNone);
        VertexBufferDesc vb;
        vb.size = 16;
        IndexBufferDesc ib;
        ib.size = 16;
        VertexDeclarationDesc decl;
        decl.elements[VertexSlotPosition] = {VertexElementFloat3, 0};
        std::unique_ptr<IVertexBuffer> vertices(device->createVertexBuffer(vb));
        std::unique_ptr<IIndexBuffer> indices(device->createIndexBuffer(ib));
        std::unique_ptr<IVertexDeclaration> declaration(device->createVertexDeclaration(decl));
        // Which of the three is null depends on the case; the message checked below names the
        // object that failed.
        EXPECT_EQ(vertices == nullptr || indices == nullptr || declaration == nullptr, true);
        EXPECT_EQ(device->getLastError(), 8u) << c.call;
        EXPECT_NE(log.joined().find(std::string("Error: ") + c.message), std::string::npos);
    }
    // The buffer and the declaration below must be created successfully before the buffer can lose
    // its Direct3D object.
    hub().script.failingCalls.clear();

    // A dynamic buffer that cannot be recreated after a reset is not drawn from.
    VertexBufferDesc vb;
    vb.size = 48;
    vb.usage = UsageDynamic | UsageDiscardable;
    std::unique_ptr<IVertexBuffer> vertices(device->createVertexBuffer(vb));
    VertexDeclarationDesc decl;
    decl.elements[VertexSlotPosition] = {VertexElementFloat3, 0};
    std::unique_ptr<IVertexDeclaration> declaration(device->createVertexDeclaration(decl));
    device->setVertexBuffer(vertices.get());
    device->setVertexDeclaration(declaration.get());
    // Called directly and without a reset, so the buffer stays in the state it would have if its
    // recreation had failed.
    static_cast<D3D9VertexBuffer&>(*vertices).onDeviceLost();
    EXPECT_EQ(vertices->lock(0, 12, LockNormal), nullptr);
    device->drawIndexedPrimitive(3, 0, PrimitiveTriangleList, 0, 0);
    // The draw must be dropped before it reaches Direct3D, even though buffer and declaration are
    // still set on the device.
    EXPECT_TRUE(fake().draws.empty());
    // Both objects are about to be destroyed, so the device must stop referring to them.
    device->unsetVertexDeclaration();
    device->setVertexBuffer(nullptr);
}

TEST_F(D3D9Test, RenderTexturesBindTheirSurfaces) {
    ASSERT_TRUE(start());
    TextureObjectDesc depthDesc;
    depthDesc.width = depthDesc.height = 128;
    depthDesc.format = PF_DEPTH24;
    depthDesc.usage = UsageRenderTarget;
    std::unique_ptr<ITextureObject> depth(device->createTexture(depthDesc));
    ASSERT_NE(depth, nullptr);
    RenderTextureDesc desc;
    desc.width = desc.height = 128;
    // A texture with a depth format goes into the colour field; its format is what makes the
    // render texture depth only.
    desc.colorTexture = depth.get();
    std::unique_ptr<IRenderTexture> depthOnly(device->createRenderTexture(desc));
    ASSERT_NE(depthOnly, nullptr);
    device->beginRenderTexture(depthOnly.get(), 0, 0, 128, 128, ClearDepth, nullptr, 1.0f, false);
    // Direct3D 9 needs a render target even for a pass that only writes depth, so a surface of the
    // NULL format and the same size takes that place.
    auto* const placeholder = static_cast<RecordingD3D9Surface*>(fake().renderTargets[0]);
    EXPECT_EQ(placeholder->desc.Format, D3DFMT_NULL);
    EXPECT_EQ(placeholder->desc.Width, 128u);
    IDirect3DSurface9* depthLevel = nullptr;
    static_cast<IDirect3DTexture9*>(static_cast<D3D9BaseTexture&>(*depth).getD3DTexture())
        ->GetSurfaceLevel(0, &depthLevel);
    EXPECT_EQ(fake().depthStencil, depthLevel);
    // GetSurfaceLevel adds a reference; without this release the surface would outlive its texture
    // and stand in the way of the reset below.
    depthLevel->Release();
    device->endRenderTexture();
    // Without a colour surface there is nothing to read back.
    EXPECT_EQ(depthOnly->getReadbackSize(), 0u);

    // A colour target with its own depth buffer; a device loss recreates both.
    TextureObjectDesc colorDesc = depthDesc;
    colorDesc.format = PF_BYTE_BGRA32;
    std::unique_ptr<ITextureObject> color(device->createTexture(colorDesc));
    desc.colorTexture = color.get();
    desc.hasDepth = true;
    desc.depthFormat = DepthFormat16;
    std::unique_ptr<IRenderTexture> target(device->createRenderTexture(desc));
    ASSERT_NE(target, nullptr);
    // 80 is D3DFMT_D16, the format chosen above. The depth-only texture draws into its own depth
    // texture and adds nothing to this count.
    EXPECT_EQ(hub().countCalls("CreateDepthStencilSurface(128, 128, 80, 1)"), 1u);
    loseDevice();
    window->swapBuffers();
    ASSERT_FALSE(D3D9RenderWindow::isDeviceLost());
    EXPECT_EQ(hub().countCalls("CreateDepthStencilSurface(128, 128, 80, 1)"), 2u);
    device->setLastError(RenderErrorNone);
    device->beginRenderTexture(target.get(), 0, 0, 128, 128, 0, nullptr, 1.0f, false);
    EXPECT_EQ(device->getLastError(), 0u);
    // The target's surface has to belong to the texture as it is after the reset; one kept from
    // before would point at a released object.
    EXPECT_EQ(static_cast<RecordingD3D9Surface*>(fake().renderTargets[0])->container,
              static_cast<D3D9BaseTexture&>(*color).getD3DTexture());
    // Three bytes are counted for each pixel, 128 * 128 * 3 = 49152, although the texture itself
    // has 32 bits per pixel.
    EXPECT_EQ(target->getReadbackSize(), 128u * 128u * 3u);
    device->endRenderTexture();

    // The window's colour copies into the render texture's level 0.
    device->copyRenderTarget(window.get(), 0, 0, 64, 64, target.get(), 0, 0, 128, 128);
    EXPECT_EQ(hub().countCalls("StretchRect(0, 0, 64, 64, 0, 0, 128, 128, 2)"), 1u);

    // The description still asks for a depth buffer, so a failure there must make the whole
    // creation fail and not yield a target without depth.
    hub().script.failingCalls = {"CreateDepthStencilSurface"};
    EXPECT_EQ(device->createRenderTexture(desc), nullptr);
    EXPECT_EQ(device->getLastError(), 4u);
    EXPECT_NE(log.joined().find("D3D9RenderTexture::D3D9RenderTexture: Creation of checked "
                                "surface format failed"),
              std::string::npos);
    // Makes the window current again before the render textures above are destroyed.
    device->beginRenderWindow(0, 0, 320, 240, 0, nullptr, 1.0f, false);
}

// The device keeps plain pointers to its current target and window, so deleting either must clear
// them. The calls after each deletion would otherwise work on a destroyed object.
TEST_F(D3D9Test, DeletedTargetsAndWindowsAreForgotten) {
    ASSERT_TRUE(start());
    TextureObjectDesc colorDesc;
    colorDesc.width = colorDesc.height = 32;
    colorDesc.usage = UsageRenderTarget;
    std::unique_ptr<ITextureObject> color(device->createTexture(colorDesc));
    RenderTextureDesc desc;
    desc.width = desc.height = 32;
    desc.colorTexture = color.get();
    std::unique_ptr<IRenderTexture> target(device->createRenderTexture(desc));
    device->beginRenderTexture(target.get(), 0, 0, 32, 32, 0, nullptr, 1.0f, false);
    target.reset(); // deleted while current
    // The cull mode depends on the current target, so this call would look at the deleted one if
    // it were still remembered.
    device->setCullMode(CullFront);
    color.reset();

    window.reset(); // the shell deletes the window before the device
    EXPECT_EQ(device->getRenderWindow(), nullptr);
    // With no window left the call has nothing to draw to; it only has to return without touching
    // the deleted window.
    device->beginRenderWindow(0, 0, 32, 32, ClearColor, nullptr, 1.0f, false);
    device->setCullMode(CullBack);
}
