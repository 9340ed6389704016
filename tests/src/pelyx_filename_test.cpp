/*
 * Checks which file name a block address expands to, from small headers written as text in memory.
 * A header is opened into a descriptor, block addresses are passed through the Name helper, and
 * the descriptor is destroyed once its names have been compared. The template's version decides
 * the rules: hex fields filled from the right, or one printf conversion of the file's first block.
 * The cases also cover grouping and interleaving of blocks, and the time prefix that callers place
 * in a name.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "pelyx_internal.h"

namespace {

// Opens a descriptor from header text with the given version line, template and layout.
PelyxFile* OpenHeader(const std::string& version, const std::string& filename_template,
                      int blocksperfile = 1, int interleave = 0,
                      const std::string& time_line = "") {
  // Ten bits on each of three axes match the 1024-wide box. The version and time_line arguments
  // must bring their own newlines, because they are pasted in as whole sections; an empty one
  // leaves its section out.
  std::string text = version + "(box)\n0 1023 0 1023 0 1023\n(fields)\nf 1*uint8\n" +
                     "(bits)\nP012012012012012012012012012012\n(bitsperblock)\n4\n" +
                     "(blocksperfile)\n" + std::to_string(blocksperfile) + "\n" +
                     "(filename_template)\n" + filename_template + "\n" + time_line;
  if (interleave) text += "(interleave block)\n" + std::to_string(interleave) + "\n";
  return PelyxOpenFromBuffer("names.idx", text.data());
}

// Turns a refusal into the text "<failed>", so one string comparison covers both outcomes and the
// buffer is not read after a failure.
std::string Name(PelyxFile* file, PelyxAddress block, const char* prefix = nullptr) {
  char out[1024];
  if (!PelyxGetFilename(file, block, out, prefix)) return "<failed>";
  return out;
}

// For 0x1234567 in "%02x/%04x" the last field takes 4567, the next takes 23, and the surplus 1
// becomes an extra directory "01" with the width of the leftmost field. A prefix goes in front of
// those extra directories, and %04X still prints lowercase digits.
TEST(PelyxFilename, HexFieldsFilledFromTheRight) {
  struct Row {
    const char* tmpl;
    PelyxAddress block;
    const char* prefix;
    const char* name;
  } rows[] = {
      {"./data/%04x.bin", 0x123456, nullptr, "./data/0012/3456.bin"},
      {"./x/%02x/%04x.bin", 0x1234567, nullptr, "./x/01/23/4567.bin"},
      {"./x/%02x/%04x.bin", 0x1234567, "t0003/", "./x/t0003/01/23/4567.bin"},
      {"./x/%02x/%04x.bin", 0x1234567, "", "./x/01/23/4567.bin"},
      {"./x/%04X.bin", 0xABCD, nullptr, "./x/abcd.bin"},
      {"./x/%04x.bin", 0, nullptr, "./x/0000.bin"},
      {"./x/%01x.bin", 0x3f, nullptr, "./x/3/f.bin"},
  };
  for (const Row& row : rows) {
    PelyxFile* file = OpenHeader("(version)\n6\n", row.tmpl);
    ASSERT_NE(file, nullptr) << row.tmpl;
    EXPECT_EQ(Name(file, row.block, row.prefix), row.name) << row.tmpl;
    PelyxDestroy(file);
  }
}

// This header has no filename template but a (datablocks) section, so its blocks get the header's
// own path and the time prefix is ignored. Six pattern bits less four bits per block leave four
// blocks, which makes 3 the last address.
TEST(PelyxFilename, EmbeddedBlocksAreNamedAfterTheHeaderFile) {
  char text[] =
      "(version)\n6\n(box)\n0 7 0 7\n(fields)\nf 1*uint8\n(bits)\nP012012\n"
      "(bitsperblock)\n4\n(blocksperfile)\n1\n(datablocks)\n";
  PelyxFile* file = PelyxOpenFromBuffer("dir/embedded.idx", text);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Name(file, 0, "t0003/"), "dir/embedded.idx");
  EXPECT_EQ(Name(file, 3), "dir/embedded.idx");
  PelyxDestroy(file);
}

// The number printed is that of the first block in the file: with 4 blocks per file, 42 becomes 40
// and 0x2f (47) becomes 44, printed as 2c.
TEST(PelyxFilename, OlderVersionsUseTheirPrintfForm) {
  struct Row {
    const char* version;
    const char* tmpl;
    int blocksperfile;
    PelyxAddress block;
    const char* name;  // expanded for the file's first block
  } rows[] = {
      {"(version)\n1\n", "./d/%05d.bin", 1, 42, "./d/t7/00042.bin"},
      {"(version)\n4\n", "./d/%x-%%.bin", 1, 255, "./d/t7/ff-%.bin"},
      {"", "./d/%d.bin", 1, 9, "./d/t7/9.bin"},  // no "(version)": the oldest form
      {"(version)\n4\n", "./d/%05d.bin", 4, 40, "./d/t7/00040.bin"},
      {"(version)\n4\n", "./d/%05d.bin", 4, 42, "./d/t7/00040.bin"},
      {"(version)\n4\n", "./d/%05d.bin", 4, 43, "./d/t7/00040.bin"},
      {"(version)\n2\n", "./d/%x.bin", 4, 0x2f, "./d/t7/2c.bin"},
  };
  for (const Row& row : rows) {
    PelyxFile* file = OpenHeader(row.version, row.tmpl, row.blocksperfile);
    ASSERT_NE(file, nullptr) << row.tmpl;
    EXPECT_EQ(Name(file, row.block, "t7/"), row.name) << row.tmpl;
    PelyxDestroy(file);
  }
}

TEST(PelyxFilename, RefusedNames) {
  // Version 5 accepts any template, but only %0Nx fields can be expanded.
  PelyxFile* other_field = OpenHeader("(version)\n5\n", "./d/%s.bin");
  ASSERT_NE(other_field, nullptr);
  EXPECT_EQ(Name(other_field, 1), "<failed>");
  PelyxDestroy(other_field);

  // A leftmost field of width 0 cannot take the surplus bits.
  PelyxFile* width_zero = OpenHeader("(version)\n5\n", "./d/%00x.bin");
  ASSERT_NE(width_zero, nullptr);
  // Block 0 has no digits left to place, so the empty field is enough; block 5 has one digit and
  // nowhere to put it.
  EXPECT_EQ(Name(width_zero, 0), "./d/.bin");
  EXPECT_EQ(Name(width_zero, 5), "<failed>");
  PelyxDestroy(width_zero);

  PelyxFile* file = OpenHeader("(version)\n6\n", "./d/%04x.bin");
  ASSERT_NE(file, nullptr);
  // Sixteen hex digits would only add three directories to this template, so the refusal depends
  // on the address and not on the length of the name.
  EXPECT_EQ(Name(file, (PelyxAddress)-1), "<failed>");
  PelyxDestroy(file);

  // Surplus directories that would pass 1023 characters fail instead of being cut.
  const std::string long_dir(1000, 'a');
  // With one digit the name has 2 + 1000 + 6 = 1008 characters and fits. Ten digits add nine
  // directories of two characters each, which gives 1026 and passes the limit.
  PelyxFile* long_name = OpenHeader("(version)\n6\n", "./" + long_dir + "/%01x.bin");
  ASSERT_NE(long_name, nullptr);
  EXPECT_EQ(Name(long_name, 0xF), "./" + long_dir + "/f.bin");
  EXPECT_EQ(Name(long_name, 0xFFFFFFFFFFull), "<failed>");
  PelyxDestroy(long_name);
}

// Four blocks per file and an interleave of 2 make groups of 8 blocks: even addresses share one
// file and odd ones the other. Block 7 is therefore in the file named after block 1, at slot (7 -
// 1) / 2 = 3, and block 8 starts the next group.
TEST(PelyxFilename, InterleavedBlocksShareTheFileOfTheirFirstBlock) {
  PelyxFile* file = OpenHeader("(version)\n6\n", "./i/%04x.bin", 4, 2);
  ASSERT_NE(file, nullptr);
  struct Row {
    PelyxAddress block;
    const char* name;
    int slot;
  } rows[] = {{0, "./i/0000.bin", 0}, {2, "./i/0000.bin", 1}, {4, "./i/0000.bin", 2},
              {6, "./i/0000.bin", 3}, {1, "./i/0001.bin", 0}, {3, "./i/0001.bin", 1},
              {7, "./i/0001.bin", 3}, {8, "./i/0008.bin", 0}, {9, "./i/0009.bin", 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(Name(file, row.block), row.name) << row.block;
    EXPECT_EQ(PelyxGetBlockInFile(file, row.block), row.slot) << row.block;
  }
  PelyxDestroy(file);
}

// The range is 2 to 5 with both ends included. A fraction is dropped, not rounded, so 3.7 gives
// step 3.
TEST(PelyxFilename, TimePrefixClampsToTheTimeRange) {
  PelyxFile* file = OpenHeader("(version)\n6\n", "./t/%04x.bin", 1, 0, "(time)\n2 5 t%04d/\n");
  ASSERT_NE(file, nullptr);
  struct Row {
    float time;
    const char* prefix;
  } rows[] = {{3.7f, "t0003/"}, {0, "t0002/"}, {-100, "t0002/"}, {9, "t0005/"}, {5, "t0005/"}};
  for (const Row& row : rows) {
    char prefix[64];
    ASSERT_TRUE(PelyxGetTimePrefix(file, row.time, prefix));
    EXPECT_STREQ(prefix, row.prefix) << row.time;
  }
  PelyxDestroy(file);

  PelyxFile* plain = OpenHeader("(version)\n6\n", "./t/%04x.bin");
  // Starts non-empty to show that a header without a time section still succeeds and writes an
  // empty prefix.
  char prefix[64] = "x";
  EXPECT_TRUE(PelyxGetTimePrefix(plain, 3, prefix));
  EXPECT_STREQ(prefix, "");
  PelyxDestroy(plain);
}

}  // namespace
