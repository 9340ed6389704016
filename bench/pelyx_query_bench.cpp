// Box queries through the disk store over a 256 x 256 x 256 uint8 volume, stored raw and "zip":
// the whole box and a 128 x 128 x 128 sub-box at full resolution and 3 and 6 levels coarser,
// and the write of the whole volume. Each reports samples per second, the blocks it read and
// the time of a memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_bench_support.h"

namespace {

constexpr int kSide = 256;

// A dataset in a temporary directory, written whole when it is made.
class Volume {
 public:
  explicit Volume(const char* fields) {
    PelyxInitialize();
    std::string pattern = (std::filesystem::temp_directory_path() / "pelyx-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    const std::string header = dir_ + "/volume.idx";
    PelyxCreate(header.c_str(), fields, nullptr, 0, 0, nullptr, Cube(0, kSide - 1), 0, 0, nullptr);
    file_ = PelyxOpen(header.c_str());
    access_ = PelyxCreateAccess(file_);
    // A smooth volume, so that the codec has something to shrink.
    samples_.resize((size_t)kSide * kSide * kSide);
    for (int z = 0; z < kSide; z++)
      for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
          samples_[((size_t)z * kSide + y) * kSide + x] = (unsigned char)((x + 2 * y + 3 * z) / 6);
    Write();
  }
  ~Volume() {
    PelyxDestroyAccess(access_);
    PelyxDestroy(file_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  PelyxFile* file() const { return file_; }
  PelyxAccess* access() const { return access_; }

  int Write() {
    PelyxQuery* query = PelyxCreateQuery(file_, file_->maxh, 0, file_->maxh, file_->box);
    const int status = PelyxWrite(file_, access_, query, Data(samples_));
    PelyxDestroyQuery(file_, query);
    return status;
  }
  PelyxData Data(std::vector<unsigned char>& buffer) const {
    return PelyxCreateData(file_->fields, (int)buffer.size(), buffer.data(), 0, nullptr, 0);
  }

 private:
  std::string dir_;
  PelyxFile* file_ = nullptr;
  PelyxAccess* access_ = nullptr;
  std::vector<unsigned char> samples_;
};

Volume& Raw() {
  static Volume volume("f 1*uint8");
  return volume;
}

Volume& Zip() {
  static Volume volume("f 1*uint8 compressed");
  return volume;
}

void Report(benchmark::State& state, int64_t samples, int64_t blocks) {
  state.counters["samples_per_s"] =
      benchmark::Counter((double)samples, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["blocks"] = (double)blocks;
  state.counters["memcpy_ms"] = MemcpyMs((size_t)samples);
}

// Reads a cube of the volume at levels 0 to maxh - coarser.
void Read(benchmark::State& state, Volume& (*volume)(), int from, int to, int coarser) {
  Volume& v = volume();
  PelyxFile* file = v.file();
  PelyxQuery* query = PelyxCreateQuery(file, file->maxh, 0, file->maxh - coarser, Cube(from, to));
  std::vector<unsigned char> buffer((size_t)query->totsamples);
  int64_t blocks = 0;
  for (auto _ : state) {
    query->currenth = -1;
    const int64_t reads = v.access()->reads;
    if (PelyxRead(file, v.access(), query, v.Data(buffer)) != PELYX_QUERY_FINISHED)
      state.SkipWithError("read failed");
    blocks = v.access()->reads - reads;
    benchmark::DoNotOptimize(buffer.data());
  }
  Report(state, query->totsamples, blocks);
  PelyxDestroyQuery(file, query);
}

void Write(benchmark::State& state, Volume& (*volume)()) {
  Volume& v = volume();
  int64_t blocks = 0;
  for (auto _ : state) {
    const int64_t writes = v.access()->writes;
    if (v.Write() != PELYX_QUERY_FINISHED) state.SkipWithError("write failed");
    blocks = v.access()->writes - writes;
  }
  Report(state, (int64_t)kSide * kSide * kSide, blocks);
}

}  // namespace

BENCHMARK_CAPTURE(Read, raw_whole_full, Raw, 0, 255, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, raw_whole_3_coarser, Raw, 0, 255, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, raw_whole_6_coarser, Raw, 0, 255, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, raw_sub_full, Raw, 64, 191, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, raw_sub_3_coarser, Raw, 64, 191, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, raw_sub_6_coarser, Raw, 64, 191, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, raw_whole, Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, zip_whole_full, Zip, 0, 255, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, zip_whole_3_coarser, Zip, 0, 255, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, zip_whole_6_coarser, Zip, 0, 255, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, zip_sub_full, Zip, 64, 191, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, zip_sub_3_coarser, Zip, 64, 191, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, zip_sub_6_coarser, Zip, 64, 191, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, zip_whole, Zip)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
