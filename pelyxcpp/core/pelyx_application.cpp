// The application object, its log and its fatal-error handler.
#include "pelyx_application.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "pelyx.h"
#include "pelyx_memoryblock.h"
#include "pelyx_platform.h"
#include "pelyx_utils.h"

namespace PelyxCpp {

Application* Application::current = nullptr;

namespace {

// Logging state shared by all threads; the mutex lives until the process ends.
std::once_flag logStarted;
std::mutex* _lock = nullptr;
int64_t _tstart = -1;        // wall-clock milliseconds of the first message
String* _logPath = nullptr;  // "pelyx.log" in the application directory, which never moves
bool bFilterMsg = false;     // set once a tag holding "!" has been logged; guarded by _lock

void AppendFormatted(std::string& text, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

void AppendFormatted(std::string& text, const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return;
  size_t start = text.size();
  text.resize(start + length + 1);
  vsnprintf(&text[start], length + 1, format, args);
  text.resize(start + length);
}

void AppendPrintf(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

void AppendPrintf(std::string& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatted(text, format, args);
  va_end(args);
}

}  // namespace

Application::Application(bool desktopApplication)
    : desktopApplication(desktopApplication), peer(nullptr) {
  PelyxAssert(!current);
  current = this;

  PelyxRealloc = MemoryBlock::Realloc;
  PelyxFree = MemoryBlock::Free;
  PelyxLog = Application::Log_;
  PelyxError = Application::Error;
  PelyxInitialize();

  struct sigaction ignore;
  memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  PelyxCppLog("APPL", "INFO", "Free memory on RAM %s",
              Utils::getStringFromByteSize((uint64_t)getFreeMemoryOnRam()).c_str());
  PelyxCppLog("APPL", "INFO", "Free memory on GPU %s",
              Utils::getStringFromByteSize((uint64_t)getFreeMemoryOnGpu()).c_str());

  peer = createPeer(this);
}

Application::~Application() {
  // A peer that is still set has not been through the toolkit's loop, whose end would have shut
  // the toolkit down and destroyed it: shut the toolkit down through it, with no owner to call.
  if (ApplicationPeer* unshut = peer) {
    unshut->setOwner(nullptr);
    unshut->shutdown();
    peer = nullptr;
  }
  PelyxShutdown();
  current = nullptr;
}

void Application::runMainEventLoop(int argc, const char** argv) {
  if (peer) peer->runMainEventLoop(argc, argv);
}

void Application::initialize() {
  if (peer) peer->initialize();
}

void Application::shutdown() {
  if (peer) peer->shutdown();
}

int Application::getScreenWidth() {
  return peer ? peer->getScreenWidth() : 0;
}

int Application::getScreenHeight() {
  return peer ? peer->getScreenHeight() : 0;
}

void Application::Log_(const char* file, int line, const char* tag, const char* level,
                       const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLog(file, line, tag, level, format, args);
  va_end(args);
}

void Application::VLog(const char* file, int line, const char* tag, const char* level,
                       const char* format, va_list args) {
  // The first message's own time is the base, so it reads 0.00 however long the set-up takes.
  int64_t now = PelyxGetTimeMs();
  std::call_once(logStarted, [now] {
    _lock = new std::mutex;
    _tstart = now;
    _logPath = new String(getDirectory(0) + "/pelyx.log");
  });

  std::lock_guard<std::mutex> guard(*_lock);
  if (strchr(tag, '!'))
    bFilterMsg = true;
  else if (bFilterMsg)
    return;

  float seconds = (float)((now > _tstart ? now - _tstart : 0) / 1000.0);
  std::string text;
  AppendPrintf(text, "%04.2f %8s %5s ", seconds, tag, level);
  if (strcasecmp(level, "error") == 0) AppendPrintf(text, "file(%s) line(%d) ", file, line);
  AppendFormatted(text, format, args);
  text += '\n';

  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);

  if (FILE* log = fopen(_logPath->c_str(), "a")) {
    fwrite(text.data(), 1, text.size(), log);
    fclose(log);
  }
}

void Application::Error(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLog(file, line, "APPL", "ERROR", format, args);
  va_end(args);
  // Exit handlers and static destructors would run under threads that still use them.
  fflush(stdout);
  _exit(-1);
}

int64_t Application::getFreeMemoryOnRam() {
  return Platform::getFreeRamMemory();
}

int64_t Application::getFreeMemoryOnGpu() {
  return -1;
}

bool Application::willReceiveRamMemoryWarning(int change, const char* file, int line) {
  return false;
}

bool Application::willReceiveGpuMemoryWarning(int bytes, const char* file, int line) {
  return false;
}

}  // namespace PelyxCpp
