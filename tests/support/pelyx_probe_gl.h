// For probe programs whose toolkit draws with OpenGL.
#ifndef PELYX_PROBE_GL_H
#define PELYX_PROBE_GL_H

#include <dlfcn.h>
#include <link.h>
#include <string.h>

// Keeps the loaded Mesa driver (a "*_dri.so") in memory until the process ends; call it once a
// GL context exists. The toolkit closes its display at shutdown, which unloads the driver, and
// the leak checker then finds the driver's own allocations unreachable and reports them as
// leaks of an unknown module.
inline void KeepGlDriverLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* module, size_t, void*) {
        if (strstr(module->dlpi_name, "_dri.so"))
          dlopen(module->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

#endif
