// Whole-block "/hzdata" answers of a data server started in this process, next to nginx serving
// files that hold the same answers' bytes, both with the same number of workers and loaded by
// wrk with one request per connection over 64 connections. A 512 x 512 x 256 uint8 volume (a
// smooth field with a little noise) is stored twice in blocks of 2^16 samples: raw, asked for
// raw answers ("raw"), and "zip", asked for "zip" answers ("zip"). Each round runs every case on
// both sides, one right after the other; a case gives each side's medians over the rounds
// (answers per second, MB/s of bodies, p50 and p99 latency) and the medians of the rounds'
// ratios data server / nginx, with each round's ratio of answers per second.
//
//   pelyx_server_bench [--seconds N] [--rounds N] [--workers N] [--connections N]
//
// Without nginx (Debian's package "nginx-light" or "nginx") only the data server is measured.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_bench_support.h"
#include "pelyx_raw_client.h"
#include "pelyxcpp/database/pelyx_server.h"

using PelyxCpp::Server;
using PelyxCpp::SmartPtr;

extern char** environ;

namespace {

const int kDims[3] = {512, 512, 256};
const int kBitsPerBlock = 16;
const char* const kNginxPaths[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};

struct Options {
  int seconds = 5;
  int rounds = 5;
  int workers = 16;
  int connections = 64;
};

bool WaitForPort(int port) {
  for (int i = 0; i < 500; i++) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    usleep(10000);
  }
  return false;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (out + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the dataset of the header and writes the whole volume (x fastest) through a fresh
// store.
bool Store(const std::string& header, const char* fields, std::vector<unsigned char>& v) {
  const PelyxBox box = PelyxCreateBox(PelyxPoint{{0, 0, 0, 0, 0}},
                                      PelyxPoint{{kDims[0] - 1, kDims[1] - 1, kDims[2] - 1, 0, 0}});
  if (!PelyxCreate(header.c_str(), fields, nullptr, kBitsPerBlock, 0, nullptr, box, 0, 0, nullptr))
    return false;
  PelyxFile* file = PelyxOpen(header.c_str());
  if (!file) return false;
  PelyxAccess* access = PelyxCreateAccess(file);
  PelyxQuery* query = PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box);
  const int status = PelyxWrite(
      file, access, query, PelyxCreateData(file->fields, (int)v.size(), v.data(), 0, nullptr, 0));
  PelyxDestroyQuery(file, query);
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
  return status == PELYX_QUERY_FINISHED;
}

// One case: the requests of every block of a dataset, and the bodies of their answers.
struct Case {
  const char* name;
  std::vector<std::string> serverPaths;
  std::vector<std::string> nginxPaths;
  int64_t bodyBytes = 0;  // all blocks' bodies together
};

// What wrk reports of one run.
struct Run {
  double answersPerSecond = 0;
  double megabytesPerSecond = 0;  // of bodies
  double p50Ms = 0;
  double p99Ms = 0;
  int64_t errors = 0;
};

// A wrk script that asks for the paths in turn, each thread from its own start, and prints its
// summary in lines "name value".
std::string WrkScript(const std::vector<std::string>& paths) {
  std::string script = "local paths = {\n";
  for (const std::string& path : paths) script += "  \"" + path + "\",\n";
  script +=
      "}\n"
      "at = 0\n"
      "local started = 0\n"
      "function setup(thread) thread:set(\"at\", started); started = started + 97 end\n"
      "function request() at = at % #paths + 1; return wrk.format(nil, paths[at]) end\n"
      "function done(summary, latency, requests)\n"
      "  local e = summary.errors\n"
      "  io.write(string.format(\"requests %d\\nduration_us %d\\nbytes %d\\nerrors %d\\n"
      "p50_us %d\\np99_us %d\\n\", summary.requests, summary.duration, summary.bytes,\n"
      "    e.connect + e.read + e.write + e.status + e.timeout, latency:percentile(50),\n"
      "    latency:percentile(99)))\n"
      "end\n";
  return script;
}

Run RunWrk(const std::string& dir, const std::string& script, int port, int64_t bodyBytesPerAnswer,
           const Options& options) {
  const std::string out = dir + "/wrk.txt";
  const pid_t pid = Spawn({"wrk", "-t", "4", "-c", std::to_string(options.connections), "-d",
                           std::to_string(options.seconds) + "s", "--timeout", "10s", "-H",
                           "Connection: close", "-s", script,
                           "http://127.0.0.1:" + std::to_string(port) + "/"},
                          out);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return Run();
  std::map<std::string, double> values;
  // wrk's own report comes first; the script's lines are "name value".
  std::istringstream lines(ReadFile(out));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name, rest;
    double value;
    if (words >> name >> value && !(words >> rest)) values[name] = value;
  }
  Run run;
  const double seconds = values["duration_us"] / 1e6;
  if (seconds <= 0) return run;
  run.answersPerSecond = values["requests"] / seconds;
  run.megabytesPerSecond = run.answersPerSecond * (double)bodyBytesPerAnswer / 1e6;
  run.p50Ms = values["p50_us"] / 1000;
  run.p99Ms = values["p99_us"] / 1000;
  run.errors = (int64_t)values["errors"];
  return run;
}

