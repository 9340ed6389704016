/*
 * Checks that C++ storage back ends work when the Pelyx library drives them through the C record
 * they expose as c_access. A recording back end shows which block operations the library issues,
 * in what order and in which mode. The DiskAccess tests cover printing, ownership of the dataset
 * descriptor and an access that has no dataset. The last test writes two fields to disk, reads
 * them back through the library's own access and through a cache-and-disk chain, then deletes the
 * data so that the cache alone can answer.
 */
#include "pelyxcpp/access/pelyx_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_hook_recorder.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_lruram.h"
#include "pelyxcpp/access/pelyx_access_multiplex.h"

using PelyxCpp::Access;
using PelyxCpp::DiskAccess;
using PelyxCpp::LRURamAccess;
using PelyxCpp::MultiplexAccess;
using PelyxCpp::SmartPtr;

namespace fs = std::filesystem;

namespace {

class AccessBridge : public ::testing::Test {
 protected:
  // The box holds 16 x 16 = 256 samples, matching the 8 bits of the pattern. At 4 bits per block a
  // block has 16 samples, which gives the 16 blocks the tests count.
  AccessBridge()
      : dataset("0 15 0 15 0 0 0 0 0 0", "f 1*uint32", "P01010101", 4),
        file(dataset.file()),
        whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box)) {}

  // Keep this declaration order: file is taken from dataset and whole is built from file, and
  // members are initialised in the order they are declared.
  Dataset dataset;
  PelyxFile* file;
  Query whole;
};

TEST_F(AccessBridge, LibraryReachesTheOperationsThroughTheRecord) {
  SmartPtr<RecordingAccess> access(new RecordingAccess(4));
  EXPECT_EQ(access->c_access->owner, access.get());
  QueryBuffers written(dataset.field(), whole.get());
  ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
    written.set_u32(at, FunctionValue(PelyxUnmap(file, whole.get(), i)));
  });
  ASSERT_EQ(PelyxWrite(file, access->c_access, whole.get(), written.data(2)), PELYX_QUERY_FINISHED);
  // Each block is read in mode 'w', then written; the write ends with a flush.
  const FakeAccess& store = access->store;
  EXPECT_EQ(store.count('r'), 16);
  EXPECT_EQ(store.count('w'), 16);
  EXPECT_EQ(store.calls.back().kind, 'f');
  for (const FakeAccess::Call& call : store.calls) {
    if (call.kind == 'r') {
      EXPECT_EQ(call.mode, 'w');
    }
  }

  // Block 3 answers pending twice; the library polls async_read in the read's mode.
  access->store.pending[3] = 2;
  access->store.calls.clear();
  // Covers the same box and resolution as whole, so its samples can be compared one by one with
  // those written.
  Query again(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
  QueryBuffers read(dataset.field(), again.get());
  ASSERT_EQ(PelyxRead(file, access->c_access, again.get(), read.data(2)), PELYX_QUERY_FINISHED);
  EXPECT_EQ(read.samples, written.samples);
  std::vector<std::pair<char, int>> around;
  // A block is 2^4 samples, so shifting an address right by 4 gives its block number: block 3
  // starts at 48, and 48 >> 4 = 3.
  for (const FakeAccess::Call& call : store.calls)
    if ((call.from >> 4) == 3) around.push_back({call.kind, call.mode});
  // The read and the first poll are the two pending answers; the second poll finishes the block.
  EXPECT_EQ(around, (std::vector<std::pair<char, int>>{{'r', 'r'}, {'a', 'r'}, {'a', 'r'}}));
  EXPECT_EQ(store.calls.back().kind, 'f');
}

