// Loc caches of point-list reads: per axis, the Z bits and HZ shift of every coordinate value.
#include <string.h>

#include <algorithm>

#include "pelyx_internal.h"

PelyxPoint LatticeDims(const char* bitmask, int maxh) {
  int count[5] = {0, 0, 0, 0, 0};
  for (int h = 1; h <= maxh; h++) count[(int)bitmask[h]]++;
  PelyxPoint dims;
  for (int a = 0; a < 5; a++) dims[a] = 1 << std::min(count[a], 30);
  return dims;
}

PelyxLocCache* PelyxCreateLocCache(PelyxFile* file, int H, int* memsize) {
  if (memsize) *memsize = 0;
  PelyxLocCache* cache = (PelyxLocCache*)PelyxMalloc(sizeof(PelyxLocCache));
  if (!cache) return nullptr;
  memset(cache, 0, sizeof(PelyxLocCache));
  int64_t bytes = sizeof(PelyxLocCache);
  const int MaxH = PelyxGetMaxH(file);
  PelyxAssert(H==MaxH);
  // Tables end at the lattice's extent, so that no position outside it is ever looked up.
  const PelyxPoint dims = LatticeDims(file->bitmask, MaxH);
  const PelyxAddress top = (PelyxAddress)1 << MaxH;
  for (int a = 0; a < 5; a++) {
    const int n = PelyxGetPowerOf2(std::min(file->box.p2[a], dims[a] - 1) + 1);
    cache->zpart[a] = (PelyxAddress*)PelyxMalloc((size_t)n * sizeof(PelyxAddress));
    cache->hzshift[a] = (int*)PelyxMalloc((size_t)n * sizeof(int));
    if (!cache->zpart[a] || !cache->hzshift[a]) {
      PelyxDestroyLocCache(file, cache);
      return nullptr;
    }
    bytes += 12 * (int64_t)n;
    PelyxPoint p = PelyxCreatePoint(0);
    for (int k = 0; k < n; k++) {
      p[a] = k;
      const PelyxAddress z = PelyxInterleave(file->bitmask, MaxH, p);
      cache->zpart[a][k] = z;
      cache->hzshift[a][k] = 1 + __builtin_ctzll(z | top);
    }
  }
  if (memsize) *memsize = (int)std::min<int64_t>(bytes, INT32_MAX);
  return cache;
}

int PelyxCreateCacheForLocQuery(PelyxFile* file) {
  if (!file) return 0;
  const int64_t start = PelyxGetTimeMs();
  int memsize = 0;
  PelyxLocCache* cache = PelyxCreateLocCache(file, file->maxh, &memsize);
  PelyxDestroyLocCache(file, file->loc_cache[file->maxh]);
  file->loc_cache[file->maxh] = cache;
  PelyxLogInfo("loc cache built in %d msec memsize=%dkb", (int)(PelyxGetTimeMs() - start),
               memsize / 1024);
  return 1;
}

void PelyxDestroyLocCache(PelyxFile* file, PelyxLocCache* cache) {
  if (!cache) return;
  for (int a = 0; a < 5; a++) {
    PelyxRelease(cache->zpart[a]);
    PelyxRelease(cache->hzshift[a]);
  }
  PelyxRelease(cache);
}
