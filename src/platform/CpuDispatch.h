#pragma once

// Builds a function twice, for the baseline processor and for one with AVX2,
// and lets the loader pick the one the machine has: for loops of table
// look-ups, which the compiler vectorises only with AVX2's gathers.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define SORVI_ALSO_FOR_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define SORVI_ALSO_FOR_AVX2
#endif
