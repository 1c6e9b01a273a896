#pragma once

#include "base/animals/AnimalLocomotionConfig.h"

#include <string>

class TransformGroup;

struct AnimalSoundDesc {
    std::string fileName;
    f32 volume = 0.0f;
    f32 range = 0.0f;
    f32 innerRange = 0.0f;
};

// One animal type of a husbandry, read from its "animal" element.
struct Animal {
    // Receives the type's asset scene from the background loader.
    class StreamingCallback;

    // Tiles of the texture atlas along each side at most: a herd shows no more than 50
    // cells of a type (25 animals, mirrored or not), and 256 tiles are 32 pixels of the
    // largest texture.
    static constexpr u32 MaxAtlasTiles = 256;

    f32 radius = 0.0f;
    f32 slowingDistance = 0.0f;
    bool allowMilkingPlace = false;
    bool canSleep = false;
    bool canFeed = false;
    // The loaded asset scene, hidden and owned; null until it arrives.
    TransformGroup* assetRoot = nullptr;
    i32 skeletonIndex = 0;
    i32 meshIndex = 0;
    i32 proxyIndex = -1;
    i32 moverIndex = -1;
    AnimalLocomotionConfig locomotion;
    bool textureMulti = false;
    u32 tileU = 0;
    u32 tileV = 0;
    bool mirrorV = false;
    AnimalSoundDesc walkSound;
    AnimalSoundDesc eatSound;
    // The pending load's callback; null once its request has ended, delivered or not.
    StreamingCallback* loadCallback = nullptr;
};
