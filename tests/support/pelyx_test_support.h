// Helpers shared by the tests: point and box builders and their text forms, a private scratch
// directory per test.
#ifndef PELYX_TEST_SUPPORT_H
#define PELYX_TEST_SUPPORT_H

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pelyx.h"

inline PelyxPoint P(int x, int y = 0, int z = 0, int u = 0, int v = 0) {
  return PelyxPoint{{x, y, z, u, v}};
}

inline PelyxBox B(PelyxPoint p1, PelyxPoint p2) {
  return PelyxCreateBox(p1, p2);
}

// The library's text forms of a point and of a box, for comparisons that print what differs.
inline std::string Text(PelyxPoint p) {
  char text[128];
  PelyxPrintfPoint(text, p);
  return text;
}

inline std::string Text(PelyxBox b) {
  char text[256];
  PelyxPrintfBox(text, b);
  return text;
}

// A fresh directory under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelyx-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

#endif
