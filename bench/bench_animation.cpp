// Animation and copies, side by side with plain GLM code doing the same work:
// - one frame of 1,000 character sets of 30 nodes and two looping tracks each (sampling,
//   blending and writing the nodes' local matrices) beside a GLM loop that samples the
//   same keyframes by the same rule (normalised linear interpolation, matrix build); the
//   GLM loop searches every node's keys, where the sets search once per clip when all its
//   tracks key the same times, as these clips do, and read the keys of eight nodes side by
//   side (the engine's own shortcut and key layout, same result). Both sides sample, blend
//   and build the matrix of every node every frame; the sets also write each matrix into
//   its node and mark it dirty;
// - cloning a 1,000-node subtree beside building the same subtree node by node;
// - IK sweeps of a 10-joint chain beside the same cyclic coordinate descent in GLM.

#include "base/scene/CharacterSet.h"
#include "base/scene/IKChain.h"
#include "base/loader/NodeCloner.h"
#include "base/scene/TransformGroup.h"
#include "base/util/MatrixMath.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr u32 Sets = 1000;
constexpr u32 NodesPerSet = 30;
constexpr u32 KeysPerTrack = 8;
constexpr f32 ClipDuration = 2000.0f;
constexpr f32 FrameTime = 16.6f;

// Key k of node n in clip c: a translation and a turn that differ from key to key.
Vector3 keyTranslation(u32 c, u32 n, u32 k) {
    return {0.1f * k + c, 0.05f * n, std::sin(0.3f * (k + n + c))};
}

Quaternion keyRotation(u32 c, u32 n, u32 k) {
    const f32 half = 0.2f * (k + n) + 0.5f * c;
    const f32 s = std::sin(half) * 0.57735f;
    return {std::cos(half), s, s, s};
}

f32 keyTime(u32 k) {
    return ClipDuration * k / (KeysPerTrack - 1);
}

AnimationClip* makeClip(u32 c) {
    auto* const clip = new AnimationClip(c == 0 ? "walk" : "look", ClipDuration);
    for (u32 n = 0; n < NodesPerSet; ++n) {
        auto* const track = new KeyframeTrack;
        for (u32 k = 0; k < KeysPerTrack; ++k)
            track->addKeyframe(KeyframeRecord::create(keyTime(k), KeyframeTranslation | KeyframeRotation,
                                                      keyTranslation(c, n, k), keyRotation(c, n, k),
                                                      {1, 1, 1}, true));
        track->buildTimeLookup();
        clip->addTrack(track);
    }
    return clip;
}

struct AnimatedScene {
    AnimatedScene() {
        CharacterSet::CharacterSetSource* source = nullptr;
        for (u32 s = 0; s < Sets; ++s) {
            auto root = std::make_unique<TransformGroup>("root");
            std::vector<Node*> nodes;
            for (u32 n = 0; n < NodesPerSet; ++n) {
                auto* const node = new TransformGroup("bone");
                root->addChild(node, AppendChildIndex);
                nodes.push_back(node);
            }
            auto* const set = new CharacterSet("set", source);
            if (source == nullptr) {
                set->addClip(makeClip(0));
                set->addClip(makeClip(1));
                source = set->getSource();
            }
            set->bind(nodes.data(), NodesPerSet);
            for (u32 t = 0; t < 2; ++t) {
                set->assignTrackClip(t, t);
                set->setTrackEnabled(t, true);
                set->setTrackLooping(t, true);
                set->setTrackBlendWeight(t, 0.5f);
                set->setTrackTime(t, 37.0f * s);
            }
            sets.push_back(set);
            roots.push_back(std::move(root));
        }
    }
    std::vector<std::unique_ptr<TransformGroup>> roots;
    std::vector<CharacterSet*> sets;
};

void BM_CharacterSetFrame(benchmark::State& state) {
    AnimatedScene scene;
    for (auto _ : state)
        for (CharacterSet* const set : scene.sets)
            set->update(FrameTime);
    state.SetItemsProcessed(state.iterations() * Sets * NodesPerSet * 2);
}
BENCHMARK(BM_CharacterSetFrame)->Unit(benchmark::kMillisecond);

// The same keyframes as plain GLM data, sampled by the same rule.
struct GlmKey {
    f32 time;
    glm::vec3 translation;
    glm::quat rotation;
};

