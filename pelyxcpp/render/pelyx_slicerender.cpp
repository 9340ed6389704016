/*
 * Uploads a slice when its publication is new and draws it as a single quad, so one render call
 * completes a frame. setData fills the texture and the placement under the data's mutex; render
 * later reads only those copies and needs no lock. One-component samples go through the shader and
 * the palette texture, while other counts are drawn without a program.
 */
#include "pelyx_slicerender.h"

#include <mutex>

#include "pelyx_render_texture.h"

namespace PelyxCpp {

const String SliceRender::vertex_shader = textured_vertex_source;
const String SliceRender::fragment_shader =
    "uniform sampler2D texture_field;\n"
    "uniform sampler1D texture_lut;\n"
    "uniform float Min;\n"
    "uniform float Max;\n"
    "void main() {\n"
    "  float value = texture2D(texture_field, gl_TexCoord[0].st).r;\n"
    "  value = Max != Min ? (value - Min) / (Max - Min) : 0.0;\n"
    "  gl_FragColor = texture1D(texture_lut, value);\n"
    "}\n";

SliceRender::SliceRender(GL& gl) : Render(gl), field(new Texture), lut(new Texture) {}

bool SliceRender::setData(SmartPtr<QueryData> data) {
  std::lock_guard<std::mutex> lock(data->mutex);
  if (!TakeNewVersion(*data, lastRunNumber, lastDeltah)) return false;
  if (!UploadSamples(*field, *data, data->ndtype)) return false;
  transform = data->position;
  return true;
}

bool SliceRender::render(SmartPtr<Camera> camera) {
  const Point dims = field->dims;
  // An empty texture also stops here, ahead of the divisions by dims below.
  if (dims.x * dims.y == 0) return false;
  const bool throughPalette = field->ndtype == 1;
  if (throughPalette) {
    if (!shader) shader = new Shader(vertex_shader, fragment_shader);
    // Sent again at each draw, because the caller may have changed the palette since the last
    // frame.
    UploadPalette(*lut, palette);
    shader->bind();
    SetProgramInputs(*shader, *field);
    lut->bind(1);
  }

  const Matrix saved = gl.getModelview();
  gl.multModelview(transform);
  // The corners below are in samples, so a 200 by 100 slice spans 0 to 200 and 0 to 100 before
  // this scale shrinks it to the unit square.
  gl.multModelview(Matrix::scale(Point(1 / dims.x, 1 / dims.y, 1)));
  gl.set(1, false);
  field->bind(0);
  gl.setColor(Color(1, 1, 1, 1));
  const float x = (float)dims.x, y = (float)dims.y;
  const float corners[12] = {0, 0, 0, x, 0, 0, x, y, 0, 0, y, 0};
  const float s = (float)field->texCoordScale.x, t = (float)field->texCoordScale.y;
  const float texCoords[8] = {0, 0, s, 0, s, t, 0, t};
  gl.drawQuad(corners, nullptr, nullptr, texCoords, 2);

  if (throughPalette) {
    shader->unbind();
    lut->unbind(1);
  }
  field->unbind(0);
  gl.setModelview(saved);
  return false;
}

}  // namespace PelyxCpp
