// Validation of descriptors, creation of dataset headers and the field consistency test.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_hook_recorder.h"
#include "pelyx_internal.h"
#include "pelyx_test_support.h"

namespace {

// A 16 x 16 dataset of 8 levels: 2^4 samples per block make 16 blocks, which fit one file. Tests
// below replace parts of this text by searching for exact strings, so a change of wording here
// breaks them.
const std::string kHeader =
    "(version)\n6\n"
    "(box)\n0 15 0 15 0 0 0 0 0 0\n"
    "(fields)\nf 1*uint8\n"
    "(bits)\nP01010101\n"
    "(bitsperblock)\n4\n"
    "(blocksperfile)\n16\n"
    "(filename_template)\nd/%02x.bin\n";

// Takes the text by value because the parser gets a writable pointer; kHeader itself stays
// unchanged. The caller destroys the file.
PelyxFile* OpenText(std::string text) {
  return PelyxOpenFromBuffer("/data/t.idx", text.data());
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes as stored, which the byte-for-byte comparison needs. A file that
  // cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value line after keyword in a header text; empty when the keyword is missing.
std::string ValueOf(const std::string& header, const std::string& keyword) {
  const size_t at = header.find(keyword + "\n");
  if (at == std::string::npos) return "";
  const size_t start = at + keyword.size() + 1;
  // Without a further newline the length becomes huge, and substr stops at the end of the text.
  return header.substr(start, header.find('\n', start) - start);
}

// Takes minimum and maximum for each axis in turn. Axes left out stay 0..0, and the list must not
// name more than five, the size of a point.
PelyxBox Box(std::vector<int> ranges) {
  PelyxBox box = {PelyxCreatePoint(0), PelyxCreatePoint(0)};
  for (size_t a = 0; a < ranges.size() / 2; a++) {
    box.p1[a] = ranges[2 * a];
    box.p2[a] = ranges[2 * a + 1];
  }
  return box;
}

// maxh digits cycling through axes 0, 1 and 2.
std::string Pattern(int maxh) {
  std::string pattern = "P";
  for (int h = 0; h < maxh; h++) pattern += (char)('0' + h % 3);
  return pattern;
}

// 256 x 256 x 64 samples, which takes 8 + 8 + 6 = 22 levels.
const PelyxBox kTomoBox = Box({0, 255, 0, 255, 0, 63});

// ---------------------------------------------------------------- validation

TEST(PelyxValidate, RefusesDescriptorsThatNoHeaderCanExpress) {
  struct Row {
    std::function<void(PelyxFile*)> change;
    const char* message;
  };
  const Row rows[] = {
      {[](PelyxFile* f) { f->box = PelyxCreateInvalidBox(); },
       "box not set, it must be be set to (minx,maxx,miny,maxy,minz,maxz) with min and max "
       "included\n"},
      {[](PelyxFile* f) {
         // x is a proper range and y runs from 3 to 2, so one reversed axis is enough for a
         // refusal.
         f->bound = Box({0, 4, 3, 2});
       },
       "bound wrong, it must be be set to (minx,maxx,miny,maxy,minz,maxz) with min and max "
       "included\n"},
      {[](PelyxFile* f) { strcpy(f->fields[0].dtype_name, "double"); },
       "dtype for field f not set or is not correct \n"},
      {[](PelyxFile* f) { f->fields[0].ndtype = 0; }, "ndtype wrong for field f, it must be >=1\n"},
      {[](PelyxFile* f) { f->nfields = 0; }, "the pelyx file has no field set\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    PelyxFile* file = OpenText(kHeader);
    ASSERT_NE(file, nullptr);
    // One row sets the count to 0. It is put back before PelyxDestroy, so that the file is
    // destroyed with the count it was opened with.
    const int nfields = file->nfields;
    row.change(file);
    // Starts after the file was opened, so the list holds the messages of this validation alone.
    LogRecorder log;
    EXPECT_EQ(PelyxValidate(file), 0);
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{row.message});
    file->nfields = nfields;
    PelyxDestroy(file);
  }
}

TEST(PelyxValidate, CompletesADescriptorAndMayBeRunAgain) {
  PelyxFile* file = OpenText(kHeader);
  ASSERT_NE(file, nullptr);
  // A bound of zeros on all axes counts as not set, and validation replaces it with the box.
  file->bound = Box({0, 0});
  strcpy(file->fields[0].options, "bitfield");
  EXPECT_EQ(PelyxValidate(file), 1);
  EXPECT_TRUE(PelyxBoxEquals(file->bound, file->box));
  // A block has 16 samples at one bit each, so 2 bytes.
  EXPECT_EQ(file->fields[0].bitfielddim, 2);
  EXPECT_EQ(file->max_bitfielddim, 2);
  // The second run has to undo the first: with the option gone, both the field's flag and the
  // maximum over the fields return to 0 instead of keeping the old values.
  strcpy(file->fields[0].options, "");
  EXPECT_EQ(PelyxValidate(file), 1);
  EXPECT_EQ(file->fields[0].bitfield, 0);
  EXPECT_EQ(file->max_bitfielddim, 0);
  PelyxDestroy(file);
}

// With bitsperblock equal to maxh the dataset is a single block of 2^8 = 256 samples, the largest
// that the pattern allows.
TEST(PelyxValidate, AcceptsBlocksAsLargeAsTheWholeDataset) {
  std::string text = kHeader;
  text.replace(text.find("(bitsperblock)\n4"), 16, "(bitsperblock)\n8");
  PelyxFile* file = OpenText(text);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->samplesperblock, 256);
  EXPECT_EQ(file->fields[0].blockdim, 256);
  PelyxDestroy(file);
}

TEST(PelyxValidate, GivesEmbeddedDataOneFileForAllBlocks) {
  std::string text = kHeader;
  text.replace(text.find("P01010101"), 9, "P01010101010101010101");
  text.replace(text.find("(bitsperblock)\n4"), 16, "(bitsperblock)\n16");
  text.replace(text.find("d/%02x.bin"), 10, "embedded");
  PelyxFile* file = OpenText(text + "(datablocks)\n");
  ASSERT_NE(file, nullptr);
  // 20 levels with 2^16 samples per block leave 2^4 = 16 blocks, the number expected for the one
  // file that holds them all.
  EXPECT_EQ(file->maxh, 20);
  EXPECT_EQ(file->blocksperfile, 16);
  PelyxDestroy(file);
}

// ---------------------------------------------------------------- creation

TEST(PelyxCreate, WritesTheDefaultHeaderByteForByte) {
  ScratchDir dir;
  const std::string path = dir.file("tomo.idx");
  AllocationTracker tracker;
  LogRecorder log;
  ASSERT_EQ(PelyxCreate(path.c_str(), "f 1*uint8", nullptr, 0, 0, nullptr, kTomoBox, 0, 0, nullptr),
            1);
  // Zeros and nulls ask for defaults. The two longer axes need two levels more than z, so the
  // guessed pattern starts with 0101 and then repeats 012 six times, 22 digits in all. Blocks of
  // 2^16 samples leave 64 of them, whose highest number, 3f, takes two hex digits.
  EXPECT_EQ(ReadFile(path),
            "(version)\n6\n"
            "(box)\n0 255 0 255 0 63 0 0 0 0 \n"
            "(fields)\nf 1*uint8 \n"
            "(bits)\nP0101012012012012012012\n"
            "(bitsperblock)\n16\n"
            "(blocksperfile)\n256\n"
            "(filename_template)\n./tomo/%02x.bin\n");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(tracker.live(), 0u);
}

// The levels above 16 number the blocks. Up to 32 levels one field of at most four digits is
// enough; beyond that, pairs of digits in front become directories. 60 levels leave 44 bits, or 11
// digits, written as four pairs and a group of four.
TEST(PelyxCreate, BuildsTemplatesWithHexFieldsForTheBlockNumber) {
  const std::pair<int, const char*> rows[] = {
      {16, "./tomo/%01x.bin"},
      {20, "./tomo/%02x.bin"},
      {22, "./tomo/%02x.bin"},
      {26, "./tomo/%03x.bin"},
      {30, "./tomo/%04x.bin"},
      {32, "./tomo/%04x.bin"},
      {33, "./tomo/%02x/%04x.bin"},
      {40, "./tomo/%02x/%04x.bin"},
      {60, "./tomo/%02x/%02x/%02x/%02x/%04x.bin"},
  };
  ScratchDir dir;
  const std::string path = dir.file("tomo.idx");
  for (const auto& [maxh, templ] : rows) {
    SCOPED_TRACE(maxh);
    // The box is far smaller than the pattern's lattice, which shows that the template follows the
    // pattern and not the box. An empty template asks for the default, as null does.
    ASSERT_EQ(PelyxCreate(path.c_str(), "f 1*uint8", Pattern(maxh).c_str(), 16, 0, "", Box({0, 1}),
                          0, 0, nullptr),
              1);
    EXPECT_EQ(ValueOf(ReadFile(path), "(filename_template)"), templ);
  }
}

// The last extension alone is dropped, so my.data.idx keeps its first dot. A backslash separates
// directories as well, and a name without an extension leaves the directory part empty.
TEST(PelyxCreate, DerivesTheTemplateFromTheHeaderName) {
  const std::pair<const char*, const char*> rows[] = {
      {"tomo.idx", "./tomo/%02x.bin"},
      {"my.data.idx", "./my.data/%02x.bin"},
      {"sub\\tomo.idx", "./tomo/%02x.bin"},
      {"tomo", ".//%02x.bin"},
  };
  ScratchDir dir;
  for (const auto& [name, templ] : rows) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    ASSERT_EQ(
        PelyxCreate(path.c_str(), "f 1*uint8", nullptr, 0, 0, nullptr, kTomoBox, 0, 0, nullptr), 1);
    EXPECT_EQ(ValueOf(ReadFile(path), "(filename_template)"), templ);
  }
}

