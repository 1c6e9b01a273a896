/*
 * Encrypts one buffer with AES and with the DES variant, then lets four threads decrypt it again
 * and again while they also set the process-wide keys to the same values. The plain text, the
 * ciphertexts and the key copy are shared but only read; contexts and output buffers belong to a
 * single round. Each thread counts mismatches in its own slot, and the slots are checked after the
 * threads are joined.
 */
#include "base/io/ArchiveKeys.h"
#include "base/io/CryptoAesContext.h"
#include "base/io/CryptoDesContext.h"

#include "support/ArchiveCipherWriter.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

Bytes someBytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<u8>(engine());
    return bytes;
}

// Archives decrypt on several threads at once, each with its own context, while start-up
// code may still read or set the keys: the ciphers share nothing that they write.
TEST(ArchiveCipherConcurrency, ContextsDecryptInParallelWhileKeysAreRead) {
    const ArchiveKeys keys = defaultArchiveKeys();
    // 4101 bytes is a multiple of neither 8 nor 16, so the end of the data does not fall on a
    // block boundary.
    const Bytes plain = someBytes(4096 + 5, 1);
    const Bytes aesCipher =
        aesEncryptPadded(reinterpret_cast<const u8*>(keys.keyString.data()), plain);
    const Bytes desCipher =
        desVariantEncryptPadded(plain, keys.keyWords[0], keys.keyWords[1], keys.variant);

    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                Bytes out(plain.size() + 16);
                if (t % 2 == 0) {
                    CryptoAesContext context;
                    aesSetContextKey(context, reinterpret_cast<const u8*>(keys.keyString.data()));
                    out.resize(aesDecryptBuffer(context, aesCipher.data(),
                                                static_cast<i32>(aesCipher.size()), out.data()));
                } else {
                    CryptoDesContext context;
                    // With no variant argument the set-up takes the current process-wide variant,
                    // so this read overlaps the setArchiveKeys calls of the other threads.
                    desVariantSetKey(context, keys.keyWords[0], keys.keyWords[1]);
                    out.resize(desVariantDecryptBuffer(context, out.data(), desCipher.data(),
                                                       static_cast<u32>(desCipher.size())));
                }
                if (out != plain) ++failures[t];
                setArchiveKeys(keys);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
