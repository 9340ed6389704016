// Loc caches of point-list reads: per axis, the Z bits and HZ shift of every coordinate value.
#include "pelyx_internal.h"

void PelyxDestroyLocCache(PelyxFile* file, PelyxLocCache* cache) {
  if (!cache) return;
  for (int a = 0; a < 5; a++) {
    PelyxRelease(cache->zpart[a]);
    PelyxRelease(cache->hzshift[a]);
  }
  PelyxRelease(cache);
}
