// Box traversal: walks the levels of a box query in HZ order and copies runs of consecutive
// samples between the blocks of a block store and the query's buffer.
#include <string.h>

#include <algorithm>

#include "pelyx_blockwalk.h"

namespace {

// Levels 0 to 63: the most that 64-bit addresses allow (QueryLevelsFit).
constexpr int kLevels = 64;
// The longest run: a fastloop cache holds at most 1024 steps.
constexpr int kMaxRun = 1024;

// A subtree of the level being walked: the samples sharing their leading depth - 1 offset bits.
struct Item {
  int depth;
  PelyxBox box;
};

struct Buffers {
  int dtype, ndtype;
  unsigned char* query;
  unsigned char* query_bits;
  unsigned char* block;
  unsigned char* block_bits;
};

// Bytes 0 stands for any width that is not a whole number of 1, 2, 3, 4 or 8 bytes.
template <int Bytes>
inline void CopySample(int dtype, int ndtype, unsigned char* dst, int64_t dst_index,
                       const unsigned char* src, int64_t src_index) {
  if constexpr (Bytes == 0)
    PelyxCopySamples(dtype, ndtype, 1, dst, dst_index, src, src_index);
  else
    memcpy(dst + dst_index * Bytes, src + src_index * Bytes, Bytes);
}

// Copies a whole run of n samples: block offset k + j, query index i + index[j].
template <int Bytes, bool Write, bool Bits>
void CopyRun(const Buffers& b, int64_t i, int64_t k, int n, const int64_t* index) {
  const int dtype = b.dtype, ndtype = b.ndtype;
  unsigned char* const query = b.query;
  unsigned char* const query_bits = b.query_bits;
  unsigned char* const block = b.block;
  unsigned char* const block_bits = b.block_bits;
  for (int j = 0; j < n; j++) {
    const int64_t ii = i + index[j], kk = k + j;
    if constexpr (!Write && !Bits) {
      CopySample<Bytes>(dtype, ndtype, query, ii, block, kk);
    } else if constexpr (!Write) {
      if (BitAt(block_bits, kk)) {
        CopySample<Bytes>(dtype, ndtype, query, ii, block, kk);
        SetBit(query_bits, ii);
      }
    } else if constexpr (!Bits) {
      CopySample<Bytes>(dtype, ndtype, block, kk, query, ii);
    } else {
      if (BitAt(query_bits, ii)) {
        CopySample<Bytes>(dtype, ndtype, block, kk, query, ii);
        SetBit(block_bits, kk);
      }
    }
  }
}

// A run of consecutive HZ addresses of one level, clipped to the query: its samples form a grid
// of count[a] samples along each axis a. A sample's offset in the block is the run's first
// offset plus its axes' entries of block[a], its index in the query's buffer the sum of its axes'
// entries of query[a].
struct Grid {
  int count[5];
  const int32_t* block[5];
  const int64_t* query[5];
};

// Copies the grid's samples, x innermost so that the query's buffer fills in its own order.
template <int Bytes, bool Write, bool Bits>
void CopyGrid(const Buffers& b, const Grid& g, int64_t k) {
  const int dtype = b.dtype, ndtype = b.ndtype;
  unsigned char* const query = b.query;
  unsigned char* const query_bits = b.query_bits;
  unsigned char* const block = b.block;
  unsigned char* const block_bits = b.block_bits;
  const int32_t* const block0 = g.block[0];
  const int64_t* const query0 = g.query[0];
  const int count0 = g.count[0];
  for (int u4 = 0; u4 < g.count[4]; u4++)
    for (int u3 = 0; u3 < g.count[3]; u3++)
      for (int u2 = 0; u2 < g.count[2]; u2++)
        for (int u1 = 0; u1 < g.count[1]; u1++) {
          const int64_t row_k =
              k + g.block[4][u4] + g.block[3][u3] + g.block[2][u2] + g.block[1][u1];
          const int64_t row_i = g.query[4][u4] + g.query[3][u3] + g.query[2][u2] + g.query[1][u1];
          for (int u0 = 0; u0 < count0; u0++) {
            const int64_t kk = row_k + block0[u0], i = row_i + query0[u0];
            if constexpr (!Write && !Bits) {
              CopySample<Bytes>(dtype, ndtype, query, i, block, kk);
            } else if constexpr (!Write) {
              if (BitAt(block_bits, kk)) {
                CopySample<Bytes>(dtype, ndtype, query, i, block, kk);
                SetBit(query_bits, i);
              }
            } else if constexpr (!Bits) {
              CopySample<Bytes>(dtype, ndtype, block, kk, query, i);
            } else {
              if (BitAt(query_bits, i)) {
                CopySample<Bytes>(dtype, ndtype, block, kk, query, i);
                SetBit(block_bits, kk);
              }
            }
          }
        }
}

// The copies of one sample width, mode and validity bits.
struct Copiers {
  void (*run)(const Buffers&, int64_t, int64_t, int, const int64_t*);
  void (*grid)(const Buffers&, const Grid&, int64_t);
};

template <int Bytes, bool Write, bool Bits>
Copiers CopiersOf() {
  return {CopyRun<Bytes, Write, Bits>, CopyGrid<Bytes, Write, Bits>};
}

template <int Bytes>
Copiers SelectMode(int write, int bits) {
  if (write) return bits ? CopiersOf<Bytes, true, true>() : CopiersOf<Bytes, true, false>();
  return bits ? CopiersOf<Bytes, false, true>() : CopiersOf<Bytes, false, false>();
}

Copiers SelectCopiers(int samplebits, int write, int bits) {
  switch (samplebits) {
    case 8: return SelectMode<1>(write, bits);
    case 16: return SelectMode<2>(write, bits);
    case 24: return SelectMode<3>(write, bits);
    case 32: return SelectMode<4>(write, bits);
    case 64: return SelectMode<8>(write, bits);
    default: return SelectMode<0>(write, bits);
  }
}

inline int Misses(const PelyxBox& b, const PelyxBox& ibox) {
  for (int a = 0; a < 5; a++)
    if (b.p1[a] > ibox.p2[a] || b.p2[a] < ibox.p1[a]) return 1;
  return 0;
}

class FastLoop : BlockWalk {
 public:
  FastLoop(PelyxFile* file, PelyxAccess* access, int bitsperblock, PelyxQuery* query, int write,
           PelyxData data, PelyxData block)
      : BlockWalk(access, query, write, block), file_(file),
        blocksamples_((PelyxAddress)1 << bitsperblock) {
    const PelyxField* field = data.field;
    buffers_ = {field->dtype, field->ndtype, (unsigned char*)data.buffer, data.bitfield,
                (unsigned char*)block.buffer, block.bitfield};
    keep_bits_ = field->bitfield;
    copy_ = SelectCopiers(PelyxGetBitSize(field->dtype, field->ndtype, 1), write, keep_bits_);
    memcpy(cache_, file->fastloop_cache, sizeof(cache_));
    for (int h = 1; h <= LastLevel(); h++)
      half_[h] = PelyxZDelta(file->bitmask, query->maxh, h)[(int)file->bitmask[h]] >> 1;
  }

