// Query records: construction of box and point-list queries, their grids, raising maxh, and
// the entry points' refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pelyx_fake_access.h"
#include "pelyx_hook_recorder.h"
#include "pelyx_query_support.h"
#include "pelyx_test_support.h"

namespace {

// The 4 x 4 grid of pattern P0101 (maxh 4) in blocks of 4 samples.
class FourByFour : public ::testing::Test {
 protected:
  // Declared before file because members are initialized in order of declaration, and file's
  // initializer calls dataset.file().
  Dataset dataset{"0 3 0 3 0 0 0 0 0 0", "f 1*uint8", "P0101", 2};
  PelyxFile* file = dataset.file();
};

// The digits of the pattern run from the coarsest split to the finest. Level 0 is (0, 0), level 1
// is (2, 0), level 2 is (0, 2) and (2, 2), level 3 has odd x with even y, and level 4 has odd y
// with any x. Row {3, 3} follows: x is 1 or 3 and y is 0 or 2, giving 2 x 2 samples, the aligned
// box (1, 0)..(3, 2) and a step of 1 << 1 on both axes. The box (0, 1)..(1, 1) misses (2, 0), so
// level 1 gives it no query.
TEST_F(FourByFour, BoxQueriesSnapEachLevelToItsLattice) {
  ASSERT_NE(file, nullptr);
  struct Row {
    int fromh, toh;
    PelyxBox box;
    bool made;
    PelyxPoint nsamples;
    PelyxBox aligned;
    PelyxPoint shift;
  } rows[] = {
      {0, 4, B(P(0, 0), P(3, 3)), true, P(4, 4, 1, 1, 1), B(P(0, 0), P(3, 3)), P(0, 0)},
      // Smaller than a step of level 4, holding the sample of level 1 only.
      {0, 4, B(P(2, 0), P(2, 0)), true, P(1, 1, 1, 1, 1), B(P(2, 0), P(2, 0)), P(0, 0)},
      {0, 2, B(P(0, 0), P(3, 3)), true, P(2, 2, 1, 1, 1), B(P(0, 0), P(2, 2)), P(1, 1)},
      {3, 3, B(P(0, 0), P(3, 3)), true, P(2, 2, 1, 1, 1), B(P(1, 0), P(3, 2)), P(1, 1)},
      {0, 3, B(P(1, 0), P(3, 3)), true, P(3, 2, 1, 1, 1), B(P(1, 0), P(3, 2)), P(0, 1)},
      {0, 4, B(P(1, 1), P(2, 3)), true, P(2, 3, 1, 1, 1), B(P(1, 1), P(2, 3)), P(0, 0)},
      {4, 4, B(P(0, 0), P(3, 3)), true, P(4, 2, 1, 1, 1), B(P(0, 1), P(3, 3)), P(0, 1)},
      // Levels past maxh add nothing.
      {0, 9, B(P(0, 0), P(3, 3)), true, P(4, 4, 1, 1, 1), B(P(0, 0), P(3, 3)), P(0, 0)},
      {2, 5, B(P(0, 0), P(3, 3)), false, {}, {}, {}},
      {5, 5, B(P(0, 0), P(3, 3)), false, {}, {}, {}},
      {1, 1, B(P(0, 1), P(1, 1)), false, {}, {}, {}},
      {0, 4, PelyxCreateInvalidBox(), false, {}, {}, {}},
      {0, -1, B(P(0, 0), P(3, 3)), false, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.fromh) + ".." + std::to_string(row.toh) + " " + Text(row.box));
    Query query(PelyxCreateQuery(file, 4, row.fromh, row.toh, row.box));
    ASSERT_EQ(query.get() != nullptr, row.made);
    if (!row.made) continue;
    EXPECT_EQ(query->mode, PELYX_QUERY_FASTLOOP);
    EXPECT_EQ(query->status, PELYX_QUERY_CREATED);
    // One level before the first, the state of a query that has processed nothing: levels 3..3
    // start with currenth 2.
    EXPECT_EQ(query->currenth, row.fromh - 1);
    EXPECT_EQ(Text(query->user_box), Text(row.box));
    EXPECT_EQ(Text(query->nsamples), Text(row.nsamples));
    EXPECT_EQ(query->totsamples, PelyxInnerProduct(row.nsamples));
    EXPECT_EQ(Text(query->aligned_box), Text(row.aligned));
    EXPECT_EQ(Text(query->shift), Text(row.shift));
    // Strides are running products of the sample counts, 1, 4, 16, 16, 16 for a 4 x 4 grid.
    EXPECT_EQ(Text(query->stride), Text(PelyxGetStride(row.nsamples)));
    EXPECT_EQ(query->locs, nullptr);
    EXPECT_EQ(query->stopfn, nullptr);
  }
}

