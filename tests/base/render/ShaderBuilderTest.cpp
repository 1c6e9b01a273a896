// The shader builder on the recording device: assembling, preprocessing, sharing of texts
// and programs, custom shaders, error files, the cache file round trip and its repairs.
#include "ShaderBuilderFixture.h"

#include "base/3d/null/NullConsoleDevice.h"
#include "base/3d/FatalExit.h"
#include "base/render/ShaderCacheFile.h"
#include "base/util/LzmaBuffer.h"
#include "support/ExternalTool.h"
#include "support/RecordingShaderObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace shaderbuildertest;

std::string compiledSource(const RecordedCompile& compile) {
    return compile.source;
}

TEST_F(ShaderBuilderTest, AssemblesTheSourcesWithTheCacheSuffixOfTheDevice) {
    ShaderBuilder& builder = make();
    // Shared text comes first, then the stage's functions, then the stage's main source, so later
    // parts can use what earlier ones declare.
    EXPECT_EQ(builder.getVertexSource(), Sources.shared + Sources.functionsVs + Sources.shaderVs);
    EXPECT_EQ(builder.getFragmentSource(), Sources.shared + Sources.functionsFs + Sources.shaderFs);
    EXPECT_EQ(builder.getCacheSuffix(), "_3_3_256_224_OGL_UK_8");
    EXPECT_EQ(builder.getCacheFolder(), profile() + "shader_cache/");
    EXPECT_EQ(builder.getCachePath(), profile() + "shader_cache/shader_3_3_256_224_OGL_UK_8.wad");
    EXPECT_EQ(builder.getPreamble(), buildShaderPreamble("#define RENDER_DEVICE_RECORDING\n"));
}

TEST_F(ShaderBuilderTest, TheSuffixNamesDeviceKindAndVendor) {
    const struct {
        u32 type;
        GpuVendor vendor;
        const char* suffix;
    } cases[] = {{0, GpuVendorAti, "_3_3_256_224_OGL_ATI_8"},
                 {1, GpuVendorNvidia, "_3_3_256_224_DX9_NV_8"},
                 {3, GpuVendorIntel, "_3_3_256_224_NULL_UK_8"}};
    // The device type passed to make() decides the OGL, DX9 or NULL part of the suffix, while the
    // vendor part comes from the device's caps.
    for (const auto& c : cases) {
        device.caps.vendor = c.vendor;
        EXPECT_EQ(make(c.type).getCacheSuffix(), c.suffix);
    }
    // The type is 3, as in the last case above, yet the file name has no suffix at all. The device
    // itself makes the difference, not the type number.
    NullConsoleDevice console;
    ShaderBuilderSetup setup;
    setup.device = &console;
    setup.deviceType = 3;
    setup.profileFolder = profile();
    ShaderBuilder builder(setup);
    EXPECT_EQ(builder.getCachePath(), profile() + "shader_cache/shader.wad");
}

// A carriage return turns into a blank, except that after a backslash the blank is put in front of
// the backslash. "1 \\\r\n" becomes "1  \\\n": the backslash must stay directly before the line
// end, or the define would stop there.
TEST_F(ShaderBuilderTest, CarriageReturnsBecomeBlanksAndContinuationsKeepTheirPlace) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a\r\nb", "a \nb"},
                 {"#define X 1 \\\r\n + 2", "#define X 1  \\\n + 2"},
                 {"\r", " "},
                 {"\\\r", " \\"},
                 {"x\r\ry", "x  y"}};
    for (const auto& c : cases) {
        std::string text = c.in;
        normalizeLineEnds(text);
        EXPECT_EQ(text, c.out);
    }
    sources()["shared/shader/shared.cg"] = "#define A 1 \\\r\n + 2\r\nfloat a = A;\r\n";
    ShaderBuilder& builder = make();
    // The first 34 characters cover both rules: the blank before the backslash in the first line,
    // and the blanks that replace the carriage returns at the end of the next two.
    EXPECT_EQ(builder.getVertexSource().substr(0, 34), "#define A 1  \\\n + 2 \nfloat a = A; ");
    const auto shaders = builder.getShaders(ShaderKey(), nullptr, nullptr);
    ASSERT_NE(shaders.first, nullptr) << log.joined();
    // A expands to both lines of its definition, which shows that the preprocessor still saw the
    // continuation.
    EXPECT_NE(device.compiles[0].source.find("float a = 1 + 2"), std::string::npos)
        << device.compiles[0].source;
}

