/*
 * Reads a run-length code into runs, changes them, and writes them out as code again. A value
 * alone stands for one element; two equal units in a row stand for two, and a chain of counts
 * after them adds more, ending with the first unit below the largest. The constructor and bytes
 * have to agree on this form.
 */
#include "RunLengthCode.h"

#include "RecordMutator.h"

#include <iterator>

RunLengthCode::RunLengthCode(const std::vector<uint8_t>& code, size_t unitBytes)
    : unitBytes(unitBytes), maxUnit(unitBytes == 1 ? 0xFFu : 0xFFFFu) {
    uint32_t previous = 0;
    bool pairPossible = false;
    size_t at = 0;
    // With units of one byte, 5 5 3 7 becomes a run of five 5s (the pair and 3 more) and a run of
    // one 7.
    while (at + unitBytes <= code.size()) {
        const uint32_t value = unitAt(code, at);
        at += unitBytes;
        if (pairPossible && value == previous) {
            // The second element of a pair, then its count chain.
            Run& run = runs.back();
            ++run.length;
            uint32_t unit = maxUnit;
            // A largest unit means that another count follows: 255 then 10 adds 265.
            while (unit == maxUnit && at + unitBytes <= code.size()) {
                unit = unitAt(code, at);
                at += unitBytes;
                run.length += unit;
            }
            // After a chain an equal value starts a new run, so 5 5 0 5 gives runs of 2 and 1.
            pairPossible = false;
        } else {
            runs.push_back({value, 1});
            pairPossible = true;
        }
        previous = value;
    }
    // A last odd byte, too short for a unit of two, is kept for bytes to write back.
    tail.assign(code.begin() + static_cast<std::ptrdiff_t>(at), code.end());
}

// Units of two bytes have their low byte first.
uint32_t RunLengthCode::unitAt(const std::vector<uint8_t>& code, size_t at) const {
    return unitBytes == 1 ? code[at] : code[at] | uint32_t{code[at + 1]} << 8;
}

void RunLengthCode::put(std::vector<uint8_t>& out, uint32_t unit) const {
    out.push_back(static_cast<uint8_t>(unit));
    if (unitBytes == 2) out.push_back(static_cast<uint8_t>(unit >> 8));
}

bool RunLengthCode::setLength(Run& run, FuzzRandom& random) const {
    // One element, or a pair whose count chain's rest is 0, 1, at a boundary of the chain (one
    // short of the largest unit, the largest, one more, twice the largest) or 65536, a long
    // chain of bytes. Longer runs make maps that only take longer to read.
    const uint64_t rests[] = {0, 1, maxUnit - 1u, maxUnit, maxUnit + 1u, 2u * maxUnit, 65536};
    run.length = pickBelow(random, 4) == 0 ? 1 : 2 + rests[pickBelow(random, std::size(rests))];
    return true;
}

bool RunLengthCode::setValue(Run& run, FuzzRandom& random) const {
    switch (pickBelow(random, 3)) {
    case 0:
        run.value = boundaryValue(random) & maxUnit;
        break;
    case 1:
        run.value = runs[pickBelow(random, runs.size())].value;
        break;
    default:
        run.value = 1u << pickBelow(random, 8 * unitBytes);
    }
    return true;
}

bool RunLengthCode::mutate(FuzzRandom& random) {
    if (runs.empty()) return false;
    // This reference holds until reorderItems changes the vector, so each case uses either the run
    // or the whole list.
    Run& run = runs[pickBelow(random, runs.size())];
    switch (pickBelow(random, 3)) {
    case 0:
        return setLength(run, random);
    case 1:
        return setValue(run, random);
    default:
        return reorderItems(runs, random);
    }
}

std::vector<uint8_t> RunLengthCode::bytes() const {
    std::vector<uint8_t> out;
    for (const Run& run : runs) {
        put(out, run.value);
        if (run.length < 2) continue;
        put(out, run.value);
        uint64_t rest = run.length - 2;
        // A rest of exactly the largest unit needs a 0 after it to end the chain: a run of 257 in
        // units of one byte ends in 255 0.
        for (; rest >= maxUnit; rest -= maxUnit)
            put(out, maxUnit);
        put(out, static_cast<uint32_t>(rest));
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

uint64_t RunLengthCode::elements() const {
    uint64_t count = 0;
    for (const Run& run : runs)
        count += run.length;
    return count;
}
