/*
 * Checks the archive keys as values, as text and as the current process-wide set that the ciphers
 * use. Keys go to text and back through archiveKeysToText and archiveKeysFromText, while
 * setArchiveKeys and setArchiveKeysFromText validate a set and then make it current as a whole. A
 * refused set must leave the previous one in force. Several tests compare against the defaults, so
 * they depend on the fixture restoring them.
 */
#include "base/io/ArchiveKeys.h"

#include "base/io/CryptoDesContext.h"

#include "support/ArchiveCipherWriter.h"
#include "support/HexBytes.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<u8>;

// Every test leaves the process-wide keys at their defaults.
class ArchiveKeysTest : public ::testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(setArchiveKeys(defaultArchiveKeys())); }
};

// Compares field by field. A field added to ArchiveKeys or its variant must be added here too, or
// the round-trip and refusal tests would not notice a difference in it.
bool sameKeys(const ArchiveKeys& a, const ArchiveKeys& b) {
    return a.keyString == b.keyString && a.keyWords == b.keyWords &&
           a.variant.boxOrder == b.variant.boxOrder &&
           a.variant.permutation == b.variant.permutation &&
           a.variant.stateKeyWords == b.variant.stateKeyWords &&
           a.variant.slotMembers == b.variant.slotMembers &&
           a.variant.walkStart == b.variant.walkStart && a.variant.walkStep == b.variant.walkStep;
}

TEST_F(ArchiveKeysTest, DefaultsAreCurrentAndValid) {
    const ArchiveKeys& defaults = defaultArchiveKeys();
    EXPECT_EQ(defaults.keyString.size(), 32u);
    EXPECT_TRUE(isValidDesVariantDefinition(defaults.variant));
    EXPECT_TRUE(sameKeys(getArchiveKeys(), defaults));
}

// Archives written with the built-in key must stay readable: its values, and what the
// variant makes of them, never change.
TEST_F(ArchiveKeysTest, BuiltInKeyIsStable) {
    // The text form is hex: eight digits for a key word, one for a box number, two for a
    // permutation entry. The walk is start then step, so 283c means start 40 and step 60.
    const ArchiveKeysText text = archiveKeysToText(defaultArchiveKeys());
    EXPECT_EQ(text.keyWords, "1b2f2d80cc366357");
    EXPECT_EQ(text.stateKeyWords, "a3f9c1aa7692fb1d");
    EXPECT_EQ(text.boxOrder, "46153720");
    EXPECT_EQ(text.permutation, "0e050913140f1b18111e170401081a1f1c02160a060c10201d15120d070b0319");
    EXPECT_EQ(text.walk, "283c");

    const ArchiveKeys& keys = defaultArchiveKeys();
    CryptoDesContext context;
    // The variant is passed explicitly, so the expected bytes below depend on the built-in
    // definition and not on whichever keys are current.
    ASSERT_TRUE(desVariantSetKey(context, keys.keyWords[0], keys.keyWords[1], keys.variant));
    const Bytes cipher =
        fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    Bytes plain(cipher.size());
    ASSERT_EQ(desVariantDecryptBuffer(context, plain.data(), cipher.data(), 32), 32u);
    EXPECT_EQ(toHex(plain), "8aedbfaaf6bd6f2d93b90d450fa0869c2b44a26a7c48824751a840c794557596");
}

TEST_F(ArchiveKeysTest, TextRoundTripsAndBecomesCurrent) {
    ArchiveKeys mine = defaultArchiveKeys();
    mine.keyString = "0123456789abcdefghijklmnopqrstuv";
    mine.keyWords = {0x01234567, 0x89abcdef};
    mine.variant.stateKeyWords = {0xdeadbeef, 0x00c0ffee};
    // Swapping two entries keeps each number present exactly once, so the changed variant still
    // passes validation.
    std::swap(mine.variant.boxOrder[0], mine.variant.boxOrder[5]);
    std::swap(mine.variant.permutation[3], mine.variant.permutation[30]);

    ArchiveKeysText text = archiveKeysToText(mine);
    // Starts from a fresh object, so a field that the text fails to carry would show up as a
    // difference from mine.
    ArchiveKeys read;
    ASSERT_TRUE(archiveKeysFromText(text, read));
    EXPECT_TRUE(sameKeys(read, mine));

    // Upper-case digits read the same.
    for (char& c : text.slotMembers)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(setArchiveKeysFromText(text));
    EXPECT_TRUE(sameKeys(getArchiveKeys(), mine));
    // The DES-variant set-up and the test packer follow the current keys.
    const Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Called without keys, the packer takes the current ones; the next check compares that with
    // passing the same keys explicitly.
    const Bytes cipher = desVariantEncryptPadded(plain);
    EXPECT_EQ(cipher,
              desVariantEncryptPadded(plain, mine.keyWords[0], mine.keyWords[1], mine.variant));
    CryptoDesContext context;
    // Only the key words are given, so the variant comes from the current keys. With the default
    // variant the decrypted bytes would not match plain.
    ASSERT_TRUE(desVariantSetKey(context, mine.keyWords[0], mine.keyWords[1]));
    Bytes out(cipher.size());
    out.resize(desVariantDecryptBuffer(context, out.data(), cipher.data(),
                                       static_cast<u32>(cipher.size())));
    EXPECT_EQ(out, plain);
    EXPECT_EQ(aesEncryptPadded(Bytes{1, 2, 3}),
              aesEncryptPadded(reinterpret_cast<const u8*>(mine.keyString.data()), Bytes{1, 2, 3}));
}

