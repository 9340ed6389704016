// Image import and export of pictures: TGA files through the TGA module, every other format
// through the image library. Row 0 of an image is the picture's bottom row; components are red,
// green, blue (alpha).
#include <FreeImage.h>
#include <string.h>

#include "pelyx_image_formats.h"
#include "pelyx_image_sizes.h"
#include "pelyx_tga.h"
#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

namespace {

// Converts between picture files and images whose rows run bottom to top with red first. TGA needs
// its rows reversed and, like the image library's 24- and 32-bit bitmaps, its first and third byte
// exchanged; the library's bitmaps already start at the bottom but pad their rows. Imports decode
// the file, create the image with MakeZeroImage, copy the pixels and release the decoder's memory.
// Exports check type and components first, then build a converted copy, so the image itself is
// never altered.
const int kUint8 = 8;
const int kUint16 = 16;
const int kTgaMaxExtent = 65535;

// Copies height rows of width pixels of the given bytes between buffers of the given pitches,
// the last row first when reverseRows, exchanging the first and third byte of each pixel when
// swapRedBlue.
void CopyRows(const uint8_t* from, size_t fromPitch, uint8_t* to, size_t toPitch, int width,
              int height, int bytes, bool reverseRows, bool swapRedBlue) {
  for (int y = 0; y < height; y++) {
    // With reverseRows and height 4, output row 0 comes from input row 3 and output row 3 from row
    // 0.
    const uint8_t* in = from + (size_t)(reverseRows ? height - 1 - y : y) * fromPitch;
    uint8_t* out = to + (size_t)y * toPitch;
    // Copies the pixels without the padding. For 5 pixels of 3 bytes a tight row has 15 bytes and
    // a FreeImage row 16, so the two pitches must be stepped separately.
    memcpy(out, in, (size_t)width * bytes);
    if (swapRedBlue)
      for (int x = 0; x < width; x++) {
        // Reads from the input row, not from the copy just made, so no temporary is needed; the
        // two buffers must not overlap, and a pixel needs at least 3 bytes.
        out[x * bytes] = in[x * bytes + 2];
        out[x * bytes + 2] = in[x * bytes];
      }
  }
}

}  // namespace

// ---------------------------------------------------------------- TGA

bool OpenTga(Image& image, const String& filename) {
  tga_image record;
  if (tga_read(filename.c_str(), &record) != TGA_OK) {
    PelyxCppLog(kImageTag, "ERROR", "PelyxPluginReadImage:: failed to open TGA file %s",
                filename.c_str());
    return false;
  }
  // Brings the bottom row to the front, the order images use; SaveTga reverses it again.
  tga_flip_vert(&record);
  // Only true colour has red and blue; 16-bit grey pixels are two bytes of one value.
  if (!tga_is_mono(&record) && !tga_is_colormapped(&record)) tga_swap_red_blue(&record);
  // One uint8 component per byte of a pixel: depth 24 gives 3 and depth 32 gives 4.
  const bool made = MakeZeroImage(image, kUint8, record.pixel_depth / 8,
                                  PelyxPoint{{record.width, record.height, 1, 1, 1}});
  // The size copied is that of the new block, width * height * components. It must happen before
  // the record's buffers are freed, which is done whether or not the image could be made.
  if (made) memcpy(image.data.data, record.image_data, (size_t)image.data.getSize());
  tga_free_buffers(&record);
  if (!made) return false;
  PelyxCppLog(kImageTag, "INFO", "Image::open(\"%s\") done", filename.c_str());
  return true;
}

bool SaveTga(const Image& image, const String& filename) {
  if (image.dtype != kUint8) {
    PelyxCppLog(kImageTag, "ERROR",
                "PelyxWriteImage:: data in input has dtype(%d) but uint8 is needed", image.dtype);
    return false;
  }
  const int width = image.dims[0], height = image.dims[1], ndtype = image.ndtype;
  if (ndtype != 1 && ndtype != 3) {
    PelyxCppLog(kImageTag, "ERROR", "PelyxWriteImage:: unsupported ndtype(%d) for TGA format",
                ndtype);
    return false;
  }
  // The extents are cast to uint16_t below; 65536 would wrap to 0.
  if (width > kTgaMaxExtent || height > kTgaMaxExtent) {
    PelyxCppLog(kImageTag, "ERROR", "PelyxWriteImage:: %d x %d is larger than a TGA file holds",
                width, height);
    return false;
  }
  // Top row first, blue before red.
  MemoryBlock pixels;
  bool bOk = ZeroFill(pixels, image.data.getSize());
  PelyxAssert(bOk);
  const size_t pitch = (size_t)width * ndtype;
  // Rows are packed without padding on both sides, so one pitch serves for both. Grey pixels have
  // no third byte and are not swapped.
  CopyRows(image.data.data, pitch, pixels.data, pitch, width, height, ndtype, true, ndtype == 3);
  // Grey is written as 8-bit TGA type 3 and colour as 24-bit type 2, both uncompressed.
  const tga_image record = ndtype == 1 ? tga_create(3, 8, (uint16_t)width, (uint16_t)height,
                                                    pixels.data)
                                       : tga_create(2, 24, (uint16_t)width, (uint16_t)height,
                                                    pixels.data);
  if (tga_write(filename.c_str(), &record) != TGA_OK) {
    PelyxCppLog(kImageTag, "ERROR", "PelyxWriteImage:: failed to write data in TGA file %s",
                filename.c_str());
    return false;
  }
  PelyxCppLog(kImageTag, "INFO", "Image::save(\"%s\") done", filename.c_str());
  return true;
}

// ---------------------------------------------------------------- image library

