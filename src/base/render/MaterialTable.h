#pragma once

#include "base/util/Types.h"

#include <memory>
#include <unordered_map>
#include <vector>

class BkMaterial;
class MaterialDesc;

// The material manager's materials by description. Descriptions that compare equal
// (MaterialDesc::compare) have equal key bytes (MaterialDesc::writeKey), and the table holds
// those keys, a few hundred bytes each, in open addressing over their 64-bit hashes: a hit
// costs one probe of the slot array and one comparison of bytes. Not locked: the manager's
// lock guards it.
class MaterialTable {
public:
    MaterialTable();

    BkMaterial* find(const MaterialDesc& desc) const;
    // Enters a description that find does not know.
    void insert(const MaterialDesc& desc, BkMaterial* material);
    // Forgets the entry of the material; false when it has none.
    bool erase(const BkMaterial* material);
    u32 size() const { return count; }

private:
    struct Slot {
        u64 hash = 0;
        std::unique_ptr<u8[]> key; // null: free
        u32 keySize = 0;
        BkMaterial* material = nullptr;
    };

    u32 home(u64 hash) const { return static_cast<u32>(hash) & mask; }
    void place(Slot&& slot);
    void grow();
    void vacate(u32 index);

    std::vector<Slot> slots;
    u32 mask;
    u32 count = 0;
    // The hash each material was entered under, so that erase finds its slot.
    std::unordered_map<const BkMaterial*, u64> hashes;
};
