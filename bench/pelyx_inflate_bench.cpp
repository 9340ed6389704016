// Decoding "zip" blocks: the 256 blocks of 64 KiB of one 256 x 256 x 256 uint8 volume (a smooth
// field with a little noise), each encoded by zlib's compress at its default level as the codec
// does, decoded by zlib's uncompress and by the library's own inflate in the same rounds. Each
// round decodes every block with both, one after the other; a line gives the best round of each
// side, their throughputs (bytes of samples per second) and the ratio (zlib's time over the
// library's: above 1 the library is faster). Both sides must give the samples back.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "pelyx_bench_support.h"
#include "pelyx_inflate.h"

namespace {

constexpr int kSide = 256;
constexpr size_t kBlockBytes = 65536;

struct Blocks {
  std::vector<unsigned char> samples;
  std::vector<std::vector<unsigned char>> zipped;
  size_t zipped_bytes = 0;
};

const Blocks& ZippedBlocks() {
  static const Blocks blocks = [] {
    Blocks b;
    b.samples = SmoothNoisyVolume(kSide);
    for (size_t at = 0; at < b.samples.size(); at += kBlockBytes) {
      uLongf length = compressBound(kBlockBytes);
      std::vector<unsigned char> zipped(length);
      compress(zipped.data(), &length, b.samples.data() + at, kBlockBytes);
      zipped.resize(length);
      b.zipped_bytes += length;
      b.zipped.push_back(zipped);
    }
    return b;
  }();
  return blocks;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Decode(benchmark::State& state) {
  const Blocks& b = ZippedBlocks();
  std::vector<unsigned char> ours(kBlockBytes), theirs(kBlockBytes);
  double library_s = 1e30, zlib_s = 1e30;
  for (auto _ : state) {
    double library = 0, zlib = 0;
    for (size_t k = 0; k < b.zipped.size(); k++) {
      const std::vector<unsigned char>& zipped = b.zipped[k];
      auto start = std::chrono::steady_clock::now();
      uLongf their_length = kBlockBytes;
      const int their_status =
          uncompress(theirs.data(), &their_length, zipped.data(), zipped.size());
      zlib += Since(start);
      start = std::chrono::steady_clock::now();
      size_t length = 0;
      const int ok = PelyxInflate(zipped.data(), zipped.size(), ours.data(), kBlockBytes, &length);
      library += Since(start);
      if (!ok || their_status != Z_OK || length != kBlockBytes || their_length != kBlockBytes)
        return state.SkipWithError("a block did not decode");
      if (!std::equal(ours.begin(), ours.end(), b.samples.begin() + k * kBlockBytes) ||
          ours != theirs)
        return state.SkipWithError("the two sides decoded different samples");
    }
    library_s = std::min(library_s, library);
    zlib_s = std::min(zlib_s, zlib);
    state.SetIterationTime(library);
  }
  const double bytes = (double)b.samples.size();
  state.counters["lib_MBps"] = bytes / library_s / 1e6;
  state.counters["zlib_MBps"] = bytes / zlib_s / 1e6;
  state.counters["ratio"] = zlib_s / library_s;
  state.counters["lib_us_per_block"] = library_s * 1e6 / (double)b.zipped.size();
  state.counters["zlib_us_per_block"] = zlib_s * 1e6 / (double)b.zipped.size();
  state.counters["zipped_percent"] = 100.0 * (double)b.zipped_bytes / bytes;
}

}  // namespace

BENCHMARK(Decode)
    ->Name("zip_64KiB_blocks")
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
