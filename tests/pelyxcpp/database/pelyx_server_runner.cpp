// Runs the data server of "web.config" in the working directory on the calling thread:
// pelyx_server_runner [--header-msec N] [--write-stall-msec N] [--hand-off-msec N]
// [--max-waiting N] [--max-stalled-bytes N] [--max-request-bytes N]. The options set the socket
// server's and the data server's limits. SIGTERM ends it with status 0, after a leak check under
// AddressSanitizer (status 23 when something leaked); a failed check ends it with 255.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <thread>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/database/pelyx_server.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using PelyxCpp::Server;
using PelyxCpp::SmartPtr;

int main(int argc, char** argv) {
  // Blocked in every thread, SIGTERM reaches only the waiting thread below.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  std::thread([terminate] {
    int signal;
    sigwait(&terminate, &signal);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    fflush(stdout);
    _exit(0);
  }).detach();

  PelyxCpp::Application application(false);
  SmartPtr<Server> server(new Server("web.config"));
  for (int i = 1; i + 1 < argc; i += 2) {
    int value = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--header-msec") == 0) server->socketServer->headerLimitMsec = value;
    if (strcmp(argv[i], "--write-stall-msec") == 0)
      server->socketServer->writeStallLimitMsec = value;
    if (strcmp(argv[i], "--hand-off-msec") == 0) server->socketServer->handOffMsec = value;
    if (strcmp(argv[i], "--max-waiting") == 0) server->socketServer->maxWaitingConnections = value;
    if (strcmp(argv[i], "--max-stalled-bytes") == 0)
      server->socketServer->maxStalledAnswerBytes = atoll(argv[i + 1]);
    if (strcmp(argv[i], "--max-request-bytes") == 0) server->maxRequestBytes = atoll(argv[i + 1]);
  }
  server->start(false);
  return 0;
}
