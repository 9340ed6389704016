// The canvas peer in a real window on the test's own Xvfb: its GL context, its size in the
// window's layout, drawing between bind and unbind, and real input through xdotool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "juce_peers_session.h"

namespace {

// compare shortens the range when text is shorter than prefix, so a short or empty line gives
// false and does not throw.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(JuceCanvasPeer, InitialisesOnceOnTheMessageThreadAndFollowsTheSlidersInTheLayout) {
  PeersSession probe({"desktop"});
  ASSERT_TRUE(probe.failure().empty()) << probe.failure();
  // The probe binds before it places the canvas in the window, so this line comes ahead of any
  // layout or GL line.
  EXPECT_EQ(probe.next("bind"), "bind before the canvas is placed: nothing current");
  EXPECT_EQ(probe.next("onResize"), "onResize 1022 741 main");
  const std::string initialised = probe.next("onInitialize");
  // The rest of the line is the driver's version string, which differs between machines, so only
  // the start is compared. The probe writes "none" when there is no current context.
  ASSERT_TRUE(StartsWith(initialised, "onInitialize main GL ")) << probe.output();
  EXPECT_NE(initialised, "onInitialize main GL none") << "no context current in onInitialize";

  const ScreenRect content = probe.part("content");
  probe.send("sliders on");
  // Showing both sliders takes 47 rows from the canvas, 741 down to 694, and leaves its width
  // alone.
  EXPECT_EQ(probe.next("onResize"), "onResize 1022 694 main");
  const ScreenRect threshold = probe.part("threshold_slider");
  EXPECT_EQ(threshold.x, content.x + 1);
  EXPECT_EQ(threshold.y, content.y + 742);
  EXPECT_EQ(threshold.width, 511);
  EXPECT_EQ(threshold.height, 26);
  const ScreenRect persistence = probe.part("persistence_slider");
  // The two sliders share one row without a gap: the first covers offsets 1 to 511, the second
  // starts at 512.
  EXPECT_EQ(persistence.x, content.x + 512);
  EXPECT_EQ(persistence.y, content.y + 742);
  EXPECT_EQ(persistence.width, 511);

  probe.send("sliders off");
  EXPECT_EQ(probe.next("onResize"), "onResize 1022 741 main");
  // The probe runs commands in order, so once pong arrives the slider changes are done and an
  // initialisation they caused would already be in the output counted below.
  probe.send("ping");
  ASSERT_EQ(probe.next("pong"), "pong");
  int initialisations = 0;
  for (const std::string& line : SplitLines(probe.output()))
    initialisations += line.find("PROBE  INFO onInitialize") != std::string::npos;
  EXPECT_EQ(initialisations, 1) << probe.output();
  EXPECT_EQ(probe.closeAndFinish(), 0) << probe.errors();
}

TEST(JuceCanvasPeer, WithoutTheDesktopFlagTheCanvasTakesTheWholeContent) {
  PeersSession probe({"plain"});
  ASSERT_TRUE(probe.failure().empty()) << probe.failure();
  // Without the desktop flag the canvas gains the 26 rows that it lacks in the desktop layout, 767
  // against 741.
  EXPECT_EQ(probe.next("onResize"), "onResize 1022 767 main");
  ASSERT_FALSE(probe.next("onInitialize").empty()) << probe.output();
  // Asks for the URL list and both sliders, which this kind of application must ignore without a
  // new layout.
  probe.send("all-parts");
  EXPECT_EQ(LinesStarting(probe.linesBefore("all parts"), "onResize"), std::vector<std::string>{})
      << "the URL list and the slider operations changed the layout";
  probe.send("get-url");
  // all-parts has just set a URL, so an empty answer shows that setUrl had no effect either.
  EXPECT_EQ(probe.next("url is"), "url is ''");
  // The probe answers "none" for a part it cannot find, which is expected here as a width of 0.
  EXPECT_EQ(probe.part("urls").width, 0);
  EXPECT_EQ(probe.part("threshold_slider").width, 0);
  EXPECT_EQ(probe.closeAndFinish(), 0) << probe.errors();
}

