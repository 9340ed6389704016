/*
 * Carries a query's published samples into a texture and hands that texture's value range to the
 * fragment programs. The caller keeps the version pair it last saw, and an unchanged pair ends the
 * work before any upload. Samples and palette travel separately and meet in the shader, on two
 * texture units.
 */
#include "pelyx_render_texture.h"

#include <mutex>

namespace PelyxCpp {

static const int dtype_uint8 = 8;

const char* const textured_vertex_source =
    "void main() {\n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "  gl_ClipVertex = gl_ModelViewMatrix * gl_Vertex;\n"
    "  gl_Position = ftransform();\n"
    "}\n";

bool TakeNewVersion(const QueryData& data, int& number, int& deltah) {
  if (data.number == number && data.deltah == deltah) return false;
  number = data.number;
  deltah = data.deltah;
  return true;
}

bool UploadSamples(Texture& field, const QueryData& data, int ndtype) {
  // A byte range of 51 to 204 becomes 0.2 to 0.8, the scale on which the shader reads those bytes;
  // other types keep their range.
  const double scale = data.dtype == dtype_uint8 ? 255 : 1;
  const int nbytes = data.buffer.getSize();
  return field.setData(data.dtype, ndtype, data.dims, nbytes, data.buffer.getData(),
                       data.min / scale, data.max / scale, true);
}

bool TakeOneComponent(QueryData& data, int& number, int& deltah, Texture& field,
                      Matrix& transform) {
  std::lock_guard<std::mutex> lock(data.mutex);
  if (!TakeNewVersion(data, number, deltah)) return false;
  // The pair is already stored, so a refused publication is not tried again until number or deltah
  // changes.
  if (data.ndtype != 1 || !UploadSamples(field, data, 1)) return false;
  transform = data.position;
  return true;
}

bool UploadPalette(Texture& lut, const Palette& palette) {
  return lut.setData(dtype_uint8, 4, Point(Palette::entries, 1, 1), sizeof(palette.table),
                     palette.table, 0, 0, true);
}

void SetProgramInputs(Shader& shader, const Texture& field) {
  shader.set1i("texture_field", 0);
  shader.set1i("texture_lut", 1);
  shader.set1f("Min", (float)field.Min);
  shader.set1f("Max", (float)field.Max);
}

}  // namespace PelyxCpp
