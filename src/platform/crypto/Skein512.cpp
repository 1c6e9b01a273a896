/*
 * Implements Skein-512 as a chain of UBI runs over chain_, each made of Threefish encryptions that
 * are xored with their message block. beginUbi opens a run, absorb feeds it and finishUbi closes
 * it with the final block, while stage_ and lastType_ refuse calls out of order. A key run is
 * followed by the configuration block in end(), a plain hash has it first. generate() works on a
 * copy of the chain, so output can be drawn repeatedly.
 */
#include "platform/crypto/Skein512.h"

#include "platform/crypto/SecureWipe.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// UBI block types of Skein 1.3.
constexpr u8 TypeKey = 0;
constexpr u8 TypeConfig = 4;
constexpr u8 TypePersonalization = 8;
constexpr u8 TypeKdf = 16;
constexpr u8 TypeMessage = 48;
constexpr u8 TypeOutput = 63;

// These two bits sit above the block type, which takes bits 56 to 61 of the same tweak word. The
// largest type, 63, just fits below them.
constexpr u64 FlagFirst = u64{1} << 62;
constexpr u64 FlagFinal = u64{1} << 63;

constexpr u64 KeyScheduleParity = 0x1BD11BDAA9FC1A22ull;
constexpr int ScratchWords = Skein512::ScratchWords;

// One row for each round, repeating after eight, and one column for each of the four mixes in a
// round.
constexpr int Rotations[8][4] = {{46, 36, 19, 37}, {33, 27, 14, 42}, {17, 49, 36, 39},
                                 {44, 9, 54, 56},  {39, 30, 34, 24}, {13, 50, 10, 17},
                                 {25, 29, 39, 43}, {8, 35, 56, 22}};

inline u64 rotl(u64 x, int n) {
    return (x << n) | (x >> (64 - n));
}

