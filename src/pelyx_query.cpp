// Query records: box and point-list queries, their sample grids, PelyxRead and PelyxWrite.
#include <limits.h>
#include <string.h>

#include "pelyx_internal.h"

// Accepts a bitmask only when entries 1 to maxh are axes 0 to 4 and no axis occurs more than 30
// times. A level doubles the domain along its axis, so extents stay within 2^30 and int
// coordinates can hold them. With maxh 0 the loop does not run and the answer is 1.
int QueryLevelsFit(const char* bitmask, int maxh) {
  if (maxh < 0 || maxh > 63) return 0;
  int count[5] = {0, 0, 0, 0, 0};
  for (int h = 1; h <= maxh; h++) {
    const int axis = bitmask[h];
    if (axis < 0 || axis > 4 || ++count[axis] > 30) return 0;
  }
  return 1;
}

// Checks that positions in the sample buffer stay below totsamples, both for the box's far corner
// and for the last index on each axis. With nsamples 4, 3, 1, 1, 1 and strides 1, 4, 12, 12, 12
// the last sample is at 3 + 8 = 11, which fits totsamples 12. The sums are 64-bit so that bad
// strides cannot wrap into range.
int QueryGridFits(const PelyxQuery* query) {
  const PelyxBox& box = query->aligned_box;
  int64_t last_position = 0, last_sample = 0;
  for (int a = 0; a < 5; a++) {
    const int shift = query->shift[a], n = query->nsamples[a], stride = query->stride[a];
    if (shift < 0 || shift > 30 || n < 1 || stride < 0) return 0;
    const int64_t extent = ((int64_t)box.p2[a] - box.p1[a]) >> shift;
    if (extent >= n) return 0;
    last_position += extent * stride;
    last_sample += (int64_t)(n - 1) * stride;
  }
  return last_position < query->totsamples && last_sample < query->totsamples;
}

// Zeroes the record so that fields the two creators leave unset start at 0. Gives null when the
// allocation fails; PelyxDestroyQuery releases it.
static PelyxQuery* NewQuery() {
  PelyxQuery* query = (PelyxQuery*)PelyxMalloc(sizeof(PelyxQuery));
  if (query) memset(query, 0, sizeof(PelyxQuery));
  return query;
}

PelyxQuery* PelyxCreateQuery(PelyxFile* vf, int maxh, int fromh, int toh, PelyxBox box) {
  PelyxAssert(maxh>=PelyxGetMaxH(vf));
  if (!PelyxIsValidBox(box) || maxh < 0) return nullptr;
  // A query either runs from level 0 up to toh or takes one single level.
  if (!((fromh == 0 && toh >= 0) || fromh == toh)) return nullptr;
  if (!QueryLevelsFit(vf->bitmask, maxh)) return nullptr;

  const char* bitmask = vf->bitmask;
  PelyxBox aligned_box = PelyxCreateInvalidBox();
  int64_t nsamples[5] = {0, 0, 0, 0, 0};
  int levels = 0;
  for (int i = fromh < 0 ? 0 : fromh; i <= toh && i <= maxh; i++) {
    const PelyxPoint step = PelyxZDelta(bitmask, maxh, i);
    const PelyxBox lattice = PelyxZBox(bitmask, maxh, i);
    PelyxBox level = PelyxGetBoxIntersection(box, lattice);
    if (!PelyxIsValidBox(level)) continue;
    int64_t samples[5];
    for (int a = 0; a < 5; a++) {
      // Moves the corners inward onto the level's lattice. With lattice.p1 4, lattice.p2 28 and
      // step 8, a level box of 6 to 23 has r = 2, so p1 becomes 12, and r2 = 5, so p2 becomes 20;
      // that leaves (20 - 12) / 8 + 1 = 2 samples.
      const int r = (level.p1[a] - lattice.p1[a]) % step[a];
      if (r) level.p1[a] += step[a] - r;
      const int r2 = (lattice.p2[a] - level.p2[a]) % step[a];
      if (r2) level.p2[a] -= step[a] - r2;
      samples[a] = ((int64_t)level.p2[a] - level.p1[a]) / step[a] + 1;
    }
    // A box that lies between two lattice points passes the first check but has p1 above p2 once
    // snapped, so the level adds nothing.
    if (!PelyxIsValidBox(level)) continue;
    // The first level with samples sets the box and the counts of all axes; the union cannot start
    // from the invalid box, whose corners 1 and 0 would stretch it.
    if (!levels++) {
      aligned_box = level;
      for (int a = 0; a < 5; a++) nsamples[a] = samples[a];
    } else {
      // A later level refines the grid along its own axis only, so just that count grows.
      const int axis = bitmask[i];
      aligned_box = PelyxGetBoxUnion(aligned_box, level);
      nsamples[axis] += samples[axis];
    }
  }
  if (!levels) return nullptr;
  int64_t totsamples = 1;
  for (int a = 0; a < 5; a++) {
    if (nsamples[a] > INT_MAX) return nullptr;
    totsamples *= nsamples[a];
    // Testing after each factor keeps both operands within the int range, so the next 64-bit
    // product cannot overflow.
    if (totsamples > INT_MAX) return nullptr;
  }
  if (!totsamples) return nullptr;

  PelyxQuery* query = NewQuery();
  if (!query) return nullptr;
  query->mode = PELYX_QUERY_FASTLOOP;
  query->status = PELYX_QUERY_CREATED;
  query->maxh = maxh;
  query->fromh = fromh;
  query->toh = toh;
  // One below the first level: no level has been run yet.
  query->currenth = fromh - 1;
  query->user_box = box;
  query->aligned_box = aligned_box;
  for (int a = 0; a < 5; a++) query->nsamples[a] = (int)nsamples[a];
  query->totsamples = (int)totsamples;
  query->stride = PelyxGetStride(query->nsamples);
  query->shift = PelyxGetShift(aligned_box, query->nsamples);
  return query;
}

