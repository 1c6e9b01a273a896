#include "platform/crypto/Skein512.h"

#include "platform/crypto/SecureWipe.h"

#include <algorithm>
#include <cstring>

namespace {

// UBI block types of Skein 1.3.
constexpr u8 TypeKey = 0;
constexpr u8 TypeConfig = 4;
constexpr u8 TypePersonalization = 8;
constexpr u8 TypeKdf = 16;
constexpr u8 TypeMessage = 48;
constexpr u8 TypeOutput = 63;

constexpr u64 FlagFirst = u64{1} << 62;
constexpr u64 FlagFinal = u64{1} << 63;

constexpr u64 KeyScheduleParity = 0x1BD11BDAA9FC1A22ull;

constexpr int Rotations[8][4] = {{46, 36, 19, 37}, {33, 27, 14, 42}, {17, 49, 36, 39},
                                 {44, 9, 54, 56},  {39, 30, 34, 24}, {13, 50, 10, 17},
                                 {25, 29, 39, 43}, {8, 35, 56, 22}};

// Word pairs mixed in the four rounds between key injections (the word permutation
// folded into the indices).
constexpr int MixPairs[4][8] = {{0, 1, 2, 3, 4, 5, 6, 7},
                                {2, 1, 4, 7, 6, 5, 0, 3},
                                {4, 1, 6, 3, 0, 5, 2, 7},
                                {6, 1, 0, 7, 2, 5, 4, 3}};

inline u64 rotl(u64 x, int n) {
    return (x << n) | (x >> (64 - n));
}

inline u64 load64(const u8* p) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline void store64(u8* p, u64 v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<u8>(v >> (8 * i));
}

// One UBI step: chain = E(chain, tweak, block) xor block.
void processBlock(u64 chain[8], const u8 block[64], u64 position, u64 flags) {
    u64 plain[8];
    for (int i = 0; i < 8; ++i)
        plain[i] = load64(block + 8 * i);
    const u64 tweak[2] = {position, flags};
    u64 out[8];
    threefish512Encrypt(chain, tweak, plain, out);
    for (int i = 0; i < 8; ++i)
        chain[i] = out[i] ^ plain[i];
    secureWipe(plain, sizeof(plain));
    secureWipe(out, sizeof(out));
}

// A whole UBI over a short message held in one block.
void processSingle(u64 chain[8], u8 type, const u8* data, std::size_t length) {
    u8 block[64] = {};
    if (length > 0) std::memcpy(block, data, length);
    processBlock(chain, block, length, FlagFirst | FlagFinal | (static_cast<u64>(type) << 56));
}

} // namespace

void threefish512Encrypt(const u64 key[8], const u64 tweak[2], const u64 plain[8], u64 cipher[8]) {
    u64 k[9];
    u64 parity = KeyScheduleParity;
    for (int i = 0; i < 8; ++i) {
        k[i] = key[i];
        parity ^= key[i];
    }
    k[8] = parity;
    const u64 t[3] = {tweak[0], tweak[1], tweak[0] ^ tweak[1]};

    u64 x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = plain[i];
    for (int s = 0; s <= 18; ++s) {
        for (int i = 0; i < 8; ++i)
            x[i] += k[(s + i) % 9];
        x[5] += t[s % 3];
        x[6] += t[(s + 1) % 3];
        x[7] += static_cast<u64>(s);
        if (s == 18) break;
        for (int r = 0; r < 4; ++r) {
            const int* pair = MixPairs[r];
            const int* rot = Rotations[(s % 2) * 4 + r];
            for (int j = 0; j < 4; ++j) {
                u64& a = x[pair[2 * j]];
                u64& b = x[pair[2 * j + 1]];
                a += b;
                b = rotl(b, rot[j]) ^ a;
            }
        }
    }
    for (int i = 0; i < 8; ++i)
        cipher[i] = x[i];
    secureWipe(k, sizeof(k));
    secureWipe(x, sizeof(x));
}

Skein512::~Skein512() {
    secureWipe(chain_, sizeof(chain_));
    secureWipe(block_, sizeof(block_));
}

bool Skein512::beginUbi(u8 type) {
    if (type <= lastType_ && !(type == TypeKey && lastType_ == 0 && stage_ == Stage::Idle))
        return false;
    ubiType_ = type;
    used_ = 0;
    position_ = 0;
    first_ = true;
    stage_ = Stage::Absorbing;
    return true;
}

