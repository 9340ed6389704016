// Helpers shared by the benchmarks: cubic boxes, the volumes of the codec and peer figures and
// their bytes, the memcpy time that the figures compare with, datasets written whole, elapsed
// milliseconds and percentiles.
#ifndef PELYX_BENCH_SUPPORT_H
#define PELYX_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "pelyx.h"

// The cube [from, to] on the first three axes.
inline PelyxBox Cube(int from, int to) {
  return PelyxCreateBox(PelyxPoint{{from, from, from, 0, 0}}, PelyxPoint{{to, to, to, 0, 0}});
}

// An nx x ny x nz volume, x fastest, of sample(x, y, z, random) for a random number that
// changes from sample to sample.
template <class T, class Sample>
std::vector<T> MakeVolume(int nx, int ny, int nz, uint32_t seed, Sample sample) {
  std::vector<T> v((size_t)nx * ny * nz);
  size_t i = 0;
  for (int z = 0; z < nz; z++)
    for (int y = 0; y < ny; y++)
      for (int x = 0; x < nx; x++) {
        seed = seed * 1664525u + 1013904223u;
        v[i++] = sample(x, y, z, seed);
      }
  return v;
}

// An nx x ny x nz uint8 volume of a smooth field with a little noise: about 42% of its size
// under zlib level 6.
inline std::vector<unsigned char> SmoothNoisyVolume(int nx, int ny, int nz) {
  return MakeVolume<unsigned char>(nx, ny, nz, 12345, [](int x, int y, int z, uint32_t random) {
    const double smooth =
        128 + 60 * sin(x / 23.0 + z / 31.0) + 50 * cos(y / 19.0 - x / 41.0) * sin(z / 27.0);
    // One sample in 12 moves one step up or down.
    const double noise = (random >> 24) % 12 ? 0.0 : (random >> 31) ? 1.0 : -1.0;
    return (unsigned char)std::clamp(smooth + noise, 0.0, 255.0);
  });
}

inline std::vector<unsigned char> SmoothNoisyVolume(int side) {
  return SmoothNoisyVolume(side, side, side);
}

// A volume of 12-bit samples like a CT scan: air around a body of soft tissue inside a shell of
// bone, with a few units of noise.
inline std::vector<uint16_t> CtLikeVolume(int side) {
  const double c = side / 2.0;
  return MakeVolume<uint16_t>(side, side, side, 54321, [&](int x, int y, int z, uint32_t random) {
    const double dx = (x - c) / (0.44 * side), dy = (y - c) / (0.36 * side),
                 dz = (z - c) / (0.47 * side);
    const double r = sqrt(dx * dx + dy * dy + dz * dz);
    const double level = r > 1.0    ? 24.0
                         : r > 0.88 ? 1750 + 500 * cos(x / 9.0) * sin(z / 11.0)
                                    : 1040 + 45 * sin(x / 13.0) * cos(y / 17.0) + 30 * sin(z / 7.0);
    const double noise = (double)((random >> 24) % 15) - 7.0;
    return (uint16_t)std::clamp(level + noise, 0.0, 4095.0);
  });
}

// A float32 volume of a smooth field with a little noise.
inline std::vector<float> SmoothNoisyFloatVolume(int side) {
  return MakeVolume<float>(side, side, side, 777, [](int x, int y, int z, uint32_t random) {
    const double smooth =
        sin(x / 23.0 + z / 31.0) + 0.8 * cos(y / 19.0 - x / 41.0) * sin(z / 27.0);
    return (float)(smooth + 1e-3 * ((random >> 8) / 16777216.0 - 0.5));
  });
}

// The bytes of samples, in memory order.
template <class T>
std::vector<unsigned char> BytesOf(const std::vector<T>& samples) {
  const unsigned char* from = (const unsigned char*)samples.data();
  return std::vector<unsigned char>(from, from + samples.size() * sizeof(T));
}

typedef std::chrono::steady_clock Clock;

// Milliseconds from start until now.
inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds of one memcpy of n bytes, the best of five.
inline double MemcpyMs(size_t n) {
  std::vector<unsigned char> from(n, 1), to(n);
  double best = 1e30;
  for (int round = 0; round < 5; round++) {
    const Clock::time_point start = Clock::now();
    memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    best = std::min(best, MsSince(start));
  }
  return best;
}

// Writes samples, the first field over the whole box of the dataset at header at every level,
// through the library's disk store; ends the process after a message when that fails.
inline void WriteWholeDataset(const std::string& header, std::vector<unsigned char>& samples) {
  PelyxFile* file = PelyxOpen(header.c_str());
  PelyxAccess* store = file ? PelyxCreateAccess(file) : nullptr;
  PelyxQuery* whole =
      store ? PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box) : nullptr;
  const PelyxData data = PelyxCreateData(file ? &file->fields[0] : nullptr, (int)samples.size(),
                                         samples.data(), 0, nullptr, 0);
  if (!whole || PelyxWrite(file, store, whole, data) != PELYX_QUERY_FINISHED) {
    fprintf(stderr, "cannot write %s\n", header.c_str());
    exit(1);
  }
  PelyxDestroyQuery(file, whole);
  PelyxDestroyAccess(store);
  PelyxDestroy(file);
}

// The value at fraction of the sorted times (nearest rank); 0 for none.
inline double Percentile(std::vector<double> times, double fraction) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  const size_t rank = (size_t)ceil(fraction * times.size());
  return times[std::min(times.size(), std::max<size_t>(rank, 1)) - 1];
}

#endif
