// The block-store side of the box and point-list traversals: blocks loaded in increasing
// order, stored back in write mode, the abort callback, and the outcome of a write.
#ifndef PELYX_BLOCKWALK_H
#define PELYX_BLOCKWALK_H

#include <string.h>

#include "pelyx_internal.h"

inline int BitAt(const unsigned char* bits, int64_t i) {
  return (bits[i >> 3] >> (i & 7)) & 1;
}

inline void SetBit(unsigned char* bits, int64_t i) {
  bits[i >> 3] |= (unsigned char)(1u << (i & 7));
}

class BlockWalk {
 protected:
  BlockWalk(PelyxAccess* access, PelyxQuery* query, int write, PelyxData block)
      : access_(access), query_(query), write_(write), block_(block) {}

  int Loaded() const { return block_.from != (PelyxAddress)-1 && block_.to != (PelyxAddress)-1; }

  int Fail() {
    query_->status = PELYX_QUERY_FAILED;
    return 0;
  }

  // Polls the abort callback; 1 (and the query aborted) when it says stop.
  int Stopped() {
    if (!query_->stopfn || !query_->stopfn(query_->stopfn_arg)) return 0;
    query_->status = PELYX_QUERY_ABORTED;
    return 1;
  }

  void Store() {
    if (access_->write(access_, 'w', block_) != PELYX_ACCESS_OK) write_failures_++;
  }

  // Loads the block of blocksamples samples that holds hz, storing the loaded one first in write
  // mode; 0 when the abort callback ends the walk. In write mode an absent block is rebuilt
  // from zeros (its bits too, when keep_bits), its samples only when the caller does not write
  // every one of them next (overwritten).
  int ChangeBlock(PelyxAddress hz, PelyxAddress blocksamples, int keep_bits, int overwritten) {
    if (write_ && Loaded()) Store();
    const PelyxAddress from = hz & ~(blocksamples - 1), to = from + blocksamples;
    block_.from = from;
    block_.to = to;
    const int mode = write_ ? 'w' : 'r';
    int r = access_->read(access_, mode, block_);
    while (r == PELYX_ACCESS_PENDING) r = access_->async_read(access_, mode, &block_);
    block_.ok = r == PELYX_ACCESS_OK;
    // A store that answers with another range than asked gives no valid samples.
    if (block_.from != from || block_.to != to) {
      block_.from = from;
      block_.to = to;
      block_.ok = 0;
    }
    if (Stopped()) return 0;
    if (write_ && !block_.ok) {
      if (block_.buffer && !overwritten) memset(block_.buffer, 0, (size_t)block_.buffersize);
      if (keep_bits && block_.bitfield) memset(block_.bitfield, 0, (size_t)block_.bitfieldsize);
    }
    return 1;
  }

  // Flushes the store; a write with failed block writes or a failed final flush then fails,
  // with one ERROR line naming the traversal.
  void FlushAndSettle(const char* what) {
    access_->flush(access_);
    if (write_ && (write_failures_ || access_->flush_failed)) {
      query_->status = PELYX_QUERY_FAILED;
      PelyxLogError("%s write failed: %d block writes failed, final flush %s", what,
                    write_failures_, access_->flush_failed ? "failed" : "succeeded");
    }
  }

  PelyxAccess* access_;
  PelyxQuery* query_;
  int write_;
  PelyxData block_;
  int write_failures_ = 0;
};

#endif
