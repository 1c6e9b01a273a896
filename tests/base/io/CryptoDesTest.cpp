/*
 * Tests a family of DES-like block ciphers, picked by round count and kind, together with the
 * keystream that the mixed kinds use and the buffer decryption that walks over the members.
 * Feeding the standard DES tables in as a variant lets the code be compared with outside answers:
 * a DES vector, RFC 6229 and the openssl tool. The archive's own tables are then checked by round
 * trips. A context needs a key before use, and its keystream has to be reset before a mixed result
 * can be repeated or undone. The round-trip and padding tests use a fresh context for each buffer.
 */
#include "base/io/CryptoDesContext.h"

#include "support/ArchiveCipherWriter.h"
#include "support/ExternalTool.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using Bytes = std::vector<u8>;

constexpr u8 kSentinel = 0xee;

// DES itself as a member of the family: its own box order and its P. The slots hold the
// members in their own order; the walk visits slots 17 and 51 (reverse and mixed reverse,
// 0 rounds) so that the definition is valid.
DesVariantDefinition standardDes() {
    DesVariantDefinition des{};
    std::iota(des.boxOrder.begin(), des.boxOrder.end(), 0);
    // Positions count from 1, so the values run from 1 to 32 and each occurs once.
    des.permutation = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
    std::iota(des.slotMembers.begin(), des.slotMembers.end(), 0);
    // 17 + 34 = 51, and 51 + 34 = 85 wraps to 17 modulo the 68 slots, so the walk never leaves
    // these two.
    des.walkStart = 17;
    des.walkStep = 34;
    return des;
}

u32 littleEndianWord(const u8* bytes) {
    // Each byte is widened to u32 before its shift; a plain u8 would be promoted to int, and 0x80
    // or more shifted by 24 would reach the sign bit. Bytes 01 02 03 04 give 0x04030201.
    return u32{bytes[0]} | u32{bytes[1]} << 8 | u32{bytes[2]} << 16 | u32{bytes[3]} << 24;
}

// The 8-byte DES key as the two key words: first word's bytes little-endian, then the second's.
std::pair<u32, u32> keyWordsOf(const Bytes& key) {
    return {littleEndianWord(key.data()), littleEndianWord(key.data() + 4)};
}

CryptoDesContext keyedContext(const Bytes& key, const DesVariantDefinition& variant) {
    CryptoDesContext context;
    const auto [first, second] = keyWordsOf(key);
    // ASSERT macros need a function returning void, so a refused key is only recorded here and the
    // caller still gets the context.
    EXPECT_TRUE(desVariantSetKey(context, first, second, variant));
    return context;
}

// The member rewrites the block in place. Taking the block by value leaves the caller's bytes
// intact for the comparison, while the context goes by reference, so keystream state carries over
// to the next call.
Bytes transform(CryptoDesContext& context, int rounds, DesVariantKind kind, Bytes block) {
    desVariantMember(desVariantMemberIndex(rounds, kind))(context, block.data());
    return block;
}

TEST(CryptoDes, SixteenRoundMembersAreDesWithTheStandardTables) {
    CryptoDesContext context = keyedContext(fromHex("133457799bbcdff1"), standardDes());
    const Bytes plain = fromHex("0123456789abcdef");
    const Bytes cipher = transform(context, 16, DesVariantKind::Forward, plain);
    EXPECT_EQ(toHex(cipher), "85e813540f0ab405");
    EXPECT_EQ(transform(context, 16, DesVariantKind::Reverse, cipher), plain);
}