// Reads little-endian on every processor; the loop starts at the highest byte so that p[0] ends up
// lowest.
inline u64 load64(const u8* p) {
    if constexpr (std::endian::native == std::endian::little) {
        u64 v;
        std::memcpy(&v, p, 8);
        return v;
    }
    u64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline void store64(u8* p, u64 v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<u8>(v >> (8 * i));
}

// Threefish-512 with the key schedule kept in k (17 words), which the caller wipes.
void encrypt(const u64 key[8], const u64 tweak[2], const u64 plain[8], u64 cipher[8], u64 k[17]) {
    // The key and tweak words repeated, so injection s reads k[s + i] and t[s + i] directly.
    u64 t[5];
    // The ninth key word is the xor of the eight key words and a constant, so even an all-zero key
    // does not give an all-zero schedule.
    u64 parity = KeyScheduleParity;
    for (int i = 0; i < 8; ++i)
        parity ^= key[i];
    for (int i = 0; i < 17; ++i)
        k[i] = i < 8 ? key[i] : i == 8 ? parity : key[i - 9];
    t[0] = t[3] = tweak[0];
    t[1] = t[4] = tweak[1];
    t[2] = tweak[0] ^ tweak[1];

    u64 x0 = plain[0], x1 = plain[1], x2 = plain[2], x3 = plain[3];
    u64 x4 = plain[4], x5 = plain[5], x6 = plain[6], x7 = plain[7];
// Injection 10, for example, starts at k[1] and uses t[1] and t[2], because 10 % 9 and 10 % 3 are
// both 1. The number s itself goes into x7, which keeps injections with repeating key words
// distinct.
#define SKEIN_INJECT(s)                                                                            \
    x0 += k[(s) % 9], x1 += k[(s) % 9 + 1], x2 += k[(s) % 9 + 2], x3 += k[(s) % 9 + 3];            \
    x4 += k[(s) % 9 + 4], x5 += k[(s) % 9 + 5] + t[(s) % 3];                                       \
    x6 += k[(s) % 9 + 6] + t[(s) % 3 + 1], x7 += k[(s) % 9 + 7] + static_cast<u64>(s)
#define SKEIN_MIX(a, b, r) (a += b, b = rotl(b, r) ^ a)
// After four rounds the permutation has brought each word back to its own place, so the next
// injection can add to x0 to x7 in plain order.
#define SKEIN_FOUR_ROUNDS(r0, r1, r2, r3)                                                          \
    SKEIN_MIX(x0, x1, Rotations[r0][0]), SKEIN_MIX(x2, x3, Rotations[r0][1]),                      \
        SKEIN_MIX(x4, x5, Rotations[r0][2]), SKEIN_MIX(x6, x7, Rotations[r0][3]);                  \
    SKEIN_MIX(x2, x1, Rotations[r1][0]), SKEIN_MIX(x4, x7, Rotations[r1][1]),                      \
        SKEIN_MIX(x6, x5, Rotations[r1][2]), SKEIN_MIX(x0, x3, Rotations[r1][3]);                  \
    SKEIN_MIX(x4, x1, Rotations[r2][0]), SKEIN_MIX(x6, x3, Rotations[r2][1]),                      \
        SKEIN_MIX(x0, x5, Rotations[r2][2]), SKEIN_MIX(x2, x7, Rotations[r2][3]);                  \
    SKEIN_MIX(x6, x1, Rotations[r3][0]), SKEIN_MIX(x0, x7, Rotations[r3][1]),                      \
        SKEIN_MIX(x2, x5, Rotations[r3][2]), SKEIN_MIX(x4, x3, Rotations[r3][3])
    // The word permutation is folded into the argument order of the mixes.
#define SKEIN_EIGHT_ROUNDS(s)                                                                      \
    SKEIN_INJECT(s);                                                                               \
    SKEIN_FOUR_ROUNDS(0, 1, 2, 3);                                                                 \
    SKEIN_INJECT(s + 1);                                                                           \
    SKEIN_FOUR_ROUNDS(4, 5, 6, 7)
    // Fully unrolled, so every key and tweak index is a constant.
    SKEIN_EIGHT_ROUNDS(0);
    SKEIN_EIGHT_ROUNDS(2);
    SKEIN_EIGHT_ROUNDS(4);
    SKEIN_EIGHT_ROUNDS(6);
    SKEIN_EIGHT_ROUNDS(8);
    SKEIN_EIGHT_ROUNDS(10);
    SKEIN_EIGHT_ROUNDS(12);
    SKEIN_EIGHT_ROUNDS(14);
    SKEIN_EIGHT_ROUNDS(16);
#undef SKEIN_EIGHT_ROUNDS
    // The last of 19 injections, after 72 rounds: one before each group of four rounds and this
    // one at the end.
    SKEIN_INJECT(18);
#undef SKEIN_INJECT
    // cipher is written only after key, tweak and plain have been read, so it may be the same
    // array as plain.
    cipher[0] = x0;
    cipher[1] = x1;
    cipher[2] = x2;
    cipher[3] = x3;
    cipher[4] = x4;
    cipher[5] = x5;
    cipher[6] = x6;
    cipher[7] = x7;
}

// One UBI step: chain = E(chain, tweak, block) xor block.
// One UBI step: chain = E(chain, tweak, block) xor block. The working words go to scratch,
// which the caller wipes once its run of blocks is done.
void processBlock(u64 chain[8], const u8 block[64], u64 position, u64 flags,
                  u64 scratch[ScratchWords]) {
    // scratch holds the message in words 0 to 7, the cipher output in 8 to 15 and the key schedule
    // from 16 on.
    u64* words = scratch; // the message words, then the cipher output
    for (int i = 0; i < 8; ++i)
        words[i] = load64(block + 8 * i);
    const u64 tweak[2] = {position, flags};
    encrypt(chain, tweak, words, words + 8, words + 16);
    // The xor with the message makes the step one-way; the cipher alone could be undone by anyone
    // who knows the chain.
    for (int i = 0; i < 8; ++i)
        chain[i] = words[8 + i] ^ words[i];
}

// A whole UBI over a short message held in one block.
void processSingle(u64 chain[8], u8 type, const u8* data, std::size_t length) {
    // length must not exceed 64, the size of block. An empty message still processes one zero
    // block, with position 0.
    u8 block[64] = {};
    if (length > 0) std::memcpy(block, data, length);
    u64 scratch[ScratchWords];
    processBlock(chain, block, length, FlagFirst | FlagFinal | (static_cast<u64>(type) << 56),
                 scratch);
    secureWipe(scratch, sizeof(scratch));
    secureWipe(block, sizeof(block));
}

} // namespace

void threefish512Encrypt(const u64 key[8], const u64 tweak[2], const u64 plain[8], u64 cipher[8]) {
    u64 k[17];
    encrypt(key, tweak, plain, cipher, k);
    secureWipe(k, sizeof(k));
}

Skein512::~Skein512() {
    secureWipe(chain_, sizeof(chain_));
    secureWipe(scratch_, sizeof(scratch_));
    secureWipe(block_, sizeof(block_));
}

