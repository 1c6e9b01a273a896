#pragma once

#include <atomic>

// The settings object that a subsystem reads: the one registered by whoever owns the
// engine-wide values (the engine manager), else one holding the defaults, so that code
// running before the engine exists, or without it, sees the defaults. Settings derives
// from CurrentSettings<Settings>.
template <typename Settings>
class CurrentSettings {
public:
    static Settings& current() {
        static Settings defaults;
        Settings* const settings = registered.load(std::memory_order_acquire);
        return settings != nullptr ? *settings : defaults;
    }
    // Null brings the defaults back; the owner unregisters before it goes.
    static void setCurrent(Settings* settings) {
        registered.store(settings, std::memory_order_release);
    }

private:
    // Streaming threads read the settings while the main thread may register them.
    inline static std::atomic<Settings*> registered = nullptr;
};
