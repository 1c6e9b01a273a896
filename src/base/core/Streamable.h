#pragma once

class IRenderDevice;
class IAudioDevice;
class LuaScriptSystem;
class StreamQueue;

// An object whose last loading step must run on the main thread (uploading a texture,
// creating an audio buffer, running a script chunk). Constructed with a queue, it is
// appended to it; it leaves the queue when it is destroyed.
class Streamable {
public:
    explicit Streamable(StreamQueue* queue = nullptr);
    virtual ~Streamable();
    Streamable(const Streamable&) = delete;
    Streamable& operator=(const Streamable&) = delete;

    // The main-thread step; sets streamed when it is done. Main thread only.
    virtual bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                          LuaScriptSystem* scriptHost) = 0;

    bool isStreamed() const { return streamed; }
    StreamQueue* getOwner() const { return owner; }

protected:
    bool streamed = false;

private:
    friend class StreamQueue;
    StreamQueue* owner = nullptr;
};

// The devices the main-thread steps work with. The engine fills them when it has created
// them, before any loading starts; until then they are null.
struct StreamTargets {
    IRenderDevice* renderDevice = nullptr;
    IAudioDevice* audioDevice = nullptr;
    LuaScriptSystem* scriptHost = nullptr;
};

const StreamTargets& getStreamTargets();
void setStreamTargets(const StreamTargets& targets);
