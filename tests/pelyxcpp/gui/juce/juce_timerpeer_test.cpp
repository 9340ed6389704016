// The timer peer on the real message loop of the peers probe.
#include <gtest/gtest.h>
#include <unistd.h>

#include "juce_peers_session.h"

namespace {

TEST(JuceTimerPeer, TicksOnTheMessageThreadUntilStopped) {
  PeersSession probe({"desktop"});
  ASSERT_TRUE(probe.startedUp());
  probe.send("timer start");
  EXPECT_EQ(probe.next("timer interval"), "timer interval 16");
  // A pause of 300 ms leaves room for roughly 18 ticks at 16 ms, so a count above 0 is a lenient
  // check that a slow machine still passes.
  usleep(300000);
  probe.send("timer stop");
  // Two integers come back, the tick count and then the interval. The whole pair is kept for
  // comparing again after the second pause.
  const std::vector<int> stopped = NumbersOf(probe.next("timer ticks"));
  ASSERT_EQ(stopped.size(), 2u) << probe.output();
  EXPECT_GT(stopped[0], 0);
  EXPECT_EQ(stopped[1], 0) << "interval after stop";
  EXPECT_NE(probe.output().find("all on the message thread yes"), std::string::npos)
      << probe.output();
  usleep(200000);
  probe.send("timer count");
  EXPECT_EQ(NumbersOf(probe.next("timer ticks")), stopped) << "ticks after stop";
  EXPECT_EQ(probe.closeAndFinish(), 0) << probe.errors();
}

}  // namespace
