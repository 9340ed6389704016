/*
 * Draws a volume as a stack of parallel textured quads, spread over several render calls. setData
 * uploads the samples and restarts the stack; each render call works out the slice direction from
 * the current model-view, draws a budgeted number of slices and advances sliceCursor. The cursor
 * is the one thing carried from call to call, so the view must stay the same until the frame is
 * complete or beginNewFrame resets it.
 */
#include "pelyx_volumerender.h"

#include <math.h>

#include <algorithm>

#include "pelyx_render_texture.h"

namespace PelyxCpp {

const String VolumeRender::vertex_shader = textured_vertex_source;
const String VolumeRender::fragment_shader =
    "uniform sampler3D texture_field;\n"
    "uniform sampler1D texture_lut;\n"
    "uniform float Min;\n"
    "uniform float Max;\n"
    "void main() {\n"
    "  float value = texture3D(texture_field, gl_TexCoord[0].stp).r;\n"
    "  value = Max != Min ? (value - Min) / (Max - Min) : 0.0;\n"
    "  gl_FragColor = texture1D(texture_lut, value);\n"
    "}\n";

static const int clip_planes = 6;

static double Component(const Point& p, int axis) {
  return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

VolumeRender::VolumeRender(GL& gl, int pixelsPerRender)
    : Render(gl), pixelsPerRender(pixelsPerRender), field(new Texture), lut(new Texture) {}

bool VolumeRender::setData(SmartPtr<QueryData> data) {
  if (!shader) shader = new Shader(vertex_shader, fragment_shader);
  if (!TakeOneComponent(*data, lastRunNumber, lastDeltah, *field, transform)) return false;
  sliceCursor = 0;
  return true;
}

void VolumeRender::beginNewFrame() {
  sliceCursor = 0;
}

VolumeRender::SliceOrder VolumeRender::sliceOrder(const Matrix& modelview, const Point& dims,
                                                  int sliceCursor) {
  const Matrix inverse = modelview.invert();
  // Elements 2, 6 and 10 of the inverse are the eye's z axis expressed in sample coordinates. With
  // an identity model-view this is (0, 0, 1), which gives axis 2, step 1 and slices running from z
  // = 0 up toward the viewer.
  const Point toEye = Point(inverse.mat[2], inverse.mat[6], inverse.mat[10]).normalize();
  const double ax = fabs(toEye.x), ay = fabs(toEye.y), az = fabs(toEye.z);
  int axis = ay > ax ? 1 : 0;
  if (az > std::max(ax, ay)) axis = 2;
  if (Component(toEye, axis) > 0) return SliceOrder{axis, 1, sliceCursor};
  // The far side is now the high end: with 64 slices and 10 already drawn, the next is 64 - 1 - 10
  // = 53.
  return SliceOrder{axis, -1, (int)Component(dims, axis) - 1 - sliceCursor};
}

bool VolumeRender::render(SmartPtr<Camera> camera) {
  if (!shader) shader = new Shader(vertex_shader, fragment_shader);
  const Point dims = field->dims;
  if (dims.x * dims.y * dims.z == 0) return false;
  UploadPalette(*lut, palette);

  const Matrix saved = gl.getModelview();
  gl.multModelview(transform);
  gl.multModelview(Matrix::scale(dims.inv()));
  lut->bind(1);
  field->bind(0);
  gl.set(1, false);
  gl.set(4, false);
  // Blending lets the slices show through one another; depth writes go off with it so that a
  // translucent slice does not hide what is drawn after it.
  gl.set(3, true);
  gl.set(6, false);
  shader->bind();
  SetProgramInputs(*shader, *field);
  gl.setColor(Color(1, 1, 1, 1));
  // A plane keeps the points where its four numbers give ax + by + cz + d >= 0, so the first pair
  // leaves 0 <= x <= dims.x. The numbers are in samples, which is why the scale is applied first.
  const double planes[clip_planes][4] = {{1, 0, 0, 0}, {-1, 0, 0, dims.x}, {0, 1, 0, 0},
                                         {0, -1, 0, dims.y}, {0, 0, 1, 0}, {0, 0, -1, dims.z}};
  for (int i = 0; i < clip_planes; i++) gl.enableClipping(i, planes[i]);

  // Read after the two multiplications above, so that the matrix leads from sample to eye
  // coordinates as sliceOrder expects.
  const SliceOrder order = sliceOrder(gl.getFrustum().modelview, dims, sliceCursor);
  const int a = order.axis, a1 = (a + 1) % 3, a2 = (a + 2) % 3;
  const int n = (int)Component(dims, a);
  int k = n;
  // The budget is turned into whole slices: 256 x 256 x 128 samples with a budget of 1048576 give
  // 128 x 0.125 = 16 slices along z.
  if (pixelsPerRender) k = (int)(n * ((double)pixelsPerRender / (dims.x * dims.y * dims.z)));
  // At least one slice, or a small budget would round to 0 and the frame would never finish.
  k = std::min(std::max(1, k), n);

  // The four corners in sample coordinates, (a1, a2) running (0, 0), (1, 0), (1, 1), (0, 1)
  // over the extents less one sample.
  const double far1 = Component(dims, a1) - 1, far2 = Component(dims, a2) - 1;
  const double across[4][2] = {{0, 0}, {far1, 0}, {far1, far2}, {0, far2}};
  const Point& s = field->texCoordScale;
  double position = order.start;
  for (int drawn = 0; drawn < k && sliceCursor < n; drawn++, sliceCursor++) {
    float corners[12], texCoords[12];
    for (int c = 0; c < 4; c++) {
      double corner[3];
      corner[a] = position;
      corner[a1] = across[c][0];
      corner[a2] = across[c][1];
      const Point p(corner[0], corner[1], corner[2]);
      for (int i = 0; i < 3; i++) corners[3 * c + i] = (float)corner[i];
      // Position 255 of 256 maps to 255 / 256, then shrinks by the texture's own coordinate scale.
      texCoords[3 * c] = (float)(p.x / dims.x * s.x);
      texCoords[3 * c + 1] = (float)(p.y / dims.y * s.y);
      texCoords[3 * c + 2] = (float)(p.z / dims.z * s.z);
    }
    gl.drawQuad(corners, nullptr, nullptr, texCoords, 3);
    position += order.step;
  }

  // The state is put back to fixed values, not to what it was on entry; only the model-view is
  // saved and restored.
  for (int i = 0; i < clip_planes; i++) gl.disableClipping(i);
  shader->unbind();
  gl.set(3, false);
  gl.set(6, true);
  gl.set(1, true);
  gl.setModelview(saved);
  lut->unbind(1);
  field->unbind(0);
  return sliceCursor < n;
}

}  // namespace PelyxCpp
