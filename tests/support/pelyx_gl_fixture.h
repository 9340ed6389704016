// Drawing tests on a real OpenGL context: the headless context of pelyx_gl_context.h with its
// offscreen framebuffer, GL::setup with DejaVuSans.ttf as the font "./Cardo98s.ttf", a frustum
// in window pixels and a read-back. A test fails, never skips, when no context can be had.
#ifndef PELYX_GL_FIXTURE_H
#define PELYX_GL_FIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pelyx_gl_context.h"
#include "pelyxcpp/opengl/pelyx_gl.h"

// One pixel of a read-back.
struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream& operator<<(std::ostream& out, const Rgba& pixel);

// A frame read back from the framebuffer, bottom row first.
class Frame {
 public:
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;

  Rgba at(int x, int y) const;
  // Pixels whose red, green or blue is not 0.
  int countLit() const;
  // Smallest and largest x and y of the pixels other than background (lit ones by default);
  // all -1 when there are none.
  void litBounds(int& x1, int& y1, int& x2, int& y2, Rgba background = Rgba{0, 0, 0, 255}) const;
};

class GlFixture : public ::testing::Test {
 protected:
  explicit GlFixture(int width = 256, int height = 256) : width(width), height(height) {}
  // Makes the context and framebuffer current, copies the font in, runs gl.setup, sets the
  // pixel frustum and clears to opaque black.
  void SetUp() override;
  void TearDown() override;

  // Viewport of the whole framebuffer, an orthographic projection in window pixels shifted by
  // half a pixel (integer x and y fall on pixel centres; z from -1000 to 1000), identity
  // modelview.
  void setPixelFrustum();
  void clear();
  Frame readFrame();

  PelyxCpp::GL gl;
  const int width, height;

 private:
  GlContext* context = nullptr;
};

#endif