  void Run() {
    int done = 1;
    for (int l = query_->currenth + 1; done && l <= LastLevel(); l++) {
      if (l >= 0) done = WalkLevel(l);
      if (done) query_->currenth = l;
    }
    // Levels past the query's maxh hold no sample: they are passed as empty.
    if (done && query_->currenth < query_->toh) query_->currenth = query_->toh;
    if (done) {
      if (write_ && Loaded() && access_) Store();
      query_->status = PELYX_QUERY_FINISHED;
    }
    for (int l = 0; l <= LastLevel(); l++)
      if (cache_[l] && !file_->fastloop_cache[l]) PelyxDestroyFastLoopCache(file_, cache_[l]);
    if (access_) FlushAndSettle("box");
  }

 private:
  int LastLevel() const { return std::min(query_->toh, query_->maxh); }
  // Loads the block holding hz; 0 when the walk ends (abort, or no access to load it from).
  int ChangeBlock(PelyxAddress hz) {
    if (!access_) return Fail();
    return BlockWalk::ChangeBlock(hz, blocksamples_, keep_bits_);
  }

  // Tables of level l's runs of up to limit samples, whose samples lie 1 << zshift apart, each
  // used by a shorter run as a prefix (bit k of a run's offset belongs to axis
  // bitmask[l - 1 - k]). spread_[a]: for index u along axis a, u's bits placed where the
  // offset bits of axis a lie. run_index_: for each offset, the sample's query index less the
  // index of the run's first sample.
  void Spread(int l, PelyxAddress limit, const PelyxPoint& zshift) {
    int bits[5] = {0, 0, 0, 0, 0};
    int32_t* next = spread_table_;
    for (int a = 0; a < 5; a++) spread_[a] = nullptr;
    for (int k = 0; ((PelyxAddress)1 << k) < limit; k++) bits[(int)file_->bitmask[l - 1 - k]]++;
    for (int a = 0; a < 5; a++) {
      spread_[a] = next;
      next += (int64_t)1 << bits[a];
      spread_[a][0] = 0;
    }
    int t[5] = {0, 0, 0, 0, 0};
    run_index_[0] = 0;
    for (int k = 0; ((PelyxAddress)1 << k) < limit; k++) {
      const int a = file_->bitmask[l - 1 - k];
      const int64_t factor = ((int64_t)query_->stride[a] << (zshift[a] - query_->shift[a]))
                             << t[a];
      const int64_t half = (int64_t)1 << t[a]++;
      for (int64_t u = 0; u < half; u++) spread_[a][half + u] = spread_[a][u] + (1 << k);
      for (int64_t j = 0; j < ((int64_t)1 << k); j++)
        run_index_[((int64_t)1 << k) + j] = run_index_[j] + factor;
    }
  }

