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

bool containsAny(std::span<const std::string_view> words, std::string_view lowered) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return lowered.find(word) != std::string_view::npos;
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
    const std::string lowered = lowerAscii(text);
    return containsAny(list1, lowered) || containsAny(list2, lowered);
}

void TextFilter::markMatches(std::span<const std::string_view> words, std::string_view lowered,
                             std::vector<u8>& mask) {
    for (const std::string_view word : words) {
        for (std::size_t at = lowered.find(word); at != std::string_view::npos;
             at = lowered.find(word, at + word.size())) {
            for (std::size_t i = 1; i + 1 < word.size(); ++i)
                mask[at + i] = 1;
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
