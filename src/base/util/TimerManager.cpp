#include "base/util/TimerManager.h"

#include <algorithm>
#include <cmath>

TimerManager& TimerManager::getInstance() {
    static TimerManager instance;
    return instance;
}

// A NaN delay counts as 0: a NaN due time would break the order of the list, and the
// timer would never fire behind one not yet due.
void TimerManager::addTimer(TimerListener* listener, f32 delay) {
    const f64 due = now + (std::isnan(delay) ? 0.0f : delay);
    const auto later = std::upper_bound(entries.begin(), entries.end(), due,
                                        [](f64 d, const Entry& e) { return d < e.due; });
    entries.insert(later, Entry{due, listener});
}

bool TimerManager::removePending(TimerListener* listener) {
    const auto pending =
        std::find(fired.begin() + static_cast<std::ptrdiff_t>(nextFired), fired.end(), listener);
    if (pending == fired.end()) return false;
    *pending = nullptr;
    return true;
}

void TimerManager::removeTimer(TimerListener* listener) {
    // A listener still waiting in fired was due before any entry left in the list.
    if (removePending(listener)) return;
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [listener](const Entry& e) { return e.listener == listener; });
    if (it != entries.end()) entries.erase(it);
}

void TimerManager::update(f32 dt) {
    now += dt;
    const auto notDue = std::find_if(entries.begin(), entries.end(),
                                     [this](const Entry& e) { return e.due > now; });
    for (auto it = entries.begin(); it != notDue; ++it)
        fired.push_back(it->listener);
    entries.erase(entries.begin(), notDue);
    // Callbacks may add and remove timers; removing takes the listener out of fired.
    for (nextFired = 0; nextFired < fired.size();) {
        TimerListener* const listener = fired[nextFired++];
        if (listener != nullptr) listener->onTimer();
    }
    fired.clear();
    nextFired = 0;
}
