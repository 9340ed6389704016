#include "pelyx_gl_fixture.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

static const char* const stand_in_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char* const font_file = "./Cardo98s.ttf";
static const int xvfb_start_ms = 30000;

// ---------------------------------------------------------------- the display

static pid_t xvfb_pid = 0;

static void StopXvfb() {
  if (xvfb_pid <= 0) return;
  kill(xvfb_pid, SIGTERM);
  waitpid(xvfb_pid, nullptr, 0);
  xvfb_pid = 0;
}

// Starts an Xvfb that picks a free display itself and dies with this process; sets DISPLAY.
static bool StartXvfb(std::string& error) {
  int ends[2];
  if (pipe(ends) != 0) {
    error = "no pipe for Xvfb -displayfd";
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(ends[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    const std::string fd = std::to_string(ends[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
           "tcp", (char*)nullptr);
    _exit(127);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    error = "cannot fork for Xvfb";
    return false;
  }
  xvfb_pid = pid;
  atexit(StopXvfb);

  std::string number;
  pollfd wait{ends[0], POLLIN, 0};
  char c;
  while (poll(&wait, 1, xvfb_start_ms) == 1 && read(ends[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(ends[0]);
  if (number.empty()) {
    error = "Xvfb -displayfd gave no display (is Xvfb installed?)";
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

// The process's display connection, opened once; null (with error) when there is none.
static Display* TheDisplay(std::string& error) {
  static Display* display = nullptr;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    const char* named = getenv("DISPLAY");
    if ((named && *named) || StartXvfb(failure)) {
      display = XOpenDisplay(nullptr);
      if (!display) failure = std::string("cannot open display ") + getenv("DISPLAY");
    }
  }
  error = failure;
  return display;
}

// ---------------------------------------------------------------- context and framebuffer

struct GlFixture::Context {
  Display* display = nullptr;
  GLXContext glx = nullptr;
  GLXPbuffer pbuffer = 0;
  GLuint framebuffer = 0, color = 0, depth = 0;
};

void GlFixture::SetUp() {
  std::string error;
  Display* display = TheDisplay(error);
  ASSERT_NE(display, nullptr) << error;

  static const int config_attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE,
                                          GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                                          GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
  int count = 0;
  GLXFBConfig* configs =
      glXChooseFBConfig(display, DefaultScreen(display), config_attributes, &count);
  ASSERT_TRUE(configs && count > 0) << "no GLX frame-buffer configuration for a pbuffer";
  const GLXFBConfig config = configs[0];
  XFree(configs);

  context = new Context;
  context->display = display;
  // A context made without profile attributes has the compatibility profile.
  context->glx = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  ASSERT_NE(context->glx, nullptr) << "no GLX context";
  const int pbuffer_attributes[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
  context->pbuffer = glXCreatePbuffer(display, config, pbuffer_attributes);
  ASSERT_TRUE(glXMakeContextCurrent(display, context->pbuffer, context->pbuffer, context->glx))
      << "cannot make the GLX context current";

  // Test processes share the working folder and map the font: a copy is renamed into place,
  // never rewritten under a reader.
  const std::string copy = std::string(font_file) + "." + std::to_string(getpid());
  std::error_code copyError;
  std::filesystem::copy_file(stand_in_font, copy,
                             std::filesystem::copy_options::overwrite_existing, copyError);
  if (!copyError) std::filesystem::rename(copy, font_file, copyError);
  ASSERT_FALSE(copyError) << "cannot copy " << stand_in_font << ": " << copyError.message();
  gl.setup();
  ASSERT_TRUE(PelyxCpp::GL::hasOpenGL20()) << "no OpenGL 2.0: " << glGetString(GL_VERSION);
  ASSERT_NE(glGenFramebuffers, nullptr) << "no framebuffer objects";

  glGenRenderbuffers(1, &context->color);
  glBindRenderbuffer(GL_RENDERBUFFER, context->color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glGenRenderbuffers(1, &context->depth);
  glBindRenderbuffer(GL_RENDERBUFFER, context->depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glGenFramebuffers(1, &context->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, context->framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                            context->color);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                            context->depth);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);

  setPixelFrustum();
  clear();
}

void GlFixture::TearDown() {
  if (!context) return;
  if (context->framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &context->framebuffer);
  }
  if (context->color) glDeleteRenderbuffers(1, &context->color);
  if (context->depth) glDeleteRenderbuffers(1, &context->depth);
  glXMakeContextCurrent(context->display, None, None, nullptr);
  if (context->pbuffer) glXDestroyPbuffer(context->display, context->pbuffer);
  if (context->glx) glXDestroyContext(context->display, context->glx);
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
