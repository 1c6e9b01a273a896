#include "base/util/LzmaBuffer.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Text-like data: words picked at random, so it compresses well but not trivially.
Bytes wordSoup(std::size_t size, unsigned seed) {
    static const char* const words[] = {"wheat ", "barley ",  "tractor ", "field ", "harvest ",
                                        "seed ",  "trailer ", "silo ",    "cow ",   "\n"};
    const auto noise = randomBytes(size, seed);
    Bytes out;
    for (std::size_t i = 0; out.size() < size; ++i) {
        for (const char* w = words[noise[i % size] % std::size(words)]; *w && out.size() < size;)
            out.push_back(static_cast<u8>(*w++));
    }
    return out;
}

Bytes compress(const Bytes& data) {
    std::size_t size = 0;
    const auto buffer = compressLzma(data.data(), data.size(), size);
    if (buffer == nullptr) return {};
    return Bytes(buffer.get(), buffer.get() + size);
}

bool decompress(const Bytes& buffer, std::size_t expectedSize, Bytes* out = nullptr) {
    Bytes destination(expectedSize); // exactly the expected size, so ASan sees any overrun
    const bool ok = decompressLzma(buffer.data(), buffer.size(), destination.data(), expectedSize);
    if (out) *out = std::move(destination);
    return ok;
}

// The .lzma ("alone") file layout: the 5 property bytes, the uncompressed size as 64-bit
// little-endian (all ones: unknown, the stream ends with an end marker), then the stream.
constexpr std::size_t kAloneSizeField = 8;

Bytes toAloneFile(const Bytes& buffer, u64 uncompressedSize) {
    Bytes file(buffer.begin(), buffer.begin() + kLzmaPropertiesSize);
    for (std::size_t i = 0; i < kAloneSizeField; ++i)
        file.push_back(static_cast<u8>(uncompressedSize >> (8 * i)));
    file.insert(file.end(), buffer.begin() + kLzmaPropertiesSize, buffer.end());
    return file;
}

Bytes fromAloneFile(const Bytes& file) {
    Bytes buffer(file.begin(), file.begin() + kLzmaPropertiesSize);
    buffer.insert(buffer.end(), file.begin() + kLzmaPropertiesSize + kAloneSizeField, file.end());
    return buffer;
}

struct Sample {
    const char* name;
    Bytes data;
};

std::vector<Sample> samples() {
    Bytes mixed = wordSoup(200000, 11);
    const auto noise = randomBytes(50000, 12);
    mixed.insert(mixed.begin() + 100000, noise.begin(), noise.end());
    return {
        {"empty", {}},
        {"one byte", {0x42}},
        {"zeros", Bytes(70000, 0)},
        {"random", randomBytes(4099, 13)},
        {"words", wordSoup(100001, 14)},
        {"mixed", mixed},
    };
}

TEST(LzmaBuffer, RoundTripsWithDefaultProperties) {
    for (const auto& s : samples()) {
        const Bytes buffer = compress(s.data);
        ASSERT_GE(buffer.size(), kLzmaPropertiesSize) << s.name;
        EXPECT_LE(buffer.size(), lzmaCompressBound(s.data.size())) << s.name;
        // lc 3, lp 0, pb 2 gives (2 * 5 + 0) * 9 + 3; then the 16 MB dictionary.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), (Bytes{0x5D, 0, 0, 0, 1})) << s.name;
        Bytes decoded;
        EXPECT_TRUE(decompress(buffer, s.data.size(), &decoded)) << s.name;
        EXPECT_EQ(decoded, s.data) << s.name;
    }
}

TEST(LzmaBuffer, SmallBuffersGetADictionaryOfTheirSize) {
    for (const auto& s : samples()) {
        std::size_t size = 0;
        const auto packed = compressLzmaSmall(s.data.data(), s.data.size(), size);
        ASSERT_NE(packed, nullptr) << s.name;
        const Bytes buffer(packed.get(), packed.get() + size);
        EXPECT_EQ(buffer[0], 0x5D) << s.name;
        u32 dictionary = 0;
        std::memcpy(&dictionary, buffer.data() + 1, 4);
        // The smallest size of the form 2^n or 3 * 2^n not below the data, at least 64 KiB.
        EXPECT_GE(dictionary, std::max<std::size_t>(s.data.size(), 1)) << s.name;
        EXPECT_LE(dictionary, std::max<std::size_t>(65536, s.data.size() * 2)) << s.name;
        Bytes decoded;
        EXPECT_TRUE(decompress(buffer, s.data.size(), &decoded)) << s.name;
        EXPECT_EQ(decoded, s.data) << s.name;
    }
}

TEST(LzmaBuffer, CompressesIntoTheCallersBuffer) {
    const Bytes data = randomBytes(3000, 21); // incompressible: the stream grows a little
    Bytes destination(lzmaCompressBound(data.size()));
    std::size_t size = 99;
    ASSERT_TRUE(
        compressLzma(data.data(), data.size(), destination.data(), destination.size(), size));
    destination.resize(size);
    EXPECT_EQ(destination, compress(data));

    // A buffer too small for the result fails without writing past its end.
    Bytes small(100);
    EXPECT_FALSE(compressLzma(data.data(), data.size(), small.data(), small.size(), size));
    EXPECT_EQ(size, 0u);
    Bytes tiny(kLzmaPropertiesSize);
    EXPECT_FALSE(compressLzma(data.data(), data.size(), tiny.data(), tiny.size(), size));
}

