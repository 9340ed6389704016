// Marching cubes over sphere fields of 128^3 and 256^3 samples in uint8 and float32: cubes and
// triangles a second, next to the time of one plain pass that reads every sample; and, on a
// headless OpenGL context, IsoRender::processData of those fields at the viewer's default budget
// of 4194304 vertices a call: slabs per surface and milliseconds per call.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "pelyx_bench_gl.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/geometry/pelyx_marchingcube.h"
#include "pelyxcpp/render/pelyx_isorender.h"

using namespace PelyxCpp;

namespace {

const int dtype_uint8 = 8, dtype_float32 = 0x10020;
const int default_marching_cube_vertices = 4194304;

// A sphere of radius 0.4 side about the cube's centre: the samples fall linearly across it,
// 127 on it (bytes clamped).
template <class T>
std::vector<T> Sphere(int side) {
  std::vector<T> samples((size_t)side * side * side);
  const double c = (side - 1) / 2.0, r = 0.4 * side;
  size_t i = 0;
  for (int z = 0; z < side; z++)
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) {
        const double d = sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
        const double value = 127 + 4 * (r - d);
        samples[i++] = (T)std::min(255.0, std::max(0.0, value));
      }
  return samples;
}

// Milliseconds of one pass that adds every sample, the best of five.
template <class T>
double PlainPassMs(const std::vector<T>& samples) {
  double best = 1e30;
  for (int round = 0; round < 5; round++) {
    const auto start = std::chrono::steady_clock::now();
    double sum = 0;
    for (const T value : samples) sum += value;
    benchmark::DoNotOptimize(sum);
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  }
  return best;
}

template <class T>
void Run(benchmark::State& state, int side) {
  const std::vector<T> samples = Sphere<T>(side);
  const Point dims(side, side, side);
  const Box all(Point(0, 0, 0), Point(side - 1, side - 1, side - 1));
  int64_t triangles = 0;
  for (auto _ : state) {
    MarchingCube mc;
    if (!mc.run(dims, samples.data(), 127, all, false)) state.SkipWithError("run failed");
    for (const auto& batch : mc.batches) triangles += batch->numberOfTriangles();
  }
  const double cubes = pow(side - 1, 3);
  state.counters["cubes_per_s"] =
      benchmark::Counter(cubes * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["triangles_per_s"] =
      benchmark::Counter((double)triangles, benchmark::Counter::kIsRate);
  state.counters["triangles"] = (double)triangles / state.iterations();
  state.counters["plain_pass_ms"] = PlainPassMs(samples);
}

// One whole extraction pass of a published sphere a run, at the viewer's default budget.
template <class T>
void ProcessData(benchmark::State& state, int side) {
  GL& gl = TheGL();
  const std::vector<T> values = Sphere<T>(side);
  MemoryBlock samples, validity;
  samples.resize((int)(values.size() * sizeof(T)), __FILE__, __LINE__);
  memcpy(samples.getData(), values.data(), samples.getSize());
  PelyxField field = {};
  field.dtype = sizeof(T) == 1 ? dtype_uint8 : dtype_float32;
  field.ndtype = 1;
  field.Min = 0;
  field.Max = 255;
  SmartPtr<QueryData> data = new QueryData;
  data->publish(1, 0, &field, Matrix(), Point(side, side, side), samples, validity);
  SmartPtr<IsoRender> render = new IsoRender(gl, default_marching_cube_vertices, 0);
  if (!render->setData(data)) state.SkipWithError("setData refused the samples");
  const SmartPtr<Camera> noCamera;
  int calls = 0;
  double ms = 0;
  for (auto _ : state) {
    render->setThreshold(126);
    render->setThreshold(127);
    const auto start = std::chrono::steady_clock::now();
    do calls++;
    while (render->processData(noCamera));
    ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["slabs_per_surface"] = (double)calls / state.iterations();
  state.counters["ms_per_call"] = ms / calls;
}

void MarchingCubes(benchmark::State& state, int side, int dtype) {
  if (dtype == dtype_uint8)
    Run<uint8_t>(state, side);
  else
    Run<float>(state, side);
}

void Extraction(benchmark::State& state, int side, int dtype) {
  if (dtype == dtype_uint8)
    ProcessData<uint8_t>(state, side);
  else
    ProcessData<float>(state, side);
}

}  // namespace

BENCHMARK_CAPTURE(MarchingCubes, uint8_128, 128, dtype_uint8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(MarchingCubes, float32_128, 128, dtype_float32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(MarchingCubes, uint8_256, 256, dtype_uint8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(MarchingCubes, float32_256, 256, dtype_float32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Extraction, uint8_128, 128, dtype_uint8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Extraction, float32_128, 128, dtype_float32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Extraction, uint8_256, 256, dtype_uint8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Extraction, float32_256, 256, dtype_float32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
