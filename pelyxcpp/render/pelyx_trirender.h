// The triangle render: a caller's array of triangles drawn lit on both faces.
#ifndef PELYXCPP_TRIRENDER_H
#define PELYXCPP_TRIRENDER_H

#include "pelyx_render.h"

namespace PelyxCpp {

class TriRender : public Render {
 public:
  int lastRunNumber = 0, lastDeltah = 0;  // version pair of the last publication taken
  int numVertices = 0;                    // three a triangle
  double* triangleVertices = nullptr;     // 3 doubles a vertex; the caller's, never freed here
  Material frontMaterial, backMaterial;

  // The int is not read. Makes no OpenGL objects.
  TriRender(GL& gl, int);

  // Draws these vertices from now on; they must outlive their drawing. True.
  bool setData(int numVertices, double* vertices);
  // Reads no samples: true once for each new publication of one component, a frame being due.
  bool setData(SmartPtr<QueryData> data) override;
  // Draws the triangles in the current model-view, lit from the camera's eye point. Leaves
  // lighting, two-sided lighting and the depth test on, face culling off. False; without
  // vertices nothing is touched. camera must not be null when there are vertices.
  bool render(SmartPtr<Camera> camera) override;
};

}  // namespace PelyxCpp

#endif
