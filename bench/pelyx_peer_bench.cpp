// Box reads and the whole-volume write of 256 x 256 x 256 volumes of uint8 (a smooth field with
// a little noise), uint16 (12-bit, like a CT scan) and float32 (a smooth field with a little
// noise), side by side with HDF5 holding the same samples in chunks of 16 x 64 x 64 (z, y, x):
// the library raw and "zip" against HDF5 raw and deflate level 6. Every line runs once per
// vector level the processor has (the library's copies; HDF5 is the same on each). Every read
// opens its block store (the library) or its file (HDF5) afresh. Each round times both sides
// once; a line gives the best of its rounds for each side, their throughputs, the ratio (HDF5's
// time over the library's: above 1 the library is faster), the blocks the library read and the
// chunks HDF5 touched, and the time per block and per chunk. A read whose two sides give
// different samples stops the benchmark.
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_bench_support.h"
#include "pelyx_simd.h"

namespace {

constexpr int kSide = 256;
constexpr hsize_t kChunk[3] = {16, 64, 64};  // z, y, x
constexpr const char* kDatasetName = "volume";

// x, y, z corners (inclusive) and, for coarse reads, the levels left out below the finest one:
// 3 levels per halving of every axis.
struct Region {
  int p1[3];
  int p2[3];
  int coarser;

  int Step() const { return 1 << (coarser / 3); }
  int Count(int a) const { return (p2[a] - p1[a]) / Step() + 1; }
  int64_t Samples() const { return (int64_t)Count(0) * Count(1) * Count(2); }
};

Region Box(int x, int y, int z, int side) {
  return Region{{x, y, z}, {x + side - 1, y + side - 1, z + side - 1}, 0};
}

Region Plane(int axis, int at) {
  Region r = Box(0, 0, 0, kSide);
  r.p1[axis] = r.p2[axis] = at;
  return r;
}

Region Coarse(int coarser) {
  Region r = Box(0, 0, 0, kSide);
  r.coarser = coarser;
  return r;
}

// A sample type of the volumes: the library's field text, HDF5's memory type, the samples.
struct SampleType {
  const char* name;
  const char* field;
  hid_t (*hdf5_type)();
  std::vector<unsigned char> (*make)();
  int bytes;

  // The volume both sides store, made once.
  const std::vector<unsigned char>& Samples() const {
    static std::vector<unsigned char> made[3];
    std::vector<unsigned char>& samples = made[this - kTypes];
    if (samples.empty()) samples = make();
    return samples;
  }
  static const SampleType kTypes[3];
};

const SampleType SampleType::kTypes[3] = {
    {"uint8", "f 1*uint8", [] { return (hid_t)H5T_NATIVE_UINT8; },
     [] { return SmoothNoisyVolume(kSide); }, 1},
    {"uint16", "f 1*uint16", [] { return (hid_t)H5T_NATIVE_UINT16; },
     [] { return BytesOf(CtLikeVolume(kSide)); }, 2},
    {"float32", "f 1*float32", [] { return (hid_t)H5T_NATIVE_FLOAT; },
     [] { return BytesOf(SmoothNoisyFloatVolume(kSide)); }, 4},
};

std::string TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelyx-peer-XXXXXX").string();
  return mkdtemp(pattern.data());
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------- the library's side

struct Library {
  // Creates the dataset in dir and writes the whole volume through a fresh store.
  static int Store(const SampleType& type, const std::string& dir, bool zip) {
    PelyxInitialize();
    const std::string header = dir + "/volume.idx";
    const std::string fields = std::string(type.field) + (zip ? " compressed" : "");
    const PelyxBox box = PelyxCreateBox(PelyxPoint{{0, 0, 0, 0, 0}},
                                        PelyxPoint{{kSide - 1, kSide - 1, kSide - 1, 0, 0}});
    if (!PelyxCreate(header.c_str(), fields.c_str(), nullptr, 0, 0, nullptr, box, 0, 0, nullptr))
      return 0;
    PelyxFile* file = PelyxOpen(header.c_str());
    if (!file) return 0;
    PelyxAccess* access = PelyxCreateAccess(file);
    PelyxQuery* query = PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box);
    std::vector<unsigned char>& samples = const_cast<std::vector<unsigned char>&>(type.Samples());
    const PelyxData data =
        PelyxCreateData(file->fields, (int)samples.size(), samples.data(), 0, nullptr, 0);
    const int status = PelyxWrite(file, access, query, data);
    PelyxDestroyQuery(file, query);
    PelyxDestroyAccess(access);
    PelyxDestroy(file);
    return status == PELYX_QUERY_FINISHED;
  }

