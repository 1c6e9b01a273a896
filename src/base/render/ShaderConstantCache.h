#pragma once

#include "base/util/Types.h"

#include <array>
#include <cstring>

// What the constant registers of the bound vertex and fragment programs hold from the
// uploads made through this cache, so that an upload of the values the registers hold
// already can be left out. Every register of a program belongs to one of its parameters, so
// a register keeps its value until that parameter is uploaded again or the bank's program
// changes, which the owner reports with forget.
class ShaderConstantCache {
public:
    // Registers of a bank that are tracked; uploads above them are always made.
    static constexpr u32 Capacity = 256;

    // The bank's program changed (fragment false: the vertex program): nothing is held.
    void forget(bool fragment);

    // Whether the count registers from first hold values (4 * count floats) already. When
    // they do not, they are taken to hold them from now on: the caller uploads them.
    bool holds(bool fragment, u32 first, const f32* values, u32 count) {
        if (u64{first} + count > Capacity) return false;
        Bank& bank = banks[fragment];
        bool same = true;
        for (u32 i = 0; i < count; ++i) {
            Register& held = bank.registers[first + i];
            const f32* const value = values + size_t{i} * 4;
            if (held.generation == bank.generation &&
                std::memcmp(held.value, value, sizeof held.value) == 0)
                continue;
            same = false;
            held.generation = bank.generation;
            std::memcpy(held.value, value, sizeof held.value);
        }
        return same;
    }

private:
    struct Register {
        f32 value[4];
        u32 generation; // held while equal to the bank's
    };
    struct Bank {
        u32 generation = 1;
        std::array<Register, Capacity> registers{};
    };
    std::array<Bank, 2> banks;
};
