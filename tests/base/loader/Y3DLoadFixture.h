#pragma once

// Loads a scene file's text through a loader whose id maps a test fills first, as the
// sections before "Scene" would.

#include "base/core/StreamQueue.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

class Y3DLoadFixture : public testing::Test {
protected:
    using Prepare = std::function<void(Y3DLoader&)>;
    static constexpr const char* FileName = "memory/maps/prepared.y3d";

    ~Y3DLoadFixture() override {
        root.reset();
        MemoryFileLoader::global().files.clear();
    }

    // The scene root of a file made of body (its sections), or null when loading failed.
    TransformGroup* loadDocument(const std::string& body, const Prepare& prepare = {}) {
        MemoryFileLoader::global().files[FileName] = "<y3D name=\"s\" version=\"1.6\">" + body + "</y3D>";
        auto* const loader = new Y3DLoader;
        if (prepare) prepare(*loader);
        const bool loaded = loader->loadFile(&queue, FileName, false);
        root.reset(Y3DLoader::finish(loader, false, false));
        return loaded ? root.get() : nullptr;
    }

    TransformGroup* load(const std::string& nodes, const Prepare& prepare = {}) {
        return loadDocument("<Scene>" + nodes + "</Scene>", prepare);
    }

    // The only child of the root, or null.
    template <typename Kind = TransformGroup>
    Kind* loadOne(const std::string& element, const Prepare& prepare = {}) {
        TransformGroup* const scene = load(element, prepare);
        if (scene == nullptr || scene->getNumChildren() != 1) return nullptr;
        return static_cast<Kind*>(scene->getChildAt(0));
    }

    // Never worked off: geometries made by the loads keep their device work queued.
    StreamQueue queue{64};
    std::unique_ptr<TransformGroup> root;
    RecordingLogSink log;
};
