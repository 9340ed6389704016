// The executable pelyx: its entry point runs the one action that the first argument names (the
// viewer when there is none) and returns that action's exit status; the application object that
// opens the viewer's window.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_platform.h"
#include "pelyxcpp/core/pelyx_utils.h"
#include "pelyxcpp/database/pelyx_server.h"
#include "pelyxcpp/demos/grelt/grelt_viewer.h"
#include "pelyxcpp/demos/orvantel/kdtree_viewer.h"
#include "pelyxcpp/pelyx_convert.h"
#include "pelyxcpp/pelyx_imagepipeline.h"
#include "pelyxcpp/pelyx_speedtests.h"
#include "pelyxcpp/selftest/pelyx_selftest.h"
#include "pelyxcpp/viewer/pelyx_viewer.h"

namespace PelyxCpp {

// The application object of the executable, a desktop application. Its toolkit calls
// initialize at start-up and shutdown at quit.
class ViewerApplication : public Application {
 public:
  Viewer* viewer;     // the main window, made by initialize and deleted by shutdown
  String demo;        // the demonstration name (any case) of the viewer's window
  String configFile;  // the viewer configuration, relative to the working directory

  ViewerApplication() : Application(true), viewer(nullptr), configFile("viewer.config") {}

  // Opens the main window: "Pelyx viewer", 1024 x 768, the annotation and grid viewer for the
  // demonstration "grelt" (any case), the k-d tree viewer for "kdtree" (any case), else the plain
  // viewer.
  void initialize() override {
    Application::initialize();
    if (strcasecmp(demo.c_str(), "grelt") == 0)
      viewer = new GreltViewer(configFile, "Pelyx viewer", 1024, 768);
    else if (strcasecmp(demo.c_str(), "kdtree") == 0)
      viewer = new KdTreeViewer(configFile, "Pelyx viewer", 1024, 768);
    else
      viewer = new Viewer(configFile, "Pelyx viewer", 1024, 768);
  }

  void shutdown() override {
    delete viewer;
    viewer = nullptr;
    Application::shutdown();
  }
};

namespace {

// The actions of the data server of "web.config" and of the viewer: "--server" runs the server
// on this thread, "--clientserver" runs it on a thread of its own beside the viewer, "--viewer"
// runs the viewer; the second argument names the viewer's demonstration. The viewer ends the
// action when its window closes (0). -1 after an ERROR line without a display to show the
// viewer on, or when nothing listens.
int RunServerOrViewer(ViewerApplication& application, const String& action, int argc,
                      const char** argv) {
  const bool serves = action != "--viewer", views = action != "--server";
  if (views && application.getScreenWidth() == 0) {
    PelyxCppLog("MAIN", "ERROR", "%s shows a window: no display is named by DISPLAY, or it "
                "has no screen", action.c_str());
    return -1;
  }
  SmartPtr<Server> server;
  if (serves) {
    server = new Server("web.config");
    if (server->socketServer->listenDescriptor == -1) {
      PelyxCppLog("MAIN", "ERROR", "nothing listens on port %d: the server does not start",
                  server->port);
      server->socketServer->pages.clear();  // its pages hold the server
      return -1;
    }
    server->start(views);
  }
  if (views) {
    if (argc > 2) application.demo = argv[2];
    application.runMainEventLoop(argc, argv);
  }
  return 0;
}

// "--max-seconds" ("300"): its leading integer, 0 (no end) for the empty text; -1 after an
// ERROR line for any other text without one.
int RunSelfTest(int argc, const char** argv) {
  String text = Utils::getShellOption("--max-seconds", argc, argv, "300");
  char* end;
  long seconds = strtol(text.c_str(), &end, 10);
  if (!text.empty() && end == text.c_str()) {
    PelyxCppLog("MAIN", "ERROR", "--max-seconds %s is not a number of seconds", text.c_str());
    return -1;
  }
  SelfTestRun(seconds > INT32_MAX ? INT32_MAX : seconds < INT32_MIN ? INT32_MIN : (int)seconds);
  return 0;
}

// "--fail" ("false"): 1 when true, else 0.
int RunCTestTest(int argc, const char** argv) {
  bool fail = Utils::getShellOption("--fail", argc, argv, "false").toBool();
  PelyxCppLog("CTEST", "INFO", "--ctesttest %s", fail ? "failed" : "passed");
  return fail ? 1 : 0;
}

// "--convert": a conversion file (a second argument ending in ".xml", any case) runs the dataset
// conversion, 0 when it ran to its end and -1 when it was refused; any other arguments are the
// image pipeline; -1 after an ERROR line when there are none.
int RunConvert(int argc, const char** argv) {
  if (argc < 3) {
    PelyxCppLog("CONVERT", "ERROR", "--convert needs an image pipeline");
    return -1;
  }
  if (String(argv[2]).endsWith(".xml", false)) return ConvertDatasetUsingXmlFile(argv[2]) ? 0 : -1;
  return RunImagePipeline(argc - 2, argv + 2);
}

const char* const kUsage =
    "usage: pelyx [--viewer [DEMO]] | --clientserver [DEMO] | --server | "
    "--selftest [--max-seconds N] | --convert FILE.xml | "
    "--convert OPERATION [ARGUMENT] [OPTION VALUE]... | --ctesttest [--fail BOOL] | "
    "--testwriteio [--filename F] [--blocksize SIZE] [--filesize SIZE] | "
    "--testreadio [--filename F] [--blocksize SIZE] | --testsocket [--host H] [--port P]\n";

bool ShowsTheViewer(const String& action) {
  return action == "--viewer" || action == "--clientserver";
}

int RunAction(ViewerApplication& application, const String& action, int argc,
              const char** argv) {
  if (action == "--testsocket") TestSocket(argc, argv);
  if (action == "--server" || ShowsTheViewer(action))
    return RunServerOrViewer(application, action, argc, argv);
  if (action == "--selftest") return RunSelfTest(argc, argv);
  if (action == "--ctesttest") return RunCTestTest(argc, argv);
  if (action == "--testwriteio") return TestWriteIO(argc, argv);
  if (action == "--testreadio") return TestReadIO(argc, argv);
  if (action == "--convert") return RunConvert(argc, argv);
  fputs(kUsage, stderr);  // not logged: an unknown action leaves the log as it is
  return -1;
}

}  // namespace

}  // namespace PelyxCpp

int main(int argc, char** argv) {
  PelyxCpp::AppleAutoReleasePool pool;
  struct sigaction interrupt;
  sigaction(SIGINT, nullptr, &interrupt);
  PelyxCpp::ViewerApplication application;
  // No action, an empty one, or the process serial number that a desktop launch adds.
  PelyxCpp::String action = argc > 1 ? argv[1] : "";
  if (action.isEmpty() || action.startsWith("-psn_", false)) action = "--viewer";
  // The toolkit's SIGINT handler only asks its message loop to quit; the actions that run no
  // such loop keep the disposition the process was started with, so that Ctrl-C ends them.
  if (!PelyxCpp::ShowsTheViewer(action)) sigaction(SIGINT, &interrupt, nullptr);
  return PelyxCpp::RunAction(application, action, argc, (const char**)argv);
}
