/*
 * Looks options up by exact name, with findOption as the shared search; the first match wins.
 */
#include "base/app/CommandLineOptions.h"

#include <cstdlib>
#include <cstring>

static int findOption(int argc, const char* const* argv, const char* name) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return i;
    }
    return -1;
}

bool hasOption(int argc, const char* const* argv, const char* name) {
    return findOption(argc, argv, name) >= 0;
}

const char* getOptionValue(int argc, const char* const* argv, const char* name) {
    const int i = findOption(argc, argv, name);
    // An option in last place has no value; otherwise the next argument is taken as it stands,
    // even another option.
    return i >= 0 && i + 1 < argc ? argv[i + 1] : nullptr;
}

u32 getThreadAffinityMaskOption(int argc, const char* const* argv, u32 defaultMask) {
    const char* value = getOptionValue(argc, argv, "-threadAffinityMask");
    // A value that does not start with a number gives 0, not defaultMask.
    return value ? static_cast<u32>(std::atoi(value)) : defaultMask;
}
