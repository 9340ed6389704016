// The image pipeline of "pelyx --convert", run as a process in a fresh directory: round trips
// through raw files, pictures and datasets against computed samples, the operations' own cases
// and the command lines that are refused before anything runs.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_program_support.h"

namespace fs = std::filesystem;

namespace {

// A command line is put together by appending one Args to another; convert() adds the leading
// "--convert", so a list here starts at the first operation.
typedef std::vector<std::string> Args;
typedef std::vector<uint8_t> Bytes;

// Component c of the colour pixel (x, y).
uint8_t Rgb(int x, int y, int c) {
  // The sum is cut to 8 bits: Rgb(6, 4, 2) is 174 + 212 + 170 + 7 = 563, stored as 51. Within one
  // channel no two of the 7 x 5 pixels share a value, and the channels lie 85 apart, so a swapped
  // row, column or channel shows up as a wrong byte.
  return (uint8_t)(x * 29 + y * 53 + c * 85 + 7);
}
uint16_t Gray16(int x, int y) {
  // Stays below 65536 over the 7 x 5 box: the largest value, at (6, 4), is 24594 + 4804 + 5 =
  // 29403.
  return (uint16_t)(x * 4099 + y * 1201 + 5);
}
uint8_t Alpha(int x, int y) {
  // Falls from 255 at (0, 0) to 53 at (6, 4) without wrapping, so no pixel is fully transparent.
  return (uint8_t)(255 - x * 13 - y * 31);
}

// A row of 7 RGB pixels takes 21 bytes, which a bitmap pads to 24. Padding that leaked into the
// raw samples would therefore shift each row after the first.
const int kWidth = 7, kHeight = 5;  // odd on both axes
// Sizes per axis, against kBox's inclusive first and last index per axis. Both spell out kWidth
// and kHeight as text and must change together with them.
const std::string kDims = "7 5";
const std::string kBox = "0 6 0 4";

// The colour function's bytes of the box, bottom row first, red, green, blue.
Bytes RgbBytes(int x0, int x1, int y0, int y1) {
  // Both ends of each range are included: 2..5 x 1..3 gives 4 * 3 pixels, 36 bytes. No padding is
  // put between rows.
  Bytes bytes;
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++)
      for (int c = 0; c < 3; c++) bytes.push_back(Rgb(x, y, c));
  return bytes;
}

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  // Converting char to uint8_t keeps the bit pattern, so bytes above 127 compare correctly whether
  // or not char is signed.
  return Bytes(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before a later run of the program reads it. An existing file is replaced.
  std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A picture of the colour function through the image library, with the alpha function when it
// has 32 bits a pixel: pixel (x, y) at scan line y, the bottom one first.
void SavePicture(const std::string& path, FREE_IMAGE_FORMAT format, int bits = 24) {
  FIBITMAP* bitmap = FreeImage_Allocate(kWidth, kHeight, bits);
  // 3 or 4 bytes a pixel. The FI_RGBA_ constants give each channel's place within them, as the
  // library's byte order depends on the platform.
  const int step = bits / 8;
  for (int y = 0; y < kHeight; y++) {
    BYTE* line = FreeImage_GetScanLine(bitmap, y);
    for (int x = 0; x < kWidth; x++) {
      line[step * x + FI_RGBA_RED] = Rgb(x, y, 0);
      line[step * x + FI_RGBA_GREEN] = Rgb(x, y, 1);
      line[step * x + FI_RGBA_BLUE] = Rgb(x, y, 2);
      if (bits == 32) line[step * x + FI_RGBA_ALPHA] = Alpha(x, y);
    }
  }
  // ASSERT_TRUE returns from this helper alone and needs it to return void. The calling test
  // records the failure but carries on.
  ASSERT_TRUE(FreeImage_Save(format, bitmap, path.c_str(), 0));
  FreeImage_Unload(bitmap);
}

// The image library reads the file as the picture that SavePicture writes.
void ExpectPicture(const std::string& path, FREE_IMAGE_FORMAT format, int bits) {
  FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(), 0);
  // Load gives null for a file it can't read as this format, and nothing after this line would
  // work on null.
  ASSERT_TRUE(bitmap);
  // Depth and size are fatal checks because the loop below indexes by kWidth, kHeight and the step
  // taken from bits; a smaller bitmap would be read past its end. The pixel checks are not fatal,
  // so each wrong channel is reported.
  ASSERT_EQ((int)FreeImage_GetBPP(bitmap), bits);
  ASSERT_EQ((int)FreeImage_GetWidth(bitmap), kWidth);
  ASSERT_EQ((int)FreeImage_GetHeight(bitmap), kHeight);
  const int step = bits / 8;
  for (int y = 0; y < kHeight; y++) {
    const BYTE* line = FreeImage_GetScanLine(bitmap, y);
    for (int x = 0; x < kWidth; x++) {
      EXPECT_EQ(line[step * x + FI_RGBA_RED], Rgb(x, y, 0));
      EXPECT_EQ(line[step * x + FI_RGBA_GREEN], Rgb(x, y, 1));
      EXPECT_EQ(line[step * x + FI_RGBA_BLUE], Rgb(x, y, 2));
      if (bits == 32) {
        EXPECT_EQ(line[step * x + FI_RGBA_ALPHA], Alpha(x, y));
      }
    }
  }
  FreeImage_Unload(bitmap);
}

