// Viewer tests: datasets on disk, a viewer on the recording fake binding that draws into the GL
// fixture's framebuffer at 1024 x 768, its frame loop run until the queries are done, and what a
// dataset holds as read without the viewer.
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
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/viewer/pelyx_viewer.h"

// Writes the header of a version-6 dataset in dir: dimension (2 or 3) axes of side 2^sideBits,
// x fastest in the bit pattern; its path.
inline std::string WriteHeader(const ScratchDir& dir, const std::string& name,
                               const std::string& fields, int dimension, int sideBits,
                               int bitsperblock = 10) {
  std::string pattern = "P", box;
  for (int i = 0; i < sideBits; i++) pattern += dimension == 2 ? "01" : "012";
  for (int a = 0; a < dimension; a++) box += "0 " + std::to_string((1 << sideBits) - 1) + " ";
  std::ofstream(dir.file(name)) << "(version)\n6\n(box)\n" << box << "\n(fields)\n" << fields
                                << "\n(bits)\n" << pattern << "\n(bitsperblock)\n" << bitsperblock
                                << "\n(blocksperfile)\n16\n(filename_template)\n./" << name
                                << ".data/%04x.bin\n";
  return dir.file(name);
}

// Writes every field of the dataset at header over its whole box through a disk access, as
// WriteSamples of the access support does.
template <class Fn>
void WriteSamples(const std::string& header, Fn sample) {
  PelyxFile* file = PelyxOpen(header.c_str());
  ASSERT_NE(file, nullptr) << header;
  {
    PelyxCpp::SmartPtr<PelyxCpp::DiskAccess> disk(new PelyxCpp::DiskAccess(file, "rw", false));
    EXPECT_EQ(WriteSamples(file, disk->c_access, sample), PELYX_QUERY_FINISHED) << header;
    disk->flush();
  }
  PelyxDestroy(file);
}

// A dataset in dir whose fields hold the access support's functions; its header's path.
inline std::string CreateGrid(const ScratchDir& dir, const std::string& name,
                              const std::string& fields, int dimension, int sideBits,
                              int bitsperblock = 10) {
  const std::string header = WriteHeader(dir, name, fields, dimension, sideBits, bitsperblock);
  WriteSamples(header, SampleAt);
  return header;
}

// The samples of the named field (the first when null) over the whole box of the dataset at
// header, levels 0 to maxh, as PelyxRead gives them through a disk access.
inline std::string ReadWhole(const std::string& header, const char* fieldName = nullptr) {
  PelyxFile* file = PelyxOpen(header.c_str());
  if (!file) return "<no dataset " + header + ">";
  PelyxField* field = fieldName ? PelyxGetFieldByName(file, fieldName) : &file->fields[0];
  std::string samples;
  {
    Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    QueryBuffers buffers(field, whole.get());
    PelyxCpp::SmartPtr<PelyxCpp::DiskAccess> disk(new PelyxCpp::DiskAccess(file, "r", false));
    if (PelyxRead(file, disk->c_access, whole.get(), buffers.data()) == PELYX_QUERY_FINISHED)
      samples.assign(buffers.samples.begin(), buffers.samples.end());
  }
  PelyxDestroy(file);
  return samples;
}

// A configuration of one root element (with root's attributes) and the given dataset elements.
inline std::string Config(const std::string& root, const std::vector<std::string>& elements) {
  std::string text = "<viewer " + root + ">\n";
  for (const std::string& element : elements) text += "  " + element + "\n";
  return text + "</viewer>\n";
}

// A dataset element of the url, its further attributes and children.
inline std::string Element(const std::string& url, const std::string& attributes = "",
                           const std::string& children = "") {
  const std::string start = "<dataset url=\"" + url + "\" " + attributes;
  return children.empty() ? start + "/>" : start + ">" + children + "</dataset>";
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

  // A viewer of config (XML text holding a line break, or a file name) whose canvas the
  // toolkit has sized to 1024 x 768 and, with initialize, whose GL context exists.
  PelyxCpp::Viewer& start(const std::string& config, bool initialize = true) {
    closeViewer();
    viewer.reset(makeViewer(config));
    if (FakeCanvasPeer* peer = canvasPeer()) {
      peer->width = 1024;
      peer->height = 768;
    }
    viewer->onResize(viewer->canvas, 1024, 768);
    if (initialize) viewer->onInitialize(viewer->canvas);
    return *viewer;
  }
  // The viewer that start sizes; a test of a derived viewer makes its own.
  virtual PelyxCpp::Viewer* makeViewer(const std::string& config) {
    return new PelyxCpp::Viewer(config, "Pelyx viewer", 1024, 768);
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
