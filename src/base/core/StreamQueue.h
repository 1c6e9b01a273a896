#pragma once

#include "base/util/Types.h"

#include <vector>

class Streamable;

// The main-thread steps of one load, in the order they were added. Filled by one thread,
// then posted to the StreamManager; afterwards only the main thread reads or changes it.
// It does not own its items: they leave it when they are destroyed.
class StreamQueue {
public:
    explicit StreamQueue(u32 capacity = 0);
    virtual ~StreamQueue();
    StreamQueue(const StreamQueue&) = delete;
    StreamQueue& operator=(const StreamQueue&) = delete;

    void addStreamable(Streamable* s);
    // Removes the first occurrence; an item that was already passed keeps the next item
    // in place, so none is skipped.
    void removeStreamable(Streamable* s);
    // Lets go of every item and starts over.
    void clear();

    // The next item to stream in, advancing past it; null when all were passed.
    Streamable* takeNext();
    bool hasNext() const { return nextIndex < items.size(); }

    u32 getNumItems() const { return static_cast<u32>(items.size()); }
    Streamable* getItem(u32 index) const { return items[index]; }
    u32 getNextIndex() const { return nextIndex; }

private:
    void releaseItems();

    std::vector<Streamable*> items;
    u32 nextIndex = 0;
};