TEST_F(AccessBridge, ReadOnlyAccessFailsWritesWithoutCountingThemAndSaysSo) {
  SmartPtr<RecordingAccess> access(new RecordingAccess(4, "r"));
  QueryBuffers buffers(dataset.field(), whole.get());
  PelyxWrite(file, access->c_access, whole.get(), buffers.data());
  // The refused writes reach neither the counter nor the store, yet the 16 blocks are still read
  // first, hence rhit(16) below.
  EXPECT_EQ(access->c_access->writes, 0);
  EXPECT_EQ(access->store.count('w'), 0);
  EXPECT_EQ(WithoutTimes(LoggedLines([&] { access->print("TEST"); })),
            (std::vector<std::string>{"    TEST  INFO chdmod('r') bitsperblock(4)         ",
                                      "    TEST  INFO rhit(16) rok(0) rfail(0) rtime(ms)",
                                      "    TEST  INFO whit(0) wok(0) wfail(0) wtime(ms)"}));
}

TEST(AccessPermissions, ChmodSetsTheRecordsFlags) {
  const struct {
    const char* chmod;
    int can_read, can_write;
  } rows[] = {{"rw", 1, 1}, {"r", 1, 0}, {"w", 0, 1}, {"", 0, 0}, {"wr", 1, 1}};
  // The letters may come in either order, and an empty string grants neither right.
  for (const auto& row : rows) {
    SmartPtr<RecordingAccess> access(new RecordingAccess(7, row.chmod));
    EXPECT_EQ(access->c_access->can_read, row.can_read) << row.chmod;
    EXPECT_EQ(access->c_access->can_write, row.can_write) << row.chmod;
    EXPECT_EQ(access->c_access->bitsperblock, 7);
    EXPECT_EQ(access->c_access->reads + access->c_access->writes + access->c_access->read_ms, 0);
  }
}

TEST(DiskAccess, FreshPrintLogsAnEmptyLineThenZeroStatistics) {
  Dataset dataset("0 15 0 15 0 0 0 0 0 0", "f 1*uint32", "P01010101", 4);
  SmartPtr<DiskAccess> access(new DiskAccess(dataset.file(), "rw", false));
  EXPECT_EQ(LoggedLines([&] { access->print(); }),
            (std::vector<std::string>{"    DISK  INFO ",
                                      "    DISK  INFO chdmod('rw') bitsperblock(4)         ",
                                      "    DISK  INFO rhit(0) rok(0) rfail(0) rtime(0)",
                                      "    DISK  INFO whit(0) wok(0) wfail(0) wtime(0)"}));
}

TEST(DiskAccess, DestroysItsDescriptorOnlyWhenItOwnsIt) {
  AllocationTracker tracker;
  for (bool owns : {false, true}) {
    // Taken before the dataset is opened, so returning to this count means the descriptor has been
    // released.
    const size_t before = tracker.live();
    std::string text =
        "(version)\n6\n(box)\n0 15 0 15 0 0 0 0 0 0\n(fields)\nf 1*uint32\n(bits)\n"
        "P01010101\n(bitsperblock)\n4\n(blocksperfile)\n256\n(filename_template)\n./d/%04x.bin\n";
    PelyxFile* file = PelyxOpenFromBuffer("/nonexistent/dataset.idx", text.data());
    ASSERT_NE(file, nullptr);
    const size_t opened = tracker.live();
    SmartPtr<DiskAccess> access(new DiskAccess(file, "rw", owns));
    EXPECT_EQ(access->dataset, file);
    // Drops the only reference, so the access is destroyed here, before the live count is read.
    access = nullptr;
    EXPECT_EQ(tracker.live(), owns ? before : opened) << owns;
    // An access that does not own the descriptor must leave it usable: a field lookup still works,
    // and the test has to destroy it itself.
    if (!owns) {
      EXPECT_EQ(PelyxGetFieldByName(file, "f"), &file->fields[0]);
      PelyxDestroy(file);
      EXPECT_EQ(tracker.live(), before);
    }
  }
}

