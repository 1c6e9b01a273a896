/*
 * Tests keyframe animation from the stored record up to sampled values. Most tests write a small
 * scene as text into the in-memory file table, load it, and reach a track through the first node's
 * character set and its clip. Sampling takes two steps: sample() fixes the time and the pair of
 * keys, then the getters for each part blend them. Two tests hand stored or sampled numbers to a
 * Python program that works out the same values independently. The loaded root has to be kept
 * while pointers into the scene are in use.
 */
#include "base/scene/AnimationClip.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
#include "support/ExternalTool.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using Root = std::unique_ptr<TransformGroup>;

// Recovers the stored integer from a component that was read back as a fraction of 32767, rounding
// so that float error cannot lose a step. A stored -16383 reads as about -0.49998 and gives -16383
// again.
i16 packed(f32 component) {
    return static_cast<i16>(std::lround(component * 32767.0f));
}

// The python program's standard output, or a failed test when python3 with NumPy and
// SciPy is missing.
std::string runPython(const std::string& program) {
    // The process id keeps test processes that run at once from overwriting each other's program.
    const std::string path = "/tmp/brennick-keyframes-" + std::to_string(getpid()) + ".py";
    // The unnamed stream closes at the end of this statement, so the program is fully written
    // before Python starts.
    std::ofstream(path) << program;
    const CommandResult result = runCommand("/usr/bin/python3 " + path);
    std::remove(path.c_str());
    // A fatal assertion cannot be used in a function that returns a value, so the callers must
    // cope with empty output.
    EXPECT_EQ(result.exitCode, 0) << "python3-numpy and python3-scipy are needed";
    return result.text();
}

class KeyframeTest : public testing::Test {
protected:
    // The file table is global and would otherwise carry this scene into later tests.
    ~KeyframeTest() override { MemoryFileLoader::global().files.clear(); }

    // Loads nodes 1 to nodeCount (children of the scene root) and an animation section.
    Root load(const std::string& animation, u32 nodeCount = 1) {
        std::string text = "<y3D name=\"a\" version=\"1.6\"><Scene>";
        for (u32 id = 1; id <= nodeCount; ++id)
            text += "<TransformGroup name=\"n" + std::to_string(id) + "\" nodeId=\"" +
                    std::to_string(id) + "\"/>";
        text += "</Scene><Animation><AnimationSets>" + animation +
                "</AnimationSets></Animation></y3D>";
        MemoryFileLoader::global().files["memory/anim.y3d"] = text;
        return Root(loadY3DScene("memory/anim.y3d", false, false, false));
    }

    // The character set of the scene's first node.
    static CharacterSet* setOf(const Root& root) {
        // The casts are unchecked, so child 0 must be a transform group. Null comes back when no
        // set was attached, as after a dropped animation set.
        auto* const node = static_cast<TransformGroup*>(root->getChildAt(0));
        return static_cast<CharacterSet*>(node->getCharacterSet());
    }

    static std::string set(const std::string& keyframes, const char* name = "set") {
        return std::string("<AnimationSet name=\"") + name +
               "\"><Clip name=\"c\" duration=\"1000\"><Keyframes nodeId=\"1\">" + keyframes +
               "</Keyframes></Clip></AnimationSet>";
    }

    RecordingLogSink log;
};

