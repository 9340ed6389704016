/*
 * Builds an OpenGL context that needs no window, in two steps: makeCurrent creates the context,
 * then makeFramebuffer gives it a real drawing surface. The extension loader has to run between
 * them, because it needs a current context and supplies the framebuffer functions. All contexts
 * share one display connection, which stays open when a context is destroyed.
 */
#include "pelyx_gl_context.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <stdlib.h>

#include "pelyx_test_display.h"

// ---------------------------------------------------------------- the display

// The process's display connection, opened once; null (with error) when there is none.
static Display* TheDisplay(std::string& error) {
  static Display* display = nullptr;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failure is remembered too: later calls return the same error
    // without trying again.
    tried = true;
    // The final 0 keeps a value already in the environment.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    const char* named = getenv("DISPLAY");
    if (!named || !*named) {
      const std::string own = OwnXvfbDisplay(failure);
      // XOpenDisplay(nullptr) below takes the display's name from this variable.
      if (!own.empty()) setenv("DISPLAY", own.c_str(), 1);
    }
    if (failure.empty()) {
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

  // The sizes are minimums, so the chosen configuration may have more bits.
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
  // The handle is copied out first because XFree releases the array that holds it.
  const GLXFBConfig config = configs[0];
  XFree(configs);

  // Stored before anything is created, so that after a failure further down the destructor still
  // finds and releases what was made.
  names = new Names;
  names->display = display;
  // A context made without profile attributes has the compatibility profile.
  names->glx = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  if (!names->glx) {
    error = "no GLX context";
    return false;
  }
  // One pixel is enough: the pbuffer only serves to make the context current, and drawing goes to
  // the framebuffer object.
  const int pbuffer_attributes[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
  names->pbuffer = glXCreatePbuffer(display, config, pbuffer_attributes);
  if (!glXMakeContextCurrent(display, names->pbuffer, names->pbuffer, names->glx)) {
    error = "cannot make the GLX context current";
    return false;
  }
  return true;
}

bool GlContext::makeFramebuffer(int width, int height, std::string& error) {
  // The loader's function pointer is null until it has been initialised, so this also catches a
  // call made too early.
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

// The GL deletions act on whichever context is current, so this object's context must still be
// current here. They come before it is released, and the GLX objects go last. Zero names mark
// steps that were never reached.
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
