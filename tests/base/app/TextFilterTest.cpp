#include "base/app/TextFilter.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// " heck" (list 1) and " zap" (list 2) begin with a blank: they match where a word begins,
// which the start of the text and any byte that is no letter or digit also mark. The blank
// counts as the match's first character, so the word's own first letter is masked.
TEST_F(TextFilterTest, WordsListedWithABlankMatchWhereAWordBegins) {
    const struct {
        const char* text;
        const char* filtered;
        bool found;
    } cases[] = {
        {"heck", "@#!k", true},
        {"HECK!", "@#!K!", true},
        {"oh heck", "oh *$&k", true},
        {"\"heck\"", "\"#!*k\"", true},
        {"(heck)", "(#!*k)", true},
        {"what-heck", "what-&@#k", true},
        {"ok\nheck", "ok\n*$&k", true},
        {"ok\r\nheck", "ok\r\n$&@k", true},
        {"heck heck", "@#!k &@#k", true},
        {"heckheck", "@#!kheck", true}, // the second begins no word
        {"check", "check", false},
        {"2heck", "2heck", false},
        {"\xC3\xA4heck", "\xC3\xA4heck", false}, // a letter of two bytes
        {"zap", "zap", true},                    // list 2 is searched only
        {"[zap]", "[zap]", true},
        {"\nzap", "\nzap", true},
        {"kazap", "kazap", false},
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

// The text with the characters of text[first, last) replaced as the filter masks them.
std::string masked(std::string text, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i)
        text[i] = TextFilter::MaskCharacters[i % TextFilter::MaskCharacters.size()];
    return text;
}

// A word as a player types it: without the blank that some entries begin with.
std::string typed(std::string_view word) {
    return std::string(word.starts_with(' ') ? word.substr(1) : word);
}

// Whether an entry that begins with a blank (and masks something) matches at the start of
// text: its blank is then the match's first character, so text's first letter is masked.
bool beginsWithBlankLedEntry(std::span<const std::string_view> words, std::string_view text) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return word.size() >= 3 && word.starts_with(' ') && text.starts_with(word.substr(1));
    });
}

TEST(TextFilterBuiltIn, TheListsHoldTheirFixedCountsAndTheirWordsAreCaught) {
    TextFilter& filter = TextFilter::getInstance();
    filter.load();
    ASSERT_EQ(filter.getList1().size(), 659u);
    ASSERT_EQ(filter.getList2().size(), 125u);
    // Every character of a match but its first and last is masked; the marks of other
    // entries found in the word add up.
    for (const std::string_view word : filter.getList1()) {
        const std::string alone = typed(word);
        const std::size_t first = beginsWithBlankLedEntry(filter.getList1(), alone) ? 0 : 1;
        EXPECT_EQ(std::string(filter.filterText(alone.c_str())),
                  masked(alone, first, alone.size() - 1));
        const std::string shouted = ">>" + alone + "!!";
        EXPECT_EQ(std::string(filter.filterText(shouted.c_str())),
                  masked(shouted, 2 + first, 2 + alone.size() - 1));
    }
    for (const std::string_view word : filter.getList2()) {
        EXPECT_TRUE(filter.containsWord(typed(word))) << word;
        EXPECT_TRUE(filter.containsWord("well,\n\"" + typed(word) + ".\"")) << word;
    }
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