TEST_F(KeyframeTest, ClipTimesWrapWhenLoopingAndClampOtherwise) {
    const AnimationClip clip("c", 1000.0f);
    // Looping takes 2500 to 500 and -250 to 750, but leaves 1000 at the clip's end instead of
    // sending it to 0. Without looping, times are held between 0 and 1000.
    const struct {
        f32 time;
        bool loop;
        f32 expected;
    } cases[] = {
        {2500.0f, true, 500.0f},   {-250.0f, true, 750.0f}, {1000.0f, true, 1000.0f},
        {400.0f, true, 400.0f},    {2500.0f, false, 1000.0f}, {-250.0f, false, 0.0f},
        {-2000.0f, true, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(clip.clipTime(c.time, c.loop), c.expected) << c.time << " " << c.loop;
    // A clip without length has nothing to wrap into.
    EXPECT_EQ(AnimationClip("empty", 0.0f).clipTime(2500.0f, true), 0.0f);
}

TEST_F(KeyframeTest, RecordsHoldOnlyTheirPartsInOrder) {
    // Sizes are a fixed 8 bytes plus 12 for translation, 8 for rotation and 12 for scale, so all
    // three give 40; visibility takes no space. Offsets count from the end of the fixed part and
    // are filled in even for absent parts: with translation alone both are 12.
    const struct {
        u16 mask;
        u32 size;
        u8 rotationOffset;
        u8 scaleOffset;
    } cases[] = {
        {0, 8, 0, 0},
        {KeyframeTranslation, 20, 12, 12},
        {KeyframeRotation, 16, 0, 8},
        {KeyframeScale | KeyframeVisibility, 20, 0, 0},
        {KeyframeTranslation | KeyframeRotation | KeyframeScale, 40, 12, 20},
    };
    const Vector3 t = {1, 2, 3};
    const Quaternion q = {0.5f, 0.5f, -0.5f, 0.5f};
    const Vector3 s = {4, 5, 6};
    for (const auto& c : cases) {
        EXPECT_EQ(KeyframeRecord::blockSize(c.mask), c.size);
        KeyframeRecord* const record = KeyframeRecord::create(250.0f, c.mask, t, q, s, true);
        EXPECT_EQ(record->rotationOffset, c.rotationOffset);
        EXPECT_EQ(record->scaleOffset, c.scaleOffset);
        EXPECT_EQ(record->mask, c.mask | KeyframeVisible);
        const bool hasT = c.mask & KeyframeTranslation, hasR = c.mask & KeyframeRotation;
        // Absent parts read as zeros, scale included, so only the mask tells a missing part from a
        // real zero.
        EXPECT_EQ(record->getScale().z, (c.mask & KeyframeScale) ? 6.0f : 0.0f);
        EXPECT_EQ(packed(record->getRotation().y), hasR ? -16383 : 0);
        EXPECT_EQ(record->getTranslation().y, hasT ? 2.0f : 0.0f);
        KeyframeRecord::destroy(record);
    }
    // Half a step is added before the cut: 23169.8 + 0.5 gives 23170, while -9830.1 + 0.5 =
    // -9829.6 gives -9829. The last value would reach 32768 and is held at 32767.
    EXPECT_EQ(KeyframeRecord::quantize(0.70710678f), 23170);
    EXPECT_EQ(KeyframeRecord::quantize(-0.3f), -9829); // truncated toward zero
    EXPECT_EQ(KeyframeRecord::quantize(1.00002f), 32767);
}

TEST_F(KeyframeTest, KeysOutOfOrderOrWithOtherPartsAreRejected) {
    const Root root = load(set("<Keyframe time=\"0\" translation=\"0 0 0\"/>"
                               "<Keyframe time=\"500\" translation=\"1 0 0\"/>"
                               "<Keyframe time=\"500\" translation=\"2 0 0\"/>"
                               "<Keyframe time=\"400\" translation=\"2 0 0\"/>"
                               "<Keyframe time=\"600\" scale=\"1 1 1\"/>"
                               "<Keyframe time=\"700\" translation=\"3 0 0\" scale=\"1 1 1\"/>"
                               "<Keyframe translation=\"3 0 0\"/>"
                               "<Keyframe time=\"800\" translation=\"4 0 0\"/>"));
    const std::string monotonic =
        "Error: Can't add keyframe. Time is not strictly monotonic increasing\n";
    const std::string parts = "Error: Can't add keyframe. Keyframe controls not the same attributes.\n";
    // The repeated 500 and the 400 break the order; the scale key and the key with both parts
    // differ from the first key's translation. The key without a time is left out with no message.
    EXPECT_EQ(log.joined(), monotonic + monotonic + parts + parts);
    const KeyframeTrack& track = *setOf(root)->getClip(0)->getTrack(0);
    ASSERT_EQ(track.getNumKeys(), 3u);
    EXPECT_EQ(track.getKey(2)->time, 800.0f);
    EXPECT_EQ(track.getEndTime(), 800.0f);
}

TEST_F(KeyframeTest, VisibilityIsFalseOnlyForExactlyFalse) {
    const Root root = load(set("<Keyframe time=\"0\" visibility=\"false\"/>"
                               "<Keyframe time=\"1\" visibility=\"False\"/>"
                               "<Keyframe time=\"2\" visibility=\"0\"/>"
                               "<Keyframe time=\"3\" visibility=\"\"/>"
                               "<Keyframe time=\"4\" visibility=\"true\"/>"));
    const KeyframeTrack& track = *setOf(root)->getClip(0)->getTrack(0);
    ASSERT_EQ(track.getNumKeys(), 5u);
    EXPECT_EQ(track.getParts(), KeyframeVisibility);
    const bool expected[] = {false, true, true, true, true};
    for (u32 i = 0; i < 5; ++i)
        EXPECT_EQ(track.getKey(i)->isVisible(), expected[i]) << i;
}

TEST_F(KeyframeTest, AnAnimationSetNamingAnUnknownNodeIsDropped) {
    const Root root = load("<AnimationSet name=\"mill\"><Clip name=\"turn\" duration=\"10\">"
                           "<Keyframes nodeId=\"1\"><Keyframe time=\"0\" scale=\"1 1 1\"/></Keyframes>"
                           "<Keyframes nodeId=\"7\"><Keyframe time=\"0\" scale=\"1 1 1\"/></Keyframes>"
                           "</Clip></AnimationSet>");
    // One unknown id drops the entire set, so node 1 gets no character set although its own track
    // is valid.
    EXPECT_EQ(log.joined(), "AnimationSet mill skipped. Transform group id 7 not found\n");
    EXPECT_EQ(setOf(root), nullptr);
}

TEST_F(KeyframeTest, ASetIsBoundToItsNodesInTrackOrder) {
    // The second "Keyframes" keeps the first one's id: both tracks are node 2's.
    const Root root = load("<AnimationSet name=\"s\"><Clip name=\"a\" duration=\"10\">"
                           "<Keyframes nodeId=\"2\"><Keyframe time=\"0\" scale=\"1 1 1\"/></Keyframes>"
                           "<Keyframes><Keyframe time=\"0\" scale=\"2 2 2\"/></Keyframes>"
                           "<Keyframes nodeId=\"1\"><Keyframe time=\"0\" scale=\"1 1 1\"/></Keyframes>"
                           "<Keyframes nodeId=\"3\"></Keyframes>"
                           "</Clip><Clip name=\"b\" duration=\"20\"/></AnimationSet>",
                           2);
    // Clip "b" has no tracks for the two nodes: the set stays inactive.
    EXPECT_EQ(log.joined(), "CharacterSet clip failure. All clips must contain the same number "
                            "of transformations.\n");
    const CharacterSet* const set = setOf(root);
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(set->isBound());
    // Nodes are listed once each in order of first use: n2, then n1. The keyless track for id 3 is
    // left out, and its missing node raises no message.
    ASSERT_EQ(set->getNodes().size(), 2u);
    EXPECT_STREQ(set->getNodes()[0]->getName(), "n2");
    EXPECT_STREQ(set->getNodes()[1]->getName(), "n1");
    const AnimationClip& clip = *set->getClip(0);
    ASSERT_EQ(clip.getNumTracks(), 3u);
    // These are indices into that node list: the second track inherited id 2 and so shares index
    // 0, while the track for n1 gets 1.
    EXPECT_EQ(clip.getTrack(1)->getNodeIndex(), 0);
    EXPECT_EQ(clip.getTrack(2)->getNodeIndex(), 1);
    EXPECT_EQ(set->getClipIndex("b"), 1);
    EXPECT_EQ(set->getClip(1)->getDuration(), 20.0f);
    EXPECT_EQ(set->getSource()->partsUnion, KeyframeScale);
}

// Rotations are Euler angles in degrees, Rz·Ry·Rx as SciPy's intrinsic "ZYX" order; the
// stored quaternion is compared with SciPy's, turned onto our sign, quantised by the rule.
TEST_F(KeyframeTest, RotationsQuantiseAsSciPyComputesThem) {
    // 9 x angles, 7 y angles and 7 z angles make 441 keys. The counter serves as the time, which
    // keeps times strictly increasing.
    std::string keyframes;
    std::ostringstream angles;
    u32 count = 0;
    for (i32 x = -180; x <= 180; x += 45)
        for (i32 y = -90; y <= 90; y += 30)
            for (i32 z = -150; z <= 180; z += 55) {
                keyframes += "<Keyframe time=\"" + std::to_string(count++) + "\" rotation=\"" +
                             std::to_string(x) + " " + std::to_string(y) + " " +
                             std::to_string(z) + "\"/>";
                // Written z, y, x, because SciPy reads the angles in the order of the axis letters
                // in "ZYX".
                angles << "[" << z << "," << y << "," << x << "],";
            }
    const Root root = load(set(keyframes));
    const KeyframeTrack& track = *setOf(root)->getClip(0)->getTrack(0);
    // Had a key been rejected, the rows of angles and quaternions would no longer match up.
    ASSERT_EQ(track.getNumKeys(), count);
    std::ostringstream ours;
    for (u32 i = 0; i < count; ++i) {
        const Quaternion q = track.getKey(i)->getRotation();
        ours << "[" << packed(q.x) << "," << packed(q.y) << "," << packed(q.z) << "," << packed(q.w)
             << "],";
    }
    // A quaternion and its negative are the same rotation, so SciPy's is flipped where its dot
    // product with ours is negative. Quantising by the same rule then has to leave a difference of
    // at most one step.
    const std::string output = runPython(
        "import numpy as np\nfrom scipy.spatial.transform import Rotation\n"
        "angles = np.array([" + angles.str() + "], dtype=float)\n"
        "ours = np.array([" + ours.str() + "], dtype=float)\n"
        "q = Rotation.from_euler('ZYX', angles, degrees=True).as_quat()\n"
        "q[np.sum(q * ours, axis=1) < 0] *= -1\n"
        "expected = np.trunc(q * 32767 + 0.5)\n"
        "print(int(np.max(np.abs(expected - ours))))\n");
    // Missing output becomes 99, which fails the check, where stoi on an empty string would throw.
    EXPECT_LE(std::stoi(output.empty() ? "99" : output), 1) << output;

    const Root quarter = load(set("<Keyframe time=\"0\" rotation=\"0 90 0\"/>"));
    // Half of 90 degrees is 45, and its sine and cosine, both about 0.7071, are stored as 23170.
    const Quaternion q = setOf(quarter)->getClip(0)->getTrack(0)->getKey(0)->getRotation();
    EXPECT_EQ(packed(q.x), 0);
    EXPECT_EQ(packed(q.y), 23170);
    EXPECT_EQ(packed(q.z), 0);
    EXPECT_EQ(packed(q.w), 23170);
}

TEST_F(KeyframeTest, KeysAndLoopWrapAreFoundAtEveryTime) {
    const Root root = load(set("<Keyframe time=\"100\" translation=\"1 0 0\" iptin=\"linear\" iptout=\"linear\"/>"
                               "<Keyframe time=\"200\" translation=\"2 0 0\" iptin=\"linear\" iptout=\"linear\"/>"
                               "<Keyframe time=\"700\" translation=\"7 0 0\" iptin=\"linear\" iptout=\"linear\"/>"
                               "<Keyframe time=\"900\" translation=\"9 0 0\" iptin=\"linear\" iptout=\"linear\"/>"));
    KeyframeTrack& track = *setOf(root)->getClip(0)->getTrack(0);
    // Time 450 lies halfway from 200 to 700, so x = 2 + 5 * 0.5 = 4.5. With looping, the gap after
    // the last key ends at the first key one duration later, 100 + 1000 = 1100. Time 950 is 50 of
    // those 200 units in, giving 9 + (1 - 9) * 0.25 = 7.
    const struct {
        f32 t;
        bool loop;
        f32 x;
    } cases[] = {
        {0, false, 1},    {100, false, 1},  {150, false, 1.5f}, {200, false, 2},
        {450, false, 4.5f}, {700, false, 7}, {899.9f, false, 8.999f}, {900, false, 9},
        {950, false, 9},  {950, true, 7.0f}, // halfway from 9 back to 1 over 900..1100
    };
    for (const auto& c : cases) {
        // sample() leaves its result in the track for the getters to read, so it has to come
        // first.
        track.sample(c.t, c.loop, 1000.0f);
        EXPECT_NEAR(track.sampleTranslation().x, c.x, 1e-3f) << c.t << " " << c.loop;
    }
    // At a key's own time that key is the next one, with the earlier key weighing 0.
    track.sample(700.0f, false, 1000.0f);
    EXPECT_EQ(track.getNextKey(), track.getKey(2));
    EXPECT_EQ(track.getTranslationWeight(), 0.0f);

    const Root single = load(set("<Keyframe time=\"300\" scale=\"2 2 2\"/>"));
    KeyframeTrack& one = *setOf(single)->getClip(0)->getTrack(0);
    for (const f32 t : {0.0f, 300.0f, 5000.0f}) {
        one.sample(t, true, 1000.0f);
        EXPECT_EQ(one.getScaleWeight(), 1.0f);
        EXPECT_EQ(one.sampleScale().y, 2.0f);
    }
}

// Keys at times without a usable span (an infinite first key) are found by walking them.
TEST_F(KeyframeTest, KeysWithoutAFiniteSpanAreWalked) {
    KeyframeTrack track;
    const f32 times[] = {-INFINITY, 0.0f, 10.0f};
    for (u32 i = 0; i < 3; ++i)
        track.addKeyframe(KeyframeRecord::create(times[i], KeyframeScale, {}, {1, 0, 0, 0},
                                                 {1.0f * i, 0, 0}, true));
    // The loader is not involved here, so the lookup is built by hand once the keys are in.
    track.buildTimeLookup();
    // For these times, infinity and NaN among them, the search only has to end on a key.
    for (const f32 t : {-1e30f, -5.0f, 0.0f, 5.0f, 10.0f, INFINITY, NAN}) {
        track.sample(t, true, 100.0f);
        EXPECT_NE(track.getPrevKey(), nullptr) << t;
    }
    track.sample(5.0f, false, 100.0f);
    EXPECT_EQ(track.getNextKey(), track.getKey(2));
    EXPECT_FLOAT_EQ(track.sampleScale().x, 1.5f);
}

// The rule in NumPy: w = (t1 − t)/(t1 − t0), w² · (3 − 2w) where the deciding key is
// smooth; translation prev·w + next·(1 − w); rotation the normalised next + (±prev − next)·w
// of the stored quaternions (not slerp).
TEST_F(KeyframeTest, SmoothedSamplingFollowsThePartsRule) {
    const Root root = load(set(
        "<Keyframe time=\"0\" translation=\"0 0 0\" rotation=\"0 0 0\"/>"
        "<Keyframe time=\"400\" translation=\"4 -2 1\" rotation=\"30 170 10\" iptin=\"linear\" "
        "iprout=\"linear\"/>"
        "<Keyframe time=\"1000\" translation=\"6 3 0\" rotation=\"-20 -100 45\" iptout=\"linear\" "
        "iprin=\"linear\"/>"));
    KeyframeTrack& track = *setOf(root)->getClip(0)->getTrack(0);
    ASSERT_EQ(track.getNumKeys(), 3u);
    std::ostringstream keys, ours;
    // The stored integers are passed on, not the angles, so rounding at load time does not count
    // as a sampling error. Components go out w first, here and in the samples.
    for (u32 i = 0; i < 3; ++i) {
        const KeyframeRecord& k = *track.getKey(i);
        const Quaternion q = k.getRotation();
        keys << "(" << k.time << ",[" << k.getTranslation().x << "," << k.getTranslation().y << ","
             << k.getTranslation().z << "],[" << packed(q.w) << "," << packed(q.x) << ","
             << packed(q.y) << "," << packed(q.z) << "]," << k.mask << "),";
    }
    // Times fall on keys, one unit beside them, and past the end. At the midpoints 200 and 700 w
    // is 0.5, where the later key decides.
    const f32 times[] = {0, 50, 150, 200, 333, 399, 400, 401, 500, 650, 700, 999, 1000, 1200};
    // Nine significant digits are enough to restore a 32-bit float exactly.
    ours.precision(9);
    for (const f32 t : times) {
        track.sample(t, false, 1000.0f);
        const Vector3 p = track.sampleTranslation();
        const Quaternion q = track.sampleRotation();
        ours << "[" << t << "," << p.x << "," << p.y << "," << p.z << "," << q.w << "," << q.x << ","
             << q.y << "," << q.z << "],";
    }
    // The key nearer in time decides on smoothing. At t = 150, w = 250 / 400 = 0.625; smoothing
    // makes it 0.625 * 0.625 * (3 - 1.25) = 0.684, so x = 4 * (1 - 0.684) = 1.27 instead of 1.5.
    // The earlier quaternion is negated when the dot product is negative, so that the blend takes
    // the shorter way.
    const std::string output = runPython(
        "import numpy as np\n"
        "keys = [" + keys.str() + "]\n"
        "ours = np.array([" + ours.str() + "])\n"
        "worst = 0.0\n"
        "for row in ours:\n"
        "    t = row[0]\n"
        "    if t < keys[0][0]: a = b = keys[0]\n"
        "    elif t >= keys[-1][0]: a = b = keys[-1]\n"
        "    else:\n"
        "        j = next(i for i in range(1, len(keys)) if keys[i][0] >= t)\n"
        "        a, b = keys[j - 1], keys[j]\n"
        "    w = (b[0] - t) / (b[0] - a[0]) if b[0] > a[0] else 1.0\n"
        "    mask = a[3] if w > 0.5 else b[3]\n"
        "    bits = (0x80, 0x100) if w > 0.5 else (0x10, 0x20)\n"
        "    smooth = w * w * (3 - 2 * w)\n"
        "    wt = smooth if mask & bits[0] else w\n"
        "    wr = smooth if mask & bits[1] else w\n"
        "    p = np.array(a[1]) * wt + np.array(b[1]) * (1 - wt)\n"
        "    qa, qb = np.array(a[2]) / 32767.0, np.array(b[2]) / 32767.0\n"
        "    if np.dot(qa, qb) < 0: qa = -qa\n"
        "    q = qb + (qa - qb) * wr\n"
        "    q /= np.linalg.norm(q)\n"
        "    worst = max(worst, np.max(np.abs(p - row[1:4])), np.max(np.abs(q - row[4:8])))\n"
        "print(worst)\n");
    EXPECT_LT(std::stod(output.empty() ? "1" : output), 2e-5) << output;
}

} // namespace
