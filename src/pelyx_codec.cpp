// Block codecs: "zip" (encoded by zlib, decoded by the library's own inflate) and the image
// library's formats.
#include <FreeImage.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <zlib.h>

#include "pelyx_inflate.h"
#include "pelyx_internal.h"

// ---------------------------------------------------------------- payload layout

// A payload of two or more slices holds, per slice, its stored length L as a 4-byte
// big-endian integer followed by L bytes: an encoded image when L < M, the raw slice when
// L = M (M: the raw size of one slice). A one-slice payload is the slice's bytes alone.
static const int kSliceLengthBytes = 4;

// Largest image the codecs make or take (the height limit is a tenth of the width's).
static const int kMaxImageWidth = 65500;
static const int kMaxImageHeight = 6550;

// The codec name selects an image format as the extension of "temp.<codec>".
static const int kFormatNameBytes = 256;

static void EncodeSliceLength(uint32_t length, unsigned char* out) {
  out[0] = (unsigned char)(length >> 24);
  out[1] = (unsigned char)(length >> 16);
  out[2] = (unsigned char)(length >> 8);
  out[3] = (unsigned char)length;
}

static uint32_t DecodeSliceLength(const unsigned char* in) {
  return (uint32_t)in[0] << 24 | (uint32_t)in[1] << 16 | (uint32_t)in[2] << 8 | in[3];
}

// ---------------------------------------------------------------- bounds

int64_t PelyxCompressBound64(int64_t n) { return n + (n >> 12) + (n >> 14) + 11; }

int PelyxCompressBound(int n) {
  const int64_t bound = PelyxCompressBound64(n);
  return bound > INT_MAX ? INT_MAX : (int)bound;
}

// ---------------------------------------------------------------- zip

static int IsZip(const char* codec) { return !strcasecmp(codec, "zip"); }

static int ZipCompress(int flat_len, const void* flat, int* compressed_len, void* compressed) {
  if (flat_len < 0 || *compressed_len < 0) return 0;
  uLongf length = (uLongf)*compressed_len;
  if (compress((Bytef*)compressed, &length, (const Bytef*)flat, (uLong)flat_len) != Z_OK) return 0;
  if (length >= (uLongf)flat_len) return 0;
  *compressed_len = (int)length;
  return 1;
}

static int ZipUncompress(int compressed_len, const void* compressed, int* flat_len, void* flat) {
  if (compressed_len < 0 || *flat_len < 0) return 0;
  size_t length;
  if (!PelyxInflate((const unsigned char*)compressed, (size_t)compressed_len, (unsigned char*)flat,
                    (size_t)*flat_len, &length))
    return 0;
  *flat_len = (int)length;
  return 1;
}

// ---------------------------------------------------------------- image codecs

namespace {

struct PixelFormat {
  FREE_IMAGE_TYPE type;
  int bpp;    // bits per pixel of the image
  int bytes;  // bytes per sample
  int components;
  int component_bytes;
};

// Shape of a block as slices of width x height samples.
struct ImageShape {
  int width;
  int height;
  int64_t slices;
};

struct ImageCodec {
  FREE_IMAGE_FORMAT format;
  PixelFormat pixel;
  ImageShape shape;
  int64_t slice_bytes;  // M
};

}  // namespace

static int FindPixelFormat(int dtype, int ndtype, PixelFormat* out) {
  static const int kUint8 = 8, kFloat32 = 0x10020;
  if (ndtype != 1 && ndtype != 3 && ndtype != 4) return 0;
  if (dtype == kUint8) {
    *out = PixelFormat{FIT_BITMAP, 8 * ndtype, ndtype, ndtype, 1};
  } else if (dtype == kFloat32) {
    const FREE_IMAGE_TYPE type = ndtype == 1 ? FIT_FLOAT : ndtype == 3 ? FIT_RGBF : FIT_RGBAF;
    *out = PixelFormat{type, 32 * ndtype, 4 * ndtype, ndtype, 4};
  } else {
    return 0;
  }
  return 1;
}

static int64_t FloorSqrt(int64_t n) {
  int64_t r = (int64_t)sqrt((double)n);
  while (r * r > n) r--;
  while ((r + 1) * (r + 1) <= n) r++;
  return r;
}

// Refuses non-positive extents and shapes with more than three extents above 1.
static int FindImageShape(PelyxPoint dims, ImageShape* out) {
  int64_t extent[3] = {1, 1, 1};
  int n = 0;
  for (int axis = 0; axis < 5; axis++) {
    if (dims[axis] < 1) return 0;
    if (dims[axis] == 1) continue;
    if (n == 3) return 0;
    extent[n++] = dims[axis];
  }
  int64_t width = extent[0], height = extent[1];
  if (extent[1] == 1 && extent[2] == 1) {
    const int64_t root = FloorSqrt(extent[0]);
    width = 1;
    while (width < root) width <<= 1;
    if (extent[0] % width) return 0;
    height = extent[0] / width;
  }
  if (width > kMaxImageWidth || height > kMaxImageHeight) return 0;
  *out = ImageShape{(int)width, (int)height, extent[2]};
  return 1;
}

