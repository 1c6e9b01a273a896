// Every function of the script interface, called in the running sample game with hostile
// arguments, twice over: no call crashes, trips a sanitizer or raises a script error, the
// physics world stays finite, and the second round ends with as many script registry
// entries and about as much memory in use as the first. The sweep is split by area, and the
// larger areas into parts by their entries' names, each in a game of its own, so that the
// parts are short and run side by side.

#include "HostileCallSweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace {

using EntryChoice = std::function<bool(const ScriptEntry&)>;

bool isGlobal(const ScriptEntry& entry) {
    return entry.kind == EntryKind::Global || entry.kind == EntryKind::Plain;
}

// The class that declares a method: the first (nearest the root) that holds it.
std::string declaringClass(const ScriptEntry& entry) {
    return entry.classes.empty() ? "" : entry.classes.front()->getName();
}

// Methods declared by one of the classes given.
EntryChoice methodsOf(std::set<std::string> classes) {
    return [classes = std::move(classes)](const ScriptEntry& entry) {
        return entry.kind == EntryKind::Method && classes.count(declaringClass(entry)) != 0;
    };
}

EntryChoice globalsFrom(std::string first, std::string end) {
    return [first = std::move(first), end = std::move(end)](const ScriptEntry& entry) {
        return isGlobal(entry) && entry.name >= first && (end.empty() || entry.name < end);
    };
}

struct Area {
    EntryChoice chosen;
    int parts = 1; // the games that share its entries
};

// The areas, the larger ones in parts: each part takes well under a minute in the
// sanitizer build on a quiet machine.
const std::map<std::string, Area> areas = {
    {"GlobalsAToF", {globalsFrom("", "g"), 2}},
    {"GlobalsGToM", {globalsFrom("g", "n"), 2}},
    {"GlobalsNToR", {globalsFrom("n", "s")}},
    {"GlobalsS", {globalsFrom("s", "t"), 2}},
    {"GlobalsTToZ", {globalsFrom("t", "")}},
    {"EntityAndNodeMethods", {methodsOf({"Entity", "Node", "ScenegraphNode", ""}), 2}},
    {"TransformGroupMethodsAToM",
     {[](const ScriptEntry& entry) {
          return methodsOf({"TransformGroup"})(entry) && entry.name < "n";
      },
      2}},
    {"TransformGroupMethodsNToZ", {[](const ScriptEntry& entry) {
         return methodsOf({"TransformGroup"})(entry) && entry.name >= "n";
     }}},

    {"CameraLightAndShapeMethods", {methodsOf({"Camera", "Light", "Shape", "DestructionShape"})}},
    {"TerrainMethods",
     {methodsOf({"TerrainDetailTransformGroup", "FoliageTransformGroup", "TerrainDetailUpdater",
                 "TerrainTransformGroup", "SkiSlopesCondition"})}},
    {"EffectAndCharacterMethods", {methodsOf({"ParticleSystem", "Precipitation", "CharacterSet"})}},
    {"SoundMethods", {methodsOf({"AudioSource", "Sample", "StreamedSample"})}},
    {"StreamMethods", {methodsOf({"Stream"})}},
    {"NavigationMethods", {methodsOf({"NavigationPath", "NavigationMesh"})}},
    {"BitVectorMapMethods", {methodsOf({"BitVectorMap"})}},
    {"FileAndOverlayMethods",
     {methodsOf({"Properties", "XMLConfigFile", "File", "Overlay", "ImageOverlay", "VideoOverlay",
                 "FoliageStateOverlay"})}},
    // On the sample's herd: the animals that calls add are deleted node by node after each
    // entry, so the herd must let go of each as its nodes go.
    {"HerdMethods", {[](const ScriptEntry& entry) {
         return entry.kind == EntryKind::Method && declaringClass(entry) == "AnimalHusbandry";
     }}},
    {"ConstructorsAndTables", {[](const ScriptEntry& entry) {
         return entry.kind == EntryKind::Constructor || entry.kind == EntryKind::TableCreate ||
                entry.kind == EntryKind::TableMethod;
     }}},
};

