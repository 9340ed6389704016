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

// Copies a run of n samples: the query index starts at i and moves by step[j] after sample j,
// the block index starts at k and moves by one.
template <int Bytes, bool Write, bool Bits>
void CopyRun(const Buffers& b, int64_t i, int64_t k, int n, const int64_t* step) {
  const int dtype = b.dtype, ndtype = b.ndtype;
  unsigned char* const query = b.query;
  unsigned char* const query_bits = b.query_bits;
  unsigned char* const block = b.block;
  unsigned char* const block_bits = b.block_bits;
  for (int j = 0; j < n; j++, k++) {
    if constexpr (!Write && !Bits) {
      CopySample<Bytes>(dtype, ndtype, query, i, block, k);
    } else if constexpr (!Write) {
      if (BitAt(block_bits, k)) {
        CopySample<Bytes>(dtype, ndtype, query, i, block, k);
        SetBit(query_bits, i);
      }
    } else if constexpr (!Bits) {
      CopySample<Bytes>(dtype, ndtype, block, k, query, i);
    } else {
      if (BitAt(query_bits, i)) {
        CopySample<Bytes>(dtype, ndtype, block, k, query, i);
        SetBit(block_bits, k);
      }
    }
    i += step[j];
  }
}

using RunCopier = void (*)(const Buffers&, int64_t, int64_t, int, const int64_t*);

template <int Bytes>
RunCopier SelectMode(int write, int bits) {
  if (write) return bits ? CopyRun<Bytes, true, true> : CopyRun<Bytes, true, false>;
  return bits ? CopyRun<Bytes, false, true> : CopyRun<Bytes, false, false>;
}

RunCopier SelectCopier(int samplebits, int write, int bits) {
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

inline int Inside(const PelyxBox& b, const PelyxBox& ibox) {
  for (int a = 0; a < 5; a++)
    if (b.p1[a] < ibox.p1[a] || b.p2[a] > ibox.p2[a]) return 0;
  return 1;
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
    copy_ = SelectCopier(PelyxGetBitSize(field->dtype, field->ndtype, 1), write, keep_bits_);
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

  int64_t IndexOf(const int64_t* p) const {
    int64_t i = 0;
    for (int a = 0; a < 5; a++)
      i += ((p[a] - query_->aligned_box.p1[a]) >> query_->shift[a]) * query_->stride[a];
    return i;
  }

  // Query index steps of a run of n samples starting at position p1 (level l's steps, cache c).
  const int64_t* RunSteps(const PelyxFastLoopCache* c, const PelyxPoint& zshift, PelyxPoint p1,
                          int n) {
    if (aligned_) {
      // The level's samples lie on the query's grid: the steps are the same for every run.
      for (; steps_built_ < n; steps_built_++) {
        int64_t s = 0;
        for (int a = 0; a < c->ndim; a++) s += c->delta[steps_built_][a] * factor_[a];
        steps_[steps_built_] = s;
      }
      return steps_;
    }
    int64_t p[5];
    for (int a = 0; a < 5; a++) p[a] = p1[a];
    int64_t i = IndexOf(p);
    for (int j = 0; j < n; j++) {
      for (int a = 0; a < c->ndim; a++) p[a] += c->delta[j][a] * ((int64_t)1 << zshift[a]);
      const int64_t next = IndexOf(p);
      steps_[j] = next - i;
      i = next;
    }
    return steps_;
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
    const PelyxAddress limit = std::min((PelyxAddress)std::min(c->num, kMaxRun), blocksamples_);

    aligned_ = 1;
    steps_built_ = 0;
    for (int a = 0; a < 5; a++) {
      const int s = query_->shift[a];
      const int64_t offset = (int64_t)zbox.p1[a] - query_->aligned_box.p1[a];
      if (zshift[a] < s || (offset & (((int64_t)1 << s) - 1))) aligned_ = 0;
      else factor_[a] = ((int64_t)1 << (zshift[a] - s)) * query_->stride[a];
    }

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
      if (n > limit || !Inside(item.box, ibox)) {
        const int a = bitmask[item.depth], s = half_[item.depth];
        Item upper = {item.depth + 1, item.box}, lower = {item.depth + 1, item.box};
        upper.box.p1[a] += s;
        lower.box.p2[a] -= s;
        stack[top++] = upper;
        stack[top++] = lower;
        continue;
      }
      if (hz < block_.from || hz >= block_.to) {
        if (!ChangeBlock(hz)) return 0;
      }
      if (write_ || block_.ok) {
        int64_t p[5];
        for (int a = 0; a < 5; a++) p[a] = item.box.p1[a];
        const int64_t* steps = RunSteps(c, zshift, item.box.p1, (int)n);
        copy_(buffers_, IndexOf(p), (int64_t)(hz - block_.from), (int)n, steps);
      }
      hz += n;
    }
    return 1;
  }

  PelyxFile* file_;
  PelyxAddress blocksamples_;
  Buffers buffers_;
  int keep_bits_;
  RunCopier copy_;
  PelyxFastLoopCache* cache_[513];
  int half_[kLevels];
  int aligned_ = 0;
  int steps_built_ = 0;
  int64_t factor_[5] = {0, 0, 0, 0, 0};
  int64_t steps_[kMaxRun];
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
