// An OpenGL texture of one, two or three dimensions with the pixel buffer its samples were
// uploaded through, and the value range of those samples.
#ifndef PELYXCPP_TEXTURE_H
#define PELYXCPP_TEXTURE_H

#include <stdint.h>

#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/geometry/pelyx_point.h"
#include "pelyxcpp/image/pelyx_image.h"

namespace PelyxCpp {

// Made, used and destroyed only with the OpenGL context bound. The target follows dims: 3-D
// when z != 1, else 2-D when y != 1, else 1-D. Without OpenGL 2.0 (see GL::hasOpenGL20) an
// upload answers false, bind false, map null.
class Texture : public RefCountedObject {
 public:
  static const int Modulate;  // the texture environment modes
  static const int Replace;

  unsigned int bufferId;   // pixel buffer of the last upload; 0 before
  unsigned int textureId;  // 0 while nothing was uploaded
  int dtype;               // of the last upload: 8 unsigned 8-bit, 0x10020 32-bit float
  int ndtype;              // components a sample
  Point dims;              // extents in samples along x, y, z
  int filter;              // minification and magnification filter (linear)
  int wrap;                // wrap mode on every axis (clamp to edge)
  int envMode;             // Replace
  double Min, Max;         // value range that the shaders map onto the palette
  Point texCoordScale;     // largest texture coordinates drawn; (1, 1, 1) after each upload

  Texture();
  // Deletes the buffer and the texture.
  ~Texture() override;

  // Uploads the samples (x fastest, then y, then z) into a new buffer and texture that replace
  // the old ones. Accepts unsigned 8-bit samples of 1, 3 or 4 components and 32-bit floats of
  // any count (uploaded as one channel). When vmin equals vmax the range becomes 0 to 1 for
  // bytes and the samples' own range for floats. Refused with false, nothing changed and no
  // message: another format, extents that are negative, not finite or beyond an int, data
  // null or nbytes short of what the extents need, or an allocation the application refuses.
  // A buffer or texture that OpenGL cannot make logs "dim(%d,%d,%d) cannot fit on the GPU".
  // verbose logs the transfer of 2-D and 3-D uploads.
  bool setData(int dtype, int ndtype, Point dims, int nbytes, const void* data, double vmin,
               double vmax, bool verbose);
  // The first form with the image's type, its first three extents, its samples (null when it
  // has none) and its value range.
  bool setData(SmartPtr<Image> image, bool verbose);

  // Binds the texture to unit with filter, wrap and envMode and enables its target; false,
  // with no OpenGL call, while nothing was uploaded.
  bool bind(int unit);
  // Disables the target on unit, which stays the active unit. Always true.
  bool unbind(int unit);

  // The bytes of the last upload, read through the mapped pixel buffer; null when there is
  // none. unmap releases the mapping and the buffer's pack binding.
  const void* map();
  void unmap(const void* mapped);

  // The texture-image call of that dimensionality; false when the application refuses the
  // memory or OpenGL reports an error.
  static bool TexImage1d(unsigned target, int level, int internalFormat, int width, int border,
                         unsigned format, unsigned type, const void* data);
  static bool TexImage2d(unsigned target, int level, int internalFormat, int width, int height,
                         int border, unsigned format, unsigned type, const void* data);
  static bool TexImage3d(unsigned target, int level, int internalFormat, int width, int height,
                         int depth, int border, unsigned format, unsigned type,
                         const void* data);
  // Bytes of texel data read from client memory by such a call: 0 for null data (read from a
  // bound pixel buffer). Only luminance, RGB and RGBA bytes and luminance floats are known;
  // any other format is a fatal internal check.
  static int64_t estimateGpuSize(unsigned target, int level, int internalFormat, int width,
                                 int height, int depth, int border, unsigned format,
                                 unsigned type, const void* data);
};

}  // namespace PelyxCpp

#endif
