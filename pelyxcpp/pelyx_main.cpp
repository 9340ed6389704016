// The executable pelyx: its entry point runs the one action that the first argument names and
// returns that action's exit status.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_platform.h"
#include "pelyxcpp/core/pelyx_utils.h"
#include "pelyxcpp/database/pelyx_server.h"
#include "pelyxcpp/pelyx_convert.h"
#include "pelyxcpp/pelyx_imagepipeline.h"
#include "pelyxcpp/pelyx_speedtests.h"
#include "pelyxcpp/selftest/pelyx_selftest.h"

namespace PelyxCpp {

// The application object of the executable, a desktop application.
class ViewerApplication : public Application {
 public:
  ViewerApplication() : Application(true) {}
};

namespace {

// The data server of "web.config" on this thread; -1 after an ERROR line when nothing listens.
int RunServer() {
  SmartPtr<Server> server(new Server("web.config"));
  if (server->socketServer->listenDescriptor == -1) {
    PelyxCppLog("MAIN", "ERROR", "nothing listens on port %d: the server does not start",
                server->port);
    server->socketServer->pages.clear();  // its pages hold the server
    return -1;
  }
  server->start(false);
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
    "usage: pelyx --server | --selftest [--max-seconds N] | --convert FILE.xml | "
    "--convert OPERATION [ARGUMENT] [OPTION VALUE]... | --ctesttest [--fail BOOL] | "
    "--testwriteio [--filename F] [--blocksize SIZE] [--filesize SIZE] | "
    "--testreadio [--filename F] [--blocksize SIZE] | --testsocket [--host H] [--port P]\n";

int RunAction(const String& action, int argc, const char** argv) {
  if (action == "--testsocket") TestSocket(argc, argv);
  if (action == "--server") return RunServer();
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
  // The toolkit's SIGINT handler only asks its message loop to quit; the actions that run no
  // such loop keep the disposition the process was started with, so that Ctrl-C ends them.
  struct sigaction interrupt;
  sigaction(SIGINT, nullptr, &interrupt);
  PelyxCpp::ViewerApplication application;
  sigaction(SIGINT, &interrupt, nullptr);
  return PelyxCpp::RunAction(argc > 1 ? argv[1] : "", argc, (const char**)argv);
}