PelyxQuery* PelyxCreateLocQuery(PelyxFile* vf, int maxh, int fromh, int toh, PelyxPoint nsamples) {
  PelyxAssert(maxh==PelyxGetMaxH(vf));
  PelyxAssert(fromh==0);
  int64_t totsamples = 1;
  for (int a = 0; a < 5; a++) {
    // Counts below 1 are refused, so totsamples is at least 1.
    if (nsamples[a] < 1) return nullptr;
    totsamples *= nsamples[a];
    if (totsamples > INT_MAX) return nullptr;
  }
  PelyxQuery* query = NewQuery();
  if (!query) return nullptr;
  query->mode = PELYX_QUERY_LOCBYLOC;
  query->status = PELYX_QUERY_CREATED;
  query->maxh = maxh;
  query->fromh = fromh;
  query->toh = toh;
  query->currenth = fromh - 1;
  query->nsamples = nsamples;
  query->totsamples = (int)totsamples;
  query->stride = PelyxGetStride(nsamples);
  query->shift = PelyxCreatePoint(0);
  // A point list has no box or regular grid, hence the invalid boxes and zero shifts.
  query->user_box = PelyxCreateInvalidBox();
  query->aligned_box = PelyxCreateInvalidBox();
  return query;
}

void PelyxDestroyQuery(PelyxFile* file, PelyxQuery* query) {
  if (query) PelyxRelease(query);
}

// Turns a logic point into grid indices, rounding down between samples: with p1 4 and shift 3,
// both 20 and 23 give 2. PelyxUnmap takes 2 back to 2 * 8 + 4 = 20.
PelyxPoint PelyxMap(PelyxFile* file, PelyxQuery* query, PelyxPoint logic) {
  PelyxPoint index;
  for (int a = 0; a < 5; a++)
    index[a] = (int)(((int64_t)logic[a] - query->aligned_box.p1[a]) >> query->shift[a]);
  return index;
}

PelyxPoint PelyxUnmap(PelyxFile* file, PelyxQuery* query, PelyxPoint index) {
  PelyxPoint logic;
  for (int a = 0; a < 5; a++)
    logic[a] = (int)((int64_t)index[a] * ((int64_t)1 << query->shift[a]) +
                     query->aligned_box.p1[a]);
  return logic;
}

// Doubles both corners of box along axis; 0 when a corner would leave the int range.
static int DoubleAlong(PelyxBox* box, int axis) {
  // Both products are formed in 64 bits and tested before either corner is written, so a refused
  // box is unchanged. A corner of 2^30 is refused, as it would become 2^31.
  const int64_t p1 = 2 * (int64_t)box->p1[axis], p2 = 2 * (int64_t)box->p2[axis];
  if (p1 > INT_MAX || p1 < INT_MIN || p2 > INT_MAX || p2 < INT_MIN) return 0;
  box->p1[axis] = (int)p1;
  box->p2[axis] = (int)p2;
  return 1;
}

