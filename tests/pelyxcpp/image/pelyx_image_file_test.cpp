/*
 * Opens and saves images as raw blocks, TGA and PNG files, and checks both the samples and the log
 * text of refusals. TGA is tested against FreeImage in both directions, so a mistake shared by our
 * reader and writer cannot hide in a round trip. WriteFile and ReadFile give the tests the exact
 * bytes on disk, while Ramp and Picture supply predictable samples. All real files live in the
 * fixture's scratch folder.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pelyx_image_support.h"
#include "pelyx_test_support.h"
#include "pelyxcpp/image/pelyx_image.h"
#include "pelyxcpp/image/pelyx_tga.h"

namespace {

using image_support::Logged;
using image_support::Open;
using image_support::Save;
using image_support::MakeImage;
using image_support::MaskBytes;
using image_support::Samples;
using PelyxCpp::Image;
using PelyxCpp::SmartPtr;

const int kUint8 = 8;
const int kUint16 = 16;
const int kFloat32 = 0x10020;

using Bytes = std::vector<uint8_t>;

void WriteFile(const std::string& path, const Bytes& bytes) {
  // The stream is a temporary, so the file is flushed and closed when this statement ends and can
  // be opened right after.
  std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A missing file gives an empty result rather than a failure, so compare against content that is
// not empty.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Ramp(int n, int seed = 0) {
  Bytes bytes;
  // The step of 7 is odd, so values repeat only after 256 bytes; at i = 37 the sum 259 wraps to 3.
  for (int i = 0; i < n; i++) bytes.push_back((uint8_t)(i * 7 + seed));
  return bytes;
}

using ImageFileTest = image_support::ImageFixture;

// ---------------------------------------------------------------- empty images and raw files

TEST_F(ImageFileTest, NullDeviceGivesZerosOfTheShapeAndWritesNothing) {
  Image image;
  // Extents that are not given count as 1, and 4 * 2 pixels of 3 components make the 24 zero bytes
  // expected below.
  ASSERT_TRUE(Open(image, "/dev/null", {"--dtype", "uint8", "--ndtype", "3", "--dims", "4 2"}));
  EXPECT_TRUE(PelyxPointEquals(image.dims, P(4, 2, 1, 1, 1)));
  EXPECT_EQ(Samples<uint8_t>(image), Bytes(24, 0));
  EXPECT_TRUE(Save(image, "/dev/null", {}));
}

// Each bad shape must fail before any block is allocated or read. The float64 row asks for 2^32
// samples of 32 bytes, or 2^37 bytes, far above INT_MAX. The last row's product is near 2^99, so a
// plain 64-bit multiplication would wrap and could look small.
TEST_F(ImageFileTest, ShapesThatHoldNoBlockAreRefused) {
  const struct {
    const char* name;
    std::vector<const char*> options;
  } rows[] = {
      {"no dims", {"--dtype", "uint8", "--ndtype", "3"}},
      {"negative extent", {"--dtype", "uint8", "--ndtype", "1", "--dims", "4 -2"}},
      {"negative components", {"--dtype", "uint8", "--ndtype", "-3", "--dims", "4 2"}},
      {"above INT_MAX bytes", {"--dtype", "float64", "--ndtype", "4", "--dims", "65536 65536"}},
      {"products past 64 bits",
       {"--dtype", "uint8", "--ndtype", "1", "--dims", "2147483647 2147483647 2147483647 8 8"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Image image;
    std::string log;
    EXPECT_FALSE(Open(image, "/dev/null", row.options, &log));
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(image.data.size, 0);
    WriteFile(dir_.file("s.raw"), Bytes(64));
    std::vector<const char*> options = row.options;
    // The row without dims is tried on the null device only.
    if (std::string(row.name) != "no dims") {
      EXPECT_FALSE(Open(image, dir_.file("s.raw"), options, &log));
      EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
    }
  }
}

TEST_F(ImageFileTest, RawFilesInterleavePlanesSkipOffsetsAndRefuseShortFiles) {
  // Three float32 components of 6 samples, interleaved and planar.
  std::vector<float> interleaved, planar(18);
  for (int k = 0; k < 6; k++)
    for (int j = 0; j < 3; j++) {
      // Component j of sample k is k * 10 + j. In the planar copy all values of one component lie
      // together, so the value 12 (k = 1, j = 2) sits at index 2 * 6 + 1 = 13.
      interleaved.push_back((float)(k * 10 + j));
      planar[j * 6 + k] = (float)(k * 10 + j);
    }
  auto bytes = [](const std::vector<float>& v) {
    return Bytes((const uint8_t*)v.data(), (const uint8_t*)(v.data() + v.size()));
  };
  WriteFile(dir_.file("i.raw"), bytes(interleaved));
  WriteFile(dir_.file("p.bin"), bytes(planar));
  const Bytes written = bytes(interleaved);
  // A filler unlike the samples that follow, so a reader that ignores the offset gives visibly
  // wrong values.
  Bytes header(16, 0xEE);
  header.insert(header.end(), written.begin(), written.end());
  WriteFile(dir_.file("h.brick"), header);
  const std::vector<const char*> shape = {"--dtype", "float32", "--ndtype", "3", "--dims", "3 2"};
  Image a, b, c;
  ASSERT_TRUE(Open(a, dir_.file("i.raw"), shape));
  std::vector<const char*> options = shape;
  options.insert(options.end(), {"--interleave", "1"});
  ASSERT_TRUE(Open(b, dir_.file("p.bin"), options));
  // Starts again from the plain shape; otherwise the interleave option of the previous case would
  // carry over.
  options = shape;
  options.insert(options.end(), {"--offset", "16"});
  ASSERT_TRUE(Open(c, dir_.file("h.brick"), options));
  EXPECT_EQ(Samples<float>(a), interleaved);
  EXPECT_EQ(Samples<float>(b), interleaved);
  EXPECT_EQ(Samples<float>(c), interleaved);
  EXPECT_TRUE(PelyxPointEquals(a.dims, P(3, 2, 1, 1, 1)));

  // The shape needs 6 samples * 3 components * 4 bytes = 72 bytes, so this file is one byte short.
  WriteFile(dir_.file("short.raw"), Bytes(71));
  std::string log;
  EXPECT_FALSE(Open(a, dir_.file("short.raw"), shape, &log));
  EXPECT_NE(log.find("import:fread Error of file"), std::string::npos) << log;
  // A failed open must leave the image it was called on as it was, here with the samples of the
  // first import.
  EXPECT_EQ(Samples<float>(a), interleaved);

  ASSERT_TRUE(Save(a, dir_.file("out.raw"), {"--offset", "4"}));
  // The bytes skipped by the offset in a new file read as zeros.
  Bytes expected(4, 0);
  expected.insert(expected.end(), written.begin(), written.end());
  EXPECT_EQ(ReadFile(dir_.file("out.raw")), expected);
}

TEST_F(ImageFileTest, SiloFilesAreRefused) {
  Image image;
  std::string log;
  // The file is never created: the refusal depends on the name alone.
  EXPECT_FALSE(Open(image, dir_.file("x.silo"), {}, &log));
  EXPECT_NE(log.find("silo::reading of SILO format not supported"), std::string::npos);
}

// ---------------------------------------------------------------- pictures

// A picture of width x height whose sample (x, y, c) is distinct for every position.
SmartPtr<Image> Picture(int dtype, int ndtype, int width, int height) {
  // 16-bit pictures have one component whatever ndtype says. Their step of 977 makes both bytes of
  // a sample vary.
  if (dtype == kUint16) {
    std::vector<uint16_t> samples;
    for (int i = 0; i < width * height; i++) samples.push_back((uint16_t)(i * 977));
    return MakeImage(dtype, 1, P(width, height, 1, 1, 1), samples);
  }
  // Ramp repeats after 256 bytes, so samples are distinct only up to that size; the largest round
  // trip, 7 x 5 x 4, takes 140.
  return MakeImage(dtype, ndtype, P(width, height, 1, 1, 1), Ramp(width * height * ndtype));
}

// Our TGA files read by the image library: scan line 0 is row 0, pixels blue, green, red.
TEST_F(ImageFileTest, TgaFilesWeWriteReadInTheImageLibrary) {
  for (int ndtype : {1, 3}) {
    SCOPED_TRACE(ndtype);
    SmartPtr<Image> image = Picture(kUint8, ndtype, 5, 3);
    const std::string name = dir_.file("ours.tga");
    ASSERT_TRUE(Save(*image, name, {}));
    FIBITMAP* bitmap = FreeImage_Load(FIF_TARGA, name.c_str(), 0);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ((int)FreeImage_GetBPP(bitmap), 8 * ndtype);
    const Bytes samples = Samples<uint8_t>(*image);
    for (int y = 0; y < 3; y++) {
      // FreeImage counts scan lines from the bottom, so row 0 of an image is the lowest line of
      // the picture.
      const uint8_t* line = FreeImage_GetScanLine(bitmap, y);
      for (int x = 0; x < 5; x++)
        for (int c = 0; c < ndtype; c++) {
          // Swaps red and blue for colour: component 0 is found at byte 2 and component 2 at byte
          // 0, while green and grey stay in place.
          const int stored = ndtype == 3 ? 2 - c : c;
          EXPECT_EQ(line[x * ndtype + stored], samples[(y * 5 + x) * ndtype + c]);
        }
    }
    FreeImage_Unload(bitmap);
  }
}

TEST_F(ImageFileTest, ImageLibraryTgaFilesOpenThroughOurModule) {
  // Covers the plain and the run-length encoded form, which must decode to the same samples.
  for (int flags : {0, TARGA_SAVE_RLE}) {
    SCOPED_TRACE(flags);
    FIBITMAP* bitmap = FreeImage_Allocate(6, 4, 24);
    for (int y = 0; y < 4; y++) {
      uint8_t* line = FreeImage_GetScanLine(bitmap, y);
      for (int x = 0; x < 6; x++) {
        // The FI_RGBA constants give each channel's byte position in FreeImage's own pixel layout,
        // so the test does not fix that order itself.
        line[3 * x + FI_RGBA_RED] = (uint8_t)(10 * x);
        line[3 * x + FI_RGBA_GREEN] = (uint8_t)(10 * y);
        line[3 * x + FI_RGBA_BLUE] = (uint8_t)(x < 3 ? 200 : 100);  // runs for the RLE
      }
    }
    const std::string name = dir_.file("theirs.tga");
    ASSERT_TRUE(FreeImage_Save(FIF_TARGA, bitmap, name.c_str(), flags));
    FreeImage_Unload(bitmap);
    Image image;
    ASSERT_TRUE(Open(image, name, {}));
    ASSERT_TRUE(PelyxPointEquals(image.dims, P(6, 4, 1, 1, 1)));
    ASSERT_EQ(image.ndtype, 3);
    const Bytes samples = Samples<uint8_t>(image);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 6; x++) {
        const uint8_t* rgb = &samples[(y * 6 + x) * 3];
        EXPECT_EQ(rgb[0], 10 * x);
        EXPECT_EQ(rgb[1], 10 * y);
        EXPECT_EQ(rgb[2], x < 3 ? 200 : 100);
      }
  }
}

TEST_F(ImageFileTest, SixteenBitGreyTgaKeepsItsBytes) {
  Bytes file = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 16, 0x20, 0x34, 0x12, 0x78, 0x56};
  WriteFile(dir_.file("grey16.tga"), file);
  Image image;
  ASSERT_TRUE(Open(image, dir_.file("grey16.tga"), {}));
  // A 16-bit grey pixel comes back as two uint8 components in file order, not as one uint16
  // sample.
  EXPECT_EQ(image.ndtype, 2);
  EXPECT_EQ(Samples<uint8_t>(image), (Bytes{0x34, 0x12, 0x78, 0x56}));
}

TEST_F(ImageFileTest, PicturesRoundTrip) {
  const struct {
    const char* name;
    int dtype, ndtype;
  } rows[] = {
      {"grey.png", kUint8, 1},   {"rgb.png", kUint8, 3},   {"rgba.png", kUint8, 4},
      {"grey16.png", kUint16, 1}, {"grey.tga", kUint8, 1}, {"rgb.tga", kUint8, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // With a width of 7 most of these formats have lines that are no multiple of 4 bytes.
    // FreeImage pads its lines to 4, so a 7-byte grey line takes 8 and the padding must not leak
    // into the samples.
    SmartPtr<Image> image = Picture(row.dtype, row.ndtype, 7, 5);
    ASSERT_TRUE(Save(*image, dir_.file(row.name), {}));
    Image back;
    ASSERT_TRUE(Open(back, dir_.file(row.name), {}));
    EXPECT_EQ(back.dtype, row.dtype);
    EXPECT_EQ(back.ndtype, row.ndtype);
    EXPECT_TRUE(PelyxPointEquals(back.dims, image->dims));
    // Compares raw bytes, which covers the 16-bit picture as well.
    EXPECT_EQ(Samples<uint8_t>(back), Samples<uint8_t>(*image));
  }
}

// The 65536-pixel width is one more than the 16-bit width field of a TGA header can hold. The 2 x
// 2 x 2 volumes are refused for both formats, as a picture has two axes.
TEST_F(ImageFileTest, PictureExportsRefuseWhatTheFormatCannotHold) {
  const struct {
    const char* name;
    SmartPtr<Image> image;
    const char* message;
  } rows[] = {
      {"rgba.tga", Picture(kUint8, 4, 2, 2), "PelyxWriteImage:: unsupported ndtype(4) for TGA format"},
      {"volume.png", MakeImage(kUint8, 1, P(2, 2, 2, 1, 1), Bytes(8)),
       "PelyxWriteImage:: data in input is not 2d"},
      {"volume.tga", MakeImage(kUint8, 1, P(2, 2, 2, 1, 1), Bytes(8)),
       "PelyxWriteImage:: data in input is not 2d"},
      {"float.png", MakeImage(kFloat32, 1, P(2, 2, 1, 1, 1), std::vector<float>(4)),
       "but uint8 or uint16 is needed"},
      {"wide.tga", Picture(kUint8, 1, 65536, 1), "ERROR"},
      {"unknown.xyz", Picture(kUint8, 1, 2, 2), "(reason: fif == FIF_UNKNOWN)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string log;
    EXPECT_FALSE(Save(*row.image, dir_.file(row.name), {}, &log));
    EXPECT_NE(log.find(row.message), std::string::npos) << log;
    // A refusal has to come before the output file is created, or leave nothing of it.
    EXPECT_FALSE(std::filesystem::exists(dir_.file(row.name)));
  }
}

TEST_F(ImageFileTest, PicturesThatDoNotOpenSayWhy) {
  WriteFile(dir_.file("noise.png"), Ramp(100));
  // Four bytes are fewer than the 18 of a TGA header, so the reader runs out of input before it
  // knows the picture's size.
  WriteFile(dir_.file("cut.tga"), Bytes{0, 0, 2, 0});
  const struct {
    const char* name;
    const char* message;
  } rows[] = {
      {"missing.png", "FreeImage does not know how to open file"},
      {"noise.png", "FreeImage does not know how to open file"},
      {"cut.tga", "PelyxPluginReadImage:: failed to open TGA file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Image image;
    std::string log;
    EXPECT_FALSE(Open(image, dir_.file(row.name), {}, &log));
    EXPECT_NE(log.find(row.message), std::string::npos) << log;
    EXPECT_EQ(image.data.size, 0);
  }
}

}  // namespace
