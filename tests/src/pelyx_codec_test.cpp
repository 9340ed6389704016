// Block codecs: zip and image payloads, their shapes, limits and failure cases.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <zlib.h>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_allocation_probe.h"
#include "pelyx_blockfile_fixture.h"
#include "pelyx_internal.h"

namespace {

using blockfile_fixture::Bytes;
using blockfile_fixture::GetBigEndian32;

const int kUint8 = 8;
const int kFloat32 = 0x10020;

// Extents left out are 1, so the product of the five stays the number of samples: Dims(300, 200)
// is {300, 200, 1, 1, 1}, or 60000 samples.
PelyxPoint Dims(int a, int b = 1, int c = 1, int d = 1, int e = 1) {
  return PelyxPoint{{a, b, c, d, e}};
}

// The outcome of one codec call. On failure bytes is empty, while length still holds what the call
// left there, so tests can check that a failed call did not change it.
struct Result {
  int ok;
  int length;  // the length argument after the call
  Bytes bytes;
};

// Compresses into a buffer of exactly room bytes (the codec bound when room is negative).
Result Compress(const char* codec, int dtype, int ndtype, const Bytes& flat, PelyxPoint dims,
                int room = -1) {
  if (room < 0) room = PelyxCompressBound((int)flat.size());
  // The buffer has no slack beyond room, so a codec that writes too far leaves the allocation
  // instead of landing in spare bytes.
  std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
  // length goes in as the capacity of out and comes back, on success, as the number of bytes
  // written.
  int length = room;
  const int ok =
      PelyxCompress(codec, dtype, ndtype, (int)flat.size(), flat.data(), &length, dims, out.get());
  return Result{ok, length, ok ? Bytes(out.get(), out.get() + length) : Bytes()};
}

// The counterpart of Compress, with the room always given by the caller. Tests pass the exact
// decoded size for success and one byte less to provoke a failure.
Result Uncompress(const char* codec, int dtype, int ndtype, const Bytes& payload, PelyxPoint dims,
                  int room) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
  int length = room;
  const int ok = PelyxUncompress(codec, dtype, ndtype, (int)payload.size(), payload.data(), &length,
                                 dims, out.get());
  return Result{ok, length, ok ? Bytes(out.get(), out.get() + length) : Bytes()};
}

// The generator's sequence is fixed by the C++ standard, so a given n and seed yield the same
// bytes on every run. The tests use them as data that does not compress.
Bytes RandomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = (uint8_t)random();
  return bytes;
}

// A smooth picture of width x height samples with ndtype components each, x fastest.
Bytes SmoothUint8(int width, int height, int ndtype, int slices = 1) {
  // The samples run from 128 - 90 = 38 to 128 + 90 = 218, so the cast to a byte never wraps.
  // Components are shifted by 7 and slices by 5 along x, which makes a mixed-up component or slice
  // visible in a comparison.
  Bytes bytes;
  for (int s = 0; s < slices; s++)
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        for (int c = 0; c < ndtype; c++)
          bytes.push_back((uint8_t)(128 + 90 * sin((x + 7 * c + 5 * s) / 11.0) * cos(y / 13.0)));
  return bytes;
}

// A sine of amplitude 300 plus a slow drift that keeps the periods from repeating exactly. The
// first value is 0, and for the sizes used here the magnitude stays below 320, well inside the
// range of a half float.
std::vector<float> SmoothFloats(size_t n) {
  std::vector<float> values(n);
  for (size_t i = 0; i < n; i++) values[i] = (float)(300.0 * sin(i / 37.0) + 0.001 * i);
  return values;
}

