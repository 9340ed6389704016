// Helpers shared by the benchmarks: cubic boxes, the smooth volume of the codec and peer figures,
// and the memcpy time that the figures compare with.
#ifndef PELYX_BENCH_SUPPORT_H
#define PELYX_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "pelyx.h"

// The cube [from, to] on the first three axes.
inline PelyxBox Cube(int from, int to) {
  return PelyxCreateBox(PelyxPoint{{from, from, from, 0, 0}}, PelyxPoint{{to, to, to, 0, 0}});
}

// An nx x ny x nz uint8 volume of a smooth field with a little noise, x fastest: about 42% of
// its size under zlib level 6.
inline std::vector<unsigned char> SmoothNoisyVolume(int nx, int ny, int nz) {
  std::vector<unsigned char> v((size_t)nx * ny * nz);
  uint32_t seed = 12345;
  size_t i = 0;
  for (int z = 0; z < nz; z++)
    for (int y = 0; y < ny; y++)
      for (int x = 0; x < nx; x++) {
        seed = seed * 1664525u + 1013904223u;
        const double smooth =
            128 + 60 * sin(x / 23.0 + z / 31.0) + 50 * cos(y / 19.0 - x / 41.0) * sin(z / 27.0);
        // One sample in 12 moves one step up or down.
        const double noise = (seed >> 24) % 12 ? 0.0 : (seed >> 31) ? 1.0 : -1.0;
        v[i++] = (unsigned char)std::clamp(smooth + noise, 0.0, 255.0);
      }
  return v;
}

inline std::vector<unsigned char> SmoothNoisyVolume(int side) {
  return SmoothNoisyVolume(side, side, side);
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
