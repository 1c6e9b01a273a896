#pragma once

class IAudioBuffer;

// What IAudioDevice::createSource builds a source from. positional: a 3D source placed in
// the world and attenuated by distance; otherwise it plays at the listener unattenuated.
struct AudioSourceDesc {
    IAudioBuffer* buffer = nullptr; // never null
    bool positional = false;
};
