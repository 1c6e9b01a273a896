#pragma once

#include "base/util/Types.h"

#include <cstddef>
#include <vector>

// Reserves room for bytes in a buffer that is about to be filled. Fresh room of a few
// megabytes or more is offered to the kernel for transparent huge pages first, so that filling
// it takes one page fault per 2 MiB instead of one per 4 KiB; only a hint, which changes
// nothing where the system has no huge pages. Room the buffer has already is kept as it is.
void reserveOnLargePages(std::vector<u8>& buffer, std::size_t bytes);

// The same hint for a fresh block of bytes at data that has not been touched yet: loops
// that jump between its rows (a map's cells) then miss the translation buffer far less.
void adviseLargePages(const void* data, std::size_t bytes);
