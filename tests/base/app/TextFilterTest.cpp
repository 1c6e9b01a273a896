#include "base/app/TextFilter.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string ListDir = TEST_DATA_DIR "/textfilter/";

// The word list file (one word a line) as the program stores a block: each line ended by
// a NUL instead, then scrambled under the key, done by Python.
std::vector<char> scrambledBlock(const std::string& listFile) {
    std::string key;
    for (const u8 byte : TextFilter::Key)
        key += std::to_string(byte) + ",";
    const CommandResult result =
        runCommand("python3 -c 'import sys; k = [" + key +
                   "]; d = open(sys.argv[1], \"rb\").read().replace(b\"\\n\", b\"\\0\"); "
                   "sys.stdout.buffer.write(bytes(b ^ k[i % len(k)] for i, b in enumerate(d)))' " +
                   listFile);
    EXPECT_EQ(0, result.exitCode);
    return {result.output.begin(), result.output.end()};
}

std::vector<std::string> nonEmptyLines(const std::string& file) {
    const std::vector<unsigned char> bytes = readBinaryFile(file);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> asStrings(std::span<const std::string_view> words) {
    return {words.begin(), words.end()};
}

class TextFilterTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(block1.empty());
        filter.load();
    }
    std::vector<char> block1 = scrambledBlock(ListDir + "list1.txt");
    std::vector<char> block2 = scrambledBlock(ListDir + "list2.txt");
    TextFilter filter{block1, block2};
};

TEST_F(TextFilterTest, LoadUnscramblesTheBlocksOnce) {
    EXPECT_EQ(asStrings(filter.getList1()), nonEmptyLines(ListDir + "list1.txt"));
    EXPECT_EQ(asStrings(filter.getList2()), nonEmptyLines(ListDir + "list2.txt"));
    filter.load(); // a second load must not scramble the words again
    EXPECT_EQ(asStrings(filter.getList1()), nonEmptyLines(ListDir + "list1.txt"));
}