// Copies the in-memory representation without converting it, so the bytes are in the byte order of
// the host; AsFloats is the exact inverse.
Bytes AsBytes(const std::vector<float>& values) {
  Bytes bytes(values.size() * 4);
  memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

std::vector<float> AsFloats(const Bytes& bytes) {
  // The division drops a tail of fewer than four bytes, so callers compare the number of values
  // before they index into the result.
  std::vector<float> values(bytes.size() / 4);
  memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// Decodes an encoded image with the image library alone, or null.
FIBITMAP* LoadImage(const char* format_name, const uint8_t* bytes, size_t n) {
  // The format comes from the extension of the name alone. No file is opened, so "temp.png" only
  // has to end in the right letters.
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(format_name);
  // The stream reads straight from the caller's bytes, which must stay alive until it is closed.
  // The cast is there because the library's parameter is not const.
  FIMEMORY* stream = FreeImage_OpenMemory((BYTE*)bytes, (DWORD)n);
  FIBITMAP* image = FreeImage_LoadFromMemory(format, stream, 0);
  FreeImage_CloseMemory(stream);
  // The bitmap does not depend on the closed stream. The caller owns it and has to release it with
  // FreeImage_Unload.
  return image;
}

Bytes SaveImage(FREE_IMAGE_FORMAT format, FIBITMAP* image) {
  // Opened without a buffer, the stream allocates and grows its own memory as the image is
  // written.
  FIMEMORY* stream = FreeImage_OpenMemory();
  EXPECT_TRUE(FreeImage_SaveToMemory(format, image, stream, 0));
  BYTE* data = nullptr;
  DWORD size = 0;
  FreeImage_AcquireMemory(stream, &data, &size);
  // FreeImage_AcquireMemory hands out a pointer into the stream's own buffer, so the bytes must be
  // copied before FreeImage_CloseMemory frees it.
  Bytes bytes(data, data + size);
  FreeImage_CloseMemory(stream);
  return bytes;
}

class CodecTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each test.
  static void SetUpTestSuite() { PelyxInitialize(); }
};

// ---------------------------------------------------------------- bound and zip

TEST_F(CodecTest, CompressBoundFollowsTheZlibFormula) {
  // The rows follow n + n / 4096 + n / 16384 + 11 with integer division. For 65536 that is 65536 +
  // 16 + 4 + 11 = 65567.
  const struct {
    int n;
    int bound;
  } rows[] = {
      {0, 11},
      {4096, 4096 + 1 + 0 + 11},
      {16384, 16384 + 4 + 1 + 11},
      {65536, 65567},
      {std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},  // capped, no overflow
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PelyxCompressBound(row.n), row.bound) << row.n;
    // The row at the int maximum is left out because only the int version is capped there; the
    // 64-bit bound goes on beyond that value.
    if (row.n < std::numeric_limits<int>::max()) {
      EXPECT_EQ(PelyxCompressBound64(row.n), row.bound) << row.n;
    }
  }
  // 3000000000 does not fit an int. Its quotients are rounded down: 732421.875 becomes 732421 and
  // 183105.47 becomes 183105.
  EXPECT_EQ(PelyxCompressBound64(3000000000LL), 3000000000LL + 732421 + 183105 + 11);
}

TEST_F(CodecTest, ZipInAnyLetterCaseIsAPlainZlibStream) {
  const Bytes flat(10000, 0x5A);
  for (const char* name : {"zip", "ZIP", "Zip"}) {
    const Result encoded = Compress(name, kUint8, 1, flat, Dims(10000));
    ASSERT_TRUE(encoded.ok) << name;
    EXPECT_LT(encoded.bytes.size(), flat.size());
    // Unpacked by the fixture rather than by PelyxUncompress, so extra framing that only the
    // codec's own decoder understood would be noticed.
    EXPECT_EQ(blockfile_fixture::Unzip(encoded.bytes.data(), encoded.bytes.size(), flat.size()),
              flat);
    const Result decoded = Uncompress(name, kUint8, 1, encoded.bytes, Dims(10000), 10000);
    ASSERT_TRUE(decoded.ok) << name;
    EXPECT_EQ(decoded.length, 10000);
    EXPECT_EQ(decoded.bytes, flat);
  }
}

TEST_F(CodecTest, ZipRoundTripsEveryDataTypeAndComponentCount) {
  const char* types[] = {"uint1", "uint8",  "int8",  "uint16",  "int16",  "uint32",
                         "int32", "uint64", "int64", "float32", "float64"};
  for (const char* type : types) {
    for (int ndtype = 1; ndtype <= 4; ndtype++) {
      const int dtype = PelyxDType(type);
      const int n = (int)PelyxGetByteSize(dtype, ndtype, 4096);
      Bytes flat(n);
      // Each value appears three times in a row and the pattern repeats after 3 x 17 = 51 bytes.
      // It has to compress, because the codec refuses a result that is not shorter than its input.
      // The largest value, 16 x 13 = 208, fits a byte.
      for (int i = 0; i < n; i++) flat[i] = (uint8_t)((i / 3) % 17 * 13);
      const Result encoded = Compress("zip", dtype, ndtype, flat, Dims(4096));
      ASSERT_TRUE(encoded.ok) << type << " x" << ndtype;
      const Result decoded = Uncompress("zip", dtype, ndtype, encoded.bytes, Dims(4096), n);
      ASSERT_TRUE(decoded.ok) << type << " x" << ndtype;
      EXPECT_EQ(decoded.bytes, flat) << type << " x" << ndtype;
    }
  }
}

