// The volume render: a three-dimensional result of one component drawn as axis-aligned
// textured slices, back to front, blended through the palette, a bounded number per call.
#ifndef PELYXCPP_VOLUMERENDER_H
#define PELYXCPP_VOLUMERENDER_H

#include "pelyx_render.h"
#include "pelyxcpp/geometry/pelyx_matrix.h"
#include "pelyxcpp/opengl/pelyx_shader.h"
#include "pelyxcpp/opengl/pelyx_texture.h"

namespace PelyxCpp {

class VolumeRender : public Render {
 public:
  // GLSL 1.10 sources of the volume program: texture_field (sampler3D, unit 0) mapped from Min
  // to Max onto texture_lut (sampler1D, unit 1); a field of one value (Min = Max) takes entry 0.
  static const String vertex_shader;
  static const String fragment_shader;

  // How the slices of one frame run: along axis (0 x, 1 y, 2 z) by step (+1 or -1), from the
  // side away from the viewer toward it; start is the next slice to draw.
  struct SliceOrder {
    int axis;
    int step;
    int start;
  };

  int pixelsPerRender;  // samples drawn per render call, at least one slice; 0 draws all
  Matrix transform;     // places the unit cube of the samples
  int lastRunNumber = 0, lastDeltah = 0;  // version pair of the samples last taken
  int sliceCursor = 0;  // slices drawn in the current frame
  SmartPtr<Texture> field;  // the samples as a 3-D texture
  SmartPtr<Texture> lut;    // the palette as a 1-D texture of 256 RGBA texels
  SmartPtr<Shader> shader;  // made by the first setData or render

  // Makes no OpenGL objects.
  VolumeRender(GL& gl, int pixelsPerRender);

  // Under data's mutex: false when its version pair is the one last taken; otherwise stores the
  // pair, then refuses samples of more than one component and uploads the others, false when
  // refused (the previous volume stays); true with transform copied and the frame restarted.
  bool setData(SmartPtr<QueryData> data) override;
  void beginNewFrame() override;
  // Draws the next slices of the frame over the unit cube of transform, clipped to the sample
  // box by user clip planes 0 to 5; true while slices remain. Leaves blending, clip planes 0 to
  // 5 and face culling off, depth writes and lighting on. Nothing is touched before the first
  // upload.
  bool render(SmartPtr<Camera> camera) override;

  // The slice order of a volume of dims samples seen through modelview (sample to eye
  // coordinates), sliceCursor slices drawn: the axis of the largest component of the eye's +z
  // axis in sample coordinates, x before y on a tie and z only when strictly the largest.
  static SliceOrder sliceOrder(const Matrix& modelview, const Point& dims, int sliceCursor);
};

}  // namespace PelyxCpp

#endif
