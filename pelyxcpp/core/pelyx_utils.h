// Command-line options, byte sizes written as text, and removing elements from a vector.
#ifndef PELYXCPP_UTILS_H
#define PELYXCPP_UTILS_H

#include <stdint.h>

#include <vector>

#include "pelyx_string.h"

namespace PelyxCpp {

class Utils {
 public:
  // The argument after the first argument equal to name among argv[0] to argv[argc - 2];
  // defaultValue when there is none (an option given last has no value).
  static String getShellOption(const String& name, int argc, const char** argv,
                               const String& defaultValue);

  // "inf" in any case gives -1 (no limit); otherwise the leading 32-bit integer (0 without one)
  // times 2^30, 2^20 or 2^10 when the text ends in g, m or k, optionally followed by b
  // ("64kb" 65536, "1gb" 1073741824, "512" 512).
  static int64_t getByteSizeFromString(const String& text);

  // "inf" for all bits set, else whole gigabytes "gb", megabytes "mb", the bare number below
  // 1024, or whole kilobytes "kb"; rounded down.
  static String getStringFromByteSize(uint64_t bytes);

  // A copy of values without the elements equal to value, the others in their order.
  template <class T>
  static std::vector<T> remove(const std::vector<T>& values, T value) {
    std::vector<T> kept;
    for (const T& element : values) {
      if (!(element == value)) kept.push_back(element);
    }
    return kept;
  }
};

}  // namespace PelyxCpp

#endif