TEST_F(CodecTest, ZipFailsWhenTheStreamIsNotShorterOrDoesNotFit) {
  // Deflate cannot shrink random bytes, and the stream's header and checksum come on top, so the
  // result is longer than 4096.
  const Bytes noise = RandomBytes(4096);
  Result r = Compress("zip", kUint8, 1, noise, Dims(4096));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.length, PelyxCompressBound(4096)) << "the length stays unchanged on failure";

  // A zlib stream spends 2 bytes on its header and 4 on its checksum. Room for 8 leaves only 2
  // bytes of deflate data, too few for this input even though it compresses very well.
  r = Compress("zip", kUint8, 1, Bytes(4096, 1), Dims(4096), 8);
  EXPECT_FALSE(r.ok) << "room of 8 bytes";
  EXPECT_EQ(r.length, 8);

  EXPECT_FALSE(Compress("zip", kUint8, 1, Bytes(), Dims(1)).ok) << "nothing is shorter than 0";
}

TEST_F(CodecTest, ZipDecodingFailsOnGarbageAndOnTooLittleRoom) {
  const Bytes flat(4096, 3);
  const Result encoded = Compress("zip", kUint8, 1, flat, Dims(4096));
  ASSERT_TRUE(encoded.ok);
  // One byte less than the decoded size must be a failure, not a shortened result.
  Result r = Uncompress("zip", kUint8, 1, encoded.bytes, Dims(4096), 4095);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.length, 4095);
  EXPECT_FALSE(Uncompress("zip", kUint8, 1, RandomBytes(100), Dims(4096), 4096).ok);
  // The last four bytes of a zlib stream are its checksum. Dropping two of them leaves all the
  // compressed data in place, so only a decoder that insists on the end of the stream fails here.
  Bytes truncated(encoded.bytes.begin(), encoded.bytes.end() - 2);
  EXPECT_FALSE(Uncompress("zip", kUint8, 1, truncated, Dims(4096), 4096).ok);
}

// ---------------------------------------------------------------- image shapes

// Splits a payload into its slices: one slice is the whole payload, more are length-prefixed.
std::vector<Bytes> SplitSlices(const Bytes& payload, int64_t slices) {
  if (slices == 1) return {payload};
  std::vector<Bytes> out;
  size_t at = 0;
  // Each slice is a 4-byte big-endian length followed by that many bytes. If the first length is
  // 500, the first slice covers offsets 4 to 503 and the next length starts at 504.
  for (int64_t k = 0; k < slices; k++) {
    EXPECT_LE(at + 4, payload.size());
    const uint32_t length = GetBigEndian32(&payload[at]);
    at += 4;
    EXPECT_LE(at + length, payload.size());
    out.emplace_back(payload.begin() + at, payload.begin() + at + length);
    at += length;
  }
  // After the last slice nothing may be left over.
  EXPECT_EQ(at, payload.size());
  return out;
}

