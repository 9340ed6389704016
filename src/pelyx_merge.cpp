// Level merging: moves the samples of one box query's grid into another's, by logic position.
#include <string.h>

#include <algorithm>

#include "pelyx_internal.h"

namespace {

// A regular grid of samples. Index x on axis a stands for logic position box.p1[a] + (x <<
// shift[a]) and adds x * stride[a] to the offset in samples. With p1 3, shift 2 and stride 10,
// index 2 is position 11 at offset 20. The indexes run from from up to, but not including, to.
struct Grid {
  PelyxPoint from, to, step;
  PelyxBox box;
  PelyxPoint shift, stride;
};

struct Buffers {
  int dtype, ndtype;
  unsigned char* target;
  unsigned char* target_bits;
  const unsigned char* source;
  const unsigned char* source_bits;
};

// Maps index x of the driving grid on axis a (the target's for REPLICATE, the source's for
// INSERT) to the offsets it contributes to both buffers; false when the source sample lies
// outside the target's box.
template <int Mode>
inline bool MapAxis(int a, int64_t x, const Grid& W, const Grid& R, int64_t* dst, int64_t* src) {
  // A target position takes the source sample at or before it, and the clamp gives positions
  // beyond the source's box an edge sample, so this mode skips none. With a source box of 0 to 12
  // and shift 2, position 7 takes index 1, while position 15 is clamped to 12 and takes index 3.
  if constexpr (Mode == PELYX_MERGE_REPLICATE) {
    const int64_t q = W.box.p1[a] + x * ((int64_t)1 << W.shift[a]);
    const int64_t clamped = std::min<int64_t>(std::max<int64_t>(q, R.box.p1[a]), R.box.p2[a]);
    *dst = x * W.stride[a];
    *src = ((clamped - R.box.p1[a]) >> R.shift[a]) * R.stride[a];
  } else {
    // Both corners belong to the target's box. The shift rounds down: with p1 0 and shift 1 in the
    // target, positions 6 and 7 both land on index 3.
    const int64_t q = R.box.p1[a] + x * ((int64_t)1 << R.shift[a]);
    if (q < W.box.p1[a] || q > W.box.p2[a]) return false;
    *dst = ((q - W.box.p1[a]) >> W.shift[a]) * W.stride[a];
    *src = x * R.stride[a];
  }
  return true;
}

template <int Bytes, bool Bits>
inline void CopySample(const Buffers& b, int64_t dst, int64_t src) {
  if constexpr (Bytes == 0)
    PelyxCopySamples(b.dtype, b.ndtype, 1, b.target, dst, b.source, src);
  else
    memcpy(b.target + dst * Bytes, b.source + src * Bytes, Bytes);
  // The bit is cleared as well as set, so the target's bit ends up equal to the source's whatever
  // it was before.
  if constexpr (Bits) {
    const unsigned char mask = (unsigned char)(1u << (dst & 7));
    if ((b.source_bits[src >> 3] >> (src & 7)) & 1)
      b.target_bits[dst >> 3] |= mask;
    else
      b.target_bits[dst >> 3] &= (unsigned char)~mask;
  }
}

template <int Bytes, int Mode, bool Bits>
void Merge(const Buffers& b, const Grid& W, const Grid& R) {
  // REPLICATE walks the target's grid so that the whole of it is filled; INSERT walks the
  // source's, so target samples that no source sample maps to keep their values.
  const Grid& D = Mode == PELYX_MERGE_REPLICATE ? W : R;
  int64_t d[5], s[5];
  for (int64_t x4 = D.from[4]; x4 < D.to[4]; x4 += D.step[4]) {
    if (!MapAxis<Mode>(4, x4, W, R, &d[4], &s[4])) continue;
    for (int64_t x3 = D.from[3]; x3 < D.to[3]; x3 += D.step[3]) {
      if (!MapAxis<Mode>(3, x3, W, R, &d[3], &s[3])) continue;
      // MapAxis sets d[3] and s[3] anew in each round, so adding the outer axis's offsets does not
      // pile up from one round to the next.
      d[3] += d[4], s[3] += s[4];
      for (int64_t x2 = D.from[2]; x2 < D.to[2]; x2 += D.step[2]) {
        if (!MapAxis<Mode>(2, x2, W, R, &d[2], &s[2])) continue;
        d[2] += d[3], s[2] += s[3];
        for (int64_t x1 = D.from[1]; x1 < D.to[1]; x1 += D.step[1]) {
          if (!MapAxis<Mode>(1, x1, W, R, &d[1], &s[1])) continue;
          d[1] += d[2], s[1] += s[2];
          for (int64_t x0 = D.from[0]; x0 < D.to[0]; x0 += D.step[0]) {
            if (!MapAxis<Mode>(0, x0, W, R, &d[0], &s[0])) continue;
            CopySample<Bytes, Bits>(b, d[0] + d[1], s[0] + s[1]);
          }
        }
      }
    }
  }
}

template <int Bytes>
void MergeWidth(int mode, const Buffers& b, const Grid& W, const Grid& R) {
  // With a bitfield on one side only, the samples are copied and that bitfield is left as it is.
  const bool bits = b.target_bits && b.source_bits;
  if (mode == PELYX_MERGE_REPLICATE)
    bits ? Merge<Bytes, PELYX_MERGE_REPLICATE, true>(b, W, R)
         : Merge<Bytes, PELYX_MERGE_REPLICATE, false>(b, W, R);
  else
    bits ? Merge<Bytes, PELYX_MERGE_INSERT, true>(b, W, R)
         : Merge<Bytes, PELYX_MERGE_INSERT, false>(b, W, R);
}

int GridUsable(const Grid& g) {
  // A step below 1 would keep the loops of Merge from ending, and MapAxis shifts 64-bit values by
  // these amounts, so both are checked before the walk.
  for (int a = 0; a < 5; a++)
    if (g.step[a] < 1 || g.shift[a] < 0 || g.shift[a] > 30) return 0;
  return 1;
}

// 1 when data's buffers hold the query's totsamples samples (and bits, when it has a bitfield).
int BuffersHold(const PelyxQuery* query, const PelyxData& data) {
  const PelyxField* field = data.field;
  const int64_t bytes = PelyxGetByteSize(field->dtype, field->ndtype, query->totsamples);
  if ((bytes && !data.buffer) || data.buffersize < bytes) return 0;
  return !data.bitfield || data.bitfieldsize >= PelyxGetByteSize(1, 1, query->totsamples);
}

}  // namespace

