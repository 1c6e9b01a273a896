/*
 * Runs a herd: reads its XML description, requests an asset for each animal type, then makes,
 * updates and removes the animals. Animals asked for early are only counted; the first update that
 * finds an asset for each type creates them. Later updates gather neighbours, tick trees and
 * locomotion, and play yells while the camera is near. The herd listens for the deletion of nodes
 * it points to, and onNodeDeleted drops those pointers, so a change to such a pointer must go
 * together with its watch or unwatch.
 */
#include "base/animals/AnimalHusbandry.h"

#include "base/animals/AnimalFileKeys.h"
#include "base/animals/BTRootSelector.h"
#include "base/core/DomXMLFile.h"
#include "base/core/Log.h"
#include "base/core/UpdateableManager.h"
#include "base/geometry/BoundingSphere.h"
#include "base/io/PathUtil.h"
#include "base/loader/IStreamingCallback.h"
#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/navigation/NavigationMesh.h"
#include "base/navigation/NavigationMeshScenegraphNode.h"
#include "base/scene/AudioSource.h"
#include "base/scene/Sample.h"
#include "base/scene/TransformGroup.h"
#include "base/util/Random.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <utility>

// Hands a type's loaded asset to its husbandry, or deletes it when the husbandry is gone.
// The requester's loader owns the callback and deletes it once, told or not: the type
// forgets it then, so that nobody reaches it afterwards.
class Animal::StreamingCallback : public IStreamingCallback {
public:
    StreamingCallback(AnimalHusbandry* husbandry, u32 typeIndex, std::string fileName)
        : husbandry(husbandry), typeIndex(typeIndex), fileName(std::move(fileName)) {}
    // Covers a request that ends without onLoaded being called: the type still forgets the
    // callback. After onLoaded or detach the pointer is null and nothing is reported.
    ~StreamingCallback() override {
        if (husbandry != nullptr) husbandry->onAssetRequestEnded(typeIndex);
    }

    bool onLoaded(TransformGroup* root) override {
        // Cleared before anything else, so that the destructor does not report the end of the
        // request a second time.
        AnimalHusbandry* const receiver = std::exchange(husbandry, nullptr);
        if (receiver == nullptr) {
            // With no husbandry to take it, a root without a parent would leak. One that has a
            // parent belongs to that parent and is left alone.
            if (root != nullptr && root->getParent() == nullptr) delete root;
            return false;
        }
        receiver->onAssetRequestEnded(typeIndex);
        if (root == nullptr) {
            receiver->onAssetFailed(typeIndex, fileName);
            return false;
        }
        receiver->onAssetLoaded(typeIndex, root);
        return true;
    }
    // For a husbandry that dies while its request is still running: the loader keeps the callback,
    // which then has nobody to tell.
    void detach() { husbandry = nullptr; }

private:
    AnimalHusbandry* husbandry;
    u32 typeIndex;
    std::string fileName;
};

namespace {

// Constant initialization makes this null before any dynamic initializer runs, so setting it
// during startup cannot be undone by a later initialization.
constinit AnimalHusbandry::ServicesSource engineSource = nullptr;

// Widens the herd's area below and above only; in x and z it keeps the bounds of the navigation
// mesh.
constexpr f32 AreaMargin = 50.0f;
constexpr f32 InitialYellTimer = 10000.0f;

// Height is ignored and no root is taken, so results must be compared with squared distances:
// points 3 apart in x and 4 in z give 25.
f32 horizontalDistanceSquared(const Vector3& a, const Vector3& b) {
    const f32 dx = a.x - b.x;
    const f32 dz = a.z - b.z;
    return dx * dx + dz * dz;
}

void hide(AudioSource* sound) {
    sound->setVisibility(false);
}

// A sound without a sample, or whose sample has no source, counts as not playing.
bool isPlaying(const AudioSource* sound) {
    const Sample* const sample = sound->getSample();
    IAudioSource* const source = sample != nullptr ? sample->getSource() : nullptr;
    return source != nullptr && source->isPlaying();
}

// The closed angle of a door: its rotation about y.
f32 rotationAboutY(RawTransformGroup* door) {
    // A door of another node class, or no door at all, gives a closed angle of 0.
    auto* const group = dynamic_cast<TransformGroup*>(door);
    return group != nullptr ? group->getRotation().y : 0.0f;
}

Vector3 translationOf(RawTransformGroup* node) {
    if (auto* const group = dynamic_cast<TransformGroup*>(node)) return group->getTranslation();
    const Matrix4& local = node->getLocalTransform();
    return {local[12], local[13], local[14]};
}

Vector3 midpoint(const Vector3& a, const Vector3& b) {
    return (a + b) * 0.5f;
}

} // namespace

