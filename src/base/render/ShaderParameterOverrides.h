#pragma once

#include "base/util/Types.h"

#include <array>
#include <functional>
#include <map>
#include <string>

// The custom shader parameters a shape sets for itself, by parameter name; they replace the
// material's values while the shape is drawn.
class ShaderParameterOverrides {
public:
    void set(const std::string& name, const f32* value);
    void remove(const std::string& name) { values.erase(name); }
    // The shape's value of the parameter, or null.
    const f32* find(const std::string& name) const;
    bool empty() const { return values.empty(); }

private:
    std::map<std::string, std::array<f32, 4>, std::less<>> values;
};
