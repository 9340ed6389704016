// The X display of drawing and window tests: an Xvfb of the test process's own, and what a probe
// program needs to draw and show windows on it.
#ifndef PELYX_TEST_DISPLAY_H
#define PELYX_TEST_DISPLAY_H

#include <string>
#include <vector>

// The name (":N") of an Xvfb with one 1280 x 1024 screen that dies with this process, started
// on the first call from display 100 + pid % 800 on (never :0: the toolkit falls back to it when
// DISPLAY is unset, so other test processes would connect to a server that goes away with
// this one). "" with error set when none could be started.
std::string OwnXvfbDisplay(std::string& error);

// Mesa's settings for tests, as "NAME=value": the software renderer, drawing on the calling
// thread, no shader cache on disk. No renderer thread is then left running, or ending, while a
// test process exits and the leak checker stops every thread (it crashed on one ending).
std::vector<std::string> TestMesaSettings();

// Sets the test Mesa settings in this process, keeping values already set.
void UseTestMesaSettings();

// What a probe needs on top of StartProbe's environment (which drops DISPLAY): DISPLAY naming
// this process's own Xvfb and the test Mesa settings. The display then has the atoms of the
// window manager's close protocol, WM_PROTOCOLS and WM_DELETE_WINDOW, as with a window manager.
// Empty with error set without a display.
std::vector<std::string> ProbeDisplayEnvironment(std::string& error);

// The root window of such a display, 1280 x 1024, as ImageMagick's import writes it: 8-bit red,
// green and blue, the top row first.
struct Screenshot {
  static constexpr int width = 1280, height = 1024;
  std::string rgb;  // empty when none was taken

  Screenshot() {}
  explicit Screenshot(std::string rgb) : rgb(rgb.size() == (size_t)width * height * 3 ? rgb : "") {}
  bool taken() const { return !rgb.empty(); }
  // The colour at (x, y) from the top left.
  const unsigned char* at(int x, int y) const {
    return (const unsigned char*)&rgb[((size_t)y * width + x) * 3];
  }
};

// Copies the stand-in font (DejaVu Sans) into dir as "Cardo98s.ttf", the text font's file name.
// Test processes share folders and map the font: the copy is renamed into place, never rewritten
// under a reader. False with error set when it cannot be copied.
bool PlaceTestFont(const std::string& dir, std::string& error);

#endif
