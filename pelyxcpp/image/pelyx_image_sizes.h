// Sizes and positions of image grids, shared by the image operations and the file formats.
#ifndef PELYXCPP_IMAGE_SIZES_H
#define PELYXCPP_IMAGE_SIZES_H

#include <stdint.h>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"

namespace PelyxCpp {

extern const char* const kImageTag;  // "IMAGE"

// The bytes of samples of the given type: -1 after an ERROR line when ndtype is below 1, an
// extent or the count is negative, or the size exceeds what a MemoryBlock holds. Products are
// taken without overflow.
int64_t ImageByteSize(int dtype, int ndtype, PelyxPoint dims);
int64_t ImageByteSize(int dtype, int ndtype, int64_t samples);

// Sets block to size bytes (0 to INT_MAX), all zero; false when the memory is refused.
bool ZeroFill(MemoryBlock& block, int64_t size);

// The samples of an image's dims, which its blocks hold.
inline int64_t SampleCount(PelyxPoint dims) {
  int64_t n = 1;
  for (int axis = 0; axis < 5; axis++) n *= dims[axis];
  return n;
}

// Exchanges the contents of two blocks.
inline void SwapBlocks(MemoryBlock& a, MemoryBlock& b) {
  const int size = a.size, capacity = a.capacity;
  unsigned char* data = a.data;
  a.size = b.size, a.capacity = b.capacity, a.data = b.data;
  b.size = size, b.capacity = capacity, b.data = data;
}

// The index of position p in a grid of the given strides.
inline int64_t SampleIndex(PelyxPoint p, PelyxPoint stride) {
  int64_t index = 0;
  for (int axis = 0; axis < 5; axis++) index += (int64_t)p[axis] * stride[axis];
  return index;
}

// Calls visit(p) for every position p of the grid dims, x fastest.
template <class Visit>
void ForEachPosition(PelyxPoint dims, Visit visit) {
  PelyxPoint p;
  for (p[4] = 0; p[4] < dims[4]; p[4]++)
    for (p[3] = 0; p[3] < dims[3]; p[3]++)
      for (p[2] = 0; p[2] < dims[2]; p[2]++)
        for (p[1] = 0; p[1] < dims[1]; p[1]++)
          for (p[0] = 0; p[0] < dims[0]; p[0]++) visit(p);
}

}  // namespace PelyxCpp

#endif