TEST_F(CodecTest, ImageShapeOfABlockFollowsItsExtents) {
  // A single extent above 1 is folded into a picture, such as 131072 into 512 x 256, while two or
  // three are taken as width, height and slices in that order. The rows also pin the limits on
  // both sides: width 65500 passes and 65501 fails, height 6550 passes and 6551 fails.
  const struct {
    PelyxPoint dims;
    bool ok;
    int width, height, slices;
  } rows[] = {
      {Dims(65536), true, 256, 256, 1},
      {Dims(131072), true, 512, 256, 1},
      {Dims(100), false, 0, 0, 0},  // 16 does not divide 100
      {Dims(300, 200), true, 300, 200, 1},
      {Dims(64, 64, 4), true, 64, 64, 4},
      {Dims(1, 64, 1, 64, 1), true, 64, 64, 1},  // only the extents above 1 count
      {Dims(64, 1, 32, 1, 2), true, 64, 32, 2},
      {Dims(65500, 2), true, 65500, 2, 1},
      {Dims(2, 6550), true, 2, 6550, 1},
      {Dims(65501, 2), false, 0, 0, 0},
      {Dims(2, 6551), false, 0, 0, 0},
      {Dims(4, 4, 4, 4), false, 0, 0, 0},  // four extents above 1
      {Dims(4, 4, 4, 1, 4), false, 0, 0, 0},
      {Dims(64, 0), false, 0, 0, 0},
      {Dims(-64, 64), false, 0, 0, 0},
  };
  for (const auto& row : rows) {
    int64_t samples = 1;
    // Extents of zero or less count as 1, so the buffer for the refused rows still gets a sensible
    // size: Dims(-64, 64) gives 64 samples.
    for (int a = 0; a < 5; a++) samples *= row.dims[a] > 0 ? row.dims[a] : 1;
    // The samples are made as one long row whatever the shape. That is enough here, since png is
    // lossless and the data only has to compress.
    const Bytes flat = SmoothUint8((int)samples, 1, 1);
    const Result encoded = Compress("png", kUint8, 1, flat, row.dims);
    const std::string what = "dims " + std::to_string(row.dims[0]) + "," +
                             std::to_string(row.dims[1]) + "," + std::to_string(row.dims[2]) + "," +
                             std::to_string(row.dims[3]) + "," + std::to_string(row.dims[4]);
    ASSERT_EQ(encoded.ok, row.ok) << what;
    if (!row.ok) continue;
    for (const Bytes& slice : SplitSlices(encoded.bytes, row.slices)) {
      FIBITMAP* image = LoadImage("temp.png", slice.data(), slice.size());
      ASSERT_NE(image, nullptr) << what;
      EXPECT_EQ((int)FreeImage_GetWidth(image), row.width) << what;
      EXPECT_EQ((int)FreeImage_GetHeight(image), row.height) << what;
      FreeImage_Unload(image);
    }
    const Result decoded = Uncompress("png", kUint8, 1, encoded.bytes, row.dims, (int)flat.size());
    ASSERT_TRUE(decoded.ok) << what;
    EXPECT_EQ(decoded.bytes, flat) << what;
  }
}

TEST_F(CodecTest, ImageCodecsTakeOnlyUint8AndFloat32WithOneThreeOrFourComponents) {
  // The rows pair a refused type with a single component, or an accepted type with 2 or 5
  // components, so each row breaks one condition only.
  const struct {
    const char* type;
    int ndtype;
  } refused[] = {{"uint16", 1},  {"float64", 1}, {"int8", 1}, {"uint8", 2},
                 {"float32", 2}, {"uint8", 5},   {"int32", 1}};
  for (const char* codec : {"jpg", "exr", "png"}) {
    for (const auto& row : refused) {
      const int dtype = PelyxDType(row.type);
      // Zeros in a 64 x 64 block would compress easily, so a refusal to encode can only come from
      // the type or the component count.
      const Bytes flat((size_t)PelyxGetByteSize(dtype, row.ndtype, 4096), 0);
      EXPECT_FALSE(Compress(codec, dtype, row.ndtype, flat, Dims(64, 64)).ok)
          << codec << " " << row.type << " x" << row.ndtype;
      EXPECT_FALSE(
          Uncompress(codec, dtype, row.ndtype, Bytes(100, 0), Dims(64, 64), (int)flat.size()).ok)
          << codec << " " << row.type << " x" << row.ndtype;
    }
  }
}

TEST_F(CodecTest, UnknownOrOverlongCodecNamesFail) {
  // The same picture and extents encode well as png in other tests, which leaves the codec name as
  // the only reason to fail.
  const Bytes flat = SmoothUint8(64, 64, 1);
  const std::string overlong(300, 'p');
  for (const std::string& name : {std::string("nosuchformat"), std::string(""), overlong}) {
    EXPECT_FALSE(Compress(name.c_str(), kUint8, 1, flat, Dims(64, 64)).ok) << name;
    EXPECT_FALSE(Uncompress(name.c_str(), kUint8, 1, flat, Dims(64, 64), 4096).ok) << name;
  }
  EXPECT_FALSE(Compress(nullptr, kUint8, 1, flat, Dims(64, 64)).ok);
}

TEST_F(CodecTest, OneSliceIsRawWhenItsLengthIsTheSliceSizeAndNeverEncodedRaw) {
  // The noise is exactly as long as the one 300 x 200 slice, 60000 bytes. A payload of that length
  // is taken as raw samples and copied, without looking for a png in it.
  const Bytes noise = RandomBytes(300 * 200);
  const Result decoded = Uncompress("png", kUint8, 1, noise, Dims(300, 200), 300 * 200);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.bytes, noise);

  // A png of noise is no smaller than the noise, and storing the slice raw would take the full
  // 60000 bytes, so neither form is shorter than the input and encoding fails.
  const Result encoded = Compress("png", kUint8, 1, noise, Dims(300, 200));
  EXPECT_FALSE(encoded.ok) << "the raw slice would not be smaller than the input";
  EXPECT_EQ(encoded.length, PelyxCompressBound(300 * 200));
}