TEST(CryptoDes, SixteenRoundMemberMatchesOpenSslDes) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const Bytes key = randomBytes(8, seed);
        const Bytes plain = randomBytes(64, seed + 100);
        ASSERT_TRUE(writeBinaryFile(folder.file("plain"), plain));
        // ECB treats each block alone, so one command gives eight independent answers for the 64
        // bytes, and -nopad keeps the output at that length. The default provider is named too
        // because naming any provider stops openssl from loading it by itself.
        const CommandResult result =
            runCommand("openssl enc -des-ecb -nopad -provider legacy -provider default -K " +
                       toHex(key) + " -in " + folder.file("plain") + " 2>/dev/null");
        if (result.exitCode != 0) GTEST_SKIP() << "openssl has no DES (legacy provider)";
        ASSERT_EQ(result.output.size(), plain.size());
        CryptoDesContext context = keyedContext(key, standardDes());
        for (std::size_t offset = 0; offset < plain.size(); offset += 8) {
            const Bytes block(plain.begin() + offset, plain.begin() + offset + 8);
            const Bytes expected(result.output.begin() + offset,
                                 result.output.begin() + offset + 8);
            EXPECT_EQ(transform(context, 16, DesVariantKind::Forward, block), expected);
        }
    }
}

TEST(CryptoDes, VariantTablesMakeADifferentCipher) {
    const Bytes key = fromHex("133457799bbcdff1");
    // Key and plaintext are those of the standard vector above, so a different result can only
    // come from the variant's tables.
    CryptoDesContext context = keyedContext(key, defaultArchiveKeys().variant);
    EXPECT_NE(toHex(transform(context, 16, DesVariantKind::Forward, fromHex("0123456789abcdef"))),
              "85e813540f0ab405");
}

// The state key of a context keyed with these words is 01 02 .. 10.
CryptoDesContext contextWithStateKey0102To10() {
    DesVariantDefinition variant = standardDes();
    // The state key is the two variant words followed by the two key words, each little-endian:
    // 0x04030201 supplies bytes 01 02 03 04, and the key word 0x0c0b0a09 supplies 09 0a 0b 0c.
    variant.stateKeyWords = {0x04030201, 0x08070605};
    CryptoDesContext context;
    EXPECT_TRUE(desVariantSetKey(context, 0x0c0b0a09, 0x100f0e0d, variant));
    return context;
}

TEST(CryptoDes, FirstKeystreamDrawIsRc4) {
    // RFC 6229, key 0x0102030405060708090a0b0c0d0e0f10: keystream 9a c7 cc 9a 60 9d 1e f7 ...
    CryptoDesContext context = contextWithStateKey0102To10();
    desVariantResetKeystream(context);
    // The keystream bytes 9a c7 cc 9a read as a little-endian word; the next four, 60 9d 1e f7,
    // would be 0xf71e9d60.
    EXPECT_EQ(desVariantDrawKeystreamWord(context), 0x9accc79au);
    // Later draws start the generator again at i = 1, so they are not RC4's next bytes, but
    // a fresh key schedule repeats them.
    const u32 second = desVariantDrawKeystreamWord(context);
    EXPECT_NE(second, 0xf71e9d60u);
    desVariantResetKeystream(context);
    // This draw is thrown away so that the following one is again the second after a reset.
    desVariantDrawKeystreamWord(context);
    EXPECT_EQ(desVariantDrawKeystreamWord(context), second);
}

TEST(CryptoDes, FirstKeystreamDrawMatchesOpenSslRc4) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const Bytes stateKey = randomBytes(16, seed);
        // RC4 XORs its keystream onto the input, so encrypting four zero bytes yields the first
        // four keystream bytes themselves.
        const CommandResult result =
            runCommand("head -c 4 /dev/zero | openssl enc -rc4 -provider legacy -provider "
                       "default -K " +
                       toHex(stateKey) + " 2>/dev/null");
        if (result.exitCode != 0) GTEST_SKIP() << "openssl has no RC4 (legacy provider)";
        ASSERT_EQ(result.output.size(), 4u);
        DesVariantDefinition variant = standardDes();
        // The first eight bytes of the state key belong to the variant and the last eight are the
        // cipher key, the same order as in the fixed vector above.
        const auto [builtIn0, builtIn1] = keyWordsOf(Bytes(stateKey.begin(), stateKey.begin() + 8));
        const auto [key0, key1] = keyWordsOf(Bytes(stateKey.begin() + 8, stateKey.end()));
        variant.stateKeyWords = {builtIn0, builtIn1};
        CryptoDesContext context;
        ASSERT_TRUE(desVariantSetKey(context, key0, key1, variant));
        desVariantResetKeystream(context);
        EXPECT_EQ(desVariantDrawKeystreamWord(context), littleEndianWord(result.output.data()));
    }
}

