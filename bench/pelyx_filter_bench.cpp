// Min filter over a 1024 x 1024 uint8 image of one data component and its flag component,
// stored through the disk store raw and "zip": the forward transform of every level with
// windows of 32 and 256, reported with the blocks it read and the time of one whole-box read
// plus write; and the inverse of a whole-box query's finest level, reported with the time of a
// memcpy of its buffer.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyxcpp/database/pelyx_filter.h"
#include "pelyxcpp/database/pelyx_query.h"

namespace {

constexpr int kSide = 1024;

PelyxBox Square() {
  return PelyxCreateBox(PelyxPoint{{0, 0, 0, 0, 0}}, PelyxPoint{{kSide - 1, kSide - 1, 0, 0, 0}});
}

template <class Work>
double BestMs(Work work) {
  double best = 1e30;
  for (int round = 0; round < 5; round++) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

// A dataset in a temporary directory holding a smooth image, its flag components 0.
class Image {
 public:
  explicit Image(const char* fields) {
    PelyxInitialize();
    std::string pattern = (std::filesystem::temp_directory_path() / "pelyx-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    const std::string header = dir_ + "/image.idx";
    PelyxCreate(header.c_str(), fields, nullptr, 0, 0, nullptr, Square(), 0, 0, nullptr);
    file_ = PelyxOpen(header.c_str());
    access_ = PelyxCreateAccess(file_);
    samples_.assign((size_t)2 * kSide * kSide, 0);
    for (int y = 0; y < kSide; y++)
      for (int x = 0; x < kSide; x++)
        samples_[2 * ((size_t)y * kSide + x)] = (unsigned char)((x + 2 * y) / 12);
    Write(samples_);
  }
  ~Image() {
    PelyxDestroyAccess(access_);
    PelyxDestroy(file_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  PelyxFile* file() const { return file_; }
  PelyxField* field() const { return file_->fields; }
  PelyxAccess* access() const { return access_; }
  std::vector<unsigned char>& samples() { return samples_; }

  int Write(std::vector<unsigned char>& buffer) { return Run(buffer, PelyxWrite); }
  int Read(std::vector<unsigned char>& buffer) { return Run(buffer, PelyxRead); }

 private:
  int Run(std::vector<unsigned char>& buffer,
          int (*operation)(PelyxFile*, PelyxAccess*, PelyxQuery*, PelyxData)) {
    PelyxQuery* query = PelyxCreateQuery(file_, file_->maxh, 0, file_->maxh, file_->box);
    const int status = operation(file_, access_, query,
                                 PelyxCreateData(field(), (int)buffer.size(), buffer.data(), 0,
                                                 nullptr, 0));
    PelyxDestroyQuery(file_, query);
    return status;
  }

  std::string dir_;
  PelyxFile* file_ = nullptr;
  PelyxAccess* access_ = nullptr;
  std::vector<unsigned char> samples_;
};

Image& Raw() {
  static Image image("v 2*uint8 filter(min)");
  return image;
}

Image& Zip() {
  static Image image("v 2*uint8 filter(min) compressed");
  return image;
}

// Each iteration transforms the original image, stored again untimed before it.
void Forward(benchmark::State& state, Image& (*image)(), int window) {
  Image& im = image();
  PelyxCpp::SmartPtr<PelyxCpp::Filter> filter =
      PelyxCpp::Query::createFilter(im.file(), im.field());
  int64_t blocks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    im.Write(im.samples());
    const int64_t reads = im.access()->reads;
    state.ResumeTiming();
    filter->forward = true;
    if (!filter->applyToDataset(im.file(), im.field(), 0, im.access(), 1, im.file()->maxh,
                                PelyxPoint{{window, window, 1, 1, 1}}))
      state.SkipWithError("transform failed");
    filter->forward = false;
    blocks = im.access()->reads - reads;
  }
  im.Write(im.samples());
  std::vector<unsigned char> buffer(im.samples().size());
  state.counters["blocks"] = (double)blocks;
  state.counters["read_write_ms"] = BestMs([&] {
    im.Read(buffer);
    im.Write(buffer);
  });
}

// The inverse of the finest level over the buffer of a whole-box query of every level.
void InverseFinest(benchmark::State& state) {
  Image& im = Raw();
  PelyxFile* file = im.file();
  PelyxCpp::SmartPtr<PelyxCpp::Filter> filter = PelyxCpp::Query::createFilter(file, im.field());
  PelyxQuery* query = PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box);
  query->currenth = file->maxh;
  std::vector<unsigned char> buffer = im.samples();
  for (auto _ : state) {
    filter->applyToQuery(file, im.field(), query, buffer.data(), nullptr);
    benchmark::DoNotOptimize(buffer.data());
  }
  PelyxDestroyQuery(file, query);
  std::vector<unsigned char> copy(buffer.size());
  state.counters["memcpy_ms"] = BestMs([&] {
    memcpy(copy.data(), buffer.data(), buffer.size());
    benchmark::DoNotOptimize(copy.data());
  });
}

}  // namespace

BENCHMARK_CAPTURE(Forward, raw_window_32, Raw, 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Forward, raw_window_256, Raw, 256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Forward, zip_window_32, Zip, 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Forward, zip_window_256, Zip, 256)->Unit(benchmark::kMillisecond);
BENCHMARK(InverseFinest)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
