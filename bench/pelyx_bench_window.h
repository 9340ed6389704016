// Benchmarks of a window on the real toolkit peers: a display (an Xvfb of its own when DISPLAY is
// unset), a fresh temporary folder with the text font as the working directory, and the
// application whose start-up opens the window.
#ifndef PELYX_BENCH_WINDOW_H
#define PELYX_BENCH_WINDOW_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "pelyx_test_display.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/gui/pelyx_window.h"

// Sets DISPLAY when it is unset and enters a new temporary folder named after the benchmark
// that holds the text font; its path, "" after a message on standard error.
inline std::string EnterWindowBench(const std::string& name) {
  std::string error;
  if (!getenv("DISPLAY") || !*getenv("DISPLAY")) {
    const std::string display = OwnXvfbDisplay(error);
    if (display.empty()) {
      fprintf(stderr, "no display: %s\n", error.c_str());
      return "";
    }
    setenv("DISPLAY", display.c_str(), 1);
  }
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("pelyx-" + name + "-bench-XXXXXX")).string();
  const std::string dir = mkdtemp(pattern.data());
  if (!PlaceTestFont(dir, error) || chdir(dir.c_str()) != 0) {
    fprintf(stderr, "cannot work in %s: %s\n", dir.c_str(), error.c_str());
    return "";
  }
  return dir;
}

// Its start-up opens the window that open makes; its shutdown deletes it.
class WindowBenchApplication : public PelyxCpp::Application {
 public:
  explicit WindowBenchApplication(std::function<PelyxCpp::Window*()> open)
      : Application(true), open(open) {}
  void initialize() override {
    Application::initialize();
    window = open();
  }
  void shutdown() override {
    delete window;
    window = nullptr;
    Application::shutdown();
  }

 private:
  const std::function<PelyxCpp::Window*()> open;
  PelyxCpp::Window* window = nullptr;
};

#endif
