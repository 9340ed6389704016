// Images from finished dataset queries, and new datasets from images.
#include <math.h>
#include <string.h>

#include "pelyx_image.h"
#include "pelyx_image_sizes.h"
#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

namespace {

// Moves samples between uint8 images and the dataset library. In one direction a query's buffer is
// cut into z slices, one uint8 image per slice, with floating-point values scaled from 0..1 to
// 0..255; createFromQuery is the single-slice case of createFromQuery3D. In the other,
// createDataset makes and opens a new dataset, converts the image to the requested type and writes
// it with one query. Convert divides by the 255 that ToByte multiplies by, so a byte stored as
// float32 or float64 comes back unchanged.
const int kUint8 = 8;
const int kFloat32 = 0x10020;
const int kFloat64 = 0x10040;

// floor(255 v + 0.5) clamped to 0..255 in floating point; NaN gives 0.
template <class Real>
uint8_t ToByte(Real value) {
  // 0.5 becomes floor(128.0) = 128 and 1.0 becomes floor(255.5) = 255. Both limits are tested
  // before the cast, because converting a floating value outside the range of uint8_t is
  // undefined.
  const Real scaled = floor(255 * value + (Real)0.5);
  // Written as a negation so that NaN, which fails every comparison, ends here too.
  if (!(scaled > 0)) return 0;
  if (scaled > 255) return 255;
  return (uint8_t)scaled;
}

// Keeps the first kept components of each of n samples of ndtype bytes, moved to the front.
void KeepComponents(MemoryBlock& block, int64_t n, int ndtype, int kept) {
  // Source and target can overlap: with ndtype 4 and kept 3, sample 1 moves from bytes 4..6 to
  // 3..5, hence memmove. Going upwards is needed, since a target never lies beyond its own source
  // and so overwrites no sample still to be moved.
  for (int64_t i = 0; i < n; i++) memmove(block.data + i * kept, block.data + i * ndtype, kept);
  block.resize((int)(n * kept), __FILE__, __LINE__);
}

}  // namespace

// The query must have one sample along the fourth and fifth axes and come without validity bits.
// Slice k of the result is z = k.
std::vector<SmartPtr<Image>> Image::createFromQuery3D(PelyxFile* file, PelyxField* field,
                                                      PelyxQuery* query, unsigned char* buffer,
                                                      unsigned char* bitfield) {
  const struct {
    int x, y, z, u, v;
  } nsamp = {query->nsamples[0], query->nsamples[1], query->nsamples[2], query->nsamples[3],
             query->nsamples[4]};
  PelyxAssert(nsamp.x>0 && nsamp.y>0 && nsamp.z>0 && nsamp.u==1 && nsamp.v==1);
  PelyxAssert(!bitfield);
  std::vector<SmartPtr<Image>> images;
  const int ndtype = field->ndtype;
  const PelyxPoint dims = {{nsamp.x, nsamp.y, 1, 1, 1}};
  // Sized for uint8 output with all the field's components, so bytes is also the number of
  // components in a slice, which the float loops below count by.
  const int64_t bytes = ImageByteSize(kUint8, ndtype, dims);
  if (bytes < 0) return images;
  const int64_t n = (int64_t)nsamp.x * nsamp.y;
  for (int k = 0; k < nsamp.z; k++) {
    SmartPtr<Image> image = new Image();
    image->dtype = kUint8;
    image->ndtype = ndtype;
    image->dims = dims;
    bool bOk = ZeroFill(image->data, bytes);
    PelyxAssert(bOk);
    // Counted in components, not bytes, so it is added after the cast to float or double. With 4 x
    // 2 samples of 3 components, slice 2 starts at component 48.
    const int64_t first = k * n * ndtype;  // the slice's first component
    if (field->dtype == kUint8) {
      memcpy(image->data.data, buffer + first, (size_t)bytes);
    } else if (field->dtype == kFloat32) {
      const float* values = (const float*)buffer + first;
      for (int64_t i = 0; i < bytes; i++) image->data.data[i] = ToByte(values[i]);
    } else if (field->dtype == kFloat64) {
      const double* values = (const double*)buffer + first;
      for (int64_t i = 0; i < bytes; i++) image->data.data[i] = ToByte(values[i]);
    } else {
      PelyxCppLog(kImageTag, "ERROR", "Image::createFromQuery3D:: unsupported input type (%s)",
                  field->dtype_name);
      // The type is the same for all slices, so this happens on the first one and the result is
      // empty.
      return images;
    }
    if (ndtype != 1 && ndtype != 3) {
      // Images leave here with 1 or 3 components: two are cut to the first, four or more to the
      // first three.
      image->ndtype = ndtype == 2 ? 1 : 3;
      KeepComponents(image->data, n, ndtype, image->ndtype);
    }
    images.push_back(image);
  }
  return images;
}

