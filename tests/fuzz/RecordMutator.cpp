/*
 * Takes an input apart into vectors, changes the parts and puts them back together. For a
 * described layout, read builds one Records that the steps of a Mutation change in turn, and join
 * writes it out at the end. For lists that a finder reports, each step splits the current bytes
 * around one list and joins them again, since offsets found earlier may no longer hold. A step
 * gives false when it could not be applied. The random choices of a call all come from one source
 * made from its seed.
 */
#include "RecordMutator.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t BoundaryValues[] = {
    0,           1,           255,         256,         65535,       65536,      1u << 21,
    0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x7FC00000u, 0x7F800000u, 0xFF800000u};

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

    // A duplicated or dropped record may also change the count; the && keeps the count untouched
    // when there was no record to duplicate or drop.
    bool apply() {
        switch (pickBelow(random, 7)) {
        case 0:
            return swapItems(records, random);
        case 1:
            return duplicateItem(records, random) && countRecordsMaybe();
        case 2:
            return dropItem(records, random) && countRecordsMaybe();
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
    bool setCount(uint32_t value) {
        // The prefix of a short input may end before or inside the count field, which then cannot
        // be written.
        if (layout.countBytes == 0 || input.prefix.size() < layout.countOffset + layout.countBytes)
            return false;
        writeField(input.prefix, layout.countOffset, layout.countBytes, layout.bigEndian, value);
        return true;
    }
    // After records come or go, the count follows them half of the time.
    bool countRecordsMaybe() {
        // Whether setCount found a count does not matter here, as the records have changed in
        // either case.
        if (pickBelow(random, 2) == 0) setCount(static_cast<uint32_t>(records.size()));
        return true;
    }
    // Needs at least one record, so its callers test for that first.
    Record& anyRecord() { return records[pickBelow(random, records.size())]; }

    uint32_t length(const Record& record) const {
        return readField(record.head, layout.lengthOffset, layout.lengthBytes, layout.bigEndian);
    }
    // Bits outside the mask keep their old value: with a mask of 0x00FFFFFF, writing 0xFFFFFFFF
    // over 0x05000010 gives 0x05FFFFFF.
    void writeLength(Record& record, uint32_t value) const {
        const uint32_t flags = length(record) & ~layout.lengthMask;
        writeField(record.head, layout.lengthOffset, layout.lengthBytes, layout.bigEndian,
                   flags | (value & layout.lengthMask));
    }
    bool setLength() {
        // Without heads the one record is all body and has no length field to write.
        if (records.empty() || layout.headBytes == 0) return false;
        // The body keeps its size, so the new length may point past its end or stop inside it.
        writeLength(anyRecord(), boundaryValue(random));
        return true;
    }
    bool setBodyField() {
        if (records.empty()) return false;
        std::vector<uint8_t>& body = anyRecord().body;
        // Just whole fields count: a body of 10 bytes with fields of 4 has two, at 0 and 4, and
        // its last 2 bytes are not chosen here.
        const size_t fields = body.size() / layout.fieldBytes;
        return fields != 0 && setBoundaryField(body, layout.fieldBytes * pickBelow(random, fields),
                                               layout.fieldBytes, layout.bigEndian, random);
    }
    // libFuzzer's byte mutation of one body, whose length then follows it.
    bool mutateBody() {
        if (records.empty()) return false;
        Record& record = anyRecord();
        // The mask doubles as the size limit, so that the length written next fits its field. A
        // record without a body stops here too, because mutateBytes refuses empty bytes, and so
        // its length field, which means something else, is not overwritten.
        if (!mutateBytes(record.body, room, layout.headBytes != 0 ? layout.lengthMask : SIZE_MAX))
            return false;
        if (layout.headBytes != 0) writeLength(record, static_cast<uint32_t>(record.body.size()));
        return true;
    }

    const RecordLayout& layout;
    Records& input;
    std::vector<Record>& records;
    FuzzRandom& random;
    // How far one body mutation may grow its body. It is measured once from the size of the input
    // as given, so several growing steps together can still exceed the maximum, which putBytes
    // then refuses.
    const size_t room;
};

// Every byte lands in the prefix, a head, a body or the tail, in input order, so that joining
// unchanged parts gives the input back.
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
    // Without a count the size of the input serves as a bound that cannot cut the run short, since
    // each record takes at least one byte of head.
    if (layout.countBytes != 0 && prefix >= layout.countOffset + layout.countBytes)
        count = readField(input.prefix, layout.countOffset, layout.countBytes, layout.bigEndian);
    // A count larger than the records present does no harm: the loop also ends when the rest is
    // too short for a head, and that rest becomes the tail.
    while (input.records.size() < count && size - at >= layout.headBytes) {
        Record record;
        record.head.assign(data + at, data + at + layout.headBytes);
        at += layout.headBytes;
        const bool hasBody = layout.hasBody == nullptr || layout.hasBody(record.head.data());
        const size_t length = hasBody ? readField(record.head, layout.lengthOffset,
                                                  layout.lengthBytes, layout.bigEndian) &
                                            layout.lengthMask
                                      : 0;
        // A length of 100 with 30 bytes left takes those 30, while the head still says 100. This
        // also keeps at within size, so the subtractions above cannot wrap around.
        const size_t taken = std::min(length, size - at);
        record.body.assign(data + at, data + at + taken);
        at += taken;
        input.records.push_back(std::move(record));
    }
    input.tail.assign(data + at, data + size);
    return input;
}

