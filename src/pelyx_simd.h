// The vector instructions the box traversal uses, chosen once from the processor: AVX-512
// (VBMI with BW and VL), AVX2, or none (SSE2, which every x86-64 processor has). The
// environment variable PELYX_SIMD ("avx512", "avx2", "none") lowers the choice; tests and
// benchmarks may set any level the processor has.
#ifndef PELYX_SIMD_H
#define PELYX_SIMD_H

enum SimdLevel { kSimdNone = 0, kSimdAvx2 = 1, kSimdAvx512 = 2 };

// The highest level the processor has.
int ProcessorSimdLevel();
// The level in force: the processor's, lowered by PELYX_SIMD when it names a lower level (a name
// it does not know changes nothing), or the one SetSimdLevel set last.
int SimdLevelInForce();
// Sets the level in force to level, or to the processor's when that is lower; returns the level
// now in force.
int SetSimdLevel(int level);
// Whether the box traversal copies runs in groups of samples, on every level (it does unless
// turned off); tests turn it off for the sample-by-sample copy that the levels must match.
int GroupCopiesOn();
void SetGroupCopies(int on);
// "avx512", "avx2" or "none"; SimdLevelOfName gives -1 for any other name.
const char* SimdLevelName(int level);
int SimdLevelOfName(const char* name);

#endif
