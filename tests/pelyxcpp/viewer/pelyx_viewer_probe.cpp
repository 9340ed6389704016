// The viewer on the real toolkit peers, driven by the lines of the file "commands" in its
// working directory: pelyx_viewer_probe CONFIG (the XML text). It answers with log lines of the
// tag "PROBE":
//   "command N"  runs the window's command N: "command N true|false queries Q selected S";
//   "report"     once every query is done, reads back the next whole frame before it is
//                presented: "canvas W H", "rect X1 Y1 X2 Y2" (the first dataset's box in the
//                window), "<where> r g b" at the centres of its four quadrants and 20 pixels
//                left and right of it, "grey N" (pixels of the current dataset's box grey),
//                "view V" (a sum of the first query's view matrix), then "report done";
//   "close"      closes the window; the loop then ends: "loop returned", exit status 0.
// "ready" comes once the window has its GL context.
#include <GL/glew.h>

#include <algorithm>
#include <vector>

#include "pelyx_probe_commands.h"
#include "pelyx_probe_gl.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/viewer/pelyx_viewer.h"

using PelyxCpp::Application;
using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::String;
using PelyxCpp::Timer;
using PelyxCpp::Viewer;
using PelyxCpp::Volume;
using PelyxCpp::Widget;

namespace {

#define Say(...) PelyxCppLog("PROBE", "INFO", __VA_ARGS__)

class ProbeViewer : public Viewer {
 public:
  explicit ProbeViewer(const String& config)
      : Viewer(config, "Pelyx viewer", 1024, 768), commands("commands") {}

  void onInitialize(Widget* widget) override {
    Viewer::onInitialize(widget);
    KeepGlDriverLoaded();
    Say("ready");
  }

  void onTimer(Timer* tick) override {
    Viewer::onTimer(tick);
    if (!peer) return;  // closed
    for (const std::string& line : commands.take()) run(line);
    if (reportAsked && settled()) {
      reportAsked = false;
      readNextFrame = true;
      postRedisplay(true);
    }
  }

  // The last layer of the frame, drawn before the frame is presented.
  void renderLogo() override {
    Viewer::renderLogo();
    if (!readNextFrame) return;
    readNextFrame = false;
    report();
  }

 private:
  void run(const std::string& line) {
    int id = 0;
    if (sscanf(line.c_str(), "command %d", &id) == 1) {
      const bool done = executeCommand(id);
      Say("command %d %s queries %d selected %d", id, done ? "true" : "false",
          (int)queries.size(), (int)selection.size());
    } else if (line == "report") {
      reportAsked = true;
    } else if (line == "close") {
      close();
    }
  }

  bool settled() const {
    for (const auto& query : queries)
      if (!query->done || query->params.changed) return false;
    return true;
  }

  void report() {
    const int width = canvas->getWidth(), height = canvas->getHeight();
    std::vector<unsigned char> rgba((size_t)width * height * 4);
    glFinish();
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    const auto at = [&](double x, double y) {
      const int px = std::max(0, std::min(width - 1, (int)x));
      const int py = std::max(0, std::min(height - 1, (int)y));
      return &rgba[((size_t)py * width + px) * 4];
    };
    Say("canvas %d %d", width, height);

    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!volumes.empty()) {
      const Volume& volume = *volumes[0];
      const Matrix toWindow = camera->frustum.directTransformation() * volume.global_transform;
      const Point a = toWindow * volume.physical_box.p1, b = toWindow * volume.physical_box.p2;
      x1 = std::min(a.x, b.x), x2 = std::max(a.x, b.x);
      y1 = std::min(a.y, b.y), y2 = std::max(a.y, b.y);
    }
    Say("rect %d %d %d %d", (int)x1, (int)y1, (int)x2, (int)y2);
    const double w = x2 - x1, h = y2 - y1;
    const struct {
      const char* where;
      double x, y;
    } points[] = {
        {"bottom-left", x1 + w / 4, y1 + h / 4},  {"bottom-right", x1 + 3 * w / 4, y1 + h / 4},
        {"top-left", x1 + w / 4, y1 + 3 * h / 4}, {"top-right", x1 + 3 * w / 4, y1 + 3 * h / 4},
        {"left", x1 - 20, y1 + h / 2},             {"right", x2 + 20, y1 + h / 2},
    };
    for (const auto& p : points) {
      const unsigned char* c = at(p.x, p.y);
      Say("%s %d %d %d", p.where, c[0], c[1], c[2]);
    }
    int grey = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
      grey += rgba[i] == 128 && rgba[i + 1] == 128 && rgba[i + 2] == 128;
    Say("grey %d", grey);
    double view = 0;
    if (!queries.empty())
      for (double element : queries[0]->params.view.mat) view += element;
    Say("view %.6g", view);
    Say("report done");
  }

  ProbeCommands commands;
  bool reportAsked = false, readNextFrame = false;
};

class ProbeApplication : public Application {
 public:
  explicit ProbeApplication(const char* config) : Application(true), config(config) {}
  void initialize() override {
    Application::initialize();
    viewer = new ProbeViewer(config);
  }
  void shutdown() override {
    delete viewer;
    viewer = nullptr;
    Application::shutdown();
  }

 private:
  const String config;
  Viewer* viewer = nullptr;
};

}  // namespace

int main(int argc, const char** argv) {
  if (argc < 2) return 2;
  ProbeApplication application(argv[1]);
  application.runMainEventLoop(argc, argv);
  Say("loop returned");
  return 0;
}
