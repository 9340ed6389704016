#include "pelyx_gl_context.h"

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

static const int xvfb_start_ms = 30000;

// ---------------------------------------------------------------- the display

static pid_t xvfb_pid = 0;

static void StopXvfb() {
  if (xvfb_pid <= 0) return;
  kill(xvfb_pid, SIGTERM);
  waitpid(xvfb_pid, nullptr, 0);
  xvfb_pid = 0;
}

// Starts an Xvfb on display number candidate; gives the number it reports once it serves, or ""
// when it could not take that display (another server holds it) or failed to start.
static std::string StartXvfbOn(int candidate, pid_t& pid, std::string& error) {
  int ends[2];
  if (pipe(ends) != 0) {
    error = "no pipe for Xvfb -displayfd";
    return "";
  }
  pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(ends[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    const std::string display = ":" + std::to_string(candidate);
    const std::string fd = std::to_string(ends[1]);
    execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
           "1280x1024x24", "-nolisten", "tcp", (char*)nullptr);
    _exit(127);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    error = "cannot fork for Xvfb";
    return "";
  }
  std::string number;
  pollfd wait{ends[0], POLLIN, 0};
  char c;
  while (poll(&wait, 1, xvfb_start_ms) == 1 && read(ends[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(ends[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
  return number;
}

// Starts an Xvfb that dies with this process and sets DISPLAY. Display :0 is left alone: the
// toolkit falls back to it when DISPLAY is unset, so other test processes running beside this
// one would connect to a server that goes away with this process. Xvfb itself refuses a display
// that another server holds, so parallel processes never share one.
static bool StartXvfb(std::string& error) {
  const int first = 100 + getpid() % 800;
  for (int candidate = first; candidate < first + 200; candidate++) {
    pid_t pid = 0;
    const std::string number = StartXvfbOn(candidate, pid, error);
    if (!error.empty()) return false;
    if (number.empty()) continue;
    xvfb_pid = pid;
    atexit(StopXvfb);
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }
  error = "Xvfb served no display from :" + std::to_string(first) + " on (is Xvfb installed?)";
  return false;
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

struct GlContext::Names {
  Display* display = nullptr;
  GLXContext glx = nullptr;
  GLXPbuffer pbuffer = 0;
  GLuint framebuffer = 0, color = 0, depth = 0;
};

bool GlContext::makeCurrent(std::string& error) {
  Display* display = TheDisplay(error);
  if (!display) return false;

  static const int config_attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE,
                                          GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                                          GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
  int count = 0;
  GLXFBConfig* configs =
      glXChooseFBConfig(display, DefaultScreen(display), config_attributes, &count);
  if (!configs || count <= 0) {
    error = "no GLX frame-buffer configuration for a pbuffer";
    return false;
  }
  const GLXFBConfig config = configs[0];
  XFree(configs);

  names = new Names;
  names->display = display;
  // A context made without profile attributes has the compatibility profile.
  names->glx = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  if (!names->glx) {
    error = "no GLX context";
    return false;
  }
  const int pbuffer_attributes[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
  names->pbuffer = glXCreatePbuffer(display, config, pbuffer_attributes);
  if (!glXMakeContextCurrent(display, names->pbuffer, names->pbuffer, names->glx)) {
    error = "cannot make the GLX context current";
    return false;
  }
  return true;
}

bool GlContext::makeFramebuffer(int width, int height, std::string& error) {
  if (!names || !glGenFramebuffers) {
    error = "no framebuffer objects";
    return false;
  }
  glGenRenderbuffers(1, &names->color);
  glBindRenderbuffer(GL_RENDERBUFFER, names->color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glGenRenderbuffers(1, &names->depth);
  glBindRenderbuffer(GL_RENDERBUFFER, names->depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glGenFramebuffers(1, &names->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, names->framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, names->color);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, names->depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    error = "incomplete framebuffer";
    return false;
  }
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  return true;
}

GlContext::~GlContext() {
  if (!names) return;
  if (names->framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &names->framebuffer);
  }
  if (names->color) glDeleteRenderbuffers(1, &names->color);
  if (names->depth) glDeleteRenderbuffers(1, &names->depth);
  glXMakeContextCurrent(names->display, None, None, nullptr);
  if (names->pbuffer) glXDestroyPbuffer(names->display, names->pbuffer);
  if (names->glx) glXDestroyContext(names->display, names->glx);
  delete names;
}
