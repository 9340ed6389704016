// Box traversal: the walk over levels and blocks, the block-store protocol, aborts, writes, and
// the function dataset read back at random boxes and levels.
#include <gtest/gtest.h>
#include <limits.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pelyx_fake_access.h"
#include "pelyx_hook_recorder.h"
#include "pelyx_query_support.h"
#include "pelyx_simd.h"

namespace {

using Calls = std::vector<FakeAccess::Call>;

// A call becomes its kind, its mode if it has one, and its HZ range with the end exclusive: "rw4-8
// " is a block read made on behalf of a write. The f call carries no range, so it prints as "f ".
std::string Text(const Calls& calls) {
  std::string text;
  for (const FakeAccess::Call& c : calls)
    text += std::string(1, c.kind) + (c.mode ? std::string(1, (char)c.mode) : "") +
            (c.kind == 'f' ? "" : std::to_string(c.from) + "-" + std::to_string(c.to)) + " ";
  return text;
}

// The point of an HZ address.
PelyxPoint PointOf(const PelyxFile* file, PelyxAddress hz) {
  // The HZ address is first turned back into a Z address, because PelyxDeinterleave takes bits in
  // Z order. Using maxh for both steps gives positions on the full-resolution lattice.
  return PelyxDeinterleave(file->bitmask, file->maxh, PelyxZAddress(file->bitmask, file->maxh, hz));
}

// Every block of the store holds, as uint8 sample k, the low byte of its HZ address.
void FillWithAddresses(FakeAccess* fake, const PelyxFile* file, const PelyxField* field) {
  // Block number and place within the block are the quotient and remainder of the HZ address by
  // the block size. In blocks of 4, HZ 9 is sample 1 of block 2.
  const PelyxAddress n = fake->blocksamples();
  for (PelyxAddress hz = 0; hz < ((PelyxAddress)1 << file->maxh); hz++) {
    FakeAccess::Block& block = fake->block(field, hz / n);
    block.samples[hz % n] = (unsigned char)hz;
    // Validity bits are packed with the lowest bit first, so sample 9 of a block is bit 1 of byte
    // 1.
    if (field->bitfield) block.bits[(hz % n) / 8] |= (unsigned char)(1 << (hz % n % 8));
  }
}

// The stored samples of every address that differ from expected(point) inside the box and
// from 0 outside; an absent block counts each of its samples inside.
template <class Sample, class Expected>
int WrongStoredSamples(const FakeAccess& fake, const PelyxFile* file, Expected expected) {
  // The loop covers the full power-of-two lattice, which can be larger than the box. Padding
  // points are checked too, and a stored one has to be 0.
  const PelyxAddress n = fake.blocksamples();
  int wrong = 0;
  for (PelyxAddress hz = 0; hz < ((PelyxAddress)1 << file->maxh); hz++) {
    const PelyxPoint p = PointOf(file, hz);
    auto block = fake.blocks.find(hz / n);
    const bool inside = PelyxBoxContainsPoint(file->box, p);
    if (block == fake.blocks.end()) {
      // A block that holds only padding may be absent at no cost, since just its samples inside
      // the box count as wrong.
      wrong += inside;
      continue;
    }
    Sample stored;
    // The block is a byte vector, so the sample is copied out rather than read through a cast
    // pointer. The cast of expected(p) below keeps the low bits when Sample is narrower than the
    // function's value.
    memcpy(&stored, block->second.samples.data() + sizeof(Sample) * (hz % n), sizeof(Sample));
    wrong += stored != (inside ? (Sample)expected(p) : 0);
  }
  return wrong;
}

int StopAlways(void*) { return 1; }

// The worked example: the 4 x 4 grid of pattern P0101 in blocks of 4 samples.
class WorkedExample : public ::testing::Test {
 protected:
  // Every block is filled up front, so a sample read back equals its own HZ address and the
  // expected buffers can be read as lists of addresses.
  void SetUp() override {
    ASSERT_NE(file, nullptr);
    FillWithAddresses(&fake, file, dataset.field());
  }
  // file is initialized from dataset, so dataset has to stay declared before it.
  Dataset dataset{"0 3 0 3 0 0 0 0 0 0", "f 1*uint8", "P0101", 2};
  PelyxFile* file = dataset.file();
  FakeAccess fake{2};
};

TEST_F(WorkedExample, ReadsBlocksZeroToTwoOnceAndVisitsTheirSamples) {
  // HZ 12 to 15 are the points (2,1) (3,1) (2,3) (3,3), all with x above 1. Block 3 is therefore
  // not needed by this box, which the expected calls rely on.
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
  ASSERT_NE(query.get(), nullptr);
  QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FINISHED);
  EXPECT_EQ(query->currenth, 4);
  // Block 0 holds levels 0 to 2, yet it is requested once: the walk keeps the current block as it
  // moves from one level to the next.
  EXPECT_EQ(Text(fake.calls), "rr0-4 rr4-8 rr8-12 f ");
  // Grid x fastest: (0,0) (1,0) (0,1) (1,1) (0,2) (1,2) (0,3) (1,3).
  EXPECT_EQ(buffers.samples, (std::vector<unsigned char>{0, 4, 8, 9, 2, 5, 10, 11}));
}

TEST_F(WorkedExample, PendingAnswersArePolledUntilTheBlockComes) {
  // Block 1 answers "pending" three times. The walk asks again with an a call each time, and does
  // not move on to block 2 before block 1 has come.
  fake.pending[1] = 3;
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
  QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FINISHED);
  EXPECT_EQ(Text(fake.calls), "rr0-4 rr4-8 ar4-8 ar4-8 ar4-8 rr8-12 f ");
  EXPECT_EQ(buffers.samples, (std::vector<unsigned char>{0, 4, 8, 9, 2, 5, 10, 11}));
}

TEST_F(WorkedExample, AFailedBlockLeavesItsSamplesAsTheyWere) {
  // Block 1 holds HZ 4 and 5, the points (1,0) and (1,2) at buffer indices 1 and 5. These two keep
  // the 0xEE filler, while the query still finishes: a failed block read is not a failed query.
  fake.failing_reads.insert(1);
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
  QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FINISHED);
  EXPECT_EQ(buffers.samples, (std::vector<unsigned char>{0, 0xEE, 8, 9, 2, 0xEE, 10, 11}));
}

