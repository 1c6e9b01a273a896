/*
 * Clears secret memory and compares secret bytes without stopping at the first difference.
 */
#include "platform/crypto/SecureWipe.h"

#include <string.h>

void secureWipe(void* data, std::size_t length) {
    if (data != nullptr && length != 0) explicit_bzero(data, length);
}

bool secureEqual(const void* a, const void* b, std::size_t length) {
    const auto* x = static_cast<const volatile unsigned char*>(a);
    const auto* y = static_cast<const volatile unsigned char*>(b);
    // Collects differing bits over the whole length. At 0 the subtraction below wraps and bit 8 is
    // set; from 1 to 255 it stays clear.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    // Turn "any bit set" into 0 or 1 without a data-dependent branch.
    return ((static_cast<unsigned>(difference) - 1u) >> 8) & 1u;
}
