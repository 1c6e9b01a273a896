#pragma once

#include "base/core/Entity.h"
#include "base/util/Types.h"

class BitStream;
struct ScriptCallFrame;

// The object behind a script "Stream" id: a bit stream that scripts write and read.
// An own stream (createStream) reads back what it wrote: one BitStream is both sides.
class NetworkStream : public Entity {
public:
    static constexpr u32 ScriptClassId = 2;

    NetworkStream();
    ~NetworkStream() override;

    // The create function of the script class: a new own stream.
    static void* create(ScriptCallFrame* frame);

    // Null when there is nothing to read.
    BitStream* getReadStream() const { return readStream; }
    BitStream& getWriteStream() const { return *writeStream; }
    u32 getPeerAddress() const { return peerAddress; }
    u16 getPeerPort() const { return peerPort; }

private:
    BitStream* readStream;
    BitStream* writeStream;
    u32 peerAddress = 0; // IPv4, the first octet in the highest byte; 0 for an own stream
    u16 peerPort = 0;
};
