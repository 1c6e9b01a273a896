// The Y3D scene loader against expat with empty handlers on the same generated file (goal:
// at least half expat's MB/s), its float reading against std::from_chars on the file's
// numbers (goal: at most twice the time), and for background loads the main-thread time
// that finishing a streamed scene takes per frame.
#include "base/core/StreamManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/loader/IStreamingCallback.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
#include "base/loader/Y3DStreamingManager.h"
#include "base/util/PerformanceCounter.h"
#include "base/util/StringUtil.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* SceneName = "bench_y3d_scene.y3d";

// A mesh-heavy scene of about 50 MB: triangle sets of many vertices and triangles, each
// made into a geometry, and a node tree. Exported meshes come in vertex-cache order, as
// these say (the reordering itself is timed in bench_geometry).
// The folder of the generated scene, removed when the program ends.
struct SceneFolder {
    std::string path;
    ~SceneFolder() { std::filesystem::remove_all(path); }
};

const std::string& sceneFolder() {
    static const SceneFolder folder = [] {
        char pattern[] = "/tmp/bench_y3dXXXXXX";
        const std::string path = std::string(mkdtemp(pattern)) + "/";
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(path));
        std::mt19937 random(1);
        std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
        std::ofstream out(path + SceneName, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<y3D name=\"bench\" version=\"1.6\">\n"
               "<Shapes>\n";
        char line[160];
        for (int set = 0; set < 200; ++set) {
            out << "<IndexedTriangleSet name=\"mesh" << set << "\" shapeId=\"" << set + 1
                << "\" isOptimized=\"true\">\n<Vertices count=\"3000\" normal=\"true\" uv0=\"true\">\n";
            for (int v = 0; v < 3000; ++v) {
                std::snprintf(line, sizeof(line),
                              "<v p=\"%.4f %.4f %.4f\" n=\"0 1 0\" t0=\"%.4f %.4f\"/>\n",
                              coordinate(random), coordinate(random), coordinate(random),
                              coordinate(random) / 100.0f, coordinate(random) / 100.0f);
                out << line;
            }
            out << "</Vertices>\n<Triangles count=\"1500\">\n";
            std::uniform_int_distribution<int> vertex(0, 2999);
            for (int t = 0; t < 1500; ++t) {
                std::snprintf(line, sizeof(line), "<t vi=\"%d %d %d\"/>\n", vertex(random),
                              vertex(random), vertex(random));
                out << line;
            }
            out << "</Triangles>\n</IndexedTriangleSet>\n";
        }
        out << "</Shapes>\n<Scene>\n";
        for (int node = 0; node < 20000; ++node) {
            std::snprintf(line, sizeof(line),
                          "<TransformGroup name=\"n%d\" nodeId=\"%d\" translation=\"%.3f 0 %.3f\" "
                          "rotation=\"0 %.1f 0\"/>\n",
                          node, node + 1, coordinate(random), coordinate(random),
                          coordinate(random));
            out << line;
        }
        out << "</Scene>\n</y3D>\n";
        return SceneFolder{path};
    }();
    return folder.path;
}

i64 sceneSize() {
    std::ifstream in(sceneFolder() + SceneName, std::ios::binary | std::ios::ate);
    return static_cast<i64>(in.tellg());
}

