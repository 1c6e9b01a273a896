// Textures on Mesa under the private X display: every pixel format uploaded and read back,
// DDS files made by ImageMagick against Pillow's decode, generated mipmaps against Pillow's
// box reduction, depth read-back and locks.

#include "MesaWindowTest.h"
#include "base/3d/IRenderTexture.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/opengl/GLTexture.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/image/DdsImage.h"
#include "base/image/ImageLayout.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace {

// Uploads texels through the device's textures and compares what Mesa gives back with the same
// bytes or with what Pillow makes of them. Tests create textures with create(), then read them
// either through the texture's own readImageData() or through readLevel(), which asks OpenGL
// directly and so checks the upload without the class's read-back. Input is random but seeded, so
// a failure can be repeated. Files passed to the outside tools live in the scratch folder.
// readLevel() and parameter() leave their texture bound.
class GLTextureMesaTest : public MesaWindowTest {
protected:
    void SetUp() override {
        openWindow(64, 64);
        if (windowMissing()) return;
        ASSERT_TRUE(scratch.valid());
    }
    std::unique_ptr<GLTexture> create(u32 width, u32 height, PixelFormat format, i32 mipmaps,
                                      const void* data, bool hasMipmaps = false) {
        TextureObjectDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        desc.mipmapCount = mipmaps;
        desc.data = data;
        desc.hasMipmaps = hasMipmaps;
        // The cast gives the tests the OpenGL name and target, which readLevel() and parameter()
        // need.
        return std::unique_ptr<GLTexture>(static_cast<GLTexture*>(device->createTexture(desc)));
    }
    // Level `level` of a two-dimensional texture as OpenGL converts it to format and type.
    std::vector<u8> readLevel(const GLTexture& texture, u32 level, GLenum format, u32 bytes) {
        const GLFunctions& gl = device->functions();
        std::vector<u8> pixels(size_t{getMipmapSide(texture.getWidth(), level)} *
                               getMipmapSide(texture.getHeight(), level) * bytes);
        gl.glBindTexture(GL_TEXTURE_2D, texture.getName());
        // With an alignment of 1 rows are written without padding, as the buffer's size assumes.
        // At the default of 4, a row of 5 RGB texels would take 16 bytes instead of 15. The
        // default is put back after the read.
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.glGetTexImage(GL_TEXTURE_2D, static_cast<GLint>(level), format, GL_UNSIGNED_BYTE,
                         pixels.data());
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return pixels;
    }
    GLint parameter(const GLTexture& texture, GLenum name) {
        // The query reads the texture bound to the target, hence the bind. If it fails, the -1
        // stays and matches none of the expected values.
        GLint value = -1;
        device->functions().glBindTexture(texture.getTarget(), texture.getName());
        device->functions().glGetTexParameteriv(texture.getTarget(), name, &value);
        return value;
    }

    ScratchFolder scratch;
};

// Samples the driver keeps exactly: finite half floats and floats without denormals, and
// depths whose fraction the stored bits hold.
std::vector<u8> exactSamples(PixelFormat format, u32 bytes, unsigned seed) {
    std::vector<u8> data = randomBytes(bytes, seed);
    std::mt19937 engine(seed);
    if (format >= PF_FLOAT_R16 && format <= PF_FLOAT_RGBA64) {
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            // Exponents 1 to 30 leave out 0, used by zero and denormals, and 31, used by infinity
            // and NaN. The mask 0x83FF keeps the sign and the ten mantissa bits: bytes FF FF with
            // exponent 15 give 0x83FF | 0x3C00 = 0xBFFF.
            const u16 exponent = 1 + engine() % 30;
            const u16 half = static_cast<u16>((data[i] | data[i + 1] << 8) & 0x83FF);
            const u16 value = static_cast<u16>(half | exponent << 10);
            data[i] = static_cast<u8>(value);
            data[i + 1] = static_cast<u8>(value >> 8);
        }
    } else if (format >= PF_FLOAT_R32 && format <= PF_FLOAT_RGBA128) {
        for (size_t i = 0; i + 3 < data.size(); i += 4) {
            // Values run from -1562.5 to 1562.5 in steps of 1/64, all of which a 32-bit float
            // holds exactly.
            const f32 value = static_cast<f32>(static_cast<i32>(engine() % 200001) - 100000) / 64;
            std::memcpy(&data[i], &value, 4);
        }
    } else if (format == PF_DEPTH24 || format == PF_DEPTH32) {
        // 24 bits of depth with the top bits replicated into the low byte, as an unsigned
        // int of the same fraction has them.
        for (size_t i = 0; i + 3 < data.size(); i += 4) {
            const u32 depth24 = engine() & 0xFFFFFF;
            // For example, depth 0x800001 becomes 0x80000100 | 0x80 = 0x80000180.
            const u32 value = depth24 << 8 | depth24 >> 16;
            std::memcpy(&data[i], &value, 4);
        }
    }
    return data;
}

