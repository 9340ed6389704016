/*
 * Uploads known texels through Texture and asks OpenGL what it ended up holding. In the upload
 * tests, data goes in through setData, bind puts the texture on a unit, and glGetTexImage or a
 * state query reads the result back. Those queries look at the active unit, so bind has to come
 * before them. The refusal tests first store a good texture, then check that a failed setData
 * leaves it in place and logs nothing. The size estimate at the end takes plain arguments and runs
 * without the OpenGL fixture.
 */
#include "pelyxcpp/opengl/pelyx_texture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pelyx_gl_fixture.h"
#include "pelyx_hook_recorder.h"

using namespace PelyxCpp;

namespace {

const int uint8 = 8, float32 = 0x10020;

// The factor 7 is odd, so the bytes run through 256 different values before they repeat. A shifted
// row or a swapped channel therefore shows up in a comparison. Ramp(3) gives 3, 10, 17.
std::vector<unsigned char> Ramp(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; i++) bytes[i] = (unsigned char)(i * 7 + 3);
  return bytes;
}

// Works for any single-integer state, so the tests also pass GL_ACTIVE_TEXTURE to learn which unit
// is selected.
GLenum BoundTarget(GLenum binding) {
  GLint name = 0;
  glGetIntegerv(binding, &name);
  return name;
}

// The texels of the texture bound to target on the active unit, read as format and type.
std::vector<unsigned char> TexImage(GLenum target, GLenum format, GLenum type, size_t bytes) {
  // OpenGL does not know the size of this buffer, so bytes must cover the whole level in the given
  // format and type. With the default pack alignment of 4, rows whose length is a multiple of four
  // bytes, as in these tests, come back without padding.
  std::vector<unsigned char> texels(bytes);
  glGetTexImage(target, 0, format, type, texels.data());
  return texels;
}

}  // namespace

using TextureTest = GlFixture;

// The third extent decides first: (64,1,8) becomes a 3D texture although its y is 1. With z at 1,
// a y above 1 gives 2D, and (256,1,1) gives 1D.
TEST_F(TextureTest, TargetFollowsTheExtents) {
  const struct {
    Point dims;
    GLenum target, binding;
  } cases[] = {{Point(256, 1, 1), GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D},
               {Point(64, 64, 1), GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D},
               {Point(64, 1, 8), GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D}};
  for (const auto& c : cases) {
    const size_t n = (size_t)(c.dims.x * c.dims.y * c.dims.z);
    const std::vector<unsigned char> bytes = Ramp(n);
    SmartPtr<Texture> texture = new Texture;
    ASSERT_TRUE(texture->setData(uint8, 1, c.dims, (int)n, bytes.data(), 0, 0, false));
    ASSERT_TRUE(texture->bind(0));
    // Binding also enables the target and unbinding disables it again, so both ends of the pair
    // are checked through glIsEnabled.
    EXPECT_TRUE(glIsEnabled(c.target)) << c.target;
    EXPECT_EQ(BoundTarget(c.binding), texture->textureId);
    EXPECT_EQ(TexImage(c.target, GL_LUMINANCE, GL_UNSIGNED_BYTE, n), bytes);
    EXPECT_TRUE(texture->unbind(0));
    EXPECT_FALSE(glIsEnabled(c.target));
  }
}

// The value range 2 to 9 is passed with each upload, yet the texels must come back unscaled. Three
// channels give 16 * 8 * 3 = 384 bytes.
TEST_F(TextureTest, UploadKeepsTheBytesAndTheFields) {
  const struct {
    int ndtype;
    GLenum format;
  } cases[] = {{1, GL_LUMINANCE}, {3, GL_RGB}, {4, GL_RGBA}};
  for (const auto& c : cases) {
    const size_t n = 16 * 8 * c.ndtype;
    const std::vector<unsigned char> bytes = Ramp(n);
    SmartPtr<Texture> texture = new Texture;
    ASSERT_TRUE(texture->setData(uint8, c.ndtype, Point(16, 8, 1), (int)n, bytes.data(), 2, 9,
                                 false));
    EXPECT_EQ(texture->dtype, uint8);
    EXPECT_EQ(texture->ndtype, c.ndtype);
    EXPECT_EQ(texture->dims.x, 16);
    EXPECT_EQ(texture->dims.y, 8);
    ASSERT_TRUE(texture->bind(1));
    EXPECT_EQ(TexImage(GL_TEXTURE_2D, c.format, GL_UNSIGNED_BYTE, n), bytes);
    // The mapped pointer must expose the same bytes as the texture, and it has to be copied out
    // before unmap takes it back.
    const unsigned char* mapped = (const unsigned char*)texture->map();
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(mapped, mapped + n), bytes);
    texture->unmap(mapped);
    texture->unbind(1);
  }
}

