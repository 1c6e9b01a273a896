/*
 * Fills a buffer from the kernel's random generator, looping until every byte is there.
 */
#include "platform/crypto/OsRandomGenerator.h"

#include "base/util/Types.h"

#include <cerrno>
#include <sys/random.h>

OsRandomGenerator& OsRandomGenerator::getInstance() {
    static OsRandomGenerator instance;
    return instance;
}

bool OsRandomGenerator::generate(void* output, std::size_t length) {
    u8* out = static_cast<u8*>(output);
    while (length > 0) {
        // Without GRND_NONBLOCK this waits until the kernel pool is initialised.
        const ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            // A signal may interrupt the wait; nothing was written then, so the same request is
            // repeated.
            if (errno == EINTR) continue;
            return false;
        }
        // getrandom may return fewer bytes than asked for, so the loop continues behind them.
        out += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}