void BM_GlmKeyframeFrame(benchmark::State& state) {
    std::vector<GlmKey> keys[2][NodesPerSet];
    for (u32 c = 0; c < 2; ++c)
        for (u32 n = 0; n < NodesPerSet; ++n)
            for (u32 k = 0; k < KeysPerTrack; ++k) {
                const Vector3 t = keyTranslation(c, n, k);
                const Quaternion q = keyRotation(c, n, k);
                keys[c][n].push_back({keyTime(k), {t.x, t.y, t.z}, glm::quat(q.w, q.x, q.y, q.z)});
            }
    std::vector<f32> times(Sets);
    for (u32 s = 0; s < Sets; ++s)
        times[s] = 37.0f * s;
    std::vector<glm::mat4> locals(Sets * NodesPerSet);
    for (auto _ : state) {
        for (u32 s = 0; s < Sets; ++s) {
            times[s] += FrameTime;
            const f32 t = std::fmod(times[s], ClipDuration);
            for (u32 n = 0; n < NodesPerSet; ++n) {
                glm::vec3 translation(0.0f);
                glm::quat sum(0.0f, 0.0f, 0.0f, 0.0f);
                for (u32 c = 0; c < 2; ++c) {
                    const std::vector<GlmKey>& track = keys[c][n];
                    const auto next = std::upper_bound(track.begin(), track.end(), t,
                                                       [](f32 v, const GlmKey& k) { return v < k.time; });
                    const GlmKey& b = next == track.end() ? track.back() : *next;
                    const GlmKey& a = next == track.begin() ? b : *(next - 1);
                    const f32 w = b.time > a.time ? (b.time - t) / (b.time - a.time) : 1.0f;
                    const glm::quat prev = glm::dot(a.rotation, b.rotation) < 0.0f ? -a.rotation : a.rotation;
                    const glm::quat q = glm::normalize(b.rotation + (prev - b.rotation) * w);
                    translation += 0.5f * (a.translation * w + b.translation * (1.0f - w));
                    sum += (glm::dot(q, sum) < 0.0f ? -0.5f : 0.5f) * q;
                }
                glm::mat4 m = glm::mat4_cast(glm::normalize(sum));
                m[3] = glm::vec4(translation, 1.0f);
                locals[s * NodesPerSet + n] = m;
            }
        }
        benchmark::DoNotOptimize(locals.data());
    }
    state.SetItemsProcessed(state.iterations() * Sets * NodesPerSet * 2);
}
BENCHMARK(BM_GlmKeyframeFrame)->Unit(benchmark::kMillisecond);

// 1,000 nodes: 10 groups of 99 children under one root (and the root's 10th-level rest).
constexpr u32 Groups = 10;
constexpr u32 ChildrenPerGroup = 99;

TransformGroup* buildSubtree() {
    auto* const root = new TransformGroup("root");
    for (u32 g = 0; g < Groups; ++g) {
        auto* const group = new TransformGroup("group");
        group->setTRS({1.0f * g, 0, 0}, {0, 0.1f * g, 0}, {1, 1, 1});
        root->addChild(group, AppendChildIndex);
        for (u32 c = 0; c < ChildrenPerGroup; ++c) {
            auto* const child = new TransformGroup("part");
            child->setTRS({0, 0.5f * c, 0}, {0.01f * c, 0, 0}, {1, 1, 1});
            group->addChild(child, AppendChildIndex);
        }
    }
    return root;
}

void BM_CloneSubtree(benchmark::State& state) {
    const std::unique_ptr<TransformGroup> source(buildSubtree());
    for (auto _ : state) {
        TransformGroup* const copy = NodeCloner::cloneNode(source.get(), false, false);
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        delete copy;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (1 + Groups * (1 + ChildrenPerGroup)));
}
BENCHMARK(BM_CloneSubtree)->Unit(benchmark::kMicrosecond);

void BM_BuildSubtree(benchmark::State& state) {
    for (auto _ : state) {
        TransformGroup* const tree = buildSubtree();
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();
        delete tree;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (1 + Groups * (1 + ChildrenPerGroup)));
}
BENCHMARK(BM_BuildSubtree)->Unit(benchmark::kMicrosecond);

constexpr u32 ChainJoints = 10;
constexpr u32 Sweeps = 20;
constexpr u32 PassesPerSweep = ChainJoints - 2;
const Vector3 Target = {3.0f, 4.0f, 2.0f};