TEST_F(GLTextureMesaTest, EveryPixelFormatReadsBackAsUploaded) {
    for (u32 f = PF_L8; f < PF_COUNT; ++f) {
        const auto format = static_cast<PixelFormat>(f);
        SCOPED_TRACE(PixelFormatUtil::getDescription(format).name);
        // Rows of 5 texels are no multiple of 4 bytes for most formats.
        const u32 width = PixelFormatUtil::isCompressed(format) ? 8 : 5;
        // Compressed formats store blocks of 4 by 4 texels, so their size is a whole number of
        // blocks, here 2 by 2.
        const u32 height = PixelFormatUtil::isCompressed(format) ? 8 : 3;
        const std::vector<u8> data =
            exactSamples(format, PixelFormatUtil::getMemorySize(format, width, height, 1), 100 + f);
        auto texture = create(width, height, format, 0, data.data());
        ASSERT_NE(texture->getName(), 0u);
        // The 16 extra bytes of 0xEE are a guard: the last check of the loop finds them changed if
        // the read-back writes past the size the texture reported.
        std::vector<u8> back(texture->getImageDataSize(PF_UNKNOWN) + 16, 0xEE);
        ASSERT_TRUE(texture->readImageData(back.data(), 0, PF_UNKNOWN));
        if (format == PF_DEPTH24) // only the 24 bits stored come back exactly
            for (size_t i = 0; i < data.size(); i += 4)
                back[i] = data[i];
        // The buffer read back is longer than the data, so the comparison ends with the data. The
        // message below dereferences both iterators, which is valid because it is evaluated only
        // when a difference was found.
        const auto differs = std::mismatch(data.begin(), data.end(), back.begin());
        EXPECT_EQ(differs.first, data.end())
            << "byte " << differs.first - data.begin() << " of " << data.size() << ": "
            << int(*differs.second) << " for " << int(*differs.first);
        EXPECT_EQ(std::vector<u8>(back.end() - 16, back.end()), std::vector<u8>(16, 0xEE));
    }
}

