// Code quality of the Cg compiler layer: llvmpipe throughput of full-screen passes of
// engine-style fragment programs, our ARB program against the GLSL that SPIRV-Cross makes
// from the same source (the oracle of the compiler's tests). Goal: the ARB program draws at
// least 0.8x the oracle's pixels per second. Runs on a private Xvfb display.
#include "../tests/platform/cg/CgFragmentVariants.h"
#include "../tests/support/GlslOracle.h"
#include "../tests/support/MesaGL.h"
#include "../tests/support/XvfbDisplay.h"
#include "platform/cg/IShaderCompiler.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <sstream>

namespace {

// Edge length of the window and of the textures. One iteration fills 8 * 256 * 256 = 524288
// pixels.
constexpr int Size = 256;
constexpr int PassesPerIteration = 8;

// The window, the entry points, the compiler and three textures, made once.
struct QualityStage {
    // A step that fails leaves its reason in error and returns early, so compiler stays null; the
    // benchmarks test that pointer to learn whether the stage can be used.
    QualityStage() {
        // One rasteriser thread: steadier figures on a shared machine.
        setenv("LP_NUM_THREADS", "1", 0);
        // The display has to run before SDL_Init connects to it, and the window's context has to
        // exist before the entry points are loaded.
        if (!testDisplay().running()) {
            error = "Xvfb is not available";
            return;
        }
        if (SDL_Init(SDL_INIT_VIDEO) != 0 ||
            SDL_SetVideoMode(Size, Size, 24, SDL_OPENGL) == nullptr) {
            error = SDL_GetError();
            return;
        }
        if (!gl.load() || !CgFrontEnd::initializeProcess()) {
            error = "OpenGL entry points or glslang are missing";
            return;
        }
        compiler = createShaderCompiler(error);
        // A fixed seed gives the same texels on each run, and the sequence runs on from one unit
        // to the next, so the three textures differ.
        std::mt19937 random(11);
        std::vector<unsigned char> texels(Size * Size * 4);
        for (int unit = 0; unit < 3; ++unit) {
            for (unsigned char& texel : texels)
                texel = static_cast<unsigned char>(random());
            // Each texture stays bound to its own unit, where the programs of both kinds find it
            // later.
            gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            GLuint texture = 0;
            gl.glGenTextures(1, &texture);
            gl.glBindTexture(GL_TEXTURE_2D, texture);
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Size, Size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                            texels.data());
            // OpenGL's default minifying filter wants mipmaps; with level 0 alone the texture
            // would be incomplete and could not be sampled.
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        gl.glActiveTexture(GL_TEXTURE0);
    }

    // Full-screen quads; the interpolated inputs sweep [0, 1] across the screen.
    void drawPasses() const {
        static const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int pass = 0; pass < PassesPerIteration; ++pass) {
            gl.glBegin(GL_QUADS);
            for (const auto& c : corners) {
                // Maps a corner from [-1, 1] to [0, 1]. The corner (1, -1) gives s = 1 and t = 0,
                // so attribute 1 is (1, 0, 0, 1) and attribute 2 is (0, 0, 1, 1).
                const float s = (c[0] + 1.0f) * 0.5f;
                const float t = (c[1] + 1.0f) * 0.5f;
                gl.glVertexAttrib4fARB(1, s, t, s * t, 1.0f - t);
                gl.glVertexAttrib4fARB(2, t, 1.0f - s, 0.5f + 0.5f * s, s);
                // Attribute 0 comes last because setting it emits the vertex with the values the
                // other attributes hold at that moment.
                gl.glVertexAttrib4fARB(0, c[0], c[1], 0.0f, 1.0f);
            }
            gl.glEnd();
        }
        // Waits until the drawing is done; without it the loop would time little more than the
        // queueing of commands.
        gl.glFinish();
    }

    std::string error;
    MesaGL gl;
    std::unique_ptr<IShaderCompiler> compiler;
};

QualityStage& stage() {
    // Made on the first call, which each benchmark does ahead of its timed loop. A failed setup is
    // kept too, so later benchmarks skip with the same message.
    static QualityStage s;
    return s;
}

// ALU and texture instructions of an ARB program (declarations and the header left out).
int instructionCount(const std::string& program) {
    std::istringstream lines(program);
    std::string text;
    int count = 0;
    while (std::getline(lines, text)) {
        // Expects one statement per line. "MUL R0, R0, R1;" yields MUL and counts, "TEMP R0;" does
        // not; END has no space, so find returns npos and substr keeps the whole line.
        const std::string opcode = text.substr(0, text.find(' '));
        const bool declaration = opcode == "PARAM" || opcode == "TEMP" || opcode == "OPTION" ||
                                 opcode == "ADDRESS" || opcode == "END" || opcode[0] == '!';
        count += declaration ? 0 : 1;
    }
    return count;
}

