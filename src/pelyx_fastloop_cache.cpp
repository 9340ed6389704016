// Per-level fastloop caches: the coordinate steps between consecutive samples of a level.
#include <algorithm>

#include "pelyx_internal.h"

PelyxFastLoopCache* PelyxCreateFastLoopCache(PelyxFile* file, int H, int* memsize) {
  if (memsize) *memsize = 0;
  PelyxFastLoopCache* cache = (PelyxFastLoopCache*)PelyxMalloc(sizeof(PelyxFastLoopCache));
  if (!cache) return nullptr;
  cache->num = 1 << std::clamp(H, 0, 10);
  cache->ndim = 2;
  cache->delta = (PelyxPoint*)PelyxMalloc(sizeof(PelyxPoint) * cache->num);
  if (!cache->delta) {
    PelyxRelease(cache);
    return nullptr;
  }
  // Bit j of a Z address is bit weight[j] of axis axis[j]'s coordinate, as PelyxDeinterleave
  // places it; from i to i + 1 the trailing ones of i clear and the bit above them sets.
  int axis[10], counter[5] = {0, 0, 0, 0, 0};
  int32_t weight[10];
  for (int j = 0; (1 << j) < cache->num; j++) {
    axis[j] = file->bitmask[H - j];
    weight[j] = (int32_t)1 << counter[axis[j]]++;
  }
  for (int i = 0; i < cache->num - 1; i++) {
    PelyxPoint& delta = cache->delta[i];
    delta = PelyxCreatePoint(0);
    int j = 0;
    for (; (i >> j) & 1; j++) delta[axis[j]] -= weight[j];
    delta[axis[j]] += weight[j];
    for (int a = 0; a < 5; a++)
      if (delta[a]) cache->ndim = std::max(cache->ndim, a + 1);
  }
  cache->delta[cache->num - 1] = PelyxCreatePoint(0);
  if (memsize) *memsize = (int)sizeof(PelyxFastLoopCache) + cache->num * 20;
  return cache;
}

void PelyxDestroyFastLoopCache(PelyxFile* file, PelyxFastLoopCache* cache) {
  if (!cache) return;
  PelyxRelease(cache->delta);
  PelyxRelease(cache);
}

void BuildFastLoopCaches(PelyxFile* file) {
  const int64_t start_ms = PelyxGetTimeMs();
  int64_t total = 0;
  for (int h = 0; h <= file->maxh; h++) {
    int bytes = 0;
    file->fastloop_cache[h] = PelyxCreateFastLoopCache(file, h - 1, &bytes);
    total += bytes;
  }
  PelyxLogInfo("fastloop cache built in %d msec memsize=%dkb", (int)(PelyxGetTimeMs() - start_ms),
               (int)(total / 1024));
}
