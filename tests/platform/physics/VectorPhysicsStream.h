/*
 * Holds a stream in memory so that cooked data can be read back without a file. Stores append to
 * the end of the vector while reads advance a separate cursor from the start, so data can be
 * written and then read with no rewind. The typed calls all pass through readBuffer and
 * storeBuffer, which keep values in the machine's own byte order.
 */
#pragma once

#include "platform/physics/PhysicsTypes.h"

#include <cstring>
#include <vector>

// A growable byte stream for cooking in tests; reads stop at the end and give zeros.
class VectorPhysicsStream : public IPhysicsStream {
public:
    u8 readByte() const override { return read<u8>(); }
    u16 readWord() const override { return read<u16>(); }
    u32 readDword() const override { return read<u32>(); }
    f32 readFloat() const override { return read<f32>(); }
    f64 readDouble() const override { return read<f64>(); }
    void readBuffer(void* buffer, u32 size) const override {
        // A 4-byte read with 1 byte left copies that byte and clears the other 3. The subtraction
        // relies on bytes never shrinking below the cursor.
        const size_t available = std::min<size_t>(size, bytes.size() - position);
        if (available > 0) std::memcpy(buffer, bytes.data() + position, available);
        std::memset(static_cast<u8*>(buffer) + available, 0, size - available);
        position += available;
    }
    IPhysicsStream& storeByte(u8 value) override { return storeBuffer(&value, sizeof(value)); }
    IPhysicsStream& storeWord(u16 value) override { return storeBuffer(&value, sizeof(value)); }
    IPhysicsStream& storeDword(u32 value) override { return storeBuffer(&value, sizeof(value)); }
    IPhysicsStream& storeFloat(f32 value) override { return storeBuffer(&value, sizeof(value)); }
    IPhysicsStream& storeDouble(f64 value) override { return storeBuffer(&value, sizeof(value)); }
    IPhysicsStream& storeBuffer(const void* buffer, u32 size) override {
        const auto* data = static_cast<const u8*>(buffer);
        // The source must not lie inside bytes itself, since the insertion may move the storage.
        bytes.insert(bytes.end(), data, data + size);
        return *this;
    }

    std::vector<u8> bytes;

private:
    template <typename Value>
    Value read() const {
        Value value;
        readBuffer(&value, sizeof(value));
        return value;
    }
    // Mutable because the interface declares its reads const, yet each one has to advance the
    // cursor.
    mutable size_t position = 0;
};
