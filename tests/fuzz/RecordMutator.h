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
// Records without a length field, behind a count, are found by the harness's own reading
// instead (RecordListMutator below); mutators of formats that neither describes build on the
// helpers at the end.

#include "FuzzMutator.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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
    // Whether the record with this head has a body (null: every record has one); the length
    // field of a record without one holds a value of another meaning.
    bool (*hasBody)(const uint8_t* head) = nullptr;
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

// Records that a harness's own reading finds, for inputs whose records follow a count but
// carry no length: the count field, and where each counted item ends (the first begins at
// begin, each further one where the one before it ends). An item that reading found empty,
// because the input ended, is not noted.
struct RecordList {
    size_t countOffset = 0;
    size_t countBytes = 0; // 0: the items have no count, or it lies behind them
    bool bigEndian = true;
    size_t begin = 0;
    std::vector<size_t> ends;

    void endItem(size_t end) {
        if (end > (ends.empty() ? begin : ends.back())) ends.push_back(end);
    }
};
using RecordLists = std::vector<RecordList>;

// Mutations through the lists that a harness's reading finds in an input (each step reads the
// input again): items swapped, duplicated or dropped (the count follows half of the time), a
// count or a field of an item set to a boundary value, or one item byte-mutated. Cross-over
// puts an item of one input into the same list of the other.
//   FUZZ_CUSTOM_MUTATOR(RecordListMutator(findLists, fieldBytes, bigEndian))
class RecordListMutator {
public:
    using Finder = RecordLists (*)(const uint8_t* data, size_t size);

    RecordListMutator(Finder find, size_t fieldBytes, bool bigEndian)
        : find(find), fieldBytes(fieldBytes), bigEndian(bigEndian) {}

    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const;
    size_t crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                     uint8_t* out, size_t maxOutSize, unsigned seed) const;

private:
    const Finder find;
    const size_t fieldBytes;
    const bool bigEndian;
};

// Helpers for mutators of formats of their own.

// One of the boundary values above.
uint32_t boundaryValue(FuzzRandom& random);
uint32_t readField(const std::vector<uint8_t>& bytes, size_t offset, size_t width, bool bigEndian);
void writeField(std::vector<uint8_t>& bytes, size_t offset, size_t width, bool bigEndian,
                uint32_t value);
// Sets the field to a boundary value; false when it does not lie inside bytes.
bool setBoundaryField(std::vector<uint8_t>& bytes, size_t offset, size_t width, bool bigEndian,
                      FuzzRandom& random);
// libFuzzer's byte mutation of bytes, which may grow by room bytes up to limit bytes in all;
// false when they are empty or already over the limit.
bool mutateBytes(std::vector<uint8_t>& bytes, size_t room, size_t limit = SIZE_MAX);
// bytes into out; 0 when they are empty or do not fit maxSize.
size_t putBytes(const std::vector<uint8_t>& bytes, uint8_t* out, size_t maxSize);
// before, the items and after, one after the other.
std::vector<uint8_t> joinItems(const std::vector<uint8_t>& before,
                               const std::vector<std::vector<uint8_t>>& items,
                               const std::vector<uint8_t>& after);

// Changes to a run of items (records, entries, runs), each giving whether it changed anything.
template <typename Item>
bool swapItems(std::vector<Item>& items, FuzzRandom& random) {
    if (items.size() < 2) return false;
    const size_t first = pickBelow(random, items.size());
    std::swap(items[first], items[pickBelow(random, items.size())]);
    return true;
}

template <typename Item>
void insertItem(std::vector<Item>& items, const Item& item, FuzzRandom& random) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(pickBelow(random, items.size() + 1)),
                 item);
}

template <typename Item>
bool duplicateItem(std::vector<Item>& items, FuzzRandom& random) {
    if (items.empty()) return false;
    const Item copy = items[pickBelow(random, items.size())];
    insertItem(items, copy, random);
    return true;
}

template <typename Item>
bool dropItem(std::vector<Item>& items, FuzzRandom& random) {
    if (items.empty()) return false;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(pickBelow(random, items.size())));
    return true;
}

// One of the three above.
template <typename Item>
bool reorderItems(std::vector<Item>& items, FuzzRandom& random) {
    switch (pickBelow(random, 3)) {
    case 0:
        return swapItems(items, random);
    case 1:
        return duplicateItem(items, random);
    default:
        return dropItem(items, random);
    }
}
