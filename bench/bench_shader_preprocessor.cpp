// Preprocessing a generated shader source with many macros and includes, against GNU cpp -P
// on the same files. The argument is the number of shader functions (1000: about 380 KB,
// 8000: about 3 MB). Both sides report processor time (user and system), not wall-clock
// time: on a shared machine other processes' turns on the core would otherwise count, and
// more so for cpp, whose run is three processes. cpp's time includes starting them (fork,
// exec, loading cc1) and the pages its fresh processes fault in; BM_CppStartUp times that
// start alone, on an empty file, so that its share at each size can be read off.
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/Preprocessor.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int IncludeFiles = 8;

std::string includeFile(int index) {
    std::string text = "// shared include " + std::to_string(index) + "\n";
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(index) + "_" + std::to_string(i);
        text += "#define INC" + n + " float4(" + std::to_string(i) + ".0, 0.5, 0.25, 1.0)\n";
        text += "#define MUL" + n + "(a,b) ((a) * (b) + INC" + n + ")\n";
    }
    text += "float4 helper" + std::to_string(index) + "(float4 v) { return MUL" +
            std::to_string(index) + "_3(v, INC" + std::to_string(index) + "_4); }\n";
    return text;
}

std::string mainSource(int functions) {
    std::string text =
        "\n/* generated shader */\n#define PI 3.14159265\n#define SQR(x) ((x) * (x))\n"
        "#define LERP(a,b,t) ((a) + ((b) - (a)) * (t))\n#define LIGHTS 4\n";
    for (int f = 0; f < functions; ++f) {
        const std::string n = std::to_string(f);
        const int include = f % IncludeFiles;
        const std::string in = std::to_string(include) + "_" + std::to_string(f % 20);
        if (f % 50 == 0) text += "#include \"inc" + std::to_string(include) + ".h\"\n";
        text += "#define COLOR" + n + " INC" + in + "\n";
        text += "#ifdef COLOR" + n + "\n";
        text +=
            "float4 shade" + n + "(float4 position : POSITION, float2 uv : TEXCOORD0) : COLOR {\n";
        text += "    // blend the base colour with the light term\n";
        text +=
            "    float4 base = LERP(COLOR" + n + ", MUL" + in + "(position, SQR(uv.x)), 0.5);\n";
        text += "    float angle = PI * uv.y * LIGHTS; /* radians */\n";
        text += "    return base * float4(angle, SQR(angle), 1.0, 1.0);\n";
        text += "}\n#else\nfloat4 unused" + n + ";\n#endif\n";
    }
    return text;
}

// The include files, written once, and the main sources by size, written when first asked for.
struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/brennick-bench-XXXXXX";
        folder = mkdtemp(pattern);
        for (int i = 0; i < IncludeFiles; ++i)
            std::ofstream(folder + "/inc" + std::to_string(i) + ".h") << includeFile(i);
        std::ofstream{emptyFile()};
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(folder + "/"));
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string mainFile(int functions) const {
        return folder + "/main" + std::to_string(functions) + ".cg";
    }
    std::string emptyFile() const { return folder + "/empty.cg"; }

    const std::string& source(int functions) {
        auto [entry, added] = sources.try_emplace(functions);
        if (added) {
            entry->second = mainSource(functions);
            std::ofstream(mainFile(functions), std::ios::binary) << entry->second.substr(1);
        }
        return entry->second;
    }

    std::string folder;
    std::map<int, std::string> sources;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

double seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return seconds(now);
}

// User and system time of the finished child processes (and theirs) so far.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs cpp -P on the file once per iteration, timing the processor time its processes took.
void runGnuCpp(benchmark::State& state, const std::string& file) {
    const std::string command = "/usr/bin/cpp -P -undef " + file + " > /dev/null 2>&1";
    for (auto _ : state) {
        const double before = childrenCpuSeconds();
        if (std::system(command.c_str()) != 0) state.SkipWithError("cpp failed");
        state.SetIterationTime(childrenCpuSeconds() - before);
    }
}

void BM_Preprocessor(benchmark::State& state) {
    const int functions = static_cast<int>(state.range(0));
    const std::string& source = fixture().source(functions);
    const std::string file = fixture().mainFile(functions);
    std::string output;
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        output.clear();
        PreprocessorSettings settings;
        settings.fileName = file;
        settings.inputText = source.data();
        settings.inputLength = static_cast<u32>(source.size());
        settings.outputString = &output;
        Preprocessor preprocessor(settings);
        if (!preprocessor.run()) state.SkipWithError("preprocessing failed");
        benchmark::DoNotOptimize(output.data());
        state.SetIterationTime(threadCpuSeconds() - before);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
    state.counters["output_bytes"] = static_cast<double>(output.size());
}
BENCHMARK(BM_Preprocessor)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_GnuCpp(benchmark::State& state) {
    const int functions = static_cast<int>(state.range(0));
    const std::string& source = fixture().source(functions);
    runGnuCpp(state, fixture().mainFile(functions));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_GnuCpp)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_CppStartUp(benchmark::State& state) {
    runGnuCpp(state, fixture().emptyFile());
}
BENCHMARK(BM_CppStartUp)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
