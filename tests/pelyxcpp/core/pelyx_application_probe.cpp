// Probe program for the application's start-up, log and fatal errors; the mode is the first
// argument. Tests start it from a folder of its own, so that its pelyx.log is its alone.
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_application.h"

using PelyxCpp::Application;

// Constructs the application and ends normally.
static int Startup() {
  Application application(false);
  return 0;
}

// A failed internal check whose expression holds "%".
static int Check() {
  Application application(false);
  int value = 3;
  printf("check at line %d\n", __LINE__ + 1);
  PelyxAssert(value % 2 == 0);
  return 0;
}

static int Second() {
  Application first(false);
  Application second(false);
  return 0;
}

// Eight threads log 500 distinct lines each.
static int Threads() {
  Application application(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; i++) PelyxCppLog("PROBE", "INFO", "thread %d line %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return 0;
}

// A failed check on a worker thread while other threads go on logging.
static int WorkerCheck() {
  Application application(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0;; i++) PelyxCppLog("PROBE", "INFO", "thread %d line %d", t, i);
    });
  }
  std::thread failing([] {
    int workers = 4;
    PelyxAssert(workers == 0);
  });
  failing.join();
  for (std::thread& thread : threads) thread.join();
  return 0;
}

// Once a tag with "!" has been logged, only such tags are written.
static int Filter() {
  Application application(false);
  PelyxCppLog("APPL", "INFO", "before the mark");
  PelyxCppLog("X!", "INFO", "the mark");
  PelyxCppLog("APPL", "INFO", "dropped after the mark");
  PelyxCppLog("APPL", "ERROR", "dropped error");
  PelyxLog(__FILE__, __LINE__, "NPELYXIO", "INFO", "dropped library line");
  PelyxCppLog("Y!", "INFO", "a later mark");
  return 0;
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "startup") return Startup();
  if (mode == "check") return Check();
  if (mode == "second") return Second();
  if (mode == "threads") return Threads();
  if (mode == "worker-check") return WorkerCheck();
  if (mode == "filter") return Filter();
  fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