// nginx with a configuration of its own, serving root on a loopback port.
class Nginx {
 public:
  Nginx(const std::string& program, const std::string& dir, const std::string& root, int workers)
      : port(FreeLoopbackPort()) {
    std::filesystem::create_directories(dir + "/logs");
    std::ofstream(dir + "/nginx.conf")
        << "worker_processes " << workers << ";\n"
        << "daemon off;\n"
        << "pid " << dir << "/nginx.pid;\n"
        << "error_log " << dir << "/logs/error.log;\n"
        << "events { worker_connections 4096; }\n"
        << "http {\n"
        << "  access_log off;\n"
        << "  sendfile on;\n"
        << "  tcp_nopush on;\n"
        << "  default_type application/octet-stream;\n"
        << "  client_body_temp_path " << dir << "/body;\n"
        << "  proxy_temp_path " << dir << "/proxy;\n"
        << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
        << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
        << "  scgi_temp_path " << dir << "/scgi;\n"
        << "  server { listen 127.0.0.1:" << port << "; root " << root << "; }\n"
        << "}\n";
    pid_ = Spawn({program, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/logs/error.log"},
                 dir + "/nginx.out");
    ready = pid_ > 0 && WaitForPort(port);
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGQUIT);
    int status;
    waitpid(pid_, &status, 0);
  }

  int port;
  bool ready = false;

 private:
  pid_t pid_ = -1;
};