TEST_F(WorkedExample, AbortAtTheFirstPollReadsNothing) {
  struct Row {
    // (0,0) is HZ 0 at level 0, so for the first box no level has been passed and currenth stays
    // at -1. The other two boxes leave out (0,0), and the walk passes coarse levels before it
    // polls for the first time.
    PelyxBox box;
    int currenth;  // levels before the first with a wanted sample
  } rows[] = {{B(P(0, 0), P(1, 3)), -1}, {B(P(1, 0), P(1, 3)), 1}, {B(P(1, 1), P(1, 1)), 2}};
  for (const Row& row : rows) {
    fake.calls.clear();
    Query query(PelyxCreateQuery(file, 4, 0, 4, row.box));
    query->stopfn = StopAlways;
    QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
    EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_ABORTED);
    EXPECT_EQ(query->currenth, row.currenth);
    // Even a query stopped before its first block ends with the f call, so a store sees the end of
    // each walk it was handed to.
    EXPECT_EQ(Text(fake.calls), "f ");
    EXPECT_EQ(buffers.samples, std::vector<unsigned char>(buffers.samples.size(), 0xEE));
  }
}

TEST_F(WorkedExample, AbortAfterABlockReadKeepsWhatWasCopied) {
  struct Stopper {
    FakeAccess* fake;
    // The stop condition turns true once the second block has been requested, which places the
    // abort between the arrival of block 1 and the copy of its samples.
    static int Stop(void* arg) { return ((Stopper*)arg)->fake->count('r') == 2; }
  } stopper{&fake};
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
  query->stopfn = Stopper::Stop;
  query->stopfn_arg = &stopper;
  QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_ABORTED);
  EXPECT_EQ(Text(fake.calls), "rr0-4 rr4-8 f ");
  // Level 3 was begun but not completed, so currenth stays at 2 and a later read of the same query
  // would take level 3 again. Only HZ 0 and 2, both from block 0, have reached the buffer.
  EXPECT_EQ(query->currenth, 2);
  EXPECT_EQ(buffers.samples,
            (std::vector<unsigned char>{0, 0xEE, 0xEE, 0xEE, 2, 0xEE, 0xEE, 0xEE}));
}

TEST_F(WorkedExample, AFinishedQueryReadsNothingMore) {
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
  QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
  PelyxRead(file, fake.access(), query.get(), buffers.data());
  fake.calls.clear();
  // The buffer is overwritten with filler first, so a second copy of the samples would show even
  // though it would bring the same values.
  buffers.samples.assign(buffers.samples.size(), 0xEE);
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FINISHED);
  EXPECT_EQ(Text(fake.calls), "f ");
  EXPECT_EQ(buffers.samples, std::vector<unsigned char>(buffers.samples.size(), 0xEE));
}

TEST_F(WorkedExample, LevelsPastMaxhArePassedAsEmpty) {
  // The dataset ends at level 4. Larger toh values must add no block reads and still leave
  // currenth at toh. INT_MAX also covers a level counter that would overflow when stepped past
  // toh.
  for (int toh : {4, 5, 9, 600, INT_MAX}) {
    SCOPED_TRACE(toh);
    fake.calls.clear();
    Query query(PelyxCreateQuery(file, 4, 0, toh, B(P(0, 0), P(1, 3))));
    ASSERT_NE(query.get(), nullptr);
    QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
    EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FINISHED);
    EXPECT_EQ(query->currenth, toh);
    EXPECT_EQ(Text(fake.calls), "rr0-4 rr4-8 rr8-12 f ");
    EXPECT_EQ(buffers.samples, (std::vector<unsigned char>{0, 4, 8, 9, 2, 5, 10, 11}));
  }
}

TEST_F(WorkedExample, LevelsOffTheGridGoToTheirRoundedDownPositions) {
  // A single-level query made to walk a coarser level as well, as after a merge into it.
  Query query(PelyxCreateQuery(file, 4, 4, 4, B(P(0, 0), P(3, 3))));
  // Level 4 alone holds the odd rows y = 1 and y = 3. The grid therefore starts at y = 1 with a
  // shift of 1 along y, and has 4 x 2 samples.
  ASSERT_EQ(Text(query->aligned_box.p1) + Text(query->shift), "0 1 0 0 0 0 1 0 0 0 ");
  // Setting currenth to 2 makes the walk start at level 3, although the grid was laid out for
  // level 4 only.
  query->currenth = 2;
  // Blocks 2 and 3 hold the whole of level 4. With both failing, whatever appears in the buffer
  // came from level 3.
  fake.failing_reads = {2, 3};
  QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FINISHED);
  // Level 3's (1,2) and (3,2) land on the grid rows of y = 1.
  EXPECT_EQ(buffers.samples,
            (std::vector<unsigned char>{0xEE, 5, 0xEE, 7, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(WorkedExample, ASingleSampleCostsOneBlockRead) {
  // (3,1) is HZ 13, in block 3. The coarser levels have no sample in this one-point box and must
  // not cost a request for block 0.
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(3, 1), P(3, 1))));
  QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FINISHED);
  EXPECT_EQ(Text(fake.calls), "rr12-16 f ");
  EXPECT_EQ(buffers.samples, std::vector<unsigned char>{13});
}

TEST_F(WorkedExample, WithoutAnAccessOnlyTheGivenBlockIsCopied) {
  std::vector<unsigned char> samples(16), empty;
  for (int hz = 0; hz < 16; hz++) samples[hz] = (unsigned char)hz;
  PelyxData block = PelyxCreateData(dataset.field(), 16, samples.data(), 0, nullptr, 0);
  // With no access there is nothing to fetch from, so the caller describes what it already holds:
  // the HZ range with an exclusive end, and ok to mark the samples as present.
  block.from = 0;
  block.to = 16;
  block.ok = 1;
  {
    Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
    QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
    // PelyxFastLoop is called directly here, without PelyxRead around it, so the test puts the
    // query in the running state itself.
    query->status = PELYX_QUERY_RUNNING;
    PelyxFastLoop(file, nullptr, 4, query.get(), 0, buffers.data(), block);
    EXPECT_EQ(query->status, PELYX_QUERY_FINISHED);
    EXPECT_EQ(buffers.samples, (std::vector<unsigned char>{0, 4, 8, 9, 2, 5, 10, 11}));
  }
  {
    // Blocks of 4 samples: HZ 4 and later lie outside the given block.
    block.to = 4;
    Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
    QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
    // bitsperblock is 2 here instead of 4, to match the shorter block. Levels 0 to 2 fit in HZ 0
    // to 3 and are completed; level 3 starts at HZ 4, which cannot be fetched, so the query fails
    // with currenth at 2.
    PelyxFastLoop(file, nullptr, 2, query.get(), 0, buffers.data(), block);
    EXPECT_EQ(query->status, PELYX_QUERY_FAILED);
    EXPECT_EQ(query->currenth, 2);
  }
}