// A format that cannot be uploaded must fail before the stored texture is replaced. The name, the
// channel count and the texels are compared, so a half-finished replacement would be noticed.
TEST_F(TextureTest, RefusedFormatsKeepTheOldTexture) {
  const std::vector<unsigned char> old = Ramp(64);
  SmartPtr<Texture> texture = new Texture;
  ASSERT_TRUE(texture->setData(uint8, 1, Point(8, 8, 1), 64, old.data(), 0, 0, false));
  const unsigned int oldName = texture->textureId;
  // 1024 bytes for 64 texels leave 16 bytes per texel, far more than the old texture needed, and
  // the value 0xee differs from the old ramp, so a mistaken upload would show in the texels.
  const std::vector<unsigned char> other(1024, 0xee);
  const struct {
    int dtype, ndtype;
  } refused[] = {{uint8, 2}, {uint8, 0}, {16, 1}, {16, 3}, {0x10010, 1}, {0, 1}};
  for (const auto& r : refused) {
    // The last argument asks for the log line, so an empty capture means that the refused call
    // printed nothing even when it was told to be verbose.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(texture->setData(r.dtype, r.ndtype, Point(8, 8, 1), 1024, other.data(), 0, 0,
                                  true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(texture->textureId, oldName);
    EXPECT_EQ(texture->ndtype, 1);
    ASSERT_TRUE(texture->bind(0));
    EXPECT_EQ(TexImage(GL_TEXTURE_2D, GL_LUMINANCE, GL_UNSIGNED_BYTE, 64), old);
  }
}

// Each row breaks one rule about extents, byte count or pointer. The size needed is the product of
// the extents times the texel size, and it must be computed without overflow before the data is
// touched.
TEST_F(TextureTest, ShortOrMalformedInputIsRefused) {
  const std::vector<unsigned char> old = Ramp(64);
  SmartPtr<Texture> texture = new Texture;
  ASSERT_TRUE(texture->setData(uint8, 1, Point(8, 8, 1), 64, old.data(), 0, 0, false));
  const unsigned int oldName = texture->textureId;
  // Heap buffers of exactly the given size, so a read past one is caught.
  std::vector<float> shortFloats(16, 1.5f);
  // 191 bytes, where 8 * 8 texels of three channels need 192.
  std::vector<unsigned char> rgb(8 * 8 * 3 - 1, 1);
  // The 16 floats hold 64 bytes, while 64 * 64 floats need 16384, and 8 * 8 floats counted as one
  // channel still need 256. The extents of 2e9 each fit an int, but their product of 8e27 does not
  // fit 64 bits. Zero extents need 0 bytes, so there the size of -1 is what is wrong.
  const struct {
    const char* what;
    int dtype, ndtype;
    Point dims;
    int nbytes;
    const void* data;
  } cases[] = {
      {"floats short of the extents", float32, 1, Point(64, 64, 1), 16 * 4, shortFloats.data()},
      {"three-component floats count one channel", float32, 3, Point(8, 8, 1), 16 * 4,
       shortFloats.data()},
      {"bytes one short", uint8, 3, Point(8, 8, 1), (int)rgb.size(), rgb.data()},
      {"negative extent", uint8, 1, Point(-4, 4, 1), 64, old.data()},
      {"extent not finite", uint8, 1, Point(NAN, 4, 1), 64, old.data()},
      {"extent beyond an int", uint8, 1, Point(4, 1e10, 1), 64, old.data()},
      {"product beyond 64 bits", float32, 1, Point(2e9, 2e9, 2e9), 64, old.data()},
      {"no data", uint8, 1, Point(8, 8, 1), 64, nullptr},
      {"negative size", uint8, 1, Point(0, 0, 0), -1, old.data()},
  };
  for (const auto& c : cases) {
    // Refused before OpenGL sees it: no buffer is made, so no failure is logged.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(texture->setData(c.dtype, c.ndtype, c.dims, c.nbytes, c.data, 5, 5, true))
        << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    // Some rows use the old extents themselves, so the unchanged name is what proves that nothing
    // was replaced.
    EXPECT_EQ(texture->textureId, oldName) << c.what;
    EXPECT_EQ(texture->dims.x, 8) << c.what;
  }
}

