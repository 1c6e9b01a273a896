#include "RecordMutator.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t BoundaryValues[] = {
    0,           1,           255,         256,         65535,       65536,      1u << 21,
    0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x7FC00000u, 0x7F800000u, 0xFF800000u};

uint32_t boundaryValue(FuzzRandom& random) {
    return BoundaryValues[pickBelow(random, std::size(BoundaryValues))];
}

uint32_t readField(const std::vector<uint8_t>& bytes, size_t offset, size_t width, bool bigEndian) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint32_t{bytes[offset + i]} << (8 * (bigEndian ? width - 1 - i : i));
    return value;
}

void writeField(std::vector<uint8_t>& bytes, size_t offset, size_t width, bool bigEndian,
                uint32_t value) {
    for (size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * (bigEndian ? width - 1 - i : i)));
}

struct Record {
    std::vector<uint8_t> head;
    std::vector<uint8_t> body;
};

// An input taken apart: the records' heads are kept as they stand, so a length that
// disagrees with its body stays so.
struct Records {
    std::vector<uint8_t> prefix;
    std::vector<Record> records;
    std::vector<uint8_t> tail;
};

class Mutation {
public:
    Mutation(const RecordLayout& layout, Records& input, FuzzRandom& random, size_t room)
        : layout(layout), input(input), records(input.records), random(random), room(room) {}

    bool apply() {
        switch (pickBelow(random, 7)) {
        case 0:
            return swapRecords();
        case 1:
            return duplicateRecord();
        case 2:
            return dropRecord();
        case 3:
            return setCount(boundaryValue(random));
        case 4:
            return setLength();
        case 5:
            return setBodyField();
        default:
            return mutateBody();
        }
    }

private:
    bool hasCount() const {
        return layout.countBytes != 0 &&
               input.prefix.size() >= layout.countOffset + layout.countBytes;
    }
    bool setCount(uint32_t value) {
        if (!hasCount()) return false;
        writeField(input.prefix, layout.countOffset, layout.countBytes, layout.bigEndian, value);
        return true;
    }
    // After records come or go, the count follows them half of the time.
    void maybeCountRecords() {
        if (pickBelow(random, 2) == 0) setCount(static_cast<uint32_t>(records.size()));
    }
    Record& anyRecord() { return records[pickBelow(random, records.size())]; }

    bool swapRecords() {
        if (records.size() < 2) return false;
        std::swap(anyRecord(), anyRecord());
        return true;
    }
    bool duplicateRecord() {
        if (records.empty()) return false;
        const Record copy = anyRecord();
        records.insert(records.begin() +
                           static_cast<std::ptrdiff_t>(pickBelow(random, records.size() + 1)),
                       copy);
        maybeCountRecords();
        return true;
    }
    bool dropRecord() {
        if (records.empty()) return false;
        records.erase(records.begin() +
                      static_cast<std::ptrdiff_t>(pickBelow(random, records.size())));
        maybeCountRecords();
        return true;
    }
    uint32_t length(const Record& record) const {
        return readField(record.head, layout.lengthOffset, layout.lengthBytes, layout.bigEndian);
    }
    void writeLength(Record& record, uint32_t value) const {
        const uint32_t flags = length(record) & ~layout.lengthMask;
        writeField(record.head, layout.lengthOffset, layout.lengthBytes, layout.bigEndian,
                   flags | (value & layout.lengthMask));
    }
    bool setLength() {
        if (records.empty() || layout.headBytes == 0) return false;
        writeLength(anyRecord(), boundaryValue(random));
        return true;
    }
    bool setBodyField() {
        if (records.empty()) return false;
        std::vector<uint8_t>& body = anyRecord().body;
        const size_t fields = body.size() / layout.fieldBytes;
        if (fields == 0) return false;
        writeField(body, layout.fieldBytes * pickBelow(random, fields), layout.fieldBytes,
                   layout.bigEndian, boundaryValue(random));
        return true;
    }
    // libFuzzer's byte mutation of one body, whose length then follows it.
    bool mutateBody() {
        if (records.empty()) return false;
        Record& record = anyRecord();
        const size_t size = record.body.size();
        size_t limit = size + room;
        if (layout.headBytes != 0) limit = std::min<size_t>(limit, layout.lengthMask);
        if (size == 0 || limit < size) return false;
        record.body.resize(limit);
        record.body.resize(LLVMFuzzerMutate(record.body.data(), size, limit));
        if (layout.headBytes != 0) writeLength(record, static_cast<uint32_t>(record.body.size()));
        return true;
    }

    const RecordLayout& layout;
    Records& input;
    std::vector<Record>& records;
    FuzzRandom& random;
    const size_t room;
};

Records read(const RecordLayout& layout, const uint8_t* data, size_t size) {
    Records input;
    const size_t prefix = std::min(layout.prefixBytes, size);
    input.prefix.assign(data, data + prefix);
    size_t at = prefix;
    if (layout.headBytes == 0) {
        if (at < size) input.records.push_back({{}, {data + at, data + size}});
        return input;
    }
    // As many records as the count says, if there is one; what follows them is the tail.
    size_t count = size;
    if (layout.countBytes != 0 && prefix >= layout.countOffset + layout.countBytes)
        count = readField(input.prefix, layout.countOffset, layout.countBytes, layout.bigEndian);
    while (input.records.size() < count && size - at >= layout.headBytes) {
        Record record;
        record.head.assign(data + at, data + at + layout.headBytes);
        at += layout.headBytes;
        const size_t length =
            readField(record.head, layout.lengthOffset, layout.lengthBytes, layout.bigEndian) &
            layout.lengthMask;
        const size_t taken = std::min(length, size - at);
        record.body.assign(data + at, data + at + taken);
        at += taken;
        input.records.push_back(std::move(record));
    }
    input.tail.assign(data + at, data + size);
    return input;
}

// The input's bytes into out; 0 when they do not fit.
size_t write(const Records& input, uint8_t* out, size_t maxSize) {
    std::vector<uint8_t> bytes = input.prefix;
    for (const Record& record : input.records) {
        bytes.insert(bytes.end(), record.head.begin(), record.head.end());
        bytes.insert(bytes.end(), record.body.begin(), record.body.end());
    }
    bytes.insert(bytes.end(), input.tail.begin(), input.tail.end());
    if (bytes.empty() || bytes.size() > maxSize) return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

} // namespace

size_t RecordMutator::mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
    FuzzRandom random(seed);
    Records input = read(layout, data, size);
    const size_t room = maxSize > size ? maxSize - size : 0;
    return mutateInSteps(
        data, size, maxSize, random, [&] { return Mutation(layout, input, random, room).apply(); },
        [&] { return write(input, data, maxSize); });
}

size_t RecordMutator::crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2,
                                size_t size2, uint8_t* out, size_t maxOutSize,
                                unsigned seed) const {
    FuzzRandom random(seed);
    Records into = read(layout, data1, size1);
    const Records from = read(layout, data2, size2);
    if (from.records.empty()) return 0;
    into.records.insert(into.records.begin() +
                            static_cast<std::ptrdiff_t>(pickBelow(random, into.records.size() + 1)),
                        from.records[pickBelow(random, from.records.size())]);
    return write(into, out, maxOutSize);
}
