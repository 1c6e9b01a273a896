// Feeds arbitrary words to the SPIR-V legalizer. The header is ours (magic number and a
// bound from the input) so that mutations reach the instructions. Whatever it accepts
// must come out as whole instructions; nothing may crash or hang. Seeds: modules from
// glslang's front end, e.g. written by a test with the corpus programs.
#include "platform/cg/SpirvLegalizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 20) return 0;
    std::vector<u32> words(size / 4);
    std::memcpy(words.data(), data, words.size() * 4);
    words[0] = 0x07230203u;
    words[3] %= 1u << 16;
    if (!SpirvLegalizer().legalize(words)) return 0;
    for (size_t at = 5; at < words.size(); at += words[at] >> 16)
        if ((words[at] >> 16) == 0) std::abort();
    return 0;
}
