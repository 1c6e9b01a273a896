#pragma once

// Structure-aware mutations of binary inputs made of records for libFuzzer. The input is read
// as a prefix (which may hold a record count), a run of records (each a head holding the
// length of the body that follows; as many as the count says, if there is one) and whatever
// is left. One to three of these changes are made: swapping, duplicating or dropping records
// (the count follows, or not), setting the count, a record's length or a field inside a body
// to a boundary value (0, 1, 255, 256, 65535, 65536, 2^21, 2^31 - 1, 2^31, 2^32 - 1, and the
// bit patterns of NaN and the infinities), and libFuzzer's byte mutation of one body with its
// length following. Byte mutation of the whole input stays one of the choices, and is taken
// when the result does not fit. Cross-over puts a record of one input among the other's.
//
// A harness uses it by describing its records once at file scope:
//   FUZZ_CUSTOM_MUTATOR(RecordMutator(layout))

#include "FuzzMutator.h"

#include <cstddef>
#include <cstdint>

struct RecordLayout {
    // Bytes before the first record, and where the record count lies in them (count bytes
    // 0: there is none).
    size_t prefixBytes = 0;
    size_t countOffset = 0;
    size_t countBytes = 0;
    // Each record's head, and where in it the body's length lies (head bytes 0: the input
    // after the prefix is one body).
    size_t headBytes = 0;
    size_t lengthOffset = 0;
    size_t lengthBytes = 0;
    // The bits of the length field that hold the length (the others are flags).
    uint32_t lengthMask = 0xFFFFFFFFu;
    bool bigEndian = true;
    // The width of the fields inside a body, which lie at multiples of it.
    size_t fieldBytes = 4;
};

class RecordMutator {
public:
    explicit RecordMutator(const RecordLayout& layout) : layout(layout) {}

    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const;
    size_t crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                     uint8_t* out, size_t maxOutSize, unsigned seed) const;

private:
    const RecordLayout layout;
};
