/*
 * Turns a volume of samples into a lit triangle surface in instalments. setData loads the samples
 * into field and settles the isovalue, then reset drops the old triangles and sets the first slab.
 * Repeated processData calls walk slab along x while marchingCube gathers batches; render draws
 * them from batchCursor onwards and beginNewFrame rewinds that cursor. A new isovalue from
 * setThreshold also goes through reset, so extraction starts over without another upload.
 */
#include "pelyx_isorender.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>

#include "pelyx.h"
#include "pelyx_camera.h"
#include "pelyx_render_surface.h"
#include "pelyx_render_texture.h"

namespace PelyxCpp {

static const int dtype_uint8 = 8, dtype_float32 = 0x10020;
static const int triangles_per_batch = 16384;
static const int most_vertices_per_cube = 15;  // five triangles

// The vertex times texture_step is the texture coordinate, the same 1 / dims scaling that render
// puts into the model-view matrix. The gradient serves as the normal, and its sign does not matter
// for the lighting because the fragment shader flips normals that face away from the light.
const String IsoRender::vertex_shader =
    "uniform sampler3D texture_field;\n"
    "uniform vec3 texture_step;\n"
    "varying vec3 n;\n"
    "varying vec3 L;\n"
    "varying vec3 hv;\n"
    "float f(vec3 p) { return texture3D(texture_field, p).r; }\n"
    "void main() {\n"
    "  vec3 P = gl_Vertex.xyz * texture_step;\n"
    "  vec3 sx = vec3(texture_step.x, 0.0, 0.0);\n"
    "  vec3 sy = vec3(0.0, texture_step.y, 0.0);\n"
    "  vec3 sz = vec3(0.0, 0.0, texture_step.z);\n"
    "  vec3 g = vec3(f(P + sx) - f(P - sx), f(P + sy) - f(P - sy), f(P + sz) - f(P - sz));\n"
    "  n = normalize(gl_NormalMatrix * normalize(g));\n"
    "  L = normalize(gl_LightSource[0].position.xyz);\n"
    "  hv = normalize(((gl_ModelViewMatrix * gl_Vertex).xyz + L) / 2.0);\n"
    "  gl_Position = ftransform();\n"
    "}\n";

// Interpolation can shorten the varying vectors, hence the fresh normalize of n and hv. Flipping N
// lights both faces, while gl_FrontFacing alone chooses the material.
const String IsoRender::fragment_shader =
    "varying vec3 n;\n"
    "varying vec3 L;\n"
    "varying vec3 hv;\n"
    "void main() {\n"
    "  vec3 N = normalize(n);\n"
    "  float NdotL = dot(N, L);\n"
    "  if (NdotL < 0.0) {\n"
    "    N = -N;\n"
    "    NdotL = -NdotL;\n"
    "  }\n"
    "  vec3 HV = normalize(hv);\n"
    "  float specular = max(dot(N, HV), 0.0);\n"
    "  vec4 colour;\n"
    "  if (gl_FrontFacing)\n"
    "    colour = gl_LightModel.ambient * gl_FrontMaterial.ambient\n"
    "        + gl_FrontMaterial.ambient * gl_LightSource[0].ambient\n"
    "        + gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse * NdotL\n"
    "        + gl_FrontMaterial.specular * gl_LightSource[0].specular\n"
    "          * pow(specular, gl_FrontMaterial.shininess);\n"
    "  else\n"
    "    colour = gl_LightModel.ambient * gl_BackMaterial.ambient\n"
    "        + gl_BackMaterial.ambient * gl_LightSource[0].ambient\n"
    "        + gl_BackMaterial.diffuse * gl_LightSource[0].diffuse * NdotL\n"
    "        + gl_BackMaterial.specular * gl_LightSource[0].specular\n"
    "          * pow(specular, gl_BackMaterial.shininess);\n"
    "  gl_FragColor = colour;\n"
    "}\n";

// v limited to [lo, hi]; a NaN gives lo.
static double Limited(double v, double lo, double hi) {
  if (!(v > lo)) return lo;
  return v < hi ? v : hi;
}

IsoRender::IsoRender(GL& gl, int marchingCubeVerticesPerRender, int verticesPerRender)
    : Render(gl),
      marchingCubeVerticesPerRender(marchingCubeVerticesPerRender),
      verticesPerRender(verticesPerRender),
      field(new Texture),
      frontMaterial(FrontSurfaceMaterial()),
      backMaterial(BackSurfaceMaterial()) {
  marchingCube.maxTrianglesPerBatch = triangles_per_batch;
}

bool IsoRender::setData(SmartPtr<QueryData> data) {
  if (!shader) shader = new Shader(vertex_shader, fragment_shader);
  if (!TakeOneComponent(*data, lastRunNumber, lastDeltah, *field, transform)) return false;
  // A float field bounded by -2 and 6 starts at (-2 + 6) * 0.5 = 2. If the next float field is
  // bounded by 3 and 9, the isovalue is lifted to 3 rather than restarted at 6.
  if (field->dtype != isovalueType) {
    isovalue = field->dtype == dtype_uint8 ? 127 : (field->Min + field->Max) * 0.5;
    isovalueType = field->dtype;
  } else {
    isovalue = withinBounds(isovalue);
  }
  reset(field->dims);
  return true;
}

void IsoRender::reset(Point dims) {
  double width = trunc(dims.x - 1);
  if (marchingCubeVerticesPerRender)
    width = trunc(marchingCubeVerticesPerRender / (most_vertices_per_cube * dims.y * dims.z));
  // A budget of 1000000 with dims.y and dims.z of 64 gives trunc(1000000 / 61440) = 16 planes. A
  // budget smaller than one plane would give 0, and a slab without width would never advance in
  // processData.
  width = std::max(1.0, width);
  slab = Box(Point(0, 0, 0), Point(std::min(dims.x - 1, width), dims.y - 1, dims.z - 1));
  batchCursor = 0;
  marchingCube.batches.clear();
}

double IsoRender::withinBounds(double threshold) const {
  if (field->dtype == dtype_uint8) return Limited(threshold, 0, 255);
  if (field->dtype == dtype_float32) return Limited(threshold, field->Min, field->Max);
  return threshold;
}

double IsoRender::setThreshold(double threshold) {
  if (threshold == isovalue || threshold == -1) return isovalue;
  threshold = withinBounds(threshold);
  // A request for 300 on a byte field already at 255 ends here, so the surface is not extracted
  // again for nothing.
  if (threshold == isovalue) return isovalue;
  isovalue = threshold;
  reset(field->dims);
  return isovalue;
}

bool IsoRender::processData(SmartPtr<Camera> camera) {
  if (!slab.isValid()) return false;
  const void* buffer = field->map();
  PelyxAssert(buffer);
  bool ran = false;
  if (field->ndtype == 1 && field->dtype == dtype_uint8) {
    PelyxAssert(this->isovalue>=0 && this->isovalue<=255);
    ran = marchingCube.run(field->dims, (const uint8_t*)buffer, trunc(isovalue), slab, false);
  } else if (field->ndtype == 1 && field->dtype == dtype_float32) {
    PelyxAssert(this->isovalue>=field->Min && this->isovalue<=field->Max);
    ran = marchingCube.run(field->dims, (const float*)buffer, (float)isovalue, slab, false);
  }
  field->unmap(buffer);

  // Successive slabs share their boundary plane of cube origins.
  const double from = slab.p1.x, to = slab.p2.x;
  slab.p1.x = to;
  // With 101 planes and a slab from 16 to 32 the next one is 32 to 48, and the last is cut at 100.
  // ran stays false for sample types other than bytes and floats, which ends the extraction.
  if (ran && to < field->dims.x - 1) {
    slab.p2.x = std::min(field->dims.x - 1, to + trunc(to - from));
    return true;
  }
  slab = Box();
  return false;
}

void IsoRender::beginNewFrame() {
  batchCursor = 0;
}

bool IsoRender::render(SmartPtr<Camera> camera) {
  if (!shader) shader = new Shader(vertex_shader, fragment_shader);
  const Point dims = field->dims;
  if (dims.x * dims.y * dims.z == 0) return false;
  Point eye, forward, up;
  camera->frustum.modelview.getLookAt(eye, forward, up);
  LightSurfaces(gl, -forward, frontMaterial, backMaterial);
  field->bind(0);
  shader->bind();
  shader->set1i("texture_field", 0);
  shader->set3f("texture_step", (float)(1 / dims.x), (float)(1 / dims.y), (float)(1 / dims.z));

  const Matrix saved = gl.getModelview();
  gl.multModelview(transform);
  // The factor multiplied last applies first: sample coordinates shrink to the unit cube, which
  // transform then places.
  gl.multModelview(Matrix::scale(dims.inv()));
  const int batches = (int)marchingCube.batches.size();
  int drawn = 0;
  // The limit is tested before each batch, so it can be passed: with 50000 allowed and full
  // batches of 3 * 16384 = 49152 vertices, two are drawn, 98304 in all.
  while (batchCursor < batches && !(verticesPerRender && drawn >= verticesPerRender)) {
    const MarchingCube::TriangleBatch& batch = *marchingCube.batches[batchCursor++];
    const int vertices = 3 * batch.numberOfTriangles();
    if (!vertices) continue;
    gl.setVertexPointer((const float*)batch.vertices.data);
    gl.draw(2, 0, vertices);
    gl.setVertexPointer(nullptr);
    drawn += vertices;
  }
  gl.setModelview(saved);
  shader->unbind();
  field->unbind(0);
  gl.set(2, false);
  return batchCursor < batches;
}

}  // namespace PelyxCpp
