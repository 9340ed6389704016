// Test stand-ins for the dataset library's hooks: a log that records its lines and an
// allocator that tracks live blocks and can refuse one chosen allocation.
#ifndef PELYX_HOOK_RECORDER_H
#define PELYX_HOOK_RECORDER_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "pelyx.h"

// Log hook for death tests: the message goes to standard error, which they match.
inline void StderrLog(const char* file, int line, const char* module, const char* level,
               const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// Records every log line while it lives; restores the default log when destroyed.
class LogRecorder {
 public:
  struct Line {
    std::string module;
    std::string level;
    std::string message;
  };

  LogRecorder() {
    current_ = this;
    PelyxLog = Record;
  }
  ~LogRecorder() {
    PelyxLog = PelyxDefaultLog;
    current_ = nullptr;
  }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  const std::vector<Line>& lines() const { return lines_; }
  // Messages logged at the given level, in order.
  std::vector<std::string> messages(const std::string& level) const {
    std::vector<std::string> out;
    for (const Line& line : lines_)
      if (line.level == level) out.push_back(line.message);
    return out;
  }
  void clear() { lines_.clear(); }

 private:
  static void Record(const char* file, int line, const char* module, const char* level,
                     const char* format, ...) {
    char message[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    current_->lines_.push_back({module, level, message});
  }

  inline static LogRecorder* current_ = nullptr;
  std::vector<Line> lines_;
};

// Tracks the blocks that the library allocates while it lives; restores the default
// allocator when destroyed.
class AllocationTracker {
 public:
  AllocationTracker() {
    current_ = this;
    PelyxRealloc = Realloc;
    PelyxFree = Free;
  }
  ~AllocationTracker() {
    PelyxRealloc = PelyxDefaultRealloc;
    PelyxFree = PelyxDefaultFree;
    current_ = nullptr;
  }
  AllocationTracker(const AllocationTracker&) = delete;
  AllocationTracker& operator=(const AllocationTracker&) = delete;

  size_t live() const { return live_.size(); }
  // The allocation (new block or growth) with this number, counted from 0, returns null.
  void refuse(int allocation) { refused_ = allocation; }
  // True once the refused allocation has been asked for.
  bool refused() const { return refused_ >= 0 && allocations_ > refused_; }

 private:
  static void* Realloc(const char* file, int line, void* memory, size_t size) {
    AllocationTracker* self = current_;
    if (self->allocations_++ == self->refused_) return nullptr;
    void* result = realloc(memory, size);
    if (result) {
      self->live_.erase(memory);
      self->live_.insert(result);
    }
    return result;
  }
  static void Free(const char* file, int line, void* memory) {
    current_->live_.erase(memory);
    free(memory);
  }

  inline static AllocationTracker* current_ = nullptr;
  std::set<void*> live_;
  int allocations_ = 0;
  int refused_ = -1;
};

#endif