TEST_F(WorkedExample, BuffersThatDoNotHoldTheQueryFailWithoutAccessCalls) {
  Dataset bits("0 3 0 3 0 0 0 0 0 0", "f 1*uint8 bitfield", "P0101", 2);
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
  std::vector<unsigned char> samples(8), bitfield(1);
  // The query needs 8 bytes of samples and, for the bitfield field, 1 byte of validity bits. In
  // turn the rows have one sample byte too few, no sample buffer, no validity buffer, and a
  // validity size of 0.
  struct Row {
    PelyxField* field;
    int buffersize;
    void* buffer;
    int bitfieldsize;
    unsigned char* bitfield;
  } rows[] = {
      {dataset.field(), 7, samples.data(), 0, nullptr},
      {dataset.field(), 8, nullptr, 0, nullptr},
      {bits.field(), 8, samples.data(), 1, nullptr},
      {bits.field(), 8, samples.data(), 0, bitfield.data()},
  };
  for (const Row& row : rows) {
    PelyxData data =
        PelyxCreateData(row.field, row.buffersize, row.buffer, row.bitfieldsize, row.bitfield, 0);
    EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), data), PELYX_QUERY_FAILED);
    EXPECT_EQ(PelyxWrite(file, fake.access(), query.get(), data), PELYX_QUERY_FAILED);
  }
  query->aligned_box = PelyxCreateInvalidBox();
  QueryBuffers buffers(dataset.field(), query.get());
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FAILED);
  // The checks come before the store is involved at all: not even the closing f call is made,
  // unlike for a query that aborts.
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(WorkedExample, UnallocatableBlockBuffersFailTheQuery) {
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
  QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
  AllocationTracker tracker;
  // The tracker is created after the query and its buffers, so index 0 is the first allocation
  // that PelyxRead itself makes.
  tracker.refuse(0);
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FAILED);
  EXPECT_TRUE(tracker.refused());
  EXPECT_EQ(tracker.live(), 0u);
  EXPECT_TRUE(fake.calls.empty());
}

// Writes: blocks of 4 samples with validity bits.
class BoxWrite : public ::testing::Test {
 protected:
  // The query is not made here because tests choose the cleared bit, and some of them fill the
  // store or set up failures first.
  void SetUp() override { ASSERT_NE(file, nullptr); }
  // A query of the box (0,0)-(1,3) whose samples are 100 + their buffer index, all bits set
  // but the one of index cleared (-1: none).
  void Prepare(int cleared) {
    query = PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3)));
    buffers = new QueryBuffers(dataset.field(), query);
    for (int i = 0; i < 8; i++) buffers->samples[i] = (unsigned char)(100 + i);
    // Clearing index 3 gives 0xF7. The 8 samples of the box fit exactly in this one byte.
    buffers->bits[0] = (unsigned char)(cleared < 0 ? 0xFF : ~(1 << cleared));
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so file is still alive when the
    // query is released.
    PelyxDestroyQuery(file, query);
    delete buffers;
  }
  Dataset dataset{"0 3 0 3 0 0 0 0 0 0", "f 1*uint8 bitfield", "P0101", 2};
  PelyxFile* file = dataset.file();
  FakeAccess fake{2};
  PelyxQuery* query = nullptr;
  QueryBuffers* buffers = nullptr;
};

TEST_F(BoxWrite, AbsentBlocksAreRebuiltFromZeros) {
  Prepare(3);  // index 3 is (1,1), HZ 9
  LogRecorder log;
  EXPECT_EQ(PelyxWrite(file, fake.access(), query, buffers->data()), PELYX_QUERY_FINISHED);
  EXPECT_TRUE(log.messages("ERROR").empty());
  // A block is first read in write mode, then changed and written whole, because the box may cover
  // only part of it. Block 3 has no sample in the box and is neither read nor created.
  EXPECT_EQ(Text(fake.calls), "rw0-4 ww0-4 rw4-8 ww4-8 rw8-12 ww8-12 f ");
  // HZ 0..3 hold (0,0) (2,0) (0,2) (2,2); 4..7 (1,0) (1,2) (3,0) (3,2); 8..11 (0,1) (1,1) (0,3) (1,3).
  EXPECT_EQ(fake.blocks[0].samples, (std::vector<unsigned char>{100, 0, 104, 0}));
  EXPECT_EQ(fake.blocks[0].bits, std::vector<unsigned char>{0b0101});
  EXPECT_EQ(fake.blocks[1].samples, (std::vector<unsigned char>{101, 105, 0, 0}));
  EXPECT_EQ(fake.blocks[1].bits, std::vector<unsigned char>{0b0011});
  // HZ 9 would take index 3, whose bit is cleared, so its place keeps the zero of the rebuilt
  // block and its stored bit stays 0.
  EXPECT_EQ(fake.blocks[2].samples, (std::vector<unsigned char>{102, 0, 106, 107}));
  EXPECT_EQ(fake.blocks[2].bits, std::vector<unsigned char>{0b1101});
  EXPECT_EQ(fake.blocks.count(3), 0u);
}

TEST_F(BoxWrite, SamplesWithoutTheirBitKeepTheStoredOnes) {
  fake.block(dataset.field(), 2).samples = {50, 51, 52, 53};
  fake.block(dataset.field(), 2).bits = {0b1111};
  Prepare(3);
  EXPECT_EQ(PelyxWrite(file, fake.access(), query, buffers->data()), PELYX_QUERY_FINISHED);
  // Index 3 belongs to HZ 9, so 51 survives and so does its stored bit: a cleared bit in the
  // buffer means "leave this sample", not "make it invalid".
  EXPECT_EQ(fake.blocks[2].samples, (std::vector<unsigned char>{102, 51, 106, 107}));
  EXPECT_EQ(fake.blocks[2].bits, std::vector<unsigned char>{0b1111});
}

TEST_F(BoxWrite, ReadsTakeOnlySamplesWhoseBitIsSet) {
  Prepare(3);
  ASSERT_EQ(PelyxWrite(file, fake.access(), query, buffers->data()), PELYX_QUERY_FINISHED);
  fake.failing_reads.insert(1);
  Query read(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
  QueryBuffers back(dataset.field(), read.get(), 0xEE);
  // Bit 5 is set by hand for a sample in the failing block, to show that a failed block leaves
  // validity bits as untouched as samples.
  back.bits = {0b00100000};
  EXPECT_EQ(PelyxRead(file, fake.access(), read.get(), back.data()), PELYX_QUERY_FINISHED);
  // Index 3 was stored without its bit; indices 1 and 5 sit in the block that fails.
  EXPECT_EQ(back.samples, (std::vector<unsigned char>{100, 0xEE, 102, 0xEE, 104, 0xEE, 106, 107}));
  // Bits 0, 2, 4, 6 and 7 come from the samples copied and bit 5 was set beforehand. Bit 1 belongs
  // to the failing block and bit 3 to a sample stored as invalid, so both stay 0.
  EXPECT_EQ(back.bits, std::vector<unsigned char>{0b11110101});
}

TEST_F(BoxWrite, FailedBlockWritesFailTheQueryAfterEveryBlock) {
  fake.failing_writes.insert(1);
  Prepare(-1);
  LogRecorder log;
  EXPECT_EQ(PelyxWrite(file, fake.access(), query, buffers->data()), PELYX_QUERY_FAILED);
  // The failure of block 1 is remembered while the walk goes on, so blocks 0 and 2 are still
  // stored and currenth reaches 4. Only the final status tells the caller that something was lost.
  EXPECT_EQ(Text(fake.calls), "rw0-4 ww0-4 rw4-8 ww4-8 rw8-12 ww8-12 f ");
  EXPECT_EQ(log.messages("ERROR").size(), 1u);
  EXPECT_EQ(fake.blocks.count(0) + fake.blocks.count(2), 2u);
  EXPECT_EQ(query->currenth, 4);
}

TEST_F(BoxWrite, AFailedFlushFailsTheQuery) {
  // The block writes themselves succeed here; the failure comes with the f call, after the last of
  // them, and has to be able to turn a finished write into a failed one.
  fake.failing_flush = true;
  Prepare(-1);
  LogRecorder log;
  EXPECT_EQ(PelyxWrite(file, fake.access(), query, buffers->data()), PELYX_QUERY_FAILED);
  EXPECT_EQ(log.messages("ERROR").size(), 1u);
  // A read is not concerned by what a flush did not store.
  Query read(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3))));
  QueryBuffers back(dataset.field(), read.get());
  EXPECT_EQ(PelyxRead(file, fake.access(), read.get(), back.data()), PELYX_QUERY_FINISHED);
  EXPECT_EQ(back.samples, buffers->samples);
}

