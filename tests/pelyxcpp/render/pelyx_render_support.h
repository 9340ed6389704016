// Render tests: samples published into a QueryData as a query thread publishes them, palettes
// of chosen entries and the pixels at texel centres.
#ifndef PELYX_RENDER_SUPPORT_H
#define PELYX_RENDER_SUPPORT_H

#include <GL/glew.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

#include "pelyx.h"
#include "pelyx_gl_fixture.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/render/pelyx_palette.h"
#include "pelyxcpp/render/pelyx_render.h"

const int uint8 = 8, float32 = 0x10020;

// The renders never read their camera.
const PelyxCpp::SmartPtr<PelyxCpp::Camera> no_camera;

// One result as the query thread describes it.
struct Publication {
  int dtype = uint8;
  int ndtype = 1;
  double min = 0, max = 0;  // the field's range; equal for none
  PelyxCpp::Matrix position;
  PelyxCpp::Point dims;
  std::vector<unsigned char> bytes;
};

inline std::vector<unsigned char> FloatBytes(const std::vector<float>& values) {
  std::vector<unsigned char> bytes(values.size() * sizeof(float));
  memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Publishes p as the result of request number at deltah through QueryData::publish.
inline void Publish(PelyxCpp::QueryData& data, int number, int deltah, const Publication& p) {
  PelyxField field = {};
  field.dtype = p.dtype;
  field.ndtype = p.ndtype;
  field.Min = p.min;
  field.Max = p.max;
  PelyxCpp::MemoryBlock samples, validity;
  EXPECT_TRUE(samples.resize((int)p.bytes.size(), __FILE__, __LINE__));
  if (!p.bytes.empty()) memcpy(samples.getData(), p.bytes.data(), p.bytes.size());
  data.publish(number, deltah, &field, p.position, p.dims, samples, validity);
}

// A user-defined palette: entries from..to (inclusive) in r, g, b, a.
inline void Fill(PelyxCpp::Palette& palette, int from, int to, Rgba colour) {
  palette.type = 0;
  for (int i = from; i <= to; i++) {
    unsigned char* entry = palette.table + 4 * i;
    entry[0] = colour.r;
    entry[1] = colour.g;
    entry[2] = colour.b;
    entry[3] = colour.a;
  }
}

inline Rgba Entry(const PelyxCpp::Palette& palette, int i) {
  const unsigned char* entry = palette.table + 4 * i;
  return Rgba{entry[0], entry[1], entry[2], entry[3]};
}

// Texels of texel_pixels x texel_pixels window pixels each, from the window's corner: the
// position of the unit square of dims texels, and the pixel at the centre of texel (i, j).
const int texel_pixels = 7;

inline PelyxCpp::Matrix TexelPlacement(const PelyxCpp::Point& dims) {
  using PelyxCpp::Matrix;
  using PelyxCpp::Point;
  return Matrix::translate(Point(-0.5, -0.5, 0)) *
         Matrix::scale(Point(dims.x * texel_pixels, dims.y * texel_pixels,
                             dims.z * texel_pixels));
}

// A result of dims samples at TexelPlacement.
inline Publication Placed(PelyxCpp::Point dims, std::vector<unsigned char> bytes,
                          int dtype = uint8, int ndtype = 1, double min = 0, double max = 0) {
  Publication p;
  p.dtype = dtype;
  p.ndtype = ndtype;
  p.min = min;
  p.max = max;
  p.dims = dims;
  p.position = TexelPlacement(dims);
  p.bytes = std::move(bytes);
  return p;
}

inline Rgba AtTexel(const Frame& frame, int i, int j) {
  return frame.at(texel_pixels * i + texel_pixels / 2, texel_pixels * j + texel_pixels / 2);
}

inline bool SameRgb(Rgba a, Rgba b, int tolerance = 0) {
  return abs(a.r - b.r) <= tolerance && abs(a.g - b.g) <= tolerance &&
         abs(a.b - b.b) <= tolerance;
}

// The state that the renders set and restore, read from the current context.
struct DrawingState {
  bool lighting, blending, culling, depthWrites;
  std::array<bool, 6> clipPlanes;
  int program;
  std::array<double, 16> modelview;

  static DrawingState read(PelyxCpp::GL& gl) {
    DrawingState state;
    state.lighting = glIsEnabled(GL_LIGHTING);
    state.blending = glIsEnabled(GL_BLEND);
    state.culling = glIsEnabled(GL_CULL_FACE);
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    state.depthWrites = depthWrites;
    for (int i = 0; i < 6; i++) state.clipPlanes[i] = glIsEnabled(GL_CLIP_PLANE0 + i);
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    state.program = program;
    const PelyxCpp::Matrix m = gl.getModelview();
    std::copy(m.mat, m.mat + 16, state.modelview.begin());
    return state;
  }
  bool operator==(const DrawingState& o) const {
    return std::tie(lighting, blending, culling, depthWrites, clipPlanes, program, modelview) ==
           std::tie(o.lighting, o.blending, o.culling, o.depthWrites, o.clipPlanes, o.program,
                    o.modelview);
  }
};

#endif
