// The video decoder's colour conversion, 4:2:0 planes to BGRA bytes, in megapixels per
// second at 320 x 240 and 1280 x 720, beside libswscale's yuv420p to bgra conversion of the
// same planes with point sampling (SWS_POINT), which does the same work without filtering.
// (The engine's conversion also turns the rows bottom first.)
#include "base/video/theora/YCbCrConversion.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <random>
#include <vector>

namespace {

struct Planes {
    u32 width, height;
    std::vector<u8> luma, cb, cr, out;

    Planes(u32 width, u32 height)
        : width(width), height(height), luma(std::size_t{width} * height),
          cb(std::size_t{width / 2} * (height / 2)), cr(cb.size()),
          out(std::size_t{width} * height * 4) {
        std::mt19937 random(1);
        for (std::vector<u8>* plane : {&luma, &cb, &cr})
            for (u8& value : *plane)
                value = static_cast<u8>(random());
    }
};

void setPixels(benchmark::State& state, const Planes& planes) {
    state.SetItemsProcessed(state.iterations() * planes.width * planes.height);
}

void BM_ConvertEngine(benchmark::State& state) {
    Planes p(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));
    const i32 chroma = static_cast<i32>(p.width / 2);
    for (auto _ : state) {
        convertYCbCr420ToBgra({p.luma.data(), static_cast<i32>(p.width)}, {p.cb.data(), chroma},
                              {p.cr.data(), chroma}, 0, 0, p.width, p.height, p.out.data());
        benchmark::DoNotOptimize(p.out.data());
    }
    setPixels(state, p);
}
BENCHMARK(BM_ConvertEngine)->Args({320, 240})->Args({1280, 720});

void BM_ConvertSwscale(benchmark::State& state) {
    Planes p(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));
    const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
    SwsContext* const context = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA,
                                               SWS_POINT, nullptr, nullptr, nullptr);
    const u8* const source[3] = {p.luma.data(), p.cb.data(), p.cr.data()};
    const int sourceStrides[3] = {w, w / 2, w / 2};
    u8* const destination[1] = {p.out.data()};
    const int destinationStrides[1] = {4 * w};
    for (auto _ : state) {
        sws_scale(context, source, sourceStrides, 0, h, destination, destinationStrides);
        benchmark::DoNotOptimize(p.out.data());
    }
    sws_freeContext(context);
    setPixels(state, p);
}
BENCHMARK(BM_ConvertSwscale)->Args({320, 240})->Args({1280, 720});

} // namespace
