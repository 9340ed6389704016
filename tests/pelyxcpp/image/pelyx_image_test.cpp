/*
 * Checks that sample blocks survive the trip through Image::compress and Image::uncompress, and
 * that damaged or wrongly sized payloads are refused. The helpers build zero, random and smooth
 * inputs; the tests load them into a MemoryBlock, compress it, size an output block, decode into
 * it and compare the bytes. WithinTolerance sets how strict that comparison is for a given codec
 * and dtype. The output block has to be resized before decoding, because its size states how many
 * bytes the payload must yield.
 */
#include "pelyxcpp/image/pelyx_image.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "pelyx_test_support.h"

using PelyxCpp::Image;
using PelyxCpp::MemoryBlock;

namespace {

const int kUint8 = 8;
const int kFloat32 = 0x10020;

// ASSERT_TRUE leaves just this helper when the resize fails, and the calling test goes on. The
// copy is skipped for an empty vector, whose data() may be null.
void Fill(MemoryBlock* block, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(block->resize((int)bytes.size(), __FILE__, __LINE__));
  if (!bytes.empty()) memcpy(block->data, bytes.data(), bytes.size());
}

std::vector<uint8_t> Bytes(const MemoryBlock& block) {
  return std::vector<uint8_t>(block.data, block.data + block.size);
}

std::vector<uint8_t> Zeros(int n) { return std::vector<uint8_t>((size_t)n, 0); }

// The fixed seed gives the same bytes on every run. Noise like this leaves zip nothing to shorten,
// which is what drives compress into its copying branch.
std::vector<uint8_t> RandomBytes(int n) {
  std::mt19937 random(17);
  std::vector<uint8_t> bytes((size_t)n);
  for (uint8_t& byte : bytes) byte = (uint8_t)random();
  return bytes;
}

// The samples stay between 128 - 90 = 38 and 128 + 90 = 218, so the cast to uint8_t cannot wrap
// and create hard edges that jpg would blur beyond the tolerance.
std::vector<uint8_t> SmoothUint8(int width, int height) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      bytes.push_back((uint8_t)(128 + 90 * sin(x / 11.0) * cos(y / 13.0)));
  return bytes;
}

// Values stay within 300 either side of zero, well inside the half-float range, so exr rounds them
// but does not overflow. Bytes are in the machine's own order.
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
  // The loops below index decoded by original's length, so the sizes must match first.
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
      // A half float keeps 11 significant bits, so rounding moves a value by at most 2^-11 of its
      // size; the 2^-24 term covers zero and values too small for full precision. For 300 the
      // limit is about 0.146, while halves near 300 are 0.25 apart and round by at most 0.125.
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
  // The dims count samples, not bytes: 4096 one-bit samples fill 4096 / 8 = 512 bytes, hence the
  // shorter block in the validity bits row.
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
    // No argument tells uncompress whether the payload was encoded. With the output at the input's
    // exact size, a copied payload is as long as the output and an encoded one is shorter.
    ASSERT_TRUE(output.resize(input.size, __FILE__, __LINE__));
    // A copied payload needs no codec: a name that no codec knows must do.
    const char* decoder = row.encoded ? row.codec : "nonsense";
    ASSERT_TRUE(Image::uncompress(decoder, row.dtype, row.ndtype, row.dims, &payload, &output));
    // The validity bits row names jpg but has dtype 1, so it misses the lossy branch and must
    // match exactly.
    EXPECT_TRUE(WithinTolerance(row.codec, row.dtype, row.samples, Bytes(output)));
  }
}

TEST(ImageTest, ZipPayloadIsAPlainZlibStream) {
  MemoryBlock input, payload;
  Fill(&input, Zeros(4096));
  ASSERT_TRUE(Image::compress("zip", kUint8, 1, P(4096, 1, 1, 1, 1), &input, &payload));
  std::vector<uint8_t> inflated(4096);
  uLongf length = (uLongf)inflated.size();
  // This is zlib's own function, not Image::uncompress. It takes the buffer's capacity in length
  // and returns the inflated size there; a private prefix before the stream would make it fail.
  ASSERT_EQ(uncompress(inflated.data(), &length, payload.data, (uLong)payload.size), Z_OK);
  EXPECT_EQ(length, 4096u);
  EXPECT_EQ(inflated, Zeros(4096));
}

TEST(ImageTest, UncompressRefusesPayloadsThatDoNotDecodeToTheOutput) {
  MemoryBlock input, zipped;
  Fill(&input, Zeros(4096));
  ASSERT_TRUE(Image::compress("zip", kUint8, 1, P(4096, 1, 1, 1, 1), &input, &zipped));
  std::vector<uint8_t> damaged = Bytes(zipped);
  // XOR with 0xFF is certain to change the byte, whatever compress produced.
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
  // The three rows fail differently: 4097 bytes cannot be a copy of 4096, the damaged stream does
  // not inflate, and the intact stream yields 4096 bytes where 4100 are wanted.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryBlock payload, output;
    Fill(&payload, row.payload);
    ASSERT_TRUE(output.resize(row.output_size, __FILE__, __LINE__));
    // The dims follow the output size, so the payload is the sole mismatch in the call.
    EXPECT_FALSE(Image::uncompress("zip", kUint8, 1, P(row.output_size, 1, 1, 1, 1), &payload,
                                   &output));
  }
}

}  // namespace
