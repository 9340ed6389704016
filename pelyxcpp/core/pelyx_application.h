// The one application object of the process: it wires the dataset library's hooks to the class
// library, logs, handles fatal errors and answers the memory questions.
#ifndef PELYXCPP_APPLICATION_H
#define PELYXCPP_APPLICATION_H

#include <stdarg.h>
#include <stdint.h>

#include "pelyx_string.h"

// Logs one line through the application's logger with the caller's source file and line.
#define PelyxCppLog(tag, level, ...) \
  ::PelyxCpp::Application::Log_(__FILE__, __LINE__, tag, level, __VA_ARGS__)

namespace PelyxCpp {

class Application;

// The toolkit side of the Application, made by Application::createPeer and owned by the
// toolkit. The Application forwards its virtual operations of the same names to it.
class ApplicationPeer {
 public:
  virtual ~ApplicationPeer() {}
  // Runs the toolkit's application and message loop; returns after the application has quit
  // and the toolkit has destroyed this peer.
  virtual void runMainEventLoop(int argc, const char** argv) = 0;
  // Size in pixels of the main monitor's work area; 0 without a monitor.
  virtual int getScreenWidth() = 0;
  virtual int getScreenHeight() = 0;
  // Runs the toolkit's start-up, which calls the owner's initialize; nothing while it runs.
  virtual void initialize() = 0;
  // Calls the owner's shutdown, clears the owner's peer and shuts the toolkit down; nothing
  // while a shutdown runs.
  virtual void shutdown() = 0;
  // The application to call back; null stops the calls.
  virtual void setOwner(Application* owner) = 0;
  // The toolkit's application object.
  virtual void* getNative() = 0;
};

class Application {
 public:
  bool desktopApplication;  // kept for the toolkit peers and the viewer
  ApplicationPeer* peer;    // not owned; the peer clears it when it shuts down or goes

  // The one application of the process; null before the first and after its destruction.
  static Application* current;

  // Makes this the current application (a second one is a fatal error), installs the dataset
  // library's hooks, initialises the library, ignores SIGPIPE, logs the free memory and
  // takes its peer from createPeer.
  explicit Application(bool desktopApplication);
  // Detaches a peer that is still set (the toolkit's loop never ran) and shuts the toolkit
  // down through it (the peer is not deleted), shuts the library down, clears current.
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Each forwards to the peer and does nothing (or answers 0) without one.
  virtual void runMainEventLoop(int argc, const char** argv);
  virtual void initialize();
  virtual void shutdown();
  virtual int getScreenWidth();
  virtual int getScreenHeight();

  // Defined by the toolkit binding: the peer for owner, never null.
  static ApplicationPeer* createPeer(Application* owner);

  // One log line "%04.2f %8s %5s " (seconds since the first message, tag, level), then
  // "file(%s) line(%d) " for the level "error" in any case, the message and a newline; written
  // to standard output and appended to "pelyx.log" in the application directory. Any thread
  // may log; once a tag holding "!" has been logged, lines whose tags lack it are dropped.
  static void Log_(const char* file, int line, const char* tag, const char* level,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));
  static void VLog(const char* file, int line, const char* tag, const char* level,
                   const char* format, va_list args) __attribute__((format(printf, 5, 0)));
  // Fatal error: logs the message under "APPL" at level "ERROR", flushes standard output and
  // ends the process at once with status -1, running no exit handlers. Safe on any thread.
  [[noreturn]] static void Error(const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // Defined by the toolkit binding. which 0: the folder that holds the application, with "/"
  // separators and no trailing "/"; any other value: the empty text.
  static String getDirectory(int which);

  // Free RAM in bytes, -1 when it cannot be measured; free GPU memory is never measured (-1).
  static int64_t getFreeMemoryOnRam();
  static int64_t getFreeMemoryOnGpu();
  // Asked before a buffer or texture changes size by change or takes bytes; true would refuse.
  // Both always answer false.
  static bool willReceiveRamMemoryWarning(int change, const char* file, int line);
  static bool willReceiveGpuMemoryWarning(int bytes, const char* file, int line);
};

}  // namespace PelyxCpp

#endif