// With no source set the parts are empty, which the herd copes with: a ray caster that does
// nothing stands in, asset requests end at once, and the camera counts as far away.
AnimalHusbandry::Services AnimalHusbandry::engineServices() {
    return engineSource != nullptr ? engineSource() : Services{};
}

void AnimalHusbandry::setEngineServices(ServicesSource source) {
    engineSource = source;
}

AnimalHusbandry::AnimalHusbandry(const char* name, NavigationMeshScenegraphNode* navigation,
                                 const char* fileName, f32 groundProbeHeight, bool keep,
                                 const Services& engineParts)
    : Entity(name, true, ScriptClassId), services(engineParts), navigationNode(navigation),
      keepProxies(keep) {
    addClassBits(ClassBit);
    // Static, so it outlives each husbandry whose world points to it; world.raycaster is thus set
    // even without an engine.
    static NullAnimalRaycaster noRaycaster;
    world.raycaster = services.raycaster != nullptr ? services.raycaster : &noRaycaster;
    world.proximityQuery = this;
    world.groundProbeHeight = groundProbeHeight;
    if (navigationNode != nullptr) navigationNode->addDeleteListener(this);
    // Has to run before the area is taken, since it fetches the mesh whose bounds are used below.
    refreshNavigation();
    if (world.navigationMesh != nullptr) {
        world.area.min = world.navigationMesh->getMinimumBound();
        world.area.max = world.navigationMesh->getMaximumBound();
        world.area.min.y -= AreaMargin;
        world.area.max.y += AreaMargin;
    }
    // The slots start in plain order 0, 1, 2 and so on. Removing an animal later reorders this
    // list instead of moving the entities.
    for (auto& order : slotOrder) std::iota(std::begin(order), std::end(order), 0);
    rootNode = new TransformGroup(getName());
    rootNode->addDeleteListener(this);
    if (services.viewportRoot != nullptr) services.viewportRoot->addChild(rootNode, Node::NotFound);
    // Needs the root node made above: the yell sounds are created while reading, and addSound
    // gives null without a root.
    readFile(fileName != nullptr ? fileName : "");
    UpdateableManager::getInstance().addUpdateable(this);
}

AnimalHusbandry::~AnimalHusbandry() {
    // Taken out of the update list first, so that no update reaches the herd while it is being
    // taken apart.
    UpdateableManager::getInstance().removeUpdateable(this);
    releaseAnimalsAndSounds(nullptr);
    watchDoors(false);
    if (rootNode != nullptr) {
        // The herd stops listening before it deletes the node itself; otherwise the deletion would
        // call back into onNodeDeleted.
        rootNode->removeDeleteListener(this);
        delete rootNode;
    }
    for (Animal& type : animalTypes) {
        // The loader owns the callback, so it is only cut off here, not deleted.
        if (type.loadCallback != nullptr) type.loadCallback->detach();
        releaseAsset(type);
    }
    releaseNavigation();
}

// Fetched anew before use, so that a mesh or query the node has exchanged since is picked up.
// Without a node the pointers stay null, as releaseNavigation left them.
void AnimalHusbandry::refreshNavigation() {
    if (navigationNode == nullptr) return;
    world.navigationMesh = navigationNode->getNavigationMesh();
    world.navigationQuery = navigationNode->getQuery();
}

void AnimalHusbandry::releaseNavigation() {
    if (navigationNode != nullptr) navigationNode->removeDeleteListener(this);
    navigationNode = nullptr;
    world.navigationMesh = nullptr;
    world.navigationQuery = nullptr;
}

// Null is accepted, because the lists passed in hold null for parts an animal or a milking place
// lacks.
void AnimalHusbandry::watch(Node* node) {
    if (node != nullptr) node->addDeleteListener(this);
}

void AnimalHusbandry::unwatch(Node* node) {
    if (node != nullptr) node->removeDeleteListener(this);
}

// Works on the door pointers as they are now: call it with false before replacing them and with
// true afterwards.
void AnimalHusbandry::watchDoors(bool on) {
    const MilkingPlace& place = world.milkingPlace;
    for (RawTransformGroup* const door : {place.entryDoor1, place.entryDoor2, place.exitDoor1,
                                          place.exitDoor2})
        on ? watch(door) : unwatch(door);
}