// pelyx in a fresh directory of its own; each run's "CONVERT" lines as "LEVEL message".
class ImagePipelineTest : public testing::Test {
 protected:
  // Runs once before the suite's first test and is paired with the call after the last one; the
  // tests create and free their bitmaps in between.
  static void SetUpTestSuite() { FreeImage_Initialise(FALSE); }
  static void TearDownTestSuite() { FreeImage_DeInitialise(); }

  std::string path(const std::string& name) const { return pelyx.dir + "/" + name; }
  // pelyx --convert args.
  int convert(const Args& args) {
    // The flag has to come first, followed by the operations in the order in which they are to
    // run.
    Args line{"--convert"};
    line.insert(line.end(), args.begin(), args.end());
    // Replaces the previous run's result, so lines(), errors() and the result.out printed on a
    // failure speak of the latest run.
    result = pelyx.run(line);
    return result.status;
  }
  std::vector<std::string> lines() const { return TagLines(result.out, "CONVERT"); }
  std::vector<std::string> errors() const {
    std::vector<std::string> found;
    // Looks at the whole output whatever a line's tag, unlike lines(), which picks the "CONVERT"
    // ones. The spaces around the word keep out names that merely contain it.
    for (const std::string& line : SplitLines(result.out))
      if (line.find(" ERROR ") != std::string::npos) found.push_back(line);
    return found;
  }

  // googletest builds a new fixture for each test, so tests don't see each other's files. The runs
  // within one test share the directory, which lets a later run read what an earlier one wrote.
  PelyxRun pelyx{FreshTestDir()};
  ProbeResult result;
};

