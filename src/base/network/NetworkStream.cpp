#include "base/network/NetworkStream.h"

#include "base/network/BitStream.h"

NetworkStream::NetworkStream()
    : Entity("NetworkStream", true, ScriptClassId), readStream(new BitStream()),
      writeStream(readStream) {}

NetworkStream::~NetworkStream() {
    if (readStream != writeStream) BitStream::destroy(readStream);
    BitStream::destroy(writeStream);
}

void* NetworkStream::create(ScriptCallFrame*) {
    return static_cast<Entity*>(new NetworkStream());
}