// A node may hold several places (a script can hand one node over as two doors, or an
// animal's node as a door): each call lets go of all of them.
void AnimalHusbandry::onNodeDeleted(Node* node) {
    // No return here or after the milking place, as the same node may also be an animal's or a
    // sound's.
    if (node == navigationNode) releaseNavigation();
    forgetMilkingNode(node);
    if (node == rootNode) {
        // The animals' nodes and the sounds go with it: the herd stops.
        releaseAnimalsAndSounds(rootNode);
        // Set to null so that the destructor does not delete the node again; clearing valid stops
        // updates as well as adding and removing animals.
        rootNode = nullptr;
        valid = false;
        return;
    }
    forgetSound(node);
    // A script may delete an asset by its id: the type then has none, as before its load.
    for (Animal& type : animalTypes)
        if (node == type.assetRoot) {
            // Only forgotten, as its deletion is under way already. Before the herd is ready,
            // update goes on waiting; afterwards createAnimal refuses this type.
            type.assetRoot = nullptr;
            return;
        }
    for (u32 t = 0; t < MaxTypes; ++t) {
        for (u32 i = 0; i < animalCount[t]; ++i) {
            const AnimalEntity& animal = getAnimal(t, i);
            if (node == animal.skeletonNode || node == animal.meshNode ||
                node == animal.proxyNode || node == animal.moverNode) {
                // Losing any one body node ends the whole animal. The node is passed on as dying,
                // so that what hangs at or below it is left to its own deletion.
                removeAnimal(t, i, node);
                return; // a node is part of one animal only
            }
        }
    }
}

void AnimalHusbandry::forgetSound(Node* node) {
    for (u32 t = 0; t < MaxTypes; ++t) {
        for (u32 i = 0; i < animalCount[t]; ++i) {
            AnimalState& state = getAnimal(t, i).state;
            if (node == state.walkSound) state.walkSound = nullptr;
            if (node == state.eatSound) state.eatSound = nullptr;
        }
        // Runs from the end because forgetYell closes the gap; counting up would skip the sound
        // that moves into the freed place.
        for (u32 i = yellCount[t]; i-- > 0;)
            if (node == yellSounds[t][i]) forgetYell(t, i);
    }
}

// Keeps the used entries together at the front. With four sounds and index 1, entries 2 and 3 move
// to 1 and 2, the count becomes 3 and entry 3 is null. A cursor that stood at 3 returns to 0.
void AnimalHusbandry::forgetYell(u32 t, u32 index) {
    AudioSource** const sounds = yellSounds[t];
    std::copy(sounds + index + 1, sounds + yellCount[t], sounds + index);
    sounds[--yellCount[t]] = nullptr;
    if (yellCursor[t] >= yellCount[t]) yellCursor[t] = 0;
}

void AnimalHusbandry::forgetMilkingNode(Node* node) {
    MilkingPlace& place = world.milkingPlace;
    for (RawTransformGroup** const door : {&place.entryDoor1, &place.entryDoor2, &place.exitDoor1,
                                           &place.exitDoor2})
        if (node == *door) *door = nullptr;
    for (AudioSource** const sound : {&place.robotSound, &place.entryDoorSound, &place.exitDoorSound})
        if (node == *sound) *sound = nullptr;
}

// The animal leaves the herd's lists before its nodes are deleted: their delete listeners
// may run scripts that add, remove or delete animals of this herd.
void AnimalHusbandry::removeAnimal(u32 t, u32 index, Node* dying) {
    AnimalEntity& animal = getAnimal(t, index);
    // The herd stops listening first, or deleting these nodes would lead back into removeAnimal
    // for an animal that is already going.
    for (Node* const node : animal.keptNodes()) unwatch(node);
    u8* const order = slotOrder[t];
    // The removed slot moves just behind the live ones, and the others keep their order. With
    // slots 0, 1, 2, 3 and index 1 the list becomes 0, 2, 3, 1: slot 1 is the next to be reused.
    // The entities stay where they are in memory, so the reference above still names the removed
    // animal.
    std::rotate(order + index, order + index + 1, order + animalCount[t]);
    --animalCount[t];
    // Those behind moved down by one, and their stored number must follow, since
    // isPositionOccupied uses it to leave out the asking animal.
    for (u32 i = index; i < animalCount[t]; ++i) getAnimal(t, i).state.indexInType = i;
    for (u32* const cursor : {&perceptionCursor[t], &yellAnimalCursor[t]}) {
        // Keeps each cursor on the animal it pointed to: with index 1 removed, cursor 3 becomes 2.
        // One left past the end starts again at 0, which keeps it a valid index.
        if (*cursor > index) --*cursor;
        if (*cursor >= animalCount[t]) *cursor = 0;
    }
    destroyAnimal(animal, dying);
}