TEST_F(ShaderBuilderTest, TheCompiledTextIsTheDefineTextAndSourcePreprocessedAndCompacted) {
    ShaderBuilder& builder = make();
    const ShaderKey key(ShaderKeyAlbedoMap | ShaderKeyMaterialPass, 0);
    const auto shaders = builder.getShaders(key, nullptr, nullptr);
    ASSERT_NE(shaders.first, nullptr) << log.joined();
    ASSERT_NE(shaders.second, nullptr);
    // One variant costs two compiles, the vertex half first and the fragment half second; other
    // tests here index the list by that order.
    ASSERT_EQ(device.compiles.size(), 2u);
    EXPECT_EQ(device.compiles[0].entryPoint, "main_vp");
    EXPECT_FALSE(device.compiles[0].fragment);
    EXPECT_EQ(device.compiles[1].entryPoint, "main_fp");
    EXPECT_TRUE(device.compiles[1].fragment);
    const std::string vertex = compiledSource(device.compiles[0]);
    // The albedo sampler takes the first unit through the counter block.
    EXPECT_NE(vertex.find("sampler2D baseMap : TEXUNIT0 ;"), std::string::npos) << vertex;
    EXPECT_NE(vertex.find("sampler2D detailMap : TEXUNIT1 ;"), std::string::npos) << vertex;
    EXPECT_NE(vertex.find("float4 main_vp("), std::string::npos);
    // Each stage is compiled from its own text, so the other stage's entry point must be missing.
    // The checks after it cover compaction: no directives, empty lines, double blanks, blanks at
    // line ends or carriage returns are left.
    EXPECT_EQ(vertex.find("main_fp"), std::string::npos);
    EXPECT_EQ(vertex.find("#define"), std::string::npos);
    EXPECT_EQ(vertex.find("\n\n"), std::string::npos);
    EXPECT_EQ(vertex.find("  "), std::string::npos);
    EXPECT_EQ(vertex.find(" \n"), std::string::npos);
    EXPECT_EQ(vertex.find('\r'), std::string::npos);
    EXPECT_NE(compiledSource(device.compiles[1]).find("float4 main_fp("), std::string::npos);
    EXPECT_EQ(builder.getBuiltVariantCount(), 1u);
}

TEST_F(ShaderBuilderTest, TheSameKeyTwiceReturnsTheSamePointersWithoutBuildingAgain) {
    ShaderBuilder& builder = make();
    const ShaderKey key(ShaderKeyAlbedoMap, 7);
    const auto first = builder.getShaders(key, nullptr, nullptr);
    const auto second = builder.getShaders(key, nullptr, nullptr);
    // The pair of pointers itself is compared, so equal but separately created shaders would fail.
    EXPECT_EQ(first, second);
    EXPECT_EQ(builder.getBuiltVariantCount(), 1u);
    EXPECT_EQ(device.compiles.size(), 2u);
}