bool OpenWithImageLibrary(Image& image, const String& filename) {
  const char* name = filename.c_str();
  // The file's leading bytes are tried first and the name only when they settle nothing, so a
  // picture with a misleading extension is still recognised.
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(name, 0);
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(name);
  // An unknown format and a failed load both leave a null bitmap and share the message below.
  FIBITMAP* bitmap = format == FIF_UNKNOWN ? nullptr : FreeImage_Load(format, name, 0);
  if (!bitmap) {
    PelyxCppLog(kImageTag, "ERROR",
                "PelyxPluginReadImage:: FreeImage does not know how to open file %s", name);
    return false;
  }
  const int width = (int)FreeImage_GetWidth(bitmap), height = (int)FreeImage_GetHeight(bitmap);
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
  // Accepts standard bitmaps and 16-bit unsigned grey; other pixel types, such as floating point,
  // would not fit the conversion below.
  if (!FreeImage_GetBits(bitmap) || !width || !height ||
      (type != FIT_BITMAP && type != FIT_UINT16)) {
    FreeImage_Unload(bitmap);
    PelyxCppLog(kImageTag, "ERROR",
                "PelyxPluginReadImage:: FreeImage returned wrong dimension for file %s", name);
    return false;
  }
  const int bpp = (int)FreeImage_GetBPP(bitmap);
  // Depths below 8 pack several pixels into a byte, which CopyRows cannot take apart.
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    FreeImage_Unload(bitmap);
    PelyxCppLog(kImageTag, "ERROR",
                "PelyxPluginReadImage:: Don't know how to handle an image with bpp %d", bpp);
    return false;
  }
  // A 16-bit pixel becomes one uint16 component; the others become bytes, so 24 bits give 3
  // components and 32 bits give 4.
  const int dtype = bpp == 16 ? kUint16 : kUint8, ndtype = bpp == 16 ? 1 : bpp / 8;
  const bool made = MakeZeroImage(image, dtype, ndtype, PelyxPoint{{width, height, 1, 1, 1}});
  // FreeImage also keeps the bottom row first, so rows are not reversed. Its pitch includes
  // padding, while the image's rows are tight.
  if (made)
    CopyRows(FreeImage_GetBits(bitmap), FreeImage_GetPitch(bitmap), image.data.data,
             (size_t)width * bpp / 8, width, height, bpp / 8, false, bpp >= 24);
  // Released on both paths, after the pixels have been copied out.
  FreeImage_Unload(bitmap);
  if (!made) return false;
  PelyxCppLog(kImageTag, "INFO", "Image::open(\"%s\") done", name);
  return true;
}

bool SaveWithImageLibrary(const Image& image, const String& filename) {
  const char* name = filename.c_str();
  if (image.dtype != kUint8 && image.dtype != kUint16) {
    PelyxCppLog(kImageTag, "ERROR",
                "PelyxWriteImage:: data in input has dtype(%d) but uint8 or uint16 is needed",
                image.dtype);
    return false;
  }
  // Chosen by the extension alone, as the target file need not exist yet.
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(name);
  if (format == FIF_UNKNOWN) {
    PelyxCppLog(kImageTag, "ERROR",
                "PelyxWriteImage:: failed to save %s with FreeImage (reason: fif == FIF_UNKNOWN)",
                name);
    return false;
  }
  const int width = image.dims[0], height = image.dims[1], ndtype = image.ndtype;
  FIBITMAP* bitmap = nullptr;
  if (ndtype == 1) {
    const bool grey = image.dtype == kUint8;
    bitmap = FreeImage_AllocateT(grey ? FIT_BITMAP : FIT_UINT16, width, height, grey ? 8 : 16);
    if (bitmap && grey) {
      RGBQUAD* palette = FreeImage_GetPalette(bitmap);
      // Entry i is set to grey level i, so a sample value used as a palette index shows as that
      // brightness.
      for (int i = 0; i < 256; i++) {
        palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = (BYTE)i;
        palette[i].rgbReserved = 0;
      }
    }
  } else if (ndtype == 3 || ndtype == 4) {
    // The colour bitmaps made here have 8 bits per component, so uint16 is accepted for one
    // component only.
    if (image.dtype != kUint8) {
      PelyxCppLog(kImageTag, "ERROR",
                  "PelyxWriteImage:: must have uint8 dtype to write RGB/RGBA images.");
      return false;
    }
    bitmap = FreeImage_Allocate(width, height, 8 * ndtype);
  } else {
    PelyxCppLog(kImageTag, "ERROR", "PelyxWriteImage:: unsupported ndtype(%d) for FreeImage format",
                ndtype);
    return false;
  }
  bool saved = false;
  // A failed allocation skips the copy and leaves saved false, ending in the same message as a
  // failed save.
  if (bitmap) {
    // Bytes per pixel: 2 for one uint16 component, 4 for four uint8 components.
    const int bytes = PelyxGetBitSize(image.dtype, ndtype, 1) / 8;
    CopyRows(image.data.data, (size_t)width * bytes, FreeImage_GetBits(bitmap),
             FreeImage_GetPitch(bitmap), width, height, bytes, false, ndtype >= 3);
    saved = FreeImage_Save(format, bitmap, name, 0);
    // The bitmap is released whether or not the save succeeded; the result is tested afterwards.
    FreeImage_Unload(bitmap);
  }
  if (!saved) {
    PelyxCppLog(kImageTag, "ERROR", "PelyxWriteImage:: failed to save %s with FreeImage", name);
    return false;
  }
  PelyxCppLog(kImageTag, "INFO", "Image::save(\"%s\") done", name);
  return true;
}

}  // namespace PelyxCpp
