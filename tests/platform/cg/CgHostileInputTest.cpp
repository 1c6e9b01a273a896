// Mutated and truncated versions of the corpus go through the pre-pass and the whole
// compile under the sanitizers: every one ends in a result, never a crash, and whatever
// compiles is an ARB program.

#include "CgCorpus.h"
#include "platform/cg/CgPrePass.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Works on its own copy of the program and advances the caller's generator, so each call in a run
// continues the same random sequence. An edit sees the result of the edits before it, so damage
// can pile up in one place.
std::string mutate(std::string text, std::mt19937& random) {
    // The upper bound includes text.size(). Erase, insert, resize and substr all accept that
    // position, while one past it would make them throw std::out_of_range.
    auto position = [&] { return std::uniform_int_distribution<size_t>(0, text.size())(random); };
    static const char* const pieces[] = {"(",
                                         ")",
                                         "{",
                                         "}",
                                         ";",
                                         ",",
                                         "[",
                                         "]",
                                         ":",
                                         "discard;",
                                         "for (;;) ",
                                         "float4x4",
                                         "tex2D(",
                                         "mul(",
                                         "if (",
                                         "#define A",
                                         "\"",
                                         "/*",
                                         "\\",
                                         "\n",
                                         "\x80\xff",
                                         "TEXUNIT99",
                                         "ATTR4294967296",
                                         "[99999999]",
                                         "0.5e39"};
    const int edits = std::uniform_int_distribution<int>(1, 4)(random);
    // An edit may leave nothing, for example a resize to 0. The loop then stops and the empty text
    // is returned as a test input of its own.
    for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = position();
        switch (std::uniform_int_distribution<int>(0, 3)(random)) {
        case 0:
            text.erase(at, std::uniform_int_distribution<size_t>(1, 8)(random));
            break;
        case 1:
            text.insert(
                at,
                pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(random)]);
            break;
        case 2:
            text.resize(at);
            break;
        default:
            // substr returns a separate string, so inserting it into the text it came from is
            // sound. Near the end the copy is shorter than 16 characters, and at the very end it
            // is empty.
            text.insert(at, text.substr(position(), 16));
            break;
        }
    }
    return text;
}

TEST(CgHostileInputTest, MutatedSourcesEndInAResult) {
    std::string error;
    auto compiler = createShaderCompiler(error);
    ASSERT_NE(compiler, nullptr) << error;
    // The fixed seed makes a failure repeat with the same standard library.
    std::mt19937 random(2024);
    int compiled = 0;
    for (int round = 0; round < 80; ++round) {
        for (const CgCorpusProgram& program : cgCorpus()) {
            const std::string source = mutate(program.source, random);
            SCOPED_TRACE(source);
            // The result is dropped because this call only has to return. It also exercises the
            // pre-pass apart from the compile that follows.
            runCgPrePass(source, program.entry);
            const ShaderCompileResult result = compiler->compile(
                source, program.fragment ? ShaderProfileArbFp1 : ShaderProfileArbVp1, program.entry,
                {});
            if (result.status == ShaderCompileSucceeded) {
                ++compiled;
                // rfind with start position 0 can match only at the beginning, so this is a prefix
                // test.
                EXPECT_EQ(result.programText.rfind("!!ARB", 0), 0u);
            } else {
                EXPECT_FALSE(result.errorString.empty());
                EXPECT_TRUE(result.programText.empty());
            }
        }
    }
    EXPECT_GT(compiled, 0); // the mutations leave some programs whole
}

} // namespace