int PelyxUpgradeQuery(PelyxFile* vf, PelyxQuery* query, int maxh) {
  PelyxAssert(query->maxh>=PelyxGetMaxH(vf) && maxh>=PelyxGetMaxH(vf));
  // Going past the file's own maxh needs a pattern with a brace in it.
  if (maxh > PelyxGetMaxH(vf) && !strchr(vf->bitmask_pattern, '{')) return 0;
  if (!QueryLevelsFit(vf->bitmask, maxh)) return 0;
  // Works on copies, so a failure halfway leaves the query as it was.
  PelyxBox user_box = query->user_box, aligned_box = query->aligned_box;
  for (int h = query->maxh + 1; h <= maxh; h++) {
    const int axis = vf->bitmask[h];
    if (!DoubleAlong(&user_box, axis) || !DoubleAlong(&aligned_box, axis)) return 0;
  }
  if (query->maxh < maxh) query->maxh = maxh;
  query->user_box = user_box;
  query->aligned_box = aligned_box;
  // The sample counts stay the same while the box has grown, so the spacing must be derived again:
  // corners 4 and 20 become 8 and 40 after one level on that axis.
  query->shift = PelyxGetShift(aligned_box, query->nsamples);
  return 1;
}

static int Exec(PelyxFile* file, PelyxAccess* access, PelyxQuery* query, int write,
                PelyxData data) {
  // The status is set before the executor runs, so that a failure it records is what the caller
  // gets back.
  query->status = PELYX_QUERY_RUNNING;
  if (query->mode == PELYX_QUERY_FASTLOOP)
    ExecFastLoopQuery(file, access, query, write, data);
  else if (query->mode == PELYX_QUERY_LOCBYLOC && access)
    ExecLocQuery(file, access, query, write, data);
  else
    query->status = PELYX_QUERY_FAILED;
  return query->status;
}

int PelyxRead(PelyxFile* file, PelyxAccess* access, PelyxQuery* query, PelyxData data) {
  return Exec(file, access, query, 0, data);
}

int PelyxWrite(PelyxFile* file, PelyxAccess* access, PelyxQuery* query, PelyxData data) {
  return Exec(file, access, query, 1, data);
}

void ExecFastLoopQuery(PelyxFile* file, PelyxAccess* access, PelyxQuery* query, int write,
                       PelyxData data) {
  if (!access || access->bitsperblock < 0 || access->bitsperblock > 30 || !data.field) {
    query->status = PELYX_QUERY_FAILED;
    return;
  }
  const PelyxField* field = data.field;
  const int64_t n = (int64_t)1 << access->bitsperblock;
  const int64_t bytes = PelyxGetByteSize(field->dtype, field->ndtype, n);
  const int64_t bits = field->bitfield ? PelyxGetByteSize(1, 1, n) : 0;
  // The block's buffersize is an int, so a larger block is refused before anything is allocated.
  if (bytes > INT_MAX) {
    query->status = PELYX_QUERY_FAILED;
    return;
  }
  void* buffer = bytes ? PelyxMalloc((size_t)bytes) : nullptr;
  unsigned char* bitfield = bits ? (unsigned char*)PelyxMalloc((size_t)bits) : nullptr;
  // A zero size leaves its pointer null on purpose; only a null pointer with a nonzero size is a
  // failed allocation.
  if ((bytes && !buffer) || (bits && !bitfield)) {
    query->status = PELYX_QUERY_FAILED;
  } else {
    if (buffer) memset(buffer, 0, (size_t)bytes);
    if (bitfield) memset(bitfield, 0, (size_t)bits);
    PelyxData block = data;
    // Address -1 and ok 0 mark the block as holding nothing yet.
    block.from = block.to = (PelyxAddress)-1;
    block.ok = 0;
    block.buffersize = (int)bytes;
    block.bitfieldsize = (int)bits;
    block.buffer = buffer;
    block.bitfield = bitfield;
    PelyxFastLoopOwnBlock(file, access, access->bitsperblock, query, write, data, block);
  }
  // Reached after a failed allocation too, so the buffer that was obtained is still released.
  if (buffer) PelyxRelease(buffer);
  if (bitfield) PelyxRelease(bitfield);
}
