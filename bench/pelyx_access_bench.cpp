// Box queries through the class library's accesses over a 256 x 256 x 256 uint8 volume in blocks
// of 2^16 samples: the whole box through the library's own disk record, through a DiskAccess,
// and through a multiplex of an in-memory cache and a DiskAccess, with the cache empty (cold) and
// filled (warm), and a 128 x 128 x 128 sub-box warm. Each reports samples per second, the disk
// blocks it read and the time of a memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_bench_support.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_lruram.h"
#include "pelyxcpp/access/pelyx_access_multiplex.h"

using PelyxCpp::DiskAccess;
using PelyxCpp::LRURamAccess;
using PelyxCpp::MultiplexAccess;
using PelyxCpp::SmartPtr;

namespace {

constexpr int kSide = 256;

// The volume in a temporary directory, written whole when it is made.
class Volume {
 public:
  Volume() {
    PelyxInitialize();
    std::string pattern = (std::filesystem::temp_directory_path() / "pelyx-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    const std::string header = dir_ + "/volume.idx";
    PelyxCreate(header.c_str(), "f 1*uint8", nullptr, 16, 0, nullptr, Cube(0, kSide - 1), 0, 0,
                nullptr);
    file_ = PelyxOpen(header.c_str());
    std::vector<unsigned char> samples((size_t)kSide * kSide * kSide);
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (unsigned char)(i * 7 / 5);
    PelyxAccess* access = PelyxCreateAccess(file_);
    PelyxQuery* query = PelyxCreateQuery(file_, file_->maxh, 0, file_->maxh, file_->box);
    PelyxWrite(file_, access, query, Data(samples));
    PelyxDestroyQuery(file_, query);
    PelyxDestroyAccess(access);
  }
  ~Volume() {
    PelyxDestroy(file_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  PelyxFile* file() const { return file_; }
  PelyxData Data(std::vector<unsigned char>& buffer) const {
    return PelyxCreateData(file_->fields, (int)buffer.size(), buffer.data(), 0, nullptr, 0);
  }

 private:
  std::string dir_;
  PelyxFile* file_ = nullptr;
};

Volume& TheVolume() {
  static Volume volume;
  return volume;
}

// One full-resolution read of box through access into buffer.
void ReadBox(benchmark::State& state, PelyxAccess* access, PelyxQuery* query,
             std::vector<unsigned char>& buffer) {
  query->currenth = -1;
  Volume& volume = TheVolume();
  if (PelyxRead(volume.file(), access, query, volume.Data(buffer)) != PELYX_QUERY_FINISHED)
    state.SkipWithError("read failed");
  benchmark::DoNotOptimize(buffer.data());
}

void Report(benchmark::State& state, int64_t samples, int64_t disk_reads) {
  state.counters["samples_per_s"] =
      benchmark::Counter((double)samples, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["disk_reads"] = (double)disk_reads;
  state.counters["memcpy_ms"] = MemcpyMs((size_t)samples);
}

enum Through { kLibraryRecord, kDiskAccess, kCacheCold, kCacheWarm };

void Read(benchmark::State& state, Through through, int from, int to) {
  PelyxFile* file = TheVolume().file();
  PelyxQuery* query = PelyxCreateQuery(file, file->maxh, 0, file->maxh, Cube(from, to));
  std::vector<unsigned char> buffer((size_t)query->totsamples);
  PelyxAccess* record = PelyxCreateAccess(file);
  SmartPtr<DiskAccess> disk(new DiskAccess(file, "r", false));
  SmartPtr<LRURamAccess> cache;
  SmartPtr<MultiplexAccess> chain;
  PelyxAccess* disk_record = through == kLibraryRecord ? record : disk->c_access;
  PelyxAccess* access = disk_record;
  // A fresh chain over an empty cache.
  auto rebuild = [&] {
    cache = new LRURamAccess(file, -1, file->bitsperblock, "rw");
    chain = new MultiplexAccess("rw");
    chain->addDataProvider(cache.get());
    chain->addDataProvider(disk.get());
    access = chain->c_access;
  };
  if (through == kCacheCold || through == kCacheWarm) rebuild();
  if (through == kCacheWarm) ReadBox(state, access, query, buffer);

  int64_t disk_reads = 0;
  for (auto _ : state) {
    if (through == kCacheCold) {
      state.PauseTiming();
      rebuild();
      state.ResumeTiming();
    }
    const int64_t before = disk_record->reads;
    ReadBox(state, access, query, buffer);
    disk_reads = disk_record->reads - before;
  }
  Report(state, query->totsamples, disk_reads);
  PelyxDestroyAccess(record);
  PelyxDestroyQuery(file, query);
}

}  // namespace

BENCHMARK_CAPTURE(Read, whole_library_record, kLibraryRecord, 0, 255)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, whole_disk_access, kDiskAccess, 0, 255)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, whole_cache_cold, kCacheCold, 0, 255)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, whole_cache_warm, kCacheWarm, 0, 255)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, sub_cache_warm, kCacheWarm, 64, 191)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