TEST_F(GLTextureMesaTest, DdsFilesFromImageMagickDecodeAsPillowDecodesThem) {
    const std::string png = scratch.file("source.png");
    // The gradient becomes the alpha channel of the coloured plasma, so the formats with alpha
    // have varying values to encode. The fixed seed keeps the plasma the same in each run.
    ASSERT_EQ(runCommand("/usr/bin/convert -size 32x32 -seed 7 plasma:red-blue \\( -size 32x32 "
                         "gradient:white-black \\) -alpha off -compose CopyOpacity -composite '" +
                         png + "'")
                  .exitCode,
              0);
    // ImageMagick 6 writes DXT5 when asked for DXT3: the DXT3 file comes from nvcompress.
    const struct {
        const char* command;
        PixelFormat format;
        u32 layout;
    } cases[] = {
        {"/usr/bin/convert SOURCE -define dds:compression=dxt1 -define dds:mipmaps=0 DDS", PF_DXT1,
         ImageLayoutDxt1},
        {"/usr/bin/nvcompress -bc2 -nomips SOURCE DDS >/dev/null", PF_DXT3, ImageLayoutDxt3},
        {"/usr/bin/convert SOURCE -define dds:compression=dxt5 -define dds:mipmaps=0 DDS", PF_DXT5,
         ImageLayoutDxt5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string dds = scratch.file("made.dds");
        std::string command = c.command;
        command.replace(command.find("SOURCE"), 6, "'" + png + "'");
        // The search is case-sensitive, so it passes over the lower-case dds: options and finds
        // the output name at the end of the command.
        command.replace(command.find("DDS"), 3, "'" + dds + "'");
        ASSERT_EQ(runCommand(command).exitCode, 0);
        const std::vector<u8> file = readBinaryFile(dds);
        RawImage image;
        ASSERT_TRUE(readDdsImage("t.dds", file.data(), static_cast<u32>(file.size()), image, 0));
        ASSERT_EQ(image.layout, c.layout);
        auto texture = create(image.width, image.height, c.format, 0, image.data);
        // The reader leaves the pixels to its caller, who frees them with free(). The texture has
        // been created from them by now, and image.data is not used again.
        std::free(image.data);
        const std::vector<u8> mesa = readLevel(*texture, 0, GL_RGBA, 4);
        const std::vector<u8> pillow =
            runCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                       "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA')"
                       ".tobytes())\" '" +
                       dds + "'")
                .output;
        // If Python or Pillow fails, the output is short or empty and the test stops here, before
        // the loop indexes it.
        ASSERT_EQ(pillow.size(), mesa.size());
        for (size_t i = 0; i < mesa.size(); ++i) {
            // The opaque DXT1 format reads every texel as opaque.
            if (c.format == PF_DXT1 && i % 4 == 3) continue;
            // Decoders may round the colours between a block's two end points differently, so a
            // difference of 1 is accepted.
            ASSERT_NEAR(mesa[i], pillow[i], 1) << i;
        }
    }
}

TEST_F(GLTextureMesaTest, GeneratedMipmapsAreBoxReductionsOfTheLevelAbove) {
    const std::vector<u8> data = randomBytes(64 * 32 * 3, 5);
    // A mipmap count of -1 with only the base level supplied makes the texture generate its chain.
    // From 64 by 32 it ends at 8 by 4: three levels below the base, which is why the count and the
    // highest level are both 3.
    auto texture = create(64, 32, PF_BYTE_RGB24, -1, data.data());
    EXPECT_EQ(texture->getMipmapCount(), 3u);
    EXPECT_EQ(parameter(*texture, GL_TEXTURE_MAX_LEVEL), 3);
    std::vector<u8> above = readLevel(*texture, 0, GL_RGB, 3);
    ASSERT_EQ(above, data);
    for (u32 level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        const std::string path = scratch.file("level.rgb");
        writeBinaryFile(path, above);
        // Pillow is given the size of the level above: 64 by 32 for level 1, 32 by 16 for level 2.
        const std::string size = std::to_string(getMipmapSide(64, level - 1)) + "," +
                                 std::to_string(getMipmapSide(32, level - 1));
        const std::vector<u8> pillow =
            runCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                       "data = open(sys.argv[1], 'rb').read(); "
                       "image = Image.frombytes('RGB', (" +
                       size + "), data); sys.stdout.buffer.write(image.reduce(2).tobytes())\" '" +
                       path + "'")
                .output;
        const std::vector<u8> ours = readLevel(*texture, level, GL_RGB, 3);
        ASSERT_EQ(ours.size(), pillow.size());
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(ours[i], pillow[i], 1) << i;
        // The next reduction starts from Mesa's level and not from Pillow's, so rounding
        // differences do not add up from level to level.
        above = ours;
    }
}

