/*
 * Collects a colour per foliage type or growth state and turns a density map into a small 16-bit
 * image of them. Each setter first registers its layer, and the first one registered decides which
 * density map counts. Generation then reads that map's bits directly, block by block, and stops at
 * the first pixel that yields a colour. It runs to its end within the call; a later isReady copies
 * the finished image into the texture, if one was created.
 */
#include "base/terrain/FoliageStateOverlay.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/TextureObjectDesc.h"
#include "base/core/Entity.h"
#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/FoliageGrowth.h"

#include <algorithm>

namespace {

constexpr char FruitTypeError[] =
    "Error: setting fruit type color with invalid foliage transform group. All transform "
    "groups need to share the same density map\n";
constexpr char GrowthStateError[] =
    "Error: setting growth state color with invalid foliage transform group. All transform "
    "groups need to share the same density map\n";

const FoliageGrowth* asFoliage(const Entity* entity) {
    return dynamic_cast<const FoliageGrowth*>(entity);
}

// Id 0 stands for no layer, and the cast also turns down an id that belongs to some other kind of
// entity, so callers only test for null.
const FoliageGrowth* findFoliage(u32 id) {
    return id != 0 ? asFoliage(EntityManager::getInstance().getEntity(id)) : nullptr;
}

// What the generation needs of the layer registered for one type index.
struct TypeSlot {
    const FoliageGrowth* layer = nullptr;
    // When set, the growth value is taken as 0 and the channel and bit count below are not used.
    bool singleState = true;
    u32 stateChannel = 0;
    u32 stateBits = 0;
};

} // namespace

FoliageStateOverlay::FoliageStateOverlay(const char* name, u32 imageWidth, u32 imageHeight)
    : Overlay(name, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, ScriptClassId),
      imageWidth(imageWidth),
      imageHeight(imageHeight),
      image(static_cast<std::size_t>(imageWidth) * imageHeight) {}

FoliageStateOverlay::~FoliageStateOverlay() = default;

void FoliageStateOverlay::createTexture(IRenderDevice& device) {
    // A texture that exists is kept. If the device returned none the pointer stays empty, so a
    // later call tries again.
    if (texture) return;
    TextureObjectDesc desc;
    desc.mipmapCount = 0;
    desc.width = imageWidth;
    desc.height = imageHeight;
    desc.format = PF_A1R5G5B5;
    desc.usage = UsageDynamic | UsageWriteOnly;
    desc.minFilter = TextureFilterLinear;
    desc.mipFilter = TextureFilterNone;
    desc.magFilter = TextureFilterLinear;
    texture.reset(device.createTexture(desc));
}

// With firstGroup back at 0, the next layer registered chooses the density map anew, which is how
// the overlay moves to another map.
void FoliageStateOverlay::reset() {
    firstGroup = 0;
    std::fill(std::begin(layers), std::end(layers), 0u);
    std::fill(std::begin(fruitTypeColors), std::end(fruitTypeColors), u16{0});
    for (auto& colors : growthStateColors)
        std::fill(std::begin(colors), std::end(colors), u16{0});
}

u8 FoliageStateOverlay::channelToByte(f32 channel) {
    const f32 scaled = channel * 255.0f;
    // Written as a negated comparison so that NaN lands here too. Both range tests come before the
    // cast, because converting a float outside a byte's range is undefined. For example, 0.5 gives
    // 127.5 and so 127.
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 255.0f ? 255 : static_cast<u8>(scaled);
}

u16 FoliageStateOverlay::packColorA1R5G5B5(u8 red, u8 green, u8 blue) {
    // Rounds to the nearest five-bit step: 127 gives 131 >> 3 = 16. For 255 the sum 259 >> 3 is
    // 32, which would spill into the neighbouring channel, hence the limit of 31.
    const auto five = [](u8 c) { return std::min((static_cast<u32>(c) + 4) >> 3, 31u); };
    // The top bit is alpha, so even black is stored as 0x8000 and stays distinct from the 0 of an
    // unmatched pixel. Pure red gives 0x8000 | 31 << 10 = 0xFC00.
    return static_cast<u16>(0x8000 | five(red) << 10 | five(green) << 5 | five(blue));
}

const FoliageGrowth* FoliageStateOverlay::findFirstLayer() const {
    return findFoliage(firstGroup);
}

u32 FoliageStateOverlay::registerLayer(const Entity& entity, const char* error) {
    const FoliageGrowth* const layer = asFoliage(&entity);
    if (layer == nullptr) return NumTypes;
    // A negative index would become a huge unsigned number here, so the one comparison below turns
    // it down as well.
    const u32 type = static_cast<u32>(layer->getTypeIndex());
    if (type >= NumTypes) return NumTypes;
    const FoliageGrowth* const first = findFirstLayer();
    if (first == nullptr) {
        // Also reached when the earlier first layer can no longer be found: the layer now given
        // takes over as the reference.
        firstGroup = entity.getId();
    } else if (first->getGrowthDensityMap() != layer->getGrowthDensityMap()) {
        Log::getInstance().writeText(error);
        return NumTypes;
    }
    // One layer per type index: a later layer with the same index replaces the earlier id, while
    // colours already set for that index stay.
    layers[type] = entity.getId();
    return type;
}

