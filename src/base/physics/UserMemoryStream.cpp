/*
 * Keeps all stored values end to end in one heap buffer and reads them back through a separate
 * position. The typed stores and reads all go through storeBuffer and readBuffer, so growth and
 * end-of-data handling live there alone. Values carry no type, so reads must follow the order and
 * widths of the stores.
 */
#include "base/physics/UserMemoryStream.h"

#include <algorithm>
#include <cstring>

UserMemoryStream::~UserMemoryStream() {
    delete[] buffer;
}

template <typename T> T UserMemoryStream::read() const {
    T value{};
    readBuffer(&value, sizeof(T));
    return value;
}

u8 UserMemoryStream::readByte() const {
    return read<u8>();
}

u16 UserMemoryStream::readWord() const {
    return read<u16>();
}

u32 UserMemoryStream::readDword() const {
    return read<u32>();
}

f32 UserMemoryStream::readFloat() const {
    return read<f32>();
}

f64 UserMemoryStream::readDouble() const {
    return read<f64>();
}

void UserMemoryStream::readBuffer(void* out, u32 bytes) const {
    // readPosition never passes size, so the subtraction cannot wrap. With 2 bytes left, readDword
    // copies those 2 and zeroes the other 2.
    const u32 available = std::min(bytes, size - readPosition);
    if (available != 0) std::memcpy(out, buffer + readPosition, available);
    std::memset(static_cast<u8*>(out) + available, 0, bytes - available);
    readPosition += available;
}

IPhysicsStream& UserMemoryStream::storeByte(u8 value) {
    return storeBuffer(&value, sizeof value);
}

IPhysicsStream& UserMemoryStream::storeWord(u16 value) {
    return storeBuffer(&value, sizeof value);
}

IPhysicsStream& UserMemoryStream::storeDword(u32 value) {
    return storeBuffer(&value, sizeof value);
}

IPhysicsStream& UserMemoryStream::storeFloat(f32 value) {
    return storeBuffer(&value, sizeof value);
}

IPhysicsStream& UserMemoryStream::storeDouble(f64 value) {
    return storeBuffer(&value, sizeof value);
}

IPhysicsStream& UserMemoryStream::storeBuffer(const void* data, u32 bytes) {
    if (bytes == 0) return *this;
    // The sum is widened to 64 bits so the comparison itself cannot wrap.
    if (static_cast<u64>(size) + bytes > capacity) {
        // A first 4-byte store allocates 4100 bytes, leaving room for 4096 more.
        capacity = size + bytes + 4096;
        u8* const grown = new u8[capacity];
        if (size != 0) std::memcpy(grown, buffer, size);
        delete[] buffer;
        buffer = grown;
    }
    std::memcpy(buffer + size, data, bytes);
    size += bytes;
    return *this;
}
