#pragma once

#include "base/render/Overlay.h"

#include <memory>
#include <vector>

class Entity;
class FoliageGrowth;
class IRenderDevice;

// A map image of what grows on the fields: each image pixel takes the colour of the fruit
// type (or of the growth state) that the first matching density pixel of its block holds.
// The foliage layers that give colours must share one density map. Colours are stored as
// A1R5G5B5; a pixel nothing matched stays 0 (transparent).
//
// Layers are kept by entity id and looked up when used, so a layer deleted meanwhile counts
// as never given. Main thread only.
class FoliageStateOverlay : public Overlay {
public:
    static constexpr u32 ScriptClassId = 32;
    static constexpr u32 NumTypes = 16;
    static constexpr u32 NumStateValues = 16;
    static constexpr u32 DefaultImageSize = 128;
    static constexpr u32 MaxImageSize = 8192;

    enum State : u32 { Idle = 0, Generating = 1, Generated = 2 };

    // Both sides from 1 to MaxImageSize.
    FoliageStateOverlay(const char* name, u32 imageWidth, u32 imageHeight);
    ~FoliageStateOverlay() override;

    ITextureObject* getTexture() const override { return texture.get(); }
    // An A1R5G5B5 texture of the image's size, once.
    void createTexture(IRenderDevice& device);

    // Forgets the layers and clears every colour; image, texture and state stay.
    void reset();
    // Ignored for an entity that is not a foliage layer, a type index or state value of 16
    // or more, and (with an error) a layer on another density map than the first one.
    void setFruitTypeColor(const Entity& layer, f32 red, f32 green, f32 blue);
    void setGrowthStateColor(const Entity& layer, u32 stateValue, f32 red, f32 green, f32 blue);
    void generateFruitTypeColors() { generate(false); }
    void generateGrowthStateColors() { generate(true); }
    // Uploads a generated image; false only while a generation runs.
    bool isReady();

    // A colour channel as a byte: times 255, clamped to 0 .. 255, truncated (NaN gives 0).
    static u8 channelToByte(f32 channel);
    // 0x8000 | r5 << 10 | g5 << 5 | b5 with each five-bit value (c + 4) >> 3, at most 31.
    static u16 packColorA1R5G5B5(u8 red, u8 green, u8 blue);

    State getState() const { return state; }
    u32 getImageWidth() const { return imageWidth; }
    u32 getImageHeight() const { return imageHeight; }
    const std::vector<u16>& getImage() const { return image; }
    u16 getFruitTypeColor(u32 type) const { return fruitTypeColors[type]; }
    u16 getGrowthStateColor(u32 type, u32 value) const { return growthStateColors[type][value]; }

private:
    // The layer's slot for registering a colour: its type index, or NumTypes when the
    // colour must be ignored.
    u32 registerLayer(const Entity& layer, const char* error);
    const FoliageGrowth* findFirstLayer() const;
    void generate(bool growthStates);

    u32 firstGroup = 0; // entity ids, 0 for none
    u32 layers[NumTypes] = {};
    u16 fruitTypeColors[NumTypes] = {};
    u16 growthStateColors[NumTypes][NumStateValues] = {};
    u32 imageWidth;
    u32 imageHeight;
    std::unique_ptr<ITextureObject> texture;
    std::vector<u16> image;
    State state = Idle;
};