TEST_F(BoxWrite, AnAbortedWriteWithAFailedBlockWriteFails) {
  struct Stopper {
    FakeAccess* fake;
    // The condition holds from the first block write on, so the walk stops at its next poll, after
    // block 1 has been read but before it is written.
    static int Stop(void* arg) { return ((Stopper*)arg)->fake->count('w') == 1; }
  } stopper{&fake};
  fake.failing_writes.insert(0);
  Prepare(-1);
  query->stopfn = Stopper::Stop;
  query->stopfn_arg = &stopper;
  // A lost block outranks the abort: ABORTED would suggest that the blocks handed over so far had
  // been stored.
  EXPECT_EQ(PelyxWrite(file, fake.access(), query, buffers->data()), PELYX_QUERY_FAILED);
  // The block being filled when the abort came is not stored.
  EXPECT_EQ(Text(fake.calls), "rw0-4 ww0-4 rw4-8 f ");
  fake.failing_writes.clear();
  // Stop counts the recorded calls, so they are cleared to let the second walk also reach its
  // first block write before stopping.
  fake.calls.clear();
  PelyxQuery* again = PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(1, 3)));
  again->stopfn = Stopper::Stop;
  again->stopfn_arg = &stopper;
  EXPECT_EQ(PelyxWrite(file, fake.access(), again, buffers->data()), PELYX_QUERY_ABORTED);
  PelyxDestroyQuery(file, again);
}

// Samples of every width the copy distinguishes, written whole and read back in parts.
TEST(PelyxFastLoop, CopiesSamplesOfEveryWidthExactly) {
  // The fields include samples that do not fill whole bytes: 1 bit, 3 x 1 = 3 bits and 12 bits.
  // Their neighbours share bytes, so a copy has to shift and mask instead of moving bytes.
  const char* fields[] = {"f 1*uint1",  "f 1*uint8",  "f 1*uint16", "f 3*uint8", "f 1*uint32",
                          "f 3*uint16", "f 1*uint64", "f 1*uint12", "f 3*uint1", "f 2*uint64"};
  std::mt19937 random(7);
  for (const char* text : fields) {
    SCOPED_TRACE(text);
    Dataset dataset("0 7 0 7 0 7 0 0 0 0", text, "P012012012", 4);
    PelyxFile* file = dataset.file();
    ASSERT_NE(file, nullptr);
    PelyxField* field = dataset.field();
    FakeAccess fake(4);
    Query whole(PelyxCreateQuery(file, 9, 0, 9, file->box));
    QueryBuffers written(field, whole.get());
    for (unsigned char& byte : written.samples) byte = (unsigned char)random();
    ASSERT_EQ(PelyxWrite(file, fake.access(), whole.get(), written.data()), PELYX_QUERY_FINISHED);
    const int samplebits = PelyxGetBitSize(field->dtype, field->ndtype, 1);
    for (int round = 0; round < 6; round++) {
      PelyxBox box;
      for (int a = 0; a < 5; a++) {
        // Only the first three axes vary, as the dataset has one sample along the others. Sorting
        // p and q keeps p1 at or below p2.
        const int p = a < 3 ? (int)(random() % 8) : 0, q = a < 3 ? (int)(random() % 8) : 0;
        box.p1[a] = std::min(p, q);
        box.p2[a] = std::max(p, q);
      }
      // toh runs from 3 to 9, so coarser grids are read too. A small box may have no sample at
      // such levels, and the query is then null and the round is skipped.
      const int toh = 3 + (int)(random() % 7);
      Query part(PelyxCreateQuery(file, 9, 0, toh, box));
      if (!part.get()) continue;
      QueryBuffers read(field, part.get(), 0x5A);
      ASSERT_EQ(PelyxRead(file, fake.access(), part.get(), read.data()), PELYX_QUERY_FINISHED);
      ForEachGridSample(part.get(), [&](PelyxPoint i, int64_t at) {
        const PelyxPoint logic = PelyxUnmap(file, part.get(), i);
        // The whole query starts at the origin at full resolution, so the dot product of a
        // position with its strides is directly the sample's index in the written buffer.
        const int64_t from = PelyxDotProduct(logic, whole->stride);
        // 16 bytes hold the widest sample, 2 x 64 bits. Both start as zeros, so the bits a narrow
        // sample does not fill compare equal.
        std::vector<unsigned char> expected(16), got(16);
        PelyxCopySamples(field->dtype, field->ndtype, 1, expected.data(), 0, written.samples.data(),
                         from);
        PelyxCopySamples(field->dtype, field->ndtype, 1, got.data(), 0, read.samples.data(), at);
        ASSERT_EQ(expected, got) << at;
      });
      // Bits past the last sample are left alone.
      const int64_t usedbits = (int64_t)samplebits * part->totsamples;
      // Three 12-bit samples use 36 bits, so the last byte holds 4 sample bits and its upper 4
      // must still be those of the 0x5A filler.
      if (usedbits % 8) {
        EXPECT_EQ(read.samples.back() >> (usedbits % 8), 0x5A >> (usedbits % 8));
      }
    }
  }
}

// The function dataset: every sample holds x + 256y + 65536z + 2^24 w.
struct FunctionCase {
  const char* name;
  const char* box;
  PelyxPoint dims;
  int bitsperblock;
  float time;
};

