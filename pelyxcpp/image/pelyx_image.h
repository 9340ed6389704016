// Images: a grid of up to five dimensions of samples of one dataset-library type, with an
// optional validity bit per sample; and the encoding of block payloads for transfer.
#ifndef PELYXCPP_IMAGE_H
#define PELYXCPP_IMAGE_H

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// Samples are stored x fastest, then y, z and the fourth and fifth axis, the components of a
// sample adjacent: the sample at p has index p . PelyxGetStride(dims). For pictures, row y = 0
// is the bottom row. Used by one thread at a time.
class Image : public RefCountedObject {
 public:
  int dtype;        // the dataset library's sample type code; 0: no type
  int ndtype;       // components per sample
  PelyxPoint dims;  // extent along each of the five axes
  MemoryBlock data;  // PelyxGetByteSize(dtype, ndtype, product of dims) bytes of samples
  // Empty, or PelyxGetByteSize(1, 1, N) bytes: bit i (least significant first in each byte)
  // is set when sample i is present in the dataset it came from.
  MemoryBlock mask;
  double vmin, vmax;  // value range handed on to texture uploads; no operation changes it

  // No type, all dims 0, both blocks empty, range 0..0.
  Image();
  // Releases both blocks.
  ~Image() override;

  // Encodes one block of samples (or of validity bits: dtype 1, ndtype 1) of shape dims with the
  // named codec into output, which is resized: strictly shorter than input when the codec took
  // it, else an exact copy. False only when output's memory cannot be grown.
  static bool compress(String codec, int dtype, int ndtype, PelyxPoint dims,
                       const MemoryBlock* input, MemoryBlock* output);
  // Decodes a payload of compress into output, already sized to the decoded length: a payload
  // as long as output is copied without consulting the codec. False for a longer payload, a
  // codec failure or a decoded length other than output's size (output's content undefined).
  static bool uncompress(String codec, int dtype, int ndtype, PelyxPoint dims,
                         const MemoryBlock* input, MemoryBlock* output);
};

}  // namespace PelyxCpp

#endif