// The load alone: deleting the loaded tree afterwards is not part of it (nor of expat's
// parse), so it runs outside the timed part.
void BM_Y3DLoader(benchmark::State& state) {
    const i64 size = sceneSize();
    for (auto _ : state) {
        TransformGroup* const root = loadY3DScene(SceneName, false, false, false);
        state.PauseTiming();
        delete root;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Y3DLoader)->Unit(benchmark::kMillisecond);

void startElement(void*, const char*, const char**) {}
void endElement(void*, const char*) {}

void BM_ExpatEmptyHandlers(benchmark::State& state) {
    const i64 size = sceneSize();
    const std::string path = sceneFolder() + SceneName;
    std::vector<char> buffer(8192);
    for (auto _ : state) {
        FILE* const file = std::fopen(path.c_str(), "rb");
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, startElement, endElement);
        std::size_t got;
        do {
            got = std::fread(buffer.data(), 1, buffer.size(), file);
            XML_Parse(parser, buffer.data(), static_cast<int>(got), got < buffer.size());
        } while (got == buffer.size());
        XML_ParserFree(parser);
        std::fclose(file);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ExpatEmptyHandlers)->Unit(benchmark::kMillisecond);

// The numbers of the scene's vertex lines.
const std::vector<std::string>& sceneNumbers() {
    static const std::vector<std::string> numbers = [] {
        std::vector<std::string> all;
        std::ifstream in(sceneFolder() + SceneName);
        std::string word;
        while (in >> word && all.size() < 1000000) {
            const std::size_t quote = word.find('"');
            if (quote != std::string::npos) word = word.substr(quote + 1);
            if (!word.empty() && word.back() == '"') word.pop_back();
            if (!word.empty() && (word[0] == '-' || (word[0] >= '0' && word[0] <= '9')))
                all.push_back(word);
        }
        return all;
    }();
    return numbers;
}

void BM_LoaderFloatParsing(benchmark::State& state) {
    const std::vector<std::string>& numbers = sceneNumbers();
    for (auto _ : state) {
        for (const std::string& text : numbers) {
            f32 value;
            parseFloat(text.c_str(), value);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<i64>(numbers.size()));
}
BENCHMARK(BM_LoaderFloatParsing)->Unit(benchmark::kMillisecond);

void BM_FromCharsFloatParsing(benchmark::State& state) {
    const std::vector<std::string>& numbers = sceneNumbers();
    for (auto _ : state) {
        for (const std::string& text : numbers) {
            f32 value;
            std::from_chars(text.data(), text.data() + text.size(), value);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<i64>(numbers.size()));
}
BENCHMARK(BM_FromCharsFloatParsing)->Unit(benchmark::kMillisecond);

// Keeps the root for deletion outside the timed frames.
class KeepRoot : public IStreamingCallback {
public:
    explicit KeepRoot(std::unique_ptr<TransformGroup>& root) : root(root) {}
    bool onLoaded(TransformGroup* loaded) override {
        root.reset(loaded);
        return true;
    }

private:
    std::unique_ptr<TransformGroup>& root;
};

// A frame's main-thread share of a streamed load: the stream manager's work with the
// budget the main loop gives it, timed per frame while the load comes in. The rest of each
// frame is a short sleep, which leaves the loading thread the core as a game's frame would.
// The iteration time is the main-thread time of one whole load; the counters give the mean
// and the longest frame against the budget, and the frames a load spans.
void BM_StreamedLoadMainThreadPerFrame(benchmark::State& state) {
    constexpr f32 Budget = 5.0f;
    constexpr auto RestOfFrame = std::chrono::milliseconds(2);
    sceneFolder();
    Y3DStreamingManager manager;
    f64 longest = 0.0;
    f64 total = 0.0;
    i64 frames = 0;
    for (auto _ : state) {
        std::unique_ptr<TransformGroup> root;
        manager.enqueue(SceneName, false, false, false, new KeepRoot(root));
        f64 mainThread = 0.0;
        while (!root) {
            const u64 start = readPerformanceCounter();
            StreamManager::getInstance().update(Budget);
            const f64 frame = ticksToMilliseconds(readPerformanceCounter() - start);
            mainThread += frame;
            longest = std::max(longest, frame);
            ++frames;
            if (!root) std::this_thread::sleep_for(RestOfFrame);
        }
        total += mainThread;
        state.SetIterationTime(mainThread / 1000.0);
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    state.counters["budget_ms"] = Budget;
    state.counters["mean_frame_ms"] = frames > 0 ? total / static_cast<f64>(frames) : 0.0;
    state.counters["longest_frame_ms"] = longest;
    state.counters["frames_per_load"] =
        static_cast<f64>(frames) / static_cast<f64>(state.iterations());
}
BENCHMARK(BM_StreamedLoadMainThreadPerFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
