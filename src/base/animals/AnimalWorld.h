#pragma once

#include "base/geometry/BoundingAxisAlignedBox.h"
#include "base/util/MathTypes.h"

class AudioSource;
class DetourNavigationMeshQuery;
class IAnimalRaycaster;
class IProximityQuery;
class NavigationMesh;
class RawTransformGroup;

struct FeedingPlace {
    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 direction{0.0f, 0.0f, 0.0f};
    f32 amount = 0.0f;
    // An animal has picked the place and walks to it or eats at it.
    bool reserved = false;
};

// The milking place of a herd with its doors and sounds; recorded, not used by the animals.
struct MilkingPlace {
    Vector3 position1{0.0f, 0.0f, 0.0f};
    Vector3 direction1{0.0f, 0.0f, 0.0f};
    Vector3 position2{0.0f, 0.0f, 0.0f};
    Vector3 direction2{0.0f, 0.0f, 0.0f};
    AudioSource* robotSound = nullptr;
    RawTransformGroup* entryDoor1 = nullptr;
    RawTransformGroup* entryDoor2 = nullptr;
    f32 entryDoor1ClosedAngle = 0.0f;
    f32 entryDoor2ClosedAngle = 0.0f;
    f32 entryOpeningAngle = 0.0f;
    RawTransformGroup* exitDoor1 = nullptr;
    RawTransformGroup* exitDoor2 = nullptr;
    f32 exitDoor1ClosedAngle = 0.0f;
    f32 exitDoor2ClosedAngle = 0.0f;
    f32 exitOpeningAngle = 0.0f;
    AudioSource* entryDoorSound = nullptr;
    AudioSource* exitDoorSound = nullptr;
};

struct AnimalThreat {
    u32 priority = 0;
    Vector3 position{0.0f, 0.0f, 0.0f};
    f32 radius = 0.0f;
};

// What the animals of one husbandry share. Times in milliseconds, the daytime counted
// from midnight.
struct AnimalWorld {
    static constexpr u32 MaxFeedingPlaces = 25;
    static constexpr u32 MaxThreats = 4;
    static constexpr f32 DayStart = 18000000.0f; // 05:00
    static constexpr f32 DayEnd = 79200000.0f;   // 22:00

    f32 daytime = 43200000.0f;
    // Null once the navigation node is gone: the animals then find no paths or points.
    NavigationMesh* navigationMesh = nullptr;
    DetourNavigationMeshQuery* navigationQuery = nullptr;
    IProximityQuery* proximityQuery = nullptr;
    BoundingAxisAlignedBox area;
    u32 feedingPlaceCount = 0;
    FeedingPlace feedingPlaces[MaxFeedingPlaces];
    u32 milkingPlaceCount = 0;
    MilkingPlace milkingPlace;
    f32 groundProbeHeight = 0.0f;
    // Casts the ground rays; never null once the husbandry has set it up.
    IAnimalRaycaster* raycaster = nullptr;
    u32 threatCount = 0;
    AnimalThreat threats[MaxThreats];
    bool canEatDuringNight = true;
    f32 sleepTimeMin = 15000.0f;
    f32 sleepTimeMax = 25000.0f;
    f32 chewTimeMin = 7000.0f;
    f32 chewTimeMax = 15000.0f;
    f32 eatTimeMin = 7000.0f;
    f32 eatTimeMax = 15000.0f;
    bool handleThreats = false;
    f32 threatAwarenessRadius = 0.0f;

    // 05:00 to 22:00, both ends included.
    bool isDay() const { return daytime >= DayStart && daytime <= DayEnd; }
};