TEST(LzmaBuffer, EmptyInputGivesThePropertiesAndAnEmptyStream) {
    const Bytes buffer = compress({});
    ASSERT_GT(buffer.size(), kLzmaPropertiesSize);
    EXPECT_TRUE(decompress(buffer, 0));
    EXPECT_FALSE(decompress(buffer, 1));
}

TEST(LzmaBuffer, XzDecodesOurBuffers) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    for (const auto& s : samples()) {
        const std::string path = folder.file("ours.lzma");
        ASSERT_TRUE(writeBinaryFile(path, toAloneFile(compress(s.data), s.data.size())));
        const auto result = runCommand("xz --format=lzma -dc " + path);
        EXPECT_EQ(result.exitCode, 0) << s.name;
        EXPECT_EQ(result.output, s.data) << s.name;
    }
}

// Streams of the .lzma tools, their 8-byte size field cut out. Those of unknown size end with
// an end marker: a marker right after the expected bytes is accepted, an early or late one not.
TEST(LzmaBuffer, DecodesStreamsOfTheLzmaTools) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string input = folder.file("input");
    // lzma (the LZMA SDK's tool) stores the size of a named file and writes no marker; from
    // standard input, like xz always, it writes an unknown size and ends with a marker.
    const struct {
        const char* command;
        bool endMarker;
    } tools[] = {
        {"lzma -c ", false},
        {"lzma -c < ", true},
        {"xz --format=lzma -c ", true},
        {"xz --format=lzma -0 -c ", true},
        {"xz --format=lzma --lzma1=preset=9e,lc=0,lp=2,pb=0 -c ", true},
    };
    for (const auto& s : samples()) {
        ASSERT_TRUE(writeBinaryFile(input, s.data));
        for (const auto& tool : tools) {
            const std::string command = tool.command + input;
            const auto result = runCommand(command);
            ASSERT_EQ(result.exitCode, 0) << command;
            ASSERT_GT(result.output.size(), kLzmaPropertiesSize + kAloneSizeField) << command;
            u64 storedSize = 0;
            for (std::size_t i = 0; i < kAloneSizeField; ++i)
                storedSize |= u64{result.output[kLzmaPropertiesSize + i]} << (8 * i);
            EXPECT_EQ(storedSize, tool.endMarker ? ~u64{0} : s.data.size()) << command;
            const Bytes buffer = fromAloneFile(result.output);

            Bytes decoded;
            EXPECT_TRUE(decompress(buffer, s.data.size(), &decoded)) << command;
            EXPECT_EQ(decoded, s.data) << command;
            EXPECT_FALSE(decompress(buffer, s.data.size() + 1)) << command;
            if (!s.data.empty()) {
                EXPECT_FALSE(decompress(buffer, s.data.size() - 1)) << command;
            }
        }
    }
}

TEST(LzmaBuffer, RejectsWrongSizesTrailingBytesAndTruncation) {
    for (const auto& s : samples()) {
        const Bytes buffer = compress(s.data);
        const std::size_t n = s.data.size();
        EXPECT_FALSE(decompress(buffer, n + 1)) << s.name;
        if (n > 0) {
            EXPECT_FALSE(decompress(buffer, n - 1)) << s.name;
        }

        for (const u8 extra : {0x00, 0xFF}) {
            Bytes longer = buffer;
            longer.push_back(extra);
            EXPECT_FALSE(decompress(longer, n)) << s.name << " trailing " << int(extra);
        }

        // Every cut near both ends and a spread of cuts in between.
        const std::size_t stride = std::max<std::size_t>(1, buffer.size() / 40);
        for (std::size_t cut = 0; cut < buffer.size();
             cut += (cut < 32 || buffer.size() - cut < 32) ? 1 : stride) {
            const Bytes truncated(buffer.begin(), buffer.begin() + cut);
            EXPECT_FALSE(decompress(truncated, n)) << s.name << " cut at " << cut;
        }
    }
}

TEST(LzmaBuffer, RejectsInvalidProperties) {
    Bytes buffer = compress(wordSoup(1000, 31));
    buffer[0] = 9 * 5 * 5; // first value past lc 8, lp 4, pb 4
    EXPECT_FALSE(decompress(buffer, 1000));
}

// Damaged buffers must be rejected or decode into the destination, never touch memory
// outside it (ASan).
TEST(LzmaBuffer, GarbageNeverCrashes) {
    const auto noise = randomBytes(400000, 41);
    std::size_t position = 0;
    const auto next = [&] { return noise[position++ % noise.size()]; };

    const Bytes valid = compress(wordSoup(2000, 42));
    for (int round = 0; round < 3000; ++round) {
        Bytes buffer;
        if (round % 2 == 0) {
            // Pure noise behind plausible properties.
            buffer.resize(kLzmaPropertiesSize + next() + 4 * next());
            for (auto& b : buffer)
                b = next();
            buffer[0] = next() % 2 ? 0x5D : next() % 225;
        } else {
            // A valid stream with a few bytes changed.
            buffer = valid;
            for (int k = 0; k < 1 + next() % 4; ++k)
                buffer[kLzmaPropertiesSize + (next() * 256 + next()) % (valid.size() - 5)] = next();
        }
        decompress(buffer, (next() * 256 + next()) % 3000);
    }
}

} // namespace
