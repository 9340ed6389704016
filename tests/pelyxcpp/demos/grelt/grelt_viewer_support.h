// Tests of the annotation and grid viewer: the viewer fixture of the generic viewer making a
// GreltViewer, over a two-dimensional dataset of one grey.
#ifndef GRELT_VIEWER_SUPPORT_H
#define GRELT_VIEWER_SUPPORT_H

#include <stdio.h>
#include <string.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_viewer_support.h"
#include "pelyxcpp/demos/grelt/grelt_viewer.h"

// A picture of one column of RGB pixels, rows[0] the bottom row, saved at path (a name the
// image library writes, such as ".tga"); path.
inline std::string WritePicture(const std::string& path,
                                const std::vector<std::array<unsigned char, 3>>& rows) {
  PelyxCpp::SmartPtr<PelyxCpp::Image> image = new PelyxCpp::Image();
  image->dtype = 8;  // unsigned 8-bit
  image->ndtype = 3;
  image->dims = PelyxPoint{1, (int)rows.size(), 1, 1, 1};
  EXPECT_TRUE(image->data.resize((int)rows.size() * 3, __FILE__, __LINE__));
  for (size_t i = 0; i < rows.size(); i++) memcpy(image->data.data + 3 * i, rows[i].data(), 3);
  EXPECT_TRUE(image->save(path, 0, nullptr)) << path;
  return path;
}

// "r g b a" in the shortest decimal form.
inline std::string Text(const PelyxCpp::Color& c) {
  char text[64];
  snprintf(text, sizeof text, "%g %g %g %g", c.r, c.g, c.b, c.a);
  return text;
}

class GreltTest : public ViewerTest {
 protected:
  // A viewer of the configuration, its queries refined to the end.
  PelyxCpp::GreltViewer& startGrelt(const std::string& config) {
    PelyxCpp::GreltViewer& made = start<PelyxCpp::GreltViewer>(config);
    EXPECT_TRUE(refineAll());
    return made;
  }
  // A viewer of the grey dataset alone.
  PelyxCpp::GreltViewer& startGrey() { return startGrelt(Config("", {Element(greyUrl())})); }

  // The url of a 64 x 64 dataset of RGB samples that are all (64, 64, 64), made once a test.
  std::string greyUrl() {
    if (grey.empty()) {
      grey = WriteHeader(dir, "grey.idx", "c 3*uint8", 2, 6);
      WriteSamples(grey, [](const PelyxField*, PelyxPoint, unsigned char* out) {
        out[0] = out[1] = out[2] = 64;
      });
    }
    return "file://" + grey;
  }

  FakeWindowPeer& windowPeer() const { return *static_cast<FakeWindowPeer*>(viewer->peer); }

  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(dir.file(name), std::ios::binary) << text;
    return dir.file(name);
  }

  std::string grey;
};

#endif
