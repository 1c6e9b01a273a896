/*
 * Fills and enlarges the key table by linear probing: a key starts at its hash's slot and moves
 * on, wrapping by mask, to its own or a free slot. The slot count must stay a power of two for
 * mask to work, and the free slots are what end the probe loops.
 */
#include "base/render/ShaderKeyTable.h"

namespace {

constexpr u32 initialSlots = 64;

} // namespace

ShaderKeyTable::ShaderKeyTable() : slots(initialSlots), mask(initialSlots - 1) {}

void ShaderKeyTable::set(const ShaderKey& key, const ShaderKeyShaders& shaders) {
    u32 i = home(key);
    for (; slots[i].used; i = (i + 1) & mask) {
        if (slots[i].key == key) {
            slots[i].shaders = shaders;
            return;
        }
    }
    slots[i] = {key, shaders, true};
    // At most half of the slots are used, so that probes stay short.
    if (++count * 2 > slots.size()) grow();
}

void ShaderKeyTable::grow() {
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    mask = static_cast<u32>(slots.size() - 1);
    // A new mask moves the keys' home slots, so each is placed afresh; keys are unique, so no
    // comparison is needed.
    for (const Slot& slot : old) {
        if (!slot.used) continue;
        u32 i = home(slot.key);
        while (slots[i].used)
            i = (i + 1) & mask;
        slots[i] = slot;
    }
}

void ShaderKeyTable::clear() {
    slots.assign(initialSlots, Slot{});
    mask = initialSlots - 1;
    count = 0;
}