  Library(const SampleType& type, bool zip) : dir(TempDir()) {
    if (Store(type, dir, zip)) file = PelyxOpen((dir + "/volume.idx").c_str());
  }
  ~Library() {
    PelyxDestroy(file);
    std::filesystem::remove_all(dir);
  }

  // Reads the region with a fresh store into out; the blocks read, or -1 when the read failed.
  int64_t Read(const Region& r, std::vector<unsigned char>& out) const {
    const PelyxBox box = PelyxCreateBox(PelyxPoint{{r.p1[0], r.p1[1], r.p1[2], 0, 0}},
                                        PelyxPoint{{r.p2[0], r.p2[1], r.p2[2], 0, 0}});
    PelyxAccess* access = PelyxCreateAccess(file);
    PelyxQuery* query = PelyxCreateQuery(file, file->maxh, 0, file->maxh - r.coarser, box);
    const PelyxData data =
        PelyxCreateData(file->fields, (int)out.size(), out.data(), 0, nullptr, 0);
    const bool ok = query && query->totsamples == r.Samples() &&
                    PelyxRead(file, access, query, data) == PELYX_QUERY_FINISHED;
    const int64_t blocks = access->reads;
    PelyxDestroyQuery(file, query);
    PelyxDestroyAccess(access);
    return ok ? blocks : -1;
  }

  std::string dir;
  PelyxFile* file = nullptr;
};

// ---------------------------------------------------------------- HDF5's side

struct Hdf5 {
  static int Store(const SampleType& type, const std::string& path, bool deflate) {
    const hsize_t dims[3] = {kSide, kSide, kSide};
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(properties, 3, kChunk);
    if (deflate) H5Pset_deflate(properties, 6);
    const hid_t dataset = H5Dcreate2(file, kDatasetName, type.hdf5_type(), space, H5P_DEFAULT,
                                     properties, H5P_DEFAULT);
    const herr_t written =
        H5Dwrite(dataset, type.hdf5_type(), H5S_ALL, H5S_ALL, H5P_DEFAULT, type.Samples().data());
    H5Dclose(dataset);
    H5Pclose(properties);
    H5Sclose(space);
    return H5Fclose(file) >= 0 && written >= 0;
  }

  Hdf5(const SampleType& type, bool deflate)
      : type(type), dir(TempDir()), path(dir + "/volume.h5") {
    Store(type, path, deflate);
  }
  ~Hdf5() { std::filesystem::remove_all(dir); }

  // Reads the region from the file opened afresh into out; 0 when the read failed.
  int Read(const Region& r, std::vector<unsigned char>& out) const {
    const hsize_t step = (hsize_t)r.Step();
    const hsize_t start[3] = {(hsize_t)r.p1[2], (hsize_t)r.p1[1], (hsize_t)r.p1[0]};
    const hsize_t stride[3] = {step, step, step};
    const hsize_t count[3] = {(hsize_t)r.Count(2), (hsize_t)r.Count(1), (hsize_t)r.Count(0)};
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t dataset = H5Dopen2(file, kDatasetName, H5P_DEFAULT);
    const hid_t space = H5Dget_space(dataset);
    H5Sselect_hyperslab(space, H5S_SELECT_SET, start, stride, count, nullptr);
    const hid_t memory = H5Screate_simple(3, count, nullptr);
    const herr_t read = H5Dread(dataset, type.hdf5_type(), memory, space, H5P_DEFAULT, out.data());
    H5Sclose(memory);
    H5Sclose(space);
    H5Dclose(dataset);
    H5Fclose(file);
    return read >= 0;
  }

  // Chunks holding at least one sample of the region.
  static int64_t Chunks(const Region& r) {
    int64_t chunks = 1;
    for (int a = 0; a < 3; a++) {
      std::set<int> touched;
      for (int i = 0; i < r.Count(a); i++)
        touched.insert((r.p1[a] + i * r.Step()) / (int)kChunk[2 - a]);
      chunks *= (int64_t)touched.size();
    }
    return chunks;
  }

  const SampleType& type;
  std::string dir;
  std::string path;
};

// ---------------------------------------------------------------- cases

struct Volumes {
  Volumes(const SampleType& type, bool zip) : library(type, zip), hdf5(type, zip) {}
  Library library;
  Hdf5 hdf5;
};

// Both sides' volumes of a type, stored raw or zipped, made when first read.
const Volumes& VolumesOf(const SampleType& type, bool zip) {
  static std::unique_ptr<Volumes> made[3][2];
  std::unique_ptr<Volumes>& volumes = made[&type - SampleType::kTypes][zip];
  if (!volumes) volumes = std::make_unique<Volumes>(type, zip);
  return *volumes;
}

