/*
 * Exercises a culling grid that files entities by bounding sphere in the cells of a quadtree and
 * answers frustum and point queries. Small tests insert, update or remove entities, then decode
 * the code the grid wrote into them or compare query results with hand-worked answers. The second
 * half fills a random scene of 3000 objects and compares the grid with a plain scan that keeps its
 * own record of which objects are filed. Level-of-detail records are shared between queries and
 * remember their choice for a frame, so a new viewer position needs a new frame stamp.
 */
#include "base/geometry/CullingGrid2D.h"
#include "../util/MathTestSupport.h"
#include "base/geometry/BoundingSphere.h"
#include "base/geometry/Frustum.h"
#include "base/geometry/NPlaneFrustum.h"
#include "base/util/VectorMath.h"
#include "support/RecordingLogSink.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace {

using Entity = CullingGrid2D::CullingEntity;
constexpr u32 noLod = CullingGrid2D::notUnderLodGroup;
constexpr f32 largest = std::numeric_limits<f32>::max();

// The cell code packs four fields from the low bits up: 3 bits of level, 7 of x, 7 of z and 15 of
// the entry's index within its cell. The four readers here must change together with that layout.
u32 levelOf(const Entity& e) {
    return e.cellCode & 7;
}
u32 xOf(const Entity& e) {
    return (e.cellCode >> 3) & 0x7F;
}
u32 zOf(const Entity& e) {
    return (e.cellCode >> 10) & 0x7F;
}
u32 indexOf(const Entity& e) {
    return e.cellCode >> 17;
}

// No records and a count of 0, which is enough as long as the entities queried carry the key
// noLod.
LodSelectionContext noLodContext() {
    return {nullptr, 0, {0, 0, 0}, 1.0f, 1};
}

// A grid over [0, 160] on x and z (10 units per finest cell at size 16).
void buildSmallGrid(CullingGrid2D& grid, f32 size = 16) {
    grid.build({0, -10, 0}, {160, 10, 160}, size);
}

// Queries twice: first with capacity 0 to learn the count, then with a buffer of exactly that
// size. Both calls must report the same number.
std::vector<Entity*> queryAll(const CullingGrid2D& grid, const CullingBody& body,
                              const Vector3& viewer, f32 scale, const LodSelectionContext& lod) {
    // One element at least, here and in the resize below, so that data() points to real storage
    // even when nothing is found.
    std::vector<Entity*> out(1);
    const u32 n = grid.queryBody(body, viewer, scale, lod, out.data(), 0);
    out.resize(std::max<u32>(n, 1));
    EXPECT_EQ(grid.queryBody(body, viewer, scale, lod, out.data(), n), n);
    out.resize(n);
    return out;
}

} // namespace

TEST(CullingGrid2DTest, BuildSizes) {
    struct Case {
        f32 size;
        u32 resolution, levels, cells;
        const char* warning;
    };
    // Sizes round up to a power of two, so 3 becomes 4, and 0 becomes 1. The cells are the sum
    // over the levels: resolution 4 has 1 + 4 + 16 = 21. Size 200 rounds to 256, which is over the
    // limit, so the grid falls back to 128 and warns with the rounded number.
    const Case cases[] = {
        {16, 16, 5, 341, ""},
        {0, 1, 1, 1, ""},
        {3, 4, 3, 21, ""},
        {100, 128, 8, 21845, ""},
        {200, 128, 8, 21845, "Warning: invalid culling grid size 256. Maximum allowed is 128\n"},
    };
    for (const Case& c : cases) {
        RecordingLogSink log;
        CullingGrid2D grid;
        grid.build({-1025, -100, -1025}, {1025, 400, 1025}, c.size);
        EXPECT_EQ(grid.getResolution(), c.resolution) << c.size;
        EXPECT_EQ(grid.getLevelCount(), c.levels) << c.size;
        EXPECT_EQ(grid.getCellCount(), c.cells) << c.size;
        EXPECT_EQ(log.joined(), c.warning);
    }
}

