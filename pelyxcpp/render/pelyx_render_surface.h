// What the iso-surface and the triangle render share: the materials of their two faces and the
// lighting they draw under.
#ifndef PELYXCPP_RENDER_SURFACE_H
#define PELYXCPP_RENDER_SURFACE_H

#include "pelyxcpp/opengl/pelyx_gl.h"

namespace PelyxCpp {

// Diffuse (0.2, 0.4, 0.2) in front and (0.1, 0.4, 0.4) behind; ambient 0.1 grey, specular 0.6
// grey, no emission, shininess 10.
Material FrontSurfaceMaterial();
Material BackSurfaceMaterial();

// Lighting on with light 0 at light (not directional) under the current model-view, two-sided
// lighting on, the two materials, the depth test on and face culling off.
void LightSurfaces(GL& gl, Point light, const Material& front, const Material& back);

}  // namespace PelyxCpp

#endif
