/*
 * Exercises the static file readers and path helpers, mostly against files made in a scratch
 * directory. The reading tests create a file of known content or length, then ask for its size,
 * its bytes in a MemoryBlock and its text. Failure shows as a size of 0, a false result or an
 * empty text. The path helpers work on strings alone, with no file behind them.
 */
#include "pelyxcpp/core/pelyx_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "pelyx_test_support.h"

using PelyxCpp::File;
using PelyxCpp::MemoryBlock;
using PelyxCpp::String;

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so its destructor flushes and closes the file at the end of this
  // statement, before the caller reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A sparse file of the given size: no disk space is used.
void MakeSparseFile(const std::string& path, off_t size) {
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed assertion returns from this helper only, which is why it must be void; the calling
  // test carries on.
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(ftruncate(descriptor, size), 0);
  close(descriptor);
}

TEST(File, ReadsWholeFiles) {
  ScratchDir dir;
  // The explicit length keeps the zero byte and what follows it: 4 + 1 + 4 = 9.
  std::string bytes("head\0tail", 9);
  WriteFile(dir.file("data.bin"), bytes);
  EXPECT_EQ(File::getFileSize(dir.file("data.bin")), 9);

  MemoryBlock block;
  ASSERT_TRUE(File::readBinaryFile(dir.file("data.bin"), block));
  ASSERT_EQ(block.size, 9);
  EXPECT_EQ(std::string((const char*)block.data, 9), bytes);
  EXPECT_EQ(File::readTextFile(dir.file("data.bin")), "head");  // cut at the zero byte

  WriteFile(dir.file("text.txt"), "line one\nline two\n");
  EXPECT_EQ(File::readTextFile(dir.file("text.txt")), "line one\nline two\n");
}

TEST(File, MissingEmptyAndDirectoryReadAsFailure) {
  ScratchDir dir;
  WriteFile(dir.file("empty"), "");
  for (const std::string& path : {dir.file("missing"), dir.file("empty"), dir.path()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(File::getFileSize(path), 0);
    MemoryBlock block;
    EXPECT_FALSE(File::readBinaryFile(path, block));
    EXPECT_EQ(File::readTextFile(path), "");
  }
}

// Sizes that do not fit the 32-bit size read as failure instead of a truncated size.
TEST(File, SizesBeyondThirtyTwoBitsReadAsFailure) {
  ScratchDir dir;
  // Cut to 32 bits, (1 << 32) + 5 would pass for a plausible size of 5 and 1 << 31 would turn
  // negative.
  struct Row {
    off_t size;
    int expected;
  } rows[] = {
      {(off_t)1 << 31, 0},
      {((off_t)1 << 32) + 5, 0},
      {((off_t)1 << 31) + 100, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    MakeSparseFile(dir.file("big"), row.size);
    EXPECT_EQ(File::getFileSize(dir.file("big")), row.expected);
    MemoryBlock block;
    EXPECT_FALSE(File::readBinaryFile(dir.file("big"), block));
    // The refused read must leave no buffer in the block.
    EXPECT_EQ(block.capacity, 0);
    EXPECT_EQ(File::readTextFile(dir.file("big")), "");
  }
}

// The largest size that fits leaves no room for the text's terminating zero.
TEST(File, TextOfTheLargestSizeIsRefused) {
  ScratchDir dir;
  MakeSparseFile(dir.file("max"), INT32_MAX);
  EXPECT_EQ(File::getFileSize(dir.file("max")), INT32_MAX);
  EXPECT_EQ(File::readTextFile(dir.file("max")), "");
}

TEST(File, PathTexts) {
  struct Row {
    const char* path;
    const char* baseName;
    const char* extension;
  } rows[] = {
      {"C:\\data\\a.idx", "a.idx", ".idx"},
      {"a:b\\c/d", "d", ""},
      {"dir/", "", ""},
      {"dir.v2/file", "file", ".v2/file"},
      {"file", "file", ""},
      {"a.tar.gz", "a.tar.gz", ".gz"},
      {"", "", ""},
  };
  // The extension runs from the last dot of the whole path, even across a separator, so
  // "dir.v2/file" gives ".v2/file" while its base name is "file".
  for (const Row& row : rows) {
    EXPECT_EQ(File::getBaseName(row.path), row.baseName) << row.path;
    EXPECT_EQ(File::getFilenameExtension(row.path), row.extension) << row.path;
  }
}

TEST(File, TemporaryNameIsPrefixNumberSuffix) {
  // Seeding twice with the same value repeats the sequence, so next is the number that the first
  // name draws from rand().
  srand(42);
  int next = rand();
  srand(42);
  EXPECT_EQ(File::getTemporaryFilename("~pelyx", ""), "~pelyx" + std::to_string(next));
  String name = File::getTemporaryFilename("p", ".idx");
  EXPECT_TRUE(name.startsWith("p", true));
  EXPECT_TRUE(name.endsWith(".idx", true));
}

}  // namespace
