#include "base/app/ScriptApiHooks.h"

namespace {

// Constant-initialised: the wiring sets the hooks during static start-up.
constinit ScriptApiHooks installed;

} // namespace

const ScriptApiHooks& ScriptApiHooks::current() {
    return installed;
}

void ScriptApiHooks::set(const ScriptApiHooks& hooks) {
    installed = hooks;
}
