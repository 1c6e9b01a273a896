#pragma once

#include "base/util/Types.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The chat text filter: two word lists, stored scrambled, against which player texts are
// checked (both lists) and masked (list 1 only). Matching lowers the ASCII letters of the
// text but not the words, so only lower-case words match. A word that begins with a blank
// matches only where a word of the text begins: its blank also matches the start of the text
// and any character that is not an ASCII letter or digit (bytes of multi-byte UTF-8
// characters count as letters). Main thread only.
class TextFilter {
public:
    // The sizes of the program's two lists.
    static constexpr u32 List1WordCount = 659;
    static constexpr u32 List2WordCount = 125;
    static constexpr u32 KeyLength = 7;
    // Byte i of a stored block is combined by exclusive-or with key byte i modulo 7.
    static constexpr u8 Key[KeyLength] = {0x5A, 0xC3, 0x17, 0x8E, 0x21, 0xB4, 0x6D};
    // What replaces masked characters, chosen by the position in the whole text.
    static constexpr std::string_view MaskCharacters = "@#!*$&";

    // The process-wide filter over the program's own word lists.
    static TextFilter& getInstance();

    // Two blocks of words, each word ended by a NUL byte, scrambled under Key. The blocks
    // stay the caller's and are unscrambled in place by load.
    TextFilter(std::span<char> list1Block, std::span<char> list2Block);

    // Unscrambles the blocks and fills the word tables; only the first call does anything.
    void load();

    // Whether the lowered text contains a word of either list.
    bool containsWord(std::string_view text) const;
    // Masks, in place, every character of each occurrence of a list-1 word but its first
    // and last; words of one or two characters mask nothing.
    void filter(std::string& text) const;
    // Copies text into the filter's buffer, filters it there and returns the buffer, which
    // the next call overwrites.
    const char* filterText(const char* text);

    // Marks in mask (one byte per character of lowered) the inner characters of the
    // non-overlapping occurrences of each word, searching each word from the start.
    static void markMatches(std::span<const std::string_view> words, std::string_view lowered,
                            std::vector<u8>& mask);

    std::span<const std::string_view> getList1() const { return list1; }
    std::span<const std::string_view> getList2() const { return list2; }

private:
    static void loadList(std::span<char> block, std::vector<std::string_view>& words);

    std::span<char> block1;
    std::span<char> block2;
    std::vector<std::string_view> list1;
    std::vector<std::string_view> list2;
    bool loaded = false;
    std::string buffer;
};

// A copy of text with A to Z changed to a to z; every other byte stays.
std::string lowerAscii(std::string_view text);
