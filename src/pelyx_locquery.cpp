// Point-list traversal: one sample per listed position, positions sorted by HZ address so that
// each block is fetched once.
#include <string.h>

#include <algorithm>

#include "pelyx_blockwalk.h"

// ---------------------------------------------------------------- sorting

void QuickSort(int* index, PelyxAddress* keys, int first, int last) {
  // Recursion goes into the smaller part only, so its depth stays below log2 of the count.
  while (first < last) {
    // The pivot is copied because the swaps move it, and the sum is taken in 64 bits so that it
    // cannot overflow. The inner scans need no index check: the pivot's own value stops them at
    // first, and the swapped keys do so later.
    const PelyxAddress pivot = keys[(int)(((int64_t)first + last) / 2)];
    int i = first, j = last;
    do {
      while (keys[i] < pivot) i++;
      while (pivot < keys[j]) j--;
      if (i <= j) {
        std::swap(keys[i], keys[j]);
        std::swap(index[i], index[j]);
        i++;
        j--;
      }
    } while (i <= j);
    if (j - first < last - i) {
      if (first < j) QuickSort(index, keys, first, j);
      first = i;
    } else {
      if (i < last) QuickSort(index, keys, i, last);
      last = j;
    }
  }
}

// ---------------------------------------------------------------- traversal

namespace {

// The largest address sorts behind the real ones, so after QuickSort the positions outside form
// the tail of key_ and Visit can stop at the first of them.
constexpr PelyxAddress kOutside = ~(PelyxAddress)0;

// Keys of the positions on the grid of the query's levels; D address axes.
template <int D>
void ComputeKeys(const PelyxFile* file, const PelyxQuery* query, const PelyxLocCache* cache,
                 PelyxBox inside, PelyxPoint mask, PelyxAddress* key, int* index) {
  const int maxh = query->maxh;
  const PelyxAddress top = (PelyxAddress)1 << maxh;
  for (int j = 0; j < query->totsamples; j++) {
    const PelyxPoint& p = query->locs[j];
    index[j] = j;
    if (!PelyxBoxContainsPoint(inside, p)) {
      key[j] = kOutside;
      continue;
    }
    if (cache) {
      PelyxAddress z = top;
      int shift = 64;
      for (int a = 0; a < D; a++) {
        // The mask clears the bits that the chosen level's grid lacks, which moves a position down
        // to a grid point: with mask 6, coordinate 5 reads as 4.
        const int m = p[a] & mask[a];
        z |= cache->zpart[a][m];
        shift = std::min(shift, cache->hzshift[a][m]);
      }
      // The axes' bits are joined in z and the smallest shift of them counts. A z of 12 with shift
      // 3 gives (12 >> 2) >> 1 = 1. There are two steps because shift starts at 64, and shifting a
      // 64-bit value by 64 at once is undefined.
      key[j] = (z >> (shift - 1)) >> 1;
    } else {
      PelyxPoint m = PelyxCreatePoint(0);
      for (int a = 0; a < D; a++) m[a] = p[a] & mask[a];
      key[j] = PelyxHZAddress(file->bitmask, maxh, PelyxInterleave(file->bitmask, maxh, m));
    }
  }
}

using KeyFunction = void (*)(const PelyxFile*, const PelyxQuery*, const PelyxLocCache*, PelyxBox,
                             PelyxPoint, PelyxAddress*, int*);

KeyFunction SelectKeys(int dim) {
  switch (dim) {
    case 5: return ComputeKeys<5>;
    case 4: return ComputeKeys<4>;
    case 3: return ComputeKeys<3>;
    default: return ComputeKeys<2>;
  }
}

// Runs one query over its list: ComputeKeys turns positions into addresses, QuickSort orders them,
// and Visit copies samples between the caller's buffers in data_ and the current block. An object
// serves a single Run and owns key_, index_ and the buffers of block_.
class LocQuery : BlockWalk {
 public:
  LocQuery(PelyxFile* file, PelyxAccess* access, PelyxQuery* query, int write, PelyxData data)
      : BlockWalk(access, query, write, PelyxData{}), file_(file), data_(data) {}

