#include "base/script/DebuggerManager.h"

void DebuggerManager::connect() {}

void DebuggerManager::shutdown() {}