TEST(PelyxCreate, ClampsTheBlockSizeAndGuessesThePatternFromTheFarCorner) {
  ScratchDir dir;
  const std::string path = dir.file("a/b/small.idx");
  ASSERT_EQ(PelyxCreate(path.c_str(), "f 1*uint8", "P012012012012", 20, 0, nullptr, Box({0, 15}), 0,
                        0, nullptr),
            1);
  std::string header = ReadFile(path);
  // The 20 asked for is cut to the pattern's 12 levels. That leaves one block, hence the single
  // hex digit in the template.
  EXPECT_EQ(ValueOf(header, "(bitsperblock)"), "12");
  EXPECT_EQ(ValueOf(header, "(filename_template)"), "./small/%01x.bin");

  ASSERT_EQ(PelyxCreate(path.c_str(), "f 1*uint8", "", 0, 7, nullptr,
                        Box({10, 255, 20, 255, 5, 63}), 0, 0, nullptr),
            1);
  header = ReadFile(path);
  EXPECT_EQ(ValueOf(header, "(bits)"), "P0101012012012012012012");
  // A count given by the caller is kept as it is, even if it is no power of two.
  EXPECT_EQ(ValueOf(header, "(blocksperfile)"), "7");
}

// A template without a block number field comes back as the header's own path, and the header ends
// with the keyword that announces the blocks. They follow directly after it, so header_offset
// equals the length of the header.
TEST(PelyxCreate, WritesTimeStepsAndEmbeddedDataThatOpenAgain) {
  ScratchDir dir;
  const std::string path = dir.file("e.idx");
  ASSERT_EQ(PelyxCreate(path.c_str(), "a 1*uint8 + b 3*float32 bitfield", "P0101", 2, 0, "inside",
                        Box({0, 3, 0, 3}), 2, 9, "t%04d/"),
            1);
  const std::string header = ReadFile(path);
  EXPECT_EQ(ValueOf(header, "(filename_template)"), path);
  EXPECT_EQ(ValueOf(header, "(time)"), "2 9 t%04d/");
  EXPECT_EQ(header.substr(header.size() - 13), "(datablocks)\n");
  PelyxFile* file = PelyxOpen(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->version, 6);
  EXPECT_EQ(file->nfields, 2);
  // The count was left at 0, and 2^(4 - 2) gives the 4 blocks of the dataset.
  EXPECT_EQ(file->blocksperfile, 4);
  EXPECT_EQ(file->header_offset, (int)header.size());
  EXPECT_EQ(file->time_from, 2);
  EXPECT_EQ(file->time_to, 9);
  EXPECT_STREQ(file->time_template, "t%04d/");
  EXPECT_STREQ(file->fields[1].options, "bitfield");
  PelyxDestroy(file);
}

