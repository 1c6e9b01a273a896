#include "base/script/ScriptValue.h"

#include <cmath>

u32 ScriptValue::getUInt() const {
    if (type != ScriptTypeInteger && type != ScriptTypeFloat) return 0;
    // Beyond +-2^63 the conversion to a 64-bit integer is undefined.
    if (!(std::fabs(number) < 9223372036854775808.0)) return 0;
    return static_cast<u32>(static_cast<i64>(number));
}
