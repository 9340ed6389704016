// Fuzz target: block data files (pelyx_fuzz::BlockFileHarness, datasets in
// pelyx_fuzz_datasets.h), in a directory of this process's own, since parallel jobs share the
// temporary folder.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pelyx_fuzz_harness.h"
#include "pelyx_fuzz_support.h"

namespace {

std::string directory;
pelyx_fuzz::BlockFileHarness* harness = nullptr;

void ReleaseHarness() {
  delete harness;
  harness = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  pelyx_fuzz::InitializeLibrary();
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelyx-fuzz-" +
                        std::to_string(getpid()) + "-XXXXXX";
  if (!mkdtemp(pattern.data())) abort();
  directory = pattern;
  harness = new pelyx_fuzz::BlockFileHarness(directory);
  atexit(ReleaseHarness);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness->Run(data, size);
  return 0;
}
