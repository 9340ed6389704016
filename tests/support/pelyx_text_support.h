// Text helpers for tests that read captured output.
#ifndef PELYX_TEXT_SUPPORT_H
#define PELYX_TEXT_SUPPORT_H

#include <string>

// Occurrences of what in text, overlapping ones included.
inline int CountOccurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

#endif
