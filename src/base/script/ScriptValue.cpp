#include "base/script/ScriptValue.h"

#include <cmath>

std::optional<u32> ScriptValue::getId() const {
    if (type != ScriptTypeInteger && type != ScriptTypeFloat) return std::nullopt;
    // Beyond +-2^63 the conversion to a 64-bit integer is undefined.
    if (!(std::fabs(number) < 9223372036854775808.0)) return std::nullopt;
    return static_cast<u32>(static_cast<i64>(number));
}
