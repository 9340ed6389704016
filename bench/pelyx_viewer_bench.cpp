// The viewer's frame tick on the real toolkit peers (an Xvfb of its own when DISPLAY is unset),
// in a 1024 x 768 window: a volume render and a slice of a 256^3 uint8 dataset of 3 levels, with
// wait-coarse off and on. Each round restarts the query, as a camera change does, and ticks until
// it is done; the onTimer times of the ticks that drew a frame are split into those that
// restarted the query and those that refined it, each given as median, 95th percentile and
// maximum, beside a PelyxRead of the whole dataset at its finest level (the median of five) and
// their ratios to it.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_bench_support.h"
#include "pelyx_bench_window.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/viewer/pelyx_viewer.h"

using namespace PelyxCpp;

namespace {

constexpr int kSide = 256;
constexpr int kRounds = 12;  // restarts per case

// The dataset in dir: its header's path.
std::string WriteDataset(const std::string& dir) {
  const std::string header = dir + "/volume.idx";
  std::string pattern = "P";
  for (int i = 0; i < 8; i++) pattern += "012";
  std::ofstream(header) << "(version)\n6\n(box)\n0 255 0 255 0 255\n(fields)\nv 1*uint8\n(bits)\n"
                        << pattern << "\n(bitsperblock)\n16\n(blocksperfile)\n64\n"
                        << "(filename_template)\n./volume.data/%04x.bin\n";
  std::vector<unsigned char> samples = SmoothNoisyVolume(kSide);
  WriteWholeDataset(header, samples);
  return header;
}

// Milliseconds of one PelyxRead of the whole dataset at its finest level, the median of five.
double FinestReadMs(const std::string& header) {
  PelyxFile* file = PelyxOpen(header.c_str());
  std::vector<unsigned char> samples((size_t)kSide * kSide * kSide);
  std::vector<double> times;
  for (int round = 0; round < 5; round++) {
    SmartPtr<DiskAccess> disk(new DiskAccess(file, "r", false));
    PelyxQuery* whole = PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box);
    PelyxData data = PelyxCreateData(&file->fields[0], (int)samples.size(), samples.data(), 0,
                                     nullptr, 0);
    const Clock::time_point start = Clock::now();
    if (PelyxRead(file, disk->c_access, whole, data) != PELYX_QUERY_FINISHED) {
      fprintf(stderr, "cannot read %s\n", header.c_str());
      exit(1);
    }
    times.push_back(MsSince(start));
    PelyxDestroyQuery(file, whole);
  }
  PelyxDestroy(file);
  std::sort(times.begin(), times.end());
  return times[2];
}

struct Case {
  const char* query;  // "volume render" or "slice"
  bool waitCoarse;
};
const Case kCases[] = {{"volume render", false}, {"volume render", true},
                       {"slice", false},         {"slice", true}};

// Runs the cases one after the other, a round of ticks at a time, then closes its window.
class BenchViewer : public Viewer {
 public:
  BenchViewer(const String& config, double readMs, std::vector<std::string>& table)
      : Viewer(config, "Pelyx viewer", 1024, 768), readMs(readMs), table(table) {
    startCase();
  }

  void onTimer(Timer* tick) override {
    if (finished) return;
    bool restarting = false;
    for (const SmartPtr<Query>& query : queries) restarting = restarting || query->params.changed;
    drew = false;
    const Clock::time_point start = Clock::now();
    Viewer::onTimer(tick);
    const double ms = MsSince(start);
    if (drew) (restarting ? restarts : refinements).push_back(ms);
    if (!glReady || restarting || redisplayRequested) return;
    for (const SmartPtr<Query>& query : queries)
      if (!query->done || (int)query->status != QueryStatus::Idle) return;
    if (++rounds < kRounds) {
      refreshData();
      return;
    }
    printCase();
    if (++current < (int)(sizeof(kCases) / sizeof(kCases[0]))) {
      startCase();
      return;
    }
    finished = true;
    close();
  }

  void renderScene() override {
    Viewer::renderScene();
    drew = true;
  }

 private:
  void startCase() {
    const Case& c = kCases[current];
    setUrl(c.waitCoarse ? "coarse-on" : "coarse-off", true);
    if (std::string(c.query) == "slice") {
      selectAll();
      eraseCurrentSelection();
      addSlicer(2, 0);
    }
    rounds = 0;
    restarts.clear();
    refinements.clear();
  }

  void printCase() {
    if (table.empty()) {
      table.push_back(String::format(
          "viewer tick, %d^3 uint8, 3 levels, canvas %d x %d; one PelyxRead of the finest level "
          "%.1f ms", kSide, canvas->getWidth(), canvas->getHeight(), readMs));
      table.push_back(String::format("%-14s %-12s %-10s %6s %9s %8s %8s %11s %9s", "query",
                                     "wait-coarse", "phase", "frames", "median ms", "p95 ms",
                                     "max ms", "median/read", "max/read"));
    }
    const Case& c = kCases[current];
    for (const auto& [phase, times] : {std::make_pair("restarting", restarts),
                                       std::make_pair("refining", refinements)}) {
      const double median = Percentile(times, 0.5), max = Percentile(times, 1.0);
      table.push_back(String::format("%-14s %-12s %-10s %6zu %9.1f %8.1f %8.1f %11.2f %9.2f",
                                     c.query, c.waitCoarse ? "on" : "off", phase, times.size(),
                                     median, Percentile(times, 0.95), max, median / readMs,
                                     max / readMs));
    }
  }

  const double readMs;
  std::vector<std::string>& table;  // the lines printed once the toolkit's loop has ended
  int current = 0, rounds = 0;
  bool drew = false, finished = false;
  std::vector<double> restarts, refinements;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = EnterWindowBench("viewer");
  if (dir.empty()) return 1;
  // Only the lines of tags holding "!" are logged from here on: the table stays readable.
  PelyxCppLog("BENCH!", "INFO", "the viewer's tick on %s", getenv("DISPLAY"));
  PelyxInitialize();
  const std::string header = WriteDataset(dir);
  const double readMs = FinestReadMs(header);
  const std::string url = "file://" + header;
  const std::string config =
      "<viewer number-of-levels=\"3\">\n"
      "  <d url=\"" + url + "\" alias=\"coarse-off\" wait-coarse=\"false\"/>\n"
      "  <d url=\"" + url + "\" alias=\"coarse-on\" wait-coarse=\"true\"/>\n"
      "</viewer>\n";
  std::vector<std::string> table;
  {
    WindowBenchApplication application([&] { return new BenchViewer(config, readMs, table); });
    application.runMainEventLoop(argc, (const char**)argv);
  }
  for (const std::string& line : table) printf("%s\n", line.c_str());
  std::filesystem::remove_all(dir);
  return table.empty() ? 1 : 0;
}
