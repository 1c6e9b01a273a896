#pragma once

#include <cstddef>

// Overwrites secret bytes with zeros in a way the compiler may not drop as a dead store.
void secureWipe(void* data, std::size_t length);

// Compares two byte strings in time that depends only on the length.
bool secureEqual(const void* a, const void* b, std::size_t length);
