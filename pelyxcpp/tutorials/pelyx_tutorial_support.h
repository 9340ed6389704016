// Checks, buffers and query ownership shared by the tutorials and the self-test.
// The text of a failed PelyxAssert is its expression as written, so the checks of these programs
// keep the spacing of their texts.
#ifndef PELYXCPP_TUTORIAL_SUPPORT_H
#define PELYXCPP_TUTORIAL_SUPPORT_H

#include <limits.h>
#include <string.h>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"

// Internal check with a message of its own: a false condition passes the printf-style message
// to the fatal-error hook and never returns.
#define PelyxCheckText(condition, ...)             \
  do {                                             \
    if (!(condition)) {                            \
      PelyxError(__FILE__, __LINE__, __VA_ARGS__); \
      __builtin_abort();                           \
    }                                              \
  } while (0)

// Grows block to size bytes, all zero; a refused growth is the failed check "bOk".
#define PelyxZeroBuffer(block, size) ::PelyxCpp::ZeroBuffer(block, size, __FILE__, __LINE__)

namespace PelyxCpp {

inline void ZeroBuffer(MemoryBlock& block, int64_t size, const char* file, int line) {
  const bool bOk = size >= 0 && size <= INT_MAX && block.resize((int)size, file, line);
  if (!bOk) {
    PelyxError(file, line, "%s", "bOk");
    __builtin_abort();
  }
  if (size) memset(block.data, 0, (size_t)size);
}

// Owns a box query of one dataset. Through a null query "->" sees a record of zeros, so that a
// check on a query that could not be made fails with its own text.
class ScopedQuery {
 public:
  ScopedQuery(PelyxFile* vf, PelyxQuery* query) : vf(vf), query(query) {}
  ~ScopedQuery() {
    PelyxDestroyQuery(vf, query);
  }
  ScopedQuery(const ScopedQuery&) = delete;
  ScopedQuery& operator=(const ScopedQuery&) = delete;

  PelyxQuery* get() const {
    return query;
  }
  const PelyxQuery* operator->() const {
    return query ? query : &none;
  }
  explicit operator bool() const {
    return query != nullptr;
  }

 private:
  static inline const PelyxQuery none = {};
  PelyxFile* vf;
  PelyxQuery* query;
};

}  // namespace PelyxCpp

#endif
