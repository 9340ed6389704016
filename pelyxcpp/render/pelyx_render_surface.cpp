/*
 * Builds both face materials from one recipe in which just the diffuse colour varies, and puts the
 * GL state in the lit, two-sided mode that shows them.
 */
#include "pelyx_render_surface.h"

namespace PelyxCpp {

static Material SurfaceMaterial(float r, float g, float b) {
  Material m;
  for (int i = 0; i < 3; i++) {
    m.ambient[i] = 0.1f;
    m.specular[i] = 0.6f;
    m.emission[i] = 0;
  }
  m.diffuse[0] = r;
  m.diffuse[1] = g;
  m.diffuse[2] = b;
  m.ambient[3] = m.diffuse[3] = m.specular[3] = m.emission[3] = 1;
  m.shininess = 10;
  return m;
}

Material FrontSurfaceMaterial() {
  return SurfaceMaterial(0.2f, 0.4f, 0.2f);
}

Material BackSurfaceMaterial() {
  return SurfaceMaterial(0.1f, 0.4f, 0.4f);
}

void LightSurfaces(GL& gl, Point light, const Material& front, const Material& back) {
  gl.set(1, true);
  gl.enableLight(0, light, false);
  gl.set(2, true);
  gl.setFrontMaterial(front);
  gl.setBackMaterial(back);
  gl.set(5, true);
  // With culling off, triangles seen from behind are drawn too, and the back material set above
  // colours them.
  gl.set(4, false);
}

}  // namespace PelyxCpp
