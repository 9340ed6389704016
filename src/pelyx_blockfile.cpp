// Block data files: block placement, file headers of block records, block reads and writes.
#include "pelyx_internal.h"

int64_t Version5_GetHeaderSize(PelyxFile* file) {
  const int64_t records = 12 * (int64_t)file->nfields * file->blocksperfile;
  return file->version == 1 ? records : 16 + records;
}

int64_t Version6_GetHeaderSize(PelyxFile* file) {
  return 40 + 40 * (int64_t)file->nfields * file->blocksperfile;
}

int64_t PelyxGetHeaderSize(PelyxFile* file) {
  if (file->version <= 5) return Version5_GetHeaderSize(file);
  if (file->version == 6) return Version6_GetHeaderSize(file);
  return 0;
}
