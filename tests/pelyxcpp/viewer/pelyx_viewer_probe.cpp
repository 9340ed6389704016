// The viewer on the real toolkit peers showing the two-dimensional dataset of its configuration:
// pelyx_viewer_probe CONFIG (the XML text). Once its first query is done, the next frame is read
// back before it is presented: the colours of the canvas at the centres of the four quadrants of
// the dataset's rectangle and 20 pixels left and right of it are logged under "PROBE" as
// "<where> r g b", after "canvas <width> <height>". The window then closes itself, the toolkit's
// loop ends and the program exits 0.
#include <GL/glew.h>

#include <algorithm>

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
  explicit ProbeViewer(const String& config) : Viewer(config, "Pelyx viewer", 1024, 768) {}

  void onInitialize(Widget* widget) override {
    Viewer::onInitialize(widget);
    KeepGlDriverLoaded();
  }

  // Asks for frames until one is read back after the query is done.
  void onTimer(Timer* tick) override {
    if (closing) return;
    Viewer::onTimer(tick);
    if (!queries.empty() && queries[0]->done) postRedisplay(true);
  }

  void renderQueries() override {
    Viewer::renderQueries();
    if (closing || queries.empty() || !queries[0]->done) return;
    report();
    closing = true;
  }

  void renderScene() override {
    Viewer::renderScene();
    if (closing) close();
  }

 private:
  // The canvas's colours at the quadrants' centres and beside the dataset's rectangle.
  void report() {
    const Volume& volume = *queries[0]->volume;
    const Matrix toWindow = camera->frustum.directTransformation() * volume.global_transform;
    const Point a = toWindow * volume.physical_box.p1, b = toWindow * volume.physical_box.p2;
    const double x1 = std::min(a.x, b.x), x2 = std::max(a.x, b.x);
    const double y1 = std::min(a.y, b.y), y2 = std::max(a.y, b.y);
    const double w = x2 - x1, h = y2 - y1;
    Say("canvas %d %d", canvas->getWidth(), canvas->getHeight());
    const struct {
      const char* where;
      double x, y;
    } points[] = {
        {"bottom-left", x1 + w / 4, y1 + h / 4},  {"bottom-right", x1 + 3 * w / 4, y1 + h / 4},
        {"top-left", x1 + w / 4, y1 + 3 * h / 4}, {"top-right", x1 + 3 * w / 4, y1 + 3 * h / 4},
        {"left", x1 - 20, y1 + h / 2},             {"right", x2 + 20, y1 + h / 2},
    };
    glFinish();
    for (const auto& p : points) {
      unsigned char rgba[4] = {0, 0, 0, 0};
      glReadPixels((int)p.x, (int)p.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
      Say("%s %d %d %d", p.where, rgba[0], rgba[1], rgba[2]);
    }
  }

  bool closing = false;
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