TEST(CryptoDes, ReverseMembersUndoForwardMembers) {
    CryptoDesContext context = keyedContext(randomBytes(8, 11), defaultArchiveKeys().variant);
    const Bytes plain = randomBytes(8, 12);
    for (int rounds = 0; rounds <= desVariantMaxRounds; ++rounds) {
        SCOPED_TRACE(rounds);
        const Bytes cipher = transform(context, rounds, DesVariantKind::Forward, plain);
        EXPECT_EQ(transform(context, rounds, DesVariantKind::Reverse, cipher), plain);
        // Reversing means taking the round keys in the opposite order. With no round or one round
        // there is no order to change, so Reverse applied to the plaintext gives the same bytes as
        // Forward.
        if (rounds <= 1)
            EXPECT_EQ(transform(context, rounds, DesVariantKind::Reverse, plain), cipher);
        else
            EXPECT_NE(cipher, plain);

        // The mixed kinds consume keystream, so both directions must begin from the same state.
        // Without the second reset the reverse member would draw other words and not undo the
        // forward one.
        desVariantResetKeystream(context);
        const Bytes mixed = transform(context, rounds, DesVariantKind::MixedForward, plain);
        desVariantResetKeystream(context);
        EXPECT_EQ(transform(context, rounds, DesVariantKind::MixedReverse, mixed), plain);
        // This holds for 0 rounds too, so the keystream takes effect even where no round runs.
        EXPECT_NE(mixed, cipher);
    }
    // No rounds: only the halves of the initial permutation change places.
    const Bytes swapped = transform(context, 0, DesVariantKind::Forward, plain);
    EXPECT_NE(swapped, plain);
    EXPECT_EQ(transform(context, 0, DesVariantKind::Forward, swapped), plain);
}

// Decrypts with a fresh context of the default keys into a destination of exactly the
// source's size, filled with a sentinel; gives the written prefix.
Bytes decrypt(const Bytes& cipher) {
    const ArchiveKeys& keys = defaultArchiveKeys();
    CryptoDesContext context;
    EXPECT_TRUE(desVariantSetKey(context, keys.keyWords[0], keys.keyWords[1], keys.variant));
    Bytes out(cipher.size(), kSentinel);
    const u32 written = desVariantDecryptBuffer(context, out.data(), cipher.data(),
                                                static_cast<u32>(cipher.size()));
    for (std::size_t i = written; i < out.size(); ++i)
        EXPECT_EQ(out[i], kSentinel) << "byte " << i << " written past the result";
    out.resize(written);
    return out;
}

// Adds no padding of its own, so a test can choose the final byte that decryption reads as the
// padding count. The input should be whole 8-byte blocks.
Bytes encryptUnpadded(const Bytes& plain) {
    const ArchiveKeys& keys = defaultArchiveKeys();
    return desVariantEncryptUnpadded(plain, keys.keyWords[0], keys.keyWords[1], keys.variant);
}

TEST(CryptoDes, BufferRoundTripsThroughTheWalk) {
    const ArchiveKeys& keys = defaultArchiveKeys();
    // Longer than the walk's cycle, so every slot it visits is used.
    for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 100u, 68u * 8 * 2 + 5}) {
        SCOPED_TRACE(size);
        const Bytes plain = randomBytes(size, static_cast<unsigned>(size) + 20);
        const Bytes cipher =
            desVariantEncryptPadded(plain, keys.keyWords[0], keys.keyWords[1], keys.variant);
        // Padding adds 1 to 8 bytes: 7 becomes 8, 8 becomes 16, and the longest size, 1093,
        // becomes 1096, which is 137 blocks or just over two turns of 68 slots.
        EXPECT_EQ(cipher.size(), (size / 8 + 1) * 8);
        EXPECT_EQ(decrypt(cipher), plain);
    }
}

