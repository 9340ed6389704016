// Running the program pelyx in a fresh directory and reading its log by tag.
#ifndef PELYX_PROGRAM_SUPPORT_H
#define PELYX_PROGRAM_SUPPORT_H

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "pelyx_probe_support.h"
#include "pelyx_work_dir.h"

// A fresh directory named after the running test and the given row, removed when the test
// passes.
inline std::string FreshTestDir(int row = 0) { return FreshWorkDir("." + std::to_string(row)); }

// A copy of the project's resources/ (PELYX_RESOURCES) as dir/resources, which the self-test
// reads.
inline void CopyResources(const std::string& dir) {
  std::filesystem::copy(PELYX_RESOURCES, dir + "/resources",
                        std::filesystem::copy_options::recursive);
}

// pelyx placed in dir (its pelyx.log goes there), run in dir; output in dir/out.txt.
class PelyxRun {
 public:
  explicit PelyxRun(const std::string& dir) : dir(dir), program(PlaceProbe(PELYX_PROGRAM, dir)) {}
  ~PelyxRun() {
    if (pid > 0) interrupt();
  }

  ProbeResult run(const std::vector<std::string>& args) {
    return RunProbe(program, args, dir + "/out.txt", {}, dir);
  }
  void start(const std::vector<std::string>& args) {
    pid = StartProbe(program, args, dir + "/out.txt", {}, dir);
  }
  std::string out() const { return ReadWholeFile(dir + "/out.txt"); }
  // Polls every 10 ms for up to seconds until the output holds text.
  bool waitFor(const std::string& text, int seconds = 60) const {
    for (int i = 0; i < seconds * 100; i++) {
      if (out().find(text) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  // SIGINT, as Ctrl-C sends it; the exit status (128 + 2 when the signal ended it).
  int interrupt() {
    kill(pid, SIGINT);
    int status = WaitProbe(pid);
    pid = -1;
    return status;
  }

  std::string dir;
  std::string program;
  pid_t pid = -1;
};

// The log lines of tag in text as "LEVEL message", without an ERROR line's file and line.
inline std::vector<std::string> TagLines(const std::string& text, const std::string& tag) {
  static const std::regex line("^ *(\\S+) +(\\S+) (?:file\\(.*?\\) line\\([0-9]+\\) )?(.*)$");
  std::vector<std::string> lines;
  for (const std::string& each : SplitLines(text)) {
    std::smatch parts;
    std::string message = LogLineText(each);
    if (std::regex_match(message, parts, line) && parts[1] == tag)
      lines.push_back(parts[2].str() + " " + parts[3].str());
  }
  return lines;
}

// The lines of text after the start-up lines (which end with the temporary directory's line)
// that are not the library's shut-down line or empty.
inline std::vector<std::string> LinesAfterStartUp(const std::string& text) {
  std::vector<std::string> lines = SplitLines(text), after;
  bool started = false;
  for (const std::string& line : lines) {
    if (started && !line.empty() && line.find("NPELYXIO  INFO PelyxShutdown()") == std::string::npos)
      after.push_back(LogLineText(line));
    if (line.find("APPL  INFO Temp directory: ") != std::string::npos) started = true;
  }
  if (!started) after.push_back("<no start-up lines>");
  return after;
}

#endif
