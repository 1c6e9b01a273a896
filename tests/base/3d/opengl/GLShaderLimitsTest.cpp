// The fragment program limits that the device hands its compiler at start-up (local
// parameters from the driver, 32 texture and 256 math instruction slots, 12 texture
// indirections): a program over one of them fails like a syntax error, with code 7 and a
// listing that names the exhausted resource; a program at the limits compiles.

#include "FakeGLDevice.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

std::string repeated(int count, const std::string& text) {
    std::string all;
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

// Each lookup reads the texture at the colour the previous one gave: one indirection each.
std::string dependentLookups(int count) {
    return "sampler2D tex : TEXUNIT0;\n"
           "float4 main_fp(float4 uv : TEXCOORD0) : COLOR\n{\n    float4 c = uv;\n" +
           repeated(count, "    c = tex2D(tex, c.xy);\n") + "    return c;\n}\n";
}

// Lookups at interpolated coordinates as they come (distinct swizzles of four inputs), so
// that none is an indirection; summed.
std::string independentLookups(int count) {
    std::string body;
    for (int i = 0; i < count; ++i)
        body += std::string("    c += tex2D(tex, t") + std::to_string(i / 16 % 4) + "." +
                "xyzw"[i % 4] + "xyzw"[i / 4 % 4] + ");\n";
    return "sampler2D tex : TEXUNIT0;\n"
           "float4 main_fp(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1, float4 t2 : TEXCOORD2,\n"
           "               float4 t3 : TEXCOORD3) : COLOR\n{\n    float4 c = 0;\n" +
           body + "    return c;\n}\n";
}

// A chain of dependent scalar steps the optimizer cannot fold: one RCP and one ADD each.
std::string mathChain(int count) {
    return "float4 main_fp(float4 uv : TEXCOORD0) : COLOR\n{\n    float x = uv.x;\n" +
           repeated(count, "    x = 1.0 / (x + uv.y);\n") + "    return float4(x, 0, 0, 1);\n}\n";
}

std::string manyConstants(int count) {
    return "float4 palette[" + std::to_string(count) + "];\n" +
           "float4 main_fp(float4 uv : TEXCOORD0) : COLOR\n{\n    return palette[0] + palette[" +
           std::to_string(count - 1) + "];\n}\n";
}

class GLShaderLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeGLDriver::get().reset();
        device = std::make_unique<FakeGLDevice>();
        device->init(false);
        ASSERT_TRUE(device->initGL());
        log.pieces.clear();
    }

    bool compile(const std::string& source) {
        ShaderProgramDesc desc;
        desc.source = source.c_str();
        std::strncpy(desc.entryPoint, "main_fp", sizeof desc.entryPoint - 1);
        desc.isFragment = 1;
        CompiledProgram out;
        return device->compileShaderProgram(desc, out);
    }

    std::unique_ptr<FakeGLDevice> device;
    RecordingLogSink log;
};

TEST_F(GLShaderLimitsTest, AFragmentProgramOverALimitFailsWithAListing) {
    const struct {
        const char* resource;
        std::string within;
        std::string over;
    } cases[] = {
        {"texture indirections", dependentLookups(12), dependentLookups(13)},
        {"texture instructions", independentLookups(32), independentLookups(33)},
        {"math instructions", mathChain(60), mathChain(140)},
        {"local parameters", manyConstants(256), manyConstants(257)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        EXPECT_TRUE(compile(c.within)) << log.joined();
        EXPECT_EQ(device->getLastError(), RenderErrorNone);
        log.pieces.clear();
        EXPECT_FALSE(compile(c.over));
        EXPECT_EQ(device->getLastError(), RenderErrorShaderCompile);
        const std::string text = log.joined();
        EXPECT_EQ(text.rfind("Failed to create fragment shader, ", 0), 0u) << text;
        EXPECT_NE(text.find("\nListing: main_fp("), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("too many ") + c.resource), std::string::npos) << text;
    }
}

} // namespace
