// Viewer tests: viewer configurations, a viewer on the recording fake binding that draws into the
// GL fixture's framebuffer at 1024 x 768 and its frame loop run until the queries are done, and
// the pixels of its frames.
#ifndef PELYX_VIEWER_SUPPORT_H
#define PELYX_VIEWER_SUPPORT_H

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_fake_gui.h"
#include "pelyx_gl_fixture.h"
#include "pelyx_query_results.h"
#include "pelyx_viewer_files.h"
#include "pelyxcpp/viewer/pelyx_viewer.h"

// The names of a sub-menu's items: "-" for a separator, "[name]" for a sub-menu.
inline std::vector<std::string> Names(const PelyxCpp::Menu& menu) {
  std::vector<std::string> names;
  for (const PelyxCpp::Menu& item : menu.items)
    names.push_back(item.id < 0 ? std::string("-") : item.isMenu() ? "[" + item.name + "]" : std::string(item.name));
  return names;
}

// The first sub-menu of that name among the menu's items (a failure when there is none).
inline const PelyxCpp::Menu& SubMenu(const PelyxCpp::Menu& menu, const std::string& name) {
  for (const PelyxCpp::Menu& item : menu.items)
    if (item.isMenu() && item.name == name) return item;
  static const PelyxCpp::Menu none;
  ADD_FAILURE() << "no sub-menu " << name;
  return none;
}

// Whether each of r, g and b is within tolerance of the colour's.
inline bool Near(const Rgba& pixel, int r, int g, int b, int tolerance = 2) {
  return abs(pixel.r - r) <= tolerance && abs(pixel.g - g) <= tolerance &&
         abs(pixel.b - b) <= tolerance;
}

// The background of the viewer's frames.
const Rgba kBackground{158, 183, 224, 0};

// The window point of the viewer's camera for a world point.
inline PelyxCpp::Point WindowPoint(const PelyxCpp::Viewer& v, const PelyxCpp::Point& world) {
  return v.camera->frustum.directTransformation() * world;
}

// Whether a pixel within radius of (x, y) passes test.
template <class Test>
bool AnyNear(const Frame& frame, double x, double y, int radius, Test test) {
  for (int dy = -radius; dy <= radius; dy++)
    for (int dx = -radius; dx <= radius; dx++) {
      const int px = (int)x + dx, py = (int)y + dy;
      if (px >= 0 && py >= 0 && px < frame.width && py < frame.height && test(frame.at(px, py)))
        return true;
    }
  return false;
}

class ViewerTest : public GlFixture {
 protected:
  ViewerTest() : GlFixture(1024, 768) {}
  static void SetUpTestSuite() { PelyxInitialize(); }
  void SetUp() override {
    GlFixture::SetUp();
    FakeGui::reset();
  }
  // The viewer goes while the GL context is there: its renders release their textures.
  void TearDown() override {
    closeViewer();
    GlFixture::TearDown();
  }

  // A viewer (of class V) of config (XML text holding a line break, or a file name) whose
  // canvas the toolkit has sized to 1024 x 768 and, with initialize, whose GL context exists.
  template <class V = PelyxCpp::Viewer>
  V& start(const std::string& config, bool initialize = true) {
    closeViewer();
    V* made = new V(config, "Pelyx viewer", 1024, 768);
    viewer.reset(made);
    if (FakeCanvasPeer* peer = canvasPeer()) {
      peer->width = 1024;
      peer->height = 768;
    }
    viewer->onResize(viewer->canvas, 1024, 768);
    if (initialize) viewer->onInitialize(viewer->canvas);
    return *made;
  }
  // Destroys the viewer, then its canvas peer, which the fake window peer does not own.
  void closeViewer() {
    if (!viewer) return;
    PelyxCpp::CanvasPeer* surface = viewer->canvas->peer;
    viewer.reset();
    delete surface;
  }
  FakeCanvasPeer* canvasPeer() const {
    return static_cast<FakeCanvasPeer*>(viewer->canvas->peer);
  }

  // Runs the frame loop's getData until every query is idle and done; false when limit calls
  // do not get there.
  bool refineAll(int limit = 64) {
    for (int i = 0; i < limit; i++) {
      viewer->getData();
      bool done = true;
      for (const PelyxCpp::SmartPtr<PelyxCpp::Query>& query : viewer->queries) {
        query->status.wait(PelyxCpp::QueryStatus::Idle, "Test");
        done = done && query->done && !query->params.changed;
      }
      if (done) return true;
    }
    return false;
  }

  // Draws one frame as the timer would.
  Frame drawFrame() {
    viewer->renderScene();
    return readFrame();
  }

  std::unique_ptr<PelyxCpp::Viewer> viewer;
  ScratchDir dir;
};

#endif
