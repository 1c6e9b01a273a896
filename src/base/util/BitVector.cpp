/*
 * Allocates and fills a bit vector's bytes; a size above MaxBits or a failed allocation of the
 * bytes yields null.
 */
#include "base/util/BitVector.h"

#include "base/util/LargePages.h"

#include <cstring>
#include <new>

std::unique_ptr<BitVector> BitVector::create(u64 numBits, bool fillWithOnes) {
    if (numBits > MaxBits) return nullptr;
    // Rounds up to whole bytes, so 9 bits take 2 plus the spare ones.
    const std::size_t storage = static_cast<std::size_t>((numBits + 7) / 8 + SpareBytes);
    std::unique_ptr<u8[]> data(new (std::nothrow) u8[storage]);
    if (data == nullptr) return nullptr;
    // Comes before the fill, which first writes to the pages.
    adviseLargePages(data.get(), storage);
    std::memset(data.get(), fillWithOnes ? 0xFF : 0, storage);
    return std::unique_ptr<BitVector>(new BitVector(static_cast<u32>(numBits), std::move(data)));
}

void BitVector::clear() {
    std::memset(data.get(), 0, getNumBytes());
}
