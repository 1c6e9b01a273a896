#include "base/render/ShaderConstantCache.h"

void ShaderConstantCache::forget(bool fragment) {
    Bank& bank = banks[fragment];
    if (++bank.generation != 0) return;
    // After 2^32 program changes the old generations come round again.
    for (Register& held : bank.registers)
        held.generation = 0;
    bank.generation = 1;
}
