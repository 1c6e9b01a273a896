// Feeds arbitrary attribute values to the particle-system and precipitation elements of a
// scene file and runs the scene: loaded, streamed in, simulated and drawn for a few frames
// with the camera jumping about. The input is a list of entries, each a byte that picks an
// attribute and the text up to the next line end as its value
// (./fuzz_weather_descriptions corpus/ -max_total_time=300).
#include "FuzzFile.h"
#include "support/HostileWeatherScene.h"

#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The scratch file's name relative to its folder, which a native loader serves.
const std::string& inputName() {
    static const std::string name = [] {
        const std::string& path = fuzzFilePath(".y3d");
        const std::size_t slash = path.rfind('/');
        FileSystem::getInstance().addFileLoader(
            std::make_unique<NativeFileLoader>(path.substr(0, slash + 1)));
        return path.substr(slash + 1);
    }();
    return name;
}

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
    const std::string& name = inputName();
    writeFuzzFile(fuzzFilePath(".y3d"), reinterpret_cast<const uint8_t*>(document.data()),
                  document.size());
    runWeatherScene(name.c_str());
    return 0;
}
