// Textures of the Direct3D 9 device over the fake: parameters, levels, the upload with its
// conversions and mipmaps, sampler states, read-back and device loss.

#include "D3D9Fixture.h"
#include "base/3d/d3d9/D3D93DTexture.h"

namespace {

// Fields not named here keep the defaults of TextureObjectDesc, including mipmap count, depth and
// usage. Tests that depend on those set them afterwards.
TextureObjectDesc textureDesc(u32 width, u32 height, PixelFormat format,
                              TextureType type = TextureType2D) {
    TextureObjectDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.type = type;
    return desc;
}

// The casts are unchecked, so this is only for textures stored as two-dimensional ones; volume and
// cube textures have other interfaces. Call it again after a device reset, because a dynamic
// texture may then have a new Direct3D object behind it.
RecordingD3D9Texture& fakeTexture(ITextureObject& texture) {
    return *static_cast<RecordingD3D9Texture*>(
        static_cast<IDirect3DTexture9*>(static_cast<D3D9BaseTexture&>(texture).getD3DTexture()));
}

} // namespace

// The counts leave out the base level. The smaller side is halved until it is 4: 64 gives 32, 16,
// 8 and 4, so 4 levels, and 512 gives 7, which also caps the request for 20. A request of -1 means
// as many as possible. One-dimensional textures and volumes deeper than 1 get none.
TEST_F(D3D9Test, MipmapCountsStopAtASmallestSideOf4) {
    ASSERT_TRUE(start());
    const struct {
        TextureType type;
        u32 width, height, depth;
        i32 requested;
        u32 levels;
    } cases[] = {
        {TextureType2D, 256, 64, 1, -1, 4},    {TextureTypeVolume, 64, 64, 2, -1, 0},
        {TextureTypeVolume, 64, 64, 1, -1, 4}, {TextureType2D, 512, 512, 1, 2, 2},
        {TextureType2D, 512, 512, 1, 20, 7},   {TextureType1D, 256, 64, 1, -1, 0},
        {TextureTypeCube, 32, 32, 1, -1, 3},   {TextureType2D, 4, 4, 1, -1, 0},
    };
    for (const auto& c : cases) {
        TextureObjectDesc desc = textureDesc(c.width, c.height, PF_BYTE_BGRA32, c.type);
        desc.depth = c.depth;
        desc.mipmapCount = c.requested;
        std::unique_ptr<ITextureObject> texture(device->createTexture(desc));
        ASSERT_NE(texture, nullptr);
        auto& d3dTexture = static_cast<D3D9BaseTexture&>(*texture);
        EXPECT_EQ(d3dTexture.getMipmapCount(), c.levels) << c.width << "x" << c.height;
        // Direct3D counts the base level too, hence one more.
        EXPECT_EQ(d3dTexture.getD3DTexture()->GetLevelCount(), c.levels + 1);
        // One-dimensional textures are stored as two-dimensional ones and report that type
        // afterwards.
        EXPECT_EQ(texture->getTextureType(), c.type == TextureType1D ? TextureType2D : c.type);
    }
}

TEST_F(D3D9Test, RgbaUploadsSwapRedAndBlueInEveryBuiltLevel) {
    ASSERT_TRUE(start());
    TextureObjectDesc desc = textureDesc(256, 64, PF_BYTE_RGBA32);
    // The whole image has one colour, so averaging for the mipmaps leaves it unchanged and every
    // level can be compared with the same four bytes.
    std::vector<u8> pixels(256 * 64 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 200;    // red
        pixels[i + 1] = 100;
        pixels[i + 2] = 50; // blue
        pixels[i + 3] = 255;
    }
    desc.data = pixels.data();
    std::unique_ptr<ITextureObject> texture(device->createTexture(desc));
    ASSERT_NE(texture, nullptr);
    // The texture keeps reporting the format of the caller's data, although the stored format
    // orders the bytes differently.
    EXPECT_EQ(texture->getPixelFormat(), PF_BYTE_RGBA32);
    RecordingD3D9Texture& stored = fakeTexture(*texture);
    EXPECT_EQ(stored.format, D3DFMT_A8R8G8B8);
    // The base level and four mipmaps: 256 x 64, 128 x 32, 64 x 16, 32 x 8 and 16 x 4.
    ASSERT_EQ(stored.levels.size(), 5u);
    for (RecordingD3D9Surface* level : stored.levels) {
        const std::vector<u8> first(level->bytes.begin(), level->bytes.begin() + 4);
        // A8R8G8B8 lies in memory as blue, green, red, alpha, so red 200 and blue 50 change
        // places.
        EXPECT_EQ(first, (std::vector<u8>{50, 100, 200, 255})) << level->desc.Width;
        // The last pixel shows that the conversion ran to the end of the level and not just over
        // its start.
        const std::vector<u8> last(level->bytes.end() - 4, level->bytes.end());
        EXPECT_EQ(last, (std::vector<u8>{50, 100, 200, 255})) << level->desc.Width;
        EXPECT_EQ(level->lastLockFlags, D3DLOCK_DISCARD);
    }
    EXPECT_EQ(stored.levels.back()->desc.Width, 16u);
    EXPECT_EQ(stored.levels.back()->desc.Height, 4u);
}