TEST_F(FourByFour, MapAndUnmapAreInverseOnTheGrid) {
  // Levels 0..3 of this box give the aligned corner (1, 0) and the shift (0, 1). Unmapping adds
  // index << shift to that corner, so index (2, 1) becomes (1 + 2, 0 + 2) = (3, 2).
  Query query(PelyxCreateQuery(file, 4, 0, 3, B(P(1, 0), P(3, 3))));
  ASSERT_NE(query.get(), nullptr);
  ForEachGridSample(query.get(), [&](PelyxPoint i, int64_t) {
    const PelyxPoint logic = PelyxUnmap(file, query.get(), i);
    EXPECT_TRUE(PelyxBoxContainsPoint(query->aligned_box, logic)) << Text(logic);
    EXPECT_EQ(Text(PelyxMap(file, query.get(), logic)), Text(i));
  });
  // A fixed pair is needed as well, since two mappings wrong in the same way would still undo each
  // other.
  EXPECT_EQ(Text(PelyxUnmap(file, query.get(), P(2, 1))), Text(P(3, 2)));
  // Positions between grid samples round down.
  EXPECT_EQ(Text(PelyxMap(file, query.get(), P(2, 3))), Text(P(1, 1)));
}

// EXPECT_DEATH runs its statement in a child process and matches what the child wrote to standard
// error, so the log hook is replaced inside the statement and the parent keeps its own. The
// dataset has maxh 4, and each case breaks one condition: a box query below that maxh, a point
// list with another maxh, and a point list that starts at level 1.
TEST_F(FourByFour, ChecksOfTheConstructorsAreFatal) {
  EXPECT_DEATH(
      {
        PelyxLog = StderrLog;
        PelyxCreateQuery(file, 3, 0, 3, B(P(0, 0), P(3, 3)));
      },
      "maxh>=PelyxGetMaxH\\(vf\\)");
  EXPECT_DEATH(
      {
        PelyxLog = StderrLog;
        PelyxCreateLocQuery(file, 5, 0, 4, P(2, 1, 1, 1, 1));
      },
      "maxh==PelyxGetMaxH\\(vf\\)");
  EXPECT_DEATH(
      {
        PelyxLog = StderrLog;
        PelyxCreateLocQuery(file, 4, 1, 4, P(2, 1, 1, 1, 1));
      },
      "fromh==0");
}

