#include "base/util/Crc64.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr u64 kPolynomial = 0x800000000000001Bull;

// tables[0] is the classic byte table; tables[k][i] is the CRC of byte i followed by k zero
// bytes, which lets the update consume eight bytes per step (slicing-by-8).
using Crc64Tables = std::array<std::array<u64, 256>, 8>;

Crc64Tables buildTables() {
    Crc64Tables tables{};
    for (u64 i = 0; i < 256; ++i) {
        u64 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        tables[0][i] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const u64 previous = tables[k - 1][i];
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

const Crc64Tables& crc64Tables() {
    static const Crc64Tables tables = buildTables();
    return tables;
}

u64 loadLittleEndian64(const u8* p) {
    u64 value;
    std::memcpy(&value, p, sizeof(value));
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

} // namespace

void initCrc64Table() {
    crc64Tables();
}

void updateCrc64(u64& crc, const void* data, std::size_t length) {
    const Crc64Tables& t = crc64Tables();
    const auto* p = static_cast<const u8*>(data);
    u64 c = crc;
    for (; length >= 8; length -= 8, p += 8) {
        c ^= loadLittleEndian64(p);
        c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^
            t[4][(c >> 24) & 0xFF] ^ t[3][(c >> 32) & 0xFF] ^ t[2][(c >> 40) & 0xFF] ^
            t[1][(c >> 48) & 0xFF] ^ t[0][c >> 56];
    }
    for (; length > 0; --length, ++p)
        c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
    crc = c;
}
