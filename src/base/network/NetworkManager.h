#pragma once

// The network layer's per-frame hand-over of received packets to their listeners on the
// main thread. No socket exists yet, so there is nothing to hand over.
class NetworkManager {
public:
    static NetworkManager& getInstance();
    void dispatchReceivedPackets();
};
