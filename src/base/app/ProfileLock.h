#pragma once

#include <string>

// Tells a running instance of the program from a second one started on the same profile
// folder: an exclusive advisory lock (flock) on the folder itself, held while the program
// runs. The system gives it up when the process ends, also by a crash; programs the
// instance starts do not inherit it.
class ProfileLock {
public:
    ProfileLock() = default;
    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

    // False when another process holds the folder. A folder that cannot be opened or
    // locked at all (it does not exist, or its file system has no locks) counts as free.
    bool acquire(const std::string& folder);
    // Gives the folder up (before the program starts its own successor).
    void release();

private:
    int descriptor = -1;
};