// Floats are stored as luminance whatever ndtype says: 4 * 4 * 3 texels with ndtype 3 take 48
// floats, not 144. The values run from -7.5 to 47 - 7.5 = 39.5, and each is exact in binary, so
// equality is a fair comparison.
TEST_F(TextureTest, FloatsUploadAsOneChannel) {
  std::vector<float> values(4 * 4 * 3);
  for (size_t i = 0; i < values.size(); i++) values[i] = (float)i - 7.5f;
  SmartPtr<Texture> texture = new Texture;
  ASSERT_TRUE(texture->setData(float32, 3, Point(4, 4, 3), (int)(values.size() * 4),
                               values.data(), 0, 0, false));
  ASSERT_TRUE(texture->bind(0));
  GLint internalFormat = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
  EXPECT_EQ(internalFormat, GL_LUMINANCE32F_ARB);
  std::vector<float> back(values.size());
  glGetTexImage(GL_TEXTURE_3D, 0, GL_LUMINANCE, GL_FLOAT, back.data());
  EXPECT_EQ(back, values);
  EXPECT_EQ(texture->Min, -7.5);
  EXPECT_EQ(texture->Max, 39.5);
}

// Bounds that differ are stored as given. Equal bounds mean that no range was chosen: bytes then
// get 0 to 1, and floats get the smallest and largest value found, here -2 and 8. The pair -1, -1
// shows that equality counts, not zero.
TEST_F(TextureTest, ValueRange) {
  const std::vector<unsigned char> bytes = Ramp(16);
  const float floats[16] = {3, -2, 8, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const struct {
    int dtype;
    double vmin, vmax, Min, Max;
  } cases[] = {{uint8, 5, 5, 0, 1},    {float32, 5, 5, -2, 8},  {uint8, 0, 10, 0, 10},
               {float32, 0, 10, 0, 10}, {float32, -1, -1, -2, 8}};
  for (const auto& c : cases) {
    SmartPtr<Texture> texture = new Texture;
    const void* data = c.dtype == uint8 ? (const void*)bytes.data() : (const void*)floats;
    const int nbytes = c.dtype == uint8 ? 16 : 64;
    ASSERT_TRUE(texture->setData(c.dtype, 1, Point(4, 4, 1), nbytes, data, c.vmin, c.vmax, false));
    EXPECT_EQ(texture->Min, c.Min) << c.dtype << " " << c.vmin;
    EXPECT_EQ(texture->Max, c.Max) << c.dtype << " " << c.vmin;
  }
}

// Both logged shapes hold 16384 bytes, 64 * 64 * 4 and 16 * 16 * 16 * 4, hence 16kb in each line.
// The one-dimensional upload stays silent although verbose is set.
TEST_F(TextureTest, VerboseUploadsLogAllButOneDimensional) {
  const std::vector<unsigned char> bytes = Ramp(64 * 64 * 4);
  const struct {
    Point dims;
    const char* line;  // empty: no line
  } cases[] = {
      {Point(256, 1, 1), ""},
      {Point(64, 64, 1), "dtype(0x00000008) ndtype(4) dimension (64,64,1) size(16kb) transfered "
                         "on GPU in "},
      {Point(16, 16, 16), "dtype(0x00000008) ndtype(4) dimension (16,16,16) size(16kb) "
                          "transfered on GPU in "}};
  for (const auto& c : cases) {
    SmartPtr<Texture> texture = new Texture;
    const int nbytes = (int)(c.dims.x * c.dims.y * c.dims.z * 4);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(texture->setData(uint8, 4, c.dims, nbytes, bytes.data(), 0, 0, true));
    const std::string out = testing::internal::GetCapturedStdout();
    if (!*c.line) {
      EXPECT_EQ(out, "");
      continue;
    }
    // The elapsed time varies from run to run, so the text on both sides of it is matched and the
    // number itself is left out.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find(" TEXTURE  INFO "), std::string::npos) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(out.find(" msec\n"), std::string::npos) << out;
  }
}

// While a pixel pack buffer is bound, OpenGL takes the pointer given to a read as an offset into
// that buffer. Both a frame read and a texture read after map and unmap must therefore still fill
// ordinary memory.
TEST_F(TextureTest, ReadBackAfterMapReachesClientMemory) {
  const std::vector<unsigned char> bytes = Ramp(64);
  SmartPtr<Texture> texture = new Texture;
  ASSERT_TRUE(texture->setData(uint8, 1, Point(8, 8, 1), 64, bytes.data(), 0, 0, false));
  texture->unmap(texture->map());
  gl.clearColorBuffer(Color(1, 0, 0, 1));
  EXPECT_EQ(readFrame().at(10, 10), (Rgba{255, 0, 0, 255}));
  ASSERT_TRUE(texture->bind(0));
  EXPECT_EQ(TexImage(GL_TEXTURE_2D, GL_LUMINANCE, GL_UNSIGNED_BYTE, 64), bytes);
}

// Unit 2 is selected first so that a failed bind(0) can be seen to leave the active unit alone.
// unbind(1) succeeds even without a texture, and it does select its unit.
TEST_F(TextureTest, EmptyTextureNeitherBindsNorMaps) {
  SmartPtr<Texture> texture = new Texture;
  EXPECT_EQ(texture->envMode, Texture::Replace);
  EXPECT_EQ(texture->texCoordScale.x, 1);
  glActiveTexture(GL_TEXTURE2);
  EXPECT_FALSE(texture->bind(0));
  EXPECT_EQ(BoundTarget(GL_ACTIVE_TEXTURE), (GLenum)GL_TEXTURE2);
  EXPECT_EQ(texture->map(), nullptr);
  EXPECT_TRUE(texture->unbind(1));
  EXPECT_EQ(BoundTarget(GL_ACTIVE_TEXTURE), (GLenum)GL_TEXTURE1);
}

// The fields are changed after setData, so bind has to hand them to OpenGL. A 3D texture is used
// because the third wrap direction matters there, and the queries rely on unit 3 still being
// active.
TEST_F(TextureTest, BindSetsFilterWrapAndMode) {
  const std::vector<unsigned char> bytes = Ramp(4 * 4 * 4);
  SmartPtr<Texture> texture = new Texture;
  ASSERT_TRUE(texture->setData(uint8, 1, Point(4, 4, 4), 64, bytes.data(), 0, 0, false));
  texture->filter = GL_NEAREST;
  texture->wrap = GL_REPEAT;
  texture->envMode = Texture::Modulate;
  ASSERT_TRUE(texture->bind(3));
  EXPECT_EQ(BoundTarget(GL_ACTIVE_TEXTURE), (GLenum)GL_TEXTURE3);
  GLint value = 0;
  glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &value);
  EXPECT_EQ(value, GL_NEAREST);
  glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, &value);
  EXPECT_EQ(value, GL_REPEAT);
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &value);
  EXPECT_EQ(value, GL_MODULATE);
  texture->unbind(3);
}