TEST_F(ImagePipelineTest, PicturesReadAsBottomRowFirstRedGreenBlueAndWriteBack) {
  SavePicture(path("in.png"), FIF_PNG);
  // One pipeline with three writes: a write leaves the image in place for the next operation, so
  // the three files hold the same picture.
  ASSERT_EQ(convert({"--read", path("in.png"), "--write", path("a.raw"), "--write", path("a.tga"),
                     "--write", path("a.bmp")}),
            0)
      << result.out;
  EXPECT_EQ(ReadBytes(path("a.raw")), RgbBytes(0, kWidth - 1, 0, kHeight - 1));

  // The TGA file as written: 24-bit true colour, blue green red, rows as its origin bit says.
  const Bytes tga = ReadBytes(path("a.tga"));
  // An 18-byte header and 105 bytes of pixels, 123 in all. The check is fatal because the lines
  // below index into the header and the pixels.
  ASSERT_GE(tga.size(), 18u + kWidth * kHeight * 3);
  // Type 2 is uncompressed true colour, which lets the loop below address pixels directly.
  EXPECT_EQ(tga[2], 2);
  // The header's sizes are 16-bit with the low byte first; the shift binds tighter than the "or".
  EXPECT_EQ(tga[12] | tga[13] << 8, kWidth);
  EXPECT_EQ(tga[14] | tga[15] << 8, kHeight);
  EXPECT_EQ(tga[16], 24);
  // Bit 5 of the descriptor byte is set when the first stored row is the top one. The test accepts
  // either order and turns the row into a bottom-up y below.
  const bool topFirst = tga[17] & 0x20;
  for (int row = 0; row < kHeight; row++)
    for (int x = 0; x < kWidth; x++) {
      const int y = topFirst ? kHeight - 1 - row : row;
      // Byte 0 is the length of an identification field that sits between header and pixels. With
      // none, row 1, x 2 starts at 18 + 3 * (7 + 2) = 45.
      const uint8_t* pixel = &tga[18 + tga[0] + 3 * (row * kWidth + x)];
      ASSERT_EQ(pixel[2], Rgb(x, y, 0)) << x << "," << y;
      ASSERT_EQ(pixel[1], Rgb(x, y, 1)) << x << "," << y;
      ASSERT_EQ(pixel[0], Rgb(x, y, 2)) << x << "," << y;
    }

  for (const char* picture : {"a.tga", "a.bmp"}) {
    SCOPED_TRACE(picture);
    // The program reads its own files back, which adds its TGA and BMP readers to the check.
    ASSERT_EQ(convert({"--read", path(picture), "--write", path("back.raw")}), 0) << result.out;
    EXPECT_EQ(ReadBytes(path("back.raw")), RgbBytes(0, kWidth - 1, 0, kHeight - 1));
  }

  // Raw samples back to a picture that the image library reads as the source.
  ASSERT_EQ(convert({"--read", path("a.raw"), "--dtype", "uint8", "--ndtype", "3", "--dims", kDims,
                     "--write", path("out.png")}),
            0)
      << result.out;
  ExpectPicture(path("out.png"), FIF_PNG, 24);
}

TEST_F(ImagePipelineTest, RawFilesReadPlanarOrBehindAHeader) {
  const Bytes interleaved = RgbBytes(0, kWidth - 1, 0, kHeight - 1);
  // The 16 filler bytes match "--offset 16" below. If the offset were ignored, the output would
  // start with 0xEE instead of Rgb(0, 0, 0), which is 7.
  Bytes planar, headed(16, 0xEE);
  // Collects one channel at a time: bytes 0, 3, 6 and so on for red, then 1, 4, 7 for green, then
  // 2, 5, 8 for blue.
  for (int c = 0; c < 3; c++)
    for (size_t i = c; i < interleaved.size(); i += 3) planar.push_back(interleaved[i]);
  headed.insert(headed.end(), interleaved.begin(), interleaved.end());
  WriteBytes(path("planar.raw"), planar);
  WriteBytes(path("headed.raw"), headed);

  const Args layout{"--dtype", "uint8", "--ndtype", "3", "--dims", kDims};
  Args planarRead{"--read", path("planar.raw"), "--interleave", "yes"};
  Args headedRead{"--read", path("headed.raw"), "--offset", "16"};
  // Each pass works on its own copy of the arguments, to which the common layout and the write are
  // appended. Both sources must come out as the same interleaved samples.
  for (Args read : {planarRead, headedRead}) {
    SCOPED_TRACE(read[1]);
    read.insert(read.end(), layout.begin(), layout.end());
    read.insert(read.end(), {"--write", path("out.raw")});
    ASSERT_EQ(convert(read), 0) << result.out;
    EXPECT_EQ(ReadBytes(path("out.raw")), interleaved);
  }
}