void AnimalHusbandry::releaseAnimalsAndSounds(Node* dying) {
    for (u32 t = 0; t < MaxTypes; ++t) {
        while (animalCount[t] > 0) removeAnimal(t, animalCount[t] - 1, dying);
        // The sounds are only let go here, not deleted: they were made below the root node and go
        // with it.
        for (u32 i = 0; i < yellCount[t]; ++i) unwatch(std::exchange(yellSounds[t][i], nullptr));
        yellCount[t] = 0;
    }
    MilkingPlace& place = world.milkingPlace;
    for (AudioSource** const sound : {&place.robotSound, &place.entryDoorSound, &place.exitDoorSound})
        unwatch(std::exchange(*sound, nullptr));
}

void AnimalHusbandry::readFile(const char* fileName) {
    const std::string name = fileName;
    // Paths in the file are relative to its own folder. "herds/cows.xml" gives "herds/"; a name
    // without a slash gives an empty folder, because npos + 1 wraps to 0.
    const std::string folder = name.substr(0, name.rfind('/') + 1);
    DomXMLFile file("AnimalHusbandry", fileName, false, false);
    if (!file.isLoaded()) {
        Log::getInstance().writeText("Error: Can't load file '").writeText(fileName).writeText("'.\n");
        return;
    }
    AnimalFileKeys keys(file);
    numAnimalTypes = keys.childCount("animalHusbandry.animals", MaxTypes);
    u32 locomotionFiles = 0;
    for (u32 t = 0; t < numAnimalTypes; ++t) readType(keys, t, folder, locomotionFiles);
    // readType counts a type only when it names both an asset and a locomotion file, so one
    // incomplete type makes the whole herd invalid.
    valid = locomotionFiles == numAnimalTypes;
}

namespace {

void readSound(const AnimalFileKeys& keys, const std::string& element, const std::string& folder,
               AnimalSoundDesc& sound, bool keepNameWhenAbsent) {
    // keepNameWhenAbsent is for descriptions shared by several elements: an element without a file
    // name then leaves the name read earlier in place.
    const char* const file = keys.text(element + "#filename");
    if (file != nullptr)
        resolveRelativePath(folder, file, sound.fileName);
    else if (!keepNameWhenAbsent)
        sound.fileName.clear();
    sound.volume = keys.getFloat(element + "#volume");
    sound.range = keys.getFloat(element + "#range");
    sound.innerRange = keys.getFloat(element + "#innerRange");
}

// The atlas tiles along one side ("tileU" or "tileV"), 0 when absent or negative; a count
// above the bound is cut to it with a warning.
u32 readAtlasTiles(const AnimalFileKeys& keys, const std::string& element, const char* side,
                   u32 t) {
    const i32 tiles = keys.getInt(element + ".assets.texture#" + side, 0);
    if (tiles <= static_cast<i32>(Animal::MaxAtlasTiles))
        return static_cast<u32>(std::max(tiles, 0));
    Log::getInstance()
        .writeText("Warning: Animal type ")
        .writeUInt(t)
        .writeText(": texture ")
        .writeText(side)
        .writeText(" ")
        .writeInt(tiles)
        .writeText(" is above ")
        .writeUInt(Animal::MaxAtlasTiles)
        .writeText("; ")
        .writeUInt(Animal::MaxAtlasTiles)
        .writeText(" is used.\n");
    return Animal::MaxAtlasTiles;
}

} // namespace

