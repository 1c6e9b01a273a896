/*
 * Sets up the world in which husbandry tests run: XML written to a temporary folder, a navigation
 * mesh built from one flat floor, and services whose answers the test controls. Asset requests are
 * queued until the test delivers them, so loading ends at a moment the test picks. The usual path
 * is make, addAnimalEntities, deliverAssets and then update, which makeReady runs in that order.
 * The services hold pointers into the fixture, so it has to stay in place and outlive the herds
 * made from it.
 */
#pragma once

#include "AnimalFixtures.h"
#include "base/animals/AnimalHusbandry.h"
#include "base/navigation/NavigationMeshScenegraphNode.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/loader/IStreamingCallback.h"
#include "support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

// Lets the file system open the temporary folders' files by their absolute names.
inline void serveAbsolutePaths() {
    // A function static is initialised once per process, so the loader is added a single time
    // however many fixtures are built.
    static const bool added = [] {
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(""));
        return true;
    }();
    (void)added;
}

// The keys of one "animal" element of a husbandry file.
struct HerdType {
    // The strings are pasted into the element as they stand, so a replacement must be well-formed
    // XML and must repeat the defaults it still wants.
    std::string attributes = "radius=\"0.5\" slowingDistance=\"0.8\" canFeed=\"true\" "
                             "canSleep=\"true\" eatTimeMin=\"2000\" eatTimeMax=\"3000\" "
                             "chewTimeMin=\"1000\" chewTimeMax=\"2000\" sleepTimeMin=\"3000\" "
                             "sleepTimeMax=\"4000\"";
    std::string assets = "<assets filename=\"animal.y3d\" skeletonIndex=\"0\" meshIndex=\"1\"/>";
    std::string locomotion = "<locomotion filename=\"locomotion.xml\"/>";
    std::string audio;

    std::string element() const {
        return "<animal " + attributes + ">" + assets + locomotion + audio + "</animal>";
    }
};

// A herd on a Recast-built 40 x 40 ground, its files in a temporary folder, its assets
// handed over by the test, its camera and ground rays stand-ins.
struct HerdFixture {
    TempDir dir;
    std::unique_ptr<TransformGroup> viewportRoot = std::make_unique<TransformGroup>("viewportRoot");
    // Placed under viewportRoot by the constructor and not deleted by the fixture itself; a test
    // that destroys either node sets this pointer to null.
    NavigationMeshScenegraphNode* navigationNode = new NavigationMeshScenegraphNode("navigation");
    RecastPolyMesh polyMesh;
    // The fixture owns the callbacks from the moment of the request until deliverAssets clears
    // them.
    std::vector<std::unique_ptr<IStreamingCallback>> assetCallbacks;
    std::vector<std::string> requestedAssets;
    StandInRaycaster raycaster;
    // While false, the camera service still writes a position but reports that there is none.
    bool hasCamera = false;
    Vector3 camera{20.0f, 5.0f, 20.0f};

    // With buildMesh false the node stays without a navigation mesh, while polyMesh is built all
    // the same.
    explicit HerdFixture(bool buildMesh = true) {
        serveAbsolutePaths();
        TriangleSoup ground;
        ground.addFloor(0.0f, 0.0f, 40.0f, 40.0f, 0.0f);
        polyMesh = buildRecastPolyMesh(ground);
        if (buildMesh) navigationNode->setNavigationMesh(toNavigationMesh(*polyMesh));
        viewportRoot->addChild(navigationNode, Node::NotFound);
        TempDir::write(dir.path("locomotion.xml"),
                       "<locomotion><steering><radius>1.15</radius><maxForce>0.01</maxForce>"
                       "<maxSpeed>0.05</maxSpeed></steering></locomotion>");
    }

    AnimalHusbandry::Services services() {
        AnimalHusbandry::Services s;
        s.viewportRoot = viewportRoot.get();
        s.requestAsset = [this](const char* file, IStreamingCallback* callback) {
            requestedAssets.emplace_back(file);
            assetCallbacks.emplace_back(callback);
        };
        s.cameraPosition = [this](Vector3& position) {
            position = camera;
            return hasCamera;
        };
        s.raycaster = &raycaster;
        return s;
    }

    std::string writeHusbandry(const std::vector<HerdType>& types) {
        std::string text = "<animalHusbandry><animals>";
        for (const HerdType& type : types) text += type.element();
        text += "</animals></animalHusbandry>";
        TempDir::write(dir.path("husbandry.xml"), text);
        return dir.path("husbandry.xml");
    }

    std::unique_ptr<AnimalHusbandry> make(const std::vector<HerdType>& types, const char* name = "herd") {
        // The temporary path string lives until the full expression ends, so its c_str() stays
        // valid throughout the constructor call.
        return std::make_unique<AnimalHusbandry>(name, navigationNode, writeHusbandry(types).c_str(),
                                                 5.0f, false, services());
    }

    // A root of two children: the skeleton and the mesh.
    static TransformGroup* makeAsset() {
        // The child order matches the default assets element of HerdType: skeletonIndex 0,
        // meshIndex 1.
        auto* const root = new TransformGroup("asset");
        root->addChild(new TransformGroup("skeleton"), Node::NotFound);
        root->addChild(new TransformGroup("mesh"), Node::NotFound);
        return root;
    }

    // Hands a fresh node tree to each pending callback, then destroys the callbacks; with none
    // pending it does nothing.
    void deliverAssets() {
        for (auto& callback : assetCallbacks) callback->onLoaded(makeAsset());
        assetCallbacks.clear();
    }

    // Built, loaded and ready, with the animals created.
    std::unique_ptr<AnimalHusbandry> makeReady(const std::vector<HerdType>& types,
                                               std::initializer_list<u32> counts) {
        // Counts pair with types by position: {3, 2} adds three animals of type 0 and two of type
        // 1. Delivery answers just the requests made so far, so it comes after the herd is made
        // and the animals are added.
        auto herd = make(types);
        u32 t = 0;
        for (const u32 count : counts) herd->addAnimalEntities(count, t++);
        deliverAssets();
        herd->update(16.0f);
        return herd;
    }
};
