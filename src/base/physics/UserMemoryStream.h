#pragma once

#include "platform/physics/PhysicsTypes.h"

// A growable byte buffer that the cooking writes once and mesh creation reads once, in the
// machine's byte order without padding or tags. Reads past what was written read nothing
// and give zeros (a stream from elsewhere cannot make them read beyond the buffer).
class UserMemoryStream : public IPhysicsStream {
public:
    UserMemoryStream() = default;
    ~UserMemoryStream() override;
    UserMemoryStream(const UserMemoryStream&) = delete;
    UserMemoryStream& operator=(const UserMemoryStream&) = delete;

    u8 readByte() const override;
    u16 readWord() const override;
    u32 readDword() const override;
    f32 readFloat() const override;
    f64 readDouble() const override;
    void readBuffer(void* buffer, u32 bytes) const override;

    IPhysicsStream& storeByte(u8 value) override;
    IPhysicsStream& storeWord(u16 value) override;
    IPhysicsStream& storeDword(u32 value) override;
    IPhysicsStream& storeFloat(f32 value) override;
    IPhysicsStream& storeDouble(f64 value) override;
    // Grows to the bytes needed plus 4096 when they do not fit.
    IPhysicsStream& storeBuffer(const void* data, u32 bytes) override;

    u32 getSize() const { return size; }
    u32 getCapacity() const { return capacity; }

private:
    template <typename T> T read() const;

    u32 size = 0;
    u32 capacity = 0;
    u8* buffer = nullptr;
    mutable u32 readPosition = 0;
};