TEST_F(D3D9Test, BgrUploadsAndReadBackDeliverTheirPixels) {
    ASSERT_TRUE(start());
    TextureObjectDesc desc = textureDesc(8, 8, PF_BYTE_BGR24);
    desc.mipmapCount = 0;
    std::vector<u8> pixels(8 * 8 * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = 1;     // blue
        pixels[i + 1] = 2; // green
        pixels[i + 2] = 3; // red
    }
    desc.data = pixels.data();
    std::unique_ptr<ITextureObject> texture(device->createTexture(desc));
    ASSERT_NE(texture, nullptr);
    const std::vector<u8>& level = fakeTexture(*texture).levels[0]->bytes;
    // Three source bytes become four. Blue, green and red keep their order, and the added fourth
    // byte is 0.
    EXPECT_EQ(std::vector<u8>(level.begin(), level.begin() + 4), (std::vector<u8>{1, 2, 3, 0}));

    // PF_UNKNOWN asks for the size in the texture's own format, here three bytes for each of the
    // 64 pixels, 192 in all.
    ASSERT_EQ(texture->getImageDataSize(PF_UNKNOWN), 8u * 8u * 3u);
    std::vector<u8> back(texture->getImageDataSize(PF_UNKNOWN), 0xAA);
    // The call names a four-byte format, but three bytes per pixel arrive, red first, and they
    // fill the 192-byte buffer exactly. The final byte is the blue of the last pixel.
    ASSERT_TRUE(texture->readImageData(back.data(), 0, PF_BYTE_RGBA32));
    EXPECT_EQ(std::vector<u8>(back.begin(), back.begin() + 3), (std::vector<u8>{3, 2, 1}));
    EXPECT_EQ(back.back(), 1u);
    // Reading back must not use the discard lock of the upload, which would give up the contents.
    EXPECT_EQ(fakeTexture(*texture).levels[0]->lastLockFlags, D3DLOCK_READONLY);
}

TEST_F(D3D9Test, CompressedDataWithoutMipmapsMakesASingleLevel) {
    ASSERT_TRUE(start());
    TextureObjectDesc desc = textureDesc(64, 64, PF_DXT5);
    // DXT5 stores each block of 4 x 4 pixels in 16 bytes, so 64 x 64 pixels are 16 x 16 blocks or
    // 4096 bytes.
    std::vector<u8> blocks(16 * 16 * 16, 0x5A);
    desc.data = blocks.data();
    std::unique_ptr<ITextureObject> texture(device->createTexture(desc));
    ASSERT_NE(texture, nullptr);
    RecordingD3D9Texture& stored = fakeTexture(*texture);
    // Mipmaps are not built from compressed blocks, so without them in the data the texture has
    // just its base level.
    ASSERT_EQ(stored.levels.size(), 1u);
    EXPECT_EQ(stored.levels[0]->bytes, blocks);

    // With its mipmaps in the data every level is uploaded from it.
    std::vector<u8> chain(PixelFormatUtil::getMemorySize(PF_DXT5, 64, 64, 1) +
                              PixelFormatUtil::getMemorySize(PF_DXT5, 32, 32, 1),
                          0x11);
    desc.data = chain.data();
    desc.hasMipmaps = true;
    // One mipmap below the base level matches the data: 4096 bytes for 64 x 64 followed by 1024
    // for 32 x 32.
    desc.mipmapCount = 1;
    std::unique_ptr<ITextureObject> mipmapped(device->createTexture(desc));
    ASSERT_NE(mipmapped, nullptr);
    // The second level has 8 x 8 blocks of 16 bytes and is taken from the part of the data behind
    // the first level.
    EXPECT_EQ(fakeTexture(*mipmapped).levels[1]->bytes, std::vector<u8>(8 * 8 * 16, 0x11));
}

