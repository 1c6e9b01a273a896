#pragma once

#include "base/render/RenderSettings.h"
#include "base/util/Types.h"

#include <span>
#include <string>

// One row of the adapter table: a fragment of an adapter name and its performance class
// (0 Low, 1 Medium, 2 High, 3 Very High).
struct GpuPerformanceEntry {
    const char* fragment;
    u32 performanceClass;
};

// The quality values a performance class sets. keepAnisotropy leaves the anisotropy read
// from the settings.
struct PerformanceClassSettings {
    const char* levelName;
    f32 viewDistanceCoeff;
    f32 lodDistanceCoeff;
    f32 terrainLodDistanceCoeff;
    f32 foliageViewDistanceCoeff;
    f32 shadowQuality;
    u32 skipMipmaps;
    bool trilinearFiltering;
    bool keepAnisotropy;
};

// The adapter table in search order: the first row whose fragment occurs wins.
std::span<const GpuPerformanceEntry> getGpuPerformanceTable();

// "low", "medium", "high", "very high" (any case) give 0 to 3; any other text 1.
u32 parseGpuPerformanceClass(const char* text);

// Every pair of blanks becomes one blank, the scan going on after the blank written: a run
// of three blanks keeps two, a run of four keeps two.
std::string squeezeDoubleBlanks(const char* text);

// The class of the first table row whose fragment occurs in the adapter name (blanks
// squeezed first, compared without regard to case); fallback when no row matches.
u32 detectGpuPerformanceClass(const char* rendererName, u32 fallback);

// The settings of classes 0 to 3; null for any other class.
const PerformanceClassSettings* getPerformanceClassSettings(u32 performanceClass);
