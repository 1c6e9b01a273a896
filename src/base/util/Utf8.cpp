/*
 * Converts Latin-1 text and single code points to UTF-8, and counts or cuts NUL-terminated UTF-8
 * text by characters instead of bytes. Counting and cutting both step through the text with one
 * validating function, which returns a sequence's length in bytes, or 0 for malformed bytes. It
 * returns 1 for the terminating NUL, so its callers detect the end of the text themselves.
 */
#include "base/util/Utf8.h"

#include <cstring>

namespace {

bool inRange(u8 byte, u8 low, u8 high) {
    return byte >= low && byte <= high;
}

bool isContinuation(u8 byte) {
    return inRange(byte, 0x80, 0xBF);
}

std::unique_ptr<char[]> copyToNewString(const char* begin, std::size_t length) {
    auto copy = std::make_unique_for_overwrite<char[]>(length + 1);
    std::memcpy(copy.get(), begin, length);
    copy[length] = '\0';
    return copy;
}

} // namespace

std::string latin1ToUtf8(const char* latin1, bool byteOrderMark) {
    std::string out;
    // Worst case: two bytes for each input byte plus the three of the byte order mark.
    out.reserve(2 * std::strlen(latin1) + 3);
    if (byteOrderMark) out = "\xEF\xBB\xBF";
    for (const char* p = latin1; *p != '\0'; ++p) {
        const u8 byte = static_cast<u8>(*p);
        if (byte < 0x80) {
            out += *p;
        } else {
            // The top two bits go into the lead byte and the low six into the continuation: 0xE9
            // becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::size_t encodeUtf8(u32 cp, u8 (&out)[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<u8>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<u8>(0xC0 | (cp >> 6));
        out[1] = static_cast<u8>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        // Sixteen bits split 4, 6 and 6: 0x20AC becomes 0xE2 0x82 0xAC.
        out[0] = static_cast<u8>(0xE0 | (cp >> 12));
        out[1] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<u8>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp < 0x200000) {
        out[0] = static_cast<u8>(0xF0 | (cp >> 18));
        out[1] = static_cast<u8>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<u8>(0x80 | (cp & 0x3F));
        return 4;
    }
    return 0;
}

std::size_t utf8SequenceLength(const char* position) {
    const auto* p = reinterpret_cast<const u8*>(position);
    const u8 lead = p[0];
    if (lead < 0x80) return 1;
    // The allowed range of the second byte depends on the lead byte; the bytes after it are
    // plain continuations. Each byte is checked before the next is read, so the terminating
    // NUL stops the walk.
    u8 low = 0x80, high = 0xBF;
    std::size_t length;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        // The narrowed ranges reject overlong forms after 0xE0 and 0xF0, surrogates after 0xED,
        // and values above 0x10FFFF after 0xF4.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (!inRange(p[1], low, high)) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(p[i])) return 0;
    }
    return length;
}

std::size_t utf8Length(const char* text) {
    std::size_t count = 0;
    while (*text != '\0') {
        const std::size_t length = utf8SequenceLength(text);
        // Malformed text therefore gives the same 0 as empty text.
        if (length == 0) return 0;
        text += length;
        ++count;
    }
    return count;
}

std::unique_ptr<char[]> utf8Substring(const char* text, u32 start, i32 count) {
    const std::size_t size = std::strlen(text);
    std::size_t begin = 0;
    for (u32 i = 0; i < start; ++i) {
        const std::size_t length = utf8SequenceLength(text + begin);
        if (length == 0) return nullptr;
        begin += length;
        // A start equal to the character count already gives null: "abc" with start 3. Start 0
        // skips this loop, so empty text yields an empty string.
        if (begin >= size) return nullptr;
    }
    if (count == kUtf8ToEnd) return copyToNewString(text + begin, size - begin);

    std::size_t end = begin;
    for (i32 i = 0; i < count; ++i) {
        const std::size_t length = utf8SequenceLength(text + end);
        // A malformed sequence ends the counting, and the rest of the text is copied unchanged.
        if (length == 0 || end + length >= size) {
            end = size;
            break;
        }
        end += length;
    }
    return copyToNewString(text + begin, end - begin);
}
