/*
 * Keeps a flag for each source that holds an AL source; markIdle turns it false and lists the
 * source for reclaimIdle to ask.
 */
#include "base/audio/OpenALSourcePool.h"

#include "base/audio/OpenALAudioBaseSource.h"
#include <algorithm>

void OpenALSourcePool::reclaimIdle() {
    // Those that refuse keep their order, so the longest idle is asked first next time too.
    std::vector<OpenALAudioBaseSource*> kept;
    for (OpenALAudioBaseSource* const source : idle) {
        if (source->releaseSource())
            registry.erase(source);
        else
            kept.push_back(source);
    }
    idle.swap(kept);
}

void OpenALSourcePool::registerInUse(OpenALAudioBaseSource* source) {
    registry[source] = true;
}

void OpenALSourcePool::markIdle(OpenALAudioBaseSource* source) {
    const auto found = registry.find(source);
    // Repeating the call for an idle source adds no second entry.
    if (found == registry.end() || !found->second) return;
    found->second = false;
    idle.push_back(source);
}

void OpenALSourcePool::forget(OpenALAudioBaseSource* source) {
    const auto found = registry.find(source);
    if (found == registry.end()) return;
    if (!found->second) std::erase(idle, source);
    registry.erase(found);
}
