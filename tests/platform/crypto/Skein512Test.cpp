/*
 * Checks Skein-512 and the Threefish block cipher against published digests, Crypto++, the botan
 * tool and a file of vectors. A computation is a chain of stages: a begin call opens one, absorb
 * feeds it, end closes it, and generate reads the output. A key stage may be followed by a
 * key-derivation stage, and a finished key object can be handed to a second object for a MAC. The
 * last test pins down which calls are refused when this order is broken.
 */
#include "platform/crypto/Skein512.h"

#include "support/ExternalTool.h"
#include "support/HexBytes.h"

#include <cryptopp/algparam.h>
#include <cryptopp/argnames.h>
#include <cryptopp/threefish.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

// Hashes in one pass and reads the full digest of bits / 8 bytes. An empty prs passes size 0,
// which is how the plain hashes are made. The EXPECT checks report a refused step but let the
// helper go on and return its buffer.
std::string skeinHex(u32 bits, const std::vector<u8>& message, const std::string& prs = "") {
    Skein512 skein;
    std::vector<u8> out(bits / 8);
    EXPECT_TRUE(skein.beginHash(bits, prs.data(), prs.size()));
    EXPECT_TRUE(skein.absorb(message.data(), message.size()));
    EXPECT_TRUE(skein.end());
    EXPECT_TRUE(skein.generate(out.data(), out.size()));
    return toHex(out);
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Counts down from first: (0xff, 64) gives ff, fe and so on to c0. Counts up to 256 from 0xff stay
// free of repeats.
std::vector<u8> descending(int first, int count) {
    std::vector<u8> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<u8>(first - i));
    return bytes;
}

} // namespace

TEST(Skein512Test, MatchesTheAppendixOfTheSkeinPaper) {
    // Skein-512-512 of the three messages of the Skein 1.3 appendix.
    EXPECT_EQ(skeinHex(512, {0xff}),
              "71b7bce6fe6452227b9ced6014249e5bf9a9754c3ad618ccc4e0aae16b316cc8"
              "ca698d864307ed3e80b6ef1570812ac5272dc409b5a012df2a579102f340617a");
    EXPECT_EQ(skeinHex(512, descending(0xff, 64)),
              "45863ba3be0c4dfc27e75d358496f4ac9a736a505d9313b42b2f5eada79fc17f"
              "63861e947afb1d056aa199575ad3f8c9a3cc1780b5e5fa4cae050e989876625b");
    EXPECT_EQ(skeinHex(512, descending(0xff, 128)),
              "91cca510c263c4ddd010530a33073309628631f308747e1bcbaa90e451cab92e"
              "5188087af4188773a332303e6667a7a210856f742139000071f48e8ba2a5adb7");
}

TEST(Skein512Test, ThreefishMatchesCryptoPlusPlus) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        // The draw holds the key at offset 0, the tweak at 64 and the plain text at 80.
        const auto bytes = randomBytes(64 + 16 + 64, seed);
        u64 key[8], tweak[2], plain[8], cipher[8];
        std::memcpy(key, bytes.data(), 64);
        std::memcpy(tweak, bytes.data() + 64, 16);
        std::memcpy(plain, bytes.data() + 80, 64);
        threefish512Encrypt(key, tweak, plain, cipher);

        CryptoPP::Threefish512::Encryption reference;
        reference.SetKey(bytes.data(), 64,
                         CryptoPP::MakeParameters(
                             CryptoPP::Name::Tweak(),
                             CryptoPP::ConstByteArrayParameter(bytes.data() + 64, 16, false)));
        u8 expected[64];
        reference.ProcessBlock(bytes.data() + 80, expected);
        // Our words were copied from the same bytes Crypto++ reads and are compared as raw memory,
        // so the match relies on a host that stores the low byte first.
        EXPECT_EQ(toHex(reinterpret_cast<const u8*>(cipher), 64), toHex(expected, 64));
    }
}

// Plain and personalised hashes of every length around the block size against Botan's
// command-line tool.
TEST(Skein512Test, MatchesBotanAroundTheBlockSize) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // Keyed by path because the tool prints a path beside each digest, which is how a result finds
    // its message again.
    std::map<std::string, std::vector<u8>> messages;
    std::string files;
    // The lengths sit on and beside multiples of the 64-byte block, where a last block that is
    // exactly full differs from one just begun. Length 0 covers the empty message.
    for (int length :
         {0, 1, 2, 31, 32, 33, 62, 63, 64, 65, 66, 127, 128, 129, 191, 192, 193, 1000}) {
        const std::string path = folder.file("m" + std::to_string(length));
        messages[path] = randomBytes(static_cast<std::size_t>(length), 100u + length);
        ASSERT_TRUE(writeBinaryFile(path, messages[path]));
        files += " " + path;
    }
    struct Variant {
        u32 bits;
        std::string personalization;
    };
    for (const Variant& v : {Variant{256, ""}, Variant{512, ""}, Variant{256, "Brennick"},
                             Variant{512, "personalised by a string of 40 characters"}}) {
        std::string algo = "Skein-512(" + std::to_string(v.bits);
        if (!v.personalization.empty()) algo += "," + v.personalization;
        algo += ")";
        // The quotes keep the shell from acting on the parentheses and on the spaces in the longer
        // personalisation. All files go into one run for each variant.
        const CommandResult result = runCommand("botan hash --algo='" + algo + "'" + files);
        ASSERT_EQ(result.exitCode, 0) << "botan is needed (package botan)";
        std::istringstream lines(result.text());
        std::string digest, path;
        int checked = 0;
        // Reads pairs split at white space, so the scratch path must hold no spaces. A path that
        // is not in the map makes at() throw.
        while (lines >> digest >> path) {
            EXPECT_EQ(skeinHex(v.bits, messages.at(path), v.personalization), lower(digest))
                << algo << " " << path;
            ++checked;
        }
        // Without the count, empty or cut-off output would pass with nothing compared.
        EXPECT_EQ(checked, static_cast<int>(messages.size()));
    }
}