TEST(JuceCanvasPeer, AClearBetweenBindAndUnbindIsReadBackAndShownInTheCanvasOnly) {
  PeersSession probe({"desktop"});
  ASSERT_TRUE(probe.startedUp());
  const ScreenRect canvas = probe.part("canvas");
  ASSERT_EQ(canvas.width, 1022);
  probe.send("red");
  EXPECT_EQ(probe.next("red read"),
            "red read 255,0,0,255 255,0,0,255 255,0,0,255 255,0,0,255 255,0,0,255");

  const Screenshot screen = probe.screenshot();
  ASSERT_TRUE(screen.taken());
  // The bounds start inside out, so the first red pixel sets all four. With no red at all they
  // stay inverted and the checks below fail.
  int red = 0, x1 = Screenshot::width, y1 = Screenshot::height, x2 = -1, y2 = -1;
  for (int y = 0; y < Screenshot::height; y++) {
    for (int x = 0; x < Screenshot::width; x++) {
      const unsigned char* pixel = screen.at(x, y);
      if (pixel[0] != 255 || pixel[1] != 0 || pixel[2] != 0) continue;
      red++;
      x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
    }
  }
  // The red count and the bounding box work together: if the box equals the canvas and the count
  // equals its area, 1022 * 741 = 757302, there is neither a gap inside nor red outside.
  EXPECT_EQ(red, canvas.width * canvas.height);
  EXPECT_EQ(x1, canvas.x);
  EXPECT_EQ(y1, canvas.y);
  EXPECT_EQ(x2, canvas.x + canvas.width - 1);
  EXPECT_EQ(y2, canvas.y + canvas.height - 1);
  EXPECT_EQ(probe.closeAndFinish(), 0) << probe.errors();
}

TEST(JuceCanvasPeer, RealInputReachesTheListenerInTheLayersTerms) {
  PeersSession probe({"desktop"});
  ASSERT_TRUE(probe.startedUp());
  const ScreenRect canvas = probe.part("canvas");
  ASSERT_EQ(canvas.height, 741);
  // Row 740 is the last of 741 rows. Both are screen coordinates, ready for xdotool.
  const std::string top = std::to_string(canvas.y), bottom = std::to_string(canvas.y + 740);
  // x counts from the canvas's left edge, but y is taken as a screen coordinate.
  const auto at = [&](int x, const std::string& y) {
    return "mousemove " + std::to_string(canvas.x + x) + " " + y;
  };

  // The top row is y = height, the bottom row 1; left, middle and right are 1, 2 and 3.
  ASSERT_TRUE(probe.xdotool(at(10, top) + " click 1"));
  EXPECT_EQ(probe.next("onMouseDown"), "onMouseDown 1 10 741 main");
  EXPECT_EQ(probe.next("onMouseUp"), "onMouseUp 1 10 741 main");
  ASSERT_TRUE(probe.xdotool(at(11, bottom) + " click 2"));
  EXPECT_EQ(probe.next("onMouseDown"), "onMouseDown 2 11 1 main");
  EXPECT_EQ(probe.next("onMouseUp"), "onMouseUp 2 11 1 main");
  // No move comes first, so the pointer is still where the middle click left it, at 11 in the
  // bottom row.
  ASSERT_TRUE(probe.xdotool("click 3"));
  EXPECT_EQ(probe.next("onMouseDown"), "onMouseDown 3 11 1 main");
  EXPECT_EQ(probe.next("onMouseUp"), "onMouseUp 3 11 1 main");

  // A plain move has button 0, a drag its button.
  ASSERT_TRUE(probe.xdotool(at(20, std::to_string(canvas.y + 100))));
  // 100 rows below the top edge is 741 - 100 = 641.
  EXPECT_EQ(probe.next("onMouseMove"), "onMouseMove 0 20 641 main");
  // One xdotool call presses, moves and releases in order, so the move happens with the button
  // down.
  ASSERT_TRUE(probe.xdotool("mousedown 1 " + at(40, std::to_string(canvas.y + 100)) + " mouseup 1"));
  EXPECT_EQ(probe.next("onMouseDown"), "onMouseDown 1 20 641 main");
  // The button is part of the prefix, so moves logged with button 0 do not match.
  EXPECT_EQ(probe.next("onMouseMove 1"), "onMouseMove 1 40 641 main");
  EXPECT_EQ(probe.next("onMouseUp"), "onMouseUp 1 40 641 main");

  // Wheel buttons 4 and 5 turn it up and down.
  ASSERT_TRUE(probe.xdotool("click 4"));
  EXPECT_EQ(probe.next("onMouseWheel"), "onMouseWheel 1 40 641 main");
  ASSERT_TRUE(probe.xdotool("click 5"));
  EXPECT_EQ(probe.next("onMouseWheel"), "onMouseWheel -1 40 641 main");

  // The canvas has the focus since the click; a key is lower-cased without Shift.
  ASSERT_TRUE(probe.xdotool("key a"));
  // 97 is 'a'; with Shift the same key gives 65, 'A'.
  EXPECT_EQ(probe.next("onKeyPress"), "onKeyPress 97 main");
  ASSERT_TRUE(probe.xdotool("key shift+a"));
  EXPECT_EQ(probe.next("onKeyPress"), "onKeyPress 65 main");

  // Detached, it forwards nothing; attached again, it forwards again.
  probe.send("detach");
  ASSERT_EQ(probe.next("detached"), "detached");
  // Click, wheel, key and move all arrive while detached. The last move also leaves the pointer at
  // 70 in the bottom row for the click after attaching.
  ASSERT_TRUE(probe.xdotool(at(60, top) + " click 1 click 4 key b " + at(70, bottom)));
  // Gives the input time to reach the window while it is still detached; an event handled after
  // "attach" would be forwarded and fail the test.
  usleep(300000);
  probe.send("attach");
  // The listener's lines start with "on".
  EXPECT_EQ(LinesStarting(probe.linesBefore("attached"), "on"), std::vector<std::string>{});
  ASSERT_TRUE(probe.xdotool("click 3"));
  EXPECT_EQ(probe.next("onMouseDown"), "onMouseDown 3 70 1 main");
  EXPECT_EQ(probe.closeAndFinish(), 0) << probe.errors();
}