void AnimalHusbandry::readType(AnimalFileKeys& keys, u32 t, const std::string& folder,
                               u32& locomotionFiles) {
    const std::string e = AnimalFileKeys::expand("animalHusbandry.animals.animal(%d)", "", t);
    Animal& type = animalTypes[t];
    type.radius = keys.getFloat(e + "#radius");
    // The values put into world here and below exist once for the herd, so those of the type read
    // last hold for all types.
    world.threatAwarenessRadius = keys.getFloat(e + "#threatAwarenessRadius");
    world.handleThreats = keys.getBool(e + "#handleThreats");
    type.slowingDistance = keys.getFloat(e + "#slowingDistance");
    type.allowMilkingPlace = keys.getBool(e + "#allowMilkingPlace");
    type.canFeed = keys.getBool(e + "#canFeed");
    type.canSleep = keys.getBool(e + "#canSleep");
    world.canEatDuringNight = keys.getBool(e + "#canEatDuringNight");
    world.sleepTimeMin = keys.getFloat(e + "#sleepTimeMin");
    world.sleepTimeMax = keys.getFloat(e + "#sleepTimeMax");
    world.chewTimeMin = keys.getFloat(e + "#chewTimeMin");
    world.chewTimeMax = keys.getFloat(e + "#chewTimeMax");
    world.eatTimeMin = keys.getFloat(e + "#eatTimeMin");
    world.eatTimeMax = keys.getFloat(e + "#eatTimeMax");
    const char* const asset = keys.text(e + ".assets#filename");
    // Leaves before the locomotion file is counted, which makes the herd invalid.
    if (asset == nullptr) return;
    std::string assetFile;
    resolveRelativePath(folder, asset, assetFile);
    // Stored before the request is made, because the request may end inside the call and clear the
    // pointer; storing it afterwards would bring back a deleted callback.
    type.loadCallback = new Animal::StreamingCallback(this, t, assetFile);
    // Without a loader the callback is deleted at once, and its destructor sets type.loadCallback
    // back to null.
    if (services.requestAsset)
        services.requestAsset(assetFile.c_str(), type.loadCallback);
    else
        delete type.loadCallback;
    // Both default to 0. If the file gives neither, skeleton and mesh name the same child, and
    // assetHasBody refuses the type.
    type.skeletonIndex = keys.getInt(e + ".assets#skeletonIndex", 0);
    type.meshIndex = keys.getInt(e + ".assets#meshIndex", 0);
    // The default of -1 means that the asset has no such child.
    type.proxyIndex = keys.getInt(e + ".assets#proxyIndex", -1);
    type.moverIndex = keys.getInt(e + ".assets#moverIndex", -1);
    type.textureMulti = keys.getBool(e + ".assets.texture#multi");
    type.tileU = readAtlasTiles(keys, e, "tileU", t);
    type.tileV = readAtlasTiles(keys, e, "tileV", t);
    type.mirrorV = keys.getBool(e + ".assets.texture#mirrorV");
    if (const char* const locomotion = keys.text(e + ".locomotion#filename")) {
        std::string locomotionFile;
        resolveRelativePath(folder, locomotion, locomotionFile);
        readLocomotionConfig(locomotionFile.c_str(), type.locomotion);
        ++locomotionFiles;
    }
    readSound(keys, e + ".audio.walk", folder, type.walkSound, false);
    readSound(keys, e + ".audio.eat", folder, type.eatSound, false);
    readSound(keys, e + ".audio.milkRobot", folder, milkRobotSound, true);
    readSound(keys, e + ".audio.milkRobotDoor", folder, milkRobotDoorSound, true);
    readYells(keys, e, t, folder);
}

void AnimalHusbandry::readYells(AnimalFileKeys& keys, const std::string& e, u32 t,
                                const std::string& folder) {
    const std::string yells = e + ".audio.yells";
    AnimalSoundDesc yell;
    // Volume and ranges are read once and shared by all yells of the type; only the file name
    // changes in the loop.
    readSound(keys, yells, folder, yell, true);
    yellMinInterval[t] = keys.getFloat(yells + "#minInterval");
    yellMaxInterval[t] = keys.getFloat(yells + "#maxInterval");
    const u32 count = keys.childCount(yells, MaxYells);
    for (u32 i = 0; i < count; ++i) {
        const char* const file = keys.text(AnimalFileKeys::expand("%s.yell(%d)#filename", yells, i));
        // An entry without a file is passed over without leaving a hole, since yellCount goes up
        // only when a sound is stored.
        if (file == nullptr) continue;
        resolveRelativePath(folder, file, yell.fileName);
        yellSounds[t][yellCount[t]++] = addSound("AnimalYellAudio", yell, 1, {0.0f, 0.0f, 0.0f});
    }
}

AudioSource* AnimalHusbandry::addSound(const char* name, const AnimalSoundDesc& desc, u32 loops,
                                       const Vector3& at) {
    // Without its root node (a script deleted it) the herd makes no sound nodes: nothing
    // would hold them.
    if (rootNode == nullptr) return nullptr;
    auto* const sound = new AudioSource(name, desc.fileName.c_str(), desc.range, desc.innerRange,
                                        desc.volume, loops, nullptr);
    // Starts hidden; runYells, for one, shows a yell only when it is to be heard.
    hide(sound);
    sound->setTranslation(at);
    rootNode->addChild(sound, Node::NotFound);
    // Watched from the start, so that a script deleting the sound leaves no pointer to it in the
    // herd.
    watch(sound);
    return sound;
}

// The loader deletes the callback after this, so the destructor of the herd must no longer find it
// in the type.
void AnimalHusbandry::onAssetRequestEnded(u32 typeIndex) {
    animalTypes[typeIndex].loadCallback = nullptr;
}