TEST(CryptoDes, FinalBlockPaddingCount) {
    const Bytes first = randomBytes(16, 30);
    const struct {
        u8 lastByte;
        std::size_t kept; // bytes of the final block that are written
    } cases[] = {{0, 8}, {1, 7}, {3, 5}, {8, 0}, {9, 8}, {200, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.lastByte});
        Bytes plain = first;
        Bytes last = randomBytes(8, 31);
        // Only the count in the last byte matters; the bytes before it stay random and need not
        // repeat it. A count of 3 keeps 5 bytes, 21 in all. Counts outside 1 to 8 remove nothing,
        // unlike the AES scheme, which drops a final block with invalid padding.
        last[7] = c.lastByte;
        plain.insert(plain.end(), last.begin(), last.end());
        const Bytes expected(plain.begin(), plain.begin() + 16 + c.kept);
        EXPECT_EQ(decrypt(encryptUnpadded(plain)), expected);
    }
}

TEST(CryptoDes, TrailingPartialBlockAndShortBuffers) {
    const Bytes plain = randomBytes(24, 40);
    Bytes cipher =
        desVariantEncryptPadded(plain, defaultArchiveKeys().keyWords[0],
                                defaultArchiveKeys().keyWords[1], defaultArchiveKeys().variant);
    // Bytes behind the last whole block are neither decrypted nor written.
    cipher.insert(cipher.end(), {1, 2, 3, 4, 5});
    // The 24 bytes are padded to 32 and five more follow, 37 in all. Decryption stops at 32 and
    // then removes the full block of padding, and the helper checks that the rest of the
    // destination is untouched.
    EXPECT_EQ(decrypt(cipher), plain);
    for (const std::size_t size : {0u, 1u, 7u}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(decrypt(Bytes(cipher.begin(), cipher.begin() + size)).empty());
    }
}

TEST(CryptoDes, RefusedContextsAndSourcesWriteNothing) {
    const Bytes cipher = randomBytes(32, 50);
    Bytes out(cipher.size(), kSentinel);
    CryptoDesContext unkeyed;
    EXPECT_EQ(desVariantDecryptBuffer(unkeyed, out.data(), cipher.data(), 32), 0u);
    CryptoDesContext keyed = keyedContext(randomBytes(8, 51), defaultArchiveKeys().variant);
    EXPECT_EQ(desVariantDecryptBuffer(keyed, out.data(), nullptr, 32), 0u);
    EXPECT_EQ(out, Bytes(cipher.size(), kSentinel));

    // A variant whose walk meets an encrypting member is refused and leaves no key.
    DesVariantDefinition bad = defaultArchiveKeys().variant;
    // The modulo keeps the start inside the slot range, so the refusal comes from the member found
    // there and not from an index that is too large.
    bad.walkStart = static_cast<u8>((bad.walkStart + 1) % desVariantMemberCount);
    EXPECT_FALSE(desVariantSetKey(keyed, 1, 2, bad));
    // This context held a valid key until the refused call, so a result of 0 shows that the old
    // key is gone as well.
    EXPECT_EQ(desVariantDecryptBuffer(keyed, out.data(), cipher.data(), 32), 0u);
    EXPECT_EQ(out, Bytes(cipher.size(), kSentinel));
}

TEST(CryptoDes, DecryptingTwiceGivesTheSameResult) {
    const Bytes cipher = randomBytes(8 * 40, 60);
    // One context serves both passes, so a walk position or keystream left over from the first
    // buffer would show up as a difference in the second.
    CryptoDesContext context = keyedContext(randomBytes(8, 61), defaultArchiveKeys().variant);
    Bytes first(cipher.size()), second(cipher.size());
    const u32 a = desVariantDecryptBuffer(context, first.data(), cipher.data(), 8 * 40);
    const u32 b = desVariantDecryptBuffer(context, second.data(), cipher.data(), 8 * 40);
    // The input is noise, so its last decrypted byte is an arbitrary count and the length may be
    // anything from 312 to 320. Only equality can be expected.
    EXPECT_EQ(a, b);
    first.resize(a);
    second.resize(b);
    EXPECT_EQ(first, second);
}

} // namespace