// The pair (-1, -1) has the product 1, so signs must be tested apart from the product. 65536 *
// 32768 is 2^31, one too many for an int, while 65536 * 32767 = 2147418112 fits.
TEST_F(FourByFour, PointListQueriesTakeTheirCounts) {
  struct Row {
    PelyxPoint nsamples;
    int totsamples;  // 0: refused
  } rows[] = {
      {P(3, 2, 1, 1, 1), 6},
      {P(7, 1, 1, 1, 1), 7},
      {P(3, 0, 1, 1, 1), 0},
      {P(-1, -1, 1, 1, 1), 0},
      {P(65536, 32768, 1, 1, 1), 0},
      {P(65536, 32767, 1, 1, 1), 65536 * 32767},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Text(row.nsamples));
    Query query(PelyxCreateLocQuery(file, 4, 0, 3, row.nsamples));
    ASSERT_EQ(query.get() != nullptr, row.totsamples != 0);
    if (!query.get()) continue;
    EXPECT_EQ(query->mode, PELYX_QUERY_LOCBYLOC);
    EXPECT_EQ(query->status, PELYX_QUERY_CREATED);
    EXPECT_EQ(query->totsamples, row.totsamples);
    EXPECT_EQ(query->currenth, -1);
    EXPECT_EQ(query->toh, 3);
    EXPECT_EQ(Text(query->stride), Text(PelyxGetStride(row.nsamples)));
    EXPECT_EQ(Text(query->shift), Text(P(0)));
    // A point list has no box. Its positions come from locs, which stays null until the caller
    // sets it.
    EXPECT_FALSE(PelyxIsValidBox(query->user_box));
    EXPECT_FALSE(PelyxIsValidBox(query->aligned_box));
    EXPECT_EQ(query->locs, nullptr);
  }
}

TEST_F(FourByFour, DestroyFreesTheQueryAndIgnoresNull) {
  AllocationTracker tracker;
  PelyxDestroyQuery(file, nullptr);
  PelyxQuery* query = PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(3, 3)));
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(tracker.live(), 1u);
  PelyxDestroyQuery(file, query);
  EXPECT_EQ(tracker.live(), 0u);
  tracker.refuse(1);
  EXPECT_EQ(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(3, 3))), nullptr);
  // Shows that the null came from the refused allocation and not from the arguments, which are
  // those of the query created above.
  EXPECT_TRUE(tracker.refused());
}

TEST_F(FourByFour, AnUnknownModeFailsWithoutTouchingTheAccess) {
  FakeAccess fake(2);
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(3, 3))));
  QueryBuffers buffers(dataset.field(), query.get());
  // Changed after the buffers are built from the query, so that the bad mode reaches nothing but
  // the read and the write.
  query->mode = 7;
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FAILED);
  EXPECT_EQ(PelyxWrite(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FAILED);
  EXPECT_TRUE(fake.calls.empty());
}

// The repeated group continues the pattern with digits 0, 1, 0 for levels 5, 6 and 7. An added
// level doubles positions along its axis and adds 1 to that axis's shift: level 5 takes x from 3
// to 6, then levels 6 and 7 take y from 3 to 6 and x from 6 to 12.
TEST(PelyxUpgradeQuery, DoublesTheBoxesAlongEachAddedLevel) {
  Dataset dataset("0 3 0 3 0 0 0 0 0 0", "f 1*uint8", "P0101{01}*", 2);
  PelyxFile* file = dataset.file();
  ASSERT_NE(file, nullptr);
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(3, 3))));
  ASSERT_EQ(PelyxUpgradeQuery(file, query.get(), 5), 1);
  EXPECT_EQ(query->maxh, 5);
  EXPECT_EQ(Text(query->user_box), Text(B(P(0, 0), P(6, 3))));
  EXPECT_EQ(Text(query->aligned_box), Text(B(P(0, 0), P(6, 3))));
  EXPECT_EQ(Text(query->shift), Text(P(1, 0)));
  // The samples remain the same 4 x 4 under new positions: the old (3, 3) is now (6, 3).
  EXPECT_EQ(Text(query->nsamples), Text(P(4, 4, 1, 1, 1)));
  EXPECT_EQ(query->totsamples, 16);
  ASSERT_EQ(PelyxUpgradeQuery(file, query.get(), 7), 1);
  EXPECT_EQ(Text(query->aligned_box), Text(B(P(0, 0), P(12, 6))));
  EXPECT_EQ(Text(query->shift), Text(P(2, 1)));
}

