// The program pelyx showing its viewer on the test's own display: the window, where it stands,
// screenshots of what it shows, and its closing as a window manager would close it. For test
// programs that define PELYX_PROGRAM and PELYX_WM_CLOSE.
#ifndef PELYX_VIEWER_RUN_H
#define PELYX_VIEWER_RUN_H

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_toolkit_probe.h"

// Whether each of the pixel's red, green and blue is within tolerance of the colour's.
inline bool Near(const unsigned char* pixel, int r, int g, int b, int tolerance) {
  return abs(pixel[0] - r) <= tolerance && abs(pixel[1] - g) <= tolerance &&
         abs(pixel[2] - b) <= tolerance;
}

// Polls every 100 ms for up to seconds until ready() holds.
inline bool WaitUntil(const std::function<bool()>& ready, int seconds) {
  for (int polls = 0; polls <= seconds * 10; polls++) {
    if (ready()) return true;
    usleep(100000);
  }
  return false;
}

// The program's leak report does not change its exit status: the test reads the report
// (LeaksOnlyOfUnloadedModules).
const char* const kLeakReportOnly = kToolkitLsanOptions ":exitcode=0";

// What a shell command on the test's display writes to its standard output.
typedef std::function<std::string(const std::string&)> DisplayCommand;

// The position ("X Y") and size ("WIDTHxHEIGHT") of a window, empty when it has none.
struct Geometry {
  std::string position, size;
};

inline Geometry WindowGeometry(const DisplayCommand& onDisplay, const std::string& window) {
  Geometry geometry;
  std::istringstream text(onDisplay("xdotool getwindowgeometry " + window + " 2>/dev/null"));
  for (std::string word; text >> word;) {
    if (word == "Position:") {
      std::string at;
      text >> at;
      geometry.position = at.substr(0, at.find(',')) + " " + at.substr(at.find(',') + 1);
    }
    if (word == "Geometry:") text >> geometry.size;
  }
  return geometry;
}

// The id of the visible window "Pelyx viewer" once it shows and keeps its id (the toolkit makes
// its window again when it takes the native title bar); "" when none does within two minutes.
inline std::string ViewerWindow(const DisplayCommand& onDisplay) {
  std::string id, before;
  WaitUntil([&] {
    id.clear();
    std::istringstream(onDisplay("xdotool search --onlyvisible --name '^Pelyx viewer$'")) >> id;
    const bool stable = !id.empty() && id == before && !WindowGeometry(onDisplay, id).size.empty();
    before = id;
    return stable;
  }, 120);
  return id;
}

// Where the screenshot shows the quadrants of CreateQuadrants: the number and the mean position
// of the pixels of each colour (red, green, blue, white), y from the top.
struct Quadrants {
  int count[4] = {0, 0, 0, 0};
  double x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0};

  explicit Quadrants(const Screenshot& screen) {
    static const int colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    if (!screen.taken()) return;
    for (int py = 0; py < Screenshot::height; py++)
      for (int px = 0; px < Screenshot::width; px++)
        for (int c = 0; c < 4; c++) {
          if (!Near(screen.at(px, py), colours[c][0], colours[c][1], colours[c][2], 2)) continue;
          count[c]++;
          x[c] += px;
          y[c] += py;
        }
    for (int c = 0; c < 4; c++)
      if (count[c]) x[c] /= count[c], y[c] /= count[c];
  }

  // Red at the bottom left, green at the bottom right, blue at the top left, white at the top
  // right, each a large area; mirrored vertically, red and green at the top.
  bool shown(bool mirrored = false) const {
    for (int c : count)
      if (c < 20000) return false;
    return x[0] < x[1] && x[2] < x[3] && (mirrored ? y[0] < y[2] && y[1] < y[3]
                                                   : y[2] < y[0] && y[3] < y[1]);
  }
};

// The program in a directory of its own on the test's display.
class ViewerRun : public ToolkitProbe {
 public:
  ViewerRun(const std::vector<std::string>& args,
            const std::function<void(const ScratchDir&)>& prepare)
      : ToolkitProbe(PELYX_PROGRAM, args, {kLeakReportOnly}, prepare) {}

  // The id of the window "Pelyx viewer" once it shows, "" when none comes within a minute.
  std::string window() const { return ViewerWindow([this](const std::string& c) { return outputOnDisplay(c); }); }

  std::string geometry(const std::string& window) const {
    return WindowGeometry([this](const std::string& c) { return outputOnDisplay(c); }, window)
        .size;
  }

  // Closes the window as a window manager's close button does, then waits for the program's
  // end: its exit status; -2 when the leak checker found blocks of the program's own.
  int closeByWindowManager(const std::string& window) {
    if (onDisplay(std::string(PELYX_WM_CLOSE) + " " + window) != 0) return -3;
    const int status = finish();
    return LeaksOnlyOfUnloadedModules(errors()) ? status : -2;
  }

  // Whether the program logged "Destroyed window" and, after it, "Destroyed application".
  bool destroyedInOrder() const {
    const std::string out = output();
    const size_t window = out.find("Destroyed window");
    return window != std::string::npos &&
           out.find("Destroyed application", window) != std::string::npos;
  }
};

#endif