  ~LocQuery() {
    if (key_) PelyxRelease(key_);
    if (index_) PelyxRelease(index_);
    if (block_.buffer) PelyxRelease(block_.buffer);
    if (block_.bitfield) PelyxRelease(block_.bitfield);
  }

  void Run() {
    // The last block has no later key to replace it, so a write stores it here, and only when the
    // traversal reached its end. FlushAndSettle runs after a failure or an abort as well.
    if (Traverse()) {
      query_->currenth = query_->toh;
      if (write_ && Loaded()) Store();
      query_->status = PELYX_QUERY_FINISHED;
    }
    FlushAndSettle("point-list");
  }

 private:
  // Everything up to the last block: 0 when the query failed or was aborted.
  int Traverse() {
    const PelyxField* field = data_.field;
    if (!field || !query_->locs || query_->totsamples <= 0) return Fail();
    const int bitsperblock = access_->bitsperblock;
    if (bitsperblock < 0 || bitsperblock > 30) return Fail();
    const int64_t blocksamples = (int64_t)1 << bitsperblock;
    const int64_t block_bytes = PelyxGetByteSize(field->dtype, field->ndtype, blocksamples);
    const int64_t block_bits = field->bitfield ? PelyxGetByteSize(1, 1, blocksamples) : 0;
    // The byte count is computed in 64 bits and must fit the int field buffersize; a block of 2^30
    // samples of 4 bytes fails here.
    if (block_bytes > INT32_MAX) return Fail();
    // This copies the caller's buffer pointers too. They must be replaced below before any return,
    // because the destructor releases whatever block_ points to.
    block_ = data_;
    // An empty range at the top address puts the first real key below from, so the first sample
    // fetches a block.
    block_.from = block_.to = (PelyxAddress)-1;
    block_.ok = 0;
    block_.buffersize = (int)block_bytes;
    block_.bitfieldsize = (int)block_bits;
    block_.buffer = block_bytes ? PelyxMalloc((size_t)block_bytes) : nullptr;
    block_.bitfield = block_bits ? (unsigned char*)PelyxMalloc((size_t)block_bits) : nullptr;

    const int n = query_->totsamples;
    const int64_t bytes = PelyxGetByteSize(field->dtype, field->ndtype, n);
    const int64_t bits = field->bitfield ? PelyxGetByteSize(1, 1, n) : 0;
    if ((bytes && !data_.buffer) || (bits && !data_.bitfield) || data_.buffersize < bytes ||
        data_.bitfieldsize < bits)
      return Fail();
    key_ = (PelyxAddress*)PelyxMalloc((size_t)n * sizeof(PelyxAddress));
    index_ = (int*)PelyxMalloc((size_t)n * sizeof(int));
    if (!key_ || !index_ || (block_bytes && !block_.buffer) || (block_bits && !block_.bitfield))
      return Fail();

    const int maxh = query_->maxh;
    const PelyxLocCache* cache = maxh >= 0 && maxh < 512 ? file_->loc_cache[maxh] : nullptr;
    if (!cache)
      PelyxLogWarning("The loc cache has not been created, so loc-by-loc queries will be a lot "
                      "slower!!!!");
    // Positions off the lattice are outside the dataset as well as those outside its box.
    PelyxBox lattice = PelyxCreateBox(PelyxCreatePoint(0), LatticeDims(file_->bitmask, maxh));
    // Box corners are inclusive, so a dimension of 8 becomes a last index of 7.
    for (int a = 0; a < 5; a++) lattice.p2[a]--;
    const PelyxBox inside = PelyxGetBoxIntersection(PelyxGetWorldBox(file_, maxh), lattice);
    const int level = std::clamp(query_->toh, 0, maxh);
    const PelyxPoint mask =
        PelyxDeinterleave(file_->bitmask, maxh, PelyxZEnd(file_->bitmask, maxh, level));
    SelectKeys(PelyxGetPDim(file_))(file_, query_, cache, inside, mask, key_, index_);

    if (Stopped()) return 0;
    // The bounds are inclusive. Each swap moves both arrays, so index_[j] still tells which list
    // entry key_[j] came from, and thus where its sample lies in the caller's buffer.
    QuickSort(index_, key_, 0, n - 1);
    if (Stopped()) return 0;

    // The pointers are taken once for the whole traversal, so the buffers of block_ must keep
    // their addresses while Visit runs.
    buffers_ = {(unsigned char*)data_.buffer, data_.bitfield, (unsigned char*)block_.buffer,
                block_.bitfield};
    blocksamples_ = (PelyxAddress)blocksamples;
    switch (PelyxGetBitSize(field->dtype, field->ndtype, 1)) {
      case 8: return VisitWidth<1>();
      case 16: return VisitWidth<2>();
      case 24: return VisitWidth<3>();
      case 32: return VisitWidth<4>();
      case 64: return VisitWidth<8>();
      default: return VisitWidth<0>();
    }
  }

