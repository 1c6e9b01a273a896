#pragma once

#include "base/render/StatsOverlay.h"

#include <memory>
#include <vector>

// The process-wide list of statistics overlays, in registration order, and which one is
// current (at most one). Main thread only.

const std::vector<std::unique_ptr<StatsOverlay>>& getStatsOverlays();
// Takes the overlay and appends it, hidden.
void registerStatsOverlay(StatsOverlay* overlay);
// Shows the next overlay of the list; after the last one none, then the first again.
void cycleStatsOverlays();
// The overlay shown, or null.
StatsOverlay* getCurrentStatsOverlay();
// Deletes every overlay; none is current afterwards.
void deleteStatsOverlays();