// P0101 refines axis 0 twice, so maxh 32 adds 28 more for 30 in all, and one further would give an
// extent of 2^31, past an int. With five axes taking turns, 63 levels refine no axis more than 13
// times, so there the limit is on the number of levels.
TEST(PelyxUpgradeQuery, RefusesLevelsThePatternCannotGive) {
  struct Row {
    const char* box;
    const char* pattern;
    int maxh;
    int result;
  } rows[] = {
      {"0 3 0 3 0 0 0 0 0 0", "P0101", 5, 0},            // no repeated group
      {"0 3 0 3 0 0 0 0 0 0", "P0101", 4, 1},            // the dataset's own maxh
      {"0 3 0 3 0 0 0 0 0 0", "P0101{0}*", 32, 1},       // axis 0 refined 30 times
      {"0 3 0 3 0 0 0 0 0 0", "P0101{0}*", 33, 0},       // 31 times
      {"0 1 0 1 0 1 0 1 0 1", "P01234{01234}*", 63, 1},  // 63 levels
      {"0 1 0 1 0 1 0 1 0 1", "P01234{01234}*", 64, 0},  // 64 levels
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " " + std::to_string(row.maxh));
    Dataset dataset(row.box, "f 1*uint8", row.pattern, 2);
    PelyxFile* file = dataset.file();
    ASSERT_NE(file, nullptr);
    Query query(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    // A copy by value, because the upgrade changes the query in place and a refusal has to leave
    // it as it was.
    const PelyxQuery before = *query.get();
    EXPECT_EQ(PelyxUpgradeQuery(file, query.get(), row.maxh), row.result);
    if (!row.result) {
      EXPECT_EQ(query->maxh, before.maxh);
      EXPECT_EQ(Text(query->aligned_box), Text(before.aligned_box));
      EXPECT_EQ(Text(query->shift), Text(before.shift));
    }
  }
}

// Level h above 0 holds 2^(h - 1) samples of the lattice. Level 32 alone is therefore one sample
// more than INT_MAX, and level 31 alone is the largest single level that fits.
TEST(PelyxCreateQuery, RefusesGridsOfMoreThanIntMaxSamples) {
  Dataset dataset("0 65535 0 65535 0 0 0 0 0 0", "f 1*uint8", "P01010101010101010101010101010101",
                  16);
  PelyxFile* file = dataset.file();
  ASSERT_NE(file, nullptr);
  const PelyxBox all = file->box;
  EXPECT_EQ(PelyxCreateQuery(file, 32, 0, 32, all), nullptr);   // 2^32 samples
  EXPECT_EQ(PelyxCreateQuery(file, 32, 32, 32, all), nullptr);  // 2^31
  Query coarser(PelyxCreateQuery(file, 32, 31, 31, all));       // 2^30
  ASSERT_NE(coarser.get(), nullptr);
  EXPECT_EQ(coarser->totsamples, 1 << 30);
  // Bigger than a buffer can be: the read fails before it asks the store for anything.
  FakeAccess fake(16);
  unsigned char byte = 0;
  // Claims INT_MAX bytes over a single real byte. The 32768 x 32768 samples of 4 bytes need 2^32,
  // so both calls have to fail on the size before they use the memory.
  PelyxData data = PelyxCreateData(dataset.field(), INT_MAX, &byte, 0, nullptr, 0);
  Dataset wide("0 32767 0 32767 0 0 0 0 0 0", "f 1*uint32", "P010101010101010101010101010101",
               16);
  ASSERT_NE(wide.file(), nullptr);
  Query whole(PelyxCreateQuery(wide.file(), 30, 0, 30, wide.file()->box));
  ASSERT_NE(whole.get(), nullptr);
  data.field = wide.field();
  EXPECT_EQ(PelyxRead(wide.file(), fake.access(), whole.get(), data), PELYX_QUERY_FAILED);
  EXPECT_EQ(PelyxWrite(wide.file(), fake.access(), whole.get(), data), PELYX_QUERY_FAILED);
  EXPECT_TRUE(fake.calls.empty());
}