// Reports both sides' best seconds for work of the given samples; the line's own time is the
// library's.
void Report(benchmark::State& state, double library_s, double hdf5_s, int64_t bytes,
            int64_t blocks, int64_t chunks) {
  state.counters["lib_ms"] = library_s * 1e3;
  state.counters["hdf5_ms"] = hdf5_s * 1e3;
  state.counters["lib_MBps"] = bytes / library_s / 1e6;
  state.counters["hdf5_MBps"] = bytes / hdf5_s / 1e6;
  state.counters["ratio"] = hdf5_s / library_s;
  state.counters["blocks"] = (double)blocks;
  state.counters["chunks"] = (double)chunks;
  state.counters["lib_us_per_block"] = library_s * 1e6 / (double)blocks;
  state.counters["hdf5_us_per_chunk"] = hdf5_s * 1e6 / (double)chunks;
}

void Read(benchmark::State& state, const std::string& name, const SampleType& type, bool zip,
          Region region, int level) {
  SetSimdLevel(level);
  const Volumes& v = VolumesOf(type, zip);
  if (!v.library.file) return state.SkipWithError("the library's volume was not written");
  const int64_t bytes = region.Samples() * type.bytes;
  std::vector<unsigned char> ours((size_t)bytes), theirs(ours.size());
  double library_s = 1e30, hdf5_s = 1e30;
  int64_t blocks = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    blocks = v.library.Read(region, ours);
    const double library = Since(start);
    start = std::chrono::steady_clock::now();
    const int read = v.hdf5.Read(region, theirs);
    hdf5_s = std::min(hdf5_s, Since(start));
    library_s = std::min(library_s, library);
    state.SetIterationTime(library);
    if (blocks < 0 || !read) return state.SkipWithError("a read failed");
    if (ours != theirs) {
      fprintf(stderr, "%s: the two sides read different samples\n", name.c_str());
      exit(EXIT_FAILURE);
    }
  }
  Report(state, library_s, hdf5_s, bytes, blocks, Hdf5::Chunks(region));
}

void Write(benchmark::State& state, const SampleType& type, bool zip, int level) {
  SetSimdLevel(level);
  double library_s = 1e30, hdf5_s = 1e30;
  for (auto _ : state) {
    const std::string dir = TempDir();
    auto start = std::chrono::steady_clock::now();
    const int stored = Library::Store(type, dir, zip);
    const double library = Since(start);
    start = std::chrono::steady_clock::now();
    const int written = Hdf5::Store(type, dir + "/volume.h5", zip);
    hdf5_s = std::min(hdf5_s, Since(start));
    library_s = std::min(library_s, library);
    state.SetIterationTime(library);
    std::filesystem::remove_all(dir);
    if (!stored || !written) return state.SkipWithError("a write failed");
  }
  const int64_t samples = (int64_t)kSide * kSide * kSide;
  const int64_t blocks = samples >> 16;
  Report(state, library_s, hdf5_s, samples * type.bytes, blocks, blocks);
}

struct Line {
  const char* name;
  Region region;
  int rounds_factor;  // planes and the coarse read run more rounds: each is short
};

const Line kReads[] = {
    {"whole_box", Box(0, 0, 0, 256), 1},
    {"sub_box_37_61_19", Box(37, 61, 19, 128), 1},
    {"sub_box_64_64_64", Box(64, 64, 64, 128), 1},
    {"sub_box_65_64_64", Box(65, 64, 64, 128), 1},
    {"z_plane_100", Plane(2, 100), 4},
    {"x_plane_100", Plane(0, 100), 4},
    {"every_8th", Coarse(9), 4},
};

// Each line once per level, highest first; rounds enough for the best of each side to settle on
// a shared machine.
void RegisterLines() {
  for (const SampleType& type : SampleType::kTypes)
    for (const bool zip : {false, true}) {
      const std::string prefix = std::string(zip ? "zip_" : "raw_") + type.name + "_";
      const int rounds = zip ? 10 : 30;
      for (const Line& line : kReads)
        for (int level = ProcessorSimdLevel(); level >= kSimdNone; level--) {
          const std::string name = prefix + line.name + "/" + SimdLevelName(level);
          benchmark::RegisterBenchmark(name.c_str(),
                                       [name, &type, zip, line, level](benchmark::State& state) {
                                         Read(state, name, type, zip, line.region, level);
                                       })
              ->Iterations(rounds * line.rounds_factor)
              ->UseManualTime()
              ->Unit(benchmark::kMillisecond);
        }
      for (int level = ProcessorSimdLevel(); level >= kSimdNone; level--)
        benchmark::RegisterBenchmark(
            (prefix + "write_whole_volume/" + SimdLevelName(level)).c_str(),
            [&type, zip, level](benchmark::State& state) { Write(state, type, zip, level); })
            ->Iterations(zip ? 5 : 10)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterLines();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
