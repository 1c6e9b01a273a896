#pragma once

// Mutators of the compiled shader programs: the render devices' compiled-program record and
// the serialised shader (ShaderBlob) that holds one, as the shader cache stores them.

#include "RecordMutator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The compiled-program record of both devices: three header words (the second the parameter
// count), the parameter records of a name length, a register and the name, then the code.
constexpr RecordLayout CompiledProgramLayout{.prefixBytes = 12,
                                             .countOffset = 4,
                                             .countBytes = 4,
                                             .headBytes = 8,
                                             .lengthBytes = 4,
                                             .bigEndian = false};

// A serialised shader: a 16-byte header {magic, texture unit count and parameter handle count
// (16 bits each), program size, size of a reserved gap}, the program, the gap, the units and
// the handles. One step sets a count or size to a boundary value, or mutates the program
// inside with the record mutator above, its size following.
class ShaderBlobMutator {
public:
    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const;
    // The first blob's header and tables around the second's program.
    size_t crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                     uint8_t* out, size_t maxOutSize, unsigned seed) const;

    // One step on a blob held in bytes, which may grow by room bytes.
    static bool mutateBlob(std::vector<uint8_t>& blob, FuzzRandom& random, size_t room);
};
