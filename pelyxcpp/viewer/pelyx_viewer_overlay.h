// The GL state of window-space overlays, shared by the viewer and its subclasses.
#ifndef PELYXCPP_VIEWER_OVERLAY_H
#define PELYXCPP_VIEWER_OVERLAY_H

#include "pelyxcpp/opengl/pelyx_gl.h"

namespace PelyxCpp {

// Depth test and lighting off, blending on, so that an overlay blends over the frame, unlit and
// in front; EndOverlay turns them back.
void BeginOverlay(GL& gl);
void EndOverlay(GL& gl);

}  // namespace PelyxCpp

#endif
