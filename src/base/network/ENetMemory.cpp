/*
 * Wraps the C heap so that an allocation either succeeds or ends the program.
 */
#include "base/network/ENetMemory.h"

#include "base/core/Log.h"

#include <cstdlib>
#include <malloc.h>

void* enet_malloc(std::size_t size) {
    // malloc may return null for size 0; asking for 1 byte makes null mean failure only.
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) enet_out_of_memory();
    return memory;
}

void* enet_calloc(std::size_t size) {
    void* memory = std::calloc(size != 0 ? size : 1, 1);
    if (memory == nullptr) enet_out_of_memory();
    return memory;
}

void enet_free(void* memory) {
    std::free(memory);
}

void enet_memory_trim() {
    malloc_trim(0);
}

void enet_out_of_memory() {
    Log::getInstance().writeText("Error: the network transport ran out of memory\n");
    std::abort();
}
