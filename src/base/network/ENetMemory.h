#pragma once

#include <cstddef>

// Every allocation of the transport goes through here. Allocation failure is not recoverable
// in the middle of a service step, so it ends the program through the out-of-memory handler;
// callers never see null.
void* enet_malloc(std::size_t size);
// As enet_malloc, with the bytes zeroed.
void* enet_calloc(std::size_t size);
void enet_free(void* memory);
[[noreturn]] void enet_out_of_memory();
// Gives the heap's free pages back to the system, after a peer that held much has gone.
void enet_memory_trim();