TEST_F(CodecTest, MultiSlicePayloadsMustBeConsumedExactly) {
  const Bytes flat = SmoothUint8(64, 64, 1, 4);
  const PelyxPoint dims = Dims(64, 64, 4);
  const Result encoded = Compress("png", kUint8, 1, flat, dims);
  ASSERT_TRUE(encoded.ok);
  // The untouched payload has to decode first; otherwise the failures below would prove nothing
  // about the changes made to it.
  ASSERT_TRUE(Uncompress("png", kUint8, 1, encoded.bytes, dims, 4 * 4096).ok);

  Bytes trailing = encoded.bytes;
  trailing.push_back(0);
  EXPECT_FALSE(Uncompress("png", kUint8, 1, trailing, dims, 4 * 4096).ok) << "a trailing byte";

  Bytes too_long = encoded.bytes;
  // The first length becomes 4097, one more than the 64 x 64 = 4096 bytes of a raw slice.
  blockfile_fixture::PutBigEndian32(too_long, 0, 4096 + 1);
  EXPECT_FALSE(Uncompress("png", kUint8, 1, too_long, dims, 4 * 4096).ok) << "L > M";

  Bytes past_end = encoded.bytes;
  // 4000 is below the slice size of 4096, so the limit tested just above does not catch this
  // length.
  blockfile_fixture::PutBigEndian32(past_end, 0, 4000);
  EXPECT_FALSE(Uncompress("png", kUint8, 1, past_end, dims, 4 * 4096).ok) << "L past the end";

  // Two bytes are fewer than the four of a length, so the decoder has to check the remaining size
  // before it reads the length itself.
  const Bytes cut(encoded.bytes.begin(), encoded.bytes.begin() + 2);
  EXPECT_FALSE(Uncompress("png", kUint8, 1, cut, dims, 4 * 4096).ok) << "a cut length";

  EXPECT_FALSE(Uncompress("png", kUint8, 1, encoded.bytes, dims, 4 * 4096 - 1).ok)
      << "no room for the last slice";
}

TEST_F(CodecTest, ImageEncodingTakesExactlyTheSlicesOfItsShape) {
  const Bytes flat = SmoothUint8(64, 64, 1, 4);
  const PelyxPoint dims = Dims(64, 64, 4);
  for (const char* codec : {"png", "jpg"}) {
    EXPECT_TRUE(Compress(codec, kUint8, 1, flat, dims).ok) << codec;
    // The input is one byte short, one byte long, or one whole extra slice: 16383, 16385 and 20480
    // bytes against the 4 x 4096 = 16384 of the shape.
    for (int extra : {-1, 1, 4096}) {
      Bytes other = flat;
      other.resize(flat.size() + extra, 0);
      EXPECT_FALSE(Compress(codec, kUint8, 1, other, dims).ok) << codec << " " << extra;
    }
  }
}

// ---------------------------------------------------------------- pixel mapping