TEST_F(ArchiveKeysTest, MalformedTextIsRefusedWithoutShowingKeyMaterial) {
    const ArchiveKeysText good = archiveKeysToText(defaultArchiveKeys());
    // Each case names the field expected in the message and the change that breaks it. The first
    // group fails on length or digits, the "variant" group on values: permutation entries run from
    // 1 to 32, so 00 and 21 (33) are out of range, and slot member 44 is 68, past the last number
    // 67.
    const struct {
        const char* field;
        void (*spoil)(ArchiveKeysText&);
    } cases[] = {
        {"keyString", [](ArchiveKeysText& t) { t.keyString.pop_back(); }},
        {"keyString", [](ArchiveKeysText& t) { t.keyString += 'x'; }},
        {"keyWords", [](ArchiveKeysText& t) { t.keyWords[3] = 'g'; }},
        {"keyWords", [](ArchiveKeysText& t) { t.keyWords = ""; }},
        {"stateKeyWords", [](ArchiveKeysText& t) { t.stateKeyWords += "0"; }},
        {"boxOrder", [](ArchiveKeysText& t) { t.boxOrder[0] = ' '; }},
        {"permutation", [](ArchiveKeysText& t) { t.permutation.resize(62); }},
        {"slotMembers", [](ArchiveKeysText& t) { t.slotMembers[0] = '-'; }},
        {"walk", [](ArchiveKeysText& t) { t.walk = "28"; }},
        // Well-formed text whose values are not a valid variant.
        {"variant", [](ArchiveKeysText& t) { t.boxOrder = "46153722"; }}, // box 2 twice
        {"variant", [](ArchiveKeysText& t) { t.boxOrder = "46153790"; }}, // no box 9
        {"variant", [](ArchiveKeysText& t) { t.permutation.replace(0, 2, "00"); }},
        {"variant", [](ArchiveKeysText& t) { t.permutation.replace(0, 2, "21"); }},
        {"variant", [](ArchiveKeysText& t) { t.slotMembers.replace(0, 2, "44"); }},
        {"variant", [](ArchiveKeysText& t) { t.walk = "2800"; }}, // step 0
        {"variant", [](ArchiveKeysText& t) { t.walk = "4444"; }}, // start past 67
        {"variant", [](ArchiveKeysText& t) { t.walk = "293c"; }}, // meets encrypting members
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        ArchiveKeysText text = good;
        // A valid key string that differs from the default, set before the spoiling step. If a
        // later field is refused after this one was already applied, the comparison with the
        // defaults fails.
        text.keyString = "0123456789abcdefghijklmnopqrstuv";
        c.spoil(text);
        RecordingLogSink log;
        EXPECT_FALSE(setArchiveKeysFromText(text));
        // Comparing the whole log, not a part of it, proves that the field name is all that is
        // shown and that no key text follows it.
        EXPECT_EQ(log.joined(),
                  std::string("Error: archive key setting '") + c.field + "' is not valid\n");
        EXPECT_TRUE(sameKeys(getArchiveKeys(), defaultArchiveKeys()));
    }
}

TEST_F(ArchiveKeysTest, InvalidKeysAreRefused) {
    ArchiveKeys shortKey = defaultArchiveKeys();
    shortKey.keyString = "too short";
    ArchiveKeys badWalk = defaultArchiveKeys();
    // A step of 68 is refused here just as a start of 68 is in the text cases.
    badWalk.variant.walkStep = 68;
    for (const ArchiveKeys* keys : {&shortKey, &badWalk}) {
        RecordingLogSink log;
        EXPECT_FALSE(setArchiveKeys(*keys));
        // Keys given as values get one general message; only the text route names the field.
        EXPECT_EQ(log.joined(), "Error: archive keys are not valid\n");
        EXPECT_TRUE(sameKeys(getArchiveKeys(), defaultArchiveKeys()));
    }
}

} // namespace
