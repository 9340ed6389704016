#include "pelyx_test_display.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

static const int xvfb_start_ms = 30000;
static const char* const stand_in_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char* const font_name = "Cardo98s.ttf";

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
           "1280x1024x24", "-nolisten", "tcp", "-noreset", (char*)nullptr);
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

// Xvfb itself refuses a display that another server holds, so parallel processes never share
// one.
static std::string StartXvfb(std::string& error) {
  const int first = 100 + getpid() % 800;
  for (int candidate = first; candidate < first + 200; candidate++) {
    pid_t pid = 0;
    const std::string number = StartXvfbOn(candidate, pid, error);
    if (!error.empty()) return "";
    if (number.empty()) continue;
    xvfb_pid = pid;
    atexit(StopXvfb);
    return ":" + number;
  }
  error = "Xvfb served no display from :" + std::to_string(first) + " on (is Xvfb installed?)";
  return "";
}

// Makes the atoms of the window manager's close protocol, as a window manager running on the
// display would have: the toolkit takes them only if they exist, and without them it ignores
// WM_DELETE_WINDOW. The server keeps them: it never resets (-noreset). Only for probes: with
// these atoms on the display, the leak checker crashed at the end of processes that draw with
// Mesa themselves.
static bool MakeClosingAtoms(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  XInternAtom(connection, "WM_PROTOCOLS", False);
  XInternAtom(connection, "WM_DELETE_WINDOW", False);
  XCloseDisplay(connection);
  return true;
}

std::string OwnXvfbDisplay(std::string& error) {
  static std::string display, failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    display = StartXvfb(failure);
  }
  error = failure;
  return display;
}

std::vector<std::string> TestMesaSettings() {
  return {"LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=0", "MESA_SHADER_CACHE_DISABLE=true"};
}

void UseTestMesaSettings() {
  for (const std::string& setting : TestMesaSettings()) {
    const size_t equals = setting.find('=');
    setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 0);
  }
}

std::vector<std::string> ProbeDisplayEnvironment(std::string& error) {
  const std::string display = OwnXvfbDisplay(error);
  if (display.empty()) return {};
  static const bool atomsMade = MakeClosingAtoms(display);
  if (!atomsMade) {
    error = "cannot open display " + display;
    return {};
  }
  std::vector<std::string> environment{"DISPLAY=" + display};
  for (const std::string& setting : TestMesaSettings()) environment.push_back(setting);
  return environment;
}

bool PlaceTestFont(const std::string& dir, std::string& error) {
  const std::filesystem::path font = std::filesystem::path(dir) / font_name;
  const std::string copy = font.string() + "." + std::to_string(getpid());
  std::error_code copyError;
  std::filesystem::copy_file(stand_in_font, copy, std::filesystem::copy_options::overwrite_existing,
                             copyError);
  if (!copyError) std::filesystem::rename(copy, font, copyError);
  if (copyError) error = std::string("cannot copy ") + stand_in_font + ": " + copyError.message();
  return !copyError;
}
