// Command-line options and byte sizes as text.
#include "pelyx_utils.h"

#include <limits.h>
#include <stdlib.h>

namespace PelyxCpp {

String Utils::getShellOption(const String& name, int argc, const char** argv,
                             const String& defaultValue) {
  // Stops before the last argument so that argv[i + 1] stays inside the array; with argc 0 the
  // loop does not run.
  for (int i = 0; i < argc - 1; i++) {
    if (name == argv[i]) return argv[i + 1];
  }
  return defaultValue;
}

int64_t Utils::getByteSizeFromString(const String& text) {
  if (text.size() == 3 && text.startsWith("inf", false)) return -1;
  // strtol reads the number as a decimal scanf conversion does; clamp it to 32 bits.
  long number = strtol(text.c_str(), nullptr, 10);
  if (number > INT_MAX) number = INT_MAX;
  if (number < INT_MIN) number = INT_MIN;
  // Also covers empty text: past this line the text holds at least one digit, so size() - 1 is a
  // valid index.
  if (number == 0) return 0;
  size_t unit = text.size() - 1;
  // In "64kb" this steps from the b back to the k, giving 64 * 1024 = 65536; in "64b" it lands on
  // the 4 and the plain 64 is returned.
  if ((text[unit] == 'b' || text[unit] == 'B') && unit > 0) unit--;
  switch (text[unit]) {
    case 'g': case 'G': return (int64_t)number * (INT64_C(1) << 30);
    case 'm': case 'M': return (int64_t)number * (INT64_C(1) << 20);
    case 'k': case 'K': return (int64_t)number * (INT64_C(1) << 10);
    default: return number;
  }
}

String Utils::getStringFromByteSize(uint64_t bytes) {
  // The -1 that getByteSizeFromString gives for "inf" becomes this value as uint64_t, so the two
  // agree.
  if (bytes == UINT64_MAX) return "inf";
  // The shift drops the remainder: 1610612736 bytes, one and a half times 2^30, give "1gb".
  if (bytes >= (1ull << 30)) return String::fromInt64((int64_t)(bytes >> 30)) + "gb";
  if (bytes >= (1ull << 20)) return String::fromInt64((int64_t)(bytes >> 20)) + "mb";
  if (bytes < 1024) return String::fromInt64((int64_t)bytes);
  return String::fromInt64((int64_t)(bytes >> 10)) + "kb";
}

}  // namespace PelyxCpp