// Only formats that can load a header without its pixels are taken, so that a payload's
// declared shape is checked before anything of its size is allocated.
static int FindImageFormat(const char* codec, FREE_IMAGE_FORMAT* out) {
  char name[kFormatNameBytes];
  const int length = snprintf(name, sizeof(name), "temp.%s", codec);
  if (length < 0 || length >= (int)sizeof(name)) return 0;
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(name);
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsNoPixels(format)) return 0;
  *out = format;
  return 1;
}

static int SetUpImageCodec(const char* codec, int dtype, int ndtype, PelyxPoint dims,
                           ImageCodec* out) {
  if (!FindImageFormat(codec, &out->format) || !FindImageShape(dims, &out->shape) ||
      !FindPixelFormat(dtype, ndtype, &out->pixel))
    return 0;
  out->slice_bytes = (int64_t)out->shape.width * out->shape.height * out->pixel.bytes;
  return 1;
}

static FIBITMAP* AllocateImage(const ImageCodec& codec) {
  const PixelFormat& pixel = codec.pixel;
  if (pixel.type != FIT_BITMAP)
    return FreeImage_AllocateT(pixel.type, codec.shape.width, codec.shape.height);
  FIBITMAP* image = FreeImage_Allocate(codec.shape.width, codec.shape.height, pixel.bpp);
  if (image && pixel.bpp == 8) {
    RGBQUAD* palette = FreeImage_GetPalette(image);
    for (int i = 0; i < 256; i++) {
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = (BYTE)i;
      palette[i].rgbReserved = 0;
    }
  }
  return image;
}

static int ImageMatches(const ImageCodec& codec, FIBITMAP* image) {
  return image && FreeImage_GetWidth(image) == (unsigned)codec.shape.width &&
         FreeImage_GetHeight(image) == (unsigned)codec.shape.height &&
         FreeImage_GetImageType(image) == codec.pixel.type &&
         FreeImage_GetBPP(image) == (unsigned)codec.pixel.bpp;
}

// Copies one row of samples to pixels or back: with three or four components, components 0
// and 2 trade places; the mapping is its own inverse.
static void CopyRow(const PixelFormat& pixel, int width, const unsigned char* from,
                    unsigned char* to) {
  if (pixel.components == 1) {
    memcpy(to, from, (size_t)width * pixel.bytes);
    return;
  }
  const int c = pixel.component_bytes;
  for (int x = 0; x < width; x++, from += pixel.bytes, to += pixel.bytes) {
    memcpy(to, from + 2 * c, c);
    memcpy(to + c, from + c, c);
    memcpy(to + 2 * c, from, c);
    if (pixel.components == 4) memcpy(to + 3 * c, from + 3 * c, c);
  }
}

static void CopySliceToImage(const ImageCodec& codec, const unsigned char* slice, FIBITMAP* image) {
  const int64_t row_bytes = (int64_t)codec.shape.width * codec.pixel.bytes;
  BYTE* bits = FreeImage_GetBits(image);
  const unsigned pitch = FreeImage_GetPitch(image);
  for (int r = 0; r < codec.shape.height; r++)
    CopyRow(codec.pixel, codec.shape.width, slice + r * row_bytes, bits + (size_t)r * pitch);
}

static void CopyImageToSlice(const ImageCodec& codec, FIBITMAP* image, unsigned char* slice) {
  const int64_t row_bytes = (int64_t)codec.shape.width * codec.pixel.bytes;
  BYTE* bits = FreeImage_GetBits(image);
  const unsigned pitch = FreeImage_GetPitch(image);
  for (int r = 0; r < codec.shape.height; r++)
    CopyRow(codec.pixel, codec.shape.width, bits + (size_t)r * pitch, slice + r * row_bytes);
}

// Appends n bytes when the payload then still fits its room and stays shorter than the input.
static int Append(unsigned char* out, int64_t* used, int64_t room, int64_t flat_len,
                  const void* bytes, int64_t n) {
  if (*used + n > room || *used + n >= flat_len) return 0;
  memcpy(out + *used, bytes, (size_t)n);
  *used += n;
  return 1;
}

