#include "base/render/MaterialTable.h"

#include "base/render/MaterialDesc.h"

#include <cstring>

namespace {

constexpr u32 initialSlots = 64;

// 64-bit hash of a key: words multiplied in, then the finish of MurmurHash3, so that every
// bit of the result depends on every byte.
u64 hashKey(const u8* key, u32 size) {
    u64 value = 0xCBF29CE484222325ull ^ size;
    u32 i = 0;
    for (; i + 8 <= size; i += 8) {
        u64 word;
        std::memcpy(&word, key + i, sizeof(word));
        value = (value ^ word) * 0x9E3779B97F4A7C15ull;
    }
    for (; i < size; ++i)
        value = (value ^ key[i]) * 0x9E3779B97F4A7C15ull;
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    return value ^ (value >> 33);
}

} // namespace

MaterialTable::MaterialTable() : slots(initialSlots), mask(initialSlots - 1) {}

BkMaterial* MaterialTable::find(const MaterialDesc& desc) const {
    u8 key[MaterialDesc::MaxKeySize];
    const u32 keySize = MaterialDesc::writeKey(desc, key);
    const u64 hash = hashKey(key, keySize);
    for (u32 i = home(hash); slots[i].key != nullptr; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        if (slot.hash != hash || slot.keySize != keySize) continue;
        // The caller counts a reference on a hit: fetch the material while comparing.
        __builtin_prefetch(slot.material, 1);
        if (std::memcmp(slot.key.get(), key, keySize) == 0) return slot.material;
    }
    return nullptr;
}

void MaterialTable::place(Slot&& slot) {
    u32 i = home(slot.hash);
    while (slots[i].key != nullptr)
        i = (i + 1) & mask;
    slots[i] = std::move(slot);
}

// Keeps at most half of the slots used, so that probes stay short.
void MaterialTable::grow() {
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    mask = static_cast<u32>(slots.size() - 1);
    for (Slot& slot : old)
        if (slot.key != nullptr) place(std::move(slot));
}

void MaterialTable::insert(const MaterialDesc& desc, BkMaterial* material) {
    if (2 * (count + 1) > slots.size()) grow();
    u8 key[MaterialDesc::MaxKeySize];
    const u32 keySize = MaterialDesc::writeKey(desc, key);
    Slot slot{hashKey(key, keySize), std::make_unique_for_overwrite<u8[]>(keySize), keySize,
              material};
    std::memcpy(slot.key.get(), key, keySize);
    hashes.emplace(material, slot.hash);
    place(std::move(slot));
    ++count;
}

// Linear probing without tombstones: the entries after the freed slot that would no
// longer be reached from their home slot move back into it.
void MaterialTable::vacate(u32 index) {
    slots[index] = {};
    for (u32 i = (index + 1) & mask; slots[i].key != nullptr; i = (i + 1) & mask) {
        const u32 distanceFromHome = (i - home(slots[i].hash)) & mask;
        const u32 distanceToFree = (i - index) & mask;
        if (distanceFromHome < distanceToFree) continue;
        slots[index] = std::move(slots[i]);
        slots[i] = {};
        index = i;
    }
}

bool MaterialTable::erase(const BkMaterial* material) {
    const auto known = hashes.find(material);
    if (known == hashes.end()) return false;
    const u64 hash = known->second;
    hashes.erase(known);
    for (u32 i = home(hash); slots[i].key != nullptr; i = (i + 1) & mask) {
        if (slots[i].material != material) continue;
        vacate(i);
        --count;
        return true;
    }
    return false;
}
