#pragma once

#include "base/util/Types.h"

#include <cstddef>

// Skein-512 (version 1.3): Threefish-512 chained by UBI. Every use is one standard Skein
// parameter chain, in the standard order of its UBI types:
//
//   beginHash(bits, prs)   Cfg(bits), Prs(prs) if given, Msg(absorbed), Out
//   beginKey(bits)         Key(absorbed), Cfg(bits)            -> a keyed state
//   beginKdf()             keyed state, Kdf(absorbed)          -> a keyed state
//   setKey(other)          takes over the keyed state of other
//   beginMac()             keyed state, Msg(absorbed), Out
//
// generate() on a keyed state runs the empty message first, as Skein does for a keyed hash
// of nothing. Each begin*/absorb run is closed by end(); generate() may then be called any
// number of times without changing the state. Output is limited to the configured length.
class Skein512 {
public:
    static constexpr std::size_t BlockBytes = 64;
    // Message words, cipher output and key schedule of one block.
    static constexpr int ScratchWords = 8 + 8 + 17;

    Skein512() = default;
    Skein512(const Skein512& other) = default;
    Skein512& operator=(const Skein512& other) = default;
    ~Skein512();

    bool beginHash(u32 outputBits, const void* personalization = nullptr,
                   std::size_t personalizationLength = 0);
    bool beginKey(u32 outputBits);
    bool beginKdf();
    bool setKey(const Skein512& key);
    bool beginMac();

    bool absorb(const void* data, std::size_t length);
    bool end();
    bool generate(void* output, std::size_t length) const;

private:
    enum class Stage : u8 { Idle, Absorbing, Keyed, Finished };

    bool beginUbi(u8 type);
    void finishUbi();
    void finishConfig();

    u64 chain_[8] = {};
    u64 scratch_[ScratchWords] = {};
    u8 block_[BlockBytes] = {};
    std::size_t used_ = 0;
    u64 position_ = 0;
    u32 outputBits_ = 0;
    u8 ubiType_ = 0;
    u8 lastType_ = 0;
    bool first_ = true;
    bool keyPending_ = false;
    Stage stage_ = Stage::Idle;
};

// Threefish-512 encryption of one block: the primitive under Skein, exposed for checks.
void threefish512Encrypt(const u64 key[8], const u64 tweak[2], const u64 plain[8], u64 cipher[8]);
