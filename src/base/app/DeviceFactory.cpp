/*
 * Builds the render and audio devices and keeps one of each in process-wide slots, which own them.
 * A maker affects only devices created after it is set. The two create functions differ: the
 * render one returns a device already in its slot, while the audio one replaces it, which leaves
 * earlier pointers to the old audio device dangling. No lock guards the slots.
 */
#include "base/app/DeviceFactory.h"

#include "base/3d/null/NullConsoleDevice.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/audio/NullAudioDevice.h"
#include "base/audio/XAudioDevice.h"

#ifdef ENGINE_D3D9
#include "base/3d/d3d9/D3D9RenderDevice.h"
#endif

namespace {

struct DeviceSlots {
    RenderDeviceMaker renderMaker = nullptr;
    AudioDeviceMaker audioMaker = nullptr;
    IRenderDevice* renderDevice = nullptr;
    u32 renderDeviceType = 0;
    IAudioDevice* audioDevice = nullptr;
};

DeviceSlots slots;

// A maker that is plugged in decides alone; without one, OpenGL is the SDL device,
// Direct3D 9 its own device (when built) and every other type the console device.
IRenderDevice* makeRenderDevice(u32 type) {
    const bool windowed = type == RenderDeviceOpenGL || type == RenderDeviceDirect3D9;
    if (slots.renderMaker != nullptr) {
        if (windowed)
            if (IRenderDevice* const device = slots.renderMaker(type)) return device;
        return new NullConsoleDevice();
    }
    if (type == RenderDeviceOpenGL) return new SdlGLRenderDevice();
#ifdef ENGINE_D3D9
    if (type == RenderDeviceDirect3D9) return new D3D9RenderDevice();
#endif
    return new NullConsoleDevice();
}

// XAudio2 is the engine's own device; the OpenAL types come from the plugged-in maker.
IAudioDevice* makeAudioDevice(u32 type) {
    if (type == AudioDeviceDefault) type = AudioDeviceOpenALSoftware;
    if (type == AudioDeviceXAudio2) return new XAudioDevice();
    // The OpenAL types are 0 to 2, so one comparison covers them, and the default type has already
    // become 1. Types 3 and 5 and unknown ones end at the null device.
    if (type <= AudioDeviceOpenALDefault && slots.audioMaker != nullptr)
        if (IAudioDevice* const device = slots.audioMaker(type)) return device;
    return new NullAudioDevice();
}

} // namespace

void setRenderDeviceMaker(RenderDeviceMaker maker) {
    slots.renderMaker = maker;
}

void setAudioDeviceMaker(AudioDeviceMaker maker) {
    slots.audioMaker = maker;
}

IRenderDevice* createRenderDevice(u32 type) {
    // A filled slot wins even when another type is asked for, and the stored type stays too;
    // changing the device takes a deleteRenderDevice first.
    if (slots.renderDevice != nullptr) return slots.renderDevice;
    slots.renderDevice = makeRenderDevice(type);
    slots.renderDeviceType = type;
    return slots.renderDevice;
}

IRenderDevice* getCurrentRenderDevice() {
    return slots.renderDevice;
}

u32 getCurrentRenderDeviceType() {
    return slots.renderDeviceType;
}

void deleteRenderDevice() {
    // The stored type is not reset, so getCurrentRenderDeviceType still answers the last one after
    // this.
    delete slots.renderDevice;
    slots.renderDevice = nullptr;
}

IAudioDevice* createAudioDevice(u32 type) {
    // The old device goes before the new one is built, so the slot is null while makeAudioDevice
    // runs.
    deleteAudioDevice();
    IAudioDevice* device = makeAudioDevice(type);
    if (device->hasFailed()) {
        delete device;
        device = new NullAudioDevice();
    }
    slots.audioDevice = device;
    return device;
}

IAudioDevice* getCurrentAudioDevice() {
    return slots.audioDevice;
}

void deleteAudioDevice() {
    delete slots.audioDevice;
    slots.audioDevice = nullptr;
}
