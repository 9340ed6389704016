// The program's viewer actions on an Xvfb of the test's own: the window, what it shows of the
// dataset that "viewer.config" in the working directory names, and its closing by the window
// manager's close protocol; the run command's serving step with the viewer beside the server;
// the k-d tree viewer over a served dataset. Without a display the viewer actions are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_program_support.h"
#include "pelyx_raw_client.h"
#include "pelyx_server_process.h"
#include "pelyx_toolkit_probe.h"
#include "pelyx_viewer_files.h"
#include "pelyx_viewer_run.h"

namespace {

// A quadrant dataset and a viewer configuration naming it in the program's directory.
void QuadrantsConfigured(const ScratchDir& dir) {
  const std::string header = CreateQuadrants(dir, "rgb.idx");
  std::ofstream(dir.file("viewer.config")) << Config("", {Element("file://" + header)});
}

TEST(PelyxViewer, EveryWayOfNamingTheViewerShowsTheConfiguredDatasetUntilItsWindowCloses) {
  PelyxInitialize();
  const std::vector<std::string> ways[] = {{}, {""}, {"-PSN_1"}, {"--viewer"}};
  for (const std::vector<std::string>& args : ways) {
    const std::string shown = args.empty() ? "no argument" : "'" + args[0] + "'";
    ViewerRun pelyx(args, QuadrantsConfigured);
    ASSERT_EQ(pelyx.failure(), "");
    const std::string window = pelyx.window();
    ASSERT_NE(window, "") << shown << "\n" << pelyx.output();
    EXPECT_EQ(pelyx.geometry(window), "1024x768") << shown;
    EXPECT_TRUE(WaitUntil([&] { return Quadrants(pelyx.screenshot()).shown(); }, 60))
        << shown << "\n" << pelyx.output();
    EXPECT_EQ(pelyx.closeByWindowManager(window), 0) << shown << "\n" << pelyx.errors();
    EXPECT_TRUE(pelyx.destroyedInOrder()) << shown << "\n" << pelyx.output();
  }
}

TEST(PelyxViewer, WithoutADatasetToShowTheDefaultBoxIsOutlinedAndTheReasonLogged) {
  PelyxInitialize();
  struct Case {
    std::function<void(const ScratchDir&)> prepare;
    std::string reason;
  } cases[] = {
      {[](const ScratchDir&) {}, "no viewer configuration: viewer.config cannot be read"},
      {[](const ScratchDir& dir) {
         std::ofstream(dir.file("viewer.config"))
             << Config("", {Element("file://" + dir.file("missing.idx"))});
       },
       "cannot open IDX file"},
  };
  for (const Case& c : cases) {
    ViewerRun pelyx({"--viewer"}, c.prepare);
    ASSERT_EQ(pelyx.failure(), "");
    const std::string window = pelyx.window();
    ASSERT_NE(window, "") << pelyx.output();
    // The box's twelve edges in white, which nothing else on the screen is.
    EXPECT_TRUE(WaitUntil([&] {
      const Screenshot screen = pelyx.screenshot();
      int white = 0;
      for (int y = 0; screen.taken() && y < Screenshot::height; y++)
        for (int x = 0; x < Screenshot::width; x++) white += Near(screen.at(x, y), 255, 255, 255, 0);
      return white > 800;
    }, 60)) << c.reason;
    EXPECT_NE(pelyx.output().find(c.reason), std::string::npos) << pelyx.output();
    EXPECT_EQ(pelyx.closeByWindowManager(window), 0) << c.reason << "\n" << pelyx.errors();
  }
}

// "--viewer kdtree" loads the configuration's first dataset through the plain viewer's loading,
// which draws no tiles and starts no tree thread; a dataset chosen from the URL list then shows
// in tiles read through a pooled network access.
TEST(PelyxViewer, TheKdTreeViewerShowsTilesOnceADatasetIsChosenFromTheUrlList) {
  PelyxInitialize();
  ScratchDir data;
  const std::string header = CreateQuadrants(data, "rgb.idx");
  ServerProcess server("<c port=\"PORT\" nthreads=\"4\"><d name=\"rgb\" url=\"" + header +
                       "\"/></c>");
  ASSERT_TRUE(server.start()) << server.out();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/rgb";
  const std::string chain =
      "<access type=\"network\" url=\"" + url + "\" maxConnectedSocket=\"4\"/>";
  ViewerRun pelyx({"--viewer", "KdTree"}, [&](const ScratchDir& dir) {
    std::ofstream(dir.file("viewer.config"))
        << Config("", {Element(url, "alias=\"first\"", chain),
                       Element(url, "alias=\"quadrants\"", chain)});
  });
  ASSERT_EQ(pelyx.failure(), "");
  const std::string window = pelyx.window();
  ASSERT_NE(window, "") << pelyx.output();
  EXPECT_EQ(pelyx.geometry(window), "1024x768");
  ASSERT_TRUE(WaitUntil([&] {
    return pelyx.output().find("Changing the dataset to [first]") != std::string::npos;
  }, 60)) << pelyx.output();
  sleep(2);  // the plain viewer's query of the first dataset reads it meanwhile
  const Quadrants before(pelyx.screenshot());
  for (int c = 0; c < 4; c++) EXPECT_LT(before.count[c], 1000) << "no tile shows, colour " << c;

  // The URL list lies between the menu bar and the canvas, which fills the window's lower
  // 717 rows.
  int left = -1, top = -1;
  const DisplayCommand onDisplay = [&](const std::string& c) { return pelyx.outputOnDisplay(c); };
  std::istringstream(WindowGeometry(onDisplay, window).position) >> left >> top;
  ASSERT_GE(left, 0);
  // A tree thread's pass ends, logging its splits, at the next camera change: a wheel turn.
  auto wheelOverCanvas = [&] {
    return pelyx.onDisplay("xdotool mousemove " + std::to_string(left + 512) + " " +
                           std::to_string(top + 768 - 717 / 2) + " click 4");
  };
  ASSERT_EQ(wheelOverCanvas(), 0);
  sleep(1);
  EXPECT_EQ(pelyx.output().find("KDTREE"), std::string::npos) << "no tree thread has run";

  ASSERT_EQ(pelyx.onDisplay("xdotool mousemove " + std::to_string(left + 100) + " " +
                            std::to_string(top + 768 - 717 - 14) + " click 1"),
            0);
  usleep(200000);
  ASSERT_EQ(pelyx.onDisplay("xdotool key ctrl+a type quadrants"), 0);
  ASSERT_EQ(pelyx.onDisplay("xdotool key Return"), 0);
  EXPECT_TRUE(WaitUntil([&] { return Quadrants(pelyx.screenshot()).shown(); }, 60))
      << pelyx.output();
  EXPECT_NE(pelyx.output().find("Changing the dataset to [quadrants]"), std::string::npos);
  // The first pass split the root into its two halves at the finest level.
  ASSERT_EQ(wheelOverCanvas(), 0);
  EXPECT_TRUE(WaitUntil([&] {
    return CountLines(SplitLines(pelyx.output()), {"KDTREE", "INFO", "1 nsplits done in"}) == 1;
  }, 60)) << pelyx.output();
  EXPECT_EQ(pelyx.closeByWindowManager(window), 0) << pelyx.errors();
  EXPECT_TRUE(pelyx.destroyedInOrder()) << pelyx.output();
}

TEST(PelyxViewer, WithoutADisplayTheViewerActionsAreRefused) {
  const struct {
    std::vector<std::string> args;
    std::string action;
  } rows[] = {{{}, "--viewer"},
              {{""}, "--viewer"},
              {{"-psn_0_12345"}, "--viewer"},
              {{"--viewer"}, "--viewer"},
              {{"--viewer", "grelt"}, "--viewer"},
              {{"--clientserver"}, "--clientserver"}};
  int n = 0;
  for (const auto& row : rows) {
    PelyxRun pelyx(FreshTestDir(n++));
    // A server of this web.config would start before the viewer.
    std::ofstream(pelyx.dir + "/web.config") << "<server port=\"0\"/>";
    const ProbeResult result = pelyx.run(row.args);
    EXPECT_EQ(result.status, 255) << row.action;
    EXPECT_EQ(TagLines(result.out, "MAIN"),
              std::vector<std::string>{"ERROR " + row.action +
                                       " shows a window: no display is named by DISPLAY, or "
                                       "it has no screen"});
    EXPECT_EQ(LinesAfterStartUp(result.out).size(), 1u) << result.out;
    EXPECT_EQ(result.err, "") << row.action;
  }
}

// The lower 700 rows of the viewer's window, all in its canvas (below the menu bar and the URL
// list), once two screenshots half a second apart show them alike and not empty; "" when they do
// not settle within a minute.
std::string SettledCanvas(const DisplayCommand& onDisplay, const std::string& window,
                          const std::string& shot) {
  int left = -1, top = -1;
  std::istringstream(WindowGeometry(onDisplay, window).position) >> left >> top;
  if (left < 0) return "";
  const int rows = 700, first = top + 768 - rows;
  std::string canvas, before;
  WaitUntil([&] {
    usleep(400000);
    onDisplay("import -window root -depth 8 rgb:" + shot);
    const Screenshot screen(ReadWholeFile(shot));
    if (!screen.taken()) return false;
    canvas.clear();
    int background = 0;
    for (int y = first; y < first + rows; y++)
      for (int x = left + 1; x < left + 1023; x++) {
        canvas.append((const char*)screen.at(x, y), 3);
        background += Near(screen.at(x, y), 158, 183, 224, 2);
      }
    const bool settled = canvas == before && background < 1022 * rows / 2;
    before = canvas;
    return settled;
  }, 60);
  return canvas == before ? canvas : "";
}

// The serving step of the run command writes a viewer configuration naming the served sample
// and, with a display, runs the viewer beside the server: its window shows the served sample as
// the viewer shows the local file.
TEST(PelyxViewer, TheServingStepShowsTheServedSampleBesideTheServer) {
  PelyxInitialize();
  const std::string dir = FreshTestDir(), run = dir + "/run";
  const int port = FreeLoopbackPort();
  std::string error;
  std::vector<std::string> environment = ProbeDisplayEnvironment(error);
  ASSERT_EQ(error, "");
  environment.push_back(kLeakReportOnly);
  const std::string display = environment.front().substr(environment.front().find('=') + 1);
  const DisplayCommand onDisplay = [&](const std::string& command) {
    return OutputOnDisplay(display, command);
  };
  const pid_t served = StartProbe(PELYX_SOURCE_DIR "/scripts/serve-sample.sh",
                                  {PELYX_BUILD_DIR, run, std::to_string(port)}, dir + "/out.txt",
                                  environment, dir);
  ASSERT_GT(served, 0);
  std::string window = ViewerWindow(onDisplay);
  ASSERT_NE(window, "") << ReadWholeFile(dir + "/out.txt") << ReadWholeFile(dir + "/out.txt.err");
  const std::string config = ReadWholeFile(run + "/viewer.config");
  const std::string local = "\"file://" + run + "/sample.idx\"";
  const size_t servedAt = config.find("\"http://127.0.0.1:" + std::to_string(port) + "/sample\"");
  EXPECT_TRUE(servedAt != std::string::npos && servedAt < config.find(local)) << config;
  EXPECT_TRUE(ReadWholeFile(run + "/Cardo98s.ttf") ==
              ReadWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  const std::string remote = SettledCanvas(onDisplay, window, dir + "/screen.rgb");
  ASSERT_FALSE(remote.empty());
  EXPECT_EQ(system(("DISPLAY=" + display + " " PELYX_WM_CLOSE " " + window).c_str()), 0);
  EXPECT_EQ(WaitProbe(served), 0) << ReadWholeFile(dir + "/out.txt.err");
  EXPECT_TRUE(LeaksOnlyOfUnloadedModules(ReadWholeFile(dir + "/out.txt.err")));
  const std::string out = ReadWholeFile(dir + "/out.txt");
  EXPECT_NE(out.find("The server is ready, from another terminal:"), std::string::npos);
  EXPECT_NE(out.find("/sample/readidx"), std::string::npos) << "the viewer read the served header";

  // The viewer of the local file alone, in the same directory.
  std::ofstream(run + "/viewer.config") << "<viewer><dataset url=" << local << "/></viewer>";
  const pid_t viewer = StartProbe(PELYX_PROGRAM, {"--viewer"}, dir + "/local.txt", environment, run);
  ASSERT_GT(viewer, 0);
  window = ViewerWindow(onDisplay);
  ASSERT_NE(window, "") << ReadWholeFile(dir + "/local.txt");
  const std::string file = SettledCanvas(onDisplay, window, dir + "/screen.rgb");
  EXPECT_EQ(system(("DISPLAY=" + display + " " PELYX_WM_CLOSE " " + window).c_str()), 0);
  EXPECT_EQ(WaitProbe(viewer), 0);
  ASSERT_EQ(file.size(), remote.size());
  int differing = 0;
  for (size_t i = 0; i < file.size(); i += 3)
    differing += !Near((const unsigned char*)&remote[i], (unsigned char)file[i],
                       (unsigned char)file[i + 1], (unsigned char)file[i + 2], 2);
  EXPECT_EQ(differing, 0) << "pixels of the canvas that differ";
}

}  // namespace