class FunctionDataset : public ::testing::TestWithParam<FunctionCase> {
 protected:
  void SetUp() override {
    char pattern[512];
    // The pattern is derived from the dimensions, and the lattice is padded to powers of two: 50 x
    // 30 becomes 64 x 32, which gives maxh 11.
    GuessBitmaskPattern(pattern, GetParam().dims);
    dataset = new Dataset(GetParam().box, "f 1*uint32", pattern, GetParam().bitsperblock);
    file = dataset->file();
    ASSERT_NE(file, nullptr);
    fake = new FakeAccess(GetParam().bitsperblock);
    Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    ASSERT_NE(whole.get(), nullptr);
    // The query must cover the box sample for sample. A coarser grid would leave holes that the
    // tests below would take for wrong reads.
    ASSERT_EQ(Text(whole->nsamples), Text(PelyxGetBoxDimension(file->box)));
    QueryBuffers buffers(dataset->field(), whole.get());
    ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
      buffers.set_u32(at, FunctionValue(PelyxUnmap(file, whole.get(), i)));
    });
    ASSERT_EQ(PelyxWrite(file, fake->access(), whole.get(), buffers.data(GetParam().time)),
              PELYX_QUERY_FINISHED);
  }
  void TearDown() override {
    delete fake;
    delete dataset;
  }
  // The samples of levels fromh..toh inside box, counted over the whole lattice.
  int LatticeSamples(PelyxBox box, int fromh, int toh) const {
    int n = 0;
    for (PelyxAddress hz = 0; hz < ((PelyxAddress)1 << file->maxh); hz++) {
      const int level = PelyxGetBlockingH(hz);
      n += level >= fromh && level <= toh && PelyxBoxContainsPoint(box, PointOf(file, hz));
    }
    return n;
  }
  // Reads the query and checks every grid sample against the function.
  void ExpectFunction(PelyxQuery* query) {
    // An untouched sample reads as 0xFFFFFFFF, which no point of these datasets produces, so a
    // skipped sample counts as wrong.
    QueryBuffers buffers(dataset->field(), query, 0xFF);
    fake->calls.clear();
    ASSERT_EQ(PelyxRead(file, fake->access(), query, buffers.data(GetParam().time)),
              PELYX_QUERY_FINISHED);
    int wrong = 0;
    ForEachGridSample(query, [&](PelyxPoint i, int64_t at) {
      wrong += buffers.u32(at) != FunctionValue(PelyxUnmap(file, query, i));
    });
    EXPECT_EQ(wrong, 0);
    const std::vector<PelyxAddress> reads = fake->blocks_of('r');
    // Strictly rising block numbers show two things at once: the walk goes forward through the
    // store, and no block is requested twice.
    for (size_t k = 1; k < reads.size(); k++) EXPECT_LT(reads[k - 1], reads[k]);
    for (const FakeAccess::Call& call : fake->calls) {
      if (call.kind != 'f') {
        EXPECT_EQ(call.time, GetParam().time);
      }
    }
  }

  Dataset* dataset = nullptr;
  PelyxFile* file = nullptr;
  FakeAccess* fake = nullptr;
};

TEST_P(FunctionDataset, WholeWriteStoresEverySampleAtItsAddress) {
  EXPECT_EQ(WrongStoredSamples<uint32_t>(*fake, file, FunctionValue), 0);
  // The calls recorded by SetUp's write are still in the fake. Block reads made on behalf of a
  // write must carry the write mode as well.
  for (const FakeAccess::Call& call : fake->calls) {
    if (call.kind != 'f') {
      EXPECT_EQ(call.mode, 'w');
    }
  }
}

TEST_P(FunctionDataset, RandomBoxesAndLevelsReadTheFunction) {
  std::mt19937 random(11);
  for (int round = 0; round < 40; round++) {
    const PelyxBox box = RandomBoxIn(file, random);
    const int toh = (int)(random() % (file->maxh + 1));
    // Half of the rounds ask for levels 0 to toh and half for level toh alone, whose grid is laid
    // out differently.
    const int fromh = random() % 2 ? 0 : toh;
    SCOPED_TRACE(std::to_string(fromh) + ".." + std::to_string(toh));
    Query query(PelyxCreateQuery(file, file->maxh, fromh, toh, box));
    const int samples = LatticeSamples(box, fromh, toh);
    // When the box holds no sample of the requested levels, query creation returns null instead of
    // an empty query.
    if (!samples) {
      EXPECT_EQ(query.get(), nullptr);
      continue;
    }
    ASSERT_NE(query.get(), nullptr);
    EXPECT_EQ(query->totsamples, samples);
    ExpectFunction(query.get());
  }
}

