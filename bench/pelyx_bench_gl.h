// The benchmarks' OpenGL context: headless (an Xvfb of its own when DISPLAY is unset), drawing
// into a square framebuffer of gl_frame_side pixels with a projection in window pixels.
#ifndef PELYX_BENCH_GL_H
#define PELYX_BENCH_GL_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "pelyx_gl_context.h"
#include "pelyxcpp/opengl/pelyx_gl.h"

const int gl_frame_side = 256;

// The process's context, made current at the first call; ends the process when none is had.
inline PelyxCpp::GL& TheGL() {
  using namespace PelyxCpp;
  static GlContext context;
  static GL gl;
  static bool ready = false;
  if (!ready) {
    std::string error;
    if (!context.makeCurrent(error) || !gl.setup() || !GL::hasOpenGL20() ||
        !context.makeFramebuffer(gl_frame_side, gl_frame_side, error)) {
      fprintf(stderr, "no OpenGL 2.0 context: %s\n", error.c_str());
      exit(1);
    }
    Viewport all;
    all.width = all.height = gl_frame_side;
    gl.setViewport(all);
    gl.setProjection(Matrix::ortho(0, gl_frame_side, 0, gl_frame_side, -1000, 1000));
    gl.setModelview(Matrix());
    ready = true;
  }
  return gl;
}

#endif
