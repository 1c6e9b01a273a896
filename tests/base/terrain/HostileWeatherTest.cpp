// Hostile particle-system and precipitation descriptions from a scene file run without a
// crash, a hang or a huge allocation (the sanitizers watch), with the values the fuzz
// harness tests/fuzz/fuzz_weather_descriptions found worth keeping.

#include "support/HostileWeatherScene.h"
#include "support/MemoryFileLoader.h"

#include <gtest/gtest.h>

// There are no expectations in the loop: a case passes when its scene has run and control comes
// back. The attributes are strings, so the values go through the same parsing as those of a real
// scene file. They sit at the edges of their types: 4294967295 is the largest u32, products of
// 1e38 soon overflow a float to infinity, and 1e-38 lies below the smallest normal float.
TEST(HostileWeatherTest, HostileDescriptionsRunToTheEnd) {
    const char* const path = "memory/maps/weather.y3d";
    const struct {
        const char* what;
        WeatherAttributes particles;
        WeatherAttributes rain;
    } cases[] = {
        {"plain", {}, {}},
        {"huge counts", {{"maxCount", "2147483647"}, {"maxEmit", "4294967295"}},
         {{"maxNumDrops", "4294967295"}}},
        {"negative count", {{"maxCount", "-1"}}, {{"maxNumDrops", "-5"}}},
        {"infinite rate and lifespan",
         {{"rate", "inf"}, {"lifespan", "1e38"}, {"lifespanInfinite", "true"}},
         {{"dropMaxVelocity", "1e38"}}},
        {"NaN everywhere",
         {{"rate", "nan"}, {"speed", "nan"}, {"blendFactor", "nan"}, {"blendInFactor", "nan"},
          {"spriteScaleX", "nan"}, {"deltaRotateMax", "nan"}, {"depthSort", "true"}},
         {{"boundsWidth", "nan"}, {"windVelocity", "nan nan nan"}}},
        {"zero lifespan and fades",
         {{"lifespan", "0"}, {"blendInFactor", "0"}, {"blendOutFactor", "0"}},
         {{"boundsHeight", "0"}}},
        {"huge atlas and factors",
         {{"textureAtlasSize", "4294967295"}, {"blendFactor", "1e30"}, {"buildTangents", "true"},
          {"randomInitRotation", "true"}, {"deltaRotateMin", "-1e30"}},
         {{"dropAtlasSize", "0"}, {"dropMinMass", "0"}}},
        {"tiny box far away", {{"speed", "1e30"}, {"emitterShapeVelocityScale", "1e30"}},
         {{"boundsWidth", "1e-30"}, {"boundsHeight", "1e-30"}, {"dropMaxMass", "1e-38"},
          {"dropMinMass", "1e-38"}, {"rotateWithCameraVelocity", "true"}}},
    };
    for (const auto& c : cases) {
        // Names the case in any failure reported while its scene runs.
        SCOPED_TRACE(c.what);
        // Every case reuses one path, so the assignment replaces the previous document before the
        // scene loads it.
        MemoryFileLoader::global().files[path] = weatherDocument(c.particles, c.rain);
        runWeatherScene(path);
    }
    // The loader is global to the process, so the document would otherwise remain for later tests.
    // This empties the whole file table, not just this path.
    MemoryFileLoader::global().files.clear();
}