TEST_F(CodecTest, ThreeAndFourComponentSamplesSwapTheirFirstAndThirdComponents) {
  // The component values all differ, so any wrong order shows up. The exr values are small whole
  // numbers that a half float holds exactly, which is why the decoded bytes can be compared for
  // equality despite the lossy format.
  const struct {
    const char* codec;
    int dtype, ndtype;
    std::vector<float> sample;  // components of every sample
    std::vector<float> memory;  // pixel components in image memory
  } rows[] = {
      {"png", kUint8, 3, {10, 20, 30}, {30, 20, 10}},
      {"png", kUint8, 4, {10, 20, 30, 40}, {30, 20, 10, 40}},
      {"exr", kFloat32, 3, {1, 2, 3}, {3, 2, 1}},
      {"exr", kFloat32, 4, {1, 2, 3, 4}, {3, 2, 1, 4}},
  };
  for (const auto& row : rows) {
    const int component_bytes = row.dtype == kUint8 ? 1 : 4;
    Bytes flat;
    for (int i = 0; i < 64 * 64; i++) {
      for (float c : row.sample) {
        if (row.dtype == kUint8) {
          flat.push_back((uint8_t)c);
        } else {
          uint8_t word[4];
          memcpy(word, &c, 4);
          flat.insert(flat.end(), word, word + 4);
        }
      }
    }
    const Result encoded = Compress(row.codec, row.dtype, row.ndtype, flat, Dims(64, 64));
    ASSERT_TRUE(encoded.ok) << row.codec << " x" << row.ndtype;
    const std::string name = std::string("temp.") + row.codec;
    FIBITMAP* image = LoadImage(name.c_str(), encoded.bytes.data(), encoded.bytes.size());
    ASSERT_NE(image, nullptr);
    // This is the start of the first row in memory. Every pixel of the picture is the same, so it
    // does not matter which row of the picture the library stores first.
    const BYTE* pixel = FreeImage_GetBits(image);
    for (int c = 0; c < row.ndtype; c++) {
      float value;
      if (row.dtype == kUint8)
        value = pixel[c];
      else
        memcpy(&value, pixel + c * component_bytes, 4);
      EXPECT_EQ(value, row.memory[c]) << row.codec << " x" << row.ndtype << " component " << c;
    }
    FreeImage_Unload(image);
    const Result decoded =
        Uncompress(row.codec, row.dtype, row.ndtype, encoded.bytes, Dims(64, 64), (int)flat.size());
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.bytes, flat) << row.codec << " x" << row.ndtype;
  }
}

TEST_F(CodecTest, OneComponentUint8ImagesCarryAGreyRamp) {
  const Bytes flat = SmoothUint8(64, 64, 1);
  // An 8-bit bitmap gets its meaning from its palette. Without a ramp from black to white, other
  // readers would show the samples as arbitrary palette entries.
  const Result encoded = Compress("png", kUint8, 1, flat, Dims(64, 64));
  ASSERT_TRUE(encoded.ok);
  FIBITMAP* image = LoadImage("temp.png", encoded.bytes.data(), encoded.bytes.size());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(FreeImage_GetBPP(image), 8u);
  EXPECT_EQ(FreeImage_GetColorType(image), FIC_MINISBLACK) << "a grey image, not a palette one";
  FreeImage_Unload(image);
}

// ---------------------------------------------------------------- lossy codecs

// jpg at its default quality, smooth pictures: one component within 8 of the original and a
// mean error of at most 1.5; three components (their colour is sampled at half resolution)
// within 24 and a mean error of at most 3.
TEST_F(CodecTest, JpgRoundTripsUint8BlocksWithinItsTolerance) {
  const struct {
    int ndtype;
    PelyxPoint dims;
    int width, height, slices;
    int max_error;
    double max_mean_error;
  } rows[] = {
      {1, Dims(65536), 256, 256, 1, 8, 1.5},
      {3, Dims(65536), 256, 256, 1, 24, 3.0},
      {1, Dims(64, 64, 4), 64, 64, 4, 8, 1.5},
      {3, Dims(300, 200), 300, 200, 1, 24, 3.0},
  };
  for (const auto& row : rows) {
    const Bytes flat = SmoothUint8(row.width, row.height, row.ndtype, row.slices);
    const Result encoded = Compress("jpg", kUint8, row.ndtype, flat, row.dims);
    ASSERT_TRUE(encoded.ok) << "x" << row.ndtype;
    const Result decoded =
        Uncompress("jpg", kUint8, row.ndtype, encoded.bytes, row.dims, (int)flat.size());
    ASSERT_TRUE(decoded.ok) << "x" << row.ndtype;
    // The loop below indexes both buffers with one counter, so their sizes must match first.
    ASSERT_EQ(decoded.bytes.size(), flat.size());
    int worst = 0;
    double total = 0;
    for (size_t i = 0; i < flat.size(); i++) {
      const int error = abs((int)decoded.bytes[i] - (int)flat[i]);
      // The two limits catch different faults. With one component, an offset of 4 on every sample
      // stays within the maximum of 8 but breaks the mean limit of 1.5.
      worst = std::max(worst, error);
      total += error;
    }
    EXPECT_LE(worst, row.max_error) << "x" << row.ndtype;
    EXPECT_LE(total / flat.size(), row.max_mean_error) << "x" << row.ndtype;
  }
}

