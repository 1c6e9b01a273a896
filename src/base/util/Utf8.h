#pragma once

#include "base/util/Types.h"

#include <cstddef>
#include <memory>
#include <string>

// UTF-8 conversions and checks over NUL-terminated byte text. Well-formed means the byte
// sequences of RFC 3629; a sequence cut short by the terminating NUL is invalid.

// Latin-1 to UTF-8, optionally preceded by the byte order mark EF BB BF.
std::string latin1ToUtf8(const char* latin1, bool byteOrderMark);

// Writes codePoint as 1 to 4 bytes (no NUL) and returns the count; 0 from 0x200000 on.
// Surrogates and values up to 0x1FFFFF are encoded like any other value.
std::size_t encodeUtf8(u32 codePoint, u8 (&out)[4]);

// 1 for any byte below 0x80 (NUL included), 2 to 4 for a well-formed sequence, 0 if invalid.
std::size_t utf8SequenceLength(const char* position);

// Number of code points; 0 as soon as an invalid sequence is met.
std::size_t utf8Length(const char* text);

constexpr i32 kUtf8ToEnd = -1;

// The count code points from start on (kUtf8ToEnd: the rest of the text) as a new
// NUL-terminated buffer; null when a skipped sequence is invalid or start is not smaller
// than the number of code points. An invalid sequence inside the selection extends it to
// the end of the text.
std::unique_ptr<char[]> utf8Substring(const char* text, u32 start, i32 count);
