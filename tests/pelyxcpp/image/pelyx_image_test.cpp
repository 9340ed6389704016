#include "pelyxcpp/image/pelyx_image.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <functional>

#include <random>
#include <string>
#include <vector>

#include "pelyx_image_support.h"
#include "pelyx_test_support.h"

using PelyxCpp::Image;
using PelyxCpp::MemoryBlock;

namespace {

const int kUint8 = 8;
const int kFloat32 = 0x10020;

void Fill(MemoryBlock* block, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(block->resize((int)bytes.size(), __FILE__, __LINE__));
  if (!bytes.empty()) memcpy(block->data, bytes.data(), bytes.size());
}

std::vector<uint8_t> Bytes(const MemoryBlock& block) {
  return std::vector<uint8_t>(block.data, block.data + block.size);
}

std::vector<uint8_t> Zeros(int n) { return std::vector<uint8_t>((size_t)n, 0); }

std::vector<uint8_t> RandomBytes(int n) {
  std::mt19937 random(17);
  std::vector<uint8_t> bytes((size_t)n);
  for (uint8_t& byte : bytes) byte = (uint8_t)random();
  return bytes;
}

std::vector<uint8_t> SmoothUint8(int width, int height) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      bytes.push_back((uint8_t)(128 + 90 * sin(x / 11.0) * cos(y / 13.0)));
  return bytes;
}

std::vector<uint8_t> SmoothFloat32(int width, int height) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const float value = (float)(300.0 * sin(x / 9.0) * cos(y / 7.0));
      const uint8_t* word = (const uint8_t*)&value;
      bytes.insert(bytes.end(), word, word + 4);
    }
  return bytes;
}

// Whether decoded is within the codec's loss of original: exact for lossless codecs, jpg within
// 8 per sample (mean at most 1.5), exr within each value's half-float rounding.
::testing::AssertionResult WithinTolerance(const std::string& codec, int dtype,
                                           const std::vector<uint8_t>& original,
                                           const std::vector<uint8_t>& decoded) {
  if (decoded.size() != original.size())
    return ::testing::AssertionFailure() << "decoded " << decoded.size() << " bytes of "
                                         << original.size();
  if (codec == "jpg" && dtype == kUint8) {
    double total = 0;
    for (size_t i = 0; i < original.size(); i++) {
      const int error = abs((int)decoded[i] - (int)original[i]);
      if (error > 8) return ::testing::AssertionFailure() << "sample " << i << " off by " << error;
      total += error;
    }
    if (total / original.size() > 1.5) return ::testing::AssertionFailure() << "mean error";
    return ::testing::AssertionSuccess();
  }
  if (codec == "exr" && dtype == kFloat32) {
    for (size_t i = 0; i < original.size(); i += 4) {
      float a, b;
      memcpy(&a, &original[i], 4);
      memcpy(&b, &decoded[i], 4);
      if (fabs(a - b) > ldexp(fabs(a), -11) + ldexp(1.0, -24))
        return ::testing::AssertionFailure() << a << " became " << b;
    }
    return ::testing::AssertionSuccess();
  }
  if (decoded != original) return ::testing::AssertionFailure() << "bytes differ";
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- record

TEST(ImageTest, NewImageIsEmpty) {
  Image image;
  EXPECT_EQ(image.dtype, 0);
  EXPECT_EQ(image.ndtype, 0);
  for (int axis = 0; axis < 5; axis++) EXPECT_EQ(image.dims[axis], 0);
  EXPECT_EQ(image.data.size, 0);
  EXPECT_EQ(image.data.capacity, 0);
  EXPECT_EQ(image.data.data, nullptr);
  EXPECT_EQ(image.mask.capacity, 0);
  EXPECT_EQ(image.vmin, 0);
  EXPECT_EQ(image.vmax, 0);
}

// ---------------------------------------------------------------- transfer encoding

// Each block goes through compress and back through uncompress: encoded ones are strictly
// shorter, refused ones exact copies that uncompress copies back without consulting the codec.
TEST(ImageTest, CompressEncodesOrCopiesAndUncompressRestores) {
  const struct {
    const char* name;
    const char* codec;
    int dtype, ndtype;
    PelyxPoint dims;
    std::vector<uint8_t> samples;
    bool encoded;
  } rows[] = {
      {"zeros", "zip", kUint8, 1, P(4096, 1, 1, 1, 1), Zeros(4096), true},
      {"random bytes", "zip", kUint8, 1, P(4096, 1, 1, 1, 1), RandomBytes(4096), false},
      {"unknown codec", "nonsense", kUint8, 1, P(4096, 1, 1, 1, 1), Zeros(4096), false},
      {"validity bits", "jpg", 1, 1, P(4096, 1, 1, 1, 1), Zeros(512), false},
      {"smooth uint8", "jpg", kUint8, 1, P(64, 64, 1, 1, 1), SmoothUint8(64, 64), true},
      {"smooth float32", "exr", kFloat32, 1, P(64, 64, 1, 1, 1), SmoothFloat32(64, 64), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryBlock input, payload, output;
    Fill(&input, row.samples);
    ASSERT_TRUE(Image::compress(row.codec, row.dtype, row.ndtype, row.dims, &input, &payload));
    if (row.encoded) {
      EXPECT_LT(payload.size, input.size);
    } else {
      EXPECT_EQ(Bytes(payload), row.samples);
    }
    ASSERT_TRUE(output.resize(input.size, __FILE__, __LINE__));
    // A copied payload needs no codec: a name that no codec knows must do.
    const char* decoder = row.encoded ? row.codec : "nonsense";
    ASSERT_TRUE(Image::uncompress(decoder, row.dtype, row.ndtype, row.dims, &payload, &output));
    EXPECT_TRUE(WithinTolerance(row.codec, row.dtype, row.samples, Bytes(output)));
  }
}

TEST(ImageTest, ZipPayloadIsAPlainZlibStream) {
  MemoryBlock input, payload;
  Fill(&input, Zeros(4096));
  ASSERT_TRUE(Image::compress("zip", kUint8, 1, P(4096, 1, 1, 1, 1), &input, &payload));
  std::vector<uint8_t> inflated(4096);
  uLongf length = (uLongf)inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &length, payload.data, (uLong)payload.size), Z_OK);
  EXPECT_EQ(length, 4096u);
  EXPECT_EQ(inflated, Zeros(4096));
}

