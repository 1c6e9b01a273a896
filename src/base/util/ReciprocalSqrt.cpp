#include "base/util/ReciprocalSqrt.h"

// Constant-initialised: no static initialisation order to worry about.
constinit std::array<u32, 512> reciprocalSqrtTable = buildReciprocalSqrtTable();

void initReciprocalSqrtTable() {
    reciprocalSqrtTable = buildReciprocalSqrtTable();
}
