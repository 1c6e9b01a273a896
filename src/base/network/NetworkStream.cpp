/*
 * Implements the script stream entity and the ownership of its bit streams. The write stream is
 * owned; the read stream is either the same object or one borrowed through setReadStream.
 */
#include "base/network/NetworkStream.h"

#include "base/core/EntityManager.h"
#include "base/network/BitStream.h"

NetworkStream::NetworkStream()
    : Entity("NetworkStream", true, ScriptClassId), readStream(new BitStream()),
      writeStream(readStream) {}

NetworkStream::NetworkStream(u32 peerAddress, u16 peerPort, BitStream* writeStream)
    : Entity("NetworkStream", true, ScriptClassId), readStream(nullptr), writeStream(writeStream),
      peerAddress(peerAddress), peerPort(peerPort) {}

NetworkStream::~NetworkStream() {
    // An own stream has one BitStream on both sides, which must be freed only once.
    if (readStream != writeStream) BitStream::destroy(readStream);
    BitStream::destroy(writeStream);
}

NetworkStream* NetworkStream::find(u32 id) {
    Entity* const entity = EntityManager::getInstance().getEntity(id);
    if (entity == nullptr || entity->getScriptClassId() != ScriptClassId) return nullptr;
    return static_cast<NetworkStream*>(entity);
}

void* NetworkStream::create(ScriptCallFrame*) {
    return static_cast<Entity*>(new NetworkStream());
}

void NetworkStream::replaceWriteStream(BitStream* stream) {
    // This test must precede the assignment to writeStream, or an own stream would keep reading
    // the freed object.
    if (readStream == writeStream) readStream = stream;
    BitStream::destroy(writeStream);
    writeStream = stream;
}
