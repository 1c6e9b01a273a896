/*
 * Keeps the process-wide pointer to the settings in force; the release store pairs with the
 * acquire load, and null selects the empty defaults.
 */
#include "base/network/NetworkSettings.h"

#include <atomic>

namespace {

const NetworkSettings emptySettings;
// The network's service thread reads the settings too.
std::atomic<const NetworkSettings*> current{&emptySettings};

} // namespace

const NetworkSettings& NetworkSettings::getCurrent() {
    return *current.load(std::memory_order_acquire);
}

void NetworkSettings::setCurrent(const NetworkSettings* settings) {
    current.store(settings != nullptr ? settings : &emptySettings, std::memory_order_release);
}