TEST(DiskAccess, WithoutAStoreFailsReadsAndWritesAndDoesNothingElse) {
  // Ownership is claimed over a null dataset, so the destructor must also cope with having nothing
  // to destroy.
  SmartPtr<DiskAccess> access(new DiskAccess(nullptr, "rw", true));
  EXPECT_EQ(access->c_access, nullptr);
  unsigned char bytes[16] = {};
  PelyxData data = PelyxCreateData(nullptr, 16, bytes, 0, nullptr, 0);
  data.from = 0;
  data.to = 16;
  EXPECT_EQ(access->read('r', data), PELYX_ACCESS_FAILED);
  EXPECT_EQ(access->write('w', data), PELYX_ACCESS_FAILED);
  // Unlike read and write, polling answers pending here, not failed.
  EXPECT_EQ(access->async_read('r', &data), PELYX_ACCESS_PENDING);
  access->flush();
  access->stop();
  // Index 1 skips the empty line that DiskAccess logs first.
  EXPECT_EQ(LoggedLines([&] { access->print(); })[1],
            "    DISK  INFO chdmod('') bitsperblock(0)         ");
}

// A 32^3 dataset at 10 bits per block: a uint8 field with validity bits and a float32 field.
class DiskRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // 32^3 is 2^15 samples; at 2^10 samples per block each field has 32 blocks.
    file = CreateCube(dir, "cube.idx", "a 1*uint8 bitfield + b 1*float32", 5, 10, 8);
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override { PelyxDestroy(file); }

  ScratchDir dir;
  PelyxFile* file = nullptr;
};

TEST_F(DiskRoundTrip, WrittenThroughDiskAccessReadsBackThroughTheLibraryAndTheCache) {
  {
    // The inner scope releases the writing access before another access opens the same data.
    SmartPtr<DiskAccess> disk(new DiskAccess(file, "rw", false));
    ASSERT_EQ(WriteFunctions(file, disk->c_access), PELYX_QUERY_FINISHED);
  }
  PelyxAccess* plain = PelyxCreateAccess(file);
  for (int f = 0; f < 2; f++) EXPECT_EQ(CountWrong(file, plain, &file->fields[f], file->box, file->maxh), 0);
  PelyxDestroyAccess(plain);

  SmartPtr<LRURamAccess> cache(new LRURamAccess(file, -1, 10, "rw"));
  SmartPtr<DiskAccess> disk(new DiskAccess(file, "r", false));
  SmartPtr<MultiplexAccess> chain(new MultiplexAccess("rw"));
  // Order matters: the cache is asked first and the disk only on a miss, after which the block is
  // stored in the cache.
  chain->addDataProvider(cache.get());
  chain->addDataProvider(disk.get());
  const int blocks = 32;
  for (int f = 0; f < 2; f++)
    EXPECT_EQ(CountWrong(file, chain->c_access, &file->fields[f], file->box, file->maxh), 0);
  // Each of the 64 blocks is read from disk once and written to the cache once.
  EXPECT_EQ(disk->c_access->reads, 2 * blocks);
  EXPECT_EQ(cache->c_access->writes, 2 * blocks);

  // With the data gone, a correct second pass proves that the cache kept all 64 blocks.
  fs::remove_all(dir.file("cube.idx.data"));
  const int64_t cache_reads = cache->c_access->reads;
  for (int f = 0; f < 2; f++)
    EXPECT_EQ(CountWrong(file, chain->c_access, &file->fields[f], file->box, file->maxh), 0);
  EXPECT_EQ(disk->c_access->reads, 2 * blocks);
  EXPECT_EQ(cache->c_access->reads - cache_reads, 2 * blocks);
  // Only the first pass missed. Per block that is 1024 bytes of uint8, 1024 validity bits = 128
  // bytes, and 4096 bytes of float32, so 32 * 5248 = 167936 bytes in all.
  EXPECT_EQ(cache->c_access->read_bytes_failed, blocks * (1024 + 128 + 4096));
}

}  // namespace
