// Decoding "zip" blocks: the 256 blocks of 65,536 samples of each 256 x 256 x 256 volume of the
// peer figures (uint8 and float32 smooth fields with a little noise, a 12-bit CT-like uint16
// field), each block in HZ order as the library stores it and encoded by zlib's compress at its
// default level as the codec does, decoded by zlib's uncompress and by the library's own inflate
// in the same rounds. Each round decodes every block with both, one after the other; a line gives
// the best round of each side, their throughputs (bytes of samples per second) and the ratio
// (zlib's time over the library's: above 1 the library is faster). Both sides must give the
// samples back.
#include <benchmark/benchmark.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "pelyx_bench_support.h"
#include "pelyx_inflate.h"
#include "pelyx_internal.h"

namespace {

constexpr int kSide = 256;
constexpr int kBitsPerBlock = 16;

struct Blocks {
  size_t block_bytes = 0;
  std::vector<unsigned char> samples;  // in HZ order
  std::vector<std::vector<unsigned char>> zipped;
  size_t zipped_bytes = 0;
};

// The samples of a kSide cube, x fastest, of sample_bytes each, in the HZ order of the bit
// pattern the library gives the cube.
std::vector<unsigned char> InHzOrder(const std::vector<unsigned char>& volume, int sample_bytes) {
  char pattern[512], bitmask[512];
  GuessBitmaskPattern(pattern, PelyxPoint{{kSide, kSide, kSide, 1, 1}});
  const int maxh = ExpandBitmaskPattern(pattern, bitmask);
  std::vector<unsigned char> ordered(volume.size());
  const size_t samples = volume.size() / sample_bytes;
  for (size_t hz = 0; hz < samples; hz++) {
    const PelyxPoint p = PelyxDeinterleave(bitmask, maxh, PelyxZAddress(bitmask, maxh, hz));
    const size_t at = ((size_t)p[2] * kSide + p[1]) * kSide + p[0];
    memcpy(&ordered[hz * sample_bytes], &volume[at * sample_bytes], sample_bytes);
  }
  return ordered;
}

Blocks ZippedBlocks(const std::vector<unsigned char>& volume, int sample_bytes) {
  Blocks b;
  b.block_bytes = (size_t)sample_bytes << kBitsPerBlock;
  b.samples = InHzOrder(volume, sample_bytes);
  for (size_t at = 0; at < b.samples.size(); at += b.block_bytes) {
    uLongf length = compressBound(b.block_bytes);
    std::vector<unsigned char> zipped(length);
    compress(zipped.data(), &length, b.samples.data() + at, b.block_bytes);
    zipped.resize(length);
    b.zipped_bytes += length;
    b.zipped.push_back(zipped);
  }
  return b;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Decode(benchmark::State& state, const Blocks& b) {
  const size_t n = b.block_bytes;
  std::vector<unsigned char> ours(n), theirs(n);
  double library_s = 1e30, zlib_s = 1e30;
  for (auto _ : state) {
    double library = 0, zlib = 0;
    for (size_t k = 0; k < b.zipped.size(); k++) {
      const std::vector<unsigned char>& zipped = b.zipped[k];
      auto start = std::chrono::steady_clock::now();
      uLongf their_length = n;
      const int their_status =
          uncompress(theirs.data(), &their_length, zipped.data(), zipped.size());
      zlib += Since(start);
      start = std::chrono::steady_clock::now();
      size_t length = 0;
      const int ok = PelyxInflate(zipped.data(), zipped.size(), ours.data(), n, &length);
      library += Since(start);
      if (!ok || their_status != Z_OK || length != n || their_length != n)
        return state.SkipWithError("a block did not decode");
      if (!std::equal(ours.begin(), ours.end(), b.samples.begin() + k * n) || ours != theirs)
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

void DecodeUint8(benchmark::State& state) {
  static const Blocks blocks = ZippedBlocks(SmoothNoisyVolume(kSide), 1);
  Decode(state, blocks);
}

void DecodeUint16(benchmark::State& state) {
  static const Blocks blocks = ZippedBlocks(BytesOf(CtLikeVolume(kSide)), 2);
  Decode(state, blocks);
}

void DecodeFloat32(benchmark::State& state) {
  static const Blocks blocks = ZippedBlocks(BytesOf(SmoothNoisyFloatVolume(kSide)), 4);
  Decode(state, blocks);
}

}  // namespace

// Rounds of about the same time for each type.
BENCHMARK(DecodeUint8)
    ->Name("zip_uint8_blocks")
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeUint16)
    ->Name("zip_uint16_blocks")
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeFloat32)
    ->Name("zip_float32_blocks")
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