TEST_F(TextFilterTest, MasksAndFindsByTheListsRules) {
    const struct {
        const char* text;
        const char* filtered;
        bool found;
    } cases[] = {
        {"darn it", "d#!n it", true},
        {"hello darn", "hello d#!n", true}, // positions 7 and 8 give the same characters
        {"DaRN", "D#!N", true},             // first and last keep their case
        {"xy", "xy", true},                 // two letters: found, never masked
        {"oof", "o#f", true},
        {"darndarn", "d#!nd&@n", true},                   // one word's occurrences do not overlap
        {"blobster", "b#!*$&@r", true},                   // different words' marks add up
        {"\xC3\x84rger darn", "\xC3\x84rger d!*n", true}, // positions count bytes
        {"the ADMIN", "the ADMIN", true},                 // list 2 is searched only
        {"z z", "z z", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        filter.filter(text);
        EXPECT_EQ(text, c.filtered) << c.text;
        EXPECT_EQ(filter.containsWord(c.text), c.found) << c.text;
    }
}

TEST_F(TextFilterTest, TheBufferServesLongAndShortTextsInTurn) {
    const std::string longText = std::string(301, '-') + "darn";
    EXPECT_EQ(std::string(filter.filterText(longText.c_str())), std::string(301, '-') + "d!*n");
    EXPECT_STREQ(filter.filterText("darn"), "d#!n");
    EXPECT_STREQ(filter.filterText(nullptr), "");
}

// Blocks that are not well-formed: empty words and bytes after the last NUL are no words.
TEST(TextFilterBlocks, EmptyWordsAndUnendedTailsAreSkipped) {
    std::string plain("\0ab\0\0cd", 7);
    std::vector<char> block(plain.begin(), plain.end());
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(block[i] ^ TextFilter::Key[i % TextFilter::KeyLength]);
    std::vector<char> none;
    TextFilter filter(block, none);
    filter.load();
    EXPECT_EQ(asStrings(filter.getList1()), std::vector<std::string>{"ab"});
    EXPECT_FALSE(filter.containsWord("c d"));
}

TEST(TextFilterBuiltIn, TheProgramsWordsAreLowerCaseAndNotStoredPlain) {
    std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
    std::vector<char> program(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    ASSERT_TRUE(in.read(program.data(), static_cast<std::streamsize>(program.size())));
    TextFilter& filter = TextFilter::getInstance();
    filter.load();
    // Long words cannot occur in the program by chance.
    for (const std::string_view word : filter.getList1()) {
        if (word.size() < 8) continue;
        EXPECT_EQ(memmem(program.data(), program.size(), word.data(), word.size()), nullptr)
            << word;
    }
    ASSERT_FALSE(filter.getList1().empty());
    ASSERT_FALSE(filter.getList2().empty());
    for (const auto list : {filter.getList1(), filter.getList2()}) {
        for (const std::string_view word : list) {
            EXPECT_EQ(lowerAscii(word), word);
            EXPECT_TRUE(filter.containsWord(std::string("x") + std::string(word) + "x")) << word;
        }
    }
}

// The text with the characters of text[at, at + length) but the first and the last replaced
// as the filter masks them.
std::string masked(std::string text, std::size_t at, std::size_t length) {
    for (std::size_t i = at + 1; i + 1 < at + length; ++i)
        text[i] = TextFilter::MaskCharacters[i % TextFilter::MaskCharacters.size()];
    return text;
}

TEST(TextFilterBuiltIn, TheListsHoldTheirFixedCountsAndTheirWordsAreCaught) {
    TextFilter& filter = TextFilter::getInstance();
    filter.load();
    ASSERT_EQ(filter.getList1().size(), 659u);
    ASSERT_EQ(filter.getList2().size(), 125u);
    for (const std::string_view word : filter.getList1()) {
        const std::string alone(word);
        EXPECT_EQ(std::string(filter.filterText(alone.c_str())), masked(alone, 0, word.size()));
        const std::string shouted = ">>" + alone + "!!";
        EXPECT_EQ(std::string(filter.filterText(shouted.c_str())), masked(shouted, 2, word.size()));
    }
    for (const std::string_view word : filter.getList2())
        EXPECT_TRUE(filter.containsWord("well, " + std::string(word) + ".")) << word;
}

// Matching is a plain substring search, so no listed word may lie inside an ordinary word:
// the most common English words (SCOWL's sizes 10 and 20, the Debian package scowl) and the
// sample game's scripts and files stay unmasked and are not found.
std::vector<std::string> commonWords() {
    std::vector<std::string> words;
    for (const char* file : {"/usr/share/dict/scowl/english-words.10",
                             "/usr/share/dict/scowl/english-words.20"}) {
        std::ifstream in(file);
        EXPECT_TRUE(in.good()) << file << " is missing: scripts/install-deps.sh installs scowl";
        for (std::string word; std::getline(in, word);)
            if (!word.empty()) words.push_back(word);
    }
    return words;
}

void expectUntouched(TextFilter& filter, const std::string& text, const std::string& what) {
    EXPECT_FALSE(filter.containsWord(text)) << what;
    EXPECT_EQ(std::string(filter.filterText(text.c_str())), text) << what;
}

TEST(TextFilterBuiltIn, OrdinaryWordsAndTheSampleGamesTextsAreLeftAlone) {
    TextFilter& filter = TextFilter::getInstance();
    filter.load();
    const std::vector<std::string> words = commonWords();
    ASSERT_GT(words.size(), 10000u);
    for (const std::string& word : words) {
        expectUntouched(filter, word, word);
        std::string capitalised = word;
        capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        expectUntouched(filter, "The " + capitalised + " is here, ok?", word);
    }
    u32 files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SAMPLE_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".lua" && extension != ".xml") continue;
        const std::vector<unsigned char> bytes = readBinaryFile(entry.path().string());
        expectUntouched(filter, std::string(bytes.begin(), bytes.end()), entry.path().string());
        ++files;
    }
    EXPECT_GT(files, 20u);
}
} // namespace
