#include "base/core/UpdateableManager.h"

#include "base/core/Updateable.h"

#include <algorithm>

namespace {

bool eraseFirst(std::vector<Updateable*>& list, const Updateable* u) {
    const auto it = std::find(list.begin(), list.end(), u);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Updates every entry, reading the length again after each call. An update may remove
// its own entry (or an earlier one); the loop then stays at the same index so the entry
// that moved into it is not skipped. afterUpdate runs only for entries still in place.
template <typename AfterUpdate>
void updateAll(std::vector<Updateable*>& list, f32 dt, AfterUpdate afterUpdate) {
    size_t i = 0;
    while (i < list.size()) {
        Updateable* const u = list[i];
        u->update(dt);
        if (i < list.size() && list[i] == u) {
            afterUpdate(u);
            ++i;
        }
    }
}

} // namespace

UpdateableManager& UpdateableManager::getInstance() {
    static UpdateableManager instance;
    return instance;
}

void UpdateableManager::addUpdateable(Updateable* u) {
    const std::lock_guard guard(lock);
    permanent.push_back(u);
}

void UpdateableManager::queueUpdateableOnce(Updateable* u) {
    const std::lock_guard guard(lock);
    if (u->queuedOnce) return;
    u->queuedOnce = true;
    oneShot.push_back(u);
}

void UpdateableManager::removeUpdateable(Updateable* u) {
    const std::lock_guard guard(lock);
    eraseFirst(permanent, u);
    // Clearing the flag lets the object be queued again after it was taken out.
    if (u->queuedOnce && eraseFirst(oneShot, u)) u->queuedOnce = false;
}

void UpdateableManager::update(f32 dt) {
    const std::lock_guard guard(lock);
    updateAll(permanent, dt, [](Updateable*) {});
    updateAll(oneShot, dt, [](Updateable* u) { u->queuedOnce = false; });
    oneShot.clear();
}
