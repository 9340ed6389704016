// Image record, the in-place operations, resampling and the transfer encoding of block
// payloads.
#include "pelyx_image.h"

#include <math.h>
#include <string.h>

#include "pelyx_image_sizes.h"
#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

Image::Image() : dtype(0), ndtype(0), dims(PelyxCreatePoint(0)), vmin(0), vmax(0) {}

Image::~Image() {}

// ---------------------------------------------------------------- in-place operations

namespace {

const int kUint8 = 8;
const int kUint16 = 16;
const int kFloat32 = 0x10020;

PelyxBox WholeBox(PelyxPoint dims) {
  PelyxPoint last;
  for (int axis = 0; axis < 5; axis++) last[axis] = dims[axis] - 1;
  return PelyxCreateBox(PelyxCreatePoint(0), last);
}

bool IsAxis(int axis) { return axis >= 0 && axis < 5; }

// The samples of block at the positions of box, in storage order, as a new block of
// PelyxGetByteSize(dtype, ndtype, samples of box) bytes (internal check "bOk").
void CutSamples(int dtype, int ndtype, PelyxPoint dims, PelyxBox box, MemoryBlock& block) {
  const PelyxPoint cut = PelyxGetBoxDimension(box), stride = PelyxGetStride(dims);
  MemoryBlock result;
  bool bOk = ZeroFill(result, PelyxGetByteSize(dtype, ndtype, PelyxInnerProduct(cut)));
  PelyxAssert(bOk);
  int64_t next = 0;
  ForEachPosition(cut, [&](PelyxPoint p) {
    PelyxPoint q;
    for (int axis = 0; axis < 5; axis++) q[axis] = box.p1[axis] + p[axis];
    PelyxCopySamples(dtype, ndtype, 1, result.data, next++, block.data, SampleIndex(q, stride));
  });
  SwapBlocks(result, block);
}

// One cast sample: NaN and values below 0 give 0, values above 255 give 255, others truncate.
template <class Real>
uint8_t ClampToByte(Real value) {
  if (!(value > 0)) return 0;
  if (value > 255) return 255;
  return (uint8_t)value;
}

}  // namespace

void Image::crop(PelyxBox box) {
  const PelyxBox whole = WholeBox(dims);
  const PelyxBox b = PelyxGetBoxIntersection(box, whole);
  if (PelyxBoxEquals(b, whole)) return;
  if (!PelyxIsValidBox(b)) {
    dims = PelyxCreatePoint(0);
    data.resize(0, __FILE__, __LINE__);
    mask.resize(0, __FILE__, __LINE__);
    return;
  }
  CutSamples(dtype, ndtype, dims, b, data);
  if (mask.getSize()) CutSamples(1, 1, dims, b, mask);
  dims = PelyxGetBoxDimension(b);
}

bool Image::cast(int newType) {
  const bool fromFloat = dtype == kFloat32, fromShort = dtype == kUint16;
  if (newType != kUint8 || ndtype != 1 || !(fromFloat || fromShort)) return false;
  const int64_t n = SampleCount(dims);
  MemoryBlock result;
  bool bOk = ZeroFill(result, PelyxGetByteSize(newType, ndtype, n));
  PelyxAssert(bOk);
  if (fromFloat) {
    const float* samples = (const float*)data.data;
    float low = 1e18f, high = -1e18f;
    for (int64_t i = 0; i < n; i++) {
      if (samples[i] < low) low = samples[i];
      if (samples[i] > high) high = samples[i];
    }
    if (high != low)
      for (int64_t i = 0; i < n; i++)
        result.data[i] = ClampToByte((samples[i] - low) * 255.0f / (high - low));
  } else {
    const uint16_t* samples = (const uint16_t*)data.data;
    for (int64_t i = 0; i < n; i++) result.data[i] = (uint8_t)(samples[i] >> 4);
  }
  SwapBlocks(result, data);
  dtype = newType;
  return true;
}

