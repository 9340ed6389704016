// The vector level in force, read once from the processor and PELYX_SIMD.
#include "pelyx_simd.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

namespace {

// Indexed by SimdLevel, so the order must follow the enum.
const char* const kNames[] = {"none", "avx2", "avx512"};

// A function-local static is set up on first use, even by a call from another file's static
// initializer. Asking for avx512 on an AVX2 processor gives min(2, 1) = 1.
std::atomic<int>& InForce() {
  static std::atomic<int> level{[] {
    const char* name = getenv("PELYX_SIMD");
    const int asked = name ? SimdLevelOfName(name) : -1;
    return asked < 0 ? ProcessorSimdLevel() : std::min(asked, ProcessorSimdLevel());
  }()};
  return level;
}

std::atomic<int> group_copies{1};

}  // namespace

int ProcessorSimdLevel() {
  // A processor with AVX-512 but without VBMI counts as AVX2 here.
  static const int level =
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512vl")
          ? kSimdAvx512
      : __builtin_cpu_supports("avx2") ? kSimdAvx2
                                       : kSimdNone;
  return level;
}

// Relaxed order is enough, as the level is a lone value that guards no other data.
int SimdLevelInForce() { return InForce().load(std::memory_order_relaxed); }

int SetSimdLevel(int level) {
  const int set = std::clamp(level, (int)kSimdNone, ProcessorSimdLevel());
  InForce().store(set, std::memory_order_relaxed);
  return set;
}

int GroupCopiesOn() { return group_copies.load(std::memory_order_relaxed); }

void SetGroupCopies(int on) { group_copies.store(on != 0, std::memory_order_relaxed); }

const char* SimdLevelName(int level) {
  return level >= kSimdNone && level <= kSimdAvx512 ? kNames[level] : "";
}

int SimdLevelOfName(const char* name) {
  // The match is exact, so "AVX2" gives -1.
  for (int level = kSimdNone; level <= kSimdAvx512; level++)
    if (!strcmp(name, kNames[level])) return level;
  return -1;
}
