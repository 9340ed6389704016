// Probe program for the toolkit's main loop: the application's start-up asks the toolkit to
// quit (an interrupt, which the toolkit's loop turns into a quit request), so the loop runs
// start-up, shutdown and the peer's destruction in turn and returns.
#include <signal.h>

#include "pelyxcpp/core/pelyx_application.h"

using PelyxCpp::Application;

class QuittingApplication : public Application {
 public:
  QuittingApplication() : Application(true) {}
  void initialize() override {
    PelyxCppLog("PROBE", "INFO", "initialize");
    Application::initialize();  // re-entry: does nothing
    raise(SIGINT);
  }
  void shutdown() override {
    PelyxCppLog("PROBE", "INFO", "shutdown");
    Application::shutdown();  // re-entry: does nothing
  }
};

int main(int argc, char** argv) {
  QuittingApplication application;
  application.runMainEventLoop(argc, (const char**)argv);
  PelyxCppLog("PROBE", "INFO", "loop returned, peer %s", application.peer ? "set" : "cleared");
  return 0;
}
