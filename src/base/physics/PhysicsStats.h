#pragma once

#include "base/render/StatsOverlay.h"

#include <string>

class PhysicsDebugUserAllocator;
class PhysicsScene;
struct PhysicsProfileData;
struct PhysicsSceneStats2;

// The physics statistics overlay: scene statistics, profiler zones and allocation
// counters, refreshed by the context once per frame while it is shown. Hidden at start.
class PhysicsStats : public StatsOverlay {
public:
    // Draws the texts of the last refresh and asks for new ones.
    void updateText(RenderState* context) override;

    // The statistics block: counts of actors, joints, pairs, islands and shapes (a
    // statistic the scene does not report reads -1), the highest material index and an
    // empty line, then the allocation counters when there is a counting allocator.
    static std::string buildStatsText(const PhysicsSceneStats2& stats, u16 highestMaterialIndex,
                                      const PhysicsDebugUserAllocator* allocator);
    // The zone names, indented by their recursion level, and the table of their counts and
    // times; zones that were not entered are left out.
    static void buildProfilerText(const PhysicsProfileData& data, std::string& names,
                                  std::string& table);

    bool refreshRequested = false; // drawn since the last refresh
    bool hasText = false;          // the texts were filled at least once
    std::string statsText;
    std::string profilerNames;
    std::string profilerTable;
};

// Fills the overlay's texts from the scene once it was drawn, while the scene is idle.
// The profile data is read (and cleared) only then; the texts keep what they had when the
// scene has nothing new.
void refreshPhysicsStats(PhysicsStats& overlay, PhysicsScene& scene);
