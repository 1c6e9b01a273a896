#pragma once

#include "base/core/Resource.h"
#include "base/core/ResourceDesc.h"
#include "base/util/Types.h"

#include <memory>
#include <string>

class StreamQueue;

// Creates the resources of one type for the resource manager; they are not loaded yet.
class ResourceLoader {
public:
    explicit ResourceLoader(u32 type) : type(type) {}
    virtual ~ResourceLoader() = default;

    // Null when the resource can't be created.
    virtual std::unique_ptr<Resource>
    createResource(const std::string& name, const ResourceDesc* desc, StreamQueue* queue) = 0;

    u32 getType() const { return type; }

private:
    u32 type;
};

// For resources built from (name, type, queue); the descriptor is ignored.
template <typename T>
class GenericResourceLoader : public ResourceLoader {
public:
    using ResourceLoader::ResourceLoader;

    std::unique_ptr<Resource> createResource(const std::string& name, const ResourceDesc*,
                                             StreamQueue* queue) override {
        return std::make_unique<T>(name, getType(), queue);
    }
};

// For resources built from (name, type, descriptor, queue). A descriptor of another kind
// than Desc is passed on as null.
template <typename T, typename Desc>
class GenericResourceDescLoader : public ResourceLoader {
public:
    using ResourceLoader::ResourceLoader;

    std::unique_ptr<Resource> createResource(const std::string& name, const ResourceDesc* desc,
                                             StreamQueue* queue) override {
        return std::make_unique<T>(name, getType(), dynamic_cast<const Desc*>(desc), queue);
    }
};
