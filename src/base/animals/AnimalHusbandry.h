#pragma once

#include "base/animals/Animal.h"
#include "base/animals/AnimalEntity.h"
#include "base/animals/AnimalWorld.h"
#include "base/animals/IAnimalRaycaster.h"
#include "base/animals/IProximityQuery.h"
#include "base/core/Entity.h"
#include "base/core/Updateable.h"
#include "base/scene/Node.h"

#include <functional>
#include <memory>
#include <string>

class AudioSource;
class IStreamingCallback;
class NavigationMeshScenegraphNode;
class RawTransformGroup;
class TransformGroup;

// One herd area: up to two animal types read from an XML description, up to 25 animals of
// each on a navigation mesh, feeding places, a milking place and reported threats. Every
// frame it ticks each animal's behaviour tree, steps its locomotion, refreshes who stands
// near whom and lets the herd call out by day. Main thread only.
class AnimalHusbandry : public Entity,
                        public Updateable,
                        public IProximityQuery,
                        public Node::DeleteListener {
public:
    static constexpr u32 ScriptClassId = 29;
    static constexpr u32 ClassBit = 0x800000;
    static constexpr u32 MaxTypes = 2;
    static constexpr u32 MaxAnimalsPerType = 25;
    static constexpr u32 MaxYells = 4;
    static constexpr u32 PerceivedPerFrame = 5;
    static constexpr f32 CameraRange = 85.0f;

    // What the husbandry takes from the running engine; tests give their own.
    struct Services {
        // The root node of the first viewport: the husbandry's node goes below it.
        RawTransformGroup* viewportRoot = nullptr;
        // Queues the background load of an asset scene; owns the callback from then on.
        std::function<void(const char* fileName, IStreamingCallback* callback)> requestAsset;
        // The world position of the first viewport's camera; false without one.
        std::function<bool(Vector3& position)> cameraPosition;
        IAnimalRaycaster* raycaster = nullptr;
    };
    using ServicesSource = Services (*)();
    // The engine's viewport, streaming manager, camera and physics, made by the source the
    // engine registers; none of them before it does.
    static Services engineServices();
    static void setEngineServices(ServicesSource source);

    AnimalHusbandry(const char* name, NavigationMeshScenegraphNode* navigationNode,
                    const char* fileName, f32 groundProbeHeight, bool keepProxies,
                    const Services& services);
    ~AnimalHusbandry() override;

    void addAnimalEntities(u32 count, u32 typeIndex);
    void removeAnimalEntities(u32 count, u32 typeIndex);
    // The new place's index; 0 when all 25 exist.
    u32 addFeedingPlace(const Vector3& position, const Vector3& direction, f32 amount);
    // Sets the amount of an existing place; nothing for another index.
    void updateFeedingPlace(u32 index, f32 amount);
    u32 addMilkingPlace(const Vector3& position1, const Vector3& direction1,
                        const Vector3& position2, const Vector3& direction2);
    void setMilkingPlaceDoors(u32 index, RawTransformGroup* entryDoor1, RawTransformGroup* entryDoor2,
                              f32 entryOpeningAngle, RawTransformGroup* exitDoor1,
                              RawTransformGroup* exitDoor2, f32 exitOpeningAngle);
    void reportAnimalThreat(const Vector3& position, f32 radius, u32 priority);
    void setDaytime(f32 daytime) { world.daytime = daytime; }

    void update(f32 dt) override;
    bool isPositionOccupied(const Vector3& position, f32 radius, u32 typeIndex,
                            u32 indexInType) override;
    // The husbandry lets go of every node it keeps that a script deletes: an animal whose
    // skeleton, mesh, proxy or mover goes leaves the herd (the rest of its body with it),
    // a sound that goes is no longer played, and without its root node the herd stops.
    void onNodeDeleted(Node* node) override;

    // The asset load of a type: its root arrived (taken over), it failed (the herd then
    // never becomes ready), or its request ended, told or not (the type forgets it).
    void onAssetLoaded(u32 typeIndex, TransformGroup* root);
    void onAssetFailed(u32 typeIndex, const std::string& fileName);
    void onAssetRequestEnded(u32 typeIndex);

    bool isValid() const { return valid; }
    bool areAnimalsReady() const { return animalsReady; }
    u32 getNumAnimalTypes() const { return numAnimalTypes; }
    u32 getAnimalCount(u32 typeIndex) const { return animalCount[typeIndex]; }
    u32 getPendingAnimals(u32 typeIndex) const { return pendingAnimals[typeIndex]; }
    const Animal& getAnimalType(u32 typeIndex) const { return animalTypes[typeIndex]; }
    AnimalEntity& getAnimal(u32 typeIndex, u32 index) {
        return animals[typeIndex * MaxAnimalsPerType + slotOrder[typeIndex][index]];
    }
    AnimalWorld& getWorld() { return world; }
    TransformGroup* getRootNode() const { return rootNode; }
    u32 getYellCount(u32 typeIndex) const { return yellCount[typeIndex]; }
    AudioSource* getYellSound(u32 typeIndex, u32 index) const { return yellSounds[typeIndex][index]; }
    f32 getYellTimer(u32 typeIndex) const { return yellTimer[typeIndex]; }
    u32 getYellAnimalCursor(u32 typeIndex) const { return yellAnimalCursor[typeIndex]; }
    const AnimalSoundDesc& getMilkRobotSound() const { return milkRobotSound; }

private:
    // Deletes the type's asset scene, if it has one.
    void releaseAsset(Animal& type);
    void readFile(const char* fileName);
    void readType(class AnimalFileKeys& keys, u32 typeIndex, const std::string& folder,
                  u32& locomotionFiles);
    void readYells(AnimalFileKeys& keys, const std::string& element, u32 typeIndex,
                   const std::string& folder);
    bool createOneAnimal(u32 typeIndex);
    // Takes animal index of the type down and closes its gap in the type's order; nodes at
    // or below dying are left to that node's deletion.
    void removeAnimal(u32 typeIndex, u32 index, Node* dying);
    // Every animal and sound; dying as for removeAnimal.
    void releaseAnimalsAndSounds(Node* dying);
    void forgetSound(Node* node);
    void forgetYell(u32 typeIndex, u32 index);
    void forgetMilkingNode(Node* node);
    void watch(Node* node);
    void unwatch(Node* node);
    // The milking place's four doors, nodes of the script's.
    void watchDoors(bool on);
    void createPendingAnimals();
    bool isFarAway() const;
    void perceiveNeighbours(u32 typeIndex);
    void collectNeighbours(AnimalEntity& animal);
    void runYells(u32 typeIndex, f32 dt);
    // Hidden, under the root node, watched for its deletion; none without the root node.
    AudioSource* addSound(const char* name, const AnimalSoundDesc& desc, u32 loops, const Vector3& at);
    // The navigation node's mesh and query as they are now (the node may have been given
    // another mesh since); none once the node is gone.
    void refreshNavigation();
    void releaseNavigation();

    Services services;
    u32 nextAnimalNumber = 0;
    NavigationMeshScenegraphNode* navigationNode;
    TransformGroup* rootNode = nullptr;
    bool valid = false;
    bool animalsReady = false;
    u32 pendingAnimals[MaxTypes] = {};
    u32 numAnimalTypes = 0;
    Animal animalTypes[MaxTypes];
    u32 animalCount[MaxTypes] = {};
    AnimalEntity animals[MaxTypes * MaxAnimalsPerType];
    // The record of each animal of a type, in the type's order: an animal deleted from the
    // middle leaves its record to the end, and the ones after it move up.
    u8 slotOrder[MaxTypes][MaxAnimalsPerType];
    AnimalWorld world;
    AnimalSoundDesc milkRobotSound;
    AnimalSoundDesc milkRobotDoorSound;
    u32 yellCursor[MaxTypes] = {};
    f32 yellTimer[MaxTypes] = {10000.0f, 10000.0f};
    f32 yellMinInterval[MaxTypes] = {};
    f32 yellMaxInterval[MaxTypes] = {};
    u32 yellCount[MaxTypes] = {};
    AudioSource* yellSounds[MaxTypes][MaxYells] = {};
    u32 yellAnimalCursor[MaxTypes] = {};
    bool keepProxies;
    u32 perceptionCursor[MaxTypes] = {};
};
