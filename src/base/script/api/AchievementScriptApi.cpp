// Achievements: unlocked ids kept by the engine's achievement store.

#include "base/app/AchievementStore.h"
#include "base/app/EngineManager.h"
#include "base/script/api/ScriptApi.h"

namespace {

// Null until the engine is initialised.
AchievementStore* store() {
    return EngineManager::getInstance().getAchievements();
}

void hasNativeAchievementGUI(void*, ScriptCallFrame* frame) {
    frame->results[0].setBool(false);
}

// An id that is not a number names no achievement: nothing is unlocked, none is unlocked.
void unlockAchievement(void*, ScriptCallFrame* frame) {
    const std::optional<u32> id = frame->args[0].getId();
    if (AchievementStore* const achievements = store(); achievements != nullptr && id)
        achievements->unlock(*id);
}

void getAchievement(void*, ScriptCallFrame* frame) {
    const AchievementStore* const achievements = store();
    const std::optional<u32> id = frame->args[0].getId();
    frame->results[0].setBool(achievements != nullptr && id && achievements->isUnlocked(*id));
}

void areAchievementsAvailable(void*, ScriptCallFrame* frame) {
    frame->results[0].setBool(true);
}

constexpr u32 Bool = ScriptTypeBoolean;

const Method functions[] = {
    {"hasNativeAchievementGUI", hasNativeAchievementGUI, {}, {Bool}},
    {"unlockAchievement", unlockAchievement, {ScriptTypeInteger}, {}},
    {"getAchievement", getAchievement, {ScriptTypeInteger}, {Bool}},
    {"areAchievementsAvailable", areAchievementsAvailable, {}, {Bool}},
};

} // namespace

ScriptApiArea getAchievementScriptApi() {
    return {functions, {}, nullptr};
}
