/*
 * Uploads sample arrays as 1-D, 2-D or 3-D textures and binds them for fixed-function or shader
 * use. setData checks format and size, copies the samples into a pixel buffer and lets OpenGL fill
 * a texture from it; the members change only once that has succeeded. The buffer is kept beside
 * the texture, so map can read the samples back. The stored extents choose the texture target at
 * upload, bind and unbind. The image helpers ask the application about memory and report success
 * through the OpenGL error state.
 */
#include "pelyx_texture.h"

#include <GL/glew.h>
#include <limits.h>
#include <math.h>
#include <string.h>
#include <sys/time.h>

#include <algorithm>

#include "pelyx.h"
#include "pelyx_gl.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_utils.h"

namespace PelyxCpp {

const int Texture::Modulate = GL_MODULATE;
const int Texture::Replace = GL_REPLACE;

static const int dtype_uint8 = 8;
static const int dtype_float32 = 0x10020;

// How samples of one accepted dtype and ndtype go to OpenGL.
struct SampleFormat {
  // For byte samples this is the number of components, 1, 3 or 4, a form that glTexImage accepts.
  int internalFormat;
  GLenum format;
  GLenum type;
  int bytes;  // of one sample
};

// False for a format that is not uploaded.
static bool FindSampleFormat(int dtype, int ndtype, SampleFormat& out) {
  // Float data goes up as one luminance value of 4 bytes per texel, whatever ndtype is.
  if (dtype == dtype_float32) {
    out = {GL_LUMINANCE32F_ARB, GL_LUMINANCE, GL_FLOAT, 4};
    return true;
  }
  if (dtype != dtype_uint8) return false;
  switch (ndtype) {
    case 1: out = {1, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1}; return true;
    case 3: out = {3, GL_RGB, GL_UNSIGNED_BYTE, 3}; return true;
    case 4: out = {4, GL_RGBA, GL_UNSIGNED_BYTE, 4}; return true;
  }
  return false;
}

// Makes the later conversion to int well defined: NaN, infinities, negative values and values
// above INT_MAX are refused, while 0 passes.
static bool IsExtent(double extent) {
  return isfinite(extent) && extent >= 0 && extent <= INT_MAX;
}

static int64_t NowMs() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return (int64_t)now.tv_sec * 1000 + now.tv_usec / 1000;
}

static void ClearGLErrors() {
  // OpenGL can hold several error flags, and each call returns and clears one. The limit keeps the
  // loop finite where glGetError never reports a clean state, as may happen without a context.
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; i++) {
  }
}

// Extents (256, 1, 1) give a 1-D, (256, 256, 1) a 2-D and (256, 256, 64) a 3-D target. Only an
// extent of exactly 1 drops a dimension, so (1, 1, 64) is 3-D.
static GLenum TargetOf(const Point& dims) {
  if (dims.z != 1) return GL_TEXTURE_3D;
  return dims.y != 1 ? GL_TEXTURE_2D : GL_TEXTURE_1D;
}

Texture::Texture()
    : bufferId(0),
      textureId(0),
      dtype(0),
      ndtype(0),
      filter(GL_LINEAR),
      wrap(GL_CLAMP_TO_EDGE),
      envMode(Replace),
      Min(0),
      Max(0),
      texCoordScale(1, 1, 1) {}

Texture::~Texture() {
  if (!GL::hasOpenGL20()) return;
  if (bufferId) glDeleteBuffers(1, &bufferId);
  if (textureId) glDeleteTextures(1, &textureId);
}

// ---------------------------------------------------------------- upload