// What an entry works on: its name from the first capital on ("DeleteListener" for
// addDeleteListener and removeDeleteListener), or the whole name.
std::string subject(const ScriptEntry& entry) {
    const std::size_t capital = entry.name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    return entry.table + "." +
           (capital == std::string::npos ? entry.name : entry.name.substr(capital));
}

// One game's share of an area: the entries whose subject hashes (FNV-1a) to part. The
// entries that add and remove, set and get one thing share a game, so that a round leaves
// behind in the registry what the other takes away.
struct AreaPart {
    std::string area;
    int part = 0;

    EntryChoice chosen() const {
        const Area& whole = areas.at(area);
        return [whole, part = part](const ScriptEntry& entry) {
            std::uint32_t hash = 2166136261u;
            for (const char c : subject(entry))
                hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
            return whole.chosen(entry) && hash % static_cast<std::uint32_t>(whole.parts) ==
                                              static_cast<std::uint32_t>(part);
        };
    }
};

// Every game's share by its test name: an area of one part by the area's name, the parts of
// the others as "<area>Part<n>".
std::map<std::string, AreaPart> areaParts() {
    std::map<std::string, AreaPart> parts;
    for (const auto& [name, area] : areas) {
        if (area.parts == 1) parts[name] = {name, 0};
        for (int part = 0; area.parts > 1 && part < area.parts; ++part)
            parts[name + "Part" + std::to_string(part + 1)] = {name, part};
    }
    return parts;
}

// Memory that a round may leave behind without leaking: the log file's buffer, the
// entities that calls with plain arguments legitimately make (nodes, clones, streams).
constexpr size_t MemorySlack = 8u << 20;

void sweepArea(const std::string& area) {
    SweptGame game;
    ASSERT_TRUE(game.start());
    HostileCallSweep sweep(game);
    lua_State* const L = game.state();
    const EntryChoice chosen = areaParts().at(area).chosen();
    sweep.sweep(chosen);
    lua_gc(L, LUA_GCCOLLECT, 0);
    const size_t registryBefore = registrySize(L);
    const size_t bytesBefore = bytesInUse();
    sweep.sweep(chosen);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_GT(sweep.entriesSwept(), 0u);
    std::printf("%s: %zu entries, %zu calls; registry %zu -> %zu, bytes %zu -> %zu\n", area.c_str(),
                sweep.entriesSwept() / 2, sweep.callsMade(), registryBefore, registrySize(L),
                bytesBefore, bytesInUse());
    for (const auto& [name, bytes] : sweep.growthByEntry())
        if (bytes > 65536)
            std::printf("  %s left %lld bytes\n", name.c_str(), static_cast<long long>(bytes));
    EXPECT_EQ(registrySize(L), registryBefore);
    EXPECT_LT(bytesInUse(), bytesBefore + MemorySlack);
    for (const std::string& failure : sweep.failures())
        ADD_FAILURE() << failure;
}

class HostileCallRun : public testing::TestWithParam<std::string> {};

TEST_P(HostileCallRun, Area) {
    if (gameRunName() == nullptr) GTEST_SKIP() << "run by HostileCallTest";
    sweepArea(GetParam());
}

class HostileCallTest : public testing::TestWithParam<std::string> {};

TEST_P(HostileCallTest, Area) {
    EXPECT_EQ(runSweptGame("sweep", "*HostileCallRun.Area/" + GetParam()), 0);
}

std::vector<std::string> areaNames() {
    std::vector<std::string> names;
    for (const auto& [name, part] : areaParts())
        names.push_back(name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Sweep, HostileCallRun, testing::ValuesIn(areaNames()),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Sweep, HostileCallTest, testing::ValuesIn(areaNames()),
                         [](const auto& info) { return info.param; });

} // namespace