// Reads every level from toh down to 1 of the whole box of a dataset of the colour function.
void ExpectDatasetLevels(PelyxFile* vf) {
  PelyxAccess* access = PelyxCreateAccess(vf);
  ASSERT_TRUE(access);
  const PelyxBox box = PelyxGetWorldBox(vf, vf->maxh);
  PelyxField* field = &vf->fields[0];
  // Covers five levels, from the finest, maxh, to maxh - 4. Each gets a query of its own over the
  // same box.
  for (int h = vf->maxh; h >= vf->maxh - 4; h--) {
    SCOPED_TRACE(h);
    PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, h, box);
    ASSERT_TRUE(query);
    // Three channels of one byte for each sample the query returns; the count differs from level
    // to level.
    Bytes samples((size_t)query->totsamples * 3);
    PelyxRead(vf, access, query,
              PelyxCreateData(field, (int)samples.size(), samples.data(), 0, nullptr, 0));
    ASSERT_EQ(query->status, PELYX_QUERY_FINISHED);
    int n = 0;
    PelyxPoint index = PelyxCreatePoint(0);
    for (index[1] = 0; index[1] < query->nsamples[1]; index[1]++)
      for (index[0] = 0; index[0] < query->nsamples[0]; index[0]++, n++) {
        // A coarse level skips pixels, so the sample's place in the query's grid is not its pixel.
        // The unmapped position gives the pixel whose colour is expected, while n follows the
        // buffer, x fastest.
        const PelyxPoint logic = PelyxUnmap(vf, query, index);
        for (int c = 0; c < 3; c++)
          ASSERT_EQ(samples[3 * n + c], Rgb(logic[0], logic[1], c)) << logic[0] << "," << logic[1];
      }
    // The query belongs to this pass and the access to the whole function; the dataset stays open
    // for the caller to close.
    PelyxDestroyQuery(vf, query);
  }
  PelyxDestroyAccess(access);
}

TEST_F(ImagePipelineTest, PictureIntoADatasetAndBack) {
  SavePicture(path("in.png"), FIF_PNG);
  // The image that was read survives "--create" and is what "--write" stores. The first "--box"
  // gives the extent of the new dataset, the second the place where the image goes.
  ASSERT_EQ(convert({"--read", path("in.png"), "--create", path("d.idx"), "--fields",
                     "rgb 3*uint8 compressed", "--box", kBox, "--write", path("d.idx"), "--box",
                     kBox}),
            0)
      << result.out;
  // Opens the dataset through the library, so its samples are checked apart from the program's own
  // way of reading them back.
  PelyxFile* vf = PelyxOpen(path("d.idx").c_str());
  ASSERT_TRUE(vf);
  ExpectDatasetLevels(vf);
  PelyxDestroy(vf);

  // A box inside the dataset, 4 x 3 pixels, that touches none of its edges.
  ASSERT_EQ(convert({"--read", path("d.idx"), "--box", "2 5 1 3", "--write", path("part.raw")}), 0)
      << result.out;
  EXPECT_EQ(ReadBytes(path("part.raw")), RgbBytes(2, 5, 1, 3));
}

