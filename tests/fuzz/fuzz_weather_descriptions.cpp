// Feeds arbitrary attribute values to the particle-system and precipitation elements of a
// scene file and runs the scene: loaded, streamed in, simulated and drawn for a few frames
// with the camera jumping about. The input is a list of entries, each a byte that picks an
// attribute and the text up to the next line end as its value
// (./fuzz_weather_descriptions corpus/ -max_total_time=300).
#include "FuzzFile.h"
#include "support/HostileWeatherScene.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr const char* SceneName = "fuzz/weather.y3d";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string>& particleNames = particleAttributeNames();
    const std::vector<std::string>& rainNames = precipitationAttributeNames();
    WeatherAttributes particles, rain;
    for (size_t i = 0; i < size;) {
        const size_t pick = data[i++] % (particleNames.size() + rainNames.size());
        std::string value;
        while (i < size && data[i] != '\n') value += static_cast<char>(data[i++]);
        ++i;
        if (pick < particleNames.size())
            particles.emplace_back(particleNames[pick], value);
        else
            rain.emplace_back(rainNames[pick - particleNames.size()], value);
    }
    const std::string document = weatherDocument(particles, rain);
    fuzzInputLoader(SceneName).input.assign(document.begin(), document.end());
    runWeatherScene(SceneName);
    return 0;
}
