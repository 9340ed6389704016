// Images: a grid of up to five dimensions of samples of one dataset-library type, with an
// optional validity bit per sample; its operations, its conversion from dataset queries and into
// datasets, file import and export, and the encoding of block payloads for transfer.
#ifndef PELYXCPP_IMAGE_H
#define PELYXCPP_IMAGE_H

#include <utility>
#include <vector>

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

  // Cuts this image in place to the part of box (sample coordinates, corners inclusive) inside
  // it, the mask with the samples. A box that misses the image on any axis leaves all five dims
  // 0 and no samples.
  void crop(PelyxBox box);
  // Converts one-component samples in place: float32 to uint8 stretches the smallest to largest
  // value onto 0..255 (NaN gives 0), uint16 to uint8 keeps bits 4 to 11. False, image unchanged,
  // for any other conversion.
  bool cast(int dtype);
  // Reverses this image along axis (0 to 4), mask bits with their samples; nothing for any
  // other axis.
  void mirror(int axis);
  // Copies source's samples over the run of this image's samples from box.p1 to box.p2. False
  // with an ERROR line, image unchanged, when the types differ, a sample is not whole bytes, the
  // box is not inside this image or its run does not hold exactly source's samples. Masks are
  // not touched.
  bool paste(SmartPtr<Image> source, PelyxBox box);

  // New images along axis (0 to 4), other axes unchanged, with a mask when this image has one;
  // null for any other axis or when memory is refused.
  // Every second sample (0, 2, ...); null also when the result has no samples.
  SmartPtr<Image> downSample(int axis);
  // Every sample twice; null also when the result has no samples.
  SmartPtr<Image> upSample(int axis);
  // Samples 0 to n/2 - 1 and n/2 to 2(n/2) - 1 of the n along axis.
  std::pair<SmartPtr<Image>, SmartPtr<Image>> split(int axis);

  // Creates the dataset filename holding this uint8 image as ndtype components of dtype
  // ("uint8", "float32" as value / 255, "float64" as value / 255; missing components 0), box
  // from offset to offset + dims - 1, and returns it open (PelyxDestroy closes it). Null when
  // this image is not uint8, the type is another, ndtype is below 1, or the dataset cannot be
  // created, opened or written (the files of a failed write stay).
  PelyxFile* createDataset(String filename, const char* dtype, int ndtype, PelyxPoint offset);

  // One uint8 picture per z slice of the samples that a finished box query of field read into
  // buffer (uint8 copied, float32 and float64 as floor(255 v + 0.5) clamped to 0..255), keeping
  // one component of two and three of four or more. The query's samples must span x, y and z
  // alone and bitfield must be null (internal checks). An unsupported field type ends the list
  // early with an ERROR line.
  static std::vector<SmartPtr<Image>> createFromQuery3D(PelyxFile* file, PelyxField* field,
                                                        PelyxQuery* query,
                                                        unsigned char* buffer,
                                                        unsigned char* bitfield);
  // The one picture of a query of one slice (internal check).
  static SmartPtr<Image> createFromQuery(PelyxFile* file, PelyxField* field, PelyxQuery* query,
                                         unsigned char* buffer, unsigned char* bitfield);

  // Reads the file into this image: "/dev/null" (zeros of "--dtype", "--ndtype", "--dims"), a
  // box of a dataset (".idx"), raw samples (".raw", ".bin", ".brick"), a TGA picture (".tga")
  // or any picture the image library reads; ".silo" is refused. Options are argv's tokens.
  // False after an ERROR line; this image then has no new samples.
  bool open(String filename, int argc, const char** argv);
  // Writes this image, unchanged, by the same kinds of name; "/dev/null" writes nothing. False
  // after an ERROR line.
  bool save(String filename, int argc, const char** argv);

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

// Moves samples from source to destination through the dataset library's level merger in insert
// mode: for source index i from srcFrom to srcTo (exclusive) in steps of srcStep, the position
// srcBox.p1 + (i << srcShift), when inside dstBox, goes to destination index
// (position - dstBox.p1) >> dstShift, with its validity bit when both images have masks.
// dstFrom, dstTo and dstStep play no part. True when the merger accepted the grids.
bool copySamples(PelyxPoint dstFrom, PelyxPoint dstTo, PelyxPoint dstStep, PelyxBox dstBox,
                 PelyxPoint dstShift, SmartPtr<Image> destination, PelyxPoint srcFrom,
                 PelyxPoint srcTo, PelyxPoint srcStep, PelyxBox srcBox, PelyxPoint srcShift,
                 SmartPtr<Image> source);

}  // namespace PelyxCpp

#endif