TEST_F(ShaderBuilderTest, KeysThatDifferOnlyInUnreadBitsShareOneCompileAndOneProgramIndex) {
    ShaderBuilder& builder = make();
    const ShaderKey a(ShaderKeyAlbedoMap, 0);
    // The extra flags and the extra bit in the second word change nothing in the text that results
    // for these sources, although they make a different key.
    const ShaderKey b(ShaderKeyAlbedoMap | ShaderKeyPassFlag18 | ShaderKeyMaterialPass, 1u << 1);
    const auto first = builder.getShaders(a, nullptr, nullptr);
    const auto second = builder.getShaders(b, nullptr, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(device.compiles.size(), 2u);
    // Both keys count as built variants, because each text has to be produced before it can be
    // recognised as known. Only the compiles and the programs are shared: two of each, one per
    // stage.
    EXPECT_EQ(builder.getBuiltVariantCount(), 2u);
    EXPECT_EQ(builder.getPrograms().size(), 2u);
    EXPECT_EQ(builder.getVertexProgramsByKey().at(a), builder.getVertexProgramsByKey().at(b));
    EXPECT_EQ(builder.getFragmentProgramsByKey().at(a), builder.getFragmentProgramsByKey().at(b));
}

TEST_F(ShaderBuilderTest, DifferentTextsThatCompileToTheSameProgramShareOneShader) {
    // A device whose programs do not depend on the text.
    class ConstantDevice : public RecordingRenderDevice {
    public:
        bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) override {
            // Only the source is replaced. Stage and entry point stay as they were, so the vertex
            // and the fragment program still differ from each other.
            ShaderProgramDesc same = desc;
            same.source = "same";
            return RecordingRenderDevice::compileShaderProgram(same, out);
        }
    } constant;
    // Built directly because make() is tied to the fixture's device. The device is declared first
    // and therefore outlives the builder.
    ShaderBuilder builder(setupFor(constant, 0));
    const auto first = builder.getShaders(ShaderKey(0, 0), nullptr, nullptr);
    const auto second = builder.getShaders(ShaderKey(ShaderKeyAlbedoMap, 0), nullptr, nullptr);
    // Two texts in two stages give four compiles, so sharing by text did not apply here. The
    // programs are matched after compiling, by their content, which leaves two.
    EXPECT_EQ(constant.compiles.size(), 4u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(builder.getPrograms().size(), 2u);
    // The second key is mapped to the index of the program stored first, not to a new entry.
    EXPECT_EQ(builder.getVertexProgramsByKey().at(ShaderKey(ShaderKeyAlbedoMap, 0)), 0u);
}

TEST_F(ShaderBuilderTest, AFailedFragmentHalfWritesItsErrorFileAndIsNotCompiledAgain) {
    // Only fragment compiles fail, so the vertex half is still delivered and the caller gets a
    // pair with one null.
    device.failFragments = true;
    ShaderBuilder& builder = make();
    ShaderKey key(ShaderKeyAlbedoMap, 0x55);
    key.setCustomShaderId(0);
    const auto shaders = builder.getShaders(key, nullptr, nullptr);
    EXPECT_NE(shaders.first, nullptr);
    EXPECT_EQ(shaders.second, nullptr);
    // The name is made of the stage, the custom shader id, here 0, and the formatted key.
    const std::string errorFile = profile() + "shader_cache/errorFS_0" + formatShaderKey(key);
    ASSERT_EQ(files().count(errorFile), 1u) << log.joined();
    // The file holds the very text given to the compiler, after preprocessing, so messages about
    // it can be matched to its lines.
    EXPECT_EQ(files().at(errorFile), device.compiles.back().source);
    const size_t compiles = device.compiles.size();
    // The failure is remembered for the key: the same half-null pair comes back and the number of
    // compiles does not grow.
    EXPECT_EQ(builder.getShaders(key, nullptr, nullptr), shaders);
    EXPECT_EQ(device.compiles.size(), compiles);
    // Another key with the same text is not compiled either: the failure is recorded for it.
    builder.getShaders(ShaderKey(ShaderKeyAlbedoMap | ShaderKeyMaterialPass, 0x55), nullptr,
                       nullptr);
    EXPECT_EQ(device.compiles.size(), compiles);
}

TEST_F(ShaderBuilderTest, AFailedCustomVertexHalfNamesItsIdAsASignedNumber) {
    device.failVertices = true;
    ShaderBuilder& builder = make();
    ShaderKey key(0, 0);
    // Nothing is registered under this id. Read as a signed 32-bit number, 0xFFFFFFFE is -2, which
    // is what the file name must show.
    key.setCustomShaderId(0xFFFFFFFE);
    builder.getShaders(key, nullptr, nullptr);
    EXPECT_EQ(files().count(profile() + "shader_cache/errorVS_-2" + formatShaderKey(key)), 1u);
}

TEST_F(ShaderBuilderTest, APreprocessorFailureGivesANullShaderAndNoCompile) {
    // An #if without a condition stops the preprocessor. Only the fragment source is broken, so
    // the vertex half is compiled as usual and accounts for the single compile.
    sources()["shared/shader/shader_fs.cg"] = "#if\n";
    ShaderBuilder& builder = make();
    const auto shaders = builder.getShaders(ShaderKey(), nullptr, nullptr);
    EXPECT_NE(shaders.first, nullptr);
    EXPECT_EQ(shaders.second, nullptr);
    EXPECT_EQ(device.compiles.size(), 1u);
    EXPECT_NE(log.joined().find(") : error: "), std::string::npos) << log.joined();
}

TEST_F(ShaderBuilderTest, CustomCodeGoesBeforeItsMarkerAndTheDefinesAfterTheVariantLines) {
    ShaderBuilder& builder = make();
    const std::string defines = "#define CUSTOM_DEFINE 5";
    // FS_BODY and VS_BODY each match a marker in one of the sources. NOWHERE matches none, and its
    // code is dropped without making the registration or the build fail.
    const u32 id = registerCode(builder,
                                {{"FS_BODY", "float fsInjected = CUSTOM_DEFINE;"},
                                 {"VS_BODY", "float vsInjected = 2;"},
                                 {"NOWHERE", "float lost = 3;"}},
                                &defines);
    ASSERT_NE(id, 0u);
    ShaderKey key(ShaderKeyAlbedoMap, 0);
    // The id travels inside the key; this is how the builder finds the registered code for a
    // variant.
    key.setCustomShaderId(id);
    const auto shaders = builder.getShaders(key, nullptr, nullptr);
    ASSERT_NE(shaders.first, nullptr) << log.joined();
    const std::string vertex = device.compiles[0].source;
    const std::string fragment = device.compiles[1].source;
    // "//customPos_" in the fragment source, only "/*customPos_" in the vertex source.
    EXPECT_NE(fragment.find("float fsInjected = 5;"), std::string::npos) << fragment;
    // The injected code stands right behind the opening brace, in the place of the marker comment,
    // which preprocessing has removed.
    EXPECT_NE(vertex.find("{ float vsInjected = 2;"), std::string::npos) << vertex;
    EXPECT_EQ(vertex.find("lost"), std::string::npos);
    EXPECT_EQ(fragment.find("lost"), std::string::npos);
}

TEST_F(ShaderBuilderTest, TheLineCommentMarkerWinsOverTheBlockCommentMarker) {
    // The block marker comes first in the text and the line marker after "float first;". The
    // injected code can follow that declaration only if the line form is looked for first,
    // whatever the order in the text.
    sources()["shared/shader/shader_fs.cg"] =
        "/*customPos_BOTH*/ float first;\n//customPos_BOTH\nfloat4 main_fp() : COLOR { return 1; "
        "}\n";
    ShaderBuilder& builder = make();
    const u32 id = registerCode(builder, {{"BOTH", "float injected;"}});
    ShaderKey key;
    key.setCustomShaderId(id);
    builder.getShaders(key, nullptr, nullptr);
    const std::string fragment = device.compiles.back().source;
    EXPECT_LT(fragment.find("float first;"), fragment.find("float injected;")) << fragment;
}

TEST_F(ShaderBuilderTest, AnUnregisteredCustomIdBuildsWithoutInjectionsOrDefines) {
    ShaderBuilder& builder = make();
    ShaderKey plain(ShaderKeyAlbedoMap, 0);
    ShaderKey custom = plain;
    // The number was never registered. The builder treats the key as one without custom code
    // instead of failing, so the text equals that of the plain key and no further compile happens.
    custom.setCustomShaderId(1234);
    const auto a = builder.getShaders(plain, nullptr, nullptr);
    const auto b = builder.getShaders(custom, nullptr, nullptr);
    EXPECT_EQ(a, b); // same text
    EXPECT_EQ(device.compiles.size(), 2u);
}

TEST_F(ShaderBuilderTest, RegistrationCountsReferencesAndReleaseRemovesTheLast) {
    ShaderBuilder& builder = make();
    const std::vector<CodeInjection> code = {{"A", "x"}};
    const std::string defines = "#define D";
    const u32 id = registerCode(builder, code, &defines);
    // Registering equal code again returns the id already given and adds a reference, so each
    // registration needs its own release. Here the count goes 2, 1, and then the record is gone.
    EXPECT_EQ(registerCode(builder, code, &defines), id);
    EXPECT_EQ(builder.getCustomShaderReferences(id), 2u);
    releaseCode(builder, id);
    EXPECT_EQ(builder.getCustomShaderReferences(id), 1u);
    releaseCode(builder, id);
    EXPECT_EQ(builder.getCustomShaderCount(), 0u);
    releaseCode(builder, id); // nothing left to release
    EXPECT_EQ(builder.getCustomShaderCount(), 0u);
}

TEST_F(ShaderBuilderTest, CustomShaderIdsAreTheXorOfTheMd5WordsAsPythonComputesThem) {
    ShaderBuilder& builder = make();
    const struct {
        std::vector<CodeInjection> injections;
        const char* defines; // null: none
    } cases[] = {
        {{{"VS_END", "oPos.x += 1.0;"}}, nullptr},
        {{{"A", "a"}, {"B", "b\nc"}}, "#define X 1"},
        {{}, "#define ONLY_DEFINES"},
        {{{"UTF8", "// \xc3\xa4\xc3\xb6"}}, ""},
    };
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    for (const auto& c : cases) {
        // Each injection contributes "$name$code" and the defines follow after "#". The second
        // case gives "$A$a$B$b", a line end, and "c##define X 1".
        std::string hashText;
        for (const auto& i : c.injections)
            hashText += "$" + i.name + "$" + i.code;
        hashText += "#" + std::string(c.defines != nullptr ? c.defines : "");
        // The text goes through a file and not the command line, so line ends, dollar signs and
        // UTF-8 bytes reach Python unchanged by the shell.
        writeBinaryFile(folder.file("text"), std::vector<u8>(hashText.begin(), hashText.end()));
        // Reads the digest as four little-endian 32-bit words and xors them, computing the
        // expected id independently of the builder's own MD5.
        const CommandResult python =
            runCommand("/usr/bin/python3 -c \"import hashlib,struct,sys;"
                       "w=struct.unpack('<4I',hashlib.md5(open(sys.argv[1],'rb').read()).digest());"
                       "print(w[0]^w[1]^w[2]^w[3])\" " +
                       folder.file("text"));
        ASSERT_EQ(python.exitCode, 0);
        const std::string defines = c.defines != nullptr ? c.defines : "";
        const u32 id =
            registerCode(builder, c.injections, c.defines != nullptr ? &defines : nullptr);
        // Python's print ends its output with a line end, so one is added to the id.
        EXPECT_EQ(std::to_string(id) + "\n", python.text()) << hashText;
    }
}

TEST_F(ShaderBuilderTest, ACollisionWithDifferentCodeIsRefused) {
    ShaderBuilder& builder = make();
    // Code with the same hash text but split differently: same id, different record.
    ASSERT_NE(registerCode(builder, {{"A$B", "c"}}), 0u);
    // Both registrations hash "$A$B$c#", so the ids are equal. The stored record is compared as
    // well, and 0 is returned rather than an id that would stand for other code.
    EXPECT_EQ(registerCode(builder, {{"A", "B$c"}}), 0u);
    EXPECT_NE(log.joined().find("Error: customShader hash collision\n"), std::string::npos);
}

TEST_F(ShaderBuilderTest, AMissingSourceFileEndsTheProgramWithItsMessage) {
    for (const char* missing : {"shared/shader/shared.cg", "shared/shader/functions_fs.cg",
                                "shared/shader/shader_vs.cg"}) {
        // Restores the file erased in the previous round, so exactly one is missing each time.
        resetSources();
        sources().erase(missing);
        // The calls are collected in a list shared by all rounds, and the index 0 below must mean
        // this round's call.
        fatalCalls().clear();
        ShaderBuilder& builder = make();
        ASSERT_EQ(fatalCalls().size(), 1u);
        EXPECT_EQ(fatalCalls()[0].first,
                  std::string("Error: Could not find shaderbuilder data file '") + missing + "'\n");
        EXPECT_EQ(fatalCalls()[0].second, 1);
        // The handler returned: the builder builds nothing.
        EXPECT_EQ(builder.getShaders(ShaderKey(), nullptr, nullptr),
                  ShaderBuilder::ShaderPair(nullptr, nullptr));
        EXPECT_TRUE(device.compiles.empty());
    }
}

TEST_F(ShaderBuilderTest, CustomListsReachTheShadersTheVertexProgramGetsParametersOnly) {
    // The device reports these names for each program: 3 is expected back as the texture unit of
    // detailMap and 7 as the handle of wind.
    device.shaderParameters = {{"detailMap", 3}, {"wind", 7}};
    ShaderBuilder& builder = make();
    const CustomShaderParameters parameters = {{"wind", 0}};
    const CustomShaderTextures textures = {"detailMap"};
    const auto shaders = builder.getShaders(ShaderKey(), &parameters, &textures);
    ASSERT_NE(shaders.first, nullptr);
    // The texture list is withheld from the vertex shader even though the device would resolve
    // detailMap there too.
    EXPECT_TRUE(shaders.first->customTextureUnits.empty());
    EXPECT_EQ(shaders.first->customParameterHandles, (std::vector<u16>{7}));
    EXPECT_EQ(shaders.second->customTextureUnits, (std::vector<u8>{3}));
    EXPECT_EQ(shaders.second->customParameterHandles, (std::vector<u16>{7}));
}

TEST_F(ShaderBuilderTest, ReleasingDeviceObjectsLeavesTheDeviceWithoutObjectsAndStopsBuilding) {
    ShaderBuilder& builder = make();
    // Taken after the builder exists, so the difference below counts shaders alone: two keys with
    // two stages each make four.
    const u32 before = device.liveObjects;
    builder.getShaders(ShaderKey(), nullptr, nullptr);
    builder.getShaders(ShaderKey(ShaderKeyAlbedoMap, 0), nullptr, nullptr);
    EXPECT_EQ(device.liveObjects, before + 4);
    builder.releaseDeviceObjects();
    EXPECT_EQ(device.liveObjects, before);
    // This key was never asked for, so it would need a build. After the release the answer is a
    // null pair, and the compile count stays at four.
    EXPECT_EQ(builder.getShaders(ShaderKey(ShaderKeyGlossMap, 0), nullptr, nullptr),
              ShaderBuilder::ShaderPair(nullptr, nullptr));
    EXPECT_EQ(device.compiles.size(), 4u);
}

// The cache file ---------------------------------------------------------------------

TEST_F(ShaderBuilderTest, ASavedCacheServesEveryKeyInTheNextRunWithoutCompiling) {
    // The last two keys differ only in a flag that does not change the text, so the file must keep
    // three key records for two pairs of programs.
    const ShaderKey keys[] = {ShaderKey(0, 0), ShaderKey(ShaderKeyAlbedoMap, 3),
                              ShaderKey(ShaderKeyAlbedoMap | ShaderKeyMaterialPass, 3)};
    device.shaderParameters = {{"viewProjMatrix", 0}, {"baseMap", 1}};
    std::vector<std::pair<std::string, std::string>> compiled;
    {
        ShaderBuilder& first = make();
        for (const ShaderKey& key : keys)
            first.getShaders(key, nullptr, nullptr);
        // Building sets the mark and a successful save clears it, so an unchanged builder has no
        // reason to write again.
        EXPECT_TRUE(first.needsSave());
        ASSERT_TRUE(first.saveShaderCache(first.getCachePath()));
        EXPECT_FALSE(first.needsSave());
    }
    const std::string saved = files().at(cachePath());
    ShaderCacheContents contents;
    ASSERT_TRUE(readShaderCacheFile(reinterpret_cast<const u8*>(saved.data()),
                                    static_cast<u32>(saved.size()), contents));
    EXPECT_EQ(contents.hashes.size(), 3u);
    EXPECT_EQ(contents.programs.size(), 4u); // the unread bit shares two programs
    const size_t compiles = device.compiles.size();

    // The constructor reads the cache file, so the line with the counts is in the log before the
    // first shader is requested.
    ShaderBuilder& second = make();
    EXPECT_NE(log.joined().find("Loading shader WAD '" + cachePath() +
                                "' ... 3 hashes, 4 shaders, " + std::to_string(saved.size()) +
                                " bytes compressed\n"),
              std::string::npos)
        << log.joined();
    for (const ShaderKey& key : keys) {
        const auto shaders = second.getShaders(key, nullptr, nullptr);
        ASSERT_NE(shaders.first, nullptr);
        ASSERT_NE(shaders.second, nullptr);
        // The cached blobs have to restore which stage they belong to, since nothing is compiled
        // in this run.
        EXPECT_TRUE(shaders.first->isVertex);
        EXPECT_FALSE(shaders.second->isVertex);
        EXPECT_EQ(shaders.second->textureUnits[ShaderTextureBaseMap], 1);
    }
    // The count covers variants built from source; those served from the file leave it at zero.
    EXPECT_EQ(second.getBuiltVariantCount(), 0u);
    EXPECT_EQ(device.compiles.size(), compiles);
    // The two keys of one program share its shader.
    EXPECT_EQ(second.getShaders(keys[1], nullptr, nullptr),
              second.getShaders(keys[2], nullptr, nullptr));
    EXPECT_FALSE(second.needsSave());
}

TEST_F(ShaderBuilderTest, ANewKeyRewritesTheFileWithTheOldProgramsFirstAndUnchanged) {
    {
        ShaderBuilder& first = make();
        first.getShaders(ShaderKey(ShaderKeyAlbedoMap, 0), nullptr, nullptr);
        ASSERT_TRUE(first.saveShaderCache(first.getCachePath()));
    }
    const std::string old = files().at(cachePath());
    // Starts from the saved file, so its programs hold indices 0 and 1 before the new key is
    // built.
    ShaderBuilder& second = make();
    second.getShaders(ShaderKey(ShaderKeyNormalMap, 0), nullptr, nullptr);
    ASSERT_TRUE(second.needsSave());
    ASSERT_TRUE(second.saveShaderCache(second.getCachePath()));
    const std::string now = files().at(cachePath());
    ShaderCacheContents before, after;
    ASSERT_TRUE(readShaderCacheFile(reinterpret_cast<const u8*>(old.data()),
                                    static_cast<u32>(old.size()), before));
    ASSERT_TRUE(readShaderCacheFile(reinterpret_cast<const u8*>(now.data()),
                                    static_cast<u32>(now.size()), after));
    ASSERT_EQ(after.programs.size(), 4u);
    // The tables grow with the new key, so the programs may move. Each slice is therefore cut with
    // the offsets of its own file, and equal bytes show that the packed data was carried over as
    // it was.
    for (u32 i = 0; i < 2; ++i) {
        EXPECT_EQ(old.substr(before.programs[i].offset, before.programs[i].packedSize),
                  now.substr(after.programs[i].offset, after.programs[i].packedSize));
    }
    ASSERT_EQ(after.hashes.size(), 2u);
    EXPECT_EQ(after.hashes[0].key, ShaderKey(ShaderKeyAlbedoMap, 0)); // ascending key order
    EXPECT_EQ(after.hashes[0].vertexIndex, 0u);
    // New programs are appended: the old pair keeps 0 and 1, the new one gets 2 and 3. Reordering
    // them would break the indices in the key records.
    EXPECT_EQ(after.hashes[1].vertexIndex, 2u);
    EXPECT_EQ(after.hashes[1].fragmentIndex, 3u);
}

TEST_F(ShaderBuilderTest, AKeyWithAFailedHalfIsLeftOutAndTheRestIsSaved) {
    ShaderBuilder& builder = make();
    builder.getShaders(ShaderKey(ShaderKeyAlbedoMap, 0), nullptr, nullptr);
    device.failFragments = true;
    builder.getShaders(ShaderKey(ShaderKeyNormalMap, 0), nullptr, nullptr);
    // The failed fragment leaves no entry in its map while the vertex program has one, so the two
    // maps no longer hold the same keys. The save must pair them by key, not by position.
    EXPECT_NE(builder.getVertexProgramsByKey().size(), builder.getFragmentProgramsByKey().size());
    ASSERT_TRUE(builder.saveShaderCache(builder.getCachePath()));
    const std::string saved = files().at(cachePath());
    ShaderCacheContents contents;
    ASSERT_TRUE(readShaderCacheFile(reinterpret_cast<const u8*>(saved.data()),
                                    static_cast<u32>(saved.size()), contents));
    ASSERT_EQ(contents.hashes.size(), 1u);
    EXPECT_EQ(contents.hashes[0].key, ShaderKey(ShaderKeyAlbedoMap, 0));
    EXPECT_EQ(contents.programs.size(), 2u); // the lone vertex program is not kept

    device.failFragments = false;
    // Loads the file just written: the complete key is served from it, while the other was left
    // out and gets a fresh attempt at both halves.
    ShaderBuilder& next = make();
    const size_t compiles = device.compiles.size();
    const auto served = next.getShaders(ShaderKey(ShaderKeyAlbedoMap, 0), nullptr, nullptr);
    EXPECT_NE(served.second, nullptr);
    EXPECT_EQ(device.compiles.size(), compiles);
    next.getShaders(ShaderKey(ShaderKeyNormalMap, 0), nullptr, nullptr);
    EXPECT_EQ(device.compiles.size(), compiles + 2); // built again, both halves
}

TEST_F(ShaderBuilderTest, AnEmptyFileIsAnEmptyCache) {
    const u8 empty[16] = {0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0};
    // The length is passed explicitly, because the zero bytes would end a plain C string early.
    files()[cachePath()] = std::string(reinterpret_cast<const char*>(empty), 16);
    ShaderBuilder& builder = make();
    EXPECT_NE(log.joined().find("... 0 hashes, 0 shaders, 16 bytes compressed\n"),
              std::string::npos);
    EXPECT_TRUE(builder.getPrograms().empty());
    // An empty cache does not stop the builder: the shaders are made from source.
    EXPECT_NE(builder.getShaders(ShaderKey(), nullptr, nullptr).first, nullptr);
}

// A file of one key whose two programs are given as packed bytes and unpacked sizes.
std::string cacheFileOf(const ShaderKey& key,
                        const std::vector<std::pair<std::string, u32>>& programs,
                        u32 vertexIndex = 0, u32 fragmentIndex = 1) {
    // The records only point at the packed bytes. The strings belong to the caller's list, which
    // outlives the write below.
    std::vector<ShaderCacheProgram> written;
    for (const auto& [bytes, unpacked] : programs)
        written.push_back(
            {reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), unpacked});
    const std::vector<u8> file = writeShaderCacheFile({{key, vertexIndex, fragmentIndex}}, written);
    return {file.begin(), file.end()};
}