// exr stores float32 samples as half floats: each value within 2^-11 of its magnitude.
TEST_F(CodecTest, ExrRoundTripsFloat32BlocksAsHalfFloats) {
  for (int ndtype : {1, 3, 4}) {
    const std::vector<float> values = SmoothFloats(4096 * ndtype);
    const Bytes flat = AsBytes(values);
    const Result encoded = Compress("exr", kFloat32, ndtype, flat, Dims(4096));
    ASSERT_TRUE(encoded.ok) << "x" << ndtype;
    const Result decoded =
        Uncompress("exr", kFloat32, ndtype, encoded.bytes, Dims(4096), (int)flat.size());
    ASSERT_TRUE(decoded.ok) << "x" << ndtype;
    const std::vector<float> back = AsFloats(decoded.bytes);
    ASSERT_EQ(back.size(), values.size());
    // The allowance is relative, plus 2^-24, the smallest step of a half float, for values at or
    // near zero. For 300 it is about 300 / 2048 = 0.146, while half floats there are 0.25 apart
    // and rounding costs at most 0.125.
    for (size_t i = 0; i < values.size(); i++)
      ASSERT_LE(fabs(back[i] - values[i]), ldexp(fabs(values[i]), -11) + ldexp(1.0, -24))
          << "x" << ndtype << " sample " << i << ": " << values[i] << " became " << back[i];
  }
}

// ---------------------------------------------------------------- hostile input and room

TEST_F(CodecTest, ManySliceEncodingNeverWritesPastItsRoom) {
  // 2 x 2 slices do not encode smaller than their 4 bytes: each is stored raw behind its length.
  const Bytes tiny = RandomBytes(2 * 2 * 16);
  // Framed, the 16 slices take 16 x (4 + 4) = 128 bytes. Even a room of 80, which is more than the
  // 64 bytes of input, holds only ten of them.
  for (int room = 0; room <= 80; room++)
    EXPECT_FALSE(Compress("png", kUint8, 1, tiny, Dims(2, 2, 16), room).ok) << "room " << room;

  const Bytes flat = SmoothUint8(64, 64, 1, 4);
  const Result full = Compress("png", kUint8, 1, flat, Dims(64, 64, 4));
  ASSERT_TRUE(full.ok);
  const int needed = (int)full.bytes.size();
  // Steps of 7 make the room end at varied places within the payload, among them the inside of a
  // slice.
  for (int room = 0; room < needed; room += 7)
    EXPECT_FALSE(Compress("png", kUint8, 1, flat, Dims(64, 64, 4), room).ok) << "room " << room;
  // Exactly the needed size must be enough: the room may be smaller than PelyxCompressBound, and
  // it must not influence the bytes produced.
  const Result exact = Compress("png", kUint8, 1, flat, Dims(64, 64, 4), needed);
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.bytes, full.bytes);
}

// The high byte goes first: 6000 is 0x1770 and is stored as 0x17, 0x70. The cast keeps only the
// low byte of value.
void PutBigEndian16(Bytes& bytes, size_t at, int value) {
  bytes[at] = (uint8_t)(value >> 8);
  bytes[at + 1] = (uint8_t)value;
}

// Copies the integer as the host lays it out, so the result is little-endian on a little-endian
// host.
void PutLittleEndian32(Bytes& bytes, size_t at, int32_t value) { memcpy(&bytes[at], &value, 4); }

// A 64 x 64 grey jpg whose frame header claims 60000 x 6000 pixels.
Bytes JpgClaimingAHugeImage() {
  FIBITMAP* image = FreeImage_Allocate(64, 64, 8);
  RGBQUAD* palette = FreeImage_GetPalette(image);
  // The palette is set to a grey ramp so that the library treats the bitmap as greyscale when it
  // writes the jpg.
  for (int i = 0; i < 256; i++) palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = i;
  // The pitch is the length of a row in memory including its padding, so pitch times 64 rows
  // covers the whole bitmap.
  memset(FreeImage_GetBits(image), 77, FreeImage_GetPitch(image) * 64);
  Bytes bytes = SaveImage(FIF_JPEG, image);
  FreeImage_Unload(image);
  // Looks for the baseline frame marker FF C0. After it come a 2-byte length and a 1-byte
  // precision, which puts the height at offset 5 and the width at offset 7. The loop bound keeps
  // all nine bytes inside the file.
  for (size_t i = 0; i + 9 < bytes.size(); i++) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      PutBigEndian16(bytes, i + 5, 6000);   // height
      PutBigEndian16(bytes, i + 7, 60000);  // width
      return bytes;
    }
  }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

