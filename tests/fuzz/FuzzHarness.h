#pragma once

// The harnesses compiled into the replay program: each harness's libFuzzer entry points under
// names of its own (tests/fuzz/CMakeLists.txt renames them and generates the table).

#include <cstddef>
#include <cstdint>

struct FuzzHarness {
    const char* name;
    int (*testOneInput)(const uint8_t* data, size_t size);
    // Null when the harness has none of its own.
    int (*initialize)(int* argc, char*** argv);
    size_t (*customMutator)(uint8_t* data, size_t size, size_t maxSize, unsigned seed);
    size_t (*customCrossOver)(const uint8_t* data1, size_t size1, const uint8_t* data2,
                              size_t size2, uint8_t* out, size_t maxOutSize, unsigned seed);
};

extern const FuzzHarness fuzzHarnesses[];
extern const size_t fuzzHarnessCount;