void FoliageStateOverlay::setFruitTypeColor(const Entity& layer, f32 red, f32 green, f32 blue) {
    const u32 type = registerLayer(layer, FruitTypeError);
    if (type < NumTypes)
        fruitTypeColors[type] =
            packColorA1R5G5B5(channelToByte(red), channelToByte(green), channelToByte(blue));
}

void FoliageStateOverlay::setGrowthStateColor(const Entity& layer, u32 stateValue, f32 red,
                                              f32 green, f32 blue) {
    // Tested before registering, so that a call with a bad state value leaves the layer table
    // untouched.
    if (stateValue >= NumStateValues) return;
    const u32 type = registerLayer(layer, GrowthStateError);
    if (type < NumTypes)
        growthStateColors[type][stateValue] =
            packColorA1R5G5B5(channelToByte(red), channelToByte(green), channelToByte(blue));
}

void FoliageStateOverlay::generate(bool growthStates) {
    state = Generating;
    std::fill(image.begin(), image.end(), u16{0});
    const FoliageGrowth* const first = findFirstLayer();
    const DensityMap* const map = first != nullptr ? first->getGrowthDensityMap() : nullptr;
    const u32 size = map != nullptr && map->getBits() != nullptr ? map->getSize() : 0;
    // Without a usable map the image stays all zero but still counts as generated, so isReady
    // uploads a blank picture in place of the old one.
    if (size == 0) {
        state = Generated;
        return;
    }
    TypeSlot slots[NumTypes];
    for (u32 t = 0; t < NumTypes; ++t) {
        const FoliageGrowth* const layer = findFoliage(layers[t]);
        // The map is compared again because a layer may have changed since it was registered. A
        // skipped slot keeps its null layer, and its pixels then yield no colour.
        if (layer == nullptr || layer->getGrowthDensityMap() != map) continue;
        slots[t] = {layer, layer->getNumStates() < 2, layer->getStateChannel(),
                    layer->getStateValueBits()};
    }
    const u8* const bits = map->getBits()->getData();
    const u32 pixelBits = map->getNumChannels();
    const u32 typeBits = map->getNumTypeIndexChannels();
    // The colour a density pixel yields: whether it yields one, and which.
    const auto colorOf = [&](u32 bit, u16& color) {
        // A map without type index channels holds a single type, so its pixels all count as type
        // 0.
        const u32 type = typeBits != 0 ? BitVector::readRange(bits, bit, typeBits) : 0;
        if (type >= NumTypes || slots[type].layer == nullptr) return false;
        const TypeSlot& slot = slots[type];
        if (!growthStates) {
            color = fruitTypeColors[type];
            return true;
        }
        const u32 value =
            slot.singleState ? 0 : BitVector::readRange(bits, bit + slot.stateChannel, slot.stateBits);
        // More than four state bits can give a value beyond the colour table; such a pixel yields
        // nothing and the search moves on to the next.
        if (value >= NumStateValues) return false;
        color = growthStateColors[type][value];
        return true;
    };
    // Blocks of whole density pixels; an image larger than the map gets empty blocks.
    const u32 blockHeight = size / imageHeight;
    const u32 blockWidth = size / imageWidth;
    for (u32 k = 0; k < imageHeight; ++k) {
        // The image is flipped against the map: its row 0 shows the highest z. With a map of 1024
        // and an image height of 128, blocks are 8 rows high, so k = 0 starts at row 1016 and k =
        // 127 at row 0.
        const u32 firstRow = size - (k + 1) * blockHeight;
        for (u32 i = 0; i < imageWidth; ++i) {
            u16 color = 0;
            bool found = false;
            for (u32 z = firstRow; z < firstRow + blockHeight && !found; ++z) {
                const u32 rowBit = (z * size + i * blockWidth) * pixelBits;
                for (u32 x = 0; x < blockWidth && !found; ++x)
                    found = colorOf(rowBit + x * pixelBits, color);
            }
            image[static_cast<std::size_t>(k) * imageWidth + i] = color;
        }
    }
    state = Generated;
}

bool FoliageStateOverlay::isReady() {
    if (state == Generating) return false;
    if (state == Generated && texture) {
        LockedBox box;
        if (texture->lock(0, 0, 0, 0, imageWidth, imageHeight, 0, 1, LockDiscard, &box) !=
            nullptr) {
            // The format is the same on both sides; what can differ is the row length, since the
            // image is packed at two bytes per pixel and the locked texture has its own pitch.
            PixelFormatUtil::convertPixelFormat(reinterpret_cast<const u8*>(image.data()),
                                                PF_A1R5G5B5, imageWidth * 2,
                                                static_cast<u8*>(box.data), PF_A1R5G5B5,
                                                box.rowPitch, imageWidth, imageHeight, 1);
            texture->unlock(&box);
        }
    }
    // Back to Idle, so that each generated image is uploaded once and further calls return true
    // without locking the texture.
    state = Idle;
    return true;
}