void Image::mirror(int axis) {
  if (!IsAxis(axis)) return;
  const int n = dims[axis];
  const PelyxPoint stride = PelyxGetStride(dims);
  PelyxPoint half = dims;
  half[axis] = n / 2;
  unsigned char sample[64];  // one sample of at most 8 components of 64 bits
  MemoryBlock wide;
  unsigned char* temporary = sample;
  const int64_t sampleBytes = PelyxGetByteSize(dtype, ndtype, 1);
  if (sampleBytes > (int64_t)sizeof(sample)) {
    bool bOk = ZeroFill(wide, sampleBytes);
    PelyxAssert(bOk);
    temporary = wide.data;
  }
  const bool hasMask = mask.getSize() > 0;
  ForEachPosition(half, [&](PelyxPoint p) {
    PelyxPoint q = p;
    q[axis] = n - 1 - p[axis];
    const int64_t i = SampleIndex(p, stride), j = SampleIndex(q, stride);
    PelyxCopySamples(dtype, ndtype, 1, temporary, 0, data.data, j);
    PelyxCopySamples(dtype, ndtype, 1, data.data, j, data.data, i);
    PelyxCopySamples(dtype, ndtype, 1, data.data, i, temporary, 0);
    if (hasMask) {
      const int bi = PelyxGetBit(mask.data, i), bj = PelyxGetBit(mask.data, j);
      mask.data[i >> 3] = (unsigned char)((mask.data[i >> 3] & ~(1 << (i & 7))) | bj << (i & 7));
      mask.data[j >> 3] = (unsigned char)((mask.data[j >> 3] & ~(1 << (j & 7))) | bi << (j & 7));
    }
  });
}

bool Image::paste(SmartPtr<Image> source, PelyxBox box) {
  if (source->dtype != dtype || source->ndtype != ndtype) {
    PelyxCppLog(kImageTag, "ERROR", "Image::paste incompatible src/dest dtype/ndtype \n");
    return false;
  }
  const int bits = PelyxGetBitSize(dtype, ndtype, 1);
  if (bits % 8) {
    PelyxCppLog(kImageTag, "ERROR", "Image::paste , samples are not byte aligned\n");
    return false;
  }
  if (!PelyxIsValidBox(box) || !PelyxBoxContainsBox(WholeBox(dims), box)) {
    PelyxCppLog(kImageTag, "ERROR", "Image::paste box is not inside the destination image\n");
    return false;
  }
  const PelyxPoint stride = PelyxGetStride(dims);
  const int64_t h = SampleIndex(box.p1, stride), l = SampleIndex(box.p2, stride);
  const int64_t count = SampleCount(source->dims);
  if (count != l - h + 1) {
    PelyxCppLog(kImageTag, "ERROR",
                "Image::paste source region is not memory contiguos in destination buffer\n");
    return false;
  }
  if (count) memcpy(data.data + h * (bits / 8), source->data.data, (size_t)count * (bits / 8));
  return true;
}

// ---------------------------------------------------------------- resampling

bool copySamples(PelyxPoint dstFrom, PelyxPoint dstTo, PelyxPoint dstStep, PelyxBox dstBox,
                 PelyxPoint dstShift, SmartPtr<Image> destination, PelyxPoint srcFrom,
                 PelyxPoint srcTo, PelyxPoint srcStep, PelyxBox srcBox, PelyxPoint srcShift,
                 SmartPtr<Image> source) {
  unsigned char* dstMask = destination->mask.getSize() ? destination->mask.data : nullptr;
  unsigned char* srcMask = source->mask.getSize() ? source->mask.data : nullptr;
  return PelyxMergeLevelsEx(PELYX_MERGE_INSERT, destination->dtype, source->ndtype,
                            destination->data.data, dstMask, source->data.data, dstFrom, dstTo,
                            dstStep, dstBox, dstShift, PelyxGetStride(destination->dims),
                            srcFrom, srcTo, srcStep, srcBox, srcShift,
                            PelyxGetStride(source->dims), srcMask) == 1;
}

namespace {

// An image of from's type with the given dims, zero samples and, when from has a mask, a zero
// mask; null when the memory is refused.
SmartPtr<Image> Resampled(const Image& from, PelyxPoint dims) {
  SmartPtr<Image> image = new Image();
  image->dtype = from.dtype;
  image->ndtype = from.ndtype;
  image->dims = dims;
  const int64_t n = SampleCount(dims);
  if (!ZeroFill(image->data, ImageByteSize(from.dtype, from.ndtype, dims))) return nullptr;
  if (from.mask.getSize() && !ZeroFill(image->mask, PelyxGetByteSize(1, 1, n))) return nullptr;
  return image;
}

// The source grid of a resampling: every index of dims, step 1, from the origin, no shift.
struct Walk {
  PelyxPoint from = PelyxCreatePoint(0);
  PelyxPoint to;
  PelyxPoint step = PelyxCreatePoint(1);
  PelyxBox box;
  PelyxPoint shift = PelyxCreatePoint(0);

