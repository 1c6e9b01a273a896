#include "base/loader/LoaderSettings.h"

namespace {
// Constant-initialised: the engine may register during another file's static start-up.
constinit const LoaderSettings* registered = nullptr;
} // namespace

const LoaderSettings& LoaderSettings::engine() {
    static const LoaderSettings defaults;
    return registered != nullptr ? *registered : defaults;
}

void LoaderSettings::setEngine(const LoaderSettings* settings) {
    registered = settings;
}