// Queries through the disk store: block files written by one process, read by another.
class QueriesOnDisk : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running. The lattice has 2^15 samples, which
  // makes 128 blocks, 16 to a file. One field is raw and the other compressed, so one write and
  // read covers both forms.
  void SetUp() override {
    PelyxInitialize();
    header = dir.file("fn.idx");
    // Box 0..39 x 0..23 x 0..15 (lattice 64 x 32 x 16), blocks of 256, time steps 0 to 5.
    ASSERT_TRUE(PelyxCreate(header.c_str(), "raw 1*uint32 + zip 1*uint32 compressed", nullptr, 8,
                            16, nullptr, B(P(0, 0, 0), P(39, 23, 15)), 0, 5, "t%04d/"));
  }
  // Writes both fields whole at a time step; PELYX_QUERY_FINISHED for each on success.
  static int WriteFunction(PelyxFile* file, PelyxAccess* access, float time) {
    // The result is the number of fields that finished, so 2 means success.
    Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    int finished = 0;
    for (int f = 0; f < 2; f++) {
      QueryBuffers buffers(PelyxGetFieldByPos(file, f), whole.get());
      ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
        // Adding the field number makes a read of the wrong field show up as wrong values.
        buffers.set_u32(at, FunctionValue(PelyxUnmap(file, whole.get(), i)) + f);
      });
      // Puts the reused query back to fromh - 1, the state of a new one, so that the second field
      // is also written from level 0.
      whole->currenth = -1;
      finished += PelyxWrite(file, access, whole.get(), buffers.data(time)) == PELYX_QUERY_FINISHED;
    }
    return finished;
  }
  ScratchDir dir;
  std::string header;
};

TEST_F(QueriesOnDisk, AFunctionDatasetWrittenInOneProcessReadsBackInAnother) {
  const float time = 3;
  // The writer is a separate process so that the reader can get the samples from the files alone,
  // not from memory left by the write.
  const pid_t child = fork();
  if (child == 0) {
    PelyxFile* file = PelyxOpen(header.c_str());
    PelyxAccess* access = file ? PelyxCreateAccess(file) : nullptr;
    // A failed open or access leaves 0 here, which becomes exit status 1.
    const int finished = access ? WriteFunction(file, access, time) : 0;
    PelyxDestroyAccess(access);
    PelyxDestroy(file);
    // With _exit the child skips the exit handlers and the stdio buffers it inherited from the
    // test program.
    _exit(finished == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("fn/t0003")));

  PelyxFile* file = PelyxOpen(header.c_str());
  ASSERT_NE(file, nullptr);
  PelyxAccess* access = PelyxCreateAccess(file);
  std::mt19937 random(17);
  for (int round = 0; round < 30; round++) {
    const PelyxBox box = RandomBoxIn(file, random);
    const int toh = (int)(random() % (file->maxh + 1));
    // Rounds 0, 3, 6 and so on read a single level, the others the levels from 0 to toh.
    const int fromh = round % 3 ? 0 : toh;
    for (int f = 0; f < 2; f++) {
      SCOPED_TRACE(std::to_string(round) + " field " + std::to_string(f));
      Query query(PelyxCreateQuery(file, file->maxh, fromh, toh, box));
      // A small box may hold no sample of a single level; then there is no query and nothing to
      // compare.
      if (!query.get()) continue;
      // The 0xFF fill keeps a sample that the read leaves out from passing for a zero.
      QueryBuffers buffers(PelyxGetFieldByPos(file, f), query.get(), 0xFF);
      ASSERT_EQ(PelyxRead(file, access, query.get(), buffers.data(time)), PELYX_QUERY_FINISHED);
      int wrong = 0;
      ForEachGridSample(query.get(), [&](PelyxPoint i, int64_t at) {
        wrong += buffers.u32(at) != FunctionValue(PelyxUnmap(file, query.get(), i)) + f;
      });
      EXPECT_EQ(wrong, 0);
    }
  }
  // A point list at full resolution, and another time step, which holds no block.
  std::vector<PelyxPoint> locs = {P(39, 23, 15), P(0, 0, 0), P(17, 5, 9), P(40, 0, 0)};
  Query points(PelyxCreateLocQuery(file, file->maxh, 0, file->maxh, P(4, 1, 1, 1, 1)));
  // The query holds a pointer into the vector, so locs must not be resized or destroyed before the
  // read.
  points->locs = locs.data();
  QueryBuffers buffers(PelyxGetFieldByPos(file, 1), points.get(), 0xFF);
  ASSERT_EQ(PelyxRead(file, access, points.get(), buffers.data(time)), PELYX_QUERY_FINISHED);
  EXPECT_EQ(buffers.u32(0), FunctionValue(locs[0]) + 1);
  EXPECT_EQ(buffers.u32(1), 1u);
  EXPECT_EQ(buffers.u32(2), FunctionValue(locs[2]) + 1);
  // x = 40 is one past the box, though inside the 64-wide lattice. Such a point does not fail the
  // read, and its sample keeps the fill.
  EXPECT_EQ(buffers.u32(3), 0xFFFFFFFFu);
  Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
  QueryBuffers other(PelyxGetFieldByPos(file, 0), whole.get(), 0xAB);
  // Blocks that were never written do not fail a read: it finishes and leaves the buffer
  // untouched.
  EXPECT_EQ(PelyxRead(file, access, whole.get(), other.data(1)), PELYX_QUERY_FINISHED);
  EXPECT_EQ(other.samples, std::vector<unsigned char>(other.samples.size(), 0xAB));
  PelyxDestroyAccess(access);
  PelyxDestroy(file);
}

