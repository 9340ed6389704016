// The slice render: a two-dimensional result drawn as one textured quad, through the palette
// when its samples have one component.
#ifndef PELYXCPP_SLICERENDER_H
#define PELYXCPP_SLICERENDER_H

#include "pelyx_render.h"
#include "pelyxcpp/geometry/pelyx_matrix.h"
#include "pelyxcpp/opengl/pelyx_shader.h"
#include "pelyxcpp/opengl/pelyx_texture.h"

namespace PelyxCpp {

class SliceRender : public Render {
 public:
  // GLSL 1.10 sources of the slice program: texture_field (sampler2D, unit 0) mapped from Min
  // to Max onto texture_lut (sampler1D, unit 1); a field of one value (Min = Max) takes entry 0.
  static const String vertex_shader;
  static const String fragment_shader;

  Matrix transform;  // places the unit square of the samples
  int lastRunNumber = 0, lastDeltah = 0;  // version pair of the samples last taken
  SmartPtr<Texture> field;   // the samples as a 2-D texture
  SmartPtr<Texture> lut;     // the palette as a 1-D texture of 256 RGBA texels
  SmartPtr<Shader> shader;   // made by the first render of one-component samples

  // Makes no OpenGL objects.
  explicit SliceRender(GL& gl);

  // Under data's mutex: false when its version pair is the one last taken; otherwise stores the
  // pair and uploads the samples of any component count, false when the upload is refused
  // (the previous samples stay); true with transform copied.
  bool setData(SmartPtr<QueryData> data) override;
  // Draws the whole slice over the unit square of transform with lighting off, which stays
  // off; one-component samples through the palette as it is now, others in their own colours.
  // Nothing is touched before the first upload. Always false.
  bool render(SmartPtr<Camera> camera) override;
};

}  // namespace PelyxCpp

#endif
