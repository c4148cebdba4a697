#pragma once

// Builds a function twice, for the baseline processor and for one with AVX2,
// and lets the loader pick the one the machine has: for pixel loops that
// need 32-bit multiplies, which the baseline has no vector form of.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define SORVI_ALSO_FOR_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define SORVI_ALSO_FOR_AVX2
#endif
