// Progressive reading through a query and a DiskAccess against one direct read of the same box:
// a 256 x 256 x 256 uint8 volume stored raw and "zip" (deltah 9: four steps), and a 2048 x 2048
// image of two uint8 components stored with "filter(min)" and without (deltah 6: four steps).
// Each reports the milliseconds of every step and the blocks read per run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/database/pelyx_filter.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/database/pelyx_volume.h"

namespace {

using PelyxCpp::DiskAccess;
using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::QueryStatus;
using PelyxCpp::SmartPtr;

constexpr int kSteps = 4;

// A dataset in a temporary directory, written whole and, for a filtered field, transformed.
class Stored {
 public:
  Stored(const char* fields, PelyxBox box) {
    PelyxInitialize();
    std::string pattern = (std::filesystem::temp_directory_path() / "pelyx-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    const std::string header = dir_ + "/data.idx";
    PelyxCreate(header.c_str(), fields, nullptr, 0, 0, nullptr, box, 0, 0, nullptr);
    PelyxFile* vf = PelyxOpen(header.c_str());
    PelyxField* field = vf->fields;
    PelyxAccess* store = PelyxCreateAccess(vf);
    PelyxQuery* whole = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, vf->box);
    // A smooth field, so that the codec has something to shrink.
    const int components = field->ndtype;
    std::vector<unsigned char> samples((size_t)whole->totsamples * components);
    const PelyxPoint n = whole->nsamples;
    for (int64_t i = 0; i < whole->totsamples; i++) {
      const int x = (int)(i % n[0]), y = (int)(i / n[0] % n[1]), z = (int)(i / n[0] / n[1]);
      samples[(size_t)i * components] = (unsigned char)((x + 2 * y + 3 * z) / 6);
    }
    PelyxWrite(vf, store, whole,
               PelyxCreateData(field, (int)samples.size(), samples.data(), 0, nullptr, 0));
    PelyxDestroyQuery(vf, whole);
    if (SmartPtr<PelyxCpp::Filter> filter = PelyxCpp::Query::createFilter(vf, field)) {
      filter->forward = true;
      filter->applyToDataset(vf, field, 0, store, 1, vf->maxh, PelyxPoint{{32, 32, 1, 1, 1}});
    }
    PelyxDestroyAccess(store);
    volume_.setVf(vf);
  }
  ~Stored() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  PelyxFile* file() { return volume_.vf; }
  PelyxCpp::Volume* volume() { return &volume_; }

 private:
  std::string dir_;
  PelyxCpp::Volume volume_;
};

PelyxBox Box(int side, int depth) {
  return PelyxCreateBox(PelyxPoint{{0, 0, 0, 0, 0}}, PelyxPoint{{side - 1, side - 1, depth - 1, 0, 0}});
}

Stored& Raw() {
  static Stored stored("f 1*uint8", Box(256, 256));
  return stored;
}
Stored& Zip() {
  static Stored stored("f 1*uint8 compressed", Box(256, 256));
  return stored;
}
Stored& Image() {
  static Stored stored("v 2*uint8", Box(2048, 1));
  return stored;
}
Stored& MinImage() {
  static Stored stored("v 2*uint8 filter(min)", Box(2048, 1));
  return stored;
}

// The whole box read progressively, first deltah levels below the finest, until the finest.
void Progressive(benchmark::State& state, Stored& stored, int deltah) {
  PelyxFile* vf = stored.file();
  SmartPtr<DiskAccess> disk = new DiskAccess(vf, "r", false);
  SmartPtr<PelyxCpp::Query> query = new PelyxCpp::Query(stored.volume(), disk.get());
  query->setBox(1.0);
  // Less than one sample per pixel: the view's finest level is the file's.
  query->params.view = Matrix::scale(Point(1, 1, vf->box.p2[2] ? 1.0 / vf->box.p2[2] : 1));
  query->params.viewport = {0, 0, 4096, 4096};
  query->params.deltah = deltah;
  double stepMs[kSteps] = {};
  const int64_t readsBefore = disk->c_access->reads;
  for (auto _ : state) {
    for (int step = 0; step < kSteps; step++) {
      const auto start = std::chrono::steady_clock::now();
      if (step == 0)
        query->getData();
      else
        query->getMore();
      query->status.wait(QueryStatus::Idle, "Bench");
      stepMs[step] +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    }
    if (query->data->deltah != 0) state.SkipWithError("the last step is not the finest");
  }
  for (int step = 0; step < kSteps; step++)
    state.counters["step" + std::to_string(step + 1) + "_ms"] =
        benchmark::Counter(stepMs[step], benchmark::Counter::kAvgIterations);
  state.counters["blocks"] = benchmark::Counter((double)(disk->c_access->reads - readsBefore),
                                                benchmark::Counter::kAvgIterations);
}

// One read of levels 0 to maxh of the whole box through the library's disk store.
void Direct(benchmark::State& state, Stored& stored) {
  PelyxFile* vf = stored.file();
  PelyxAccess* store = PelyxCreateAccess(vf);
  PelyxQuery* probe = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, vf->box);
  std::vector<unsigned char> samples(
      (size_t)PelyxGetByteSize(vf->fields->dtype, vf->fields->ndtype, probe->totsamples));
  PelyxDestroyQuery(vf, probe);
  const int64_t readsBefore = store->reads;
  for (auto _ : state) {
    PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, vf->box);
    const int status = PelyxRead(
        vf, store, query,
        PelyxCreateData(vf->fields, (int)samples.size(), samples.data(), 0, nullptr, 0));
    PelyxDestroyQuery(vf, query);
    if (status != PELYX_QUERY_FINISHED) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(samples.data());
  }
  state.counters["blocks"] =
      benchmark::Counter((double)(store->reads - readsBefore), benchmark::Counter::kAvgIterations);
  PelyxDestroyAccess(store);
}

void BM_VolumeRawProgressive(benchmark::State& state) { Progressive(state, Raw(), 9); }
void BM_VolumeRawDirect(benchmark::State& state) { Direct(state, Raw()); }
void BM_VolumeZipProgressive(benchmark::State& state) { Progressive(state, Zip(), 9); }
void BM_VolumeZipDirect(benchmark::State& state) { Direct(state, Zip()); }
void BM_ImageProgressive(benchmark::State& state) { Progressive(state, Image(), 6); }
void BM_ImageMinProgressive(benchmark::State& state) { Progressive(state, MinImage(), 6); }

BENCHMARK(BM_VolumeRawProgressive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VolumeRawDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VolumeZipProgressive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VolumeZipDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageProgressive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageMinProgressive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
