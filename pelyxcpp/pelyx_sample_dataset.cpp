// pelyx_sample_dataset [PORT]: writes into the working directory the sample dataset
// "sample.idx" (a 128 x 128 x 128 volume of one unsigned 8-bit field "density", a smooth
// function of the sample's coordinates) with its block files, and "web.config", which serves it
// as "sample" on PORT (10000); then prints to standard error, apart from the log on standard
// output, curl commands for its header and its first block. 0, or 1 after a message on
// standard error.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_application.h"

namespace {

const char* kHeader = "sample.idx";
const char* kFields = "density 1*uint8";
const int kSide = 128;
const int kFirstBlockSamples = 1 << 16;  // the library's default bits per block

uint8_t Density(int x, int y, int z) {
  return (uint8_t)(127.5 + 127.5 * sin(x * 0.1) * cos(y * 0.07) * cos(z * 0.05));
}

// The whole volume through the disk store, in one full-resolution box query.
bool WriteVolume() {
  PelyxBox box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  box.p2[0] = box.p2[1] = box.p2[2] = kSide - 1;
  if (!PelyxCreate(kHeader, kFields, nullptr, 0, 0, nullptr, box, 0, 0, nullptr)) return false;
  PelyxFile* file = PelyxOpen(kHeader);
  if (!file) return false;
  PelyxAccess* access = PelyxCreateAccess(file);
  PelyxQuery* query = PelyxCreateQuery(file, file->maxh, 0, file->maxh, box);
  bool written = false;
  if (access && query) {
    std::vector<uint8_t> samples((size_t)kSide * kSide * kSide);
    size_t at = 0;
    for (int z = 0; z < kSide; z++)
      for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) samples[at++] = Density(x, y, z);
    PelyxData data = PelyxCreateData(&file->fields[0], (int)samples.size(), samples.data(), 0,
                                     nullptr, (float)file->time_from);
    PelyxWrite(file, access, query, data);
    written = query->status == PELYX_QUERY_FINISHED;
  }
  if (query) PelyxDestroyQuery(file, query);
  if (access) PelyxDestroyAccess(access);
  PelyxDestroy(file);
  return written;
}

bool WriteConfiguration(int port) {
  FILE* config = fopen("web.config", "w");
  if (!config) return false;
  fprintf(config, "<server port=\"%d\"><dataset name=\"sample\" url=\"%s\"/></server>\n", port,
          kHeader);
  return fclose(config) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int port = argc > 1 ? atoi(argv[1]) : 10000;
  PelyxCpp::Application application(false);
  if (!WriteVolume()) {
    fprintf(stderr, "cannot write the sample dataset %s\n", kHeader);
    return 1;
  }
  if (!WriteConfiguration(port)) {
    fprintf(stderr, "cannot write web.config\n");
    return 1;
  }
  fprintf(stderr,
          "\nOnce the server below is ready to accept connections, from another terminal:\n"
          "  curl -s http://127.0.0.1:%d/sample/readidx\n"
          "  curl -s -D - -o first_block.bin "
          "'http://127.0.0.1:%d/sample/hzdata?field=density&from=0&to=%d&compression=raw'\n"
          "Ctrl-C stops the server.\n\n",
          port, port, kFirstBlockSamples);
  return 0;
}
