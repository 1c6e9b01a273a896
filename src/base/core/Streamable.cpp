/*
 * Enters an object in its queue on construction and takes it out on destruction, so the queue
 * keeps no dangling pointer; also holds the shared stream targets.
 */
#include "base/core/Streamable.h"

#include "base/core/StreamQueue.h"

namespace {
StreamTargets streamTargets;
}

Streamable::Streamable(StreamQueue* queue) {
    if (queue) queue->addStreamable(this);
}

Streamable::~Streamable() {
    if (owner) owner->removeStreamable(this);
}

const StreamTargets& getStreamTargets() {
    return streamTargets;
}

void setStreamTargets(const StreamTargets& targets) {
    streamTargets = targets;
}
