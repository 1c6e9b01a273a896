// The video decoder's colour conversion, 4:2:0 planes to BGRA bytes, in megapixels per
// second at 320 x 240 and 1280 x 720, beside libswscale's yuv420p to bgra conversion of the
// same planes with point sampling (SWS_POINT), which does the same work without filtering.
// (The engine's conversion also turns the rows bottom first.) And the whole decode of a
// two-second 320 x 240 video with stereo sound, step by step through the engine's decoder,
// beside libtheora and libvorbis decoding every packet of the same file in order and
// libswscale converting every picture.
#include "base/io/MemoryBufferedFile.h"
#include "base/video/theora/TheoraVideoDecoder.h"
#include "base/video/theora/YCbCrConversion.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// One 4:2:0 test picture with a BGRA buffer for the result. Chroma is halved both ways: 320 x 240
// gives 76,800 luma bytes, 19,200 for each chroma plane and 307,200 of output. Width and height
// must be even, since the halving drops a remainder. cr takes its size from cb, so cb has to stay
// declared before it.
struct Planes {
    u32 width, height;
    std::vector<u8> luma, cb, cr, out;

    Planes(u32 width, u32 height)
        : width(width), height(height), luma(std::size_t{width} * height),
          cb(std::size_t{width / 2} * (height / 2)), cr(cb.size()),
          out(std::size_t{width} * height * 4) {
        // The fixed seed gives both converters the same noise in every run, so their times are
        // comparable.
        std::mt19937 random(1);
        for (std::vector<u8>* plane : {&luma, &cb, &cr})
            for (u8& value : *plane)
                value = static_cast<u8>(random());
    }
};

// Counts pixels as items, 76,800 per iteration at 320 x 240, which makes the reported rate pixels
// per second. Call it after the timing loop, when the iteration count is final.
void setPixels(benchmark::State& state, const Planes& planes) {
    state.SetItemsProcessed(state.iterations() * planes.width * planes.height);
}

void BM_ConvertEngine(benchmark::State& state) {
    Planes p(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));
    const i32 chroma = static_cast<i32>(p.width / 2);
    for (auto _ : state) {
        convertYCbCr420ToBgra({p.luma.data(), static_cast<i32>(p.width)}, {p.cb.data(), chroma},
                              {p.cr.data(), chroma}, 0, 0, p.width, p.height, p.out.data());
        // Lets the buffer's address escape, so the compiler can't discard the conversion as unused
        // work.
        benchmark::DoNotOptimize(p.out.data());
    }
    setPixels(state, p);
}
BENCHMARK(BM_ConvertEngine)->Args({320, 240})->Args({1280, 720});

void BM_ConvertSwscale(benchmark::State& state) {
    Planes p(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));
    const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
    // Built before the timing loop, so only the conversion is measured. Equal source and
    // destination sizes leave a pure format change.
    SwsContext* const context = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA,
                                               SWS_POINT, nullptr, nullptr, nullptr);
    const u8* const source[3] = {p.luma.data(), p.cb.data(), p.cr.data()};
    const int sourceStrides[3] = {w, w / 2, w / 2};
    u8* const destination[1] = {p.out.data()};
    // BGRA is one packed plane of four bytes per pixel, so a 1280-pixel row takes 5120 bytes.
    const int destinationStrides[1] = {4 * w};
    for (auto _ : state) {
        sws_scale(context, source, sourceStrides, 0, h, destination, destinationStrides);
        benchmark::DoNotOptimize(p.out.data());
    }
    sws_freeContext(context);
    setPixels(state, p);
}
BENCHMARK(BM_ConvertSwscale)->Args({320, 240})->Args({1280, 720});

