#pragma once

#include "base/render/ShaderKey.h"
#include "base/util/Types.h"

#include <vector>

class Shader;

// Both stages of a key as the shader builder found or made them; a stage not looked up yet
// has its flag clear (a null shader found counts as found).
struct ShaderKeyShaders {
    Shader* vertex = nullptr;
    Shader* fragment = nullptr;
    bool hasVertex = false;
    bool hasFragment = false;
};

// The shader builder's known keys: open addressing over the keys' hashes in one slot array,
// so that a known key costs a hash, one probe and one comparison of two words. Entries are
// set or replaced, never removed one by one.
class ShaderKeyTable {
public:
    ShaderKeyTable();

    // The entry of the key, null when the key is not in the table.
    const ShaderKeyShaders* find(const ShaderKey& key) const {
        for (u32 i = home(key); slots[i].used; i = (i + 1) & mask) {
            if (slots[i].key == key) return &slots[i].shaders;
        }
        return nullptr;
    }
    // Enters the key or replaces its entry.
    void set(const ShaderKey& key, const ShaderKeyShaders& shaders);
    void clear();
    u32 size() const { return count; }

private:
    struct Slot {
        ShaderKey key;
        ShaderKeyShaders shaders;
        bool used = false;
    };

    u32 home(const ShaderKey& key) const { return static_cast<u32>(ShaderKeyHash{}(key)) & mask; }
    void grow();

    std::vector<Slot> slots;
    u32 mask;
    u32 count = 0;
};
