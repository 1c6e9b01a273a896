// Shader programs through the fake driver: the compiled-program record, the compile step
// around the shader compiler, program objects and the device's current programs.

#include "FakeGLDevice.h"
#include "TableShaderCompiler.h"
#include "base/3d/opengl/CompiledProgramRecord.h"
#include "base/3d/opengl/GLArbShader.h"
#include "support/HexBytes.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using fakegl::callText;

// The descriptor keeps only the pointer to the source, so the string must outlive the compile
// call; the callers here pass literals and constants. At most one byte less than the entry point
// array holds is copied, which leaves its last byte as the descriptor's constructor set it. The
// source kind also keeps its default.
ShaderProgramDesc programDesc(const char* source, const char* entry, bool fragment) {
    ShaderProgramDesc desc;
    desc.source = source;
    std::strncpy(desc.entryPoint, entry, sizeof desc.entryPoint - 1);
    desc.isFragment = fragment ? 1 : 0;
    return desc;
}

// Copies the bytes into memory the record owns, with size and pointer set together, so that a test
// can hand createShaderObject bytes that writeCompiledProgram would not produce.
CompiledProgram record(const std::vector<u8>& bytes) {
    CompiledProgram program;
    program.size = static_cast<u32>(bytes.size());
    program.data = std::make_unique<u8[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), program.data.get());
    return program;
}

// Appends the value lowest byte first by shifting, whatever the byte order of the host: 258
// becomes 02 01 00 00.
void putU32(std::vector<u8>& bytes, u32 value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<u8>(value >> (8 * i)));
}

// Runs each test on a started device whose shader compiler is a lookup table, so a test decides
// what a compile returns. The fake driver records GL calls as text, and the assertions read that
// record.
class GLShaderProgramTest : public ::testing::Test {
protected:
    // The order matters: the device obtains its compiler while it starts, so the factory has to be
    // in place before start(), and the driver must be reset before start() adds to its extension
    // list.
    void SetUp() override {
        TableShaderCompiler::reset();
        GLRenderDevice::setShaderCompilerFactoryOverride(TableShaderCompiler::make);
        driver.reset();
        start("");
    }
    // The factory override is static and would otherwise stay in force for tests outside this
    // fixture.
    void TearDown() override { GLRenderDevice::setShaderCompilerFactoryOverride(nullptr); }

    // A fresh device on the fake driver with extra extensions listed.
    void start(const std::string& extraExtensions) {
        // This appends to the list already there, so a test that starts several devices with
        // different extensions has to reset the driver before each one.
        driver.strings[GL_EXTENSIONS] += " " + extraExtensions;
        device = std::make_unique<FakeGLDevice>();
        device->init(false);
        ASSERT_TRUE(device->initGL());
        // Start-up makes calls of its own. Dropping them lets the tests count from zero and index
        // the first call as calls[0].
        TableShaderCompiler::calls().clear();
        driver.calls.clear();
    }

    // Runs both steps, compile and load, and gives null if either fails. The compiled record is
    // destroyed on return, so the shader object has to hold whatever it still needs, such as its
    // parameter names. The caller owns the object.
    std::unique_ptr<IShaderObject> make(const char* source, const char* entry, bool fragment) {
        CompiledProgram compiled;
        if (!device->compileShaderProgram(programDesc(source, entry, fragment), compiled))
            return nullptr;
        return std::unique_ptr<IShaderObject>(device->createShaderObject(compiled));
    }

    // There is one fake driver for the whole process, so its state carries over between tests
    // unless SetUp resets it.
    FakeGLDriver& driver = FakeGLDriver::get();
    std::unique_ptr<FakeGLDevice> device;
    RecordingLogSink log;
};

