/*
 * Reads the pending AL or ALC error, which also clears it, and logs its text, with a null text
 * turned into an empty one.
 */
#include "base/audio/OpenALErrors.h"

#include "base/core/Log.h"

#include <AL/al.h>
#include <AL/alc.h>

namespace {

const char* textOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

bool checkAlError() {
    const ALenum code = alGetError();
    if (code == AL_NO_ERROR) return false;
    Log::getInstance()
        .writeText("AL: error ... ")
        .writeText(textOrEmpty(alGetString(code)))
        .writeText("\n");
    return true;
}

bool checkAlcError() {
    ALCcontext* const context = alcGetCurrentContext();
    // Without a current context the error is read for the null device, which ALC allows.
    ALCdevice* const device = context != nullptr ? alcGetContextsDevice(context) : nullptr;
    const ALCenum code = alcGetError(device);
    if (code == ALC_NO_ERROR) return false;
    Log::getInstance()
        .writeText("ALC: error.... ")
        .writeText(textOrEmpty(alcGetString(device, code)))
        .writeText("\n");
    return true;
}

// An error left by an earlier unchecked call is reported here too, under this message.
bool alFailed(const char* message) {
    if (!checkAlError()) return false;
    Log::getInstance().writeText(message);
    return true;
}