// The README's coarse read: a 512 x 384 grey gradient, 4 levels below its finest (14 of 18),
// keeps every fourth pixel along each axis.
TEST_F(ImagePipelineTest, TheReadmesCoarseReadKeepsEveryFourthPixel) {
  // Wraps at 256: the far corner gives (511 + 766) / 4 = 319, stored as 63. On every fourth pixel
  // it becomes x + 2 * y of the coarse image, so neighbouring coarse samples differ by 1 or 2 and
  // a shift by one is noticed.
  auto grad = [](int x, int y) { return (uint8_t)((x + 2 * y) / 4); };
  FIBITMAP* picture = FreeImage_Allocate(512, 384, 8);
  RGBQUAD* palette = FreeImage_GetPalette(picture);
  // With palette entry i set to grey i, the index stored in a pixel is also its grey value.
  for (int i = 0; i < 256; i++)
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = (BYTE)i;
  for (int y = 0; y < 384; y++)
    for (int x = 0; x < 512; x++) FreeImage_GetScanLine(picture, y)[x] = grad(x, y);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, picture, path("grad.png").c_str(), 0));
  FreeImage_Unload(picture);

  ASSERT_EQ(convert({"--read", path("grad.png"), "--create", path("grad.idx"), "--fields",
                     "v 1*uint8", "--box", "0 511 0 383", "--write", path("grad.idx"), "--box",
                     "0 511 0 383"}),
            0)
      << result.out;
  // Each level down halves the samples along one axis. Four levels halve both axes twice, which
  // turns 512 x 384 into 128 x 96.
  ASSERT_EQ(convert({"--read", path("grad.idx"), "--box", "0 511 0 383", "--toh", "14", "--write",
                     path("coarse.png")}),
            0)
      << result.out;
  FIBITMAP* coarse = FreeImage_Load(FIF_PNG, path("coarse.png").c_str(), 0);
  ASSERT_TRUE(coarse);
  EXPECT_EQ((int)FreeImage_GetWidth(coarse), 128);
  ASSERT_EQ((int)FreeImage_GetHeight(coarse), 96);
  for (int y = 0; y < 96; y++)
    for (int x = 0; x < 128; x++)
      ASSERT_EQ(FreeImage_GetScanLine(coarse, y)[x], grad(4 * x, 4 * y)) << x << "," << y;
  FreeImage_Unload(coarse);
}

TEST_F(ImagePipelineTest, SixteenBitGreyCastsToItsMiddleBitsAndRgbaKeepsItsAlpha) {
  FIBITMAP* gray = FreeImage_AllocateT(FIT_UINT16, kWidth, kHeight);
  for (int y = 0; y < kHeight; y++) {
    // GetScanLine hands out bytes; in a bitmap of type FIT_UINT16 each pixel is one 16-bit value,
    // hence the cast.
    uint16_t* line = (uint16_t*)FreeImage_GetScanLine(gray, y);
    for (int x = 0; x < kWidth; x++) line[x] = Gray16(x, y);
  }
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, gray, path("gray16.png").c_str(), 0));
  FreeImage_Unload(gray);
  ASSERT_EQ(convert({"--read", path("gray16.png"), "--cast", "uint8", "--write", path("g.raw")}), 0)
      << result.out;
  Bytes expected;
  // The cast keeps bits 4 to 11. Gray16(1, 1) is 5305, or 0x14B9, and gives 0x4B; the high byte
  // would be 0x14 and the low one 0xB9.
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) expected.push_back((uint8_t)((Gray16(x, y) >> 4) & 255));
  EXPECT_EQ(ReadBytes(path("g.raw")), expected);

  SavePicture(path("rgba.png"), FIF_PNG, 32);
  ASSERT_EQ(convert({"--read", path("rgba.png"), "--write", path("back.png")}), 0) << result.out;
  ExpectPicture(path("back.png"), FIF_PNG, 32);
}

TEST_F(ImagePipelineTest, LogsTheImageBeforeEachOperation) {
  SavePicture(path("in.tga"), FIF_TARGA);
  ASSERT_EQ(convert({"--read", path("in.tga"), "--write", path("a.raw")}), 0) << result.out;
  // The list is exact, so one more or one fewer "CONVERT" line fails the test. Each operation logs
  // an empty line and then the image it is given: nothing before the read, then 8-bit samples, 3
  // channels and 7 x 5, with the unused axes at 1.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO ",
                         "INFO [--read] Got in input dtype(0) ndtype(0) dims(0 0 0 0 0 ) ******",
                         "INFO ",
                         "INFO [--write] Got in input dtype(8) ndtype(3) dims(7 5 1 1 1 ) ******",
                     }));
}

