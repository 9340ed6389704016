// Start-up shared by the fuzz targets: the library initialised once with a silent log, and a
// failed internal check turned into an abort that the fuzzer reports with its stack.
#ifndef PELYX_FUZZ_SUPPORT_H
#define PELYX_FUZZ_SUPPORT_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "pelyx.h"

namespace pelyx_fuzz {

inline void SilentLog(const char* file, int line, const char* module, const char* level,
                      const char* format, ...) {}

[[noreturn]] inline void AbortOnError(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "internal check failed at %s:%d: ", file, line);
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  abort();
}

// Call once from LLVMFuzzerInitialize. Standard output, where the header reader prints the
// lines it does not know, goes nowhere; the fuzzer reports on standard error.
inline void InitializeLibrary() {
  PelyxLog = SilentLog;
  PelyxError = AbortOnError;
  PelyxInitialize();
  if (!freopen("/dev/null", "w", stdout)) abort();
}

}  // namespace pelyx_fuzz

#endif
