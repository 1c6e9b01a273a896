#pragma once

#include "base/core/Resource.h"
#include "base/core/ResourceDesc.h"

#include <memory>
#include <string>
#include <vector>

// A descriptor ordered by one number.
class TestResourceDesc : public ResourceDesc {
public:
    explicit TestResourceDesc(int value) : value(value) {}

    std::unique_ptr<ResourceDesc> clone() const override {
        return std::make_unique<TestResourceDesc>(value);
    }
    bool lessThan(const ResourceDesc& other) const override {
        return value < static_cast<const TestResourceDesc&>(other).value;
    }

    int value;
};

// A resource whose steps only write events ("load a", "stream a", "releaseStreamed a",
// "delete a") to one process-wide list. Names containing "load-fails" or "stream-fails"
// make that step fail.
class TestResource : public Resource {
public:
    static std::vector<std::string>& events() {
        static std::vector<std::string> list;
        return list;
    }

    TestResource(const std::string& name, u32 type, StreamQueue* queue)
        : Resource(name, type, queue) {}
    TestResource(const std::string& name, u32 type, const TestResourceDesc* desc,
                 StreamQueue* queue)
        : Resource(name, type, queue), descValue(desc ? desc->value : -1) {}
    ~TestResource() override { record("delete"); }

    bool load() override {
        record("load");
        loaded = !contains("load-fails");
        return loaded;
    }
    bool streamIn(IRenderDevice*, IAudioDevice*, LuaScriptSystem*) override {
        record("stream");
        streamed = !contains("stream-fails");
        return streamed;
    }
    void releaseStreamed() override {
        record("releaseStreamed");
        streamed = false;
    }
    void unload() override { loaded = false; }

    // The descriptor's value seen at construction; -1 without one.
    int descValue = -1;

private:
    bool contains(const char* part) const { return getName().find(part) != std::string::npos; }
    void record(const char* step) const { events().push_back(std::string(step) + " " + getName()); }
};