// Encodes each slice into a memory stream and appends it, or the raw slice when the encoded
// form is not smaller; with two or more slices each behind its length. Refuses an input that
// is not exactly the shape's slices.
static int ImageCompress(const ImageCodec& codec, int flat_len, const unsigned char* flat,
                         int* compressed_len, unsigned char* compressed) {
  const int64_t M = codec.slice_bytes;
  if (flat_len < 0 || *compressed_len < 0 || codec.shape.slices * M != flat_len) return 0;
  FIBITMAP* image = AllocateImage(codec);
  if (!image) return 0;
  const int prefixed = codec.shape.slices > 1;
  const unsigned char* FLAT = flat;
  int64_t used = 0;
  int ok = 1;
  for (int64_t k = 0; ok && k < codec.shape.slices; k++, FLAT += M) {
    CopySliceToImage(codec, FLAT, image);
    FIMEMORY* stream = FreeImage_OpenMemory();
    BYTE* encoded = nullptr;
    DWORD encoded_len = 0;
    const int encoded_ok = stream && FreeImage_SaveToMemory(codec.format, image, stream, 0) &&
                           FreeImage_AcquireMemory(stream, &encoded, &encoded_len) &&
                           (int64_t)encoded_len < M;
    const void* stored = encoded_ok ? (const void*)encoded : (const void*)FLAT;
    const int64_t L = encoded_ok ? (int64_t)encoded_len : M;
    unsigned char prefix[kSliceLengthBytes];
    EncodeSliceLength((uint32_t)L, prefix);
    ok = (!prefixed ||
          Append(compressed, &used, *compressed_len, flat_len, prefix, kSliceLengthBytes)) &&
         Append(compressed, &used, *compressed_len, flat_len, stored, L);
    if (stream) FreeImage_CloseMemory(stream);
  }
  FreeImage_Unload(image);
  if (!ok) return 0;
  const unsigned char* COMPRESSED = compressed + used;
  // The check texts are reported as written.
  // clang-format off
  PelyxAssert(FLAT==(flat + flat_len ));
  PelyxAssert(COMPRESSED<=(compressed +*compressed_len));
  *compressed_len = (int)used;
  PelyxAssert(*compressed_len<flat_len);
  // clang-format on
  return 1;
}

// Decodes one encoded slice of L bytes, checking the image's declared shape and type from its
// header before its pixels are loaded (an exr header also before the image library reads it).
static int DecodeSlice(const ImageCodec& codec, const unsigned char* encoded, int64_t L,
                       unsigned char* slice) {
  if (codec.format == FIF_EXR &&
      !PelyxExrHeaderFits(encoded, L, codec.shape.width, codec.shape.height))
    return 0;
  FIMEMORY* stream = FreeImage_OpenMemory((BYTE*)encoded, (DWORD)L);
  if (!stream) return 0;
  FIBITMAP* header = FreeImage_LoadFromMemory(codec.format, stream, FIF_LOAD_NOPIXELS);
  int ok = ImageMatches(codec, header);
  if (header) FreeImage_Unload(header);
  FIBITMAP* image = nullptr;
  if (ok) {
    FreeImage_SeekMemory(stream, 0, SEEK_SET);
    image = FreeImage_LoadFromMemory(codec.format, stream, 0);
    ok = ImageMatches(codec, image) && FreeImage_HasPixels(image);
  }
  if (ok) CopyImageToSlice(codec, image, slice);
  if (image) FreeImage_Unload(image);
  FreeImage_CloseMemory(stream);
  return ok;
}

static int ImageUncompress(const ImageCodec& codec, int compressed_len,
                           const unsigned char* compressed, int* flat_len, unsigned char* flat) {
  const int64_t M = codec.slice_bytes;
  if (compressed_len < 0 || *flat_len < 0) return 0;
  const int prefixed = codec.shape.slices > 1;
  int64_t in = 0, out = 0;
  for (int64_t k = 0; k < codec.shape.slices; k++) {
    if (out + M > *flat_len) return 0;
    int64_t L = compressed_len;
    if (prefixed) {
      if (in + kSliceLengthBytes > compressed_len) return 0;
      L = DecodeSliceLength(compressed + in);
      in += kSliceLengthBytes;
    }
    if (L > M || in + L > compressed_len) return 0;
    if (L == M)
      memcpy(flat + out, compressed + in, (size_t)M);
    else if (!DecodeSlice(codec, compressed + in, L, flat + out))
      return 0;
    in += L;
    out += M;
  }
  if (in != compressed_len) return 0;
  *flat_len = (int)out;
  return 1;
}

// ---------------------------------------------------------------- entry points

int PelyxCompress(const char* codec, int dtype, int ndtype, int flat_len, const void* flat,
                  int* compressed_len, PelyxPoint dims, void* compressed) {
  if (!codec) return 0;
  if (IsZip(codec)) return ZipCompress(flat_len, flat, compressed_len, compressed);
  ImageCodec image;
  if (!SetUpImageCodec(codec, dtype, ndtype, dims, &image)) return 0;
  return ImageCompress(image, flat_len, (const unsigned char*)flat, compressed_len,
                       (unsigned char*)compressed);
}

int PelyxUncompress(const char* codec, int dtype, int ndtype, int compressed_len,
                    const void* compressed, int* flat_len, PelyxPoint dims, void* flat) {
  if (!codec) return 0;
  if (IsZip(codec)) return ZipUncompress(compressed_len, compressed, flat_len, flat);
  ImageCodec image;
  if (!SetUpImageCodec(codec, dtype, ndtype, dims, &image)) return 0;
  return ImageUncompress(image, compressed_len, (const unsigned char*)compressed, flat_len,
                         (unsigned char*)flat);
}