std::vector<uint8_t> join(const Records& input) {
    std::vector<uint8_t> bytes = input.prefix;
    for (const Record& record : input.records) {
        bytes.insert(bytes.end(), record.head.begin(), record.head.end());
        bytes.insert(bytes.end(), record.body.begin(), record.body.end());
    }
    bytes.insert(bytes.end(), input.tail.begin(), input.tail.end());
    return bytes;
}

// An input taken apart around one of its lists.
struct ListParts {
    std::vector<uint8_t> before;
    std::vector<std::vector<uint8_t>> items;
    std::vector<uint8_t> after;
};

// Cuts at begin and at each end, which must rise and lie inside bytes: in 12 bytes, begin 4 and
// ends 6 and 9 give the items 4 to 5 and 6 to 8, with 9 to 11 as the part after. Without ends
// there are no items and the part after starts at begin.
ListParts split(const std::vector<uint8_t>& bytes, const RecordList& list) {
    ListParts parts;
    parts.before.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(list.begin));
    size_t at = list.begin;
    for (const size_t end : list.ends) {
        parts.items.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    parts.after.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return parts;
}

// The count follows the items half of the time (when it lies before them).
bool countItemsMaybe(const RecordList& list, ListParts& parts, FuzzRandom& random) {
    // The count's offset was found in the whole input. It holds for the part before the list as
    // well, because that part starts at the same byte and the item changes leave it alone.
    if (pickBelow(random, 2) == 0 && list.countBytes != 0 &&
        list.countOffset + list.countBytes <= parts.before.size())
        writeField(parts.before, list.countOffset, list.countBytes, list.bigEndian,
                   static_cast<uint32_t>(parts.items.size()));
    return true;
}

} // namespace

uint32_t boundaryValue(FuzzRandom& random) {
    return BoundaryValues[pickBelow(random, std::size(BoundaryValues))];
}

// The field must lie inside bytes and be at most 4 bytes wide to fit the result. The bytes 01 02
// give 258 when read big-endian and 513 otherwise.
uint32_t readField(const std::vector<uint8_t>& bytes, size_t offset, size_t width, bool bigEndian) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint32_t{bytes[offset + i]} << (8 * (bigEndian ? width - 1 - i : i));
    return value;
}

// Keeps the low bytes that fit the width, so in a field of 2 bytes the value 65536 becomes 0 and
// 2^32 - 1 becomes 65535.
void writeField(std::vector<uint8_t>& bytes, size_t offset, size_t width, bool bigEndian,
                uint32_t value) {
    for (size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * (bigEndian ? width - 1 - i : i)));
}

bool setBoundaryField(std::vector<uint8_t>& bytes, size_t offset, size_t width, bool bigEndian,
                      FuzzRandom& random) {
    if (offset + width > bytes.size()) return false;
    writeField(bytes, offset, width, bigEndian, boundaryValue(random));
    return true;
}

bool mutateBytes(std::vector<uint8_t>& bytes, size_t room, size_t limit) {
    const size_t size = bytes.size();
    // With 10 bytes, a room of 6 and a limit of 12, the bytes may grow to 12.
    const size_t grown = std::min(limit, size + room);
    if (size == 0 || grown < size) return false;
    // The mutation works in place and may write up to the grown size, so the vector is enlarged
    // first and then cut to the size that came back.
    bytes.resize(grown);
    bytes.resize(LLVMFuzzerMutate(bytes.data(), size, grown));
    return true;
}