TEST(PelyxCreate, FailsSilentlyOnBadArguments) {
  struct Row {
    const char* what;
    const char* fields;
    std::string bitmask;
    int bitsperblock, blocksperfile;
    std::string templ;
    PelyxBox box;
    const char* time_template;
  };
  // The last row keeps a pointer to this string's characters, so it must live as long as the
  // table.
  const std::string long_time(64, 't');
  // Each row breaks one argument and leaves the others valid or at their defaults. These refusals
  // come back as 0 with no log line, no header on disk and nothing left allocated.
  const Row rows[] = {
      {"invalid box", "f 1*uint8", "", 0, 0, "", PelyxCreateInvalidBox(), nullptr},
      {"no fields", " + ", "", 0, 0, "", kTomoBox, nullptr},
      {"null fields", nullptr, "", 0, 0, "", kTomoBox, nullptr},
      {"bad field", "f 1*double", "", 0, 0, "", kTomoBox, nullptr},
      {"pattern too long", "f 1*uint8", "P" + std::string(511, '0'), 0, 0, "", kTomoBox, nullptr},
      {"pattern without digits", "f 1*uint8", "P", 0, 0, "", kTomoBox, nullptr},
      {"negative block size", "f 1*uint8", "", -1, 0, "", kTomoBox, nullptr},
      {"negative blocks per file", "f 1*uint8", "", 0, -1, "", kTomoBox, nullptr},
      {"template too long", "f 1*uint8", "", 0, 0, std::string(1024, 'x') + "%02x", kTomoBox,
       nullptr},
      {"time template too long", "f 1*uint8", "", 0, 0, "", kTomoBox, long_time.c_str()},
  };
  ScratchDir dir;
  const std::string path = dir.file("bad.idx");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AllocationTracker tracker;
    LogRecorder log;
    EXPECT_EQ(PelyxCreate(path.c_str(), row.fields, row.bitmask.c_str(), row.bitsperblock,
                          row.blocksperfile, row.templ.c_str(), row.box, 0, 0, row.time_template),
              0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(PelyxFileExist(path.c_str()));
    EXPECT_EQ(tracker.live(), 0u);
  }
}