TEST(JuceCanvasPeer, FramesDrawnEveryTickWhileTheWindowIsResizedAreAllTheirClearColour) {
  PeersSession probe({"desktop"});
  ASSERT_TRUE(probe.startedUp());
  const std::string window = probe.windowId();
  ASSERT_FALSE(window.empty()) << probe.output();

  // The context's renders that follow binds are the canvas's own, not the toolkit asking for a
  // paint: a listener that draws on paint would otherwise draw forever.
  probe.send("paints");
  // The baseline: paints from start-up must not count against the frames drawn later.
  const std::vector<int> paintsBefore = NumbersOf(probe.next("paints"));
  probe.send("frames on");
  // A tick draws before it runs commands, so the reply to "frames on" still shows 0 frames.
  ASSERT_EQ(probe.next("frames "), "frames 0 mismatches 0");
  usleep(600000);
  probe.send("frames");
  const std::vector<int> quiet = NumbersOf(probe.next("frames "));
  probe.send("paints");
  const std::vector<int> paintsAfter = NumbersOf(probe.next("paints"));
  ASSERT_EQ(quiet.size(), 2u);
  ASSERT_EQ(paintsBefore.size(), 1u);
  ASSERT_EQ(paintsAfter.size(), 1u);
  // 600 ms hold at most about 37 ticks of 16 ms; asking for 10 leaves room for a slow machine.
  EXPECT_GE(quiet[0], 10);
  // If each frame caused a paint, the two counts would grow together. Fewer than half as many
  // leaves room for a few paints from elsewhere.
  EXPECT_LT(paintsAfter[0] - paintsBefore[0], quiet[0] / 2);

  for (int i = 0; i < 20; i++) {
    // Even steps grow wider and odd steps narrower: 1000 x 700, 893 x 603, 1010 x 692 and so on.
    // Each resize is thus a real change in both directions.
    const int width = i % 2 ? 900 - 7 * i : 1000 + 5 * i, height = i % 2 ? 600 + 3 * i : 700 - 4 * i;
    ASSERT_TRUE(probe.xdotool("windowsize " + window + " " + std::to_string(width) + " " +
                              std::to_string(height)));
    // Leaves about three ticks at each size, so that frames are drawn between the resizes.
    usleep(60000);
  }
  ASSERT_TRUE(probe.xdotool("windowsize " + window + " 900 700"));
  // The canvas is 2 narrower and 27 lower than the window, as 1022 x 741 is for 1024 x 768. The
  // size is in the prefix because the sizes in between are logged too.
  EXPECT_EQ(probe.next("onResize 898 673"), "onResize 898 673 main");
  probe.send("frames off");
  const std::vector<int> frames = NumbersOf(probe.next("frames "));
  ASSERT_EQ(frames.size(), 2u) << probe.output();
  // At least one more frame for each of the 20 resizes, so a canvas that stopped drawing cannot
  // pass with no mismatches.
  EXPECT_GE(frames[0], quiet[0] + 20);
  EXPECT_EQ(frames[1], 0) << probe.output();
  EXPECT_EQ(probe.closeAndFinish(), 0) << probe.errors();
}

}  // namespace
