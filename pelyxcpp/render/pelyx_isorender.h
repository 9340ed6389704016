// The iso-surface render: the surface where a three-dimensional result of one component crosses
// the isovalue, extracted by marching cubes one slab of x-planes per processData call and drawn
// lit on both faces, a bounded number of triangle batches per render call.
#ifndef PELYXCPP_ISORENDER_H
#define PELYXCPP_ISORENDER_H

#include "pelyx_render.h"
#include "pelyxcpp/geometry/pelyx_box.h"
#include "pelyxcpp/geometry/pelyx_marchingcube.h"
#include "pelyxcpp/geometry/pelyx_matrix.h"
#include "pelyxcpp/opengl/pelyx_shader.h"
#include "pelyxcpp/opengl/pelyx_texture.h"

namespace PelyxCpp {

class IsoRender : public Render {
 public:
  // GLSL 1.10 sources of the iso program: vertices in sample coordinates, normals from central
  // differences of texture_field (sampler3D, unit 0) one texture_step (1 / dims) apart, lit by
  // light 0 with the front and back materials.
  static const String vertex_shader;
  static const String fragment_shader;

  int marchingCubeVerticesPerRender;  // worst-case vertices of one slab; 0 extracts all at once
  int verticesPerRender;              // vertices drawn per render call, whole batches; 0 draws all
  Matrix transform;                   // places the unit cube of the samples
  int lastRunNumber = 0, lastDeltah = 0;  // version pair of the samples last taken
  MarchingCube marchingCube;              // the extracted triangles
  int batchCursor = 0;                    // batches drawn in the current frame
  Box slab;  // cube origins that the next processData extracts; invalid when none remain
  double isovalue = 0;
  int isovalueType = 0;     // sample type that isovalue was chosen for; 0 before any samples
  SmartPtr<Texture> field;  // the samples; its pixel buffer is read back for extraction
  SmartPtr<Shader> shader;  // made by the first setData or render
  Material frontMaterial, backMaterial;

  // Makes no OpenGL objects.
  IsoRender(GL& gl, int marchingCubeVerticesPerRender, int verticesPerRender);

  // Under data's mutex: false when its version pair is the one last taken; otherwise stores the
  // pair, refuses samples of more than one component and uploads the others, false when
  // refused (the previous surface stays). The first samples, and samples of another type, take
  // the default isovalue (127 for bytes, the middle of the value bounds for floats); later ones
  // keep the isovalue, limited to the new bounds. True with extraction restarted.
  bool setData(SmartPtr<QueryData> data) override;
  // Extracts the current slab and moves to the next; true while slabs remain.
  bool processData(SmartPtr<Camera> camera) override;
  void beginNewFrame() override;
  // Draws the next batches of the frame, lit from the camera's eye side, stopping at the first
  // batch boundary at or past verticesPerRender vertices; true while batches remain. Leaves
  // lighting, light 0 and the depth test on, face culling and two-sided lighting off. Nothing
  // is touched before the first upload. camera must not be null.
  bool render(SmartPtr<Camera> camera) override;
  // -1 or the current isovalue change nothing; another value, limited to 0..255 for bytes and
  // to the value bounds for floats, becomes the isovalue and restarts extraction. Answers the
  // isovalue.
  double setThreshold(double threshold) override;

  // Empties the surface and makes slab the first slab of a grid of dims samples: as many
  // x-planes as keep its worst case within marchingCubeVerticesPerRender, at least one.
  void reset(Point dims);

 private:
  // threshold limited to the value bounds of the uploaded samples.
  double withinBounds(double threshold) const;
};

}  // namespace PelyxCpp

#endif
