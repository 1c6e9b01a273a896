// Sequences of script calls over a small scene in the engine run in-process on the recording
// render device (ScriptCallSequence.h has the input's form and the checks): objects made,
// copied and deleted, taken into and out of physics, joined and broken, controllers, herds,
// timers, listeners, streams and overlays, with ids of live, deleted and never-made objects
// and values that are no ids at all, and frames stepped and drawn in between. A check that
// fails ends the program. Its kept inputs lie in corpus/fuzz_script_calls/.
#include "ScriptCallHost.h"
#include "ScriptCallSequence.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptCallSequence sequence(ScriptCallHost::get());
    const std::string failure = sequence.run(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "Error: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