TEST_F(ImagePipelineTest, ARefusedCastStopsThePipelineAndKeepsEarlierFiles) {
  SavePicture(path("in.png"), FIF_PNG);
  // "float32" is a known type, so the command line is accepted and the pipeline starts. The cast
  // fails when its turn comes, after the first write and before the second.
  EXPECT_EQ(convert({"--read", path("in.png"), "--write", path("early.raw"), "--cast", "float32",
                     "--write", path("late.raw")}),
            255);
  // Being the last "CONVERT" line, it also shows that no later operation was announced.
  EXPECT_EQ(lines().back(), "ERROR --cast:: current->cast(\"65568\") failed");
  EXPECT_EQ(ReadBytes(path("early.raw")), RgbBytes(0, kWidth - 1, 0, kHeight - 1));
  EXPECT_FALSE(fs::exists(path("late.raw")));
}

TEST_F(ImagePipelineTest, CreateMakesAnEmptyDatasetAndLeavesTheImageAlone) {
  // "--time" takes three values: first step, last step and the template for a step's name. The
  // closing "--mirror 0" logs the image that "--create" leaves behind.
  ASSERT_EQ(convert({"--create", path("t.idx"), "--fields", "v 1*uint16", "--bits", "P0101",
                     "--box", "0 3 0 3", "--time", "0", "9", "t_%02d/", "--mirror", "0"}),
            0)
      << result.out;
  const std::vector<std::string> logged = lines();
  // Searched for anywhere in the log, since its position among the other lines is not part of the
  // check.
  const auto created = std::find(logged.begin(), logged.end(),
                                 "INFO create::file " + path("t.idx") + " created");
  ASSERT_NE(created, logged.end()) << result.out;
  // Sizes of zero here mean that creating a dataset did not produce an image. The run still ends
  // with 0, so mirroring an empty image is accepted.
  EXPECT_EQ(logged.back(), "INFO [--mirror] Got in input dtype(0) ndtype(0) dims(0 0 0 0 0 ) ******");

  PelyxFile* vf = PelyxOpen(path("t.idx").c_str());
  ASSERT_TRUE(vf);
  EXPECT_EQ(vf->time_from, 0);
  EXPECT_EQ(vf->time_to, 9);
  EXPECT_STREQ(vf->time_template, "t_%02d/");
  EXPECT_STREQ(vf->bitmask_pattern, "P0101");
  EXPECT_STREQ(vf->fields[0].name, "v");
  PelyxDestroy(vf);
}

TEST_F(ImagePipelineTest, CropMirrorAndPasteMoveTheRightSamples) {
  Bytes square;
  for (int i = 0; i < 16; i++) square.push_back((uint8_t)i);
  WriteBytes(path("square.raw"), square);
  WriteBytes(path("four.raw"), {1, 2, 3, 4});
  WriteBytes(path("five.raw"), {1, 2, 3, 4, 5});
  const Args grey{"--dtype", "uint8", "--ndtype", "1", "--dims"};
  auto read = [&](const std::string& name, const std::string& dims) {
    // /dev/null is an absolute path and must not be put under the test's directory. Read with a
    // layout, it stands for an image of zeros, as the last row's expected bytes show.
    Args args{"--read", name == "/dev/null" ? name : path(name)};
    args.insert(args.end(), grey.begin(), grey.end());
    args.push_back(dims);
    return args;
  };
  struct Row {
    Args args;
    Bytes out;
  } rows[] = {
      {read("square.raw", "4 4"), {}},
      {read("four.raw", "4 1"), {}},
      {read("five.raw", "5 1"), {}},
      {read("/dev/null", "4 3"), {}},
  };
  rows[0].args.insert(rows[0].args.end(), {"--crop", "1 2 1 2"});
  // The samples are their own offsets, y * 4 + x, so columns 1..2 of rows 1..2 are 5, 6, 9 and 10.
  rows[0].out = {5, 6, 9, 10};
  rows[1].args.insert(rows[1].args.end(), {"--mirror", "0"});
  // Four samples form two swapped pairs; the five of the next row have a middle one that must stay
  // where it is.
  rows[1].out = {4, 3, 2, 1};
  rows[2].args.insert(rows[2].args.end(), {"--mirror", "0"});
  rows[2].out = {5, 4, 3, 2, 1};
  const Args row = read("four.raw", "4 1");
  rows[3].args.insert(rows[3].args.end(), row.begin(), row.end());
  // "--inplace" belongs to the second read and pastes its 4 samples into the current 4 x 3 image
  // instead of replacing it. Box 0..3 x 1..1 is the middle row, bytes 4 to 7.
  rows[3].args.insert(rows[3].args.end(), {"--inplace", "0 3 1 1"});
  rows[3].out = {0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0};
  for (Row& each : rows) {
    // Must come before the write is appended: here the last argument but one is the operation's
    // name, such as "--crop".
    SCOPED_TRACE(each.args[1] + " " + each.args[each.args.size() - 2]);
    each.args.insert(each.args.end(), {"--write", path("out.raw")});
    ASSERT_EQ(convert(each.args), 0) << result.out;
    EXPECT_EQ(ReadBytes(path("out.raw")), each.out);
  }
}

