// Decryption of archive entries: the engine's AES-128-CBC side by side with OpenSSL's, each
// with the processor's AES instructions where it has them, the engine's table path apart,
// and the DES-variant scheme. To compare the table path with OpenSSL's software AES, run the
// program with AES-NI masked for OpenSSL: OPENSSL_ia32cap="~0x200000000000000".

#include "base/io/ArchiveKeys.h"
#include "base/io/CryptoAesContext.h"
#include "base/io/CryptoAesInstructions.h"
#include "base/io/CryptoDesContext.h"

#include "BenchData.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

namespace {

const u8 kKey[16] = {0x8f, 0x1c, 0x22, 0xd0, 0x7a, 0x5b, 0xe4, 0x39,
                     0x6c, 0x0a, 0xf2, 0x7b, 0x91, 0x3e, 0x58, 0xc4};
const u8 kZeroIv[16] = {};

// An entry as the archive stores it: the benchmark's argument in bytes, padded, encrypted.
Bytes aesEntry(const benchmark::State& state) {
    const Bytes plain = randomBytes(static_cast<std::size_t>(state.range(0)));
    Bytes cipher(plain.size() + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0, tail = 0;
    EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, kZeroIv);
    EVP_EncryptUpdate(context, cipher.data(), &length, plain.data(),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context, cipher.data() + length, &tail);
    EVP_CIPHER_CTX_free(context);
    cipher.resize(static_cast<std::size_t>(length + tail));
    return cipher;
}

void setThroughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}

// The engine's path for this processor (instructions false: the table path).
void decryptWithEngine(benchmark::State& state, bool instructions) {
    allowAesInstructions(instructions);
    const Bytes cipher = aesEntry(state);
    Bytes plain(cipher.size());
    CryptoAesContext context;
    aesSetContextKey(context, kKey);
    for (auto _ : state) {
        benchmark::DoNotOptimize(aesDecryptBuffer(context, cipher.data(),
                                                  static_cast<i32>(cipher.size()), plain.data()));
        benchmark::ClobberMemory();
    }
    allowAesInstructions(true);
    setThroughput(state);
}

void BM_AesCbcDecrypt_Engine(benchmark::State& state) {
    decryptWithEngine(state, true);
}

void BM_AesCbcDecrypt_EngineTables(benchmark::State& state) {
    decryptWithEngine(state, false);
}

void BM_AesCbcDecrypt_OpenSsl(benchmark::State& state) {
    const Bytes cipher = aesEntry(state);
    Bytes plain(cipher.size());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int length = 0, tail = 0;
        EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, kZeroIv);
        EVP_DecryptUpdate(context, plain.data(), &length, cipher.data(),
                          static_cast<int>(cipher.size()));
        EVP_DecryptFinal_ex(context, plain.data() + length, &tail);
        benchmark::DoNotOptimize(tail);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(context);
    setThroughput(state);
}

void BM_DesVariantDecrypt_Engine(benchmark::State& state) {
    const Bytes cipher = randomBytes(static_cast<std::size_t>(state.range(0)));
    Bytes plain(cipher.size());
    const ArchiveKeys& keys = defaultArchiveKeys();
    CryptoDesContext context;
    desVariantSetKey(context, keys.keyWords[0], keys.keyWords[1], keys.variant);
    for (auto _ : state) {
        benchmark::DoNotOptimize(desVariantDecryptBuffer(context, plain.data(), cipher.data(),
                                                         static_cast<u32>(cipher.size())));
        benchmark::ClobberMemory();
    }
    setThroughput(state);
}

} // namespace

BENCHMARK(BM_AesCbcDecrypt_Engine)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_AesCbcDecrypt_EngineTables)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_AesCbcDecrypt_OpenSsl)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_DesVariantDecrypt_Engine)->Arg(64 << 10)->Arg(1 << 20);
