#pragma once

#include "base/core/Entity.h"
#include "base/util/Types.h"

class BitStream;
struct ScriptCallFrame;

// The object behind a script "Stream" id: a bit stream that scripts write and read.
// An own stream (createStream) reads back what it wrote: one BitStream is both sides; it
// has the peer address 0.0.0.0 and port 0. A network stream belongs to the script network
// manager: it reads a received payload only during the network callback and writes the
// messages sent to its peer.
class NetworkStream : public Entity {
public:
    static constexpr u32 ScriptClassId = 2;

    NetworkStream();
    // A network stream for the peer (IPv4 with the first octet in the highest byte),
    // writing into writeStream (owned).
    NetworkStream(u32 peerAddress, u16 peerPort, BitStream* writeStream);
    ~NetworkStream() override;

    // The stream entity of that id, or null when the id names none.
    static NetworkStream* find(u32 id);

    // The create function of the script class: a new own stream.
    static void* create(ScriptCallFrame* frame);

    // Null when there is nothing to read.
    BitStream* getReadStream() const { return readStream; }
    BitStream& getWriteStream() const { return *writeStream; }
    u32 getPeerAddress() const { return peerAddress; }
    u16 getPeerPort() const { return peerPort; }

    // The stream read from; it stays its owner's (a network stream's payload).
    void setReadStream(BitStream* stream) { readStream = stream; }
    // Replaces (and frees) the written stream; an own stream reads the new one too.
    void replaceWriteStream(BitStream* stream);

private:
    BitStream* readStream;
    BitStream* writeStream;
    u32 peerAddress = 0; // IPv4, the first octet in the highest byte; 0 for an own stream
    u16 peerPort = 0;
};
