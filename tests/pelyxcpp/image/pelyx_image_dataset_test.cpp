/*
 * Writes images into datasets and reads them back, checking samples, validity bits, level options
 * and refusals. ReadBox goes through the dataset library's own query calls, so what createDataset
 * stores is checked without the image import. The later tests share a fixture that builds two
 * small datasets in the scratch folder, which they then open and save by name. Refused operations
 * are judged by their log text and by comparing the folder's files before and after.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pelyx_image_support.h"
#include "pelyx_test_support.h"
#include "pelyxcpp/image/pelyx_image.h"

namespace {

using image_support::Logged;
using image_support::Open;
using image_support::Save;
using image_support::MakeImage;
using image_support::MaskBytes;
using image_support::Samples;
using PelyxCpp::Image;
using PelyxCpp::SmartPtr;

using Bytes = std::vector<uint8_t>;

const int kUint8 = 8;
const int kFloat32 = 0x10020;

// Samples and bits of a whole-resolution read of box, in the query's order.
struct Read {
  // Stays empty when the field carries no validity bits.
  Bytes samples, bits;
  PelyxPoint nsamples;
};

Read ReadBox(PelyxFile* vf, PelyxBox box, int field = 0) {
  Read read;
  PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, box);
  EXPECT_TRUE(query);
  // A function that returns a value cannot use ASSERT, so a failed query is recorded and an empty
  // Read goes back to the caller.
  if (!query) return read;
  PelyxField* f = &vf->fields[field];
  // Sized from the query's sample count before the read, since PelyxCreateData is handed a bare
  // pointer and a length. A box of 37 x 23 float32 samples with 4 components needs 851 * 16 =
  // 13616 bytes.
  read.samples.resize((size_t)PelyxGetByteSize(f->dtype, f->ndtype, query->totsamples));
  read.bits.resize(f->bitfield ? (size_t)PelyxGetByteSize(1, 1, query->totsamples) : 0);
  PelyxAccess* access = PelyxCreateAccess(vf);
  PelyxRead(vf, access, query,
            PelyxCreateData(f, (int)read.samples.size(), read.samples.data(), (int)read.bits.size(),
                            f->bitfield ? read.bits.data() : nullptr, 0));
  EXPECT_EQ(query->status, PELYX_QUERY_FINISHED);
  // Copied out while the query still exists; it is destroyed two lines below. The file itself
  // stays open and belongs to the caller.
  read.nsamples = query->nsamples;
  PelyxDestroyAccess(access);
  PelyxDestroyQuery(vf, query);
  return read;
}

// Maps each path below the directory to its full content, so comparing two results shows files
// added, removed or changed, block files in subfolders included.
std::map<std::string, Bytes> Files(const std::string& directory) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().string()] =
          Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  return files;
}

using ImageDatasetTest = image_support::ImageFixture;

// ---------------------------------------------------------------- queries and new datasets

TEST_F(ImageDatasetTest, CreateDatasetStoresTheImageAsEachTypeAtItsOffset) {
  const int width = 37, height = 23;
  Bytes rgb;
  // The i / 7 term breaks the period of 256 that i * 13 alone would have: byte 256 would equal
  // byte 0, but with the term it is 36. Samples stored in the wrong place are therefore more
  // likely to show.
  for (int i = 0; i < width * height * 3; i++) rgb.push_back((uint8_t)(i * 13 + i / 7));
  SmartPtr<Image> image = MakeImage(kUint8, 3, P(width, height, 1, 1, 1), rgb);
  const struct {
    const char* dtype;
    int ndtype;
  } rows[] = {{"uint8", 3}, {"float32", 4}, {"float64", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dtype);
    const std::string name = dir_.file(std::string(row.dtype) + ".idx");
    PelyxFile* vf = nullptr;
    Logged([&] { vf = image->createDataset(name, row.dtype, row.ndtype, P(12, 11, 0, 0, 0)); });
    ASSERT_TRUE(vf);
    // Both corners are inclusive, so the 37 x 23 image placed at (12, 11) ends at (48, 33).
    EXPECT_TRUE(PelyxBoxEquals(vf->box, B(P(12, 11), P(12 + width - 1, 11 + height - 1))));
    const Read read = ReadBox(vf, vf->box);
    for (int i = 0; i < width * height; i++)
      for (int c = 0; c < row.ndtype; c++) {
        // The image has three components; the fourth one of the float32 row is expected to be
        // filled with 0.
        const int v = c < 3 ? rgb[i * 3 + c] : 0;
        const size_t at = (size_t)i * row.ndtype + c;
        // The component count picks the sample type here, as each row has a different one: 3 is
        // uint8, 4 is float32, 1 is float64. The float64 row compares only the image's first
        // component.
        if (row.ndtype == 3) {
          ASSERT_EQ(read.samples[at], v);
        } else if (row.ndtype == 4) {
          // Bytes are stored scaled to the range 0 to 1, so 51 becomes 0.2. The comparison is
          // exact, which means the stored value has to equal this single float division to the
          // last bit.
          ASSERT_EQ(((const float*)read.samples.data())[at], v / 255.0f) << i;
        } else {
          ASSERT_EQ(((const double*)read.samples.data())[at], v / 255.0) << i;
        }
      }
    // Takes the float samples back to a picture: the fourth component is dropped and every v / 255
    // has to return to the byte v it came from.
    if (row.ndtype == 4) {
      PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, vf->box);
      // createFromQuery takes a writable pointer while read is const, so it gets its own copy.
      Bytes buffer = read.samples;
      SmartPtr<Image> back = Image::createFromQuery(vf, &vf->fields[0], query, buffer.data(),
                                                    nullptr);
      PelyxDestroyQuery(vf, query);
      EXPECT_EQ(back->ndtype, 3);
      EXPECT_EQ(back->data.size, (int)rgb.size());
      EXPECT_EQ(Samples<uint8_t>(*back), rgb);
    }
    PelyxDestroy(vf);
  }
}

TEST_F(ImageDatasetTest, CreateDatasetRefusesWhatItCannotWrite) {
  SmartPtr<Image> image = MakeImage(kUint8, 1, P(8, 8, 1, 1, 1), Bytes(64, 9));
  // A file where the block files' directory would be: every block write fails.
  std::ofstream(dir_.file("blocked")) << "in the way";
  std::string log;
  PelyxFile* vf = nullptr;
  log = Logged([&] { vf = image->createDataset(dir_.file("blocked.idx"), "uint8", 1, P(0)); });
  EXPECT_EQ(vf, nullptr);
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  log = Logged([&] { vf = image->createDataset(dir_.file("int16.idx"), "int16", 1, P(0)); });
  EXPECT_EQ(vf, nullptr);
  // Float samples are not converted down to a uint8 dataset; the refusal is a null result, as in
  // the other cases.
  SmartPtr<Image> floats = MakeImage(kFloat32, 1, P(2, 1, 1, 1, 1), std::vector<float>(2));
  EXPECT_EQ(floats->createDataset(dir_.file("f.idx"), "uint8", 1, P(0)), nullptr);
  log = Logged([&] { vf = image->createDataset(dir_.file("none.idx"), "uint8", 0, P(0)); });
  EXPECT_EQ(vf, nullptr);
  // A component count of 0 has to be refused without leaving even the .idx file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("none.idx")));
}

TEST_F(ImageDatasetTest, CreateFromQuery3DMakesBytePicturesPerSlice) {
  ASSERT_TRUE(PelyxCreate(dir_.file("q.idx").c_str(), "f 4*float32", nullptr, 0, 0, nullptr,
                          B(P(0, 0, 0), P(1, 0, 1)), 0, 0, nullptr));
  PelyxFile* vf = PelyxOpen(dir_.file("q.idx").c_str());
  ASSERT_TRUE(vf);
  PelyxQuery* query = PelyxCreateQuery(vf, vf->maxh, 0, vf->maxh, vf->box);
  ASSERT_TRUE(query);
  // 2 x 1 x 2 samples of 4 components.
  std::vector<float> values = {0.5f, -1, 2, 9, NAN, 1e30f, -1e30f, 9,
                               0, 1, 0.25f, 9, 0.1f, 0.2f, 0.3f, 9};
  // No samples were written to this dataset: the hand-made buffer takes the place of a query
  // result, and the query describes its shape. The box's third axis has two positions, hence two
  // slices.
  const std::vector<SmartPtr<Image>> slices = Image::createFromQuery3D(
      vf, &vf->fields[0], query, (unsigned char*)values.data(), nullptr);
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_TRUE(PelyxPointEquals(slices[0]->dims, P(2, 1, 1, 1, 1)));
  EXPECT_EQ(slices[0]->ndtype, 3);
  // Values are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, -1 gives 0,
  // 2 gives 255. NaN becomes 0 and the huge values land on the ends. The fourth component, 9, is
  // left out.
  EXPECT_EQ(Samples<uint8_t>(*slices[0]), (Bytes{128, 0, 255, 0, 255, 0}));
  // The same rule on ordinary values: 0.25 gives 63.75 and so 64, 0.1 gives 26, 0.2 gives 51 and
  // 0.3 gives 77.
  EXPECT_EQ(Samples<uint8_t>(*slices[1]), (Bytes{0, 255, 64, 26, 51, 77}));
  PelyxDestroyQuery(vf, query);
  PelyxDestroy(vf);
}

// ---------------------------------------------------------------- import and export

// A 256 x 256 uint8 dataset whose sample (x, y) is x + y, and one of uint16 samples with
// validity bits.
class DatasetFileTest : public ImageDatasetTest {
 protected:
  // The sums wrap at 256, so the last sample, (255, 255), holds 254 rather than 510. The dataset
  // with validity bits is only created here; its samples come from the tests that save to it.
  void SetUp() override {
    Bytes samples;
    for (int y = 0; y < 256; y++)
      for (int x = 0; x < 256; x++) samples.push_back((uint8_t)(x + y));
    SmartPtr<Image> image = MakeImage(kUint8, 1, P(256, 256, 1, 1, 1), samples);
    PelyxFile* vf = nullptr;
    Logged([&] { vf = image->createDataset(plain(), "uint8", 1, P(0)); });
    ASSERT_TRUE(vf);
    // createDataset hands back an open file; it is closed so that each test opens the dataset
    // afresh by name.
    PelyxDestroy(vf);
    ASSERT_TRUE(PelyxCreate(bits().c_str(), "f 1*uint16 bitfield", nullptr, 0, 0, nullptr,
                            B(P(0, 0), P(15, 15)), 0, 0, nullptr));
  }
  std::string plain() const { return dir_.file("plain.idx"); }
  std::string bits() const { return dir_.file("bits.idx"); }
};

TEST_F(DatasetFileTest, ImportReadsTheBoxAtTheLevelsAsked) {
  Image image;
  ASSERT_TRUE(Open(image, plain(), {"--box", "0 15 0 15"}));
  EXPECT_EQ(image.dtype, kUint8);
  // Has to stop the test on failure, as the loop below indexes 16 x 16 samples.
  ASSERT_TRUE(PelyxPointEquals(image.dims, P(16, 16, 1, 1, 1)));
  const Bytes samples = Samples<uint8_t>(image);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(samples[y * 16 + x], x + y);
}

// The level options take their names with or without the trailing blank; of two given, the
// first counts. Level 12 of the 256 x 256 dataset keeps every fourth sample along each axis.
TEST_F(DatasetFileTest, LevelOptionsAreNamedWithOrWithoutTheirTrailingBlank) {
  // Reads the whole box with the given level options appended; an empty list leaves the levels at
  // their defaults.
  auto read = [&](std::vector<const char*> levels) {
    std::vector<const char*> options{"--box", "0 255 0 255"};
    options.insert(options.end(), levels.begin(), levels.end());
    SmartPtr<Image> image(new Image);
    EXPECT_TRUE(Open(*image, plain(), options));
    return image;
  };
  // The 65536 samples fill level 16 and each level less halves them, so level 12 leaves 4096, or
  // 64 x 64. The last expected sample is 4 * 63 + 4 * 63 = 504, stored as 248.
  Bytes coarse;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) coarse.push_back((uint8_t)(4 * x + 4 * y));
  const struct {
    // An empty second list stands for the default levels, which the last row must match because
    // its first option asks for level 16.
    std::vector<const char*> levels, same;  // two ways of asking the same levels
  } rows[] = {
      {{"--toh", "12"}, {"--toh ", "12"}},
      {{"--fromh", "0", "--toh", "12"}, {"--toh ", "12"}},
      {{"--fromh", "12", "--toh", "12"}, {"--fromh ", "12", "--toh ", "12"}},
      {{"--toh", "12", "--toh ", "16"}, {"--toh ", "12"}},
      {{"--toh ", "16", "--toh", "12"}, {}},
  };
  for (const auto& row : rows) {
    std::string shown;
    // The quotes make a trailing blank visible in the failure message.
    for (const char* token : row.levels) shown += std::string("'") + token + "' ";
    SCOPED_TRACE(shown);
    SmartPtr<Image> image = read(row.levels), same = read(row.same);
    EXPECT_TRUE(PelyxPointEquals(image->dims, same->dims)) << Text(image->dims);
    EXPECT_EQ(Samples<uint8_t>(*image), Samples<uint8_t>(*same));
  }
  // The rows only compare two reads with each other, which would also agree if both ignored the
  // options; this pins level 12 to known samples.
  SmartPtr<Image> image = read({"--toh", "12"});
  EXPECT_TRUE(PelyxPointEquals(image->dims, P(64, 64, 1, 1, 1))) << Text(image->dims);
  EXPECT_EQ(Samples<uint8_t>(*image), coarse);
}

TEST_F(DatasetFileTest, ImportAndExportRefusals) {
  Image image;
  ASSERT_TRUE(Open(image, plain(), {"--box", "0 15 0 15"}));
  // Taken before the first row so that the final comparison covers every refused open and save
  // together.
  const std::map<std::string, Bytes> before = Files(dir_.path());
  const struct {
    const char* name;
    bool save;
    std::string file;
    std::vector<const char*> options;
    // Searched for as a part of the log, so a message may stop short of text that varies, such as
    // the file name after PelyxOpen.
    const char* message;
  } rows[] = {
      {"no box", false, plain(), {}, "PelyxScanfBox(Utils::getShellOption(\"--box\",argn,argv)) failed"},
      {"no dataset", false, dir_.file("missing.idx"), {"--box", "0 1 0 1"}, "PelyxOpen(\""},
      {"no field", false, plain(), {"--box", "0 1 0 1", "--field", "nope"}, "invalid field, use --field"},
      {"maxh below", false, plain(), {"--box", "0 1 0 1", "--maxh", "3"}, "is below the dataset's maxh"},
      {"box outside", false, plain(), {"--box", "300 310 0 1"}, "PelyxCreateQuery(vf,...) failed"},
      {"save of other dims", true, plain(), {"--box", "0 31 0 15"},
       " PelyxGetNumSamples(vf,Q) returned different dimension from this->dims"},
      {"save to uint16", true, bits(), {"--box", "0 15 0 15"}, " data not compatible, pelyx 1*uint16 this 1 * 8 "},
      {"save maxh below", true, plain(), {"--box", "0 15 0 15", "--maxh", "3"}, "is below the dataset's maxh"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string log;
    Image target;
    if (row.save) {
      EXPECT_FALSE(Save(image, row.file, row.options, &log));
    } else {
      EXPECT_FALSE(Open(target, row.file, row.options, &log));
      // The target is new for each row, so its size of 0 shows that a refused import delivers no
      // samples.
      EXPECT_EQ(target.data.size, 0);
    }
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find(row.message), std::string::npos) << log;
  }
  EXPECT_EQ(Files(dir_.path()), before);
}

TEST_F(DatasetFileTest, ExportThenImportKeepsSamplesAndMask) {
  std::vector<uint16_t> samples;
  Bytes mask(32, 0);
  for (int i = 0; i < 256; i++) {
    // The largest value, 255 * 251 = 64005, still fits in 16 bits, so no sample wraps.
    samples.push_back((uint16_t)(i * 251));
    // Bit i % 8 of byte i / 8 marks sample i as valid, lowest bit first. Every third sample stays
    // invalid, so the first byte, with bits 0, 3 and 6 clear, is 0xB6.
    if (i % 3) mask[i / 8] |= (uint8_t)(1 << (i % 8));
  }
  SmartPtr<Image> image = MakeImage(16, 1, P(16, 16, 1, 1, 1), samples, mask);
  std::string log;
  ASSERT_TRUE(Save(*image, bits(), {"--box", "0 15 0 15"}, &log)) << log;
  EXPECT_NE(log.find("you are writing not using lock. "), std::string::npos);
  EXPECT_NE(log.find("done in"), std::string::npos);
  Image back;
  ASSERT_TRUE(Open(back, bits(), {"--box", "0 15 0 15"}));
  EXPECT_EQ(MaskBytes(back), mask);
  // Samples without their validity bit are not stored.
  const std::vector<uint16_t> read = Samples<uint16_t>(back);
  ASSERT_EQ(read.size(), samples.size());
  for (int i = 0; i < 256; i++)
    if (i % 3) {
      EXPECT_EQ(read[i], samples[i]) << i;
    }
}

}  // namespace
