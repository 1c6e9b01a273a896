#pragma once

#include "base/util/Types.h"

#include <mutex>
#include <vector>

class Updateable;

// The per-frame work list of the main loop: a permanent list updated every frame and a
// one-shot list updated at the next frame only. Neither owns its objects. Any thread may
// add, queue and remove; updates run on the main thread under the lock, which is
// re-entrant so that an update may add, queue or remove updateables itself.
class UpdateableManager {
public:
    static UpdateableManager& getInstance();

    UpdateableManager() = default;
    UpdateableManager(const UpdateableManager&) = delete;
    UpdateableManager& operator=(const UpdateableManager&) = delete;

    // Appends without checking for duplicates; owners add only once.
    void addUpdateable(Updateable* u);
    // Does nothing while u is already queued.
    void queueUpdateableOnce(Updateable* u);
    // Removes the first occurrence from each list; unknown objects are ignored.
    void removeUpdateable(Updateable* u);

    // Updates the permanent list, then the one-shot list, which is emptied afterwards.
    // Objects appended during the call are updated in the same call.
    void update(f32 dt);

private:
    std::recursive_mutex lock;
    std::vector<Updateable*> permanent;
    std::vector<Updateable*> oneShot;
};