  // Where the run with bounding box b (samples 1 << zshift apart) meets ibox.
  enum Cover { kNone, kPart, kWhole };

  // The run's cover of ibox; for kPart, its clipped grid in g.
  Cover Clip(const PelyxBox& b, const PelyxBox& ibox, const PelyxPoint& zshift, Grid* g) {
    int64_t lo[5], hi[5];
    int whole = 1;
    for (int a = 0; a < 5; a++) {
      const int z = zshift[a];
      const int64_t p = b.p1[a], step = (int64_t)1 << z;
      lo[a] = p >= ibox.p1[a] ? 0 : (ibox.p1[a] - p + step - 1) >> z;
      hi[a] = (std::min(b.p2[a], ibox.p2[a]) - p) >> z;
      if (lo[a] > hi[a]) return kNone;
      whole &= lo[a] == 0 && hi[a] == ((b.p2[a] - p) >> z);
    }
    if (whole) return kWhole;
    int64_t* next = query_table_;
    for (int a = 0; a < 5; a++) {
      const int z = zshift[a], shift = query_->shift[a];
      const int64_t p = b.p1[a], origin = query_->aligned_box.p1[a], stride = query_->stride[a];
      g->count[a] = (int)(hi[a] - lo[a] + 1);
      g->block[a] = spread_[a] + lo[a];
      g->query[a] = next;
      for (int64_t u = lo[a]; u <= hi[a]; u++) *next++ = ((p + (u << z) - origin) >> shift) * stride;
    }
    return kPart;
  }

  int64_t IndexOf(const PelyxPoint& p) const {
    int64_t i = 0;
    for (int a = 0; a < 5; a++)
      i += (((int64_t)p[a] - query_->aligned_box.p1[a]) >> query_->shift[a]) * query_->stride[a];
    return i;
  }

