// Image import and export by file name: the empty image of "/dev/null", raw sample files, the
// refused ".silo", and the hand-over to datasets and pictures.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelyx_image.h"
#include "pelyx_image_formats.h"
#include "pelyx_image_sizes.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_file.h"
#include "pelyxcpp/core/pelyx_utils.h"

namespace PelyxCpp {

namespace {

// Chooses a reader or writer from the file name and handles the null device and raw files itself.
// Image::open and Image::save test for the null device first, then compare the extension, and
// leave unknown extensions to the image library. A raw file has no header, so type, components and
// extents come from the option tokens and must be given again on each import. Readers here fill
// the image once its size is accepted and, for raw files, once all bytes are read, so a failed
// open leaves the image as it was.
const char* const kNullDevice = "/dev/null";

bool IsRaw(const String& extension) {
  return extension == ".raw" || extension == ".bin" || extension == ".brick";
}

String Option(const char* name, int argc, const char** argv, const char* defaultValue) {
  return Utils::getShellOption(name, argc, argv, defaultValue);
}

// "--dims" read by PelyxScanfPoint, every 0 extent made 1; false when fewer than two numbers
// were read.
bool ReadDims(const String& text, PelyxPoint* dims) {
  const bool ok = PelyxScanfPoint(text.c_str(), dims);
  // Lets a short list stand for a picture or volume: 640 and 480 become 640 x 480 x 1 x 1 x 1.
  // Without it the missing axes would make the sample count 0.
  for (int axis = 0; axis < 5; axis++)
    if ((*dims)[axis] == 0) (*dims)[axis] = 1;
  return ok;
}

bool OpenEmpty(Image& image, int argc, const char** argv) {
  const int dtype = PelyxDType(Option("--dtype", argc, argv, "").c_str());
  const int ndtype = atoi(Option("--ndtype", argc, argv, "").c_str());
  const String dimsText = Option("--dims", argc, argv, "");
  PelyxPoint dims = PelyxCreatePoint(0);
  // Here the result of ReadDims does not matter, unlike in OpenRaw: extents that were not read
  // simply become 1. Without the option dims stays all 0, which the size test below detects.
  if (!dimsText.empty()) ReadDims(dimsText, &dims);
  const int64_t bytes = ImageByteSize(dtype, ndtype, dims);
  if (bytes < 0) return false;
  // A missing --ndtype is read by atoi as 0 and missing --dims leaves zero extents, so an absent
  // option shows up as a size of 0.
  if (bytes == 0) {
    PelyxCppLog(kImageTag, "ERROR", "Image::open(\"%s\") needs --dtype, --ndtype and --dims",
                kNullDevice);
    return false;
  }
  return MakeZeroImage(image, dtype, ndtype, dims);
}

// Interleaves n samples of ndtype components of c bytes stored one plane per component.
void Interleave(const MemoryBlock& planes, int64_t n, int ndtype, int64_t c, MemoryBlock& out) {
  // Component j of sample k sits at element j * n + k of the planes and goes to element k * ndtype
  // + j. With 4 samples of 3 one-byte components, component 2 of sample 1 moves from byte 9 to
  // byte 5.
  for (int64_t k = 0; k < n; k++)
    for (int j = 0; j < ndtype; j++)
      memcpy(out.data + k * ndtype * c + j * c, planes.data + (j * n + k) * c, (size_t)c);
}

bool OpenRaw(Image& image, const String& filename, int argc, const char** argv) {
  const String dtypeText = Option("--dtype", argc, argv, "");
  const int ndtype = atoi(Option("--ndtype", argc, argv, "0").c_str());
  PelyxPoint dims = PelyxCreatePoint(0);
  // Type, component count and at least two extents are required, as nothing in the file could
  // supply them.
  if (dtypeText.empty() || ndtype == 0 || !ReadDims(Option("--dims", argc, argv, ""), &dims))
    return false;
  const int dtype = PelyxDType(dtypeText.c_str());
  const int offset = atoi(Option("--offset", argc, argv, "0").c_str());
  const bool interleave = !Option("--interleave", argc, argv, "").empty();
  // Interleave copies whole bytes per component, so a type whose component is not a multiple of 8
  // bits cannot be rearranged.
  if (interleave && PelyxGetBitSize(dtype, 1, 1) % 8) {
    PelyxCppLog(kImageTag, "ERROR",
                "import:request to interleave samples, but a sample is not byte aligned");
    return false;
  }
  const int64_t bytes = ImageByteSize(dtype, ndtype, dims);
  if (bytes < 0) return false;
  FILE* file = fopen(filename.c_str(), "rb");
  if (!file) {
    PelyxCppLog(kImageTag, "ERROR", "import:Could not open file %s ", filename.c_str());
    return false;
  }
  // The offset skips leading bytes such as a header; 0 needs no seek.
  if (offset && fseek(file, offset, SEEK_SET) != 0) {
    fclose(file);
    PelyxCppLog(kImageTag, "ERROR", "import:Cannot seek file %s position %d", filename.c_str(),
                offset);
    return false;
  }
  // Read into a local block so that a short or unreadable file leaves the image's samples alone.
  MemoryBlock samples;
  bool bOk = ZeroFill(samples, bytes);
  PelyxAssert(bOk);
  // A file with fewer than bytes after the offset is refused, while extra bytes at its end are
  // ignored.
  if (fread(samples.data, 1, (size_t)bytes, file) != (size_t)bytes) {
    fclose(file);
    PelyxCppLog(kImageTag, "ERROR", "import:fread Error of file %s ", filename.c_str());
    return false;
  }
  if (interleave) {
    MemoryBlock interleaved;
    bOk = ZeroFill(interleaved, bytes);
    PelyxAssert(bOk);
    Interleave(samples, SampleCount(dims), ndtype, PelyxGetBitSize(dtype, 1, 1) / 8, interleaved);
    SwapBlocks(interleaved, samples);
  }
  PelyxCppLog(kImageTag, "INFO", "import::file %s read", filename.c_str());
  fclose(file);
  // The image takes over the samples without a copy; its former block goes to the local one and is
  // released on return.
  SwapBlocks(samples, image.data);
  image.dtype = dtype;
  image.ndtype = ndtype;
  image.dims = dims;
  PelyxCppLog(kImageTag, "INFO", "Image::open(\"%s\") done", filename.c_str());
  return true;
}

bool SaveRaw(const Image& image, const String& filename, int argc, const char** argv) {
  // The "wb" mode empties an existing file, so an --offset leaves a gap before the samples and not
  // the old content.
  FILE* file = fopen(filename.c_str(), "wb");
  if (!file) {
    PelyxCppLog(kImageTag, "ERROR", "save:Could not open file %s ", filename.c_str());
    return false;
  }
  const int offset = atoi(Option("--offset", argc, argv, "0").c_str());
  if (offset && fseek(file, offset, SEEK_SET) != 0) {
    fclose(file);
    PelyxCppLog(kImageTag, "ERROR", "save:Cannot seek file %s position %d", filename.c_str(),
                offset);
    return false;
  }
  const size_t bytes = (size_t)image.data.getSize();
  // An empty block counts as written, so fwrite is not called with a pointer that may be null.
  const bool written = !bytes || fwrite(image.data.data, 1, bytes, file) == bytes;
  // fclose comes first in the test so that the file is closed even after a failed write. Its
  // result matters too, because buffered bytes may reach the disk only then.
  if (fclose(file) != 0 || !written) {
    PelyxCppLog(kImageTag, "ERROR", "save:fwrite error on file %s ", filename.c_str());
    return false;
  }
  PelyxCppLog(kImageTag, "INFO", "Image::save(\"%s\") done", filename.c_str());
  return true;
}

// Picture formats hold width and height only, so the other three extents must be 1.
bool IsPicture(const Image& image) {
  if (image.dims[2] == 1 && image.dims[3] == 1 && image.dims[4] == 1) return true;
  PelyxCppLog(kImageTag, "ERROR", "PelyxWriteImage:: data in input is not 2d");
  return false;
}

}  // namespace

bool MakeZeroImage(Image& image, int dtype, int ndtype, PelyxPoint dims) {
  // The size is checked before anything changes; on false the image keeps its type, dims and
  // samples.
  const int64_t bytes = ImageByteSize(dtype, ndtype, dims);
  if (bytes < 0) return false;
  bool bOk = ZeroFill(image.data, bytes);
  PelyxAssert(bOk);
  image.dtype = dtype;
  image.ndtype = ndtype;
  image.dims = dims;
  return true;
}

bool Image::open(String filename, int argc, const char** argv) {
  // Must precede the extension tests, since this name has no extension and would otherwise reach
  // the image library.
  if (filename == kNullDevice) return OpenEmpty(*this, argc, argv);
  const String extension = File::getFilenameExtension(filename);
  if (extension == ".idx") return OpenDataset(*this, filename, argc, argv);
  if (extension == ".silo") {
    PelyxCppLog(kImageTag, "ERROR", "silo::reading of SILO format not supported");
    return false;
  }
  if (IsRaw(extension)) return OpenRaw(*this, filename, argc, argv);
  if (extension == ".tga") return OpenTga(*this, filename);
  return OpenWithImageLibrary(*this, filename);
}

bool Image::save(String filename, int argc, const char** argv) {
  // Saving to the null device succeeds without writing or looking at any option.
  if (filename == kNullDevice) return true;
  const String extension = File::getFilenameExtension(filename);
  if (extension == ".idx") return SaveDataset(*this, filename, argc, argv);
  if (IsRaw(extension)) return SaveRaw(*this, filename, argc, argv);
  // Placed after the dataset and raw branches, which accept volumes; from here on the image must
  // be 2-D.
  if (!IsPicture(*this)) return false;
  if (extension == ".tga") return SaveTga(*this, filename);
  return SaveWithImageLibrary(*this, filename);
}

}  // namespace PelyxCpp