// A 64 x 64 float exr whose data window claims 60000 x 6000 pixels.
Bytes ExrClaimingAHugeImage() {
  FIBITMAP* image = FreeImage_AllocateT(FIT_FLOAT, 64, 64);
  memset(FreeImage_GetBits(image), 0, FreeImage_GetPitch(image) * 64);
  Bytes bytes = SaveImage(FIF_EXR, image);
  FreeImage_Unload(image);
  // The attribute's name and type, each ending in a zero byte. sizeof counts the inner zero and
  // the final one, 17 bytes in all, so the comparison covers both terminators.
  const char tag[] = "dataWindow\0box2i";
  for (size_t i = 0; i + sizeof(tag) + 20 < bytes.size(); i++) {
    if (!memcmp(&bytes[i], tag, sizeof(tag))) {
      // The box holds four 32-bit integers: x min, y min, x max, y max. The maxima are inclusive,
      // so with a minimum of 0 a width of 60000 is written as 59999.
      const size_t box = i + sizeof(tag) + 4;    // after the attribute's size word
      PutLittleEndian32(bytes, box + 8, 59999);  // x max
      PutLittleEndian32(bytes, box + 12, 5999);  // y max
      return bytes;
    }
  }
  ADD_FAILURE() << "no data window";
  return bytes;
}

TEST_F(CodecTest, ImagePayloadsAreCheckedAgainstTheBlockBeforeTheirPixelsAreDecoded) {
  const size_t kClaimedPixels = 60000u * 6000u;
  const struct {
    const char* what;
    const char* codec;
    int dtype;
    Bytes payload;
  } rows[] = {
      {"jpg claiming 60000 x 6000", "jpg", kUint8, JpgClaimingAHugeImage()},
      {"exr claiming 60000 x 6000", "exr", kFloat32, ExrClaimingAHugeImage()},
  };
  for (const auto& row : rows) {
    const int room = (int)PelyxGetByteSize(row.dtype, 1, 64 * 64);
    // Allocated before the probe starts, and PelyxUncompress is called directly instead of through
    // the helper, so the test's own output buffer is not part of the measurement.
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    // Starts as success, so the check below passes only if the call really ran and reported a
    // failure.
    int ok = 1;
    const size_t largest = LargestAllocationOf([&] {
      int length = room;
      ok = PelyxUncompress(row.codec, row.dtype, 1, (int)row.payload.size(), row.payload.data(),
                           &length, Dims(64, 64), out.get());
    });
    EXPECT_FALSE(ok) << row.what;
    // 360 million pixels need at least a byte each when decoded. The limit of 360000000 / 16 =
    // 22500000 leaves the libraries ample working memory and still exposes a bitmap allocated at
    // the claimed size.
    EXPECT_LT(largest, kClaimedPixels / 16) << row.what;
  }
}

TEST_F(CodecTest, ImagePayloadsOfAnotherShapeOrTypeFail) {
  const Bytes small = SmoothUint8(32, 32, 1);
  const Result encoded_small = Compress("png", kUint8, 1, small, Dims(32, 32));
  ASSERT_TRUE(encoded_small.ok);
  // Both shapes have 1024 samples, so the byte count cannot tell them apart and the decoder has to
  // compare width and height. The payload is shorter than 1024 bytes, since encoding succeeded,
  // and so is not taken as a raw slice either.
  EXPECT_FALSE(Uncompress("png", kUint8, 1, encoded_small.bytes, Dims(64, 16), 1024).ok)
      << "32 x 32 image for a 64 x 16 block";

  const Bytes colour = SmoothUint8(32, 32, 3);
  const Result encoded_colour = Compress("png", kUint8, 3, colour, Dims(32, 32));
  ASSERT_TRUE(encoded_colour.ok);
  EXPECT_FALSE(Uncompress("png", kUint8, 1, encoded_colour.bytes, Dims(32, 32), 1024).ok)
      << "24-bit image for a one-component block";
  EXPECT_FALSE(Uncompress("png", kUint8, 4, encoded_colour.bytes, Dims(32, 32), 4096).ok)
      << "24-bit image for a four-component block";

  // 500 bytes differ from the slice size of 1024, so the noise is not accepted as raw samples and
  // has to be read as a png, which it is not.
  EXPECT_FALSE(Uncompress("png", kUint8, 1, RandomBytes(500), Dims(32, 32), 1024).ok)
      << "no image at all";
}

}  // namespace
