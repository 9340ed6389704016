// Renders: the drawing of one query's published samples.
#ifndef PELYXCPP_RENDER_H
#define PELYXCPP_RENDER_H

#include "pelyxcpp/core/pelyx_object.h"

namespace PelyxCpp {

// Base of the renders, held through SmartPtr; a query keeps its render alive without calling it.
class Render : public RefCountedObject {
 public:
  ~Render() override {}
};

}  // namespace PelyxCpp

#endif
