/*
 * Serves a fixed parameter table by position and reports its own creation and destruction to the
 * device.
 */
#include "support/RecordingShaderObject.h"

#include "support/RecordingRenderDevice.h"

RecordingShaderObject::RecordingShaderObject(RecordingRenderDevice& device, std::vector<u8> bytes,
                                             std::vector<std::pair<std::string, u32>> parameters)
    : bytes(std::move(bytes)), parameters(std::move(parameters)), device(device) {
    device.objectCreated();
}

RecordingShaderObject::~RecordingShaderObject() {
    device.objectDestroyed();
}

u32 RecordingShaderObject::getParameterIndex(u32 i) const {
    // An entry may also hold 0, so only getParameterCount() tells it from an index past the end.
    return i < parameters.size() ? parameters[i].second : 0;
}

const char* RecordingShaderObject::getParameterName(u32 i) const {
    return i < parameters.size() ? parameters[i].first.c_str() : "";
}
