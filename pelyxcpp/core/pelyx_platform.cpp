// Platform layer for Linux.
#include "pelyx_platform.h"

#include <unistd.h>

namespace PelyxCpp {
namespace Platform {

int64_t getFreeRamMemory() {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages < 0 || pageSize <= 0) return -1;
  return (int64_t)pages * pageSize;
}

}  // namespace Platform
}  // namespace PelyxCpp
