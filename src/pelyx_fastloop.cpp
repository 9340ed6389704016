// Box traversal: walks the levels of a box query in HZ order and copies runs of consecutive
// samples between the blocks of a block store and the query's buffer, samples of 1, 2 or 4 bytes
// in groups of 256 through vector shuffles.
#include <string.h>

#include <algorithm>

#include "pelyx_blockwalk.h"
#include "pelyx_groupshuffle.h"
#include "pelyx_simd.h"

namespace {

// Levels 0 to 63: the most that 64-bit addresses allow (QueryLevelsFit).
constexpr int kLevels = 64;
// Room for the block-offset tables of one level's runs: a run grows while the tables of its
// axes, one entry per index along each, fit.
constexpr int kSpreadRoom = 4096;
// The longest run: 2^16 samples, a block of the default size.
constexpr int kMaxRunBits = 16;
// A whole run copied in HZ order takes the query index of its offset j from two tables, one
// indexed by j's low kLowBits bits and one by the others.
constexpr int kLowBits = 10;
// How many groups ahead a run copied in groups asks for the query rows it gathers or, when the
// query's buffer is larger than kFarBytes (its lines mostly out of the caches), fills.
constexpr int kGroupsAhead = 3;
constexpr int64_t kFarBytes = 4 << 20;
// A disk store asked for parts of a block reads those closer than kGapBytes as one, and runs
// partly inside the box are split down to kPartBytes to find their parts.
constexpr int64_t kGapBytes = 8192;
constexpr int64_t kPartBytes = 4096;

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

// A run of consecutive HZ addresses of one level, clipped to the query: its samples form a grid
// of count[a] samples along each axis a. A sample's offset in the block is the offset of the
// grid's first sample plus its axes' entries of block[a]; its index in the query's buffer is
// start plus, per axis, its index along the axis times step[a].
struct Grid {
  int count[5];
  const int32_t* block[5];
  int64_t start;
  int64_t step[5];
  int whole;  // every sample of the run lies inside
};

// Stores a whole run of n samples into the block in HZ order, which keeps the block's writes in
// its own order: block offset k + j, query index i + low[j & low mask] + high[j >> kLowBits].
// While it stores one part of 2^kLowBits samples it asks for the query samples of the part
// ahead parts later.
template <int Bytes, bool Bits>
void StoreRun(const Buffers& b, int64_t i, int64_t k, int64_t n, const int64_t* low,
              const int64_t* high, int64_t ahead) {
  const int dtype = b.dtype, ndtype = b.ndtype;
  unsigned char* const query = b.query;
  unsigned char* const query_bits = b.query_bits;
  unsigned char* const block = b.block;
  unsigned char* const block_bits = b.block_bits;
  const int64_t part = std::min(n, (int64_t)1 << kLowBits), parts = n / part;
  for (int64_t h = 0; h < parts; h++, k += part) {
    const int64_t row = i + high[h];
    const int64_t later = h + ahead < parts ? i + high[h + ahead] : row;
    for (int64_t j = 0; j < part; j++) {
      if constexpr (Bytes > 0)
        __builtin_prefetch((const void*)((uintptr_t)query + (uintptr_t)((later + low[j]) * Bytes)));
      const int64_t ii = row + low[j], kk = k + j;
      if constexpr (!Bits) {
        CopySample<Bytes>(dtype, ndtype, block, kk, query, ii);
      } else if (BitAt(query_bits, ii)) {
        CopySample<Bytes>(dtype, ndtype, block, kk, query, ii);
        SetBit(block_bits, kk);
      }
    }
  }
}

// Copies the grid's samples, x innermost so that the query's buffer fills in its own order.
template <int Bytes, bool Write, bool Bits>
void CopyGrid(const Buffers& b, const Grid& g, int64_t k) {
  const int dtype = b.dtype, ndtype = b.ndtype;
  unsigned char* const query = b.query;
  unsigned char* const query_bits = b.query_bits;
  unsigned char* const block = b.block;
  unsigned char* const block_bits = b.block_bits;
  const int32_t* const block0 = g.block[0];
  const int count0 = g.count[0];
  const int64_t step0 = g.step[0];
  for (int u4 = 0; u4 < g.count[4]; u4++)
    for (int u3 = 0; u3 < g.count[3]; u3++)
      for (int u2 = 0; u2 < g.count[2]; u2++)
        for (int u1 = 0; u1 < g.count[1]; u1++) {
          const int64_t row_k =
              k + g.block[4][u4] + g.block[3][u3] + g.block[2][u2] + g.block[1][u1];
          int64_t i = g.start + u4 * g.step[4] + u3 * g.step[3] + u2 * g.step[2] + u1 * g.step[1];
          // The first and last samples of the row two rows on, asked for early: the query's
          // buffer is written far more widely than the block is read.
          if constexpr (!Write && Bytes > 0) {
            const uintptr_t next = (uintptr_t)query + (uintptr_t)((i + 2 * g.step[1]) * Bytes);
            __builtin_prefetch((const void*)next, 1);
            __builtin_prefetch((const void*)(next + (uintptr_t)((count0 - 1) * step0 * Bytes)), 1);
          }
          if constexpr (!Write && !Bits && Bytes > 0) {
            if (step0 == 1) {
              // A row of neighbours in the query: one store after the other.
              unsigned char* const to = query + i * Bytes;
              const unsigned char* const from = block + row_k * Bytes;
#pragma GCC unroll 8
              for (int u0 = 0; u0 < count0; u0++)
                memcpy(to + u0 * Bytes, from + (int64_t)block0[u0] * Bytes, Bytes);
              continue;
            }
          }
          for (int u0 = 0; u0 < count0; u0++, i += step0) {
            const int64_t kk = row_k + block0[u0];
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

// The copies of one sample width, mode and validity bits; store_run only in write mode.
struct Copiers {
  void (*grid)(const Buffers&, const Grid&, int64_t);
  void (*store_run)(const Buffers&, int64_t, int64_t, int64_t, const int64_t*, const int64_t*,
                    int64_t);
};

template <int Bytes>
Copiers SelectMode(int write, int bits) {
  if (write)
    return bits ? Copiers{CopyGrid<Bytes, true, true>, StoreRun<Bytes, true>}
                : Copiers{CopyGrid<Bytes, true, false>, StoreRun<Bytes, false>};
  return {bits ? CopyGrid<Bytes, false, true> : CopyGrid<Bytes, false, false>, nullptr};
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

inline int Inside(const PelyxBox& b, const PelyxBox& ibox) {
  for (int a = 0; a < 5; a++)
    if (b.p1[a] < ibox.p1[a] || b.p2[a] > ibox.p2[a]) return 0;
  return 1;
}

class FastLoop : BlockWalk {
 public:
  // own_block: the block buffers serve the walk alone.
  FastLoop(PelyxFile* file, PelyxAccess* access, int bitsperblock, PelyxQuery* query, int write,
           PelyxData data, PelyxData block, int own_block)
      : BlockWalk(access, query, write, block), file_(file),
        blocksamples_((PelyxAddress)1 << bitsperblock) {
    const PelyxField* field = data.field;
    buffers_ = {field->dtype, field->ndtype, (unsigned char*)data.buffer, data.bitfield,
                (unsigned char*)block.buffer, block.bitfield};
    keep_bits_ = field->bitfield;
    const int samplebits = PelyxGetBitSize(field->dtype, field->ndtype, 1);
    copy_ = SelectCopiers(samplebits, write, keep_bits_);
    sample_bytes_ = samplebits / 8;
    query_end_ = buffers_.query + data.buffersize;
    prefetch_rows_ = write || data.buffersize > kFarBytes;
    simd_level_ = SimdLevelInForce();
    use_groups_ = (samplebits == 8 || samplebits == 16 || samplebits == 32) && !keep_bits_ &&
                  GroupCopiesOn();
    want_parts_ = own_block && !write && !keep_bits_ && samplebits > 0 && samplebits % 8 == 0 &&
                  PelyxWantBlockParts(access, nullptr);
    part_samples_ = want_parts_ ? std::max(kPartBytes / sample_bytes_, (int64_t)1) : 0;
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
  // whole: the run of n samples that needs it lies wholly inside the box.
  int ChangeBlock(PelyxAddress hz, PelyxAddress n, int whole) {
    if (!access_) return Fail();
    if (want_parts_) PelyxWantBlockParts(access_, &parts_);
    return BlockWalk::ChangeBlock(hz, blocksamples_, keep_bits_,
                                  write_ && !keep_bits_ && whole && n == blocksamples_);
  }

  // Plans the parts of the block holding hz that the walk of level l copies from: the run of
  // item, at hz, then those of the items on the stack up to the block's end, split down to
  // part_samples_ where they reach out of the box; all of the block past the level's end.
  void PlanParts(int l, const Item& item, const Item* stack, int top, PelyxAddress hz,
                 const PelyxBox& ibox, PelyxAddress limit) {
    const PelyxAddress from = hz & ~(blocksamples_ - 1), to = from + blocksamples_;
    Item plan[kLevels + 1];
    memcpy(plan, stack, sizeof(Item) * (size_t)top);
    plan[top++] = item;
    parts_.count = 0;
    while (top && hz < to) {
      const Item next = plan[--top];
      const PelyxAddress n = (PelyxAddress)1 << (l - next.depth);
      if (Misses(next.box, ibox)) {
        hz += n;
      } else if (n > limit || (n > (PelyxAddress)part_samples_ && !Inside(next.box, ibox))) {
        Split(next, plan, &top);
      } else {
        AddPart((int64_t)(hz - from), (int64_t)n);
        hz += n;
      }
    }
    if (hz < to) AddPart((int64_t)(hz - from), (int64_t)(to - hz));
  }

  void AddPart(int64_t offset, int64_t n) {
    int& count = parts_.count;
    if (count && ((offset - parts_.to[count - 1]) * sample_bytes_ < kGapBytes ||
                  count == kBlockParts)) {
      parts_.to[count - 1] = offset + n;
      return;
    }
    parts_.from[count] = offset;
    parts_.to[count++] = offset + n;
  }

  // Pushes the two halves of item, the lower one on top: it holds the first half of the run.
  void Split(const Item& item, Item* stack, int* top) const {
    const int a = file_->bitmask[item.depth], s = half_[item.depth];
    Item upper = {item.depth + 1, item.box}, lower = {item.depth + 1, item.box};
    upper.box.p1[a] += s;
    lower.box.p2[a] -= s;
    stack[(*top)++] = upper;
    stack[(*top)++] = lower;
  }

  // Prepares the runs of level l, whose samples lie 1 << zshift apart; returns the longest run.
  // A run of 2^m samples is a subtree whose m low offset bits vary; bit k belongs to axis
  // bitmask[l - 1 - k], so a shorter run's tables are prefixes of a longer one's. spread_[a]
  // maps an index u along axis a to the offset that u's bits make in those places; step_[a]
  // is the query index step between neighbours along a. In write mode run_low_ and run_high_
  // give the query index, less the run's first, of each offset, and store_ahead_ the distance
  // in parts that StoreRun asks ahead. Runs of samples of 1, 2 or 4 bytes without validity bits
  // go in groups of 256 samples.
  PelyxAddress Spread(int l, const PelyxPoint& zshift) {
    int bits[5] = {0, 0, 0, 0, 0};
    int64_t room = 5;
    int m = 0;
    // Samples closer than the query's grid can share an index; runs of one sample keep them in
    // HZ order, so that the last one still wins.
    int separate = 1;
    for (int a = 0; a < 5; a++) separate &= zshift[a] >= query_->shift[a];
    if (separate)
      for (; m < kMaxRunBits && m < l - 1 && ((PelyxAddress)2 << m) <= blocksamples_; m++) {
        const int a = file_->bitmask[l - 1 - m];
        if (room + ((int64_t)1 << bits[a]) > kSpreadRoom) break;
        room += (int64_t)1 << bits[a]++;
      }
    int32_t* next = spread_table_;
    for (int a = 0; a < 5; a++) {
      spread_[a] = next;
      next += (int64_t)1 << bits[a];
      spread_[a][0] = 0;
      step_[a] = separate ? (int64_t)query_->stride[a] << (zshift[a] - query_->shift[a]) : 0;
      bits[a] = 0;
    }
    run_low_[0] = run_high_[0] = 0;
    for (int k = 0; k < m; k++) {
      const int a = file_->bitmask[l - 1 - k];
      const int64_t weight = step_[a] << bits[a];
      const int64_t half = (int64_t)1 << bits[a]++;
      for (int64_t u = 0; u < half; u++) spread_[a][half + u] = spread_[a][u] + (1 << k);
      if (!write_) continue;
      int64_t* table = k < kLowBits ? run_low_ : run_high_;
      const int64_t filled = (int64_t)1 << (k < kLowBits ? k : k - kLowBits);
      for (int64_t j = 0; j < filled; j++) table[filled + j] = table[j] + weight;
    }
    // Twice the distance to the first part off the rows of x gives the rows time to arrive.
    store_ahead_ = 2;
    for (int k = kLowBits; k < m && !file_->bitmask[l - 1 - k]; k++) store_ahead_ *= 2;
    groups_ = use_groups_ && m >= kGroupBits ? (int64_t)1 << (m - kGroupBits) : 0;
    if (groups_) ChooseGroups(l, m);
    return (PelyxAddress)1 << m;
  }

  // Chooses the groups of 256 samples of level l's runs of 2^m samples: the six low offset bits
  // and two more, the next bits of x where the run has them (longer rows in the query).
  void ChooseGroups(int l, int m) {
    group_level_ = l;
    group_run_bits_ = m;
    groups_laid_out_ = 0;
    int chosen = 0;
    memset(in_group_, 0, sizeof(in_group_));
    for (int k = 0; k < kGroupBits - 2; k++) in_group_[bit_of_group_[chosen++] = k] = 1;
    for (int pass = 0; pass < 2; pass++)
      for (int k = kGroupBits - 2; k < m && chosen < kGroupBits; k++)
        if (!in_group_[k] && (pass || !file_->bitmask[l - 1 - k]))
          in_group_[bit_of_group_[chosen++] = k] = 1;
    std::sort(bit_of_group_ + kGroupBits - 2, bit_of_group_ + kGroupBits);
    for (int a = 0; a < 5; a++) group_axis_bits_[a] = 0;
    for (int j = 0; j < kGroupBits; j++)
      group_axis_bits_[group_axis_of_bit_[j] = file_->bitmask[l - 1 - bit_of_group_[j]]]++;
  }

  // Lays out the chosen groups when a run first needs them: the shuffle and, per axis, for a
  // group's index along the axis (in groups), its offset in the run and its first sample's place
  // in the query, less the run's first, in bytes; both add up over the axes. A run partly inside
  // walks the groups that meet the box, fastest along the axis of the lowest bit outside the
  // group; a run wholly inside takes them in the query's order (x fastest), whose offsets and
  // places are tabled too, so that the lines of the query that neighbouring groups share are
  // moved while in cache (the run's block lies in cache throughout). A level whose groups the
  // vector level cannot move copies its runs without them.
  void LayOutGroups() {
    const int l = group_level_, m = group_run_bits_, bytes = sample_bytes_;
    int64_t chunk[4];
    for (int c = 0; c < 4; c++)
      chunk[c] = ((c & 1) << bit_of_group_[6]) | ((c >> 1) << bit_of_group_[7]);
    groups_laid_out_ = 1;
    if (!BuildGroupShuffle(group_axis_of_bit_, step_, bytes, chunk, query_end_, simd_level_,
                           &shuffle_)) {
      groups_ = 0;
      return;
    }
    int bits[5] = {0, 0, 0, 0, 0}, order = 0, ordered[5] = {0, 0, 0, 0, 0};
    for (int a = 0; a < 5; a++) {
      group_offset_[a][0] = 0;
      group_origin_[a][0] = 0;
    }
    for (int k = kGroupBits - 2; k < m; k++) {
      if (in_group_[k]) continue;
      const int a = file_->bitmask[l - 1 - k];
      if (!ordered[a]++) group_axis_order_[order++] = a;
      const int half = 1 << bits[a]++;
      const int64_t origin = ((int64_t)half << group_axis_bits_[a]) * step_[a] * bytes;
      for (int u = 0; u < half; u++) {
        group_offset_[a][half + u] = group_offset_[a][u] + (bytes << k);
        group_origin_[a][half + u] = group_origin_[a][u] + origin;
      }
    }
    for (int a = 0; a < 5; a++)
      if (!ordered[a]) group_axis_order_[order++] = a;
    // The groups of runs wholly inside.
    for (int64_t g = 0; g < groups_; g++) {
      int u[5] = {0, 0, 0, 0, 0};
      int64_t rest = g;
      for (int a = 0; a < 5; a++) {
        u[a] = (int)(rest & ((1 << bits[a]) - 1));
        rest >>= bits[a];
      }
      run_group_offset_[g] = 0;
      run_group_origin_[g] = 0;
      for (int a = 0; a < 5; a++) {
        run_group_offset_[g] += group_offset_[a][u[a]];
        run_group_origin_[g] += group_origin_[a][u[a]];
      }
    }
  }

  // Copies a run group by group: groups wholly inside the box through the group shuffle, the
  // others on their part inside.
  void CopyInGroups(const Grid& g, int64_t k) {
    int64_t lo[5], hi[5], origin = g.start;
    int first[5], last[5], u[5];
    for (int a = 0; a < 5; a++) {
      lo[a] = g.block[a] - spread_[a];
      hi[a] = lo[a] + g.count[a] - 1;
      origin -= lo[a] * step_[a];
      u[a] = first[a] = (int)(lo[a] >> group_axis_bits_[a]);
      last[a] = (int)(hi[a] >> group_axis_bits_[a]);
    }
    unsigned char* const query = ByteAt(buffers_.query, origin * sample_bytes_);
    unsigned char* const run = buffers_.block + k * sample_bytes_;
    if (g.whole) return CopyWholeRunInGroups(query, run);
    // lead walks kGroupsAhead groups ahead of u, asking for their rows.
    int lead[5], leading = prefetch_rows_;
    memcpy(lead, u, sizeof(lead));
    for (int ahead = 0; ahead < kGroupsAhead && leading; ahead++)
      if ((leading = NextGroup(first, last, lead))) PrefetchGroupAt(query, lead);
    do {
      if (leading && (leading = NextGroup(first, last, lead))) PrefetchGroupAt(query, lead);
      int64_t offset = 0, at = 0;
      int whole = 1;
      for (int a = 0; a < 5; a++) {
        offset += group_offset_[a][u[a]];
        at += group_origin_[a][u[a]];
        const int64_t from = (int64_t)u[a] << group_axis_bits_[a];
        whole &= from >= lo[a] && from + (1 << group_axis_bits_[a]) - 1 <= hi[a];
      }
      if (!whole)
        CopyGroupPart(g, u, lo, hi, origin, k, ByteAt(query, at), run + offset);
      else if (write_)
        WriteGroup(shuffle_, ByteAt(query, at), run + offset);
      else
        ReadGroup(shuffle_, run + offset, ByteAt(query, at));
    } while (NextGroup(first, last, u));
  }

  // Steps u (in groups) to the next group of a run partly inside, within first..last along
  // each axis; 0 past the last.
  int NextGroup(const int* first, const int* last, int* u) const {
    for (int o = 0; o < 5; o++) {
      const int a = group_axis_order_[o];
      if (++u[a] <= last[a]) return 1;
      u[a] = first[a];
    }
    return 0;
  }

  // Asks for the rows of the group at index u of the run whose first sample's place is query.
  void PrefetchGroupAt(unsigned char* query, const int* u) const {
    int64_t at = 0;
    for (int a = 0; a < 5; a++) at += group_origin_[a][u[a]];
    PrefetchGroup(shuffle_, ByteAt(query, at), !write_);
  }

  // Copies every group of a run wholly inside the box; query and run point at the run's first
  // sample's place and the run's first sample.
  void CopyWholeRunInGroups(unsigned char* query, unsigned char* run) {
    for (int64_t group = 0; group < groups_; group++) {
      unsigned char* const at = ByteAt(query, run_group_origin_[group]);
      unsigned char* const block = run + run_group_offset_[group];
      // The rows lie all over the query's buffer: a later group's rows asked for early.
      if (prefetch_rows_ && group + kGroupsAhead < groups_)
        PrefetchGroup(shuffle_, ByteAt(query, run_group_origin_[group + kGroupsAhead]), !write_);
      if (write_)
        WriteGroup(shuffle_, at, block);
      else
        ReadGroup(shuffle_, block, at);
    }
  }

  // Copies the samples of the group at index u (in groups) that lie inside the run's indices
  // lo..hi; query and block point at the group's first sample. Level none, whose unpacks cost
  // more than a part saves, copies them sample by sample as a grid of the run g (origin: the
  // query index of the run's index 0 along every axis; k: its first sample in the block).
  void CopyGroupPart(const Grid& g, const int* u, const int64_t* lo, const int64_t* hi,
                     int64_t origin, int64_t k, unsigned char* query, unsigned char* block) {
    int from[5], to[5];
    for (int a = 0; a < 5; a++) {
      const int64_t first = (int64_t)u[a] << group_axis_bits_[a];
      from[a] = (int)std::max(lo[a] - first, (int64_t)0);
      to[a] = (int)std::min(hi[a] - first, ((int64_t)1 << group_axis_bits_[a]) - 1);
    }
    if (simd_level_ == kSimdNone) {
      Grid part = g;
      part.start = origin;
      part.whole = 0;
      for (int a = 0; a < 5; a++) {
        const int64_t first = ((int64_t)u[a] << group_axis_bits_[a]) + from[a];
        part.count[a] = to[a] - from[a] + 1;
        part.block[a] = spread_[a] + first;
        part.start += first * step_[a];
      }
      copy_.grid(buffers_, part, k);
    } else if (write_) {
      WriteGroupPart(shuffle_, query, block, from, to);
    } else {
      ReadGroupPart(shuffle_, block, query, from, to);
    }
  }

  // Whether a run is copied group by group: along every axis its part inside the box reaches
  // at least half a group (thinner parts, such as planes, copy faster sample by sample). On
  // level none a run cut by the box goes sample by sample unless its samples are bytes, whose
  // unpacks move the most samples each. Lays out the groups when a run first needs them.
  int ByGroups(const Grid& g) {
    if (!groups_ || (simd_level_ == kSimdNone && !g.whole && sample_bytes_ > 1)) return 0;
    for (int a = 0; a < 5; a++)
      if (g.count[a] < (1 << group_axis_bits_[a]) / 2) return 0;
    if (!groups_laid_out_) LayOutGroups();
    return groups_ != 0;
  }

  // Clips the run with bounding box b to ibox into g; 0 when no sample of the run lies inside.
  int Clip(const PelyxBox& b, const PelyxBox& ibox, const PelyxPoint& zshift, Grid* g) const {
    g->start = 0;
    g->whole = 1;
    for (int a = 0; a < 5; a++) {
      const int z = zshift[a];
      const int64_t p = b.p1[a], spacing = (int64_t)1 << z;
      const int64_t lo = p >= ibox.p1[a] ? 0 : (ibox.p1[a] - p + spacing - 1) >> z;
      const int64_t hi = (std::min(b.p2[a], ibox.p2[a]) - p) >> z;
      if (lo > hi) return 0;
      g->count[a] = (int)(hi - lo + 1);
      g->whole &= lo == 0 && hi == (b.p2[a] - p) >> z;
      g->block[a] = spread_[a] + lo;
      g->step[a] = step_[a];
      g->start += ((p + (lo << z) - query_->aligned_box.p1[a]) >> query_->shift[a]) *
                  query_->stride[a];
    }
    return 1;
  }

  int WalkLevel(int l) {
    const char* bitmask = file_->bitmask;
    const int maxh = query_->maxh;
    const PelyxBox zbox = PelyxZBox(bitmask, maxh, l);
    const PelyxPoint zshift = PelyxZShift(bitmask, maxh, l);
    PelyxAddress hz = PelyxHZAddress(bitmask, maxh, PelyxZStart(bitmask, maxh, l));
    const PelyxBox ibox = PelyxGetBoxIntersection(query_->aligned_box, zbox);
    if (!PelyxIsValidBox(ibox)) return 1;
    // A walked level has its fastloop cache, built for this walk when the descriptor has none,
    // though runs take their offsets from the per-axis tables of Spread.
    if (!cache_[l]) cache_[l] = PelyxCreateFastLoopCache(file_, l - 1, nullptr);
    if (!cache_[l]) return Fail();
    const PelyxAddress limit = Spread(l, zshift);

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
        Split(item, stack, &top);
        continue;
      }
      // The run lies in one block: runs are aligned to their length, which is at most a block's.
      Grid grid;
      if (Clip(item.box, ibox, zshift, &grid)) {
        if (hz < block_.from || hz >= block_.to) {
          if (want_parts_) PlanParts(l, item, stack, top, hz, ibox, limit);
          if (!ChangeBlock(hz, n, grid.whole)) return 0;
        }
        const int64_t k = (int64_t)(hz - block_.from);
        if ((write_ || block_.ok) && ByGroups(grid))
          CopyInGroups(grid, k);
        else if (write_ && grid.whole)
          copy_.store_run(buffers_, grid.start, k, (int64_t)n, run_low_, run_high_, store_ahead_);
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
  int32_t spread_table_[kSpreadRoom];
  int64_t step_[5];
  int64_t run_low_[(int64_t)1 << kLowBits];
  int64_t run_high_[(int64_t)1 << (kMaxRunBits - kLowBits)];
  int64_t store_ahead_;
  int sample_bytes_;
  unsigned char* query_end_;
  int prefetch_rows_;
  int simd_level_;
  int use_groups_;
  // Whether the store is asked for the parts of each block that the walk copies from.
  int want_parts_;
  int64_t part_samples_;
  PelyxBlockParts parts_;
  // Groups of the current level's runs, 0 when its runs are copied without them.
  int64_t groups_ = 0;
  GroupShuffle shuffle_;
  int32_t group_offset_[5][(int64_t)1 << (kMaxRunBits - kGroupBits)];
  int64_t group_origin_[5][(int64_t)1 << (kMaxRunBits - kGroupBits)];
  int group_axis_order_[5];
  int32_t run_group_offset_[(int64_t)1 << (kMaxRunBits - kGroupBits)];
  int64_t run_group_origin_[(int64_t)1 << (kMaxRunBits - kGroupBits)];
  int group_level_, group_run_bits_, groups_laid_out_;
  // The run's offset bit of each group bit and its axis; the group bits of each axis.
  int bit_of_group_[kGroupBits], group_axis_of_bit_[kGroupBits], in_group_[kMaxRunBits];
  int group_axis_bits_[5];
};

void RunFastLoop(PelyxFile* file, PelyxAccess* access, int bitsperblock, PelyxQuery* query,
                 int write, PelyxData data, PelyxData block, int own_block) {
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
  FastLoop(file, access, bitsperblock, query, write, data, block, own_block).Run();
}

}  // namespace

void PelyxFastLoop(PelyxFile* file, PelyxAccess* access, int bitsperblock, PelyxQuery* query,
                   int write, PelyxData data, PelyxData block) {
  RunFastLoop(file, access, bitsperblock, query, write, data, block, 0);
}

void PelyxFastLoopOwnBlock(PelyxFile* file, PelyxAccess* access, int bitsperblock,
                           PelyxQuery* query, int write, PelyxData data, PelyxData block) {
  RunFastLoop(file, access, bitsperblock, query, write, data, block, 1);
}