void drawTimedPasses(benchmark::State& state, const QualityStage& s) {
    s.drawPasses(); // llvmpipe compiles the program's shader variant on its first draw
    for (auto _ : state)
        s.drawPasses();
    // Items are pixels, so the reported items per second are the pixels per second by which the
    // two kinds of program are compared.
    state.SetItemsProcessed(state.iterations() * PassesPerIteration * Size * Size);
}

void arbProgram(benchmark::State& state, const CgFragmentVariant& variant) {
    QualityStage& s = stage();
    if (!s.compiler) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const ShaderCompileResult result =
        s.compiler->compile(variant.source, ShaderProfileArbFp1, "main_fp", {});
    GLuint vertex = 0;
    GLuint fragment = 0;
    // The tests run in order: nothing is loaded after a failed compile, and loadArb reports
    // success with an empty string.
    if (result.status != ShaderCompileSucceeded ||
        !s.gl.loadArb(GL_VERTEX_PROGRAM_ARB, ArbPassThroughVertex, vertex).empty() ||
        !s.gl.loadArb(GL_FRAGMENT_PROGRAM_ARB, result.programText, fragment).empty()) {
        state.SkipWithError(("the ARB program failed: " + result.listing).c_str());
        return;
    }
    // Matches by name, so a uniform without a leaf in the compiled program is passed over. Local
    // parameters belong to the program bound to the target, so the fragment program must still be
    // bound here.
    for (const auto& [name, value] : variant.uniforms)
        for (const ShaderParameterLeaf& leaf : result.parameters)
            if (leaf.name == name)
                s.gl.glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, leaf.registerIndex,
                                                   value.data());
    s.gl.glEnable(GL_VERTEX_PROGRAM_ARB);
    s.gl.glEnable(GL_FRAGMENT_PROGRAM_ARB);
    drawTimedPasses(state, s);
    // Switched off again so that the ARB programs do not stay enabled for the next benchmark.
    s.gl.glDisable(GL_VERTEX_PROGRAM_ARB);
    s.gl.glDisable(GL_FRAGMENT_PROGRAM_ARB);
    s.gl.glDeleteProgramsARB(1, &vertex);
    s.gl.glDeleteProgramsARB(1, &fragment);
    state.counters["instructions"] = instructionCount(result.programText);
}

void glslOracleProgram(benchmark::State& state, const CgFragmentVariant& variant) {
    QualityStage& s = stage();
    if (!s.compiler) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const std::string glsl = glslOracle(variant.source, "main_fp", true);
    std::string log;
    // Empty GLSL gives program 0 without linking, so both failures end in the skip below. The
    // attribute names follow the order of slots 0, 1 and 2 that drawPasses fills.
    const GLuint program =
        glsl.empty() ? 0 : s.gl.linkGlsl(GlslPassThroughVertex, glsl, {"pos", "ia", "ib"}, log);
    if (program == 0) {
        state.SkipWithError(("the GLSL program failed: " + log).c_str());
        return;
    }
    // Has to precede the uniform calls, which write to the program in use.
    s.gl.glUseProgram(program);
    const std::string prefix = glslUniformPrefix(glsl);
    // The generated GLSL carries a prefix before the uniform names. A name the linker dropped has
    // location -1, which glUniform4fv ignores.
    for (const auto& [name, value] : variant.uniforms)
        s.gl.glUniform4fv(s.gl.glGetUniformLocation(program, (prefix + name).c_str()), 1,
                          value.data());
    // Sampler names take no prefix; the position in the list is the texture unit set up by the
    // stage.
    for (size_t unit = 0; unit < variant.samplers.size(); ++unit)
        s.gl.glUniform1i(s.gl.glGetUniformLocation(program, variant.samplers[unit].c_str()),
                         static_cast<GLint>(unit));
    drawTimedPasses(state, s);
    s.gl.glUseProgram(0);
    s.gl.glDeleteProgram(program);
}

// The initialiser runs before main, so the benchmarks, whose names come from the list of variants,
// are registered by the time the library runs them.
const bool registered = [] {
    for (const CgFragmentVariant& variant : cgFragmentVariants()) {
        const std::string name = variant.name;
        // The drawing happens on llvmpipe's thread: wall-clock time is what counts.
        benchmark::RegisterBenchmark(("ArbProgram/" + name).c_str(), arbProgram, variant)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("GlslOracle/" + name).c_str(), glslOracleProgram, variant)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace
