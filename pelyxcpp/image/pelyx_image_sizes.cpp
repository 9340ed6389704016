// Checked byte sizes of image grids.
#include "pelyx_image_sizes.h"

#include <limits.h>
#include <string.h>

#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

// Turns grid extents into byte counts that fit an int and zero-fills blocks of such sizes. The
// overload for extents multiplies them up and hands the count to the other overload, which checks
// the range. A refusal is logged and comes back as -1, which ZeroFill turns into false.
const char* const kImageTag = "IMAGE";

namespace {
const int64_t kSampleCap = (int64_t)1 << 34;
}  // namespace

int64_t ImageByteSize(int dtype, int ndtype, int64_t samples) {
  if (ndtype < 1 || samples < 0) {
    PelyxCppLog(kImageTag, "ERROR", "invalid samples: %lld of %d components",
                (long long)samples, ndtype);
    return -1;
  }
  // The factors take at most 16, 31 and 63 bits, so the product fits in 128.
  const __int128 bits = (__int128)(dtype & 0xFFFF) * ndtype * samples;
  if (bits > (__int128)INT_MAX * 8) {
    PelyxCppLog(kImageTag, "ERROR", "%lld samples of %d components take more than %d bytes",
                (long long)samples, ndtype, INT_MAX);
    return -1;
  }
  return PelyxGetByteSize(dtype, ndtype, samples);
}

int64_t ImageByteSize(int dtype, int ndtype, PelyxPoint dims) {
  int64_t samples = 1;
  for (int axis = 0; axis < 5; axis++) {
    if (dims[axis] < 0) {
      PelyxCppLog(kImageTag, "ERROR", "negative extent %d on axis %d", dims[axis], axis);
      return -1;
    }
    // Beyond 2^34 samples no sample type fits: the product stops there.
    const __int128 product = (__int128)samples * dims[axis];
    // The loop goes on after clamping, so a later extent of 0 still gives 0 and a later negative
    // one is still refused.
    samples = product > kSampleCap ? kSampleCap + 1 : (int64_t)product;
  }
  return ImageByteSize(dtype, ndtype, samples);
}

bool ZeroFill(MemoryBlock& block, int64_t size) {
  if (size < 0 || size > INT_MAX || !block.resize((int)size, __FILE__, __LINE__)) return false;
  if (size) memset(block.data, 0, (size_t)size);
  return true;
}

}  // namespace PelyxCpp