TEST_F(GLShaderProgramTest, RecordLayoutIsLittleEndianWithoutGaps) {
    CompiledProgram empty;
    ASSERT_TRUE(writeCompiledProgram(true, {}, "!!ARBfp1.0\n", empty));
    // Twelve header bytes (fragment flag, parameter count and text length, four bytes each) plus
    // the 11 characters of the text make 23.
    EXPECT_EQ(empty.size, 23u);
    EXPECT_EQ(toHex(empty.data.get(), empty.size),
              "01000000"
              "00000000"
              "0b000000" +
                  toHex(reinterpret_cast<const u8*>("!!ARBfp1.0\n"), 11));

    // Each parameter is stored as name length, register index and then the name without a
    // terminator. Register 258 is 0x0102 and so appears as 02010000, which shows the byte order.
    // The size is 12 + (8 + 2) + (8 + 1) + 2 = 33 bytes.
    CompiledProgram two;
    ASSERT_TRUE(writeCompiledProgram(false, {{5, "ab"}, {258, "c"}}, "XY", two));
    EXPECT_EQ(toHex(two.data.get(), two.size), "00000000"
                                               "02000000"
                                               "02000000"
                                               "02000000"
                                               "05000000"
                                               "6162"
                                               "01000000"
                                               "02010000"
                                               "63"
                                               "5859");
    CompiledProgramContents contents;
    ASSERT_TRUE(readCompiledProgram(two.data.get(), two.size, contents));
    EXPECT_FALSE(contents.isFragment);
    ASSERT_EQ(contents.parameters.size(), 2u);
    EXPECT_EQ(contents.parameters[1].name, "c");
    EXPECT_EQ(contents.parameters[1].registerIndex, 258u);
    // The record ends with the last character of the text and has no terminator, so the text can
    // only be read together with its length.
    EXPECT_EQ(std::string(contents.programText, contents.programLength), "XY");

    // 256 parameters are the most a record may hold; one more is refused even though the names are
    // empty.
    CompiledProgram tooMany;
    EXPECT_FALSE(
        writeCompiledProgram(false, std::vector<CompiledProgramParameter>(257), "X", tooMany));
}

