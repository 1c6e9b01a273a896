#pragma once

#include "base/3d/IShaderObject.h"

#include <string>
#include <utility>
#include <vector>

class RecordingRenderDevice;

// A program that keeps the compiled bytes it was made from and reports the parameters it
// was given (name, register).
class RecordingShaderObject : public IShaderObject {
public:
    RecordingShaderObject(RecordingRenderDevice& device, std::vector<u8> bytes,
                          std::vector<std::pair<std::string, u32>> parameters);
    ~RecordingShaderObject() override;

    u32 getParameterIndex(u32 i) const override;
    const char* getParameterName(u32 i) const override;
    u32 getParameterCount() const override { return static_cast<u32>(parameters.size()); }

    const std::vector<u8> bytes;
    const std::vector<std::pair<std::string, u32>> parameters;

private:
    RecordingRenderDevice& device;
};
