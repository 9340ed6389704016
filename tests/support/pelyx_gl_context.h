// A headless OpenGL compatibility context for drawing tests and benchmarks: a GLX context on the
// X display (an Xvfb of the process's own, started once, when DISPLAY is unset) with an
// offscreen RGBA8 framebuffer and a 24-bit depth buffer.
#ifndef PELYX_GL_CONTEXT_H
#define PELYX_GL_CONTEXT_H

#include <string>

class GlContext {
 public:
  GlContext() {}
  // Releases whatever was made and leaves no context current.
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Makes a new context current on a 1 x 1 pbuffer; false with error set when there is none.
  bool makeCurrent(std::string& error);
  // Draws and reads through a new framebuffer of width x height; needs the current context and
  // the extension loader initialised (GL::setup). False with error set when it is incomplete.
  bool makeFramebuffer(int width, int height, std::string& error);

 private:
  struct Names;
  Names* names = nullptr;
};

#endif
