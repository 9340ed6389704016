#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "pelyx_probe_support.h"
#include "pelyx_test_support.h"
#include "pelyxcpp/core/pelyx_application.h"

using PelyxCpp::Application;

namespace {

// Counts the toolkit's calls and, like the viewer application, calls the peer's operations of
// the same names from inside them, which must do nothing.
class CountingApplication : public Application {
 public:
  CountingApplication() : Application(false) {}
  void initialize() override {
    initializeCalls++;
    Application::initialize();
  }
  void shutdown() override {
    shutdownCalls++;
    Application::shutdown();
  }
  int initializeCalls = 0;
  int shutdownCalls = 0;
};

// The only test here that constructs an Application: a process has one, and the toolkit keeps
// its peer until the process ends.
TEST(JuceApplicationPeer, StartUpAndShutdownRunOnceWithoutADisplay) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  CountingApplication application;
  EXPECT_EQ(Application::current, &application);
  ASSERT_NE(application.peer, nullptr);
  EXPECT_NE(application.peer->getNative(), nullptr);
  EXPECT_EQ(application.getScreenWidth(), 0);
  EXPECT_EQ(application.getScreenHeight(), 0);

  application.peer->initialize();
  EXPECT_EQ(application.initializeCalls, 1);
  application.peer->initialize();
  EXPECT_EQ(application.initializeCalls, 2);

  application.peer->shutdown();
  EXPECT_EQ(application.shutdownCalls, 1);
  EXPECT_EQ(application.peer, nullptr);

  // Without a peer every forwarding operation does nothing.
  application.initialize();
  application.shutdown();
  EXPECT_EQ(application.initializeCalls, 3);
  EXPECT_EQ(application.shutdownCalls, 2);
  EXPECT_EQ(application.getScreenWidth(), 0);
}

// The toolkit's main loop adopts the peer, runs the owner's start-up and shutdown once each,
// destroys the peer (which clears the owner's pointer) and returns.
TEST(JuceApplicationPeer, MainLoopRunsStartUpAndShutdownThenDestroysThePeer) {
  ScratchDir dir;
  std::string probe = PlaceProbe(JUCE_APPLICATIONPEER_PROBE, dir.path());
  ProbeResult run = RunProbe(probe, {}, dir.file("stdout.txt"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadWholeFile(dir.file("pelyx.log")), run.out);
  std::vector<std::string> events;
  for (const std::string& line : SplitLines(run.out)) {
    std::string text = LogLineText(line);
    if (text.find("   PROBE ") == 0 || text.find("    JUCE ") == 0) events.push_back(text);
  }
  std::vector<std::string> expected = {
      "   PROBE  INFO initialize",
      "   PROBE  INFO shutdown",
      "    JUCE  JUCE Destroying application...",
      "    JUCE  JUCE Destroyed application",
      "   PROBE  INFO loop returned, peer cleared",
  };
  EXPECT_EQ(events, expected) << run.out;
}

}  // namespace
