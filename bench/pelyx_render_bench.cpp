// The volume render on a headless OpenGL context (an Xvfb of its own when DISPLAY is unset):
// setData of 256^3 uint8, 256^3 float32 and 512^3 uint8 volumes next to a memcpy of the same
// bytes and a plain glTexImage3D of them from client memory, and one 256^3 frame drawn whole and
// at a budget of an eighth of its samples per call.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "pelyx_bench_gl.h"
#include "pelyx_bench_support.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/render/pelyx_volumerender.h"

using namespace PelyxCpp;

namespace {

const int dtype_uint8 = 8, dtype_float32 = 0x10020;
const int frame_side = gl_frame_side;

// A published volume of side^3 samples of dtype over the whole framebuffer.
SmartPtr<QueryData> Published(int side, int dtype) {
  const int bytesPerSample = dtype == dtype_float32 ? 4 : 1;
  const size_t n = (size_t)side * side * side;
  MemoryBlock samples, validity;
  samples.resize((int)(n * bytesPerSample), __FILE__, __LINE__);
  unsigned char* bytes = samples.getData();
  for (size_t i = 0; i < n; i++) {
    const int value = (int)((i % side + i / side % side + i / side / side) % 256);
    if (dtype == dtype_float32)
      reinterpret_cast<float*>(bytes)[i] = (float)value;
    else
      bytes[i] = (unsigned char)value;
  }
  PelyxField field = {};
  field.dtype = dtype;
  field.ndtype = 1;
  SmartPtr<QueryData> data = new QueryData;
  data->publish(1, 0, &field, Matrix::scale(Point(frame_side, frame_side, frame_side)),
                Point(side, side, side), samples, validity);
  return data;
}

void SetCounters(benchmark::State& state, size_t bytes) {
  state.counters["MB_per_s"] = benchmark::Counter((double)bytes / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
  state.counters["memcpy_ms"] = MemcpyMs(bytes);
}

// setData of a new version of the same samples, the GPU work finished.
void SetData(benchmark::State& state, int side, int dtype) {
  GL& gl = TheGL();
  SmartPtr<QueryData> data = Published(side, dtype);
  SmartPtr<VolumeRender> render = new VolumeRender(gl, 0);
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(data->mutex);
      data->number++;
    }
    if (!render->setData(data)) state.SkipWithError("setData refused the volume");
    glFinish();
  }
  SetCounters(state, data->buffer.getSize());
}

// glTexImage3D of the same samples from client memory into one texture, finished.
void PlainTexImage3D(benchmark::State& state, int side, int dtype) {
  TheGL();
  SmartPtr<QueryData> data = Published(side, dtype);
  const GLenum type = dtype == dtype_float32 ? GL_FLOAT : GL_UNSIGNED_BYTE;
  const GLint internal = dtype == dtype_float32 ? GL_LUMINANCE32F_ARB : GL_LUMINANCE;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_3D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (auto _ : state) {
    glTexImage3D(GL_TEXTURE_3D, 0, internal, side, side, side, 0, GL_LUMINANCE, type,
                 data->buffer.getData());
    glFinish();
  }
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("glTexImage3D failed");
  glDeleteTextures(1, &texture);
  SetCounters(state, data->buffer.getSize());
}

// One whole frame of a 256^3 uint8 volume a run, at pixelsPerRender samples a call (0: all).
void Frame(benchmark::State& state, int pixelsPerRender) {
  GL& gl = TheGL();
  SmartPtr<QueryData> data = Published(256, dtype_uint8);
  SmartPtr<VolumeRender> render = new VolumeRender(gl, pixelsPerRender);
  if (!render->setData(data)) state.SkipWithError("setData refused the volume");
  const SmartPtr<Camera> noCamera;
  int calls = 0;
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    gl.clearColorBuffer(Color(0, 0, 0, 1));
    render->beginNewFrame();
    do calls++;
    while (render->render(noCamera));
    glFinish();
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
  }
  state.counters["calls_per_frame"] = (double)calls / state.iterations();
  state.counters["ms_per_call"] = ms / calls;
}

}  // namespace

BENCHMARK_CAPTURE(SetData, uint8_256, 256, dtype_uint8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SetData, float32_256, 256, dtype_float32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SetData, uint8_512, 512, dtype_uint8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainTexImage3D, uint8_256, 256, dtype_uint8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainTexImage3D, float32_256, 256, dtype_float32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainTexImage3D, uint8_512, 512, dtype_uint8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Frame, whole, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Frame, eighth, 256 * 256 * 256 / 8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
