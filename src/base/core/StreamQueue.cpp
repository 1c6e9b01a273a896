/*
 * Keeps a list of streamables and each one's owner pointer to the queue, so that whichever is
 * destroyed first lets go of the other.
 */
#include "base/core/StreamQueue.h"

#include "base/core/Streamable.h"

#include <algorithm>

StreamQueue::StreamQueue(u32 capacity) {
    items.reserve(capacity);
}

StreamQueue::~StreamQueue() {
    releaseItems();
}

void StreamQueue::addStreamable(Streamable* s) {
    items.push_back(s);
    s->owner = this;
}

void StreamQueue::removeStreamable(Streamable* s) {
    const auto it = std::find(items.begin(), items.end(), s);
    if (it == items.end()) return;
    // With nextIndex 2, removing item 0 shifts the next item to 1, so the index follows it.
    if (static_cast<u32>(it - items.begin()) < nextIndex) --nextIndex;
    items.erase(it);
    s->owner = nullptr;
}

void StreamQueue::clear() {
    releaseItems();
    items.clear();
    nextIndex = 0;
}

Streamable* StreamQueue::takeNext() {
    return hasNext() ? items[nextIndex++] : nullptr;
}

void StreamQueue::releaseItems() {
    for (Streamable* s : items)
        s->owner = nullptr;
}
