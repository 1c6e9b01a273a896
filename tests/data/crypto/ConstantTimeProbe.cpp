// Run under valgrind by SecureCompareTest: the compared bytes are marked undefined, so any
// branch or memory index that depends on them is reported as a use of uninitialised data.
#include "platform/crypto/SecureWipe.h"

#include <valgrind/memcheck.h>

int main() {
    unsigned char a[32], b[32];
    for (int i = 0; i < 32; ++i)
        a[i] = b[i] = static_cast<unsigned char>(i);
    b[7] ^= 1;
    int results = 0;
    for (int round = 0; round < 2; ++round) {
        VALGRIND_MAKE_MEM_UNDEFINED(a, sizeof(a));
        VALGRIND_MAKE_MEM_UNDEFINED(b, sizeof(b));
        bool equal = secureEqual(a, b, sizeof(a));
        // The verdict itself is public: only the work before it must not leak.
        VALGRIND_MAKE_MEM_DEFINED(&equal, sizeof(equal));
        results = results * 2 + (equal ? 1 : 0);
        VALGRIND_MAKE_MEM_DEFINED(b, sizeof(b));
        b[7] ^= 1;
    }
    return results == 1 ? 0 : 1; // unequal, then equal
}