std::string packed(const std::string& blob) {
    size_t size = 0;
    const auto bytes =
        compressLzmaSmall(reinterpret_cast<const u8*>(blob.data()), blob.size(), size);
    // A failed compression yields an empty string.
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes.get()), size) : "";
}

// Serializes a default shader around the given bytes in place of compiled code, so a test can
// recognise them later in the device object.
std::string blobOf(const std::string& code) {
    Shader shader;
    CompiledProgram program;
    program.size = static_cast<u32>(code.size());
    program.data = std::make_unique<u8[]>(code.size());
    std::memcpy(program.data.get(), code.data(), code.size());
    u32 length = 0;
    const auto blob = Shader::serialize(shader, program, length);
    return {reinterpret_cast<const char*>(blob.get()), length};
}

TEST_F(ShaderBuilderTest, DamagedProgramsAreCompiledFromSourceAndTheRestIsServed) {
    const ShaderKey key(ShaderKeyAlbedoMap, 0);
    const std::string good = blobOf("vertex code");
    const std::string bad = blobOf("fragment code");
    std::string wrongMagic = good;
    // Only the first byte changes. Size and compression stay valid, so the damage shows up only
    // once the blob is unpacked and examined.
    wrongMagic[0] = 1;
    // Each file has one sound half and one damaged half. The flag names the sound one: true when
    // the vertex program can be served, false when only the fragment program can.
    const struct {
        const char* name;
        std::string file;
        bool vertexServed;
    } cases[] = {
        {"fragment program over the size bound",
         cacheFileOf(key,
                     {{packed(good), u32(good.size())}, {packed(bad), MaxCachedProgramSize + 1}}),
         true},
        {"unpacked size that does not match",
         cacheFileOf(key, {{packed(good), u32(good.size())}, {packed(bad), u32(bad.size()) + 1}}),
         true},
        {"packed bytes that are not LZMA",
         cacheFileOf(key,
                     {{packed(good), u32(good.size())}, {std::string(40, 'z'), u32(bad.size())}}),
         true},
        {"blob with the wrong magic",
         cacheFileOf(key, {{packed(wrongMagic), u32(good.size())}, {packed(bad), u32(bad.size())}}),
         false},
        {"fragment index out of range",
         cacheFileOf(key, {{packed(good), u32(good.size())}, {packed(bad), u32(bad.size())}}, 0, 9),
         true},
        {"empty blob", cacheFileOf(key, {{packed(good), u32(good.size())}, {packed(""), 0}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files()[cachePath()] = c.file;
        device.compiles.clear();
        ShaderBuilder& builder = make();
        const auto shaders = builder.getShaders(key, nullptr, nullptr);
        ASSERT_NE(shaders.first, nullptr);
        ASSERT_NE(shaders.second, nullptr);
        // Only the damaged half is compiled.
        ASSERT_EQ(device.compiles.size(), 1u);
        // Exactly one compile happens, and it is the fragment half whenever the vertex half came
        // from the file, and the other way round.
        EXPECT_EQ(device.compiles[0].fragment, c.vertexServed);
        if (c.vertexServed) {
            const auto* object =
                dynamic_cast<const RecordingShaderObject*>(shaders.first->deviceShader);
            // The device object was created from the bytes packed into the file, so the vertex
            // shader was really served and not rebuilt.
            EXPECT_EQ(std::string(object->bytes.begin(), object->bytes.end()), "vertex code");
        }
        // The save names the rebuilt programs for the key.
        ASSERT_TRUE(builder.saveShaderCache(builder.getCachePath()));
        // Reads the repaired file. If the save had kept the damaged program or its index, this
        // builder would have to compile again.
        ShaderBuilder& next = make();
        const size_t compiles = device.compiles.size();
        EXPECT_NE(next.getShaders(key, nullptr, nullptr).second, nullptr);
        EXPECT_EQ(device.compiles.size(), compiles);
    }
    // The log collects the messages of all cases, so this is checked after the loop. It belongs to
    // the index case: index 9 in a file with 2 programs.
    EXPECT_NE(log.joined().find("out of range access: 9 vs 2 hash: " + formatShaderKey(key) + "\n"),
              std::string::npos);
}

TEST_F(ShaderBuilderTest, AFileWhoseTablesLieOutsideItIsIgnoredWhole) {
    const ShaderKey key(ShaderKeyAlbedoMap, 0);
    const std::string good = blobOf("code");
    const std::string file =
        cacheFileOf(key, {{packed(good), u32(good.size())}, {packed(good), u32(good.size())}});
    // The header takes 16 bytes and the two program records 12 each. Cutting at 12 ends inside the
    // header, at 30 inside the program table, and at 50 ten bytes into the key records. The last
    // case keeps the length but claims 2147483647 programs, whose table size does not fit into 32
    // bits.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"short header", file.substr(0, 12)},
        {"program table beyond the end", file.substr(0, 30)},
        {"hash records beyond the end", file.substr(0, 16 + 24 + 10)},
        {"huge program count", std::string("\xFF\xFF\xFF\x7F", 4) + file.substr(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files()[cachePath()] = c.bytes;
        device.compiles.clear();
        ShaderBuilder& builder = make();
        // Nothing is taken from such a file, not even the parts in front of the cut, so both
        // halves are compiled below.
        EXPECT_TRUE(builder.getPrograms().empty());
        EXPECT_NE(log.joined().find("Warning: Ignoring damaged shader WAD"), std::string::npos);
        EXPECT_NE(builder.getShaders(key, nullptr, nullptr).second, nullptr);
        EXPECT_EQ(device.compiles.size(), 2u);
    }
}

TEST_F(ShaderBuilderTest, AFailedWriteKeepsTheOldFile) {
    {
        ShaderBuilder& first = make();
        first.getShaders(ShaderKey(), nullptr, nullptr);
        ASSERT_TRUE(first.saveShaderCache(first.getCachePath()));
    }
    const std::string old = files().at(cachePath());
    ShaderBuilder& second = make();
    // Adds a program the file does not have, so the save has new content to write.
    second.getShaders(ShaderKey(ShaderKeyAlbedoMap, 0), nullptr, nullptr);
    // The failure comes when the file is closed, so a save that looked only at its writes would
    // miss it.
    MemoryFileLoader::global().failClose = true;
    // Drops the messages of both builders so far; the checks below expect the failure to be the
    // first thing logged.
    log.pieces.clear();
    EXPECT_FALSE(second.saveShaderCache(second.getCachePath()));
    // The loader is shared by all tests, so the switch must not stay on.
    MemoryFileLoader::global().failClose = false;
    EXPECT_EQ(files().at(cachePath()), old);
    // Said once, with the path.
    const std::string said = log.joined();
    const std::string failure = "Error: Can't write the shader cache '" + cachePath() + "': ";
    EXPECT_EQ(0u, said.find(failure)) << said;
    // The first and the last match are at the same position, so the message occurs exactly once.
    EXPECT_EQ(said.find("Error: "), said.rfind("Error: ")) << said;
}

} // namespace