  int WalkLevel(int l) {
    const char* bitmask = file_->bitmask;
    const int maxh = query_->maxh;
    const PelyxBox zbox = PelyxZBox(bitmask, maxh, l);
    const PelyxPoint zshift = PelyxZShift(bitmask, maxh, l);
    PelyxAddress hz = PelyxHZAddress(bitmask, maxh, PelyxZStart(bitmask, maxh, l));
    const PelyxBox ibox = PelyxGetBoxIntersection(query_->aligned_box, zbox);
    if (!PelyxIsValidBox(ibox)) return 1;
    if (!cache_[l]) cache_[l] = PelyxCreateFastLoopCache(file_, l - 1, nullptr);
    if (!cache_[l]) return Fail();
    const PelyxFastLoopCache* c = cache_[l];
    PelyxAddress limit = std::min((PelyxAddress)std::min(c->num, kMaxRun), blocksamples_);
    // Samples closer than the query's grid can share an index; one sample per run keeps them in
    // HZ order, so that the last one still wins.
    for (int a = 0; a < 5; a++)
      if (zshift[a] < query_->shift[a]) limit = 1;
    Spread(l, limit, zshift);

    Item stack[kLevels + 1];
    int top = 0;
    stack[top++] = {l ? 1 : 0, zbox};
    while (top) {
      const Item item = stack[--top];
      if (Stopped()) return 0;
      const PelyxAddress n = (PelyxAddress)1 << (l - item.depth);
      if (Misses(item.box, ibox)) {
        hz += n;
        continue;
      }
      if (n > limit) {
        const int a = bitmask[item.depth], s = half_[item.depth];
        Item upper = {item.depth + 1, item.box}, lower = {item.depth + 1, item.box};
        upper.box.p1[a] += s;
        lower.box.p2[a] -= s;
        stack[top++] = upper;
        stack[top++] = lower;
        continue;
      }
      Grid grid;
      const Cover cover = Clip(item.box, ibox, zshift, &grid);
      if (cover != kNone) {
        if (hz < block_.from || hz >= block_.to) {
          if (!ChangeBlock(hz)) return 0;
        }
        const int64_t k = (int64_t)(hz - block_.from);
        if (cover == kWhole && (write_ || block_.ok))
          copy_.run(buffers_, IndexOf(item.box.p1), k, (int)n, run_index_);
        else if (write_ || block_.ok)
          copy_.grid(buffers_, grid, k);
      }
      hz += n;
    }
    return 1;
  }

  PelyxFile* file_;
  PelyxAddress blocksamples_;
  Buffers buffers_;
  int keep_bits_;
  Copiers copy_;
  PelyxFastLoopCache* cache_[513];
  int half_[kLevels];
  int32_t* spread_[5];
  // Per axis at most as many entries as a run has samples, plus one for each axis.
  int32_t spread_table_[kMaxRun + 5];
  int64_t query_table_[kMaxRun + 5];
  int64_t run_index_[kMaxRun];
};

}  // namespace

void PelyxFastLoop(PelyxFile* file, PelyxAccess* access, int bitsperblock, PelyxQuery* query,
                   int write, PelyxData data, PelyxData block) {
  const PelyxField* field = data.field;
  const int64_t bytes = PelyxGetByteSize(field->dtype, field->ndtype, query->totsamples);
  const int64_t bits = field->bitfield ? PelyxGetByteSize(1, 1, query->totsamples) : 0;
  // Sizes above INT_MAX never pass: buffersize and bitfieldsize are ints.
  if (!PelyxIsValidBox(query->aligned_box) || (bytes && !data.buffer) ||
      (bits && !data.bitfield) || data.buffersize < bytes || data.bitfieldsize < bits ||
      !QueryGridFits(query) || !QueryLevelsFit(file->bitmask, query->maxh) || bitsperblock < 0 ||
      bitsperblock > 30) {
    query->status = PELYX_QUERY_FAILED;
    return;
  }
  FastLoop(file, access, bitsperblock, query, write, data, block).Run();
}
