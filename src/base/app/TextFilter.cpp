#include "base/app/TextFilter.h"

#include "TextFilterWords.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// A block as the program stores it: the words of the string literal (each ended by an
// explicit NUL) scrambled at compile time, so the plain words never reach the binary.
template <std::size_t N>
constexpr std::array<char, N - 1> scrambleBlock(const char (&words)[N]) {
    std::array<char, N - 1> block{};
    for (std::size_t i = 0; i + 1 < N; ++i)
        block[i] = static_cast<char>(words[i] ^ TextFilter::Key[i % TextFilter::KeyLength]);
    return block;
}

// The program's own lists, generated from src/base/app/TextFilterWords1.txt and
// TextFilterWords2.txt: list 1 (offensive and abusive words) is masked, list 2 (threats,
// incitement and hate slogans, which a game refuses rather than masks) is only searched.
static_assert(TEXT_FILTER_WORDS1_COUNT == TextFilter::List1WordCount);
static_assert(TEXT_FILTER_WORDS2_COUNT == TextFilter::List2WordCount);
constinit std::array builtInList1 = scrambleBlock(TEXT_FILTER_WORDS1);
constinit std::array builtInList2 = scrambleBlock(TEXT_FILTER_WORDS2);

// Part of a word: an ASCII letter or digit, or a byte of a multi-byte UTF-8 character (most
// of which are letters).
bool isWordByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9');
}

// A list entry that begins with a blank only matches where a word begins: its blank stands for
// the start of the text or any byte that is not part of a word (a blank, quote, bracket,
// hyphen, line break...). padded is the lowered text behind one blank, which stands for the
// start of the text; the answer is where the match (its blank included) begins in padded.
std::size_t findWord(std::string_view padded, std::string_view word, std::size_t from) {
    if (!word.starts_with(' ')) return padded.find(word, from);
    const std::string_view rest = word.substr(1);
    for (std::size_t at = padded.find(rest, from + 1); at != std::string_view::npos;
         at = padded.find(rest, at + 1)) {
        if (!isWordByte(padded[at - 1])) return at - 1;
    }
    return std::string_view::npos;
}

std::string padded(std::string_view lowered) {
    return " " + std::string(lowered);
}

bool containsAny(std::span<const std::string_view> words, std::string_view padded) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return findWord(padded, word, 0) != std::string_view::npos;
    });
}

} // namespace

std::string lowerAscii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

TextFilter& TextFilter::getInstance() {
    static TextFilter instance(builtInList1, builtInList2);
    return instance;
}

TextFilter::TextFilter(std::span<char> list1Block, std::span<char> list2Block)
    : block1(list1Block), block2(list2Block) {}

void TextFilter::load() {
    if (loaded) return;
    loaded = true;
    loadList(block1, list1);
    loadList(block2, list2);
}

// Every NUL ends a word. An empty word would match everywhere (and a search that moves on
// by the word's length would never end), so it is left out, as are bytes after the last NUL.
void TextFilter::loadList(std::span<char> block, std::vector<std::string_view>& words) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(block[i] ^ Key[i % KeyLength]);
        if (block[i] != '\0') continue;
        if (i > start) words.emplace_back(block.data() + start, i - start);
        start = i + 1;
    }
}

bool TextFilter::containsWord(std::string_view text) const {
    const std::string searched = padded(lowerAscii(text));
    return containsAny(list1, searched) || containsAny(list2, searched);
}

void TextFilter::markMatches(std::span<const std::string_view> words, std::string_view lowered,
                             std::vector<u8>& mask) {
    // Position i of text is position i + 1 of the padded text, so a match at padded
    // position at masks text positions at to at + length - 3.
    const std::string searched = padded(lowered);
    for (const std::string_view word : words) {
        for (std::size_t at = findWord(searched, word, 0); at != std::string_view::npos;
             at = findWord(searched, word, at + word.size())) {
            for (std::size_t i = 1; i + 1 < word.size(); ++i)
                mask[at + i - 1] = 1;
        }
    }
}

void TextFilter::filter(std::string& text) const {
    std::vector<u8> mask(text.size(), 0);
    markMatches(list1, lowerAscii(text), mask);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (mask[i] != 0) text[i] = MaskCharacters[i % MaskCharacters.size()];
}

const char* TextFilter::filterText(const char* text) {
    buffer.assign(text != nullptr ? text : "");
    load();
    filter(buffer);
    return buffer.c_str();
}
