// The character sets' eight-lane posing. Everything after the AVX2 target header, the lane
// kernels included, is compiled for AVX2 and only called where the processor runs it; the
// other headers come first so that no shared inline function gets an AVX2 body here.

#include "base/scene/AnimationClip.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/KeyframeRecord.h"
#include "base/util/ReciprocalSqrt.h"

#include <cstring>

#if defined(__x86_64__)
#include "base/util/Avx2TargetBegin.h"

#include "base/scene/CharacterSetLanes.h"

void poseSharedNodesAvx2(const CharacterSet::CharacterSetSource& source,
                         const SharedTrackPose* tracks, u32 count, u32 first, u32 end,
                         NodeRows (&rows)[8], u16 (&animated)[8], bool (&visible)[8]) {
    PoseLanes<Float8> pose;
    startPose(source, first, end, pose);
    for (u32 i = 0; i < count; ++i)
        blendSharedTrack(*tracks[i].clip, tracks[i].keys, tracks[i].weight, first, end, pose);
    poseRows(pose, rows);
    std::memcpy(animated, pose.animated, sizeof animated);
    std::memcpy(visible, pose.visible, sizeof visible);
}

#include "base/util/Avx2TargetEnd.h"
#endif