bool Texture::setData(int dtype, int ndtype, Point dims, int nbytes, const void* data,
                      double vmin, double vmax, bool verbose) {
  const int64_t start = NowMs();
  SampleFormat sample;
  if (!FindSampleFormat(dtype, ndtype, sample)) return false;
  if (!IsExtent(dims.x) || !IsExtent(dims.y) || !IsExtent(dims.z)) return false;
  const int width = (int)dims.x, height = (int)dims.y, depth = (int)dims.z;
  int64_t needed;
  // Each factor fits in 64 bits, since it multiplies at most two int-sized values, so only their
  // product needs the overflow check. For 512 x 512 x 1 RGB bytes the need is 786432; a larger
  // nbytes is accepted, a smaller one is not.
  if (__builtin_mul_overflow((int64_t)width * height, (int64_t)depth * sample.bytes, &needed) ||
      nbytes < needed)
    return false;
  const int64_t samples = needed / sample.bytes;
  if (nbytes > 0 && !data) return false;
  if (!GL::hasOpenGL20()) return false;

  // The new objects stay in locals until the upload has succeeded, so each failure below leaves
  // the previous texture and its description usable.
  GLuint buffer = 0, texture = 0;
  glGenBuffers(1, &buffer);
  glGenTextures(1, &texture);
  if (buffer && texture && Application::willReceiveGpuMemoryWarning(nbytes, __FILE__, __LINE__)) {
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &texture);
    return false;
  }

  bool uploaded = false;
  if (buffer && texture) {
    // Earlier errors must be drained, or the check after glBufferData would blame this allocation
    // for them.
    ClearGLErrors();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, nbytes, nullptr, GL_STREAM_DRAW);
    void* mapped = glGetError() == GL_NO_ERROR
                       ? glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY)
                       : nullptr;
    if (mapped) {
      if (nbytes > 0) memcpy(mapped, data, nbytes);
      // The buffer must be unmapped before OpenGL may read from it in the image call.
      glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
      const GLenum where = TargetOf(dims);
      glBindTexture(where, texture);
      // With an unpack buffer bound, the null data pointer means offset 0 in that buffer, not an
      // empty image. It also makes the size estimate 0, so the bytes already announced for the
      // buffer are not announced a second time.
      if (where == GL_TEXTURE_1D)
        uploaded = TexImage1d(where, 0, sample.internalFormat, width, 0, sample.format,
                              sample.type, nullptr);
      else if (where == GL_TEXTURE_2D)
        uploaded = TexImage2d(where, 0, sample.internalFormat, width, height, 0, sample.format,
                              sample.type, nullptr);
      else
        uploaded = TexImage3d(where, 0, sample.internalFormat, width, height, depth, 0,
                              sample.format, sample.type, nullptr);
    }
  }
  // Runs on success and failure alike: with a buffer still bound, later uploads would take their
  // client pointers as buffer offsets.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  if (!uploaded) {
    if (buffer) glDeleteBuffers(1, &buffer);
    if (texture) glDeleteTextures(1, &texture);
    PelyxCppLog("TEXTURE", "ERROR", "dim(%d,%d,%d) cannot fit on the GPU", width, height, depth);
    return false;
  }

  // Equal limits count as no range given. Bytes then get 0 to 1, and floats are scanned: 3, -1, 7
  // gives Min -1 and Max 7, and no samples give 0 and 0.
  if (vmin == vmax) {
    if (dtype == dtype_uint8) {
      vmin = 0;
      vmax = 1;
    } else {
      const float* values = (const float*)data;
      const float* end = values + samples;
      vmin = vmax = samples > 0 ? values[0] : 0;
      for (const float* v = values; v < end; v++) {
        vmin = std::min(vmin, (double)*v);
        vmax = std::max(vmax, (double)*v);
      }
    }
  }
  Min = vmin;
  Max = vmax;
  this->dtype = dtype;
  this->ndtype = ndtype;
  this->dims = dims;
  // The old objects are released only now, when their replacements are complete.
  if (bufferId) glDeleteBuffers(1, &bufferId);
  if (textureId) glDeleteTextures(1, &textureId);
  bufferId = buffer;
  textureId = texture;

  if (verbose && TargetOf(dims) != GL_TEXTURE_1D)
    PelyxCppLog("TEXTURE", "INFO",
                "dtype(0x%08x) ndtype(%d) dimension (%d,%d,%d) size(%s) transfered on GPU in %d "
                "msec",
                dtype, ndtype, width, height, depth,
                Utils::getStringFromByteSize((uint64_t)nbytes).c_str(), (int)(NowMs() - start));
  texCoordScale = Point(1, 1, 1);
  return true;
}

bool Texture::setData(SmartPtr<Image> image, bool verbose) {
  // The image must not be null; its first three extents become width, height and depth, and its
  // own vmin and vmax are passed on.
  const Point extents(image->dims[0], image->dims[1], image->dims[2]);
  return setData(image->dtype, image->ndtype, extents, image->data.getSize(),
                 image->data.getData(), image->vmin, image->vmax, verbose);
}

// ---------------------------------------------------------------- binding and read-back