TEST_F(ImagePipelineTest, APasteOutsideTheImageOrOverSeveralRunsIsRefused) {
  WriteBytes(path("four.raw"), {1, 2, 3, 4});
  // Each box holds 4 samples, as many as the file, so the count is not what is refused. In the 4 x
  // 3 image the first box covers two separate runs, offsets 1..2 and 5..6; the second lies above
  // the last row, the third passes the right edge and the fourth starts below row 0.
  for (const char* box : {"1 2 0 1", "0 3 3 3", "2 5 0 0", "0 3 -1 -1"}) {
    SCOPED_TRACE(box);
    EXPECT_EQ(convert({"--read", "/dev/null", "--dtype", "uint8", "--ndtype", "1", "--dims", "4 3",
                       "--read", path("four.raw"), "--dtype", "uint8", "--ndtype", "1", "--dims",
                       "2 2", "--inplace", box, "--write", path("out.raw")}),
              255);
    EXPECT_EQ(errors().size(), 1u) << result.out;
    EXPECT_FALSE(fs::exists(path("out.raw")));
  }
}

TEST_F(ImagePipelineTest, ACropThatKeepsNoSampleIsRefused) {
  WriteBytes(path("four.raw"), {1, 2, 3, 4});
  // The image is 4 x 1. The boxes miss it along x, along y and along the third axis in turn, since
  // an axis of size 1 has index 0 alone.
  for (const char* box : {"4 5 0 0", "0 3 1 1", "0 3 0 0 1 1"}) {
    SCOPED_TRACE(box);
    EXPECT_EQ(convert({"--read", path("four.raw"), "--dtype", "uint8", "--ndtype", "1", "--dims",
                       "4 1", "--crop", box, "--write", path("out.raw")}),
              255);
    EXPECT_EQ(lines().back(),
              "ERROR --crop::the box \"" + std::string(box) + "\" holds no sample of the image");
    EXPECT_FALSE(fs::exists(path("out.raw")));
  }
}