// The open descriptor of a file of this process, -1 for none.
int DescriptorOf(const std::string& path) {
  std::error_code error;
  // The links under /proc/self/fd show resolved paths, so links in the path must be resolved
  // before comparing. A file that does not exist yet sets error instead of throwing, and gives -1.
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::filesystem::path link = std::filesystem::read_symlink(entry.path(), error);
    if (!error && link == target) return std::stoi(entry.path().filename());
  }
  return -1;
}

TEST_F(QueriesOnDisk, AWriteWhoseFlushCannotStoreTheHeaderFails) {
  // A bitfield dataset whose written bits are all clear: its block writes store records only,
  // so only the header write of the final flush touches the file.
  const std::string bits = dir.file("bits.idx");
  ASSERT_TRUE(PelyxCreate(bits.c_str(), "f 1*uint8 bitfield", nullptr, 8, 16, nullptr,
                          B(P(0, 0), P(15, 15)), 0, 0, nullptr));
  PelyxFile* bits_file = PelyxOpen(bits.c_str());
  ASSERT_NE(bits_file, nullptr);
  PelyxAccess* bits_access = PelyxCreateAccess(bits_file);
  struct Filler {
    std::string path;
    static int Poll(void* arg) {
      // Once the data file is open, the disk fills up under the store.
      Filler* self = (Filler*)arg;
      // An empty path marks the swap as done. Until the store has opened the file, DescriptorOf
      // gives -1 and a later poll tries again.
      const int fd = self->path.empty() ? -1 : DescriptorOf(self->path);
      if (fd >= 0) {
        const int full = open("/dev/full", O_WRONLY);
        // The store keeps its descriptor number, but that number now leads to /dev/full, where
        // writes fail with ENOSPC.
        dup2(full, fd);
        close(full);
        self->path.clear();
      }
      return 0;
    }
  } filler{dir.file("bits/0.bin")};
  Query query(PelyxCreateQuery(bits_file, bits_file->maxh, 0, bits_file->maxh, bits_file->box));
  query->stopfn = Filler::Poll;
  query->stopfn_arg = &filler;
  QueryBuffers buffers(bits_file->fields, query.get(), 7);
  LogRecorder log;
  EXPECT_EQ(PelyxWrite(bits_file, bits_access, query.get(), buffers.data()), PELYX_QUERY_FAILED);
  // Proves that the swap took place.
  EXPECT_TRUE(filler.path.empty());
  EXPECT_EQ(log.messages("ERROR").size(), 1u);
  // No block write counted as failed, which leaves the header write as the cause.
  EXPECT_EQ(bits_access->write_bytes_failed, 0);
  PelyxDestroyAccess(bits_access);
  PelyxDestroy(bits_file);
}

}  // namespace