// Buffer sizes are not known here, so a caller must make sure that the offsets of both grids stay
// inside the buffers.
int PelyxMergeLevelsEx(int mode, int dtype, int ndtype, void* Wbuffer, unsigned char* Wbitfield,
                       void* Rbuffer, PelyxPoint Wfrom, PelyxPoint Wto, PelyxPoint Wstep,
                       PelyxBox Waligned_box, PelyxPoint Wshift, PelyxPoint Wstride,
                       PelyxPoint Rfrom, PelyxPoint Rto, PelyxPoint Rstep, PelyxBox Raligned_box,
                       PelyxPoint Rshift, PelyxPoint Rstride, unsigned char* Rbitfield) {
  if (!PelyxIsValidBox(Raligned_box) || !PelyxIsValidBox(Waligned_box)) return 0;
  if (mode != PELYX_MERGE_INSERT && mode != PELYX_MERGE_REPLICATE) return 0;
  const Grid W = {Wfrom, Wto, Wstep, Waligned_box, Wshift, Wstride};
  const Grid R = {Rfrom, Rto, Rstep, Raligned_box, Rshift, Rstride};
  if (!GridUsable(W) || !GridUsable(R)) return 0;
  const Buffers b = {dtype, ndtype, (unsigned char*)Wbuffer, Wbitfield,
                     (const unsigned char*)Rbuffer, Rbitfield};
  switch (PelyxGetBitSize(dtype, ndtype, 1)) {
    case 8: MergeWidth<1>(mode, b, W, R); break;
    case 16: MergeWidth<2>(mode, b, W, R); break;
    case 24: MergeWidth<3>(mode, b, W, R); break;
    case 32: MergeWidth<4>(mode, b, W, R); break;
    case 64: MergeWidth<8>(mode, b, W, R); break;
    default: MergeWidth<0>(mode, b, W, R); break;
  }
  return 1;
}

int PelyxMergeLevels(int mode, PelyxQuery* Wquery, PelyxQuery* Rquery, PelyxData W, PelyxData R) {
  if (W.field != R.field) return 0;
  // Without a source there is nothing to merge: the call succeeds and the target query keeps its
  // levels and status.
  if (!Rquery) return 1;
  if (!Wquery || !W.field) return 0;
  if (Wquery->mode != PELYX_QUERY_FASTLOOP || Rquery->mode != PELYX_QUERY_FASTLOOP) return 0;
  if (Wquery->maxh != Rquery->maxh) return 0;
  if (mode == PELYX_MERGE_REPLICATE) {
    PelyxAssert(Wquery->fromh==0);
    PelyxAssert(Rquery->currenth==Rquery->toh);
    PelyxAssert(Wquery->currenth<Rquery->currenth);
  }
  if (!QueryGridFits(Wquery) || !QueryGridFits(Rquery) || !BuffersHold(Wquery, W) ||
      !BuffersHold(Rquery, R))
    return 0;
  const PelyxPoint zero = PelyxCreatePoint(0), one = PelyxCreatePoint(1);
  if (!PelyxMergeLevelsEx(mode, W.field->dtype, W.field->ndtype, W.buffer, W.bitfield, R.buffer,
                          zero, Wquery->nsamples, one, Wquery->aligned_box, Wquery->shift,
                          Wquery->stride, zero, Rquery->nsamples, one, Rquery->aligned_box,
                          Rquery->shift, Rquery->stride, R.bitfield))
    return 0;
  // Raising toh along with currenth keeps currenth from passing it. A source at level 22 turns a
  // toh of 20 into 22 and finishes the query; a source at 18 leaves toh at 20 and the status
  // unchanged.
  Wquery->currenth = Rquery->currenth;
  Wquery->toh = std::max(Wquery->toh, Wquery->currenth);
  if (Wquery->currenth == Wquery->toh) Wquery->status = PELYX_QUERY_FINISHED;
  return 1;
}
