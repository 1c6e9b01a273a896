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

void unlockAchievement(void*, ScriptCallFrame* frame) {
    if (AchievementStore* const achievements = store())
        achievements->unlock(frame->args[0].getUInt());
}

void getAchievement(void*, ScriptCallFrame* frame) {
    const AchievementStore* const achievements = store();
    frame->results[0].setBool(achievements != nullptr &&
                              achievements->isUnlocked(frame->args[0].getUInt()));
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
