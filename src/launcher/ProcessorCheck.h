#pragma once

// Whether the processor can run the game: every 64-bit machine can; a 32-bit x86 processor
// needs SSE2 (asked through CPUID). Processors of other families have no such check.
bool isProcessorSupported();