TEST_F(D3D9Test, FiltersAddressesAndBorderReachTheSampler) {
    ASSERT_TRUE(start());
    TextureObjectDesc desc = textureDesc(16, 16, PF_L8);
    desc.minFilter = TextureFilterLinear;
    desc.mipFilter = TextureFilterNone;
    desc.magFilter = TextureFilterLinear;
    desc.wrapU = TextureWrapClampToBorder;
    desc.wrapV = TextureWrapMirroredRepeat;
    // The value 7 is not a valid wrap mode. It is reported in the log and replaced by plain
    // wrapping instead of failing the creation.
    desc.wrapW = static_cast<TextureWrap>(7);
    desc.borderColor[0] = 1.0f;
    desc.borderColor[3] = 0.5f;
    std::unique_ptr<ITextureObject> texture(device->createTexture(desc));
    ASSERT_NE(texture, nullptr);
    // Unit 2 instead of 0 shows that the unit number is passed on to the sampler calls.
    device->setTexture(2, texture.get());
    EXPECT_EQ(device->getTexture(2), texture.get());
    EXPECT_EQ(fake().samplerState(2, D3DSAMP_MINFILTER), u32{D3DTEXF_LINEAR});
    EXPECT_EQ(fake().samplerState(2, D3DSAMP_MAGFILTER), u32{D3DTEXF_LINEAR});
    EXPECT_EQ(fake().samplerState(2, D3DSAMP_MIPFILTER), u32{D3DTEXF_NONE});
    EXPECT_EQ(fake().samplerState(2, D3DSAMP_ADDRESSU), u32{D3DTADDRESS_BORDER});
    EXPECT_EQ(fake().samplerState(2, D3DSAMP_ADDRESSV), u32{D3DTADDRESS_MIRROR});
    EXPECT_EQ(fake().samplerState(2, D3DSAMP_ADDRESSW), u32{D3DTADDRESS_WRAP});
    // The 1.0 of element 0 becomes 0xFF in the top byte, and the 0.5 of element 3 becomes 127.5,
    // cut to 0x7F, in the lowest.
    EXPECT_EQ(fake().samplerState(2, D3DSAMP_BORDERCOLOR), 0xFF00007Fu);
    // Without an anisotropic filter this state is not written at all, so the fake still holds its
    // marker for states never set.
    EXPECT_EQ(fake().samplerState(2, D3DSAMP_MAXANISOTROPY), RecordingD3D9::Unset);
    EXPECT_NE(log.joined().find("Invalid texture address mode"), std::string::npos);
    // The cache holds a plain pointer. If destruction did not clear it, getTexture would return a
    // dangling one.
    texture.reset(); // a deleted texture leaves the cache
    EXPECT_EQ(device->getTexture(2), nullptr);
}