std::string NginxProgram() {
  for (const char* path : kNginxPaths)
    if (access(path, X_OK) == 0) return path;
  return "";
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

using Figure = double Run::*;
const Figure kFigures[] = {&Run::answersPerSecond, &Run::megabytesPerSecond, &Run::p50Ms,
                           &Run::p99Ms};

// Each figure's median over a side's rounds; the errors of all rounds.
Run MedianRun(const std::vector<Run>& runs) {
  Run median;
  for (Figure figure : kFigures) {
    std::vector<double> values;
    for (const Run& run : runs) values.push_back(run.*figure);
    median.*figure = Median(values);
  }
  for (const Run& run : runs) median.errors += run.errors;
  return median;
}

// Each figure's median over the rounds of ours / theirs: the two sides of a round ran one
// right after the other, under much the same load of the machine.
Run MedianRatio(const std::vector<Run>& ours, const std::vector<Run>& theirs) {
  Run ratio;
  for (Figure figure : kFigures) {
    std::vector<double> values;
    for (size_t i = 0; i < ours.size(); i++) values.push_back(ours[i].*figure / theirs[i].*figure);
    ratio.*figure = Median(values);
  }
  return ratio;
}

void PrintRun(const char* side, const Run& run) {
  printf("  %-12s %10.0f answers/s %9.1f MB/s  p50 %7.2f ms  p99 %7.2f ms  errors %lld\n", side,
         run.answersPerSecond, run.megabytesPerSecond, run.p50Ms, run.p99Ms,
         (long long)run.errors);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--seconds")) options.seconds = std::max(1, value);
    if (!strcmp(argv[i], "--rounds")) options.rounds = std::max(1, value);
    if (!strcmp(argv[i], "--workers")) options.workers = std::max(1, value);
    if (!strcmp(argv[i], "--connections")) options.connections = std::max(1, value);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  PelyxInitialize();
  std::string pattern = (std::filesystem::temp_directory_path() / "pelyx-server-XXXXXX").string();
  const std::string dir = mkdtemp(pattern.data());
  // nginx started by root serves as another user, which must reach the files.
  chmod(dir.c_str(), 0755);

  std::vector<unsigned char> volume = SmoothNoisyVolume(kDims[0], kDims[1], kDims[2]);
  if (!Store(dir + "/raw.idx", "f 1*uint8", volume) ||
      !Store(dir + "/zip.idx", "f 1*uint8 compressed", volume)) {
    fprintf(stderr, "cannot store the volume in %s\n", dir.c_str());
    return 1;
  }
  const int serverPort = FreeLoopbackPort();
  std::ofstream(dir + "/web.config") << "<c port=\"" << serverPort << "\" nthreads=\""
                                     << options.workers << "\"><d name=\"raw\" url=\"" << dir
                                     << "/raw.idx\"/><d name=\"zip\" url=\"" << dir
                                     << "/zip.idx\"/></c>\n";
  SmartPtr<Server> server(new Server(dir + "/web.config"));
  server->start(true);
  if (!WaitForPort(serverPort)) return 1;

  // Every block's answer, fetched once: its body becomes nginx's file.
  const int64_t blocks = (int64_t)kDims[0] * kDims[1] * kDims[2] >> kBitsPerBlock;
  Case cases[] = {{"raw", {}, {}, 0}, {"zip", {}, {}, 0}};
  for (Case& c : cases) {
    std::filesystem::create_directories(dir + "/www/" + c.name);
    for (int64_t b = 0; b < blocks; b++) {
      const std::string path = std::string("/") + c.name + "/hzdata?compression=" + c.name +
                               "&field=f&from=" + std::to_string(b << kBitsPerBlock) +
                               "&time=0&to=" + std::to_string((b + 1) << kBitsPerBlock);
      const std::string answer = Exchange(serverPort, "GET " + path + " HTTP/1.0\r\n\r\n");
      const size_t end = answer.find("\r\n\r\n");
      if (answer.compare(0, 15, "HTTP/1.0 200 OK") != 0 || end == std::string::npos) {
        fprintf(stderr, "block %lld of %s is not served\n", (long long)b, c.name);
        return 1;
      }
      const std::string file = "/" + std::string(c.name) + "/" + std::to_string(b) + ".bin";
      std::ofstream(dir + "/www" + file, std::ios::binary) << answer.substr(end + 4);
      c.bodyBytes += (int64_t)(answer.size() - end - 4);
      c.serverPaths.push_back(path);
      c.nginxPaths.push_back(file);
    }
  }

  const std::string nginxProgram = NginxProgram();
  std::unique_ptr<Nginx> nginx;
  if (!nginxProgram.empty()) {
    nginx.reset(new Nginx(nginxProgram, dir + "/nginx", dir + "/www", options.workers));
    if (!nginx->ready) {
      fprintf(stderr, "nginx did not start; see %s/nginx/logs\n", dir.c_str());
      return 1;
    }
  }

  printf("%d workers on each side, wrk with %d connections, one request per connection; "
         "%d rounds of %d s\n",
         options.workers, options.connections, options.rounds, options.seconds);
  // Per case, each side's runs; in odd rounds nginx goes first.
  std::map<std::string, std::vector<Run>> ours, theirs;
  for (int round = 0; round < options.rounds; round++)
    for (Case& c : cases) {
      const int64_t perAnswer = c.bodyBytes / blocks;
      std::ofstream(dir + "/server.lua") << WrkScript(c.serverPaths);
      if (nginx) std::ofstream(dir + "/nginx.lua") << WrkScript(c.nginxPaths);
      const auto runNginx = [&] {
        theirs[c.name].push_back(RunWrk(dir, dir + "/nginx.lua", nginx->port, perAnswer, options));
      };
      if (nginx && round % 2) runNginx();
      ours[c.name].push_back(RunWrk(dir, dir + "/server.lua", serverPort, perAnswer, options));
      if (nginx && !(round % 2)) runNginx();
    }

  for (Case& c : cases) {
    printf("%s whole blocks, %lld bytes of body per answer\n", c.name,
           (long long)(c.bodyBytes / blocks));
    PrintRun("data server", MedianRun(ours[c.name]));
    if (!nginx) continue;
    PrintRun("nginx", MedianRun(theirs[c.name]));
    const Run ratio = MedianRatio(ours[c.name], theirs[c.name]);
    printf("  %-12s %10.2f answers/s %9.2f MB/s  p50 %7.2f     p99 %7.2f     rounds", "ratio",
           ratio.answersPerSecond, ratio.megabytesPerSecond, ratio.p50Ms, ratio.p99Ms);
    for (size_t i = 0; i < ours[c.name].size(); i++)
      printf(" %.2f", ours[c.name][i].answersPerSecond / theirs[c.name][i].answersPerSecond);
    printf("\n");
  }
  fflush(stdout);
  nginx.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  _exit(0);  // the server's threads serve until the process ends
}