TEST_F(GLShaderProgramTest, MalformedRecordsGiveCodeSevenAndNoProgram) {
    // Builds a well-formed record of equal-length names and then drops bytes from its end. The cut
    // must not exceed the record's size, since the subtraction is unsigned.
    const auto build = [](u32 count, u32 nameLength, u32 textLength, u32 cut) {
        std::vector<u8> bytes;
        putU32(bytes, 0);
        putU32(bytes, count);
        putU32(bytes, textLength);
        for (u32 i = 0; i < count; ++i) {
            putU32(bytes, nameLength);
            putU32(bytes, i);
            bytes.insert(bytes.end(), nameLength, 'n');
        }
        bytes.insert(bytes.end(), textLength, 'T');
        bytes.resize(bytes.size() - cut);
        return bytes;
    };
    // Each row breaks one rule. The first has 11 of the 12 header bytes. With names of 3 bytes, a
    // cut of 3 + 5 removes the last name and leaves 3 of the 8 bytes before it, while a cut of 1
    // leaves 2 bytes of the name. A name length of ffffffff added to offset 20 in 32 bits would
    // wrap to 19, so it has to be compared with the bytes that remain.
    const struct {
        const char* what;
        std::vector<u8> bytes;
    } cases[] = {
        {"shorter than the header", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"257 parameters", build(257, 1, 4, 0)},
        {"cut inside a parameter header", build(2, 3, 0, 3 + 5)},
        {"cut inside a name", build(2, 3, 0, 1)},
        {"name length past the end", fromHex("00000000"
                                             "01000000"
                                             "00000000"
                                             "ffffffff"
                                             "00000000"
                                             "6e6e")},
        {"text cut short", build(1, 3, 10, 1)},
        {"text length past the end", fromHex("00000000"
                                             "00000000"
                                             "f0ffffff"
                                             "5454")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver.calls.clear();
        const CompiledProgram program = record(c.bytes);
        EXPECT_EQ(device->createShaderObject(program), nullptr);
        EXPECT_EQ(device->getLastError(), RenderErrorShaderCompile);
        // The record is checked before a program name is generated, so a refused record leaves
        // nothing in the driver to delete.
        EXPECT_TRUE(driver.matching("glGenProgramsARB").empty());
    }
    // A default record has no data at all and is refused with the same code.
    EXPECT_EQ(device->createShaderObject(CompiledProgram{}), nullptr);
    EXPECT_EQ(device->getLastError(), RenderErrorShaderCompile);
}

TEST_F(GLShaderProgramTest, CompileRefusalsAndFailuresSetTheirCodes) {
    // The source kind is refused without a log line. A failed compile logs the message, and the
    // compiler's listing follows where there is one. A compiler that reports success but returns
    // no program text still counts as a failure, with the general code and nothing logged.
    const struct {
        const char* what;
        const char* source;
        u32 sourceKind;
        ShaderCompileResult result;
        u32 error;
        const char* logText;
    } cases[] = {
        {"source kind 1", "x", 1, {}, RenderErrorShaderSourceKind, ""},
        {"compile error", "bad", 0,
         ShaderCompileResult{ShaderCompileCompilerError,
                             "The compile step failed.",
                             "bad(1) : error C0000: syntax error",
                             "",
                             {}},
         RenderErrorShaderCompile,
         "Failed to create vertex shader, The compile step failed.\n"
         "Listing: bad(1) : error C0000: syntax error\n"},
        {"other error", "bad", 0,
         ShaderCompileResult{ShaderCompileOtherError, "The entry point is missing.", "", "", {}},
         RenderErrorOther, "Failed to create vertex shader, The entry point is missing.\n"},
        {"no program text", "bad", 0, ShaderCompileResult{ShaderCompileSucceeded, "", "", "", {}},
         RenderErrorOther, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is replaced for each row and knows only the source "bad", so the first row's
        // "x" has no entry.
        TableShaderCompiler::entries() = {{"bad", "main_vp", c.result}};
        log.pieces.clear();
        ShaderProgramDesc desc = programDesc(c.source, "main_vp", false);
        desc.sourceKind = c.sourceKind;
        CompiledProgram out;
        EXPECT_FALSE(device->compileShaderProgram(desc, out));
        EXPECT_EQ(device->getLastError(), c.error);
        EXPECT_EQ(log.joined(), c.logText);
        EXPECT_EQ(out.data, nullptr);
    }
    // Compiling does not touch the driver in any of these rows; GL calls begin when a program
    // object is created.
    EXPECT_TRUE(driver.calls.empty());
}

TEST_F(GLShaderProgramTest, ProfilesFollowTheShaderVersionsAndOptionsTheLimits) {
    // GL_NV_vertex_program3 moves vertex programs to the vp40 profile, while the option extension
    // alone leaves them at arbvp1. Fragment programs stay at arbfp1 even when the vertex extension
    // is listed.
    const struct {
        const char* extensions;
        bool fragment;
        ShaderProfile profile;
    } cases[] = {
        {"", false, ShaderProfileArbVp1},
        {"GL_NV_vertex_program2_option", false, ShaderProfileArbVp1},
        {"GL_NV_vertex_program3", false, ShaderProfileVp40},
        {"GL_NV_vertex_program3", true, ShaderProfileArbFp1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extensions);
        driver.reset();
        start(c.extensions);
        const char* const source =
            c.fragment ? tableshaders::consoleFragmentSource : tableshaders::consoleVertexSource;
        CompiledProgram out;
        ASSERT_TRUE(device->compileShaderProgram(
            programDesc(source, c.fragment ? "main_fp" : "main_vp", c.fragment), out));
        EXPECT_EQ(device->getLastError(), RenderErrorNone);
        ASSERT_EQ(TableShaderCompiler::calls().size(), 1u);
        EXPECT_EQ(TableShaderCompiler::calls()[0].profile, c.profile);
        // Vertex programs get only the local parameter limit; the instruction and indirection
        // limits go to fragment programs. Whole vectors are compared, so the order of the options
        // counts too.
        const std::vector<std::string> options =
            c.fragment
                ? std::vector<std::string>{"MaxLocalParams=256", "NumTexInstructionSlots=32",
                                           "NumMathInstructionSlots=256", "MaxTexIndirections=12"}
                : std::vector<std::string>{"MaxLocalParams=256"};
        EXPECT_EQ(TableShaderCompiler::calls()[0].options, options);
    }
}

TEST_F(GLShaderProgramTest, ADeviceWithoutProgramsRefusesWithCodeSix) {
    FakeGLDevice unstarted; // shader versions 0
    // Both kinds are refused before the compiler is asked, which is why the same fragment source
    // can serve for the vertex case.
    for (const bool fragment : {false, true}) {
        CompiledProgram out;
        EXPECT_FALSE(unstarted.compileShaderProgram(
            programDesc(tableshaders::consoleFragmentSource, "main_fp", fragment), out));
        EXPECT_EQ(unstarted.getLastError(), RenderErrorShaderProfile);
    }
    EXPECT_TRUE(TableShaderCompiler::calls().empty());
}

TEST_F(GLShaderProgramTest, OnlyTheFirst256ParametersAreRecorded) {
    ShaderCompileResult result = tableshaders::compiled("!!ARBvp1.0\nEND\n", {});
    // The record writer refuses 257 parameters, yet a compile that yields 300 succeeds: the list
    // is cut to p0 to p255 and the rest are dropped silently.
    for (u32 i = 0; i < 300; ++i)
        result.parameters.push_back({"p" + std::to_string(i), i});
    TableShaderCompiler::entries() = {{"many", "main_vp", result}};
    const auto program = make("many", "main_vp", false);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->getParameterCount(), 256u);
    EXPECT_STREQ(program->getParameterName(255), "p255");
    EXPECT_EQ(program->getParameterIndex(255), 255u);
}

TEST_F(GLShaderProgramTest, ProgramsLoadBindAndTakeParameters) {
    const auto vertex = make(tableshaders::consoleVertexSource, "main_vp", false);
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(vertex->getParameterCount(), 1u);
    EXPECT_STREQ(vertex->getParameterName(0), "modelViewProj");
    const GLuint name = static_cast<GLArbShader*>(vertex.get())->getName();
    ASSERT_GE(driver.calls.size(), 5u);
    // glGetError returns and clears a pending error, so calling it first keeps an older error from
    // being taken for a failure of this load.
    EXPECT_EQ(driver.calls[0], "glGetError");
    EXPECT_EQ(driver.calls[2], callText("glBindProgramARB", GL_VERTEX_PROGRAM_ARB, name));
    EXPECT_EQ(driver
                  .matching(callText("glProgramStringARB", GL_VERTEX_PROGRAM_ARB,
                                     GL_PROGRAM_FORMAT_ASCII_ARB))
                  .size(),
              1u);
    // No program was current, so loading leaves the target bound to 0.
    EXPECT_EQ(driver.calls.back(), callText("glBindProgramARB", GL_VERTEX_PROGRAM_ARB, 0));

    driver.calls.clear();
    const f32 value[4] = {1, 2, 3, 4};
    device->setShaderParameter(false, 0, value); // no current program: nothing happens
    device->setShaderParameterArray(true, 0, value, 1);
    EXPECT_TRUE(driver.calls.empty());

    // The second call finds the program already current and sends nothing, so one enable and one
    // bind are expected.
    device->setVertexProgram(vertex.get());
    device->setVertexProgram(vertex.get());
    EXPECT_EQ(driver.calls, (std::vector<std::string>{
                                callText("glEnable", GL_VERTEX_PROGRAM_ARB),
                                callText("glBindProgramARB", GL_VERTEX_PROGRAM_ARB, name)}));
    driver.calls.clear();
    Matrix4 matrix;
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = static_cast<f32>(i);
    // A matrix fills four consecutive registers, here 4 to 7, one call each. The second call
    // therefore goes to register 5; only its beginning is compared, not the values.
    device->setShaderMatrixParameter(false, 4, matrix);
    ASSERT_EQ(driver.matching("glProgramLocalParameter4fvARB").size(), 4u);
    EXPECT_EQ(driver.calls[1].rfind(
                  callText("glProgramLocalParameter4fvARB", GL_VERTEX_PROGRAM_ARB, 5), 0),
              0u);
    // A second vertex program loads between unbinding and rebinding the current one, and
    // a successful load leaves the last error as it was.
    CompiledProgram copyRecord;
    ASSERT_TRUE(device->compileShaderProgram(
        programDesc(tableshaders::copyVertexSource, "main_vp", false), copyRecord));
    CompiledProgram failed;
    // This compile fails on purpose and leaves its code as the last error, so that the check after
    // the load can tell whether a successful load resets it.
    device->compileShaderProgram(programDesc("unknown", "main_vp", false), failed);
    driver.calls.clear();
    const std::unique_ptr<IShaderObject> copy(device->createShaderObject(copyRecord));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(device->getLastError(), RenderErrorShaderCompile);
    EXPECT_EQ(driver.calls.front(), callText("glBindProgramARB", GL_VERTEX_PROGRAM_ARB, 0));
    EXPECT_EQ(driver.calls.back(), callText("glBindProgramARB", GL_VERTEX_PROGRAM_ARB, name));
}

TEST_F(GLShaderProgramTest, DeletedProgramsAreForgottenAndLeaveOthersBound) {
    auto first = make(tableshaders::consoleFragmentSource, "main_fp", true);
    auto second = make(tableshaders::copyFragmentSource, "main_fp", true);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->getParameterName(0), "diffuseTex");
    device->setFragmentProgram(second.get());

    // A program that is not current goes without touching the current one.
    driver.calls.clear();
    // The single call is the deletion: nothing is unbound or disabled, because the second program
    // is the current one.
    first.reset();
    ASSERT_EQ(driver.calls.size(), 1u);
    EXPECT_EQ(driver.matching("glDeleteProgramsARB").size(), 1u);

    // The current program leaves its target and the device forgets it: parameter writes
    // do nothing and a new program, even at the same address, is bound when set.
    second.reset();
    EXPECT_EQ(driver.count(callText("glDisable", GL_FRAGMENT_PROGRAM_ARB)), 1u);
    driver.calls.clear();
    const f32 value[4] = {};
    device->setShaderParameter(true, 0, value);
    EXPECT_TRUE(driver.calls.empty());
    const auto replacement = make(tableshaders::copyFragmentSource, "main_fp", true);
    device->setFragmentProgram(replacement.get());
    // Deleting the current program disabled the target, so setting the replacement has to enable
    // it again.
    EXPECT_EQ(driver.count(callText("glEnable", GL_FRAGMENT_PROGRAM_ARB)), 1u);
}

