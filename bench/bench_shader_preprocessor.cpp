// Preprocessing a large generated shader source with many macros and includes, against
// GNU cpp -P on the same files (the cpp run includes starting the process). Both report
// the bytes of the main source per second.
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/Preprocessor.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/brennick-bench-XXXXXX";
        folder = mkdtemp(pattern);
        for (int i = 0; i < IncludeFiles; ++i)
            std::ofstream(folder + "/inc" + std::to_string(i) + ".h") << includeFile(i);
        source = mainSource(8000);
        std::ofstream(folder + "/main.cg", std::ios::binary) << source.substr(1);
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(folder + "/"));
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
    std::string source;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_Preprocessor(benchmark::State& state) {
    const Fixture& f = fixture();
    std::string output;
    for (auto _ : state) {
        output.clear();
        PreprocessorSettings settings;
        settings.fileName = f.folder + "/main.cg";
        settings.inputText = f.source.data();
        settings.inputLength = static_cast<u32>(f.source.size());
        settings.outputString = &output;
        Preprocessor preprocessor(settings);
        if (!preprocessor.run()) state.SkipWithError("preprocessing failed");
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.source.size()));
    state.counters["output_bytes"] = static_cast<double>(output.size());
}
BENCHMARK(BM_Preprocessor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GnuCpp(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string command = "/usr/bin/cpp -P -undef " + f.folder + "/main.cg > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("cpp failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.source.size()));
}
BENCHMARK(BM_GnuCpp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
