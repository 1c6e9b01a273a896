/*
 * The open descriptor of the folder is the lock itself: acquire keeps it only once flock has
 * succeeded, and descriptor is -1 whenever nothing is held.
 */
#include "base/app/ProfileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ProfileLock::~ProfileLock() {
    release();
}

bool ProfileLock::acquire(const std::string& folder) {
    release();
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        descriptor = fd;
        return true;
    }
    // Read before close, which may overwrite errno.
    const bool heldElsewhere = errno == EWOULDBLOCK;
    close(fd);
    return !heldElsewhere;
}

void ProfileLock::release() {
    if (descriptor < 0) return;
    close(descriptor); // closing the only descriptor ends the lock
    descriptor = -1;
}