TEST(Skein512Test, ChunkedAbsorbEqualsOneCall) {
    const auto message = randomBytes(300, 7);
    const std::string whole = skeinHex(256, message);
    for (std::size_t chunk : {1u, 63u, 64u, 65u}) {
        Skein512 skein;
        ASSERT_TRUE(skein.beginHash(256));
        // 300 bytes in chunks of 65 make four full calls and a last one of 40, which is what the
        // min is for.
        for (std::size_t at = 0; at < message.size(); at += chunk)
            skein.absorb(message.data() + at, std::min(chunk, message.size() - at));
        ASSERT_TRUE(skein.end());
        u8 out[32];
        ASSERT_TRUE(skein.generate(out, sizeof(out)));
        EXPECT_EQ(toHex(out, 32), whole) << chunk;
    }
}

// Keyed, key-derivation and MAC chains against vectors made with Bouncy Castle (see
// tests/data/crypto/SkeinVectors.java for the command).
TEST(Skein512Test, ChainsMatchBouncyCastle) {
    std::ifstream file(std::string(TEST_DATA_DIR) + "/crypto/skein-chains.txt");
    ASSERT_TRUE(file);
    // Fields are split at white space, so an empty value could not be read as a field; the file
    // writes it as "-".
    auto bytes = [](const std::string& hex) {
        return hex == "-" ? std::vector<u8>{} : fromHex(hex);
    };
    std::string line;
    int checked = 0;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string kind, key, id, message, expected;
        fields >> kind >> key;
        // The kind decides which columns follow the key: kdf has an identifier, mac an identifier
        // and a message, and password neither. Any other kind goes straight to the expected
        // output.
        if (kind == "kdf" || kind == "mac" || kind == "password") {
            if (kind != "password") fields >> id;
        }
        if (kind == "mac") fields >> message;
        fields >> expected;

        Skein512 keyed;
        const auto k = bytes(key);
        ASSERT_TRUE(keyed.beginKey(256));
        ASSERT_TRUE(keyed.absorb(k.data(), k.size()));
        ASSERT_TRUE(keyed.end());
        // The password kind has a fixed identifier of 19 characters. It is turned into hex so that
        // it takes the same path as those read from the file.
        if (kind == "password") id = toHex(reinterpret_cast<const u8*>("connection password"), 19);
        // An identifier given as "-" is not an empty string here, so it still runs a derivation
        // stage, with zero bytes absorbed.
        if (!id.empty()) {
            const auto i = bytes(id);
            ASSERT_TRUE(keyed.beginKdf());
            ASSERT_TRUE(keyed.absorb(i.data(), i.size()));
            ASSERT_TRUE(keyed.end());
        }
        u8 out[32];
        if (kind == "mac") {
            Skein512 mac;
            const auto m = bytes(message);
            // The key chain must be closed before this call; an open one is refused, as the order
            // test shows.
            ASSERT_TRUE(mac.setKey(keyed));
            ASSERT_TRUE(mac.beginMac());
            ASSERT_TRUE(mac.absorb(m.data(), m.size()));
            ASSERT_TRUE(mac.end());
            ASSERT_TRUE(mac.generate(out, sizeof(out)));
        } else {
            ASSERT_TRUE(keyed.generate(out, sizeof(out)));
        }
        EXPECT_EQ(toHex(out, 32), expected) << line.substr(0, 40);
        ++checked;
    }
    // Guards against a shortened vector file, which would otherwise pass with fewer cases.
    EXPECT_EQ(checked, 31);
}

TEST(Skein512Test, RefusesCallsOutOfOrder) {
    Skein512 skein;
    u8 out[64];
    // A new object has no open stage, so everything that needs one is refused, as is a hash of
    // zero bits. The refusals must leave the object usable, since beginKey succeeds on it next.
    EXPECT_FALSE(skein.absorb("x", 1));
    EXPECT_FALSE(skein.end());
    EXPECT_FALSE(skein.generate(out, 1));
    EXPECT_FALSE(skein.beginKdf());
    EXPECT_FALSE(skein.beginMac());
    EXPECT_FALSE(skein.beginHash(0));

    ASSERT_TRUE(skein.beginKey(256));
    EXPECT_FALSE(skein.beginMac()); // the key is still open
    Skein512 other;
    EXPECT_FALSE(other.setKey(skein));
    ASSERT_TRUE(skein.end());
    // beginKey(256) set the output to 256 / 8 = 32 bytes, so 33 is one too many.
    EXPECT_FALSE(skein.generate(out, 33)); // longer than the configured output
    ASSERT_TRUE(skein.beginKdf());
    ASSERT_TRUE(skein.end());
    EXPECT_FALSE(skein.beginKdf()); // a chain holds one key identifier
    // Accepted now that the derivation stage is closed; the same call failed while the key stage
    // was open.
    EXPECT_TRUE(other.setKey(skein));
}