bool Texture::bind(int unit) {
  if (!textureId || !GL::hasOpenGL20()) return false;
  const GLenum where = TargetOf(dims);
  glActiveTexture(GL_TEXTURE0 + unit);
  // The client unit is switched too, so a following GL::setTexCoordPointer feeds the same unit.
  glClientActiveTexture(GL_TEXTURE0 + unit);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(where, textureId);
  glTexParameteri(where, GL_TEXTURE_MAG_FILTER, filter);
  // Only level 0 is uploaded, so the minifying filter must be one without mipmaps; under OpenGL's
  // default filter the texture would count as incomplete. Setting the parameters at each bind lets
  // changed members take effect.
  glTexParameteri(where, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(where, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(where, GL_TEXTURE_WRAP_T, wrap);
  if (where == GL_TEXTURE_3D) glTexParameteri(where, GL_TEXTURE_WRAP_R, wrap);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
  glEnable(where);
  return true;
}

bool Texture::unbind(int unit) {
  if (!GL::hasOpenGL20()) return true;
  glActiveTexture(GL_TEXTURE0 + unit);
  glClientActiveTexture(GL_TEXTURE0 + unit);
  // Switches off the target that the current extents select, so new data of another dimensionality
  // should not be set between bind and unbind. The texture stays attached to the unit, which stays
  // active.
  glDisable(TargetOf(dims));
  return true;
}

const void* Texture::map() {
  if (!bufferId || !GL::hasOpenGL20()) return nullptr;
  // Reads the pixel buffer kept from the upload, not the texture. The pointer is valid until
  // unmap, and the buffer stays bound as pack buffer until then.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, bufferId);
  return glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
}

void Texture::unmap(const void* mapped) {
  if (!bufferId || !GL::hasOpenGL20()) return;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, bufferId);
  glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  // A pack buffer left bound would take every later read-back into client memory.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

// ---------------------------------------------------------------- texture images

// Asks the application for the texel bytes, then issues call; true when OpenGL took it.
template <class Call>
static bool IssueTexImage(int64_t bytes, int line, Call call) {
  // The question takes an int, so larger sizes are capped: 1024 x 1024 x 1024 floats are
  // 4294967296 bytes and are announced as INT_MAX.
  if (Application::willReceiveGpuMemoryWarning((int)std::min<int64_t>(bytes, INT_MAX), __FILE__,
                                               line))
    return false;
  // Leaves only errors raised by the call itself for the check that follows.
  ClearGLErrors();
  call();
  return glGetError() == GL_NO_ERROR;
}

bool Texture::TexImage1d(unsigned target, int level, int internalFormat, int width, int border,
                         unsigned format, unsigned type, const void* data) {
  const int64_t bytes = estimateGpuSize(target, level, internalFormat, width, 1, 1, border,
                                        format, type, data);
  return IssueTexImage(bytes, __LINE__, [&] {
    glTexImage1D(target, level, internalFormat, width, border, format, type, data);
  });
}

bool Texture::TexImage2d(unsigned target, int level, int internalFormat, int width, int height,
                         int border, unsigned format, unsigned type, const void* data) {
  const int64_t bytes = estimateGpuSize(target, level, internalFormat, width, height, 1, border,
                                        format, type, data);
  return IssueTexImage(bytes, __LINE__, [&] {
    glTexImage2D(target, level, internalFormat, width, height, border, format, type, data);
  });
}

bool Texture::TexImage3d(unsigned target, int level, int internalFormat, int width, int height,
                         int depth, int border, unsigned format, unsigned type,
                         const void* data) {
  // glTexImage3D is reached through the extension loader, so it needs this test, unlike the 1-D
  // and 2-D calls.
  if (!GL::hasOpenGL20()) return false;
  const int64_t bytes = estimateGpuSize(target, level, internalFormat, width, height, depth,
                                        border, format, type, data);
  return IssueTexImage(bytes, __LINE__, [&] {
    glTexImage3D(target, level, internalFormat, width, height, depth, border, format, type,
                 data);
  });
}

int64_t Texture::estimateGpuSize(unsigned target, int level, int internalFormat, int width,
                                 int height, int depth, int border, unsigned format,
                                 unsigned type, const void* data) {
  // Null data brings no texels from client memory and counts as 0, before the format is looked at.
  if (!data) return 0;
  // Widening the first factor keeps the product out of int range limits: 2048 x 2048 x 1024 texels
  // are 4294967296.
  const int64_t n = (int64_t)width * height * depth;
  if (type == GL_UNSIGNED_BYTE && format == GL_RGB) return 3 * n;
  if (type == GL_UNSIGNED_BYTE && format == GL_RGBA) return 4 * n;
  if (type == GL_UNSIGNED_BYTE && format == GL_LUMINANCE) return n;
  if (type == GL_FLOAT && format == GL_LUMINANCE) return 4 * n;
  // Reached only with data in a format and type pair not listed above; should the assertion
  // return, the estimate is 0.
  PelyxAssert(false);
  return 0;
}

}  // namespace PelyxCpp