// Every row would create a dataset and overwrite kept.raw if it ran; it must do neither.
TEST_F(ImagePipelineTest, ABadCommandLineIsRefusedBeforeAnythingRuns) {
  // A valid operation placed ahead of the bad one: if arguments were checked as each operation
  // came up, made.idx would already exist when the error was found.
  const Args create{"--create", "made.idx", "--fields", "f 1*uint8", "--box", "0 3 0 3"};
  const Args empty{"--read", "/dev/null", "--dtype", "uint8", "--ndtype", "1", "--dims", "4 4"};
  const Args write{"--write", "kept.raw"};
  // The mirror rows try a number just past the last axis, a word and a fraction. Of the raw-file
  // rows, the first two drop "--dtype" and "--ndtype" and the third gives sizes that are not
  // numbers.
  struct Row {
    Args middle;      // between the create and the write; the whole line when last is set
    std::string why;  // the start of the one ERROR message
    bool whole;       // middle is the whole pipeline
  } rows[] = {
      {{}, "--convert needs an image pipeline", true},
      {{"photo.png", "--create", "made.idx", "--fields", "f 1*uint8", "--write", "kept.raw"},
       "photo.png::unknow operation",
       true},
      {{"--create", "made.idx", "--fields", "f 1*uint8", "--read", "/dev/null", "--dtype", "uint8",
        "--ndtype", "1", "--dims", "4 4", "--write"},
       "--write::needs an argument",
       true},
      {{"--crop", "1 2 x"}, "--crop::\"1 2 x\" is not a box", false},
      {{"--mirror", "5"}, "--mirror::\"5\" is not an axis 0 to 4", false},
      {{"--mirror", "x"}, "--mirror::\"x\" is not an axis 0 to 4", false},
      {{"--mirror", "1.5"}, "--mirror::\"1.5\" is not an axis 0 to 4", false},
      {{"--cast", "banana"}, "--cast::\"banana\" is not a sample type", false},
      {{"--create", "other.idx", "--fields", "f 1*uint8", "--time", "0", "9"},
       "--create::--time needs",
       false},
      {{"--create", "other.idx", "--fields", "f 1*uint8", "--time", "0", "nine", "t%d"},
       "--create::--time \"0\" \"nine\"",
       false},
      {{"--create", "other.idx", "--bitsperblock", "sixteen"},
       "--create::--bitsperblock \"sixteen\" is not an integer",
       false},
      {{"--read", "in.raw", "--ndtype", "1", "--dims", "4 4"}, "--read::the raw file in.raw", false},
      {{"--read", "in.raw", "--dtype", "uint8", "--dims", "4 4"}, "--read::the raw file in.raw",
       false},
      {{"--read", "in.raw", "--dtype", "uint8", "--ndtype", "1", "--dims", "four"},
       "--read::the raw file in.raw",
       false},
      {{"--import", "/dev/null", "--dtype", "uint8", "--ndtype", "1", "--dims", "4 1", "--inplace",
        "0 x"},
       "--import::PelyxScanfBox(Utils::getShellOption(\"--inplace\",action_argn,action_argv)) the "
       "box is wrong",
       false},
  };
  // 16 bytes are just what a 4 x 4 uint8 image needs, so the rows that read in.raw are refused for
  // their layout options and not for a missing or short file.
  WriteBytes(path("in.raw"), Bytes(16, 9));
  for (const Row& row : rows) {
    Args args;
    if (row.whole) {
      args = row.middle;
    } else {
      args = create;
      args.insert(args.end(), empty.begin(), empty.end());
      args.insert(args.end(), row.middle.begin(), row.middle.end());
      args.insert(args.end(), write.begin(), write.end());
    }
    std::string shown;
    for (const std::string& arg : args) shown += "'" + arg + "' ";
    SCOPED_TRACE(shown);
    // Written afresh for each row, so the comparison at the end speaks of this run alone.
    WriteBytes(path("kept.raw"), {42});
    EXPECT_EQ(convert(args), 255);
    const std::vector<std::string> logged = errors();
    // Fatal, because the next checks index the first entry.
    ASSERT_EQ(logged.size(), 1u) << result.out;
    EXPECT_NE(logged[0].find(" CONVERT ERROR "), std::string::npos) << logged[0];
    // The ") " ends the log line's prefix, which ties the expected text to the start of the
    // message.
    EXPECT_NE(logged[0].find(") " + row.why), std::string::npos) << logged[0];
    // An operation logs its "CONVERT" lines before it works, so a single line, the error itself,
    // means that none was started.
    EXPECT_EQ(lines().size(), 1u) << "no operation ran: " << result.out;
    EXPECT_FALSE(fs::exists(path("made.idx")));
    EXPECT_FALSE(fs::exists(path("other.idx")));
    EXPECT_EQ(ReadBytes(path("kept.raw")), Bytes{42});
  }
}

}  // namespace
