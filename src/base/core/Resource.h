#pragma once

#include "base/core/RefCounted.h"
#include "base/core/Streamable.h"
#include "base/util/Types.h"

#include <memory>
#include <string>

// Named, typed, shared data (texture, sound, script, density map). Loading takes two
// steps: load() reads and decodes on any thread, streamIn() finishes on the main thread.
class Resource : public RefCounted, public Streamable {
public:
    enum Type : u32 { TextureType = 0, SampleChunkType = 1, ScriptType = 2, DensityMapType = 3 };

    // A hook that reloads a resource in its own way.
    class CustomResourceReloader {
    public:
        virtual bool reload(Resource* resource) = 0;
        virtual ~CustomResourceReloader() = default;
    };

    // For resources that have nothing to reload.
    class EmptyResourceReloader : public CustomResourceReloader {
    public:
        bool reload(Resource*) override { return true; }
    };

    // With a queue, the resource is appended to it for its main-thread step.
    Resource(const std::string& name, u32 type, StreamQueue* queue);
    ~Resource() override;

    // Reads the data on the calling thread and sets loaded; true on success.
    virtual bool load() = 0;
    // Frees the device-side data and clears streamed.
    virtual void releaseStreamed() = 0;
    // Frees the CPU-side data and clears loaded.
    virtual void unload() = 0;

    bool isLoaded() const { return loaded; }
    u32 getType() const { return type; }
    const std::string& getName() const { return name; }

    CustomResourceReloader* getCustomReloader() const { return customReloader.get(); }
    // Replaces (and deletes) the reloader the resource had.
    void setCustomReloader(std::unique_ptr<CustomResourceReloader> reloader);

protected:
    bool loaded = false;

private:
    u32 type;
    std::unique_ptr<CustomResourceReloader> customReloader;
    std::string name;
};
