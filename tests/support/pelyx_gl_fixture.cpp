#include "pelyx_gl_fixture.h"

#include <GL/glew.h>

#include "pelyx_test_display.h"

void GlFixture::SetUp() {
  UseTestMesaSettings();
  context = new GlContext;
  std::string error;
  ASSERT_TRUE(context->makeCurrent(error)) << error;

  ASSERT_TRUE(PlaceTestFont(".", error)) << error;
  gl.setup();
  ASSERT_TRUE(PelyxCpp::GL::hasOpenGL20()) << "no OpenGL 2.0: " << glGetString(GL_VERSION);
  ASSERT_TRUE(context->makeFramebuffer(width, height, error)) << error;

  setPixelFrustum();
  clear();
}

void GlFixture::TearDown() {
  delete context;
  context = nullptr;
}

void GlFixture::setPixelFrustum() {
  PelyxCpp::Viewport all;
  all.width = width;
  all.height = height;
  gl.setViewport(all);
  gl.setProjection(PelyxCpp::Matrix::ortho(-0.5, width - 0.5, -0.5, height - 0.5, -1000, 1000));
  gl.setModelview(PelyxCpp::Matrix());
}

void GlFixture::clear() {
  gl.clearColorBuffer(PelyxCpp::Color(0, 0, 0, 1));
  gl.clearDepthBuffer();
}

Frame GlFixture::readFrame() {
  Frame frame;
  frame.width = width;
  frame.height = height;
  frame.rgba.resize((size_t)width * height * 4);
  glFinish();
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
  return frame;
}

// ---------------------------------------------------------------- frames

std::ostream& operator<<(std::ostream& out, const Rgba& pixel) {
  return out << "(" << pixel.r << ", " << pixel.g << ", " << pixel.b << ", " << pixel.a << ")";
}

Rgba Frame::at(int x, int y) const {
  const uint8_t* p = &rgba[((size_t)y * width + x) * 4];
  return Rgba{p[0], p[1], p[2], p[3]};
}

int Frame::countLit() const {
  int lit = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) lit += rgba[i] || rgba[i + 1] || rgba[i + 2];
  return lit;
}

void Frame::litBounds(int& x1, int& y1, int& x2, int& y2, Rgba background) const {
  x1 = y1 = x2 = y2 = -1;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      if (at(x, y) == background) continue;
      if (x1 < 0 || x < x1) x1 = x;
      if (x2 < 0 || x > x2) x2 = x;
      if (y1 < 0) y1 = y;
      y2 = y;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// The leak checker's record of the driver's dynamic TLS (LLVM's, made while llvmpipe compiles a
// shader) can hold a bogus range near address 0, whose scan at exit crashes the checker ("Tracer
// caught signal 11"). Drawing tests leave TLS out of the checker's roots; that can only report
// more, and the one block then reported is the loader's own global scope array.
extern "C" const char* __lsan_default_options() {
  return "use_tls=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:add_to_global_resize\n";
}
#endif
