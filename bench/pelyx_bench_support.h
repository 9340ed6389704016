// Helpers shared by the benchmarks: cubic boxes and the memcpy time that the figures compare with.
#ifndef PELYX_BENCH_SUPPORT_H
#define PELYX_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "pelyx.h"

// The cube [from, to] on the first three axes.
inline PelyxBox Cube(int from, int to) {
  return PelyxCreateBox(PelyxPoint{{from, from, from, 0, 0}}, PelyxPoint{{to, to, to, 0, 0}});
}

// Milliseconds of one memcpy of n bytes, the best of five.
inline double MemcpyMs(size_t n) {
  std::vector<unsigned char> from(n, 1), to(n);
  double best = 1e30;
  for (int round = 0; round < 5; round++) {
    const auto start = std::chrono::steady_clock::now();
    memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

#endif