// Types must rise strictly from run to run, which enforces the standard order: after a Kdf run
// (16) another Kdf is refused, but a message (48) is accepted. The key has type 0, equal to the
// initial lastType_, so it needs the exception for an idle object.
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
    const auto process = [this](const u8* block) {
        // The position in the tweak includes the block being processed, so it is raised first: 64
        // for the first block, 128 for the second.
        position_ += BlockBytes;
        processBlock(chain_, block, position_,
                     (first_ ? FlagFirst : 0) | (static_cast<u64>(ubiType_) << 56), scratch_);
        first_ = false;
    };
    while (length > 0) {
        // A full block is processed only once more data follows: the last one is final.
        if (used_ == BlockBytes) {
            process(block_);
            used_ = 0;
        }
        // Whole blocks with more data after them are read where they are.
        for (; used_ == 0 && length > BlockBytes; bytes += BlockBytes, length -= BlockBytes)
            process(bytes);
        // 150 bytes on an empty buffer run two blocks in place and leave 22 here. Exactly 128 run
        // one block and leave a full 64, since only finishUbi may process the last block with the
        // final flag.
        const std::size_t take = std::min(length, BlockBytes - used_);
        std::memcpy(block_ + used_, bytes, take);
        used_ += take;
        bytes += take;
        length -= take;
    }
    return true;
}

void Skein512::finishUbi() {
    // The padding is not counted: 22 bytes left after two blocks give position 150, not 192. This
    // is what tells a short message from one that ends in zeros.
    std::memset(block_ + used_, 0, BlockBytes - used_);
    position_ += used_;
    processBlock(chain_, block_, position_,
                 (first_ ? FlagFirst : 0) | FlagFinal | (static_cast<u64>(ubiType_) << 56),
                 scratch_);
    secureWipe(scratch_, sizeof(scratch_));
    secureWipe(block_, sizeof(block_));
    used_ = 0;
    lastType_ = ubiType_;
}

void Skein512::finishConfig() {
    // From the zero chain (no key, or an empty one) the chain after the configuration block
    // depends only on the output length: each thread keeps the last one it computed.
    struct Configured {
        u32 outputBits = 0;
        u64 chain[8];
    };
    // outputBits 0 marks an empty cache, which works because beginHash and beginKey refuse a
    // length of 0. A chain that comes from a key is never stored here, so no key material stays in
    // the thread's storage.
    static thread_local Configured unkeyed;
    const bool keyed = std::any_of(chain_, chain_ + 8, [](u64 word) { return word != 0; });
    if (!keyed && unkeyed.outputBits == outputBits_) {
        std::memcpy(chain_, unkeyed.chain, sizeof(chain_));
    } else {
        // The configuration is an identifier, a version number and the output length in bits, so
        // hashes of different configured lengths are unrelated rather than prefixes of each other.
        u8 config[32] = {'S', 'H', 'A', '3', 1, 0, 0, 0};
        store64(config + 8, outputBits_);
        processSingle(chain_, TypeConfig, config, sizeof(config));
        if (!keyed) {
            unkeyed.outputBits = outputBits_;
            std::memcpy(unkeyed.chain, chain_, sizeof(chain_));
        }
    }
    // This block bypasses beginUbi and finishUbi, so its type is recorded by hand for the order
    // check.
    lastType_ = TypeConfig;
}

bool Skein512::beginHash(u32 outputBits, const void* personalization,
                         std::size_t personalizationLength) {
    // Lengths must be whole bytes. The check comes before the reset, so a refused call leaves the
    // object as it was.
    if (outputBits == 0 || outputBits % 8 != 0) return false;
    *this = Skein512();
    outputBits_ = outputBits;
    finishConfig();
    if (personalizationLength > 0) {
        // The results can be ignored: type 8 follows the configuration's 4, and beginUbi has just
        // opened the run for absorb. end() is not used since it would put the object in the keyed
        // stage.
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
    // The configuration must follow the key, whose bytes are still to come, so the flag makes
    // end() add it.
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
    // Only a finished key is accepted, not one still absorbing. The copy brings the output length
    // and the last type along, so the limits of the source also hold here, and the source can
    // serve further derivations.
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
    // A Kdf run leaves a keyed state that can still take a message; after a message no further run
    // can start except by a full reset or setKey.
    stage_ = ubiType_ == TypeMessage ? Stage::Finished : Stage::Keyed;
    return true;
}

bool Skein512::generate(void* output, std::size_t length) const {
    // A refused request leaves output untouched. A length of 0 succeeds in either stage and writes
    // nothing.
    if ((stage_ != Stage::Keyed && stage_ != Stage::Finished) || length > outputBits_ / 8)
        return false;
    u64 chain[8];
    std::memcpy(chain, chain_, sizeof(chain));
    // The same step that beginMac() and end() would do with nothing absorbed, but on the local
    // copy, so the object stays keyed.
    if (stage_ == Stage::Keyed) processSingle(chain, TypeMessage, nullptr, 0);
    u8* out = static_cast<u8*>(output);
    for (u64 counter = 0; length > 0; ++counter) {
        u8 encoded[8];
        store64(encoded, counter);
        u64 block[8];
        // Each output block starts from the same chain and differs only in the counter. 100 bytes
        // take all 64 from counter 0 and the first 36 from counter 1.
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