TEST_F(D3D9Test, DynamicTexturesComeBackEmptyAfterAReset) {
    ASSERT_TRUE(start());
    TextureObjectDesc desc = textureDesc(16, 16, PF_BYTE_BGRA32);
    desc.usage = UsageDynamic | UsageWriteOnly;
    std::vector<u8> pixels(16 * 16 * 4, 0x77);
    desc.data = pixels.data();
    std::unique_ptr<ITextureObject> dynamic(device->createTexture(desc));
    // Only the usage differs between the two textures, so the different outcome after the reset
    // comes from their memory pools.
    desc.usage = UsageStatic;
    std::unique_ptr<ITextureObject> managed(device->createTexture(desc));
    ASSERT_NE(dynamic, nullptr);
    ASSERT_NE(managed, nullptr);
    EXPECT_FALSE(static_cast<D3D9BaseTexture&>(*dynamic).isManaged());
    // Direct3D refuses a reset while resources in the default pool exist, so this texture has to
    // be released and created anew. Managed ones survive the reset.
    EXPECT_EQ(fakeTexture(*dynamic).pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(fakeTexture(*dynamic).usage, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    IDirect3DBaseTexture9* const managedBefore =
        static_cast<D3D9BaseTexture&>(*managed).getD3DTexture();

    loseDevice();
    window->swapBuffers();
    ASSERT_FALSE(D3D9RenderWindow::isDeviceLost());
    // The texture exists again but holds zeros, as its pixels are not kept for it. Whoever fills a
    // dynamic texture has to upload again after a loss.
    EXPECT_EQ(fakeTexture(*dynamic).levels[0]->bytes, std::vector<u8>(16 * 16 * 4, 0));
    // The same pointer as before shows that the managed texture was left alone and not created
    // again with the same contents.
    EXPECT_EQ(static_cast<D3D9BaseTexture&>(*managed).getD3DTexture(), managedBefore);
    EXPECT_EQ(fakeTexture(*managed).levels[0]->bytes, pixels);
}

TEST_F(D3D9Test, TextureCreationFailuresAreReported) {
    ASSERT_TRUE(start());
    std::vector<u8> pixels(64 * 64 * 4);
    TextureObjectDesc target = textureDesc(64, 64, PF_BYTE_BGRA32);
    target.usage = UsageRenderTarget;
    // The data pointer is what makes this case fail: pixels cannot be uploaded into a render
    // target at creation.
    target.data = pixels.data();
    const struct {
        TextureObjectDesc desc;
        const char* message;
    } cases[] = {
        {target, "D3D9BaseTexture::init: Texture upload not supported for render targets and "
                 "depth textures"},
        {textureDesc(64, 64, PF_UNKNOWN), "D3D9BaseTexture::init: Requested texture format not "
                                          "supported"},
        {textureDesc(64, 64, PF_BYTE_BGRA32, static_cast<TextureType>(9)),
         "D3D9BaseTexture::createTextureObject: Unknown texture type"},
    };
    for (const auto& c : cases) {
        log.pieces.clear();
        // The error is cleared for each case, so the check after the loop speaks only for the last
        // one, the unknown type.
        device->setLastError(RenderErrorNone);
        EXPECT_EQ(device->createTexture(c.desc), nullptr);
        EXPECT_NE(log.joined().find(c.message), std::string::npos) << c.message;
    }
    EXPECT_EQ(device->getLastError(), 0u); // an unknown type is not a device error
    // From here the fake refuses the call itself, which unlike the unknown type does set the
    // device's error.
    hub().script.failingCalls = {"CreateTexture"};
    EXPECT_EQ(device->createTexture(textureDesc(8, 8, PF_L8)), nullptr);
    EXPECT_EQ(device->getLastError(), 8u);
}

TEST_F(D3D9Test, TexturesLockWholeLevelsAndVolumesBoxes) {
    ASSERT_TRUE(start());
    TextureObjectDesc desc = textureDesc(32, 16, PF_BYTE_BGRA32);
    std::unique_ptr<ITextureObject> flat(device->createTexture(desc));
    LockedBox box;
    // Level 1 of a 32 x 16 texture is 16 x 8. Its row pitch is 16 pixels of 4 bytes, 64 bytes, and
    // the slice pitch is 0 because there are no slices.
    ASSERT_NE(flat->lock(0, 1, 0, 0, 16, 8, 0, 1, LockDiscard, &box), nullptr);
    EXPECT_EQ(box.width, 16u);
    EXPECT_EQ(box.rowPitch, 64u);
    EXPECT_EQ(box.slicePitch, 0u);
    EXPECT_EQ(fakeTexture(*flat).levels[1]->lastLockFlags, D3DLOCK_DISCARD);
    flat->unlock(&box);
    EXPECT_FALSE(fakeTexture(*flat).levels[1]->locked);

    desc = textureDesc(8, 8, PF_L8, TextureTypeVolume);
    desc.depth = 4;
    std::unique_ptr<ITextureObject> volume(device->createTexture(desc));
    ASSERT_NE(volume->lock(0, 0, 0, 0, 8, 8, 0, 4, LockReadOnly, &box), nullptr);
    EXPECT_EQ(box.depth, 4u);
    // One slice of 8 x 8 pixels at one byte each is 64 bytes, the step from one depth layer to the
    // next.
    EXPECT_EQ(box.slicePitch, 64u);
    volume->unlock(&box);
    // Binding a volume texture as a render target is turned down by the return value.
    EXPECT_FALSE(static_cast<D3D93DTexture&>(*volume).bindRenderTarget(0, 0, 0));
}
