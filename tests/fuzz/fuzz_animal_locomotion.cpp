// Reads a locomotion file and the animation file it names (the input split at its first NUL
// byte), then drives the animation blender over every state with a character set of six
// clips: no state, transition or blend time may make it write outside its tables or give a
// track a weight that is not a number.
#include "XmlTreeMutator.h"

#include "base/animals/AnimalAnimationBlender.h"
#include "base/animals/AnimalLocomotionConfig.h"
#include "base/scene/AnimationClip.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/TransformGroup.h"
#include "support/MemoryFileLoader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Document))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    MemoryFileLoader& files = MemoryFileLoader::global();
    files.files["memory/animal/locomotion.xml"] = input.substr(0, split);
    files.files["memory/animal/animation.xml"] = split == std::string::npos ? "" : input.substr(split + 1);
    AnimalLocomotionConfig config;
    readLocomotionConfig("memory/animal/locomotion.xml", config);

    TransformGroup node("animal");
    auto* const set = new CharacterSet("set", nullptr);
    for (u32 i = 0; i < 6; ++i) set->addClip(new AnimationClip("clip", 100.0f * static_cast<f32>(i)));
    node.setCharacterSet(set);
    AnimalAnimationBlender blender;
    blender.init(&config, &node, set);
    for (i32 state = -2; state < 12; ++state) {
        blender.setState(state, 0.3f * static_cast<f32>(state));
        blender.setPose({static_cast<f32>(state), 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, false);
        blender.update(40.0f, state % 2 == 0);
        for (u32 track = 0; track < CharacterSet::NumTracks; ++track)
            if (std::isnan(set->getTrackBlendWeight(track))) std::abort();
    }
    return 0;
}
