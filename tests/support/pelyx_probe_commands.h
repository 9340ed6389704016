// The commands that a test gives a running probe program: lines that the test appends to a file
// and the probe reads as they come (see pelyx_toolkit_probe.h for the test's side).
#ifndef PELYX_PROBE_COMMANDS_H
#define PELYX_PROBE_COMMANDS_H

#include <fstream>
#include <string>
#include <vector>

class ProbeCommands {
 public:
  explicit ProbeCommands(const std::string& path) : path(path) {}

  // The whole lines added to the file since the last call, without their line ends.
  std::vector<std::string> take() {
    std::ifstream in(path, std::ios::binary);
    in.seekg((std::streamoff)read);
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    for (size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
      lines.push_back(rest.substr(0, end));
      read += end + 1;
    }
    return lines;
  }

 private:
  std::string path;
  size_t read = 0;
};

#endif