TEST_F(GLShaderProgramTest, AShaderCompilerThatCannotBeMadeEndsTheStartUp) {
    // The fixture's device already has its compiler, so the failing factory only affects the
    // device started below. TearDown removes this override as well.
    GLRenderDevice::setShaderCompilerFactoryOverride(
        [](std::string& error) -> std::unique_ptr<IShaderCompiler> {
            error = "The compiler library is missing.";
            return nullptr;
        });
    FakeGLDevice failing;
    failing.init(false);
    EXPECT_FALSE(failing.initGL());
    EXPECT_EQ(log.joined(),
              "GLRenderDevice::initGL: Couldn't create cgContext: The compiler library is "
              "missing.\n");
}

TEST_F(GLShaderProgramTest, ThePlatformCompilerListsSyntaxErrorsWithCodeSeven) {
    // Without an override the device makes the platform's own compiler. It does so at start-up, so
    // a new device is needed for the change to take effect.
    GLRenderDevice::setShaderCompilerFactoryOverride(nullptr);
    start("");
    log.pieces.clear();
    CompiledProgram out;
    EXPECT_FALSE(device->compileShaderProgram(
        programDesc("float4 main_vp(float4 p : POSITION) : POSITION\n{\n    return p\n}\n",
                    "main_vp", false),
        out));
    EXPECT_EQ(device->getLastError(), RenderErrorShaderCompile);
    // The source lacks the semicolon after "return p". The wording of the listing belongs to the
    // compiler, so only the fixed start of the message and the entry point that opens the listing
    // are checked.
    const std::string text = log.joined();
    EXPECT_EQ(text.rfind("Failed to create vertex shader, ", 0), 0u) << text;
    EXPECT_NE(text.find("\nListing: main_vp("), std::string::npos) << text;
}

} // namespace
