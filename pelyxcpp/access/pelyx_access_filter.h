// The filter access: passes a block request to its inner access only when the block's HZ range
// lies inside one of its windows.
#ifndef PELYXCPP_ACCESS_FILTER_H
#define PELYXCPP_ACCESS_FILTER_H

#include <vector>

#include "pelyxcpp/access/pelyx_access.h"

namespace PelyxCpp {

// No lock of its own: it forwards on the calling thread and relies on its inner access.
class FilterAccess : public Access {
 public:
  // Windows [from + k·step, from + k·step + full) for k = 0, 1, ..., those that end at or before
  // to. A step of 0 gives no window.
  struct Condition {
    unsigned long long from;
    unsigned long long to;
    unsigned long long full;
    unsigned long long step;
  };

  std::vector<Condition> conditions;  // appended to after construction
  SmartPtr<Access> inner;             // never null

  // Works at the inner access's block size; no conditions.
  FilterAccess(SmartPtr<Access> inner, const String& chmod);

  // Whether [from, to) lies inside the window of some condition that holds its first address.
  bool goodRange(unsigned long long from, unsigned long long to) const;

  using Access::print;
  // "nconditions(n)" under "FILTER", the statistics, then the inner access's lines.
  void print() override;
  // The inner flush; the filter's flush_failed is then the inner one's.
  void flush() override;
  void stop() override;
  // The inner access's answer (pending too) for a range that goodRange accepts, else FAILED.
  int read(int mode, PelyxData data) override;
  int write(int mode, PelyxData data) override;
  // The inner access's async_read, unconditionally.
  int async_read(int mode, PelyxData* data) override;
};

}  // namespace PelyxCpp

#endif