// Unlike the bad arguments above, these failures are logged, one line each and in the order of the
// calls.
TEST(PelyxCreate, ReportsValidationAndSavingFailures) {
  ScratchDir dir;
  const std::string path = dir.file("bad.idx");
  AllocationTracker tracker;
  LogRecorder log;
  EXPECT_EQ(PelyxCreate(path.c_str(), "f 1*uint8", "P0101", 2, 0, "d/%d.bin", Box({0, 3, 0, 3}), 0,
                        0, nullptr),
            0);
  EXPECT_EQ(PelyxCreate(path.c_str(), "f 1*uint8", "P0101", 2, 0, nullptr, Box({0, 3, 0, 3}), 0, 0,
                        "t%s"),
            0);
  EXPECT_FALSE(PelyxFileExist(path.c_str()));
  // A regular file stands where a directory is needed, so saving below it fails whatever
  // permissions the test runs with.
  std::ofstream(dir.file("plain")) << "x";
  const std::string unwritable = dir.file("plain/t.idx");
  EXPECT_EQ(
      PelyxCreate(unwritable.c_str(), "f 1*uint8", nullptr, 0, 0, nullptr, kTomoBox, 0, 0, nullptr),
      0);
  EXPECT_EQ(log.messages("ERROR"),
            (std::vector<std::string>{"filepath d/%d.bin is not valid. ",
                                      "time template t%s is not valid. ",
                                      "failed to save pelyx file " + unwritable + "\n"}));
  EXPECT_EQ(tracker.live(), 0u);
}

// Refuses a later allocation in each round and expects creation to fail without a leak. The loop
// ends with the first run that never reaches the refused allocation, which must succeed, so no
// count of allocations has to be kept up to date here.
TEST(PelyxCreate, LeavesNothingAllocatedWhenAnyAllocationFails) {
  ScratchDir dir;
  const std::string path = dir.file("tomo.idx");
  for (int refused = 0;; refused++) {
    SCOPED_TRACE(refused);
    AllocationTracker tracker;
    tracker.refuse(refused);
    const int created = PelyxCreate(path.c_str(), "a 1*uint8 + b 1*float32", nullptr, 0, 0, nullptr,
                                    kTomoBox, 0, 0, nullptr);
    EXPECT_EQ(tracker.live(), 0u);
    if (!tracker.refused()) {
      EXPECT_EQ(created, 1);
      break;
    }
    EXPECT_EQ(created, 0);
  }
}

// ---------------------------------------------------------------- fields

TEST(PelyxCheckField, NeedsAnOwnerAndAConsistentType) {
  // An empty file is enough: the check asks that the field has an owner, not that the owner is
  // complete.
  PelyxFile owner = {};
  PelyxField good = {};
  good.owner = &owner;
  strcpy(good.dtype_name, "float32");
  good.dtype = 0x10020;
  good.ndtype = 3;
  // The unbroken field has to pass first, or the refusals below would prove nothing.
  EXPECT_EQ(PelyxCheckField(good), 1);
  // The code 0x20020 belongs to int32 and so contradicts the name float32. The name filled with
  // 'u' has no terminator, so the check must not read past the array.
  const std::function<void(PelyxField&)> breaks[] = {
      [](PelyxField& f) { f.owner = nullptr; },
      [](PelyxField& f) { f.dtype = 0; },
      [](PelyxField& f) { f.dtype = 0x20020; },
      [](PelyxField& f) { f.dtype_name[0] = 0; },
      [](PelyxField& f) { memset(f.dtype_name, 'u', sizeof(f.dtype_name)); },
      [](PelyxField& f) { f.ndtype = 0; },
  };
  for (const auto& change : breaks) {
    // A fresh copy for each change keeps the faults from adding up.
    PelyxField field = good;
    change(field);
    EXPECT_EQ(PelyxCheckField(field), 0);
  }
}

}  // namespace
