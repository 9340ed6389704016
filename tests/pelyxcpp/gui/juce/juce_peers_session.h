// The peers probe (juce_peers_probe.cpp) as the toolkit tests drive it.
#ifndef JUCE_PEERS_SESSION_H
#define JUCE_PEERS_SESSION_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pelyx_toolkit_probe.h"

// The integers of a probe line in order: "canvas 129 155 1022 741 shown" gives 129 155 1022 741.
inline std::vector<int> NumbersOf(const std::string& line) {
  std::vector<int> numbers;
  std::istringstream words(line);
  for (std::string word; words >> word;)
    if (word.find_first_not_of("-0123456789") == std::string::npos && word != "-")
      numbers.push_back(std::stoi(word));
  return numbers;
}

// The lines of lines that start with prefix.
inline std::vector<std::string> LinesStarting(const std::vector<std::string>& lines,
                                              const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  return found;
}

// A rectangle on the screen.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class PeersSession : public ToolkitProbe {
 public:
  // The probe with its arguments ("desktop" or "plain", then "invalid-menu" or nothing) and
  // environment variables ("NAME=value") beside the display's.
  explicit PeersSession(const std::vector<std::string>& args,
                        const std::vector<std::string>& environment = {})
      : ToolkitProbe(JUCE_PEERS_PROBE, args, environment) {}

  // Waits for the probe's window and for its canvas's GL context.
  ::testing::AssertionResult startedUp() {
    if (!failure().empty()) return ::testing::AssertionFailure() << failure();
    if (next("ready").empty() || next("onInitialize").empty())
      return ::testing::AssertionFailure() << "no window or no GL context:\n" << output();
    return ::testing::AssertionSuccess();
  }

  // The screen rectangle of a part of the layout: "canvas", "urls", "threshold_slider",
  // "persistence_slider" or "content".
  ScreenRect part(const std::string& name) {
    send("layout");
    const std::vector<int> numbers = NumbersOf(next(name + " "));
    ScreenRect rect;
    if (numbers.size() == 4) rect = ScreenRect{numbers[0], numbers[1], numbers[2], numbers[3]};
    if (name != "content") next("content ");
    return rect;
  }

  // The id of the probe's top-level window, "" when there is none.
  std::string windowId() const { return windowNamed("Pelyx probe"); }

  // Closes the window from a tick and waits for the probe's end: its exit status, 0 when the
  // loop returned and the sanitizers found nothing.
  int closeAndFinish() {
    send("close");
    return finish();
  }

  // Clicks into the canvas, which gives it the keyboard focus, then presses keys (xdotool's
  // names, as "ctrl+o"); true when xdotool succeeded.
  bool pressOnCanvas(const std::string& keys) {
    const ScreenRect canvas = part("canvas");
    return xdotool("mousemove " + std::to_string(canvas.x + 50) + " " +
                   std::to_string(canvas.y + 50) + " click 1 key " + keys);
  }

  // Runs xdotool with the arguments; true when it succeeded.
  bool xdotool(const std::string& arguments) const {
    return onDisplay("xdotool " + arguments) == 0;
  }
};

#endif