TEST_F(GLTextureMesaTest, IncompleteChainsAreCutToTheLevelsUploaded) {
    // 256 bytes are the 16 DXT5 blocks of level 0 alone. Two mipmaps are asked for without data
    // for them, so the highest level has to be 0, or sampling would find the chain incomplete.
    const std::vector<u8> blocks = randomBytes(16 * 16, 9);
    auto dxt = create(16, 16, PF_DXT5, 2, blocks.data());
    EXPECT_EQ(parameter(*dxt, GL_TEXTURE_MAX_LEVEL), 0);
    const std::vector<u8> halves = exactSamples(PF_FLOAT_RGBA64, 16 * 16 * 8, 3);
    // Here a generated chain is asked for, but the half-float texture also ends at its base level.
    auto half = create(16, 16, PF_FLOAT_RGBA64, -1, halves.data());
    EXPECT_EQ(parameter(*half, GL_TEXTURE_MAX_LEVEL), 0);
}

TEST_F(GLTextureMesaTest, DepthReadsBackScaledToBytes) {
    const struct {
        u32 first, second;
        u8 firstGrey, secondGrey;
    } cases[] = {{0xFFFFFFFFu, 0xFFFFFFFFu, 255, 255}, {0x40000000u, 0xC0000000u, 0, 255}};
    for (const auto& c : cases) {
        std::vector<u32> depths(8 * 8, c.first);
        // The first four rows hold one depth and the last four the other, so the first and last
        // bytes read back belong to different depths.
        std::fill(depths.begin() + 32, depths.end(), c.second);
        auto texture = create(8, 8, PF_DEPTH24, 0, depths.data());
        std::vector<u8> grey(texture->getImageDataSize(PF_BYTE_RGB24));
        ASSERT_EQ(grey.size(), 8u * 8u * 3u);
        ASSERT_TRUE(texture->readImageData(grey.data(), 0, PF_BYTE_RGB24));
        // The grey values are stretched over the range present: 0x40000000 and 0xC0000000 come
        // back as 0 and 255, not as the 64 and 192 that their top bytes would give. A texture
        // filled with the greatest depth stays at 255.
        EXPECT_EQ(grey.front(), c.firstGrey);
        EXPECT_EQ(grey.back(), c.secondGrey);
        // The two counts must add up to all 8 * 8 * 3 = 192 bytes, so no other grey occurs. When
        // both greys are equal the second count is left out, or each byte would be counted twice.
        EXPECT_EQ(std::count(grey.begin(), grey.end(), c.firstGrey) +
                      (c.firstGrey != c.secondGrey
                           ? std::count(grey.begin(), grey.end(), c.secondGrey)
                           : 0),
                  192);
        // Depth converts to PF_BYTE_RGB24 but not to these two formats, for which the call has to
        // return false.
        EXPECT_FALSE(texture->readImageData(grey.data(), 0, PF_BYTE_RGBA32));
        EXPECT_FALSE(texture->readImageData(grey.data(), 0, PF_DXT1));
    }
}

TEST_F(GLTextureMesaTest, LockedTexelsAreUploadedWithTheirRowPitch) {
    auto texture = create(64, 64, PF_BYTE_RGB24, 0, nullptr);
    LockedBox box;
    auto* const texels =
        static_cast<u8*>(texture->lock(0, 0, 0, 0, 64, 64, 0, 1, LockDiscard, &box));
    ASSERT_NE(texels, nullptr);
    // 64 texels of 3 bytes make 192, so the rows lie end to end and the pattern can be copied in
    // one piece below.
    ASSERT_EQ(box.rowPitch, 192u);
    EXPECT_EQ(box.slicePitch, 0u);
    const std::vector<u8> pattern = randomBytes(64 * 192, 11);
    std::copy(pattern.begin(), pattern.end(), texels);
    // The texels written through the pointer reach the texture with unlock(), so the read-back has
    // to come after it.
    texture->unlock(&box);
    std::vector<u8> back(texture->getImageDataSize(PF_UNKNOWN));
    ASSERT_TRUE(texture->readImageData(back.data(), 0, PF_UNKNOWN));
    EXPECT_EQ(back, pattern);
    // A lock of only 32 of the 64 columns is refused with a null pointer and an error in the log.
    EXPECT_EQ(texture->lock(0, 0, 0, 0, 32, 64, 0, 1, LockNormal, &box), nullptr);
    EXPECT_NE(log.joined().find("Error: "), std::string::npos);
}

} // namespace