TEST_P(FunctionDataset, AStoppedReadResumesAtTheNextLevel) {
  // Four levels are left for the second read, which is most of the samples: each level doubles the
  // number of addresses.
  const int stop_after = file->maxh - 4;
  Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
  QueryBuffers direct(dataset->field(), whole.get());
  ASSERT_EQ(PelyxRead(file, fake->access(), whole.get(), direct.data(GetParam().time)),
            PELYX_QUERY_FINISHED);

  struct Stopper {
    PelyxQuery* query;
    int level;
    static int Stop(void* arg) {
      const Stopper* s = (const Stopper*)arg;
      // currenth moves up as levels are completed, so this turns true at the first poll after the
      // chosen level and stops the walk at a level boundary.
      return s->query->currenth == s->level;
    }
  };
  Query query(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
  Stopper stopper{query.get(), stop_after};
  query->stopfn = Stopper::Stop;
  query->stopfn_arg = &stopper;
  QueryBuffers buffers(dataset->field(), query.get());
  EXPECT_EQ(PelyxRead(file, fake->access(), query.get(), buffers.data(GetParam().time)),
            PELYX_QUERY_ABORTED);
  EXPECT_EQ(query->currenth, stop_after);
  // The condition would still hold on the second call and stop it at once, so the stop function
  // has to be removed before resuming.
  query->stopfn = nullptr;
  fake->calls.clear();
  EXPECT_EQ(PelyxRead(file, fake->access(), query.get(), buffers.data(GetParam().time)),
            PELYX_QUERY_FINISHED);
  EXPECT_EQ(buffers.samples, direct.samples);
  // The resumed read starts with the block that holds the first address of the next level.
  EXPECT_EQ(fake->blocks_of('r').front(),
            ((PelyxAddress)1 << stop_after) >> GetParam().bitsperblock);
}

TEST_P(FunctionDataset, ACoarseReadReadsOnlyTheBlocksOfItsLevels) {
  const int bpb = GetParam().bitsperblock;
  std::vector<size_t> counts;
  // Levels are dropped three at a time, for at most three reads. Below bitsperblock the samples
  // all sit in block 0, and the block count could no longer shrink.
  for (int toh = file->maxh; toh >= bpb && toh > file->maxh - 7; toh -= 3) {
    SCOPED_TRACE(toh);
    Query query(PelyxCreateQuery(file, file->maxh, 0, toh, file->box));
    ExpectFunction(query.get());
    std::set<PelyxAddress> expected;
    // Levels 0 to toh are exactly the addresses below 2^toh, so the needed blocks are those with
    // at least one such address inside the box.
    for (PelyxAddress hz = 0; hz < ((PelyxAddress)1 << toh); hz++)
      if (PelyxBoxContainsPoint(file->box, PointOf(file, hz))) expected.insert(hz >> bpb);
    const std::vector<PelyxAddress> reads = fake->blocks_of('r');
    EXPECT_EQ(std::set<PelyxAddress>(reads.begin(), reads.end()), expected);
    // Comparing sizes as well catches a block that was read twice, which the set comparison above
    // would hide.
    EXPECT_EQ(reads.size(), expected.size());
    counts.push_back(reads.size());
  }
  // In 3D each 3 levels coarser read about an eighth of the blocks.
  if (PelyxGetPDim(file) == 3) {
    // For the cube, levels 15, 12 and 9 need 512, 64 and 8 blocks. The tolerance is for boxes that
    // do not fill their lattice, where blocks partly outside blur the ratio.
    for (size_t k = 1; k < counts.size(); k++)
      EXPECT_NEAR((double)counts[k - 1] / (double)counts[k], 8.0, 3.0);
  }
}

// The boxes differ in number of axes, in padding and in block size relative to maxh. Line has 4096
// samples per block, more than the 1024 rows a step table can have. The times differ so that a
// dropped time argument shows in the recorded calls.
INSTANTIATE_TEST_SUITE_P(
    Dimensions, FunctionDataset,
    ::testing::Values(FunctionCase{"Plane", "0 49 0 29 0 0 0 0 0 0", P(50, 30, 1, 1, 1), 5, 0},
                      FunctionCase{"Cube", "0 31 0 31 0 31 0 0 0 0", P(32, 32, 32, 1, 1), 6, 3},
                      FunctionCase{"Volume", "0 19 0 11 0 9 0 0 0 0", P(20, 12, 10, 1, 1), 4, 2},
                      FunctionCase{"FourAxes", "0 7 0 5 0 3 0 2 0 0", P(8, 6, 4, 3, 1), 4, 3},
                      // Runs longer than 1024 samples.
                      FunctionCase{"Line", "0 8191 0 0 0 0 0 0 0 0", P(8192, 1, 1, 1, 1), 12, 0},
                      FunctionCase{"LargeBlocks", "0 63 0 63 0 47 0 0 0 0", P(64, 64, 48, 1, 1),
                                   15, 1}),
    [](const ::testing::TestParamInfo<FunctionCase>& info) { return info.param.name; });

// Samples of 1, 2 and 4 bytes holding a hash of their point: a sample copied to another place
// shows. Runs of at least 256 samples go group by group, whole groups and groups partly inside,
// on each vector level the processor has; every level stores and reads the same bytes as the
// sample-by-sample copy (group copies off).
struct SampleShape {
  const char* name;
  const char* box;
  const char* pattern;
  int bitsperblock;
};

struct SampleWidth {
  const char* name;
  const char* field;
  int bytes;
};

uint32_t Hash(PelyxPoint p, uint32_t seed) {
  uint32_t v = seed;
  // The coordinates are mixed in one after another, so points with the same coordinates in another
  // order get different values.
  for (int a = 0; a < 5; a++) v = (v ^ (uint32_t)p[a]) * 0x9E3779B1u + (uint32_t)a;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  // The last shift brings high bits down into the low ones, which matters because 1 and 2 byte
  // samples keep only the low bytes.
  return v ^ (v >> 13);
}

// gtest finds these overloads by argument type and prints the name for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const SampleShape& shape, std::ostream* out) { *out << shape.name; }
void PrintTo(const SampleWidth& width, std::ostream* out) { *out << width.name; }

using SampleCase = std::tuple<SampleShape, SampleWidth, int>;

class SampleDataset : public ::testing::TestWithParam<SampleCase> {
 protected:
  void SetUp() override {
    // A skipped SetUp leaves the pointers null, and TearDown still runs. It then deletes null
    // pointers and puts back a level that was not changed.
    if (level > ProcessorSimdLevel())
      GTEST_SKIP() << "skipped: the processor has no " << SimdLevelName(level);
    dataset = new Dataset(shape.box, width.field, shape.pattern, shape.bitsperblock);
    file = dataset->file();
    ASSERT_NE(file, nullptr);
    fake = new FakeAccess(shape.bitsperblock);
    per_sample = new FakeAccess(shape.bitsperblock);
    SetSimdLevel(level);
    Write(file->box, 1);
  }
  void TearDown() override {
    // The SIMD level and the group-copy switch are process-wide, so they have to be put back or
    // later tests would run with this case's settings.
    SetSimdLevel(saved_level);
    SetGroupCopies(1);
    delete fake;
    delete per_sample;
    delete dataset;
  }
  // Writes the box's samples Hash(point, seed), at the level under test into fake and sample by
  // sample into per_sample.
  void Write(PelyxBox box, uint32_t seed) {
    Query query(PelyxCreateQuery(file, file->maxh, 0, file->maxh, box));
    ASSERT_NE(query.get(), nullptr);
    QueryBuffers buffers(dataset->field(), query.get());
    ForEachGridSample(query.get(), [&](PelyxPoint i, int64_t at) {
      const uint32_t value = Hash(PelyxUnmap(file, query.get(), i), seed);
      // The low bytes of the hash are stored, which relies on a little-endian processor.
      // WrongStoredSamples relies on the same when it casts the expected value to a narrower type.
      memcpy(buffers.samples.data() + at * width.bytes, &value, (size_t)width.bytes);
    });
    for (FakeAccess* store : {fake, per_sample}) {
      SetGroupCopies(store == fake);
      // The same query is written twice, and the first write leaves currenth at the last level.
      // Without this reset the second would count as finished and store nothing.
      query->currenth = -1;
      ASSERT_EQ(PelyxWrite(file, store->access(), query.get(), buffers.data()),
                PELYX_QUERY_FINISHED);
    }
    SetGroupCopies(1);
    ExpectSameBlocks();
  }
  void ExpectSameBlocks() {
    // Equal sizes are required first, because the loop visits only the blocks of fake and would
    // miss extra ones in per_sample.
    ASSERT_EQ(fake->blocks.size(), per_sample->blocks.size());
    for (const auto& [number, block] : fake->blocks)
      EXPECT_EQ(block.samples, per_sample->blocks[number].samples) << "block " << number;
  }
  template <class Expected>
  int WrongStored(Expected expected) {
    // float32 samples are compared as 32-bit integers. A hash can form a NaN, which is unequal to
    // itself as a float, and the test is about bytes, not values.
    switch (width.bytes) {
      case 1:
        return WrongStoredSamples<uint8_t>(*fake, file, expected);
      case 2:
        return WrongStoredSamples<uint16_t>(*fake, file, expected);
      default:
        return WrongStoredSamples<uint32_t>(*fake, file, expected);
    }
  }
  // Reads the query at the level under test; the grid samples that differ from expected(point).
  // The buffer must hold the same bytes as the sample-by-sample read.
  template <class Expected>
  int WrongSamples(PelyxQuery* query, Expected expected) {
    // Both buffers start with the same filler, so the byte comparison also catches a vector copy
    // that writes to places holding no sample.
    QueryBuffers buffers(dataset->field(), query, 0x5A), per_sample_read = buffers;
    // The first read moves currenth to toh. Saving and restoring it lets the second read walk the
    // same levels.
    const int currenth = query->currenth;
    SetGroupCopies(0);
    EXPECT_EQ(PelyxRead(file, fake->access(), query, per_sample_read.data()),
              PELYX_QUERY_FINISHED);
    query->currenth = currenth;
    SetGroupCopies(1);
    EXPECT_EQ(PelyxRead(file, fake->access(), query, buffers.data()), PELYX_QUERY_FINISHED);
    EXPECT_TRUE(buffers.samples == per_sample_read.samples);
    int wrong = 0;
    ForEachGridSample(query, [&](PelyxPoint i, int64_t at) {
      const uint32_t value = expected(PelyxUnmap(file, query, i));
      wrong += memcmp(buffers.samples.data() + at * width.bytes, &value, (size_t)width.bytes) != 0;
    });
    return wrong;
  }

  const SampleShape shape = std::get<0>(GetParam());
  const SampleWidth width = std::get<1>(GetParam());
  const int level = std::get<2>(GetParam());
  const int saved_level = SimdLevelInForce();
  Dataset* dataset = nullptr;
  PelyxFile* file = nullptr;
  FakeAccess* fake = nullptr;
  FakeAccess* per_sample = nullptr;
};

TEST_P(SampleDataset, AWholeWriteStoresEverySampleAtItsAddress) {
  EXPECT_EQ(WrongStored([](PelyxPoint p) { return Hash(p, 1); }), 0);
}

TEST_P(SampleDataset, RandomBoxesAndLevelsReadTheirSamples) {
  std::mt19937 random(5);
  for (int round = 0; round < 40; round++) {
    const PelyxBox box = RandomBoxIn(file, random);
    // Mostly full resolution; else coarser, where the samples of a row lie apart.
    const int toh = round % 4 ? file->maxh : (int)(random() % (file->maxh + 1));
    Query query(PelyxCreateQuery(file, file->maxh, 0, toh, box));
    if (!query.get()) continue;
    SCOPED_TRACE(round);
    EXPECT_EQ(WrongSamples(query.get(), [](PelyxPoint p) { return Hash(p, 1); }), 0);
  }
}

TEST_P(SampleDataset, ABoxWriteKeepsTheSamplesAroundIt) {
  std::mt19937 random(7);
  // Seeds start at 2, since 1 is what SetUp wrote: inside and outside the box must hold different
  // hashes for a stray write to be seen.
  for (uint32_t seed = 2; seed < 8; seed++) {
    const PelyxBox box = RandomBoxIn(file, random);
    Write(box, seed);
    const auto expected = [&](PelyxPoint p) {
      return Hash(p, PelyxBoxContainsPoint(box, p) ? seed : 1);
    };
    SCOPED_TRACE(seed);
    EXPECT_EQ(WrongStored(expected), 0);
    Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    EXPECT_EQ(WrongSamples(whole.get(), expected), 0);
    // The whole box goes back to seed 1 at the end of a round, because the next round expects that
    // seed outside its own box.
    Write(file->box, 1);
  }
}

TEST_P(SampleDataset, ABoxEndingOnACoarserSampleCopiesItsLastRow) {
  // Without the last sample along each axis, the buffer's last place holds a sample of a level
  // whose rows are spaced along x: that row ends right at the buffer's end.
  PelyxBox box = file->box;
  // Axes with a single sample are left as they are. For Volume the box ends at (62,62,46), all
  // even, so its last sample belongs to a coarser level.
  for (int a = 0; a < 5; a++) box.p2[a] -= box.p2[a] > 0;
  Write(box, 9);
  const auto expected = [&](PelyxPoint p) {
    return Hash(p, PelyxBoxContainsPoint(box, p) ? 9 : 1);
  };
  EXPECT_EQ(WrongStored(expected), 0);
  Query query(PelyxCreateQuery(file, file->maxh, 0, file->maxh, box));
  // The read buffer ends with that same sample, so a group copy that handles more than the row's
  // own samples would run past the end of the buffer.
  EXPECT_EQ(WrongSamples(query.get(), expected), 0);
}

// Five shapes, three widths and three vector levels make 45 cases. Blocks hold at least 256
// samples (bitsperblock 8 in XLast), the length from which group copies apply. The last digit sets
// the finest axis: Volume ends in 2, so rows of its finest level have no gaps, while the other
// patterns end in 0 and leave gaps of one sample along x.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SampleDataset,
    ::testing::Combine(
        ::testing::Values(
            SampleShape{"Volume", "0 63 0 63 0 47 0 0 0 0", "P012012012012012012", 12},
            SampleShape{"XLast", "0 31 0 31 0 31 0 0 0 0", "P210210210210210", 8},
            SampleShape{"Image", "0 255 0 99 0 0 0 0 0 0", "P010101010101010", 10},
            SampleShape{"FourAxes", "0 15 0 7 0 7 0 3 0 0", "P012301230120", 9},
            // Rows of 256 samples.
            SampleShape{"Line", "0 4095 0 0 0 0 0 0 0 0", "P000000000000", 11}),
        ::testing::Values(SampleWidth{"uint8", "f 1*uint8", 1},
                          SampleWidth{"uint16", "f 1*uint16", 2},
                          SampleWidth{"float32", "f 1*float32", 4}),
        ::testing::Values(kSimdNone, kSimdAvx2, kSimdAvx512)),
    [](const ::testing::TestParamInfo<SampleCase>& info) {
      // gtest accepts only letters, digits and underscores here and needs the names to be unique,
      // so the three parts are joined with underscores.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
             "_" + SimdLevelName(std::get<2>(info.param));
    });

