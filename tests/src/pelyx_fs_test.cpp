// File-system helpers: path splitting, directory trees, existence, sizes and removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pelyx.h"
#include "pelyx_test_support.h"

namespace {

// The separator itself belongs to neither part, so "/x" yields an empty directory just as a bare
// name does. An empty path returns 0 but still empties both outputs.
TEST(PelyxSplitFilename, SplitsAtTheLastSeparatorOfEitherKind) {
  struct Row {
    const char* path;
    int result;
    const char* dir;
    const char* name;
  };
  const Row rows[] = {
      {"tomo.idx", 1, "", "tomo.idx"},
      {"/data/tomo.idx", 1, "/data", "tomo.idx"},
      {"a\\b/c.idx", 1, "a\\b", "c.idx"},
      {"a/b\\c.idx", 1, "a/b", "c.idx"},
      {"dir/", 1, "dir", ""},
      {"/x", 1, "", "x"},
      {"", 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // The old contents reveal an output that the call left unwritten, even where the expected text
    // is empty.
    char dir[1024] = "junk", name[1024] = "junk";
    EXPECT_EQ(PelyxSplitFilename(row.path, dir, name), row.result);
    EXPECT_STREQ(dir, row.dir);
    EXPECT_STREQ(name, row.name);
  }
  char dir[1024], name[1024];
  // A name of 1024 characters leaves no room for the terminator in a 1024-byte buffer.
  EXPECT_EQ(PelyxSplitFilename(std::string(1024, 'a').c_str(), dir, name), 0);
}

// Both separator kinds are accepted within one path, and the trailing one adds no further level.
// The second call finds everything in place and still reports success, so callers need not test
// for existence first.
TEST(PelyxMakeDir, CreatesEveryMissingDirectoryAlongThePath) {
  ScratchDir scratch;
  const std::string path = scratch.file("a/b\\c/");
  EXPECT_EQ(PelyxMakeDir(path.c_str()), 1);
  EXPECT_EQ(PelyxDirectoryExist(scratch.file("a").c_str()), 1);
  EXPECT_EQ(PelyxDirectoryExist(scratch.file("a/b").c_str()), 1);
  EXPECT_EQ(PelyxDirectoryExist(scratch.file("a/b/c").c_str()), 1);
  EXPECT_EQ(PelyxMakeDir(path.c_str()), 1);
}

// A plain file blocks the call both as the last component and as a parent. A path of only a
// separator names nothing to create and fails like the empty one.
TEST(PelyxMakeDir, FailsOnEmptyPathsAndFilesInTheWay) {
  ScratchDir scratch;
  std::ofstream(scratch.file("plain")) << "x";
  EXPECT_EQ(PelyxMakeDir(""), 0);
  EXPECT_EQ(PelyxMakeDir("/"), 0);
  EXPECT_EQ(PelyxMakeDir(scratch.file("plain").c_str()), 0);
  EXPECT_EQ(PelyxMakeDir(scratch.file("plain/sub").c_str()), 0);
  EXPECT_EQ(PelyxMakeDir(("/" + std::string(1100, 'a')).c_str()), 0);
}

// The result is 0 although z, y and x are gone, because the climb ended at a directory it could
// not remove. A zero therefore does not mean that nothing was deleted.
TEST(PelyxRemoveDir, RemovesTheDirectoryAndItsEmptyAncestors) {
  ScratchDir scratch;
  ASSERT_EQ(PelyxMakeDir(scratch.file("keep/x/y/z").c_str()), 1);
  // This file stops the climb at "keep"; without it the removal would go on into the scratch
  // directory's own path.
  std::ofstream(scratch.file("keep/file")) << "x";
  EXPECT_EQ(PelyxRemoveDir(scratch.file("keep/x/y/z/").c_str()), 0);
  EXPECT_EQ(PelyxDirectoryExist(scratch.file("keep/x").c_str()), 0);
  EXPECT_EQ(PelyxDirectoryExist(scratch.file("keep").c_str()), 1);
  EXPECT_EQ(PelyxFileExist(scratch.file("keep/file").c_str()), 1);
}

TEST(PelyxRemoveDir, StopsAtTheFirstDirectoryThatIsNotEmpty) {
  ScratchDir scratch;
  ASSERT_EQ(PelyxMakeDir(scratch.file("a/b").c_str()), 1);
  std::ofstream(scratch.file("a/b/file")) << "x";
  EXPECT_EQ(PelyxRemoveDir(scratch.file("a/b").c_str()), 0);
  EXPECT_EQ(PelyxDirectoryExist(scratch.file("a/b").c_str()), 1);
  EXPECT_EQ(PelyxRemoveDir(""), 0);
  EXPECT_EQ(PelyxRemoveDir("\\"), 0);
}

// A relative path lets the climb reach the start of the path: the absent "missing" counts as
// removed, then q and p go, and nothing is left to fail, hence the 1.
TEST(PelyxRemoveDir, TreatsMissingDirectoriesAsRemoved) {
  ScratchDir scratch;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  ASSERT_EQ(PelyxMakeDir("p/q"), 1);
  EXPECT_EQ(PelyxRemoveDir("p\\q\\missing"), 1);
  EXPECT_EQ(PelyxDirectoryExist("p"), 0);
  // The working directory is shared by the whole process, so later tests would otherwise resolve
  // relative paths in the scratch directory.
  std::filesystem::current_path(before);
}

TEST(PelyxFileExist, TellsFilesDirectoriesAndSizesApart) {
  ScratchDir scratch;
  const std::string file = scratch.file("f.bin");
  // The temporary stream closes at the end of the statement, so all five bytes are written before
  // the size is read.
  std::ofstream(file) << "12345";
  const std::string missing = scratch.file("missing");
  EXPECT_EQ(PelyxFileExist(file.c_str()), 1);
  EXPECT_EQ(PelyxFileExist(scratch.path().c_str()), 0);
  EXPECT_EQ(PelyxFileExist(missing.c_str()), 0);
  EXPECT_EQ(PelyxDirectoryExist(scratch.path().c_str()), 1);
  EXPECT_EQ(PelyxDirectoryExist(file.c_str()), 0);
  EXPECT_EQ(PelyxDirectoryExist(missing.c_str()), 0);
  EXPECT_EQ(PelyxGetFileSize(file.c_str()), 5);
  // Size 0 is also the answer for directories and missing paths, so it cannot by itself tell an
  // empty file from an absent one.
  EXPECT_EQ(PelyxGetFileSize(scratch.path().c_str()), 0);
  EXPECT_EQ(PelyxGetFileSize(missing.c_str()), 0);
}

// Removing the same file twice fails the second time, unlike PelyxRemoveDir, which accepts what is
// already missing.
TEST(PelyxRemoveFile, RemovesFilesOnly) {
  ScratchDir scratch;
  const std::string file = scratch.file("f.bin");
  std::ofstream(file) << "x";
  EXPECT_EQ(PelyxRemoveFile(file.c_str()), 1);
  EXPECT_EQ(PelyxFileExist(file.c_str()), 0);
  EXPECT_EQ(PelyxRemoveFile(file.c_str()), 0);
  ASSERT_EQ(PelyxMakeDir(scratch.file("d").c_str()), 1);
  EXPECT_EQ(PelyxRemoveFile(scratch.file("d").c_str()), 0);
}

}  // namespace
