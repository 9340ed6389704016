// Fuzz target: codec payloads (pelyx_fuzz::RunCodecInput, input layout in
// pelyx_fuzz_codec_input.h).
#include <stddef.h>
#include <stdint.h>

#include "pelyx_fuzz_harness.h"
#include "pelyx_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  pelyx_fuzz::InitializeLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelyx_fuzz::RunCodecInput(data, size);
  return 0;
}
