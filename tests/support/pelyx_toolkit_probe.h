// A probe program with windows on the test process's own Xvfb: placed in a scratch directory
// with the stand-in font, started there with the display's environment, given commands through
// the file "commands" there (pelyx_probe_commands.h is its side), and answering with its log
// lines of the tag "PROBE". Input comes as a user's would, through xdotool on that display. The
// sanitizers skip the toolkit's own leaks and races (pelyx_toolkit_lsan.supp and
// pelyx_toolkit_tsan.supp).
#ifndef PELYX_TOOLKIT_PROBE_H
#define PELYX_TOOLKIT_PROBE_H

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_probe_support.h"
#include "pelyx_test_display.h"
#include "pelyx_test_support.h"

// What the shell command writes to its standard output when run with DISPLAY naming display.
inline std::string OutputOnDisplay(const std::string& display, const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(("DISPLAY=" + display + " " + command).c_str(), "r")) {
    char part[256];
    for (size_t got; (got = fread(part, 1, sizeof part, pipe)) > 0;) text.append(part, got);
    pclose(pipe);
  }
  return text;
}

// The leak checker's options of programs that run the toolkit.
#define kToolkitLsanOptions "LSAN_OPTIONS=suppressions=" PELYX_TOOLKIT_LSAN_SUPPRESSIONS

// Whether a leak checker's report in a program's standard error, if there is one, holds only
// blocks that modules unloaded before it ran allocated: the GL driver's, which the toolkit
// unloads when it closes its display at shutdown (a probe keeps it with KeepGlDriverLoaded; the
// program pelyx does not). The frames of each direct leak but the allocator's are then unknown;
// indirect leaks hang on direct ones. For programs run with the leak checker's exitcode=0.
inline bool LeaksOnlyOfUnloadedModules(const std::string& err) {
  bool direct = false;
  for (const std::string& line : SplitLines(err)) {
    if (line.compare(0, 4, "Dire") == 0 || line.compare(0, 4, "Indi") == 0)
      direct = line.compare(0, 4, "Dire") == 0;
    else if (direct && line.compare(0, 5, "    #") == 0 && line.compare(0, 7, "    #0 ") != 0 &&
             line.find("(<unknown module>)") == std::string::npos)
      return false;
  }
  return true;
}

class ToolkitProbe {
 public:
  // extraEnvironment ("NAME=value") comes on top of the display's environment, replacing what
  // it names; prepare, when
  // given, writes what the probe reads into its directory before it starts.
  ToolkitProbe(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnvironment = {},
               const std::function<void(const ScratchDir&)>& prepare = nullptr) {
    std::vector<std::string> environment = ProbeDisplayEnvironment(problem);
    if (!problem.empty() || !PlaceTestFont(dir.path(), problem)) return;
    if (prepare) prepare(dir);
    display = environment.front().substr(environment.front().find('=') + 1);
    environment.push_back(kToolkitLsanOptions);
    environment.push_back("TSAN_OPTIONS=suppressions=" PELYX_TOOLKIT_TSAN_SUPPRESSIONS);
    for (const std::string& extra : extraEnvironment) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      for (std::string& set : environment)
        if (set.compare(0, name.size(), name) == 0) set = extra;
      if (std::find(environment.begin(), environment.end(), extra) == environment.end())
        environment.push_back(extra);
    }
    std::ofstream(file("commands")).flush();
    pid = StartProbe(PlaceProbe(program, dir.path()), args, file("out.txt"), environment,
                     dir.path());
    if (pid < 0) problem = "cannot start " + program;
  }
  // Ends a probe that still runs.
  ~ToolkitProbe() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      WaitProbe(pid);
    }
  }
  ToolkitProbe(const ToolkitProbe&) = delete;
  ToolkitProbe& operator=(const ToolkitProbe&) = delete;

  // Empty once the probe runs; else why it does not.
  const std::string& failure() const { return problem; }

  void send(const std::string& command) {
    std::ofstream(file("commands"), std::ios::app) << command << "\n";
  }

  // The next probe line after the one the last call returned that starts with prefix, waiting
  // up to seconds; "" when none comes or the probe ends without it.
  std::string next(const std::string& prefix, int seconds = 30) {
    for (int polls = 0; polls <= seconds * 100; polls++) {
      const bool ended = hasEnded();
      const std::vector<std::string> lines = probeLines();
      for (size_t i = cursor; i < lines.size(); i++) {
        if (lines[i].compare(0, prefix.size(), prefix) != 0) continue;
        cursor = i + 1;
        return lines[i];
      }
      if (ended) break;
      usleep(10000);
    }
    return "";
  }

  // The probe lines after the one that next returned last, up to the one starting with prefix
  // (not included), which it then returns: what else came before it.
  std::vector<std::string> linesBefore(const std::string& prefix, int seconds = 30) {
    const size_t from = cursor;
    if (next(prefix, seconds).empty()) return {"<no line " + prefix + ">"};
    const std::vector<std::string> lines = probeLines();
    return std::vector<std::string>(lines.begin() + from, lines.begin() + cursor - 1);
  }

  // Runs the shell command with DISPLAY naming the probe's display; its exit status.
  int onDisplay(const std::string& command) const {
    return system(("DISPLAY=" + display + " " + command).c_str());
  }
  // The same, answering what the command wrote to its standard output.
  std::string outputOnDisplay(const std::string& command) const {
    return OutputOnDisplay(display, command);
  }

  // The id of the visible window of that title on the probe's display; "" when there is none.
  std::string windowNamed(const std::string& title) const {
    std::istringstream ids(outputOnDisplay("xdotool search --onlyvisible --name '^" + title + "$'"));
    std::string id;
    ids >> id;
    return id;
  }

  // Waits up to seconds for the probe's end: its exit status, or -1 when it still ran (it is
  // then ended).
  int finish(int seconds = 60) {
    for (int polls = 0; polls <= seconds * 100 && !hasEnded(); polls++) usleep(10000);
    if (pid > 0) {
      kill(pid, SIGKILL);
      WaitProbe(pid);
      pid = -1;
    }
    return status;
  }

  // A screenshot of the probe's display, its root window.
  Screenshot screenshot() const {
    const std::string shot = file("screen.rgb");
    if (onDisplay("import -window root -depth 8 rgb:" + shot) != 0) return Screenshot();
    return Screenshot(ReadWholeFile(shot));
  }

  std::string output() const { return ReadWholeFile(file("out.txt")); }
  std::string errors() const { return ReadWholeFile(file("out.txt.err")); }
  std::string file(const std::string& name) const { return dir.file(name); }

 private:
  bool hasEnded() {
    int raw = 0;
    if (pid <= 0) return true;
    if (waitpid(pid, &raw, WNOHANG) != pid) return false;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    pid = -1;
    return true;
  }

  // The messages of the probe's log lines of the tag "PROBE", in order.
  std::vector<std::string> probeLines() const {
    static const std::string probe_tag = "   PROBE  INFO ";
    std::vector<std::string> messages;
    for (const std::string& line : SplitLines(output())) {
      const std::string text = LogLineText(line);
      if (text.compare(0, probe_tag.size(), probe_tag) == 0)
        messages.push_back(text.substr(probe_tag.size()));
    }
    return messages;
  }

  ScratchDir dir;
  std::string problem;
  std::string display;
  pid_t pid = -1;
  int status = -1;
  size_t cursor = 0;
};

#endif
