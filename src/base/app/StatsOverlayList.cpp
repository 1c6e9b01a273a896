/*
 * Keeps the overlays and the index of the shown one in a function-local static, built on first
 * use. Cycling clears the visible flag of the old overlay before it moves the index, then sets the
 * flag of the new one.
 */
#include "base/app/StatsOverlayList.h"

namespace {

struct OverlayList {
    std::vector<std::unique_ptr<StatsOverlay>> overlays;
    std::size_t current = 0; // 0: none shown; k: overlay k, counting from 1
};

OverlayList& overlayList() {
    static OverlayList list;
    return list;
}

} // namespace

const std::vector<std::unique_ptr<StatsOverlay>>& getStatsOverlays() {
    return overlayList().overlays;
}

void registerStatsOverlay(StatsOverlay* overlay) {
    if (overlay == nullptr) return;
    overlay->visible = false;
    overlayList().overlays.emplace_back(overlay);
}

void cycleStatsOverlays() {
    OverlayList& list = overlayList();
    if (StatsOverlay* shown = getCurrentStatsOverlay()) shown->visible = false;
    // With two overlays the index runs 0, 1, 2, 0; with none it stays 0.
    list.current = (list.current + 1) % (list.overlays.size() + 1);
    if (StatsOverlay* shown = getCurrentStatsOverlay()) shown->visible = true;
}

StatsOverlay* getCurrentStatsOverlay() {
    const OverlayList& list = overlayList();
    return list.current != 0 ? list.overlays[list.current - 1].get() : nullptr;
}

void deleteStatsOverlays() {
    OverlayList& list = overlayList();
    list.overlays.clear();
    list.current = 0;
}