// The closed-form cell index walks the quadtree in pre-order, children in Morton order.
TEST(CullingGrid2DTest, CellIndexIsPreOrder) {
    CullingGrid2D grid;
    grid.build({0, 0, 0}, {8, 1, 8}, 8);
    std::vector<u32> order;
    // Visits a cell before its four children. Bit 0 of c picks the child's x half and bit 1 its z
    // half, so the order is (0,0), (1,0), (0,1), (1,1). If the index formula is right, the n-th
    // cell visited has index n, counted from 0.
    struct Walker {
        std::vector<u32>& order;
        const CullingGrid2D& grid;
        void walk(u32 level, u32 x, u32 z) {
            order.push_back(grid.getCellIndex(level, x, z));
            if (level + 1 == grid.getLevelCount()) return;
            for (u32 c = 0; c < 4; ++c)
                walk(level + 1, 2 * x + (c & 1), 2 * z + (c >> 1));
        }
    } walker{order, grid};
    walker.walk(0, 0, 0);
    ASSERT_EQ(order.size(), grid.getCellCount());
    for (u32 i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], i);
}

TEST(CullingGrid2DTest, SpheresGoToTheFinestCellHoldingThem) {
    CullingGrid2D grid;
    buildSmallGrid(grid);
    struct Case {
        const char* name;
        Vector3 centre;
        f32 radius;
        u32 level, x, z;
    };
    // Finest cells are 10 wide and each coarser level doubles that. The first sphere spans x 13 to
    // 17 and z 23 to 27, so it fits cell (1, 2) of level 4. The second spans x 19 to 21, crossing
    // the border at 20 on levels 4 and 3, and first fits in a 40-wide cell of level 2.
    const Case cases[] = {
        {"inside one finest cell", {15, 0, 25}, 2, 4, 1, 2},
        {"across a level-3 border", {20, 0, 5}, 1, 2, 0, 0},
        {"across the centre line", {80, 0, 40}, 1, 0, 0, 0},
        {"outside, clamped", {500, 0, -300}, 1, 4, 15, 0},
        {"larger than the world", {80, 0, 80}, 500, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Entity e;
        const BoundingSphere s(c.centre, c.radius);
        grid.insert(&e, &s, largest, 0, noLod);
        EXPECT_EQ(levelOf(e), c.level) << c.name;
        EXPECT_EQ(xOf(e), c.x) << c.name;
        EXPECT_EQ(zOf(e), c.z) << c.name;
        // The entity lives only for this turn of the loop, so it must leave the grid before its
        // storage ends. This also leaves the root empty for the check after the loop.
        grid.remove(&e);
    }
    Entity none;
    // Starts from a code with all bits set, so the 0 expected below can only come from the insert:
    // level 0, cell (0, 0), first entry. An entity without a volume belongs in the root.
    none.cellCode = 0xFFFFFFFF;
    grid.insert(&none, nullptr, 5, 4, noLod);
    EXPECT_EQ(none.cellCode, 0u);
}

TEST(CullingGrid2DTest, RemoveMovesTheLastEntryIntoThePlace) {
    CullingGrid2D grid;
    buildSmallGrid(grid);
    Entity e[3];
    const BoundingSphere s({15, 0, 15}, 1);
    for (Entity& x : e)
        grid.insert(&x, &s, largest, 0, noLod);
    EXPECT_EQ(indexOf(e[2]), 2u);
    // The low 17 bits hold level, x and z. A swap within the cell may change only the index above
    // them.
    const u32 cellBits = e[2].cellCode & 0x1FFFF;
    grid.remove(&e[0]);
    EXPECT_EQ(indexOf(e[2]), 0u);
    EXPECT_EQ(e[2].cellCode & 0x1FFFF, cellBits);
    EXPECT_EQ(indexOf(e[1]), 1u);
    NPlaneFrustum everything;
    const std::vector<Entity*> found = queryAll(grid, everything, {0, 0, 0}, 1, noLodContext());
    // Results come in the order of the cell's entries, so the moved e[2] is now ahead of e[1].
    EXPECT_EQ(found, (std::vector<Entity*>{&e[2], &e[1]}));
}

// Removing twice, or an entity whose code names no entry of it, leaves the others filed.
TEST(CullingGrid2DTest, StaleCodesTouchNoOtherEntry) {
    CullingGrid2D grid;
    buildSmallGrid(grid);
    Entity a, b, stranger;
    const BoundingSphere s({15, 0, 15}, 1);
    grid.insert(&a, &s, largest, 0, noLod);
    grid.insert(&b, &s, largest, 0, noLod);
    grid.remove(&a);
    EXPECT_EQ(indexOf(b), 0u);
    // Entry 0, where a used to be, now holds b. Removing a again must not take b out.
    grid.remove(&a);
    // Same cell and index as b but a different entity, so the grid has to compare the stored
    // pointer before it removes anything.
    stranger.cellCode = b.cellCode;
    grid.remove(&stranger);
    // The level bits read 7, while a grid of size 16 has only levels 0 to 4.
    stranger.cellCode = 0xFFFFFFFF;
    grid.remove(&stranger);
    NPlaneFrustum everything;
    Entity* out[2] = {nullptr, nullptr};
    ASSERT_EQ(grid.queryBody(everything, {0, 0, 0}, 1, noLodContext(), out, 2), 1u);
    EXPECT_EQ(out[0], &b);
    // Updating an entity with a code of no cell files it.
    grid.update(&stranger, &s, largest, 0, noLod);
    EXPECT_EQ(grid.queryBody(everything, {0, 0, 0}, 1, noLodContext(), out, 2), 2u);
}

TEST(CullingGrid2DTest, IndicesSaturateAt32767) {
    CullingGrid2D grid;
    // Size 1 gives a single cell, so the entities share one list and its index can outgrow the 15
    // bits kept in the code.
    buildSmallGrid(grid, 1);
    std::vector<Entity> entities(32770);
    for (Entity& e : entities)
        grid.insert(&e, nullptr, 0, 0, noLod);
    EXPECT_EQ(indexOf(entities[32766]), 32766u);
    EXPECT_EQ(indexOf(entities[32767]), 32767u);
    EXPECT_EQ(indexOf(entities[32769]), 32767u);
    // Found by searching from 32767 on; the last entry moves into its place.
    grid.remove(&entities[32768]);
    EXPECT_EQ(indexOf(entities[32769]), 32767u);
    grid.remove(&entities[5]);
    // The last entry moved into slot 5, which fits the 15 bits again, so its code is exact once
    // more.
    EXPECT_EQ(indexOf(entities[32769]), 5u);
    // Removing again finds nothing and changes nothing.
    grid.remove(&entities[32768]);
    NPlaneFrustum everything;
    // 32770 inserted less the two removed; the repeated removal must not lower the count.
    EXPECT_EQ(grid.queryBody(everything, {0, 0, 0}, 1, noLodContext(), nullptr, 0), 32768u);
}

TEST(CullingGrid2DTest, CapacityZeroStillCounts) {
    CullingGrid2D grid;
    buildSmallGrid(grid);
    Entity e[4];
    for (int i = 0; i < 4; ++i) {
        const BoundingSphere s({10.0f + 20 * i, 0, 50}, 2);
        grid.insert(&e[i], &s, largest, 0, noLod);
    }
    NPlaneFrustum everything;
    EXPECT_EQ(grid.queryBody(everything, {0, 0, 0}, 1, noLodContext(), nullptr, 0), 4u);
    Entity* out[2] = {nullptr, nullptr};
    // The spheres are centred at x = 10, 30, 50 and 70 with radius 2, so only the first holds a
    // point 1 unit from its centre.
    EXPECT_EQ(grid.queryPoint({10, 0, 51}, noLodContext(), out, 2), 1u);
    EXPECT_EQ(out[0], &e[0]);
    // The return value counts the matches, not the pointers written: 4 are found although the
    // buffer takes only 2.
    EXPECT_EQ(grid.queryBody(everything, {0, 0, 0}, 1, noLodContext(), out, 2), 4u);
}

TEST(CullingGrid2DTest, LodLevelChosenOncePerFrame) {
    LodGroupRecord record{{0, 0, 0}, {100, 400, 900}, 4, 0, 0};
    LodSelectionContext lod{&record, 1, {0, 0, 5}, 1.0f, 1};
    struct Case {
        f32 distance;
        f32 factor;
        u32 level;
    };
    // Thresholds are squared distances, here 10, 20 and 30 units, and a distance exactly on one
    // goes to the next level: at 10, 100 > 100 fails and level 1 is chosen. The factor scales the
    // thresholds: at 25 with factor 2, 200 > 625 fails but 800 > 625 holds, giving level 1 instead
    // of 2.
    const Case cases[] = {{5, 1, 0},  {10, 1, 1}, {15, 1, 1}, {25, 1, 2},
                          {31, 1, 3}, {25, 2, 1}, {100, 1, 3}};
    u16 frame = 1;
    for (const Case& c : cases) {
        lod.viewerPosition = {0, 0, c.distance};
        lod.distanceFactor = c.factor;
        // A new stamp lets the record choose again; with the old one it would keep the level of
        // the previous case.
        lod.frameStamp = ++frame;
        EXPECT_EQ(selectLodLevel(record, lod), c.level) << c.distance;
        // Within the same frame the choice stands wherever the viewer goes.
        lod.viewerPosition = {0, 0, 0};
        // The viewer now stands on the group's centre, where a fresh choice would give level 0.
        EXPECT_EQ(selectLodLevel(record, lod), c.level) << c.distance;
    }

    // In a query: only the chosen level is found; a key past the records finds nothing.
    CullingGrid2D grid;
    buildSmallGrid(grid);
    Entity levels[4], unknownGroup;
    const BoundingSphere s({15, 0, 15}, 1);
    // A key holds the level in its top two bits and the record's index in the low 30, so these
    // four are levels 0 to 3 of record 0. The key 1 used below means record 1, while the context
    // has only one record.
    for (u32 i = 0; i < 4; ++i)
        grid.insert(&levels[i], &s, largest, 0, i << 30);
    grid.insert(&unknownGroup, &s, largest, 0, 1);
    // The factor is still 1 from the last case, so the squared distance 625 lies between 400 and
    // 900 and level 2 is chosen.
    lod.viewerPosition = {0, 0, 25};
    lod.frameStamp = ++frame;
    Entity* out[5] = {};
    ASSERT_EQ(grid.queryPoint({15, 0, 15}, lod, out, 5), 1u);
    EXPECT_EQ(out[0], &levels[2]);
}

namespace {

struct SceneObject {
    Entity entity;
    bool hasVolume;
    BoundingSphere sphere;
    f32 maxDistance, minDistance;
    u32 lodKey;
};

// The levels of each LOD record, chosen independently of the grid.
std::vector<u32> referenceLevels(const std::vector<LodGroupRecord>& records, const Vector3& viewer,
                                 f32 factor) {
    std::vector<u32> levels;
    for (const LodGroupRecord& r : records) {
        const f64 d2 =
            glm::dot(glm::dvec3(toGlm(r.centre - viewer)), glm::dvec3(toGlm(r.centre - viewer)));
        // The last level has no threshold of its own; it stands when the distance is past those of
        // the levels before it.
        u32 level = r.levelCount - 1;
        for (u32 i = 1; i < r.levelCount; ++i) {
            if (f64(factor) * r.thresholds[i - 1] > d2) {
                level = i - 1;
                break;
            }
        }
        levels.push_back(level);
    }
    return levels;
}

// An object outside any group passes; one in a group passes only if its own level is the one
// chosen for its record.
bool passesReference(const SceneObject& o, const std::vector<u32>& levels) {
    return o.lodKey == noLod || (o.lodKey >> 30) == levels[o.lodKey & 0x3FFFFFFF];
}

// Holds the grid under test next to the data needed to answer the same queries by scanning. The
// grid hands back pointers to the entities inside objects, so that vector must not be resized once
// they are inserted.
class RandomScene {
public:
    // Records, objects and the grid are made ready before the inserts. The set filed stays empty
    // here, so fileAll() has to be called before answers are compared.
    explicit RandomScene(RandomInputs& random) : random(random) {
        for (int i = 0; i < 8; ++i) {
            records.push_back({{random.uniform(-900, 900), 0, random.uniform(-900, 900)},
                               {1e4f, 9e4f, 4e5f},
                               4,
                               0,
                               0});
        }
        objects.resize(3000);
        for (SceneObject& o : objects)
            place(o);
        grid.build({-1025, -100, -1025}, {1025, 400, 1025}, 16);
        for (SceneObject& o : objects) {
            grid.insert(&o.entity, o.hasVolume ? &o.sphere : nullptr, o.maxDistance, o.minDistance,
                        o.lodKey);
        }
    }

    void place(SceneObject& o) {
        o.hasVolume = random.uniform(0, 1) > 0.01f;
        // About one object in ten is large, with radius 100, so that coarse levels of the grid get
        // entries as well as the finest.
        const f32 radius = random.uniform(0, 1) < 0.9f ? random.uniform(0.1f, 5) : 100;
        o.sphere = BoundingSphere(
            {random.uniform(-1000, 1000), random.uniform(-90, 390), random.uniform(-1000, 1000)},
            radius);
        const bool limited = random.uniform(0, 1) < 0.5f;
        o.maxDistance = limited ? random.uniform(50, 800) : largest;
        o.minDistance = limited ? random.uniform(0, 100) : 0;
        // Truncation gives a record index from 0 to 7 and a level from 0 to 3; the upper bounds
        // stay just below 8 and 4 so the key cannot name a missing record or level.
        o.lodKey = random.uniform(0, 1) < 0.3f
                       ? u32(random.uniform(0, 7.99f)) | u32(random.uniform(0, 3.99f)) << 30
                       : noLod;
        if (!o.hasVolume) o.sphere = BoundingSphere({0, 0, 0}, largest);
    }

    // Updates the grid but not filed. Calling it for a removed object would put that object back
    // in the grid while the scan still leaves it out.
    void move(SceneObject& o) {
        place(o);
        grid.update(&o.entity, o.hasVolume ? &o.sphere : nullptr, o.maxDistance, o.minDistance,
                    o.lodKey);
    }

    std::set<Entity*> bruteForceBody(const CullingBody& body, const Vector3& viewer, f32 scale,
                                     const std::vector<u32>& levels) {
        std::set<Entity*> out;
        for (SceneObject& o : objects) {
            if (!filed.count(&o) || !passesReference(o, levels)) continue;
            // An object without a volume is subject to the level choice only; neither distance
            // limits nor the frustum can drop it.
            if (!o.hasVolume) {
                out.insert(&o.entity);
                continue;
            }
            const f32 dist = std::sqrt(lengthSquared(viewer - o.sphere.centre));
            // The near side of the sphere must be closer than the scaled maximum and its far side
            // no closer than the scaled minimum. With radius 5, maximum 100 and scale 2, a
            // distance of 204 passes (199 < 200) and 205 does not.
            if (dist - o.sphere.radius >= o.maxDistance * scale ||
                o.minDistance * scale > dist + o.sphere.radius)
                continue;
            if (o.sphere.testCullingBody(body)) out.insert(&o.entity);
        }
        return out;
    }

    // Point queries ignore the distance limits, so only the level choice and the sphere decide.
    std::set<Entity*> bruteForcePoint(const Vector3& p, const std::vector<u32>& levels) {
        std::set<Entity*> out;
        for (SceneObject& o : objects) {
            if (filed.count(&o) && passesReference(o, levels) &&
                (!o.hasVolume || o.sphere.containsPoint(p)))
                out.insert(&o.entity);
        }
        return out;
    }

    void fileAll() {
        for (SceneObject& o : objects)
            filed.insert(&o);
    }

    RandomInputs& random;
    std::vector<LodGroupRecord> records;
    std::vector<SceneObject> objects;
    // The objects the grid is expected to hold. Each removal from the grid must be matched by an
    // erase here.
    std::set<const SceneObject*> filed;
    CullingGrid2D grid;
};

// The frame counter is passed by reference so that stamps keep rising from one call to the next. A
// repeated stamp would leave the records with levels chosen for an earlier viewer.
void expectSameAnswers(RandomScene& scene, u16& frame) {
    RandomInputs& random = scene.random;
    for (int q = 0; q < 10; ++q) {
        const glm::vec3 eye(random.uniform(-900, 900), random.uniform(0, 100),
                            random.uniform(-900, 900));
        const glm::vec3 target = eye + toGlm(random.unitVector()) * 10.0f;
        const glm::mat4 vp = glm::perspective(glm::radians(60.0f), 1.5f, 1.0f, 600.0f) *
                             glm::lookAt(eye, target, glm::vec3(0, 1, 0));
        const Frustum frustum(fromGlm(vp));
        const Vector3 viewer{eye.x, eye.y, eye.z};
        const f32 scale = random.uniform(0.5f, 2.0f);
        const f32 factor = random.uniform(0.5f, 2.0f);
        const std::vector<u32> levels = referenceLevels(scene.records, viewer, factor);
        LodSelectionContext lod{scene.records.data(), u32(scene.records.size()), viewer, factor,
                                ++frame};
        const std::vector<Entity*> found = queryAll(scene.grid, frustum, viewer, scale, lod);
        const std::set<Entity*> foundSet(found.begin(), found.end());
        // Comparing sets alone would hide duplicates, so the sizes are compared first.
        EXPECT_EQ(foundSet.size(), found.size()) << "an entity found twice";
        EXPECT_EQ(foundSet, scene.bruteForceBody(frustum, viewer, scale, levels)) << q;

        const Vector3 p{random.uniform(-1000, 1000), random.uniform(0, 100),
                        random.uniform(-1000, 1000)};
        std::vector<Entity*> atPoint(scene.objects.size());
        // Uses the same context and stamp as the body query, so levels still follow the viewer and
        // not p, and the same reference levels apply. The buffer has room for each object once.
        atPoint.resize(scene.grid.queryPoint(p, lod, atPoint.data(), u32(atPoint.size())));
        EXPECT_EQ(std::set<Entity*>(atPoint.begin(), atPoint.end()),
                  scene.bruteForcePoint(p, levels))
            << q;
    }
}

} // namespace

// Filed, moved, removed and rebuilt: always the same answers as a scan over every object.
TEST(CullingGrid2DTest, QueriesMatchABruteForceScan) {
    RandomInputs random;
    RandomScene scene(random);
    scene.fileAll();
    u16 frame = 1;
    expectSameAnswers(scene, frame);

    for (size_t i = 0; i < scene.objects.size(); i += 3)
        scene.move(scene.objects[i]);
    // Removes every seventh object starting from the second, some of them just moved, keeping the
    // grid and filed in step.
    for (size_t i = 1; i < scene.objects.size(); i += 7) {
        scene.grid.remove(&scene.objects[i].entity);
        scene.filed.erase(&scene.objects[i]);
    }
    expectSameAnswers(scene, frame);

    // The same build changes nothing; another world rectangle keeps every entity.
    const u32 code = scene.objects[0].entity.cellCode;
    scene.grid.build({-1025, -100, -1025}, {1025, 400, 1025}, 16);
    EXPECT_EQ(scene.objects[0].entity.cellCode, code);
    // Both the rectangle and the resolution change, so cells and codes from the old grid no longer
    // apply, yet the answers must stay the same without any new insert.
    scene.grid.build({-1200, -100, -1100}, {1100, 400, 1200}, 64);
    expectSameAnswers(scene, frame);
    // Moving entities after the rebuild checks that their codes were renewed, since an update has
    // to find the old entry first. Removed objects are skipped, or move() would file them again.
    for (size_t i = 0; i < scene.objects.size(); i += 2) {
        if (scene.filed.count(&scene.objects[i])) scene.move(scene.objects[i]);
    }
    expectSameAnswers(scene, frame);
}