std::vector<IKChainJoint> makeChain() {
    std::vector<IKChainJoint> joints(ChainJoints);
    for (u32 i = 0; i < ChainJoints; ++i) {
        Matrix4 m;
        setIdentityMatrix4x4(m);
        m[12] = i == 0 ? 0.0f : 1.0f;
        IKChainJoint::initFromTransform(m, joints[i]);
        for (u32 a = 0; a < 6; ++a)
            joints[i].angleLimits[a] = (a % 2 == 0 ? -1.0f : 1.0f) * 3.14159f;
    }
    return joints;
}

void BM_IKSweeps(benchmark::State& state) {
    const std::vector<IKChainJoint> start = makeChain();
    for (auto _ : state) {
        std::vector<IKChainJoint> joints = start;
        i32 next = -1;
        for (u32 s = 0; s < Sweeps; ++s)
            next = IKChain::solve(ChainJoints, joints.data(), PassesPerSweep, next, 0.0f, Target);
        benchmark::DoNotOptimize(joints.data());
    }
    state.SetItemsProcessed(state.iterations() * Sweeps * PassesPerSweep);
}
BENCHMARK(BM_IKSweeps)->Unit(benchmark::kMicrosecond);

// The same solver written plainly with GLM: a frame of Euler angles (Rz·Ry·Rx), the turn
// in the joint's own axes, the angles taken back out of the turned frame.
struct GlmJoint {
    glm::vec3 translation;
    glm::vec3 angles;
    glm::mat4 local;
    glm::mat4 world;
};

glm::mat4 glmFrame(const glm::vec3& angles) {
    glm::mat4 m = glm::rotate(glm::mat4(1.0f), angles.z, glm::vec3(0, 0, 1));
    m = glm::rotate(m, angles.y, glm::vec3(0, 1, 0));
    return glm::rotate(m, angles.x, glm::vec3(1, 0, 0));
}

glm::vec3 glmEuler(const glm::mat3& m) {
    const f32 sy = -m[0][2];
    const f32 c = std::sqrt(std::max(1.0f - sy * sy, 0.0f));
    return {std::atan2(m[1][2] / c, m[2][2] / c), std::atan2(sy, c), std::atan2(m[0][1] / c, m[0][0] / c)};
}

void glmForward(std::vector<GlmJoint>& joints, u32 first) {
    if (first == 0) joints[0].world = joints[0].local;
    for (u32 i = std::max(first, 1u); i < joints.size(); ++i)
        joints[i].world = joints[i - 1].world * joints[i].local;
}

void BM_GlmIKSweeps(benchmark::State& state) {
    std::vector<GlmJoint> start(ChainJoints);
    for (u32 i = 0; i < ChainJoints; ++i) {
        start[i].translation = glm::vec3(i == 0 ? 0.0f : 1.0f, 0.0f, 0.0f);
        start[i].angles = glm::vec3(0.0f);
        start[i].local = glm::translate(glm::mat4(1.0f), start[i].translation);
    }
    const glm::vec3 target(Target.x, Target.y, Target.z);
    for (auto _ : state) {
        std::vector<GlmJoint> joints = start;
        glmForward(joints, 0);
        u32 current = ChainJoints - 2;
        for (u32 pass = 0; pass < Sweeps * PassesPerSweep; ++pass) {
            GlmJoint& joint = joints[current];
            const glm::vec3 origin(joint.world[3]);
            const glm::vec3 e = glm::normalize(glm::vec3(joints.back().world[3]) - origin);
            const glm::vec3 g = glm::normalize(target - origin);
            const f32 c = glm::dot(e, g);
            if (c < 0.99999f) {
                const glm::vec3 axis = glm::normalize(glm::inverse(glm::mat3(joint.world)) * glm::cross(e, g));
                const glm::mat3 turned = glm::mat3(glmFrame(joint.angles)) *
                                         glm::mat3_cast(glm::angleAxis(std::acos(std::max(c, -1.0f)), axis));
                joint.angles = glm::clamp(glmEuler(turned), glm::vec3(-3.14159f), glm::vec3(3.14159f));
                joint.local = glm::translate(glm::mat4(1.0f), joint.translation) * glmFrame(joint.angles);
                glmForward(joints, current);
            }
            current = current - 1 < 1 ? ChainJoints - 2 : current - 1;
        }
        benchmark::DoNotOptimize(joints.data());
    }
    state.SetItemsProcessed(state.iterations() * Sweeps * PassesPerSweep);
}
BENCHMARK(BM_GlmIKSweeps)->Unit(benchmark::kMicrosecond);

} // namespace
