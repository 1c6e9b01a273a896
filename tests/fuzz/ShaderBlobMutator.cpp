/*
 * Changes serialised shader blobs for fuzzing while keeping their header, program and tables in
 * order. A step either disturbs a header field or lifts the program out, hands it to the record
 * mutator and splices the result back with its size rewritten. Crossing two blobs uses the same
 * splice. The helpers subtract the header length unchecked, so both callers first turn away blobs
 * shorter than 16 bytes.
 */
#include "ShaderBlobMutator.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr size_t HeaderBytes = 16;
constexpr size_t ProgramSizeAt = 8;

// The header's counts and sizes: where each lies and its width.
struct Field {
    size_t at;
    size_t bytes;
};
constexpr Field Fields[] = {{4, 2}, {6, 2}, {ProgramSizeAt, 4}, {12, 4}};

// The program's bytes as far as the blob holds them.
size_t programSize(const std::vector<uint8_t>& blob) {
    // The header's claim may exceed what is there: a claim of 100 in a 56-byte blob gives 40, the
    // bytes after the header.
    return std::min<size_t>(readField(blob, ProgramSizeAt, 4, false), blob.size() - HeaderBytes);
}

// The blob with program in place of its own, the size following.
void replaceProgram(std::vector<uint8_t>& blob, const std::vector<uint8_t>& program) {
    const auto begin = blob.begin() + HeaderBytes;
    blob.erase(begin, begin + static_cast<std::ptrdiff_t>(programSize(blob)));
    blob.insert(blob.begin() + HeaderBytes, program.begin(), program.end());
    // Written last, because the erase above still needs the old size from this field to find where
    // the old program ends.
    writeField(blob, ProgramSizeAt, 4, false, static_cast<uint32_t>(program.size()));
}

} // namespace

bool ShaderBlobMutator::mutateBlob(std::vector<uint8_t>& blob, FuzzRandom& random, size_t room) {
    if (blob.size() < HeaderBytes) return false;
    if (pickBelow(random, 3) == 0) {
        const Field& field = Fields[pickBelow(random, std::size(Fields))];
        return setBoundaryField(blob, field.at, field.bytes, false, random);
    }
    const auto begin = blob.begin() + HeaderBytes;
    std::vector<uint8_t> program(begin, begin + static_cast<std::ptrdiff_t>(programSize(blob)));
    if (program.empty()) return false;
    const size_t size = program.size();
    // The mutator works in place, so the buffer gets its spare room beforehand and is cut to the
    // returned size afterwards.
    program.resize(size + room);
    program.resize(
        RecordMutator(CompiledProgramLayout)
            .mutate(program.data(), size, program.size(), static_cast<unsigned>(random())));
    replaceProgram(blob, program);
    return true;
}

size_t ShaderBlobMutator::mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
    FuzzRandom random(seed);
    std::vector<uint8_t> blob(data, data + size);
    // A blob already longer than maxSize gets a room of 0; the plain unsigned subtraction would
    // wrap to a huge one.
    return mutateInSteps(
        data, size, maxSize, random,
        [&] { return mutateBlob(blob, random, maxSize - std::min(maxSize, blob.size())); },
        [&] { return putBytes(blob, data, maxSize); });
}

size_t ShaderBlobMutator::crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2,
                                    size_t size2, uint8_t* out, size_t maxOutSize, unsigned) const {
    if (size1 < HeaderBytes || size2 < HeaderBytes) return 0;
    std::vector<uint8_t> blob(data1, data1 + size1);
    const std::vector<uint8_t> other(data2, data2 + size2);
    replaceProgram(blob,
                   {other.begin() + HeaderBytes,
                    other.begin() + HeaderBytes + static_cast<std::ptrdiff_t>(programSize(other))});
    return putBytes(blob, out, maxOutSize);
}
