#pragma once

#include "base/core/Streamable.h"

#include <string>
#include <vector>

// A main-thread step that records its name in a shared list when it streams in, together
// with the devices it was given.
class TestStreamable : public Streamable {
public:
    TestStreamable(std::string name, std::vector<std::string>& streamedNames,
                   StreamQueue* queue = nullptr)
        : Streamable(queue), name(std::move(name)), streamedNames(streamedNames) {}

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override {
        streamedNames.push_back(name);
        received = {renderDevice, audioDevice, scriptHost};
        streamed = true;
        return true;
    }

    void markStreamed() { streamed = true; }

    StreamTargets received;

private:
    std::string name;
    std::vector<std::string>& streamedNames;
};
