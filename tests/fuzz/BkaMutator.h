#pragma once

// Mutators of encrypted data archives that change the plain directory, so that what they
// change survives the cipher: the archive harnesses encrypt it (fuzz_bka_directory), or the
// mutator decrypts the directory with the archive keys and encrypts it again
// (fuzz_bka_header). Entries (512 bytes: kind, stored size, size, data offset, name) are
// swapped, duplicated or dropped, have a field set to a boundary value, are pointed at whole
// cipher blocks of the stored data, or are named after another entry, "a" (the name the
// header harness opens) or with a name that does not end.

#include "FuzzMutator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using BkaEntryBytes = std::vector<uint8_t>;

// An archive's bytes with the directory decrypted: the 512-byte header, the entries as far
// as the file holds them, and everything behind them (the stored data).
struct BkaPlainArchive {
    std::vector<uint8_t> header;
    std::vector<BkaEntryBytes> entries;
    std::vector<uint8_t> data;
};

// False when the file is shorter than its header.
bool readBkaArchive(const uint8_t* data, size_t size, BkaPlainArchive& archive);
// The bytes again, the directory encrypted with the scheme that the header's version names.
std::vector<uint8_t> writeBkaArchive(const BkaPlainArchive& archive);

// fuzz_bka_header's input, the archive file as it stands: a directory change (the header's
// entry count following half of the time), the version set to either scheme's first or a
// boundary value (the directory encrypted with the new scheme), or the entry count set to a
// boundary value.
class BkaArchiveMutator {
public:
    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const;
    // The first archive with an entry of the second's directory.
    size_t crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                     uint8_t* out, size_t maxOutSize, unsigned seed) const;
};

// fuzz_bka_directory's input: the scheme byte, the plain directory, the stored data.
class BkaDirectoryMutator {
public:
    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const;
    size_t crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                     uint8_t* out, size_t maxOutSize, unsigned seed) const;
};