bool Skein512::absorb(const void* data, std::size_t length) {
    if (stage_ != Stage::Absorbing) return false;
    const u8* bytes = static_cast<const u8*>(data);
    while (length > 0) {
        // A full block is processed only once more data follows: the last one is final.
        if (used_ == BlockBytes) {
            position_ += BlockBytes;
            processBlock(chain_, block_, position_,
                         (first_ ? FlagFirst : 0) | (static_cast<u64>(ubiType_) << 56));
            first_ = false;
            used_ = 0;
        }
        const std::size_t take = std::min(length, BlockBytes - used_);
        std::memcpy(block_ + used_, bytes, take);
        used_ += take;
        bytes += take;
        length -= take;
    }
    return true;
}

void Skein512::finishUbi() {
    std::memset(block_ + used_, 0, BlockBytes - used_);
    position_ += used_;
    processBlock(chain_, block_, position_,
                 (first_ ? FlagFirst : 0) | FlagFinal | (static_cast<u64>(ubiType_) << 56));
    secureWipe(block_, sizeof(block_));
    used_ = 0;
    lastType_ = ubiType_;
}

void Skein512::finishConfig() {
    u8 config[32] = {'S', 'H', 'A', '3', 1, 0, 0, 0};
    store64(config + 8, outputBits_);
    processSingle(chain_, TypeConfig, config, sizeof(config));
    lastType_ = TypeConfig;
}

bool Skein512::beginHash(u32 outputBits, const void* personalization,
                         std::size_t personalizationLength) {
    if (outputBits == 0 || outputBits % 8 != 0) return false;
    *this = Skein512();
    outputBits_ = outputBits;
    finishConfig();
    if (personalizationLength > 0) {
        beginUbi(TypePersonalization);
        absorb(personalization, personalizationLength);
        finishUbi();
    }
    return beginUbi(TypeMessage);
}

bool Skein512::beginKey(u32 outputBits) {
    if (outputBits == 0 || outputBits % 8 != 0) return false;
    *this = Skein512();
    outputBits_ = outputBits;
    keyPending_ = true;
    return beginUbi(TypeKey);
}

bool Skein512::beginKdf() {
    return stage_ == Stage::Keyed && beginUbi(TypeKdf);
}

bool Skein512::beginMac() {
    return stage_ == Stage::Keyed && beginUbi(TypeMessage);
}

bool Skein512::setKey(const Skein512& key) {
    if (key.stage_ != Stage::Keyed || &key == this) return false;
    *this = key;
    return true;
}

bool Skein512::end() {
    if (stage_ != Stage::Absorbing) return false;
    if (keyPending_) {
        // An empty key leaves the chain at zero, as Skein specifies.
        if (position_ + used_ > 0) finishUbi();
        keyPending_ = false;
        finishConfig();
        stage_ = Stage::Keyed;
        return true;
    }
    finishUbi();
    stage_ = ubiType_ == TypeMessage ? Stage::Finished : Stage::Keyed;
    return true;
}

bool Skein512::generate(void* output, std::size_t length) const {
    if ((stage_ != Stage::Keyed && stage_ != Stage::Finished) || length > outputBits_ / 8)
        return false;
    u64 chain[8];
    std::memcpy(chain, chain_, sizeof(chain));
    if (stage_ == Stage::Keyed) processSingle(chain, TypeMessage, nullptr, 0);
    u8* out = static_cast<u8*>(output);
    for (u64 counter = 0; length > 0; ++counter) {
        u8 encoded[8];
        store64(encoded, counter);
        u64 block[8];
        std::memcpy(block, chain, sizeof(block));
        processSingle(block, TypeOutput, encoded, sizeof(encoded));
        u8 bytes[BlockBytes];
        for (int i = 0; i < 8; ++i)
            store64(bytes + 8 * i, block[i]);
        const std::size_t take = std::min(length, BlockBytes);
        std::memcpy(out, bytes, take);
        out += take;
        length -= take;
        secureWipe(block, sizeof(block));
        secureWipe(bytes, sizeof(bytes));
    }
    secureWipe(chain, sizeof(chain));
    return true;
}

bool Skein512::hash(u32 outputBits, const void* data, std::size_t length, void* output) {
    Skein512 skein;
    return skein.beginHash(outputBits) && skein.absorb(data, length) && skein.end() &&
           skein.generate(output, outputBits / 8);
}
