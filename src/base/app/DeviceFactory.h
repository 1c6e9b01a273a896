#pragma once

#include "base/render/RenderDeviceType.h"
#include "base/util/Types.h"

class IAudioDevice;
class IRenderDevice;

// The process-wide device slots and the factories that fill them. Other subsystems reach
// the current devices through the slots; the application deletes both devices at its end.

enum AudioDeviceType : u32 {
    AudioDeviceOpenALHardware = 0,
    AudioDeviceOpenALSoftware = 1,
    AudioDeviceOpenALDefault = 2,
    AudioDeviceNull = 3,
    AudioDeviceXAudio2 = 4,
    AudioDeviceDisabled = 5, // the null device
    AudioDeviceDefault = 6,  // taken as AudioDeviceOpenALSoftware
};

// The device subsystems plug their constructors in here (OpenGL, Direct3D 9; OpenAL; the
// XAudio2 device is built by the factory itself). A maker returns null for a type it does
// not build; the factory then uses the stand-in of that slot: the console device, or the
// null audio device.
using RenderDeviceMaker = IRenderDevice* (*)(u32 type);
using AudioDeviceMaker = IAudioDevice* (*)(u32 type);
void setRenderDeviceMaker(RenderDeviceMaker maker);
void setAudioDeviceMaker(AudioDeviceMaker maker);

// The device of the slot when there is one, else a new device of the type, stored with
// the type. A device that cannot be made is replaced by the console device; the slot then
// keeps the requested type.
IRenderDevice* createRenderDevice(u32 type);
IRenderDevice* getCurrentRenderDevice();
u32 getCurrentRenderDeviceType();
// Deletes the slot's device and clears the slot.
void deleteRenderDevice();

// Deletes the slot's device, then makes a device of the type (AudioDeviceType). A device
// that reports failure is deleted and the null device takes its place. The result is
// stored in the slot.
IAudioDevice* createAudioDevice(u32 type);
IAudioDevice* getCurrentAudioDevice();
void deleteAudioDevice();
