// The data server's runner as a test starts it: in a fresh directory of its own with a given
// web.config, its output read back, and plain requests to it. For the test programs that are
// built with the runner (PELYX_SERVER_RUNNER).
#ifndef PELYX_SERVER_PROCESS_H
#define PELYX_SERVER_PROCESS_H

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_probe_support.h"
#include "pelyx_raw_client.h"
#include "pelyx_work_dir.h"

namespace fs = std::filesystem;

inline const std::string kNotFound =
    "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/plain\r\n\r\n";
inline const std::string kSessionRequest = "GET /createsession HTTP/1.0\r\n\r\n";
inline const std::string kReady = "PelyxCpp Server started. Ready to accept connection!";
const int kReadyPolls = 3000;  // 10 ms each

inline std::string SessionAnswer(int n) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nsession: " + std::to_string(n) +
         "\r\n\r\n";
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh directory named after the running test, removed when the test passes.
inline std::string FreshDir() { return FreshWorkDir(); }

// The runner in a fresh directory with the given web.config ("PORT" stands for a free port).
class ServerProcess {
 public:
  // env: "NAME=value" variables of the runner's environment.
  ServerProcess(const std::string& config, const std::vector<std::string>& options = {},
                const std::vector<std::string>& env = {})
      : dir(FreshDir()), port(FreeLoopbackPort()), env(env) {
    std::string text = config;
    for (size_t at; (at = text.find("PORT")) != std::string::npos;)
      text.replace(at, 4, std::to_string(port));
    WriteFile(dir + "/web.config", text);
    runner = PlaceProbe(PELYX_SERVER_RUNNER, dir);
    this->options = options;
  }
  ~ServerProcess() {
    if (pid > 0) stop();
  }

  // Starts the runner and waits for its start-up line.
  bool start() {
    pid = StartProbe(runner, options, dir + "/out.txt", env, dir);
    for (int i = 0; i < kReadyPolls; i++) {
      if (out().find(kReady) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  // SIGTERM; the runner's exit status.
  int stop() {
    kill(pid, SIGTERM);
    int status = WaitProbe(pid);
    pid = -1;
    return status;
  }
  std::string out() const { return ReadWholeFile(dir + "/out.txt"); }

  int count(const std::string& what) const {
    std::string text = out();
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  // Waits for n occurrences of what in the output (a request's line follows its answer).
  void waitForCount(const std::string& what, int n) const {
    for (int i = 0; i < kReadyPolls && count(what) < n; i++) usleep(10000);
  }
  int threads() const { return Entries("/proc/" + std::to_string(pid) + "/task"); }
  // Open descriptors but the log file's, which each log line opens and closes again. One that
  // closes between the listing and its link (a log line ending) is not counted.
  int descriptors() const {
    int n = 0;
    for (auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      std::error_code error;
      const std::string target = fs::read_symlink(entry.path(), error).string();
      if (error) continue;
      n += target.size() < 10 || target.compare(target.size() - 10, 10, "/pelyx.log") != 0;
    }
    return n;
  }
  // Resident memory now (VmRSS) and at its highest so far (VmHWM), in bytes.
  int64_t rssBytes() const { return StatusKb("VmRSS:") * 1024; }
  int64_t peakRssBytes() const { return StatusKb("VmHWM:") * 1024; }
  // User and system CPU time in clock ticks.
  long cpuTicks() const {
    std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }

  std::string dir;
  int port;
  std::string runner;  // placed in dir
  pid_t pid = -1;

 private:
  int64_t StatusKb(const std::string& key) const {
    std::istringstream lines(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, key.size(), key) == 0) return std::stoll(line.substr(key.size()));
    return -1;
  }
  static int Entries(const std::string& path) {
    int n = 0;
    for (auto& entry : fs::directory_iterator(path)) {
      (void)entry;
      n++;
    }
    return n;
  }
  std::vector<std::string> options;
  std::vector<std::string> env;
};

// The answer to a request of path alone.
inline std::string Get(int port, const std::string& path) {
  return Exchange(port, "GET " + path + " HTTP/1.0\r\n\r\n");
}

#endif
