#pragma once

#include "base/util/Types.h"

#include <unordered_map>
#include <vector>

class OpenALAudioBaseSource;

// The registry of the sources that hold an AL source name, at most Capacity of them. Idle
// sources (not looping, or stopped) keep their name until a new source needs one.
class OpenALSourcePool {
public:
    static constexpr u32 Capacity = 512;

    // Asks every idle source, oldest first, to give its AL source back; those that do
    // leave the registry.
    void reclaimIdle();
    bool isFull() const { return registry.size() >= Capacity; }
    // A source that has just got its AL source, in use.
    void registerInUse(OpenALAudioBaseSource* source);
    // An in-use source whose AL source may be reclaimed once its sound has ended.
    void markIdle(OpenALAudioBaseSource* source);
    // A source that is being destroyed.
    void forget(OpenALAudioBaseSource* source);
    u32 getNumActive() const { return static_cast<u32>(registry.size() - idle.size()); }

private:
    std::unordered_map<OpenALAudioBaseSource*, bool> registry; // source -> in use
    std::vector<OpenALAudioBaseSource*> idle;                  // in the order they became idle
};
