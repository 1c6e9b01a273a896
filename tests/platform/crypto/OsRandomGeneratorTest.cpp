/*
 * Checks that the system random generator fills requests from zero bytes to 40 million, and that
 * the secure compare and wipe helpers give the right results.
 */
#include "platform/crypto/OsRandomGenerator.h"

#include "platform/crypto/SecureWipe.h"

#include <gtest/gtest.h>
#include <vector>

TEST(OsRandomGeneratorTest, FillsBuffersOfAnySize) {
    OsRandomGenerator& generator = OsRandomGenerator::getInstance();
    EXPECT_EQ(&generator, &OsRandomGenerator::getInstance());
    // Larger than one getrandom call hands back at once (32 MiB - 1 bytes).
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{40000000}}) {
        std::vector<unsigned char> a(size, 0), b(size, 0);
        ASSERT_TRUE(generator.generate(a.data(), a.size()));
        ASSERT_TRUE(generator.generate(b.data(), b.size()));
        // Short draws can be equal by chance, a single byte once in 256 times, so only sizes from
        // 32 bytes up are compared.
        if (size >= 32) {
            EXPECT_NE(a, b);
            // The tail of a large request is filled too.
            EXPECT_NE(std::vector<unsigned char>(a.end() - 32, a.end()),
                      std::vector<unsigned char>(32, 0));
        }
    }
}

TEST(SecureWipeTest, ComparesAndWipes) {
    unsigned char a[40], b[40];
    for (int i = 0; i < 40; ++i)
        a[i] = b[i] = static_cast<unsigned char>(i * 13);
    EXPECT_TRUE(secureEqual(a, b, sizeof(a)));
    EXPECT_TRUE(secureEqual(a, b, 0));
    for (int i = 0; i < 40; ++i) {
        // The bit walks from 1 to 0x80 and is then shifted out to 0, which ends the loop after
        // eight rounds. With 40 bytes that makes 320 one-bit differences.
        for (unsigned char bit = 1; bit != 0; bit = static_cast<unsigned char>(bit << 1)) {
            b[i] ^= bit;
            EXPECT_FALSE(secureEqual(a, b, sizeof(a))) << i;
            // A second XOR restores the byte, so the next round again differs in a single bit.
            b[i] ^= bit;
        }
    }
    secureWipe(a, sizeof(a));
    EXPECT_EQ(std::vector<unsigned char>(a, a + 40), std::vector<unsigned char>(40, 0));
}
