// CRC-64, MD5 and LZMA decoding of the engine side by side with the reference libraries
// (liblzma's CRC-64 with its own polynomial, OpenSSL's MD5, liblzma's .lzma decoder).

#include "base/util/Crc64.h"
#include "base/util/LzmaBuffer.h"
#include "base/util/Md5.h"

#include "BenchData.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Compressible, text-like data with stretches of noise, as in packed game data.
Bytes gameLikeData(std::size_t size) {
    static const char* const words[] = {"wheat ",   "barley ",     "tractor ", "field ",
                                        "harvest ", "<item id=\"", "\"/>\n",   "0.25 1.5 "};
    // The fixed seed makes the same data on each run, so compressed size and decoding work stay
    // comparable.
    std::mt19937 engine(2);
    Bytes out;
    while (out.size() < size) {
        // One draw in 256 adds 256 noise bytes. The words average 7.25 bytes, so about 1.8 KB of
        // text goes with each stretch of noise, which makes up roughly 12 percent.
        if (engine() % 256 == 0) {
            for (int i = 0; i < 256; ++i)
                out.push_back(static_cast<u8>(engine()));
        } else {
            const char* w = words[engine() % std::size(words)];
            out.insert(out.end(), w, w + std::strlen(w));
        }
    }
    // The last piece may run past the requested size, by up to 255 bytes for noise; the excess is
    // cut off.
    out.resize(size);
    return out;
}

// The benchmark's argument is the buffer size.
Bytes checksumInput(const benchmark::State& state) {
    return randomBytes(static_cast<std::size_t>(state.range(0)));
}

void setThroughput(benchmark::State& state, std::size_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerIteration));
}

void BM_Crc64_Engine(benchmark::State& state) {
    const Bytes data = checksumInput(state);
    // Done ahead of the loop, so preparing the table is not timed.
    initCrc64Table();
    for (auto _ : state) {
        // Starts afresh in each iteration, so no iteration builds on the checksum of the one
        // before.
        u64 crc = kCrc64Start;
        updateCrc64(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    setThroughput(state, data.size());
}
// Two sizes, 4 KB and 1 MB: the small one shows the fixed cost of a call more strongly.
BENCHMARK(BM_Crc64_Engine)->Arg(4 << 10)->Arg(1 << 20);

void BM_Crc64_Liblzma(benchmark::State& state) {
    const Bytes data = checksumInput(state);
    // The last argument, 0, is liblzma's starting value for a new checksum.
    for (auto _ : state)
        benchmark::DoNotOptimize(lzma_crc64(data.data(), data.size(), 0));
    setThroughput(state, data.size());
}
BENCHMARK(BM_Crc64_Liblzma)->Arg(4 << 10)->Arg(1 << 20);

void BM_Md5_Engine(benchmark::State& state) {
    const Bytes data = checksumInput(state);
    Md5Digest digest;
    for (auto _ : state) {
        computeMd5(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    setThroughput(state, data.size());
}
BENCHMARK(BM_Md5_Engine)->Arg(4 << 10)->Arg(1 << 20);

void BM_Md5_OpenSsl(benchmark::State& state) {
    const Bytes data = checksumInput(state);
    // Has room for the longest digest OpenSSL can produce; MD5 fills 16 bytes of it.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &digestSize, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    setThroughput(state, data.size());
}
BENCHMARK(BM_Md5_OpenSsl)->Arg(4 << 10)->Arg(1 << 20);

// Holds one compressed stream in two layouts, so both decoders work on identical compressed data
// and differ only in the header they read.
struct LzmaFixture {
    Bytes original = gameLikeData(8 << 20);
    Bytes buffer;    // our layout: properties, stream
    Bytes aloneFile; // .lzma layout: properties, 64-bit size, stream

    LzmaFixture() {
        std::size_t size = 0;
        const auto compressed = compressLzma(original.data(), original.size(), size);
        buffer.assign(compressed.get(), compressed.get() + size);
        aloneFile.assign(buffer.begin(), buffer.begin() + kLzmaPropertiesSize);
        // The .lzma header stores the size with the low byte first. For 8 MB, 0x800000, the loop
        // writes 00 00 80 and five more zeros. Widening to u64 keeps shifts of up to 56 bits
        // valid.
        for (int i = 0; i < 8; ++i)
            aloneFile.push_back(static_cast<u8>(u64{original.size()} >> (8 * i)));
        aloneFile.insert(aloneFile.end(), buffer.begin() + kLzmaPropertiesSize, buffer.end());
    }
};

const LzmaFixture& lzmaFixture() {
    // Compressing 8 MB is slow, so it happens once, on the first call, outside the timed loops.
    static const LzmaFixture fixture;
    return fixture;
}

void BM_LzmaDecode_Engine(benchmark::State& state) {
    const LzmaFixture& f = lzmaFixture();
    // The engine's layout carries no size, so the caller must know the decoded length and provide
    // a buffer of exactly that many bytes.
    Bytes out(f.original.size());
    for (auto _ : state) {
        if (!decompressLzma(f.buffer.data(), f.buffer.size(), out.data(), out.size()))
            state.SkipWithError("decode failed");
        benchmark::ClobberMemory();
    }
    // Counts decoded bytes, not compressed ones, as the liblzma benchmark does.
    setThroughput(state, f.original.size());
}
BENCHMARK(BM_LzmaDecode_Engine)->Unit(benchmark::kMillisecond);

void BM_LzmaDecode_Liblzma(benchmark::State& state) {
    const LzmaFixture& f = lzmaFixture();
    Bytes out(f.original.size());
    for (auto _ : state) {
        // A stream serves for one decode, so setting it up and freeing it are part of the measured
        // time.
        lzma_stream stream = LZMA_STREAM_INIT;
        // UINT64_MAX lifts the decoder's memory limit.
        if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) state.SkipWithError("init failed");
        stream.next_in = f.aloneFile.data();
        stream.avail_in = f.aloneFile.size();
        stream.next_out = out.data();
        stream.avail_out = out.size();
        // All input and the full output space are given at once, so a single call must reach the
        // end of the stream; any other result counts as a failure.
        if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END)
            state.SkipWithError("decode failed");
        lzma_end(&stream);
        benchmark::ClobberMemory();
    }
    setThroughput(state, f.original.size());
}
BENCHMARK(BM_LzmaDecode_Liblzma)->Unit(benchmark::kMillisecond);

} // namespace
