#pragma once

class TransformGroup;

// Told on the main thread when a scene requested from the Y3DStreamingManager is built.
class IStreamingCallback {
public:
    virtual ~IStreamingCallback() = default;
    // root is the new, unlinked scene root, or null when the load failed. Returns whether
    // the requester took the scene up (the script callback was called).
    virtual bool onLoaded(TransformGroup* root) = 0;
};