// The video, made once by ffmpeg.
const std::vector<u8>& videoBytes() {
    // The static's initialiser runs on the first call only. Both decode benchmarks call this
    // before their timing loops, so running ffmpeg is never timed. If the folder or the encoding
    // fails, the vector stays empty.
    static const std::vector<u8> bytes = [] {
        // A writable array, because mkdtemp replaces the trailing X characters in place.
        char folder[] = "/tmp/brennick-bench-video-XXXXXX";
        if (mkdtemp(folder) == nullptr) return std::vector<u8>();
        const std::string file = std::string(folder) + "/video.ogv";
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25:"
            "duration=2 -f lavfi -i sine=frequency=440:duration=2 -c:v libtheora -q:v 7 "
            "-c:a libvorbis -ac 2 " + file;
        std::vector<u8> data;
        if (std::system(command.c_str()) == 0) {
            std::ifstream in(file, std::ios::binary);
            data.assign(std::istreambuf_iterator<char>(in), {});
        }
        // The file goes first: a folder can only be removed once it is empty.
        std::remove(file.c_str());
        std::remove(folder);
        return data;
    }();
    return bytes;
}

void BM_DecodeEngine(benchmark::State& state) {
    const std::vector<u8>& bytes = videoBytes();
    for (auto _ : state) {
        // The file object takes its buffer by move, so every iteration needs a new copy. That copy
        // and the decoder's construction are part of the measured time.
        auto copy = std::make_unique<u8[]>(bytes.size());
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        TheoraVideoDecoder decoder(new MemoryBufferedFile(std::move(copy), static_cast<u32>(bytes.size())));
        std::vector<u8> image(std::size_t{decoder.getWidth()} * decoder.getHeight() * 4);
        std::vector<u8> chunk(decoder.getAudioChunkSize());
        // Steps count from 1 because the audio position is set after a frame is decoded: following
        // the third frame it is 3 * getSamplesPerFrame(), as if the sound had kept pace with the
        // pictures.
        for (u32 step = 1; decoder.decodeNextFrame(); ++step) {
            decoder.readAudioChunk(chunk.data());
            decoder.setAudioPosition(step * decoder.getSamplesPerFrame());
            decoder.getFrameImage(image.data());
        }
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_DecodeEngine)->Unit(benchmark::kMillisecond);

// The reference: every page in file order, every packet decoded by its library.
struct ReferenceStream {
    // State for one logical stream of the file. Its codec is unknown until the first header packet
    // is read, so the Theora and Vorbis header structures are both present and both initialised.
    ogg_stream_state ogg;
    th_info info;
    th_comment comment;
    // Allocated by th_decode_headerin while it reads the headers, then needed by th_decode_alloc.
    // It stays null for a Vorbis stream.
    th_setup_info* setup = nullptr;
    th_dec_ctx* decoder = nullptr;
    vorbis_info vorbis;
    vorbis_comment vorbisComment;
    // dsp and block are initialised only once a Vorbis stream's third header is in, and may be
    // cleared only under that same condition.
    vorbis_dsp_state dsp;
    vorbis_block block;
    int headers = 0;
    bool theora = false;
};

void BM_DecodeLibrariesAndSwscale(benchmark::State& state) {
    const std::vector<u8>& bytes = videoBytes();
    for (auto _ : state) {
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        // libogg owns this buffer; the bytes copied into it count only after ogg_sync_wrote.
        char* const area = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
        std::memcpy(area, bytes.data(), bytes.size());
        ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
        std::map<int, ReferenceStream> streams;
        std::vector<u8> image;
        std::vector<i16> pcm;
        SwsContext* scaler = nullptr;
        ogg_page page;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            const int serial = ogg_page_serialno(&page);
            // Constructed inside the map and never moved: the Vorbis dsp state keeps a pointer to
            // the info beside it, and the block one to the dsp state.
            auto [entry, added] = streams.try_emplace(serial);
            ReferenceStream& s = entry->second;
            if (added) {
                ogg_stream_init(&s.ogg, serial);
                th_info_init(&s.info);
                th_comment_init(&s.comment);
                vorbis_info_init(&s.vorbis);
                vorbis_comment_init(&s.vorbisComment);
            }
            ogg_stream_pagein(&s.ogg, &page);
            ogg_packet packet;
            while (ogg_stream_packetout(&s.ogg, &packet) == 1) {
                // Theora and Vorbis streams both open with three header packets. A positive result
                // marks a Theora header; a Vorbis packet is rejected there and goes to the Vorbis
                // reader.
                if (s.headers < 3) {
                    if (th_decode_headerin(&s.info, &s.comment, &s.setup, &packet) > 0)
                        s.theora = true;
                    else
                        vorbis_synthesis_headerin(&s.vorbis, &s.vorbisComment, &packet);
                    // The third header falls through to create the decoder, then continues below,
                    // so that it isn't decoded as data.
                    if (++s.headers < 3) continue;
                    if (s.theora) {
                        s.decoder = th_decode_alloc(&s.info, s.setup);
                        image.resize(std::size_t{s.info.pic_width} * s.info.pic_height * 4);
                        scaler = sws_getContext(s.info.pic_width, s.info.pic_height,
                                                AV_PIX_FMT_YUV420P, s.info.pic_width,
                                                s.info.pic_height, AV_PIX_FMT_BGRA, SWS_POINT,
                                                nullptr, nullptr, nullptr);
                    } else {
                        vorbis_synthesis_init(&s.dsp, &s.vorbis);
                        vorbis_block_init(&s.dsp, &s.block);
                    }
                    continue;
                }
                if (s.theora) {
                    // Nonzero is an error or a repeated frame; either way there is no new picture
                    // to convert.
                    if (th_decode_packetin(s.decoder, &packet, nullptr) != 0) continue;
                    th_ycbcr_buffer planes;
                    // Fills in pointers to the decoder's own planes without copying. Their strides
                    // may differ from the picture width, so they are passed on as given.
                    th_decode_ycbcr_out(s.decoder, planes);
                    const u8* const source[3] = {planes[0].data, planes[1].data, planes[2].data};
                    const int strides[3] = {planes[0].stride, planes[1].stride, planes[2].stride};
                    u8* const destination[1] = {image.data()};
                    const int destinationStride[1] = {static_cast<int>(s.info.pic_width * 4)};
                    sws_scale(scaler, source, strides, 0, static_cast<int>(s.info.pic_height),
                              destination, destinationStride);
                } else if (vorbis_synthesis(&s.block, &packet) == 0) {
                    vorbis_synthesis_blockin(&s.dsp, &s.block);
                    float** samples;
                    int frames;
                    // One packet can yield no samples, as the first does, or several batches,
                    // hence the loop until nothing is left.
                    while ((frames = vorbis_synthesis_pcmout(&s.dsp, &samples)) > 0) {
                        for (int j = 0; j < frames; ++j)
                            for (int c = 0; c < s.vorbis.channels; ++c) {
                                // Scales to 16 bits, truncating, then clamps: 0.5 becomes 16383,
                                // while 1.2 becomes 39320 and is cut to 32767.
                                const int v = static_cast<int>(samples[c][j] * 32767.0f);
                                pcm.push_back(static_cast<i16>(std::clamp(v, -32768, 32767)));
                            }
                        // Marks the samples as consumed; without it pcmout would return the same
                        // ones and the loop would not end.
                        vorbis_synthesis_read(&s.dsp, frames);
                    }
                }
            }
        }
        benchmark::DoNotOptimize(image.data());
        benchmark::DoNotOptimize(pcm.data());
        // Accepts null, which scaler still is if no Theora stream was set up.
        sws_freeContext(scaler);
        // Users go before what they refer to: decoder before setup and info, block before dsp, dsp
        // before the Vorbis info.
        for (auto& [serial, s] : streams) {
            if (s.decoder != nullptr) th_decode_free(s.decoder);
            th_setup_free(s.setup);
            if (!s.theora && s.headers >= 3) {
                vorbis_block_clear(&s.block);
                vorbis_dsp_clear(&s.dsp);
            }
            // Both codecs' structures were initialised for every stream, so both are cleared
            // whichever codec it carried.
            vorbis_comment_clear(&s.vorbisComment);
            vorbis_info_clear(&s.vorbis);
            th_comment_clear(&s.comment);
            th_info_clear(&s.info);
            ogg_stream_clear(&s.ogg);
        }
        ogg_sync_clear(&sync);
    }
}
BENCHMARK(BM_DecodeLibrariesAndSwscale)->Unit(benchmark::kMillisecond);

} // namespace
