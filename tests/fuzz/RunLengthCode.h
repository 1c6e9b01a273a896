#pragma once

// A run-length code as RLEUtil writes it (the code of BRLE files, bit vector map streams and
// density blocks), taken apart into runs of equal values for the mutators of those harnesses.
// A run of one element is its value; a longer one is the value twice and the count chain of
// the rest (units of the largest value while the rest reaches it, then the remainder).
// Reading follows the decoder, so code that the encoder did not make (a value repeated after
// a count chain, a chain cut off by the end) reads as the runs the decoder sees; written
// again, such code becomes the encoder's form of those runs.

#include "FuzzMutator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class RunLengthCode {
public:
    // unitBytes 1 or 2 (16-bit units low byte first; a last odd byte is kept as it is).
    RunLengthCode(const std::vector<uint8_t>& code, size_t unitBytes);

    // One change: a run's length to one element or a boundary of the count chain, its
    // value to a boundary value or to another run's value, or runs swapped, duplicated or
    // dropped. False when there is no run.
    bool mutate(FuzzRandom& random);

    std::vector<uint8_t> bytes() const;
    // The number of elements the code decodes to.
    uint64_t elements() const;

private:
    struct Run {
        uint32_t value;
        uint64_t length;
    };

    uint32_t unitAt(const std::vector<uint8_t>& code, size_t at) const;
    void put(std::vector<uint8_t>& out, uint32_t unit) const;
    bool setLength(Run& run, FuzzRandom& random) const;
    bool setValue(Run& run, FuzzRandom& random) const;

    size_t unitBytes;
    uint32_t maxUnit;
    std::vector<Run> runs;
    std::vector<uint8_t> tail;
};
