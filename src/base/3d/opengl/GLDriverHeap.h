#pragma once

// Fixes the C library's heap thresholds for the driver's per-frame memory. Software
// rasterisers (Mesa's llvmpipe) allocate and free about a megabyte of binning memory for
// every batch of draws. Under glibc's adaptive thresholds, whether that memory stays in the
// heap or goes back to the kernel after each batch, to be faulted in again on the next,
// depends on what the process happened to allocate and free before: the same draws ran ten
// to thirty times slower in the second case. The thresholds are fixed at the upper bounds
// the adaptive ones can reach, so the memory stays. Process-wide; calling it again changes
// nothing.
void fixHeapThresholdsForDriver();