  int ChangeBlock(PelyxAddress hz) {
    return BlockWalk::ChangeBlock(hz, blocksamples_, 1, 0);
  }


  template <int Bytes>
  int VisitWidth() {
    const int bits = data_.field->bitfield;
    if (write_) return bits ? Visit<Bytes, true, true>() : Visit<Bytes, true, false>();
    return bits ? Visit<Bytes, false, true>() : Visit<Bytes, false, false>();
  }

  template <int Bytes>
  void CopySample(unsigned char* dst, int64_t dst_index, const unsigned char* src,
                  int64_t src_index) {
    if constexpr (Bytes == 0)
      PelyxCopySamples(data_.field->dtype, data_.field->ndtype, 1, dst, dst_index, src,
                       src_index);
    else
      memcpy(dst + dst_index * Bytes, src + src_index * Bytes, Bytes);
  }

  template <int Bytes, bool Write, bool Bits>
  int Visit() {
    const Buffers& b = buffers_;
    for (int j = 0; j < query_->totsamples && key_[j] != kOutside; j++) {
      const PelyxAddress hz = key_[j];
      // Several positions can share one key, and the sort does not keep their list order, so for a
      // write it is not fixed which of them is copied last.
      const int64_t i = index_[j];
      if (hz < block_.from || hz >= block_.to) {
        if (!ChangeBlock(hz)) return 0;
      }
      const int64_t k = (int64_t)(hz - block_.from);
      if constexpr (!Write) {
        // A block not marked ok, or a sample without its bit, leaves the caller's sample and bit
        // as they were.
        if (!block_.ok || (Bits && !BitAt(b.block_bits, k))) continue;
        CopySample<Bytes>(b.query, i, b.block, k);
        if constexpr (Bits) SetBit(b.query_bits, i);
      } else {
        if (Bits && !BitAt(b.query_bits, i)) continue;
        CopySample<Bytes>(b.block, k, b.query, i);
        if constexpr (Bits) SetBit(b.block_bits, k);
      }
    }
    return 1;
  }

  struct Buffers {
    unsigned char* query;
    unsigned char* query_bits;
    unsigned char* block;
    unsigned char* block_bits;
  };

  PelyxFile* file_;
  PelyxData data_;
  Buffers buffers_ = {};
  PelyxAddress blocksamples_ = 1;
  PelyxAddress* key_ = nullptr;
  int* index_ = nullptr;
};

}  // namespace

void ExecLocQuery(PelyxFile* file, PelyxAccess* access, PelyxQuery* query, int write,
                  PelyxData data) {
  LocQuery(file, access, query, write, data).Run();
}
