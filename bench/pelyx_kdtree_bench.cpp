// The k-d tree viewer on the real toolkit peers (an Xvfb of its own when DISPLAY is unset), in a
// 1024 x 768 window, over an 8192 x 8192 uint8 image in blocks of 2^16 samples served by a data
// server in this process on loopback and read through a "network" access with 4 connections.
// The camera zooms in from the whole image to 2 pixels a sample and out again, twice, one step
// every 40 ticks; the times of renderScene while the tree refines are given as median, 95th
// percentile and maximum, beside the tree thread's longest hold of the tile lock in a coarsening
// walk and the tile counts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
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
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/database/pelyx_server.h"
#include "pelyxcpp/demos/orvantel/kdtree_viewer.h"
#include "pelyxcpp/render/pelyx_orthocamera.h"

using namespace PelyxCpp;

namespace {

constexpr int kSideBits = 13;  // 8192 x 8192
constexpr int kSide = 1 << kSideBits;
constexpr int kTicksPerStep = 40;
constexpr int kRounds = 2;

// The image in dir, a smooth pattern with fine detail: its header's path.
std::string WriteImage(const std::string& dir) {
  const std::string header = dir + "/image.idx";
  std::string pattern = "P";
  for (int i = 0; i < kSideBits; i++) pattern += "01";
  std::ofstream(header) << "(version)\n6\n(box)\n0 " << kSide - 1 << " 0 " << kSide - 1
                        << "\n(fields)\nv 1*uint8\n(bits)\n" << pattern
                        << "\n(bitsperblock)\n16\n(blocksperfile)\n64\n"
                        << "(filename_template)\n./image.data/%04x.bin\n";
  std::vector<unsigned char> samples((size_t)kSide * kSide);
  for (int y = 0; y < kSide; y++)
    for (int x = 0; x < kSide; x++)
      samples[(size_t)y * kSide + x] =
          (unsigned char)(127.5 + 100 * std::sin(x / 300.0) * std::cos(y / 200.0) + (x ^ y) % 27);
  WriteWholeDataset(header, samples);
  return header;
}

// The data server of the image on a port the kernel chooses; its port.
int Serve(const std::string& dir, const std::string& header, SmartPtr<Server>& server) {
  std::ofstream(dir + "/web.config") << "<c port=\"0\" nthreads=\"4\"><d name=\"image\" url=\""
                                     << header << "\"/></c>\n";
  server = new Server(dir + "/web.config");
  sockaddr_in address;
  socklen_t length = sizeof(address);
  if (server->socketServer->listenDescriptor < 0 ||
      getsockname(server->socketServer->listenDescriptor, (sockaddr*)&address, &length) != 0) {
    fprintf(stderr, "the data server does not listen\n");
    exit(1);
  }
  server->start(true);
  return ntohs(address.sin_port);
}

// The half widths of the camera's path, whole image to 2 pixels a sample and back.
std::vector<double> ZoomPath() {
  std::vector<double> in;
  for (double half = kSide * 0.6; half > 256; half /= 1.5) in.push_back(half);
  in.push_back(256);
  std::vector<double> path;
  for (int round = 0; round < kRounds; round++) {
    path.insert(path.end(), in.begin(), in.end());
    path.insert(path.end(), in.rbegin() + 1, in.rend());
  }
  return path;
}

// Loads the image from its URL list entry, walks the camera's path, then closes its window.
class BenchKdTree : public KdTreeViewer {
 public:
  BenchKdTree(const String& config, const String& url, std::vector<std::string>& table)
      : KdTreeViewer(config, "Pelyx viewer", 1024, 768), url(url), table(table), path(ZoomPath()) {}

  void onTimer(Timer* tick) override {
    if (finished) return;
    KdTreeViewer::onTimer(tick);
    if (!glReady) return;
    if (ticks++ == 0) setUrl(url, true);
    if (ticks % kTicksPerStep != 0) return;
    {
      std::lock_guard<std::mutex> hold(tileMutex);
      mostLeaves = std::max(mostLeaves, leaves.count);
    }
    if (step == (int)path.size()) {
      finish();
      return;
    }
    OrthoCamera& ortho = static_cast<OrthoCamera&>(*camera);
    const double half = path[step++];
    ortho.left = kSide / 2 - half;
    ortho.right = kSide / 2 + half;
    ortho.bottom = kSide / 2 - half * 0.75;
    ortho.top = kSide / 2 + half * 0.75;
    ortho.changed();
    onCameraChanged();
  }

  void renderScene() override {
    const Clock::time_point start = Clock::now();
    KdTreeViewer::renderScene();
    if (ticks > 0) frames.push_back(MsSince(start));
  }

 private:
  void finish() {
    int nodes = 0;
    {
      std::lock_guard<std::mutex> hold(tileMutex);
      std::vector<Node*> open{root};
      while (!open.empty()) {
        Node* n = open.back();
        open.pop_back();
        if (!n) continue;
        nodes++;
        open.push_back(n->left);
        open.push_back(n->right);
      }
    }
    table.push_back(String::format(
        "k-d tree viewer, %d x %d uint8 in blocks of 2^16 over a pooled network access (4), "
        "canvas %d x %d, %zu camera steps of %d ticks",
        kSide, kSide, canvas->getWidth(), canvas->getHeight(), path.size(), kTicksPerStep));
    table.push_back(String::format("%-22s %6s %9s %8s %8s", "", "frames", "median ms", "p95 ms",
                                   "max ms"));
    table.push_back(String::format("%-22s %6zu %9.2f %8.2f %8.2f", "renderScene refining",
                                   frames.size(), Percentile(frames, 0.5),
                                   Percentile(frames, 0.95), Percentile(frames, 1.0)));
    table.push_back(String::format("longest tile lock hold in a walk: %.3f ms",
                                   longestWalkHold / 1000.0));
    table.push_back(String::format("tiles: at most %d leaves on the path; at its end %d leaves "
                                   "of %d nodes",
                                   mostLeaves, leaves.count, nodes));
    finished = true;
    close();
  }

  const String url;
  std::vector<std::string>& table;  // the lines printed once the toolkit's loop has ended
  const std::vector<double> path;
  int ticks = 0, step = 0, mostLeaves = 0;
  bool finished = false;
  std::vector<double> frames;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = EnterWindowBench("kdtree");
  if (dir.empty()) return 1;
  // Only the lines of tags holding "!" are logged from here on: the table stays readable.
  PelyxCppLog("BENCH!", "INFO", "the k-d tree viewer on %s", getenv("DISPLAY"));
  PelyxInitialize();
  const std::string header = WriteImage(dir);
  SmartPtr<Server> server;
  const int port = Serve(dir, header, server);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/image";
  const std::string config = "<viewer>\n  <d url=\"" + url + "\"><access type=\"network\" url=\"" +
                             url + "\" maxConnectedSocket=\"4\"/></d>\n</viewer>\n";
  std::vector<std::string> table;
  {
    WindowBenchApplication application([&] { return new BenchKdTree(config, url, table); });
    application.runMainEventLoop(argc, (const char**)argv);
  }
  for (const std::string& line : table) printf("%s\n", line.c_str());
  std::filesystem::remove_all(dir);
  return table.empty() ? 1 : 0;
}