// The herd is refused whole: it never becomes ready, so no animal of any type is made.
void AnimalHusbandry::onAssetFailed(u32 typeIndex, const std::string& fileName) {
    Log::getInstance()
        .writeText("Error: Animal husbandry '")
        .writeText(getName())
        .writeText("': the asset of animal type ")
        .writeUInt(typeIndex)
        .writeText(" did not load ('")
        .writeText(fileName.c_str())
        .writeText("'); the herd gets no animals.\n");
}

void AnimalHusbandry::onAssetLoaded(u32 typeIndex, TransformGroup* root) {
    Animal& type = animalTypes[typeIndex];
    // The herd takes the asset over, so it must not be deleted along with a former parent.
    if (root->getParent() != nullptr) root->unlink();
    // The asset is only the pattern from which animals are cloned and is not itself shown.
    root->setVisibility(false);
    releaseAsset(type);
    type.assetRoot = root;
    root->addDeleteListener(this);
}

void AnimalHusbandry::releaseAsset(Animal& type) {
    if (type.assetRoot == nullptr) return;
    // Without this, the deletion on the next line would come back through onNodeDeleted.
    type.assetRoot->removeDeleteListener(this);
    delete type.assetRoot;
    type.assetRoot = nullptr;
}

bool AnimalHusbandry::createOneAnimal(u32 t) {
    if (animalCount[t] >= MaxAnimalsPerType || rootNode == nullptr) return false;
    // The entry just behind the live animals is the first free slot, perhaps one that removeAnimal
    // has put there.
    AnimalEntity& animal = getAnimal(t, animalCount[t]);
    if (!createAnimal(animal, animalTypes[t], t, animalCount[t], rootNode, keepProxies,
                      nextAnimalNumber, world))
        return false;
    // Only a finished animal is watched; after a refusal there are no nodes to listen to.
    for (Node* const node : animal.keptNodes()) watch(node);
    ++nextAnimalNumber;
    // Raised last, so that the search for a starting spot does not yet count this animal among the
    // others.
    ++animalCount[t];
    return true;
}

void AnimalHusbandry::addAnimalEntities(u32 count, u32 t) {
    if (!valid || count == 0 || t >= numAnimalTypes) return;
    refreshNavigation();
    if (!animalsReady) {
        // Adds no more than fits, so the sum stops at the largest u32 instead of wrapping:
        // 4294967290 plus 10 becomes 4294967295.
        pendingAnimals[t] += std::min(count, UINT32_MAX - pendingAnimals[t]);
        return;
    }
    // Ends at the first animal that cannot be made, as when the type is full or has no asset.
    for (u32 i = 0; i < count && createOneAnimal(t); ++i) {
    }
}

void AnimalHusbandry::removeAnimalEntities(u32 count, u32 t) {
    if (!valid || count == 0 || t >= numAnimalTypes) return;
    if (!animalsReady) {
        // Taking off more than is pending leaves 0 instead of wrapping below it.
        pendingAnimals[t] -= std::min(count, pendingAnimals[t]);
        return;
    }
    for (u32 i = 0; i < count && animalCount[t] > 0; ++i) removeAnimal(t, animalCount[t] - 1, nullptr);
}

void AnimalHusbandry::createPendingAnimals() {
    for (u32 t = 0; t < numAnimalTypes; ++t) {
        // The pending count may exceed what a type can hold, so it is cut to the free slots here.
        // The subtraction cannot wrap, because createOneAnimal stops at MaxAnimalsPerType.
        const u32 wanted = std::min(pendingAnimals[t], MaxAnimalsPerType - animalCount[t]);
        for (u32 i = 0; i < wanted && createOneAnimal(t); ++i) {
        }
    }
}

bool AnimalHusbandry::isFarAway() const {
    Vector3 camera{0.0f, 0.0f, 0.0f};
    // With no camera the herd counts as far away: no yells are played and locomotion is told so.
    if (!services.cameraPosition || !services.cameraPosition(camera)) return true;
    return !world.area.intersects(BoundingSphere(camera, CameraRange));
}

void AnimalHusbandry::update(f32 dt) {
    if (!valid) return;
    refreshNavigation();
    if (!animalsReady) {
        // A single missing asset holds back all types. After a failed load the herd goes on
        // returning here.
        for (u32 t = 0; t < numAnimalTypes; ++t)
            if (animalTypes[t].assetRoot == nullptr) return;
        // Set for good, so the pending animals are created once. Their first tick comes with the
        // next update.
        animalsReady = true;
        createPendingAnimals();
        return;
    }
    const bool farAway = isFarAway();
    // Done for all types before any animal moves, so the positions compared come from the same
    // moment.
    for (u32 t = 0; t < numAnimalTypes; ++t) perceiveNeighbours(t);
    for (u32 t = 0; t < numAnimalTypes; ++t) {
        for (u32 i = 0; i < animalCount[t]; ++i) {
            AnimalEntity& animal = getAnimal(t, i);
            // The tree runs before locomotion, so what it decides takes effect in the same update.
            animal.scheduler.tick();
            animal.locomotion.update(dt, farAway);
        }
        if (!farAway) runYells(t, dt);
    }
    // Threats last for one update. A lasting danger has to be reported again each time.
    world.threatCount = 0;
}