SmartPtr<Image> Image::createFromQuery(PelyxFile* file, PelyxField* field, PelyxQuery* query,
                                       unsigned char* buffer, unsigned char* bitfield) {
  const std::vector<SmartPtr<Image>> images =
      createFromQuery3D(file, field, query, buffer, bitfield);
  // Holds for a query with z extent 1; an unsupported type or a refused size gives an empty list
  // and stops here.
  PelyxAssert(images.size() == 1);
  return images[0];
}

namespace {

// Everything a dataset creation holds besides the dataset; released in every case.
struct Writing {
  PelyxFile* vf;
  PelyxAccess* access = nullptr;
  PelyxQuery* query = nullptr;
  MemoryBlock buffer;

  explicit Writing(PelyxFile* vf) : vf(vf) {}
  ~Writing() {
    PelyxDestroyQuery(vf, query);
    PelyxDestroyAccess(access);
  }
};

// Converts each uint8 sample's first components into component type code of the buffer.
void Convert(const Image& image, int code, int ndtype, MemoryBlock& buffer) {
  const int64_t n = SampleCount(image.dims);
  // When the output has more components than the image, the surplus ones are not written and keep
  // the zeros of the buffer: grey into three components gives (v, 0, 0).
  const int shared = image.ndtype < ndtype ? image.ndtype : ndtype;
  const unsigned char* from = image.data.data;
  for (int64_t i = 0; i < n; i++)
    for (int c = 0; c < shared; c++) {
      const unsigned char value = from[i * image.ndtype + c];
      const int64_t at = i * ndtype + c;
      if (code == kUint8)
        buffer.data[at] = value;
      else if (code == kFloat32)
        ((float*)buffer.data)[at] = value / 255.0f;
      else
        ((double*)buffer.data)[at] = value / 255.0;
    }
}

}  // namespace

PelyxFile* Image::createDataset(String filename, const char* dtypeText, int ndtypeOut,
                                PelyxPoint offset) {
  if (dtype != kUint8) return nullptr;
  const int code = PelyxDType(dtypeText);
  const int64_t bytes = ImageByteSize(code, ndtypeOut, dims);
  if (bytes < 0) return nullptr;
  PelyxBox box;
  for (int axis = 0; axis < 5; axis++) {
    box.p1[axis] = offset[axis];
    // Box corners are inclusive: offset 10 with extent 4 covers 10..13.
    box.p2[axis] = offset[axis] + dims[axis] - 1;
  }
  const String description = String::format("myfield %d*%s raw", ndtypeOut, dtypeText);
  if (!PelyxCreate(filename.c_str(), description.c_str(), nullptr, 0, 0, nullptr, box, 0, 0,
                   nullptr))
    return nullptr;
  PelyxFile* vf = PelyxOpen(filename.c_str());
  if (!vf) return nullptr;
  // Convert takes any code other than uint8 and float32 as float64, so other types must be turned
  // away before it runs.
  if (code != kUint8 && code != kFloat32 && code != kFloat64) {
    PelyxDestroy(vf);
    return nullptr;
  }
  int status;
  {
    // The inner block ends the life of the query, access and buffer before vf is returned or,
    // after a failed write, destroyed.
    Writing write(vf);
    bool bOk = ZeroFill(write.buffer, bytes);
    PelyxAssert(bOk);
    Convert(*this, code, ndtypeOut, write.buffer);
    write.access = PelyxCreateAccess(vf);
    // Levels 0 to maxh, that is the full resolution of the box.
    write.query = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, box);
    if (!write.access || !write.query) {
      PelyxCppLog(kImageTag, "ERROR", "cannot write the dataset %s", filename.c_str());
      PelyxDestroy(vf);
      return nullptr;
    }
    PelyxField* field = &vf->fields[0];
    const int buffersize = write.buffer.getSize();
    // The query must ask for exactly as many bytes as the buffer holds, or the write would run
    // past its end or leave part of it out; a mismatch aborts.
    if (PelyxGetByteSize(field->dtype, field->ndtype, write.query->totsamples) != buffersize) {
      PelyxError(__FILE__, __LINE__, "%s",
                 "PelyxGetBufferSize(vf,field,write->totsamples)==buffersize");
      __builtin_abort();
    }
    status = PelyxWrite(vf, write.access, write.query,
                        PelyxCreateData(field, buffersize, write.buffer.data, 0, nullptr,
                                        (float)vf->time_from));
  }
  if (status != PELYX_QUERY_FINISHED) {
    PelyxCppLog(kImageTag, "ERROR", "PelyxWrite of the dataset %s failed with status %d",
                filename.c_str(), status);
    PelyxDestroy(vf);
    return nullptr;
  }
  return vf;
}

}  // namespace PelyxCpp
