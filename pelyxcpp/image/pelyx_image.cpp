// Image record and the transfer encoding of block payloads.
#include "pelyx_image.h"

#include <string.h>

namespace PelyxCpp {

Image::Image() : dtype(0), ndtype(0), dims(PelyxCreatePoint(0)), vmin(0), vmax(0) {}

Image::~Image() {}

// ---------------------------------------------------------------- transfer encoding

bool Image::compress(String codec, int dtype, int ndtype, PelyxPoint dims,
                     const MemoryBlock* input, MemoryBlock* output) {
  // Sized for the codec's worst case first, because the final length is known only after
  // compression.
  if (!output->resize(PelyxCompressBound(input->getSize()), __FILE__, __LINE__)) return false;
  int compressed_len = output->getSize();
  if (PelyxCompress(codec.c_str(), dtype, ndtype, input->getSize(), input->getData(),
                    &compressed_len, dims, output->getData())) {
    // A coded payload must be strictly smaller than its input, because uncompress takes equal
    // sizes to mean a raw copy.
    if (!(compressed_len < input->getSize())) {
      PelyxError(__FILE__, __LINE__, "%s", "compressed_len<buffer->getSize()");
      __builtin_abort();
    }
    output->resize(compressed_len, __FILE__, __LINE__);
    return true;
  }
  // When the codec declines, the bytes are stored unchanged at full length, and that length alone
  // marks them as raw.
  output->resize(input->getSize(), __FILE__, __LINE__);
  if (input->getSize()) memcpy(output->getData(), input->getData(), (size_t)input->getSize());
  return true;
}

bool Image::uncompress(String codec, int dtype, int ndtype, PelyxPoint dims,
                       const MemoryBlock* input, MemoryBlock* output) {
  // The caller must size output to the decoded length beforehand. For 1000 bytes, an input of 600
  // is decoded, 1000 is copied and 1200 is refused.
  if (input->getSize() > output->getSize()) return false;
  if (input->getSize() == output->getSize()) {
    if (input->getSize()) memcpy(output->getData(), input->getData(), (size_t)input->getSize());
    return true;
  }
  // Passed in as the capacity and compared afterwards, so a payload that decodes to fewer bytes
  // than expected also fails.
  int length = output->getSize();
  return PelyxUncompress(codec.c_str(), dtype, ndtype, input->getSize(), input->getData(),
                         &length, dims, output->getData()) &&
         length == output->getSize();
}

}  // namespace PelyxCpp
