#pragma once

// A harness's own libFuzzer mutator and cross-over, made by a mutator object at file scope:
//   FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Document))
// The object has mutate(data, size, maxSize, seed) and crossOver(data1, size1, data2, size2,
// out, maxOutSize, seed), both giving the size of what they made.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>

// libFuzzer's byte mutation (the replay of the test build has a stand-in of its own).
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

using FuzzRandom = std::minstd_rand;

// A number below count (which is not 0).
inline size_t pickBelow(FuzzRandom& random, size_t count) {
    return random() % count;
}

// One to three steps of a structure-aware mutation (step gives whether it changed anything),
// then write gives the size of the result it put into data, or 0 when it does not fit.
// libFuzzer's byte mutation is taken instead one time in five, when no step changed anything
// and when the result does not fit.
template <typename Step, typename Write>
size_t mutateInSteps(uint8_t* data, size_t size, size_t maxSize, FuzzRandom& random, Step step,
                     Write write) {
    bool changed = false;
    if (pickBelow(random, 5) != 0)
        for (size_t steps = 1 + pickBelow(random, 3); steps > 0; --steps)
            changed |= step();
    const size_t written = changed ? write() : 0;
    return written != 0 ? written : LLVMFuzzerMutate(data, size, maxSize);
}

// FUZZ_BYTES_ONLY=1 in the environment leaves the harness to libFuzzer's byte mutation and
// cross-over, so that the coverage each reaches can be compared on the same harness.
inline bool fuzzBytesOnly() {
    static const bool bytesOnly = std::getenv("FUZZ_BYTES_ONLY") != nullptr
                                  && std::getenv("FUZZ_BYTES_ONLY")[0] == '1';
    return bytesOnly;
}

#define FUZZ_CUSTOM_MUTATOR(mutator)                                                               \
    extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,          \
                                              unsigned seed) {                                     \
        if (fuzzBytesOnly()) return LLVMFuzzerMutate(data, size, maxSize);                         \
        return (mutator).mutate(data, size, maxSize, seed);                                        \
    }                                                                                              \
    extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,                \
                                                const uint8_t* data2, size_t size2, uint8_t* out,  \
                                                size_t maxOutSize, unsigned seed) {                \
        if (fuzzBytesOnly()) return 0;                                                             \
        return (mutator).crossOver(data1, size1, data2, size2, out, maxOutSize, seed);             \
    }
