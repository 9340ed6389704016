// Shared ownership: the release of a reference.
#include "pelyx_object.h"

namespace PelyxCpp {

void RefCountedObject::decr() {
  if (Platform::atomicAdd(&count, -1) == 0) delete this;
}

}  // namespace PelyxCpp
