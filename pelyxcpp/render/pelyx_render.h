// Renders: the drawing of one query's published samples.
#ifndef PELYXCPP_RENDER_H
#define PELYXCPP_RENDER_H

#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/opengl/pelyx_gl.h"
#include "pelyx_palette.h"

namespace PelyxCpp {

class Camera;
class QueryData;

// Base of the renders, held through SmartPtr; a query keeps its render alive without calling it.
// Every operation runs on the GUI thread; those that draw or upload need the GL context bound.
// Drawing is progressive: after a setData that took new samples the caller clears the frame
// and calls beginNewFrame, then calls render (and processData) frame after frame, without
// clearing, while either answers true.
class Render : public RefCountedObject {
 public:
  GL& gl;  // not owned
  // Colours one-component samples; the caller may change its type and table between frames.
  Palette palette;

  // Palette "Gray"; makes no OpenGL objects.
  explicit Render(GL& gl);
  ~Render() override {}

  // Takes the samples that data published since the last call; true when new ones were taken.
  virtual bool setData(SmartPtr<QueryData> data);
  // CPU work between frames; true while work remains.
  virtual bool processData(SmartPtr<Camera> camera);
  // Restarts drawing from the first part.
  virtual void beginNewFrame();
  // Draws the next part of the samples; true while parts remain for this frame.
  virtual bool render(SmartPtr<Camera> camera);
  // Takes a threshold (-1 reads it) and answers the one in force.
  virtual double setThreshold(double threshold);
  virtual double setPersistence(double persistence);
};

}  // namespace PelyxCpp

#endif
