#pragma once

#include "base/util/Types.h"

// Options of the program's command line. Every argv[i] counts, argv[0] included, and names
// compare exactly.

bool hasOption(int argc, const char* const* argv, const char* name);
// The argument after the first argv[i] equal to name; null when there is none or name is
// the last argument.
const char* getOptionValue(int argc, const char* const* argv, const char* name);
// The decimal value of "-threadAffinityMask"; defaultMask when the option has no value.
u32 getThreadAffinityMaskOption(int argc, const char* const* argv, u32 defaultMask);