void AnimalHusbandry::perceiveNeighbours(u32 t) {
    const u32 count = animalCount[t];
    // Spreads the work over updates, taking up where the last one stopped. If four were allowed
    // per frame, ten animals would go 0 to 3, 4 to 7, then 8, 9, 0, 1. An empty type skips the
    // loop, so there is no division by zero.
    for (u32 n = 0; n < std::min(count, PerceivedPerFrame); ++n) {
        collectNeighbours(getAnimal(t, perceptionCursor[t]));
        perceptionCursor[t] = (perceptionCursor[t] + 1) % count;
    }
}

void AnimalHusbandry::collectNeighbours(AnimalEntity& a) {
    AnimalState& state = a.state;
    state.neighbourCount = 0;
    const f32 ownRadius = animalTypes[a.typeIndex].radius;
    for (u32 t = 0; t < numAnimalTypes; ++t) {
        // A full list ends the search, so it holds the first neighbours found in type and number
        // order, not the nearest.
        for (u32 i = 0; i < animalCount[t] && state.neighbourCount < AnimalState::MaxNeighbours; ++i) {
            const AnimalEntity& b = getAnimal(t, i);
            if (&b == &a) continue;
            const Vector3 between = b.state.position - state.position;
            // Distance between the edges, not the centres: 5 apart with radii 1 and 1.5 leaves
            // 2.5, which a slowing distance of 3 counts as near. Overlapping bodies give a
            // negative gap, stored as 0.
            const f32 gap = std::sqrt(dotProduct(between, between)) - (ownRadius + animalTypes[t].radius);
            // Written as a negation so that a gap that is not a number is left out too.
            if (!(state.slowingDistance > gap)) continue;
            state.neighbours[state.neighbourCount++] = {t, i, std::max(gap, 0.0f), b.state.position};
        }
    }
}

void AnimalHusbandry::runYells(u32 t, f32 dt) {
    // The timer stands still at night and while the type has no animals.
    if (animalCount[t] == 0 || !world.isDay()) return;
    yellTimer[t] -= dt;
    if (yellTimer[t] > 0.0f || yellCount[t] == 0) return;
    bool found = false;
    // Starts with the sound after the last one and tries each at most once. If all are still
    // playing, the timer stays run down and the next update tries again.
    for (u32 tries = 0; tries < yellCount[t] && !found; ++tries) {
        yellCursor[t] = (yellCursor[t] + 1) % yellCount[t];
        found = !isPlaying(yellSounds[t][yellCursor[t]]);
    }
    if (!found) return;
    yellAnimalCursor[t] = (yellAnimalCursor[t] + 1) % animalCount[t];
    const Vector3 position = getAnimal(t, yellAnimalCursor[t]).state.position;
    AudioSource* const sound = yellSounds[t][yellCursor[t]];
    // A sound may still be marked as started after it has played out; it is stopped so that it can
    // start anew at its next place.
    if (sound->isStarted()) sound->stopPlayback();
    sound->setTranslation({position.x, position.y + 1.0f, position.z});
    sound->setVisibility(true);
    // Larger herds call more often: a type at half its limit waits half the interval, and from
    // three quarters on the factor stays at 0.25.
    const f32 f = std::max(1.0f - static_cast<f32>(animalCount[t]) / MaxAnimalsPerType, 0.25f);
    const f32 r = static_cast<f32>(RandomGenerator::getInstance().next()) /
                  static_cast<f32>(RandomGenerator::MaxValue);
    // With f 0.5, r 0.5 and intervals from 4000 to 10000 the next wait is 0.5 * (4000 + 3000) =
    // 3500.
    yellTimer[t] = f * (yellMinInterval[t] + r * (yellMaxInterval[t] - yellMinInterval[t]));
}

u32 AnimalHusbandry::addFeedingPlace(const Vector3& position, const Vector3& direction, f32 amount) {
    if (world.feedingPlaceCount >= AnimalWorld::MaxFeedingPlaces) return 0;
    // Places are only appended, so an index once handed out goes on naming the same place.
    const u32 index = world.feedingPlaceCount++;
    world.feedingPlaces[index] = {position, direction, amount, false};
    return index;
}