// Reads through a disk store, which reads only the parts of each block that the walk copies
// (blocks of 2^16 samples, so that runs partly inside the box split into several parts), on
// each vector level: every grid sample holds its own value.
class DiskSampleDataset : public ::testing::TestWithParam<std::tuple<SampleWidth, int>> {
 protected:
  void SetUp() override {
    if (level > ProcessorSimdLevel())
      GTEST_SKIP() << "skipped: the processor has no " << SimdLevelName(level);
    PelyxInitialize();
    const std::string header = dir.file("volume.idx");
    // The stream is a temporary that is closed at the end of this statement, so the header is
    // completely on disk before PelyxOpen reads it.
    std::ofstream(header) << "(version)\n6\n(box)\n0 127 0 127 0 63 0 0 0 0\n(fields)\n"
                          << width.field << "\n(bits)\nP012012012012012012012\n(bitsperblock)\n16"
                          << "\n(blocksperfile)\n4\n(filename_template)\n./d/%04x.bin\n";
    file = PelyxOpen(header.c_str());
    ASSERT_NE(file, nullptr);
    Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    QueryBuffers buffers(file->fields, whole.get());
    ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
      const uint32_t value = Hash(PelyxUnmap(file, whole.get(), i), 3);
      memcpy(buffers.samples.data() + at * width.bytes, &value, (size_t)width.bytes);
    });
    PelyxAccess* access = PelyxCreateAccess(file);
    ASSERT_EQ(PelyxWrite(file, access, whole.get(), buffers.data()), PELYX_QUERY_FINISHED);
    // The writing access is closed before any reading starts, and each round below opens its own,
    // so reads do not lean on state the writer kept.
    PelyxDestroyAccess(access);
    // The level is set only after the data has been written. The stored file is thus made at the
    // level already in force, and only the reads vary with the parameter.
    SetSimdLevel(level);
  }
  void TearDown() override {
    SetSimdLevel(saved_level);
    // The dataset is closed here, while dir, a member of the fixture, still exists.
    PelyxDestroy(file);
  }

  const SampleWidth width = std::get<0>(GetParam());
  const int level = std::get<1>(GetParam());
  const int saved_level = SimdLevelInForce();
  ScratchDir dir;
  PelyxFile* file = nullptr;
};

