/*
 * Copies four floats per parameter name into a map, so set needs four readable values and replaces
 * an earlier entry.
 */
#include "base/render/ShaderParameterOverrides.h"

void ShaderParameterOverrides::set(const std::string& name, const f32* value) {
    values[name] = {value[0], value[1], value[2], value[3]};
}

const f32* ShaderParameterOverrides::find(const std::string& name) const {
    const auto found = values.find(name);
    return found != values.end() ? found->second.data() : nullptr;
}