// When it gives 0, out has not been written to.
size_t putBytes(const std::vector<uint8_t>& bytes, uint8_t* out, size_t maxSize) {
    if (bytes.empty() || bytes.size() > maxSize) return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

// The reverse of split.
std::vector<uint8_t> joinItems(const std::vector<uint8_t>& before,
                               const std::vector<std::vector<uint8_t>>& items,
                               const std::vector<uint8_t>& after) {
    std::vector<uint8_t> bytes = before;
    for (const std::vector<uint8_t>& item : items)
        bytes.insert(bytes.end(), item.begin(), item.end());
    bytes.insert(bytes.end(), after.begin(), after.end());
    return bytes;
}

size_t RecordMutator::mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
    FuzzRandom random(seed);
    // The parts are copies, so the steps leave data as it is until putBytes writes the result over
    // it.
    Records input = read(layout, data, size);
    // The test keeps the unsigned subtraction from wrapping when the input is already larger than
    // the maximum.
    const size_t room = maxSize > size ? maxSize - size : 0;
    return mutateInSteps(
        data, size, maxSize, random, [&] { return Mutation(layout, input, random, room).apply(); },
        [&] { return putBytes(join(input), data, maxSize); });
}

// Copies one record, head and body together, to a random place in the first input. The count in
// the prefix stays as it was.
size_t RecordMutator::crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2,
                                size_t size2, uint8_t* out, size_t maxOutSize,
                                unsigned seed) const {
    FuzzRandom random(seed);
    Records into = read(layout, data1, size1);
    const Records from = read(layout, data2, size2);
    if (from.records.empty()) return 0;
    insertItem(into.records, from.records[pickBelow(random, from.records.size())], random);
    return putBytes(join(into), out, maxOutSize);
}

size_t RecordListMutator::mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
    FuzzRandom random(seed);
    std::vector<uint8_t> bytes(data, data + size);
    // Each step reads the input again: the one before may have moved every list behind it.
    const auto step = [&] {
        const RecordLists lists = find(bytes.data(), bytes.size());
        if (lists.empty()) return false;
        const RecordList& list = lists[pickBelow(random, lists.size())];
        ListParts parts = split(bytes, list);
        // Refers into parts, so changes to the items show in the count that countItemsMaybe writes
        // and in the joined bytes.
        std::vector<std::vector<uint8_t>>& items = parts.items;
        bool changed;
        switch (pickBelow(random, 6)) {
        case 0:
            changed = swapItems(items, random);
            break;
        case 1:
            changed = duplicateItem(items, random) && countItemsMaybe(list, parts, random);
            break;
        case 2:
            changed = dropItem(items, random) && countItemsMaybe(list, parts, random);
            break;
        case 3:
            // A count that lies behind the items is outside the part before them, and
            // setBoundaryField then gives false.
            changed =
                list.countBytes != 0 && setBoundaryField(parts.before, list.countOffset,
                                                         list.countBytes, list.bigEndian, random);
            break;
        case 4: {
            if (items.empty()) return false;
            std::vector<uint8_t>& item = items[pickBelow(random, items.size())];
            const size_t fields = item.size() / fieldBytes;
            changed = fields != 0 && setBoundaryField(item, fieldBytes * pickBelow(random, fields),
                                                      fieldBytes, bigEndian, random);
            break;
        }
        default:
            // The room is measured against the current bytes, so it shrinks as earlier steps make
            // them grow.
            changed =
                !items.empty() && mutateBytes(items[pickBelow(random, items.size())],
                                              maxSize > bytes.size() ? maxSize - bytes.size() : 0);
        }
        if (changed) bytes = joinItems(parts.before, parts.items, parts.after);
        return changed;
    };
    return mutateInSteps(data, size, maxSize, random, step,
                         [&] { return putBytes(bytes, data, maxSize); });
}

size_t RecordListMutator::crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2,
                                    size_t size2, uint8_t* out, size_t maxOutSize,
                                    unsigned seed) const {
    FuzzRandom random(seed);
    const RecordLists into = find(data1, size1);
    const RecordLists from = find(data2, size2);
    // The lists are paired by their index, so it must exist in both: with 3 lists in one input and
    // 5 in the other, one of the first 3 is picked.
    const size_t lists = std::min(into.size(), from.size());
    if (lists == 0) return 0;
    const size_t index = pickBelow(random, lists);
    // A list without ends has no item to give. The target's list may be empty, as an item can be
    // inserted there all the same.
    if (from[index].ends.empty()) return 0;
    const ListParts source = split({data2, data2 + size2}, from[index]);
    ListParts target = split({data1, data1 + size1}, into[index]);
    insertItem(target.items, source.items[pickBelow(random, source.items.size())], random);
    countItemsMaybe(into[index], target, random);
    return putBytes(joinItems(target.before, target.items, target.after), out, maxOutSize);
}