// The Image overload takes type, extents and range from the image. The range 1 to 7 differs in its
// bounds, so it reaches Min and Max unchanged, while the samples, up to 10 * 23 = 230, are
// uploaded as they are.
TEST_F(TextureTest, ImageUploadsItsSamplesAndRange) {
  SmartPtr<Image> image = new Image;
  image->dtype = uint8;
  image->ndtype = 3;
  image->dims = PelyxPoint{{4, 2, 1, 1, 1}};
  image->vmin = 1;
  image->vmax = 7;
  ASSERT_TRUE(image->data.resize(4 * 2 * 3, __FILE__, __LINE__));
  for (int i = 0; i < 24; i++) image->data.data[i] = (unsigned char)(10 * i);
  SmartPtr<Texture> texture = new Texture;
  ASSERT_TRUE(texture->setData(image, false));
  EXPECT_EQ(texture->Min, 1);
  EXPECT_EQ(texture->Max, 7);
  EXPECT_EQ(texture->dims.y, 2);
  ASSERT_TRUE(texture->bind(0));
  EXPECT_EQ(TexImage(GL_TEXTURE_2D, GL_RGB, GL_UNSIGNED_BYTE, 24),
            std::vector<unsigned char>(image->data.data, image->data.data + 24));

  SmartPtr<Image> empty = new Image;
  EXPECT_FALSE(texture->setData(empty, false)) << "an image without a type";
}

// The arguments follow glTexImage3D, so the extents are 2, 3 and 4 and there are 24 texels; as
// floats they take 96 bytes. A null pointer counts as 0. Since pixel is a single int, the estimate
// must not read texels through it.
TEST(TextureSizeTest, EstimateOfClientTexels) {
  const int pixel = 0;
  const struct {
    GLenum format, type;
    int64_t bytes;
  } cases[] = {{GL_RGB, GL_UNSIGNED_BYTE, 3 * 24},
               {GL_RGBA, GL_UNSIGNED_BYTE, 4 * 24},
               {GL_LUMINANCE, GL_UNSIGNED_BYTE, 24},
               {GL_LUMINANCE, GL_FLOAT, 4 * 24}};
  for (const auto& c : cases) {
    EXPECT_EQ(Texture::estimateGpuSize(GL_TEXTURE_3D, 0, 4, 2, 3, 4, 0, c.format, c.type, &pixel),
              c.bytes);
    EXPECT_EQ(Texture::estimateGpuSize(GL_TEXTURE_3D, 0, 4, 2, 3, 4, 0, c.format, c.type, nullptr),
              0);
  }
  // A death test matches its pattern against standard error, so the logger is switched first. The
  // statement runs in a child process, which leaves the logger of the other tests as it was.
  EXPECT_DEATH(PelyxLog = StderrLog; Texture::estimateGpuSize(GL_TEXTURE_2D, 0, 4, 2, 2, 1, 0, GL_BGRA,
                                        GL_UNSIGNED_BYTE, &pixel),
               "false");
}
