// Starting probe programs: behaviour across processes is tested by running a small program and
// reading what it printed and how it ended.
#ifndef PELYX_PROBE_SUPPORT_H
#define PELYX_PROBE_SUPPORT_H

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct ProbeResult {
  int status = -1;  // the exit status, or 128 + the signal that ended the program
  std::string out;  // everything the program wrote to standard output
  std::string err;  // everything it wrote to standard error
};

// Puts program into dir (hard link, or copy across file systems) and returns the new path: a
// program's application directory, where its pelyx.log goes, is the folder that holds it.
inline std::string PlaceProbe(const std::string& program, const std::string& dir) {
  std::filesystem::path placed = std::filesystem::path(dir) / std::filesystem::path(program).filename();
  std::error_code error;
  std::filesystem::create_hard_link(program, placed, error);
  if (error) std::filesystem::copy_file(program, placed);
  return placed.string();
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts program with args in workingDir (the current one when empty), standard output
// captured into outFile and standard error into outFile + ".err", without a display (so the
// toolkit sees no screen) and with extraEnv ("NAME=value") added, replacing inherited variables
// of the same names. Returns its process id, -1 when it could not be started.
inline pid_t StartProbe(const std::string& program, const std::vector<std::string>& args,
                        const std::string& outFile, const std::vector<std::string>& extraEnv = {},
                        const std::string& workingDir = "") {
  std::vector<std::string> dropped{"DISPLAY=", "WAYLAND_DISPLAY="};
  for (const std::string& e : extraEnv) dropped.push_back(e.substr(0, e.find('=') + 1));
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    bool keep = true;
    for (const std::string& name : dropped)
      keep = keep && strncmp(*e, name.c_str(), name.size()) != 0;
    if (keep) env.push_back(*e);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string errFile = outFile + ".err";
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a started probe: its exit status, or 128 + the signal that ended it.
inline int WaitProbe(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs program to its end, as StartProbe starts it.
inline ProbeResult RunProbe(const std::string& program, const std::vector<std::string>& args,
                            const std::string& outFile,
                            const std::vector<std::string>& extraEnv = {},
                            const std::string& workingDir = "") {
  ProbeResult result;
  result.status = WaitProbe(StartProbe(program, args, outFile, extraEnv, workingDir));
  result.out = ReadWholeFile(outFile);
  result.err = ReadWholeFile(outFile + ".err");
  return result;
}

// The lines of text, without their line ends.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The text of one log line after its time field, which must read like "12.35 ".
inline std::string LogLineText(const std::string& line) {
  size_t point = line.find('.');
  if (point == std::string::npos || !AllDigits(line.substr(0, point)) ||
      !AllDigits(line.substr(point + 1, 2)) || line.compare(point + 3, 1, " ") != 0)
    return "<no time in: " + line + ">";
  return line.substr(point + 4);
}

#endif