void AnimalHusbandry::updateFeedingPlace(u32 index, f32 amount) {
    // An unknown index is ignored. Only the amount changes; a reservation held by an animal stays.
    if (index < world.feedingPlaceCount) world.feedingPlaces[index].amount = amount;
}

u32 AnimalHusbandry::addMilkingPlace(const Vector3& position1, const Vector3& direction1,
                                     const Vector3& position2, const Vector3& direction2) {
    // A herd has one milking place at most. A further call changes nothing and returns 0, the
    // index of the existing one.
    if (world.milkingPlaceCount > 0) return 0;
    MilkingPlace& place = world.milkingPlace;
    place.position1 = position1;
    place.direction1 = direction1;
    place.position2 = position2;
    place.direction2 = direction2;
    place.robotSound = addSound("MilkRobotAudio", milkRobotSound, 0, midpoint(position1, position2));
    world.milkingPlaceCount = 1;
    return 0;
}

void AnimalHusbandry::setMilkingPlaceDoors(u32 index, RawTransformGroup* entry1,
                                           RawTransformGroup* entry2, f32 entryAngle,
                                           RawTransformGroup* exit1, RawTransformGroup* exit2,
                                           f32 exitAngle) {
    if (index >= world.milkingPlaceCount) return;
    // The old doors must be let go while the place still points to them.
    watchDoors(false);
    MilkingPlace& place = world.milkingPlace;
    // Sounds of an earlier call stay under the root node, no longer the place's.
    unwatch(place.entryDoorSound);
    unwatch(place.exitDoorSound);
    place.entryDoor1 = entry1;
    place.entryDoor2 = entry2;
    place.entryOpeningAngle = entryAngle;
    place.exitDoor1 = exit1;
    place.exitDoor2 = exit2;
    place.exitOpeningAngle = exitAngle;
    // The angles are taken as the doors stand at this moment, so the doors have to be closed when
    // this is called.
    place.entryDoor1ClosedAngle = rotationAboutY(entry1);
    place.entryDoor2ClosedAngle = rotationAboutY(entry2);
    place.exitDoor1ClosedAngle = rotationAboutY(exit1);
    place.exitDoor2ClosedAngle = rotationAboutY(exit2);
    place.entryDoorSound = addSound("MilkRobotEntryDoorAudio", milkRobotDoorSound, 0,
                                    midpoint(translationOf(entry1), translationOf(entry2)));
    place.exitDoorSound = addSound("MilkRobotExitDoorAudio", milkRobotDoorSound, 0,
                                   midpoint(translationOf(exit1), translationOf(exit2)));
    watchDoors(true);
}

void AnimalHusbandry::reportAnimalThreat(const Vector3& position, f32 radius, u32 priority) {
    if (!world.handleThreats || !world.area.intersects(BoundingSphere(position, radius))) return;
    // A threat that does not touch the herd's area has been dropped by now, so it takes no room in
    // the list.
    if (world.threatCount < AnimalWorld::MaxThreats) {
        world.threats[world.threatCount++] = {priority, position, radius};
        return;
    }
    for (AnimalThreat& threat : world.threats) {
        // In a full list the new threat replaces the first one of lower priority, not the lowest:
        // with 5, 2, 1 stored, a new 3 takes the place of 2. Equal priority does not displace, and
        // without a lower one the new threat is dropped.
        if (threat.priority < priority) {
            threat = {priority, position, radius};
            return;
        }
    }
}

bool AnimalHusbandry::isPositionOccupied(const Vector3& p, f32 r, u32 typeIndex, u32 indexInType) {
    for (u32 t = 0; t < numAnimalTypes; ++t) {
        const f32 rb = animalTypes[t].radius;
        // Compared with a squared distance: for radii 3 and 4 the limit is 25, so centres less
        // than 5 apart count as occupied.
        const f32 limit = r * r + rb * rb;
        for (u32 i = 0; i < animalCount[t]; ++i) {
            // The asking animal is left out; otherwise its own position or target would block its
            // choice.
            if (t == typeIndex && i == indexInType) continue;
            const AnimalState& b = getAnimal(t, i).state;
            // A spot another animal is heading for counts as taken as well, so that two do not
            // pick the same target.
            if (horizontalDistanceSquared(p, b.position) < limit ||
                horizontalDistanceSquared(p, b.target.position) < limit)
                return true;
        }
    }
    // A feeding place has no radius of its own and is treated as having that of the asker: with r
    // 2 the limit is 8, about 2.83 in distance.
    for (u32 i = 0; i < world.feedingPlaceCount; ++i)
        if (horizontalDistanceSquared(p, world.feedingPlaces[i].position) < 2.0f * r * r) return true;
    return false;
}