TEST(ImageTest, UncompressRefusesPayloadsThatDoNotDecodeToTheOutput) {
  MemoryBlock input, zipped;
  Fill(&input, Zeros(4096));
  ASSERT_TRUE(Image::compress("zip", kUint8, 1, P(4096, 1, 1, 1, 1), &input, &zipped));
  std::vector<uint8_t> damaged = Bytes(zipped);
  damaged[damaged.size() / 2] ^= 0xFF;
  damaged.back() ^= 0xFF;  // the stream's checksum
  const struct {
    const char* name;
    std::vector<uint8_t> payload;
    int output_size;
  } rows[] = {
      {"one byte longer than the output", Zeros(4097), 4096},
      {"damaged zip stream", damaged, 4096},
      {"inflates short", Bytes(zipped), 4100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryBlock payload, output;
    Fill(&payload, row.payload);
    ASSERT_TRUE(output.resize(row.output_size, __FILE__, __LINE__));
    EXPECT_FALSE(Image::uncompress("zip", kUint8, 1, P(row.output_size, 1, 1, 1, 1), &payload,
                                   &output));
  }
}

}  // namespace

// ---------------------------------------------------------------- operations

namespace {

using image_support::Logged;
using image_support::MakeImage;
using image_support::MaskBytes;
using image_support::Samples;
using PelyxCpp::SmartPtr;

const int kUint16 = 16;

SmartPtr<Image> Row(std::vector<uint8_t> samples) {
  return MakeImage(kUint8, 1, P((int)samples.size(), 1, 1, 1, 1), samples);
}

// Samples 0 to 15 of a 4 x 4 grey image: sample (x, y) is 4y + x.
SmartPtr<Image> Square() {
  std::vector<uint8_t> samples;
  for (int i = 0; i < 16; i++) samples.push_back((uint8_t)i);
  return MakeImage(kUint8, 1, P(4, 4, 1, 1, 1), samples);
}

std::vector<float> FloatSamples(std::vector<float> values) { return values; }

TEST(ImageOperationTest, EdgeCases) {
  const float nan = NAN;
  const struct {
    const char* name;
    std::function<SmartPtr<Image>()> run;
    PelyxPoint dims;
    std::vector<uint8_t> samples;
  } rows[] = {
      {"crop to x 1..2, y 1..2",
       [] {
         SmartPtr<Image> image = Square();
         image->crop(B(P(1, 1), P(2, 2)));
         return image;
       },
       P(2, 2, 1, 1, 1), {5, 6, 9, 10}},
      {"crop with the invalid box",
       [] {
         SmartPtr<Image> image = Square();
         image->crop(PelyxCreateInvalidBox());
         return image;
       },
       P(0, 0, 0, 0, 0), {}},
      {"crop missing the image on x only",
       [] {
         SmartPtr<Image> image = Square();
         image->crop(B(P(5, 0), P(7, 3)));
         return image;
       },
       P(0, 0, 0, 0, 0), {}},
      {"mirror of an even row",
       [] {
         SmartPtr<Image> image = Row({1, 2, 3, 4});
         image->mirror(0);
         return image;
       },
       P(4, 1, 1, 1, 1), {4, 3, 2, 1}},
      {"mirror of an odd row",
       [] {
         SmartPtr<Image> image = Row({1, 2, 3, 4, 5});
         image->mirror(0);
         return image;
       },
       P(5, 1, 1, 1, 1), {5, 4, 3, 2, 1}},
      {"mirror along axis 5 does nothing",
       [] {
         SmartPtr<Image> image = Row({1, 2, 3});
         image->mirror(5);
         return image;
       },
       P(3, 1, 1, 1, 1), {1, 2, 3}},
      {"cast of float32 0, 0.5, 1 and NaN",
       [nan] {
         SmartPtr<Image> image = MakeImage(kFloat32, 1, P(4, 1, 1, 1, 1),
                                           FloatSamples({0, 0.5f, 1, nan}));
         EXPECT_TRUE(image->cast(kUint8));
         return image;
       },
       P(4, 1, 1, 1, 1), {0, 127, 255, 0}},
      {"cast of a constant float32 image",
       [] {
         SmartPtr<Image> image = MakeImage(kFloat32, 1, P(2, 1, 1, 1, 1), FloatSamples({3, 3}));
         EXPECT_TRUE(image->cast(kUint8));
         return image;
       },
       P(2, 1, 1, 1, 1), {0, 0}},
      {"cast of uint16 4095 and 4096",
       [] {
         SmartPtr<Image> image =
             MakeImage(kUint16, 1, P(2, 1, 1, 1, 1), std::vector<uint16_t>{4095, 4096});
         EXPECT_TRUE(image->cast(kUint8));
         return image;
       },
       P(2, 1, 1, 1, 1), {255, 0}},
      {"cast of uint8 to uint8 is refused",
       [] {
         SmartPtr<Image> image = Row({7, 8});
         EXPECT_FALSE(image->cast(kUint8));
         return image;
       },
       P(2, 1, 1, 1, 1), {7, 8}},
      {"paste of a row",
       [] {
         SmartPtr<Image> image = Square();
         EXPECT_TRUE(image->paste(MakeImage(kUint8, 1, P(4, 1, 1, 1, 1),
                                            std::vector<uint8_t>{90, 91, 92, 93}),
                                  B(P(0, 2), P(3, 2))));
         return image;
       },
       P(4, 4, 1, 1, 1), {0, 1, 2, 3, 4, 5, 6, 7, 90, 91, 92, 93, 12, 13, 14, 15}},
      {"downSample of 5 samples",
       [] { return Row({10, 11, 12, 13, 14})->downSample(0); }, P(2, 1, 1, 1, 1), {10, 12}},
      {"upSample of a b", [] { return Row({1, 2})->upSample(0); }, P(4, 1, 1, 1, 1),
       {1, 1, 2, 2}},
      {"first half of a split of 5", [] { return Row({0, 1, 2, 3, 4})->split(0).first; },
       P(2, 1, 1, 1, 1), {0, 1}},
      {"second half of a split of 5", [] { return Row({0, 1, 2, 3, 4})->split(0).second; },
       P(2, 1, 1, 1, 1), {2, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SmartPtr<Image> image = row.run();
    ASSERT_TRUE(image);
    EXPECT_TRUE(PelyxPointEquals(image->dims, row.dims));
    EXPECT_EQ(Samples<uint8_t>(*image), row.samples);
  }
}

TEST(ImageOperationTest, CropOfTheWholeImageKeepsItsBlock) {
  SmartPtr<Image> image = Square();
  const unsigned char* block = image->data.data;
  image->crop(B(P(-3, -3, -1, -1, -1), P(10, 10, 5, 5, 5)));
  EXPECT_EQ(image->data.data, block);
  EXPECT_EQ(Samples<uint8_t>(*image), Samples<uint8_t>(*Square()));
}

TEST(ImageOperationTest, CropCutsTheMaskWithTheSamples) {
  SmartPtr<Image> image = Square();
  ASSERT_TRUE(image->mask.resize(2, __FILE__, __LINE__));
  image->mask.data[0] = 0x20;  // sample 5 = (1, 1)
  image->mask.data[1] = 0x04;  // sample 10 = (2, 2)
  image->crop(B(P(1, 1), P(2, 2)));
  EXPECT_EQ(MaskBytes(*image), (std::vector<uint8_t>{0x09}));
}

TEST(ImageOperationTest, RefusedOperationsLeaveTheImageAlone) {
  SmartPtr<Image> image = Square();
  const struct {
    const char* name;
    SmartPtr<Image> source;
    PelyxBox box;
    const char* message;
  } rows[] = {
      {"other type", MakeImage(kUint16, 1, P(4, 1, 1, 1, 1), std::vector<uint16_t>(4)),
       B(P(0, 0), P(3, 0)), "Image::paste incompatible src/dest dtype/ndtype"},
      {"not contiguous", MakeImage(kUint8, 1, P(2, 2, 1, 1, 1), std::vector<uint8_t>(4)),
       B(P(1, 1), P(2, 2)), "Image::paste source region is not memory contiguos"},
      {"past the last row", MakeImage(kUint8, 1, P(4, 2, 1, 1, 1), std::vector<uint8_t>(8)),
       B(P(0, 3), P(3, 4)), "Image::paste box is not inside the destination image"},
      {"before the first sample", MakeImage(kUint8, 1, P(2, 1, 1, 1, 1), std::vector<uint8_t>(2)),
       B(P(-1, 0), P(0, 0)), "Image::paste box is not inside the destination image"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bool pasted = true;
    const std::string log = Logged([&] { pasted = image->paste(row.source, row.box); });
    EXPECT_FALSE(pasted);
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find(row.message), std::string::npos) << log;
    EXPECT_EQ(Samples<uint8_t>(*image), Samples<uint8_t>(*Square()));
  }
  EXPECT_FALSE(Row({1})->downSample(0));
  for (int axis : {-1, 5}) {
    EXPECT_FALSE(image->downSample(axis));
    EXPECT_FALSE(image->upSample(axis));
    EXPECT_FALSE(image->split(axis).first);
    EXPECT_FALSE(image->split(axis).second);
  }
}

// A 4 x 3 x 5 uint16 volume whose sample at (x, y, z) is x + 10y + 100z, valid where x + y + z
// is even.
SmartPtr<Image> Volume() {
  std::vector<uint16_t> samples;
  std::vector<uint8_t> mask(8, 0);
  int i = 0;
  for (int z = 0; z < 5; z++)
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 4; x++, i++) {
        samples.push_back((uint16_t)(x + 10 * y + 100 * z));
        if ((x + y + z) % 2 == 0) mask[i / 8] |= (uint8_t)(1 << (i % 8));
      }
  return MakeImage(kUint16, 1, P(4, 3, 5, 1, 1), samples, mask);
}

// The image holds, at each position p, the volume's sample at source(p), with its mask bit.
void ExpectVolumeAt(const Image& image, PelyxPoint dims,
                    const std::function<PelyxPoint(PelyxPoint)>& source) {
  ASSERT_TRUE(PelyxPointEquals(image.dims, dims));
  ASSERT_EQ(image.mask.size, (int)PelyxGetByteSize(1, 1, PelyxInnerProduct(dims)));
  const std::vector<uint16_t> samples = Samples<uint16_t>(image);
  int i = 0;
  for (int z = 0; z < dims[2]; z++)
    for (int y = 0; y < dims[1]; y++)
      for (int x = 0; x < dims[0]; x++, i++) {
        const PelyxPoint s = source(P(x, y, z));
        ASSERT_EQ(samples[i], s[0] + 10 * s[1] + 100 * s[2]) << x << " " << y << " " << z;
        ASSERT_EQ(PelyxGetBit(image.mask.data, i), (s[0] + s[1] + s[2]) % 2 == 0)
            << x << " " << y << " " << z;
      }
}

TEST(ImageOperationTest, ResamplingAndMirroringFollowTheFunctionAlongEachAxis) {
  const PelyxPoint dims = P(4, 3, 5, 1, 1);
  for (int axis = 0; axis < 3; axis++) {
    SCOPED_TRACE(axis);
    const int n = dims[axis];
    PelyxPoint down = dims, up = dims;
    down[axis] = n / 2;
    up[axis] = 2 * n;
    ExpectVolumeAt(*Volume()->downSample(axis), down, [&](PelyxPoint p) {
      p[axis] *= 2;
      return p;
    });
    ExpectVolumeAt(*Volume()->upSample(axis), up, [&](PelyxPoint p) {
      p[axis] /= 2;
      return p;
    });
    const auto halves = Volume()->split(axis);
    ExpectVolumeAt(*halves.first, down, [](PelyxPoint p) { return p; });
    ExpectVolumeAt(*halves.second, down, [&](PelyxPoint p) {
      p[axis] += n / 2;
      return p;
    });
    SmartPtr<Image> mirrored = Volume();
    mirrored->mirror(axis);
    ExpectVolumeAt(*mirrored, dims, [&](PelyxPoint p) {
      p[axis] = n - 1 - p[axis];
      return p;
    });
  }
}

}  // namespace