TEST_P(DiskSampleDataset, RandomBoxesAndLevelsReadTheirSamples) {
  std::mt19937 random(9);
  for (int round = 0; round < 24; round++) {
    // The boxes rarely line up with blocks of 65536 samples, so many blocks are needed only in
    // part. The filler set below exposes a part that the walk copies but the store did not load.
    const PelyxBox box = RandomBoxIn(file, random);
    const int toh = round % 4 ? file->maxh : (int)(random() % (file->maxh + 1));
    Query query(PelyxCreateQuery(file, file->maxh, 0, toh, box));
    if (!query.get()) continue;
    SCOPED_TRACE(round);
    QueryBuffers buffers(file->fields, query.get(), 0x5A);
    PelyxAccess* access = PelyxCreateAccess(file);
    ASSERT_EQ(PelyxRead(file, access, query.get(), buffers.data()), PELYX_QUERY_FINISHED);
    PelyxDestroyAccess(access);
    int wrong = 0;
    ForEachGridSample(query.get(), [&](PelyxPoint i, int64_t at) {
      const uint32_t value = Hash(PelyxUnmap(file, query.get(), i), 3);
      wrong += memcmp(buffers.samples.data() + at * width.bytes, &value, (size_t)width.bytes) != 0;
    });
    EXPECT_EQ(wrong, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, DiskSampleDataset,
    ::testing::Combine(::testing::Values(SampleWidth{"uint8", "f 1*uint8", 1},
                                         SampleWidth{"uint16", "f 1*uint16", 2},
                                         SampleWidth{"float32", "f 1*float32", 4}),
                       ::testing::Values(kSimdNone, kSimdAvx2, kSimdAvx512)),
    [](const ::testing::TestParamInfo<std::tuple<SampleWidth, int>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             SimdLevelName(std::get<1>(info.param));
    });

// A query past the dataset's maxh (a pattern with a group) builds caches for that walk only.
class UpgradedQuery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(file, nullptr); }
  // The digits outside the braces give the dataset maxh 4. The group lets a query go further: each
  // repetition adds one level along x and one along y, so maxh 6 means an 8 x 8 lattice.
  Dataset dataset{"0 3 0 3 0 0 0 0 0 0", "f 1*uint8", "P0101{01}*", 2};
  PelyxFile* file = dataset.file();
  FakeAccess fake{2};
};

TEST_F(UpgradedQuery, WalksLevelsPastTheDatasetWithCachesOfItsOwn) {
  FillWithAddresses(&fake, file, dataset.field());
  // FillWithAddresses stops at HZ 15, the end of the dataset. Blocks 4 to 15 are added here so
  // that the 64 addresses of the 8 x 8 query are all present.
  for (PelyxAddress b = 4; b < 16; b++) fake.block(dataset.field(), b);
  Query query(PelyxCreateQuery(file, 6, 0, 6, B(P(0, 0), P(7, 7))));
  ASSERT_NE(query.get(), nullptr);
  QueryBuffers buffers(dataset.field(), query.get(), 0xEE);
  // Tracking starts after the query and buffers exist, so live() counts just what the read itself
  // leaves behind.
  AllocationTracker tracker;
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FINISHED);
  EXPECT_EQ(tracker.live(), 0u);
  // The caches for levels 5 and 6 must not be left in the file's table, which belongs to the
  // dataset's own levels and outlives this query.
  for (int h = 5; h < 513; h++) EXPECT_EQ(file->fastloop_cache[h], nullptr) << h;
  EXPECT_EQ(fake.count('r'), 16);
  // Levels 0 to 4 are the dataset's samples, at even positions of the finer lattice.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      const PelyxAddress hz = PelyxHZAddress(file->bitmask, 4, PelyxInterleave(file->bitmask, 4, P(x, y)));
      // Position (x,y) of the dataset is (2x,2y) in the finer grid, whose rows have 8 samples, so
      // its index is 2x + 8 * 2y.
      EXPECT_EQ(buffers.samples[2 * x + 16 * y], hz) << x << " " << y;
    }
}

TEST_F(UpgradedQuery, ACacheThatCannotBeBuiltFailsTheQuery) {
  Query query(PelyxCreateQuery(file, 6, 0, 6, B(P(0, 0), P(7, 7))));
  QueryBuffers buffers(dataset.field(), query.get());
  std::vector<unsigned char> samples(4);
  PelyxData block = PelyxCreateData(dataset.field(), 4, samples.data(), 0, nullptr, 0);
  // A range of -1 to -1 holds no address, so the walk has to request its first block instead of
  // using this buffer's contents.
  block.from = block.to = (PelyxAddress)-1;
  AllocationTracker tracker;
  // The block buffer comes from the test and not from PelyxRead, so allocation 0 is the struct of
  // the first extra cache and allocation 1 its table.
  tracker.refuse(1);  // the table of level 5's cache
  query->status = PELYX_QUERY_RUNNING;
  PelyxFastLoop(file, fake.access(), 2, query.get(), 0, buffers.data(), block);
  EXPECT_TRUE(tracker.refused());
  EXPECT_EQ(query->status, PELYX_QUERY_FAILED);
  // Levels 0 to 4 use the dataset's caches and are completed before level 5 fails. The struct
  // allocated for that level is released again, and the store still gets its closing f call.
  EXPECT_EQ(query->currenth, 4);
  EXPECT_EQ(tracker.live(), 0u);
  EXPECT_EQ(fake.calls.back().kind, 'f');
}

}  // namespace