  explicit Walk(PelyxPoint dims) : to(dims), box(WholeBox(dims)) {}
};

// Moves the samples of source's walk into the part box of destination's grid, shifted by shift.
bool Move(SmartPtr<Image> destination, PelyxBox box, PelyxPoint shift, SmartPtr<Image> source,
          const Walk& walk) {
  return copySamples(PelyxCreatePoint(0), destination->dims, PelyxCreatePoint(1), box, shift,
                     destination, walk.from, walk.to, walk.step, walk.box, walk.shift, source);
}

bool HasSamples(PelyxPoint dims) {
  for (int axis = 0; axis < 5; axis++)
    if (dims[axis] < 1) return false;
  return true;
}

}  // namespace

SmartPtr<Image> Image::downSample(int axis) {
  if (!IsAxis(axis)) return nullptr;
  const int n = dims[axis] / 2;
  PelyxPoint newDims = dims;
  newDims[axis] = n;
  if (!HasSamples(newDims)) return nullptr;
  SmartPtr<Image> result = Resampled(*this, newDims);
  if (!result) return nullptr;
  Walk walk(dims);
  walk.to[axis] = 2 * n;
  walk.step[axis] = 2;
  PelyxBox box = WholeBox(dims);
  box.p2[axis] = 2 * n - 1;
  PelyxPoint shift = PelyxCreatePoint(0);
  shift[axis] = 1;
  return Move(result, box, shift, this, walk) ? result : nullptr;
}

SmartPtr<Image> Image::upSample(int axis) {
  if (!IsAxis(axis) || !HasSamples(dims) || dims[axis] > INT32_MAX / 2) return nullptr;
  PelyxPoint newDims = dims;
  newDims[axis] = 2 * dims[axis];
  SmartPtr<Image> result = Resampled(*this, newDims);
  if (!result) return nullptr;
  // Even positions, then odd ones.
  for (int odd = 0; odd < 2; odd++) {
    Walk walk(dims);
    walk.shift[axis] = 1;
    walk.box.p1[axis] = odd;
    walk.box.p2[axis] = odd + 2 * (dims[axis] - 1);
    if (!Move(result, WholeBox(newDims), PelyxCreatePoint(0), this, walk)) return nullptr;
  }
  return result;
}

std::pair<SmartPtr<Image>, SmartPtr<Image>> Image::split(int axis) {
  if (!IsAxis(axis)) return {};
  const int n = dims[axis] / 2;
  PelyxPoint half = dims;
  half[axis] = n;
  SmartPtr<Image> parts[2] = {Resampled(*this, half), Resampled(*this, half)};
  if (!parts[0] || !parts[1]) return {};
  for (int part = 0; HasSamples(half) && part < 2; part++) {
    Walk walk(dims);
    walk.from[axis] = part * n;
    walk.to[axis] = (part + 1) * n;
    PelyxBox box = WholeBox(dims);
    box.p1[axis] = part * n;
    box.p2[axis] = (part + 1) * n - 1;
    if (!Move(parts[part], box, PelyxCreatePoint(0), this, walk)) return {};
  }
  return {parts[0], parts[1]};
}

// ---------------------------------------------------------------- transfer encoding

bool Image::compress(String codec, int dtype, int ndtype, PelyxPoint dims,
                     const MemoryBlock* input, MemoryBlock* output) {
  if (!output->resize(PelyxCompressBound(input->getSize()), __FILE__, __LINE__)) return false;
  int compressed_len = output->getSize();
  if (PelyxCompress(codec.c_str(), dtype, ndtype, input->getSize(), input->getData(),
                    &compressed_len, dims, output->getData())) {
    if (!(compressed_len < input->getSize())) {
      PelyxError(__FILE__, __LINE__, "%s", "compressed_len<buffer->getSize()");
      __builtin_abort();
    }
    output->resize(compressed_len, __FILE__, __LINE__);
    return true;
  }
  output->resize(input->getSize(), __FILE__, __LINE__);
  if (input->getSize()) memcpy(output->getData(), input->getData(), (size_t)input->getSize());
  return true;
}

bool Image::uncompress(String codec, int dtype, int ndtype, PelyxPoint dims,
                       const MemoryBlock* input, MemoryBlock* output) {
  if (input->getSize() > output->getSize()) return false;
  if (input->getSize() == output->getSize()) {
    if (input->getSize()) memcpy(output->getData(), input->getData(), (size_t)input->getSize());
    return true;
  }
  int length = output->getSize();
  return PelyxUncompress(codec.c_str(), dtype, ndtype, input->getSize(), input->getData(),
                         &length, dims, output->getData()) &&
         length == output->getSize();
}

}  // namespace PelyxCpp
