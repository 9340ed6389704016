// Point-list traversal: keys by HZ address with and without the loc cache, one fetch per block,
// reads and writes of listed positions, aborts, failures, and the sort of the keys.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pelyx_fake_access.h"
#include "pelyx_hook_recorder.h"
#include "pelyx_query_support.h"

namespace {

// Compared in full with the recorded warning, so it has to match the library's text to the letter.
const char kNoCacheWarning[] =
    "The loc cache has not been created, so loc-by-loc queries will be a lot slower!!!!";

// Turns recorded calls into one string, so a test can compare kind, mode, range and order
// together. "rr0-4 " is a read in mode r of samples 0 to 3, "rw0-4 " a read in write mode, and "f
// " a flush, which has no range. A call without a mode leaves that letter out.
std::string Text(const std::vector<FakeAccess::Call>& calls) {
  std::string text;
  for (const FakeAccess::Call& c : calls)
    text += std::string(1, c.kind) + (c.mode ? std::string(1, (char)c.mode) : "") +
            (c.kind == 'f' ? "" : std::to_string(c.from) + "-" + std::to_string(c.to)) + " ";
  return text;
}

// A point-list query over the given positions, which it owns.
class PointList {
 public:
  // The query's grid is one row with as many entries as there are positions, so result j belongs
  // to position j.
  PointList(PelyxFile* file, int toh, std::vector<PelyxPoint> positions)
      : locs_(std::move(positions)),
        query_(PelyxCreateLocQuery(file, file->maxh, 0, toh, P((int)locs_.size(), 1, 1, 1, 1))) {
    // The query holds a bare pointer into the vector, so locs_ must not grow or be replaced while
    // the query is in use.
    query_->locs = locs_.data();
  }
  PelyxQuery* get() const { return query_.get(); }
  PelyxQuery* operator->() const { return query_.get(); }

 private:
  // Declared before query_ because members are initialised in this order and the query's size
  // comes from locs_. It is also destroyed after the query that points into it.
  std::vector<PelyxPoint> locs_;
  Query query_;
};

// The 4 x 4 grid of pattern P0101 in blocks of 4 samples; sample k of block b holds 4b + k.
class WorkedPoints : public ::testing::Test {
 protected:
  // With these values a sample equals its own HZ address: block 2, sample 3 holds 11. The tests
  // below can therefore read a key straight from the result buffer.
  void SetUp() override {
    ASSERT_NE(file, nullptr);
    for (PelyxAddress b = 0; b < 4; b++) {
      FakeAccess::Block& block = fake.block(dataset.field(), b);
      for (int k = 0; k < 4; k++) block.samples[k] = (unsigned char)(4 * b + k);
    }
  }
  Dataset dataset{"0 3 0 3 0 0 0 0 0 0", "f 1*uint8", "P0101", 2};
  PelyxFile* file = dataset.file();
  FakeAccess fake{2};
};

TEST_F(WorkedPoints, TheLocCacheHoldsTheExampleTables) {
  LogRecorder log;
  ASSERT_EQ(PelyxCreateCacheForLocQuery(file), 1);
  const PelyxLocCache* cache = file->loc_cache[4];
  ASSERT_NE(cache, nullptr);
  // The pattern gives x bits 3 and 1 of the Z address and y bits 2 and 0. So x = 3 contributes 8 +
  // 2 = 10, and y = 3 contributes 4 + 1 = 5. Combining the axes gives the full address, here 15
  // for (3, 3).
  const std::vector<PelyxAddress> zpart0 = {0, 2, 8, 10}, zpart1 = {0, 1, 4, 5};
  // A shift is one more than the number of trailing zero bits in the entry, and 5 for entry 0,
  // where no bit is set. The smaller shift of the two axes holds for the combined address. For (2,
  // 1) that is Z 9 with min(4, 1) = 1, and (16 + 9) >> 1 gives HZ 12.
  const std::vector<int> shift0 = {5, 2, 4, 2}, shift1 = {5, 1, 3, 1};
  EXPECT_EQ(std::vector<PelyxAddress>(cache->zpart[0], cache->zpart[0] + 4), zpart0);
  EXPECT_EQ(std::vector<int>(cache->hzshift[0], cache->hzshift[0] + 4), shift0);
  EXPECT_EQ(std::vector<PelyxAddress>(cache->zpart[1], cache->zpart[1] + 4), zpart1);
  EXPECT_EQ(std::vector<int>(cache->hzshift[1], cache->hzshift[1] + 4), shift1);
  // Axes of extent 1 add nothing to the address, and their shift of 5 is the largest there is, so
  // it does not affect the minimum.
  for (int a = 2; a < 5; a++) {
    EXPECT_EQ(cache->zpart[a][0], 0u);
    EXPECT_EQ(cache->hzshift[a][0], 5);
  }
  // One message reports the whole build. These tables take well under 1024 bytes, which shows as
  // 0kb.
  ASSERT_EQ(log.messages("INFO").size(), 1u);
  EXPECT_EQ(log.messages("INFO")[0].rfind("loc cache built in ", 0), 0u);
  EXPECT_NE(log.messages("INFO")[0].find(" msec memsize=0kb"), std::string::npos);
  int memsize = 0;
  PelyxLocCache* other = PelyxCreateLocCache(file, 4, &memsize);
  // One entry costs 12 bytes, an 8-byte address and a 4-byte shift. The axes have 4, 4, 1, 1 and 1
  // entries, so the tables add 132 bytes to the struct.
  EXPECT_EQ(memsize, (int)sizeof(PelyxLocCache) + 12 * (4 + 4 + 1 + 1 + 1));
  PelyxDestroyLocCache(file, other);
  EXPECT_EQ(PelyxCreateCacheForLocQuery(nullptr), 0);
}

TEST_F(WorkedPoints, ReadsTheExampleKeysWithAndWithoutTheCache) {
  // The uncached pass has to come first, because a cache once created stays with the file.
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    if (cached) PelyxCreateCacheForLocQuery(file);
    // In the given order, and in decreasing HZ order.
    for (const auto& order : {std::vector<int>{0, 1, 2}, std::vector<int>{0, 2, 1}}) {
      const PelyxPoint positions[] = {P(3, 3), P(2, 1), P(1, 2)};
      // Level 3 drops the lowest Z bit. (3, 3) goes from Z 15 to 14, and (16 + 14) >> 2 = 7. (2,
      // 1) goes from 9 to 8, and 24 >> 4 = 1. (1, 2) is 6 already, and 22 >> 2 = 5.
      const unsigned char keys[] = {7, 1, 5};
      std::vector<PelyxPoint> locs;
      std::vector<unsigned char> expected;
      for (int j : order) {
        locs.push_back(positions[j]);
        expected.push_back(keys[j]);
      }
      fake.calls.clear();
      LogRecorder log;
      PointList points(file, 3, locs);
      QueryBuffers buffers(dataset.field(), points.get(), 0xEE);
      EXPECT_EQ(PelyxRead(file, fake.access(), points.get(), buffers.data()),
                PELYX_QUERY_FINISHED);
      EXPECT_EQ(points->currenth, 3);
      EXPECT_EQ(buffers.samples, expected);
      // Keys 5 and 7 lie in block 1 and key 1 in block 0. Sorting the keys makes the calls the
      // same for both orders: blocks ascending, one fetch each, then the flush. The results still
      // come back in the order of the positions.
      EXPECT_EQ(Text(fake.calls), "rr0-4 rr4-8 f ");
      EXPECT_EQ(log.messages("WARNING"),
                cached ? std::vector<std::string>{} : std::vector<std::string>{kNoCacheWarning});
    }
  }
}

// A level keeps that many leading Z bits and clears the rest. (1, 3) has Z 7; at level 2 it
// becomes 4, and (16 + 4) >> 3 = 2. Level 9 is beyond maxh 4 and acts like 4, so (3, 1) with Z 11
// reads 27 >> 1 = 13.
TEST_F(WorkedPoints, PositionsReadTheirSampleRoundedDownToTheLevel) {
  struct Row {
    int toh;
    PelyxPoint position;
    unsigned char sample;
  } rows[] = {
      {0, P(3, 3), 0},  {1, P(3, 3), 1},  {2, P(3, 3), 3},   {3, P(3, 3), 7},
      {4, P(3, 3), 15}, {4, P(1, 1), 9},  {2, P(1, 3), 2},   {9, P(3, 1), 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.toh);
    // The position is listed twice, so equal keys must each receive the sample.
    PointList points(file, row.toh, {row.position, row.position});
    QueryBuffers buffers(dataset.field(), points.get(), 0xEE);
    EXPECT_EQ(PelyxRead(file, fake.access(), points.get(), buffers.data()), PELYX_QUERY_FINISHED);
    EXPECT_EQ(buffers.samples, (std::vector<unsigned char>{row.sample, row.sample}));
  }
}

// Each position leaves the box differently: past x, below zero, off the z axis and past y. They
// are skipped rather than treated as errors, so the query finishes, no block is fetched, and their
// buffer entries keep the fill value.
TEST_F(WorkedPoints, PositionsOutsideTheDatasetCostNothing) {
  PointList points(file, 4, {P(4, 0), P(-1, 2), P(0, 0, 1), P(2, 7)});
  QueryBuffers buffers(dataset.field(), points.get(), 0xEE);
  EXPECT_EQ(PelyxRead(file, fake.access(), points.get(), buffers.data()), PELYX_QUERY_FINISHED);
  EXPECT_EQ(points->currenth, 4);
  EXPECT_EQ(Text(fake.calls), "f ");
  EXPECT_EQ(buffers.samples, std::vector<unsigned char>(4, 0xEE));
  fake.calls.clear();
  EXPECT_EQ(PelyxWrite(file, fake.access(), points.get(), buffers.data()), PELYX_QUERY_FINISHED);
  EXPECT_EQ(Text(fake.calls), "f ");
}

TEST_F(WorkedPoints, AbortsAtEachPoll) {
  // Counts the polls and asks to stop at one of them. It compares for equality, so the poll after
  // an ignored request would not ask again.
  struct Stopper {
    int polls = 0, stop_at;
    static int Stop(void* arg) {
      Stopper* s = (Stopper*)arg;
      return ++s->polls == s->stop_at;
    }
  };
  // The query polls four times in this example, so 5 is not reached and that run completes. A poll
  // follows each block read and precedes the copying of its samples: with stop_at 3, block 0 has
  // been read but sample 1 is not yet in the buffer.
  struct Row {
    int stop_at;
    const char* calls;
    std::vector<unsigned char> samples;
  } rows[] = {
      {1, "f ", {0xEE, 0xEE, 0xEE}},                // before the sort
      {2, "f ", {0xEE, 0xEE, 0xEE}},                // after it
      {3, "rr0-4 f ", {0xEE, 0xEE, 0xEE}},          // after the first block
      {4, "rr0-4 rr4-8 f ", {0xEE, 1, 0xEE}},       // after the second
      {5, "rr0-4 rr4-8 f ", {7, 1, 5}},             // never
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stop_at);
    fake.calls.clear();
    Stopper stopper;
    stopper.stop_at = row.stop_at;
    PointList points(file, 3, {P(3, 3), P(2, 1), P(1, 2)});
    points->stopfn = Stopper::Stop;
    points->stopfn_arg = &stopper;
    QueryBuffers buffers(dataset.field(), points.get(), 0xEE);
    const int status = PelyxRead(file, fake.access(), points.get(), buffers.data());
    EXPECT_EQ(status, row.stop_at < 5 ? PELYX_QUERY_ABORTED : PELYX_QUERY_FINISHED);
    // On an abort currenth keeps its starting value of -1, even if some samples have already been
    // delivered.
    EXPECT_EQ(points->currenth, row.stop_at < 5 ? -1 : 3);
    EXPECT_EQ(Text(fake.calls), row.calls);
    EXPECT_EQ(buffers.samples, row.samples);
  }
}

TEST_F(WorkedPoints, PendingAndFailedBlocks) {
  // Block 1 stays pending for two rounds, which gives the two "ar4-8" calls after its first read.
  // Block 0 fails outright: its sample keeps the fill value, the other block is still read, and
  // the read as a whole counts as finished.
  fake.pending[1] = 2;
  fake.failing_reads.insert(0);
  PointList points(file, 3, {P(3, 3), P(2, 1), P(1, 2)});
  QueryBuffers buffers(dataset.field(), points.get(), 0xEE);
  EXPECT_EQ(PelyxRead(file, fake.access(), points.get(), buffers.data()), PELYX_QUERY_FINISHED);
  EXPECT_EQ(Text(fake.calls), "rr0-4 rr4-8 ar4-8 ar4-8 f ");
  EXPECT_EQ(buffers.samples, (std::vector<unsigned char>{7, 0xEE, 5}));
}

TEST_F(WorkedPoints, UnusableQueriesFailAndStillFlush) {
  PointList points(file, 3, {P(3, 3), P(2, 1), P(1, 2)});
  std::vector<unsigned char> two(2);
  // The rows lack the positions, then one byte of buffer, then the buffer itself. The query must
  // fail before it looks at a block, but the flush still has to happen.
  struct Row {
    bool locs;
    int buffersize;
    void* buffer;
  } rows[] = {{false, 3, two.data()}, {true, 2, two.data()}, {true, 3, nullptr}};
  for (const Row& row : rows) {
    fake.calls.clear();
    PelyxPoint* locs = points->locs;
    if (!row.locs) points->locs = nullptr;
    PelyxData data = PelyxCreateData(dataset.field(), row.buffersize, row.buffer, 0, nullptr, 0);
    EXPECT_EQ(PelyxRead(file, fake.access(), points.get(), data), PELYX_QUERY_FAILED);
    EXPECT_EQ(points->currenth, -1);
    EXPECT_EQ(Text(fake.calls), "f ");
    // Put back so that the next row fails for its own reason and not for the missing positions.
    points->locs = locs;
  }
  // Without an access there is nothing to flush, so the result alone is checked.
  EXPECT_EQ(PelyxRead(file, nullptr, points.get(), PelyxCreateData(dataset.field(), 3, two.data(),
                                                                   0, nullptr, 0)),
            PELYX_QUERY_FAILED);
}

TEST_F(WorkedPoints, AllocationFailuresFailTheQuery) {
  for (int refused = 0; refused < 3; refused++) {
    SCOPED_TRACE(refused);
    fake.calls.clear();
    PointList points(file, 3, {P(3, 3), P(2, 1), P(1, 2)});
    QueryBuffers buffers(dataset.field(), points.get(), 0xEE);
    // Created after the query and its buffers, so that the refused allocation is one made by
    // PelyxRead. Nothing may stay allocated after the failure, whichever of the three it hits.
    AllocationTracker tracker;
    tracker.refuse(refused);  // block buffer, keys, indices
    EXPECT_EQ(PelyxRead(file, fake.access(), points.get(), buffers.data()), PELYX_QUERY_FAILED);
    EXPECT_TRUE(tracker.refused());
    EXPECT_EQ(tracker.live(), 0u);
    EXPECT_EQ(Text(fake.calls), "f ");
  }
}

TEST_F(WorkedPoints, LocCacheAllocationsThatFailLeaveNothing) {
  // A cache takes 11 allocations: the struct and two tables for each of five axes. Failing each in
  // turn checks that whatever was obtained before it is released.
  for (int refused = 0; refused < 11; refused++) {
    SCOPED_TRACE(refused);
    AllocationTracker tracker;
    tracker.refuse(refused);
    // Starts at -1 so that the test can see the failed call set it to 0.
    int memsize = -1;
    EXPECT_EQ(PelyxCreateLocCache(file, 4, &memsize), nullptr);
    EXPECT_EQ(tracker.live(), 0u);
    EXPECT_EQ(memsize, 0);
  }
  AllocationTracker tracker;
  tracker.refuse(3);
  LogRecorder log;
  // The call reports success even though the cache for level 4 could not be built. The null entry
  // is what shows that later queries have to work without it.
  EXPECT_EQ(PelyxCreateCacheForLocQuery(file), 1);
  EXPECT_EQ(file->loc_cache[4], nullptr);
  EXPECT_EQ(log.messages("INFO").size(), 1u);
}

TEST_F(WorkedPoints, ASecondCacheReplacesTheFirst) {
  AllocationTracker tracker;
  PelyxCreateCacheForLocQuery(file);
  // The live count after one cache is the measure: building a second must release the first, or it
  // would double to 22.
  const size_t one = tracker.live();
  EXPECT_EQ(one, 11u);
  PelyxCreateCacheForLocQuery(file);
  EXPECT_EQ(tracker.live(), one);
  // The cache is freed by hand so that the count can be checked here. The pointer is cleared with
  // it, so that nothing later can use or free it again.
  PelyxDestroyLocCache(file, file->loc_cache[4]);
  file->loc_cache[4] = nullptr;
  EXPECT_EQ(tracker.live(), 0u);
}

TEST(PelyxPointListWrite, StoresSamplesWithTheirBits) {
  Dataset dataset("0 3 0 3 0 0 0 0 0 0", "f 1*uint8 bitfield", "P0101", 2);
  PelyxFile* file = dataset.file();
  ASSERT_NE(file, nullptr);
  FakeAccess fake(2);
  FakeAccess::Block& existing = fake.block(dataset.field(), 1);
  existing.samples = {40, 41, 42, 43};
  existing.bits = {0b1111};
  // Keys 7 and 5 (block 1, existing) and 1 (block 0, absent); the bit of (1, 2) is clear.
  PointList points(file, 3, {P(3, 3), P(2, 1), P(1, 2)});
  QueryBuffers buffers(dataset.field(), points.get());
  buffers.samples = {107, 101, 105};
  // Bit j belongs to position j, so the first two samples are valid and the third is not.
  buffers.bits = {0b011};
  LogRecorder log;
  EXPECT_EQ(PelyxWrite(file, fake.access(), points.get(), buffers.data()), PELYX_QUERY_FINISHED);
  // Each block is read in write mode before it is written, so the samples that are not listed
  // survive. Block 0 does not exist yet: it starts from zeros, and the missing block is not logged
  // as an error.
  EXPECT_EQ(Text(fake.calls), "rw0-4 ww0-4 rw4-8 ww4-8 f ");
  EXPECT_EQ(fake.blocks[0].samples, (std::vector<unsigned char>{0, 101, 0, 0}));
  EXPECT_EQ(fake.blocks[0].bits, std::vector<unsigned char>{0b0010});
  // 107 lands in sample 3 of block 1 as key 7. The 105 for key 5 is dropped because its bit is
  // clear, so sample 1 keeps 41 and its stored bit stays set.
  EXPECT_EQ(fake.blocks[1].samples, (std::vector<unsigned char>{40, 41, 42, 107}));
  EXPECT_EQ(fake.blocks[1].bits, std::vector<unsigned char>{0b1111});
  EXPECT_TRUE(log.messages("ERROR").empty());

  // Reading back: samples whose stored bit is clear stay as they were.
  fake.blocks[1].bits = {0b0111};
  QueryBuffers back(dataset.field(), points.get(), 0xEE);
  EXPECT_EQ(PelyxRead(file, fake.access(), points.get(), back.data()), PELYX_QUERY_FINISHED);
  // Bit 3 of block 1 is now clear, which is key 7, so the first position keeps its fill and bit 0
  // of the result is clear. The third position reads 41, the value that was there before the
  // write.
  EXPECT_EQ(back.samples, (std::vector<unsigned char>{0xEE, 101, 41}));
  EXPECT_EQ(back.bits, std::vector<unsigned char>{0b110});
}

TEST(PelyxPointListWrite, FailedBlockWritesAndFlushesFailTheQuery) {
  Dataset dataset("0 3 0 3 0 0 0 0 0 0", "f 1*uint8", "P0101", 2);
  PelyxFile* file = dataset.file();
  ASSERT_NE(file, nullptr);
  // One round makes the write of block 0 fail, the other the final flush. Both fail the query with
  // a single error logged, but neither stops early: block 1 is still written after block 0 has
  // failed.
  for (bool flush : {false, true}) {
    SCOPED_TRACE(flush);
    FakeAccess fake(2);
    if (flush)
      fake.failing_flush = true;
    else
      fake.failing_writes.insert(0);
    PointList points(file, 3, {P(3, 3), P(2, 1), P(1, 2)});
    QueryBuffers buffers(dataset.field(), points.get(), 9);
    LogRecorder log;
    EXPECT_EQ(PelyxWrite(file, fake.access(), points.get(), buffers.data()), PELYX_QUERY_FAILED);
    EXPECT_EQ(Text(fake.calls), "rw0-4 ww0-4 rw4-8 ww4-8 f ");
    EXPECT_EQ(log.messages("ERROR").size(), 1u);
    EXPECT_EQ(fake.blocks.count(1), 1u);
  }
}

// The function dataset (uint32 x + 256y + 65536z + 2^24 w) written whole into a fake store.
class FunctionPoints : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char pattern[512];
    GuessBitmaskPattern(pattern, P(20, 12, 10, 1, 1));
    dataset = std::make_unique<Dataset>("0 19 0 11 0 9 0 0 0 0", "f 1*uint32", pattern, 4);
    file = dataset->file();
    ASSERT_NE(file, nullptr);
    // The parameter decides whether the suite runs with the loc cache; both variants must give the
    // same results.
    if (GetParam()) PelyxCreateCacheForLocQuery(file);
    Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    QueryBuffers buffers(dataset->field(), whole.get());
    // Fills the buffer through PelyxUnmap, which turns a grid index into a position, so that each
    // stored sample can be predicted from its coordinates alone.
    ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
      buffers.set_u32(at, FunctionValue(PelyxUnmap(file, whole.get(), i)));
    });
    ASSERT_EQ(PelyxWrite(file, fake.access(), whole.get(), buffers.data()), PELYX_QUERY_FINISHED);
  }
  std::vector<PelyxPoint> RandomPositions(std::mt19937& random, int n) const {
    std::vector<PelyxPoint> positions;
    for (int j = 0; j < n; j++) {
      PelyxPoint p = PelyxCreatePoint(0);
      // Reaches up to 4 beyond the box on both sides. For x, with p2 = 19, the remainder runs from
      // 0 to 27 and the position from -4 to 23.
      for (int a = 0; a < 3; a++) p[a] = (int)(random() % (file->box.p2[a] + 9)) - 4;
      // The fourth axis has extent 1, so these positions are outside whatever their x, y and z
      // are.
      if (j % 17 == 0) p[3] = 1;
      positions.push_back(p);
    }
    return positions;
  }
  std::unique_ptr<Dataset> dataset;
  PelyxFile* file = nullptr;
  FakeAccess fake{4};
};

TEST_P(FunctionPoints, ReadTheFunctionAtTheMaskedPositions) {
  std::mt19937 random(5);
  for (int toh : {file->maxh, file->maxh - 1, file->maxh - 5, 3, 0}) {
    SCOPED_TRACE(toh);
    const std::vector<PelyxPoint> positions = RandomPositions(random, 400);
    PointList points(file, toh, positions);
    QueryBuffers buffers(dataset->field(), points.get(), 0xFF);
    fake.calls.clear();
    ASSERT_EQ(PelyxRead(file, fake.access(), points.get(), buffers.data()), PELYX_QUERY_FINISHED);
    // The last Z address of a level has all the bits set that the level can use. Taken apart by
    // axis it gives the coordinate bits that survive rounding. At level 0 it is zero, so every
    // position inside the box reads the sample at the origin.
    const PelyxPoint mask =
        PelyxDeinterleave(file->bitmask, file->maxh, PelyxZEnd(file->bitmask, file->maxh, toh));
    int wrong = 0;
    for (size_t j = 0; j < positions.size(); j++) {
      PelyxPoint m = positions[j];
      for (int a = 0; a < 5; a++) m[a] &= mask[a];
      const bool inside = PelyxBoxContainsPoint(file->box, positions[j]);
      // The buffers were filled with 0xFF, so an entry outside the box must still read 0xFFFFFFFF.
      wrong += buffers.u32(j) != (inside ? FunctionValue(m) : 0xFFFFFFFFu);
    }
    EXPECT_EQ(wrong, 0);
    const std::vector<PelyxAddress> reads = fake.blocks_of('r');
    // Strictly rising block numbers show both that the keys were sorted and that no block was
    // fetched twice.
    for (size_t k = 1; k < reads.size(); k++) EXPECT_LT(reads[k - 1], reads[k]);
  }
}

TEST_P(FunctionPoints, DistinctPositionsWrittenReadBack) {
  std::vector<PelyxPoint> positions;
  for (int z = 0; z <= 9; z++)
    for (int y = 0; y <= 11; y++)
      for (int x = 0; x <= 19; x++) positions.push_back(P(x, y, z));
  std::mt19937 random(3);
  // 500 of the box's 2400 positions are taken without repetition. A repeated position would be
  // written twice with different values, and it could read back just one of them. The two appended
  // afterwards lie outside the box.
  std::shuffle(positions.begin(), positions.end(), random);
  positions.resize(500);
  positions.push_back(P(20, 0, 0));
  positions.push_back(P(0, -1, 0));
  FakeAccess store(4);
  PointList written(file, file->maxh, positions);
  QueryBuffers buffers(dataset->field(), written.get());
  for (size_t j = 0; j < positions.size(); j++) buffers.set_u32(j, (uint32_t)random());
  ASSERT_EQ(PelyxWrite(file, store.access(), written.get(), buffers.data()), PELYX_QUERY_FINISHED);
  std::set<PelyxAddress> blocks;
  // A block's number is the HZ address without its lowest 4 bits. The bound j + 2 leaves out the
  // two outside positions, which must not cause a write.
  for (size_t j = 0; j + 2 < positions.size(); j++)
    blocks.insert(PelyxHZAddress(file->bitmask, file->maxh,
                                 PelyxInterleave(file->bitmask, file->maxh, positions[j])) >>
                  4);
  const std::vector<PelyxAddress> writes = store.blocks_of('w');
  EXPECT_EQ(std::set<PelyxAddress>(writes.begin(), writes.end()), blocks);
  // Equal sets show that the right blocks were written; equal sizes show that none was written
  // twice.
  EXPECT_EQ(writes.size(), blocks.size());

  PointList read(file, file->maxh, positions);
  QueryBuffers back(dataset->field(), read.get());
  ASSERT_EQ(PelyxRead(file, store.access(), read.get(), back.data()), PELYX_QUERY_FINISHED);
  // Reading leaves the two outside entries alone, so they are copied from the written buffer to
  // let the whole buffers be compared.
  back.set_u32(positions.size() - 2, buffers.u32(positions.size() - 2));
  back.set_u32(positions.size() - 1, buffers.u32(positions.size() - 1));
  EXPECT_EQ(back.samples, buffers.samples);
}

INSTANTIATE_TEST_SUITE_P(LocCache, FunctionPoints, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Cached" : "Uncached";
                         });

TEST(PelyxPointList, PositionsOffTheLatticeAreOutsideTheDataset) {
  // The box reaches x = 99, the pattern's lattice only x = 63.
  Dataset dataset("0 99 0 3 0 0 0 0 0 0", "f 1*uint8", "P00000011", 8);
  // Six bits for x and two for y reach (63, 3). The positions with x = 64, 70 and 99 lie inside
  // the box but have no address, so they must be skipped. Otherwise they could be taken for
  // another position whose low bits match.
  PelyxFile* file = dataset.file();
  ASSERT_NE(file, nullptr);
  FakeAccess fake(8);
  FakeAccess::Block& block = fake.block(dataset.field(), 0);
  // One block of 256 samples covers the lattice, and each sample holds its own HZ address.
  for (int k = 0; k < 256; k++) block.samples[k] = (unsigned char)k;
  const std::vector<PelyxPoint> positions = {P(64, 0), P(99, 3), P(63, 3), P(0, 0), P(70, 1)};
  const unsigned char last = (unsigned char)PelyxHZAddress(
      file->bitmask, 8, PelyxInterleave(file->bitmask, 8, P(63, 3)));
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    if (cached) {
      PelyxCreateCacheForLocQuery(file);
      ASSERT_NE(file->loc_cache[8], nullptr);
      int memsize = 0;
      PelyxDestroyLocCache(file, PelyxCreateLocCache(file, 8, &memsize));
      // The x table has 64 entries, the size of the lattice, and not 100 as the box would suggest.
      // A lookup with a larger x would leave the table, so the check has to come before it.
      EXPECT_EQ(memsize, (int)sizeof(PelyxLocCache) + 12 * (64 + 4 + 1 + 1 + 1));
    }
    PointList points(file, 8, positions);
    QueryBuffers buffers(dataset.field(), points.get(), 0xEE);
    EXPECT_EQ(PelyxRead(file, fake.access(), points.get(), buffers.data()), PELYX_QUERY_FINISHED);
    EXPECT_EQ(buffers.samples, (std::vector<unsigned char>{0xEE, 0xEE, last, 0, 0xEE}));
  }
}

// Sorting keys: the order of std::sort, the exchanges applied to the indices.
void ExpectSorted(std::vector<PelyxAddress> keys) {
  const std::vector<PelyxAddress> original = keys;
  std::vector<int> index(keys.size());
  std::iota(index.begin(), index.end(), 0);
  // Both bounds are inclusive, so an empty input passes 0 and -1 and must be left alone.
  QuickSort(index.data(), keys.data(), 0, (int)keys.size() - 1);
  std::vector<PelyxAddress> sorted = original;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(keys, sorted);
  std::vector<bool> seen(keys.size());
  for (size_t j = 0; j < keys.size(); j++) {
    // Equal keys may come out in either order, so the indices are not compared with a fixed list.
    // Each must lead to its key in the original, and seen makes sure that none is used twice.
    ASSERT_EQ(original[index[j]], keys[j]);
    ASSERT_FALSE(seen[index[j]]);
    seen[index[j]] = true;
  }
}

TEST(PelyxQuickSort, SortsKeysAndCarriesTheirIndices) {
  std::mt19937_64 random(1);
  const PelyxAddress all_ones = ~(PelyxAddress)0;
  // The all-ones key shows that comparison is unsigned: as a signed number it would be -1 and come
  // before 0.
  std::vector<std::vector<PelyxAddress>> inputs = {{}, {5}, {2, 1}, {7, 7, 7, 7}, {all_ones, 3, 0, all_ones, 1}};
  for (int n : {10, 100, 1000}) {
    std::vector<PelyxAddress> v(n);
    for (auto& k : v) k = random();
    inputs.push_back(v);
    // Leaves three distinct values, so partitions meet long runs of equal keys. Sorted and
    // reversed inputs follow.
    for (auto& k : v) k %= 3;
    inputs.push_back(v);
    std::iota(v.begin(), v.end(), 0);
    inputs.push_back(v);
    std::reverse(v.begin(), v.end());
    inputs.push_back(v);
    // Rises and then falls; for n = 10 this is 0 1 2 3 4 5 4 3 2 1.
    for (int i = 0; i < n; i++) v[i] = i < n / 2 ? i : n - i;
    inputs.push_back(v);
  }
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    ExpectSorted(input);
  }
}

// Keys whose every partition puts the largest key in the middle: each step splits off one
// key on the right, so a sort that recursed into the left part would nest once per key.
std::vector<PelyxAddress> MiddleMaximumKeys(int n) {
  // The entry at[s] tells which original place the key now in slot s came from. Each round puts
  // the largest remaining key into the middle slot and then repeats the exchange that a partition
  // would make, so the next round sees the order the sort will see. For n = 4 the result is 1, 3,
  // 0, 2.
  std::vector<int> at(n);
  std::iota(at.begin(), at.end(), 0);
  std::vector<PelyxAddress> keys(n, 0);
  for (int m = n; m >= 2; m--) {
    const int middle = (m - 1) / 2;
    keys[at[middle]] = (PelyxAddress)(m - 1);
    std::swap(at[middle], at[m - 1]);
  }
  return keys;
}

TEST(PelyxQuickSort, StaysShallowOnAdversarialKeys) {
  // The indices are all zero because this test looks at depth and at the order of the keys, not at
  // where they came from. The vectors keep their data on the heap, so they take nothing from the
  // small stack.
  struct Work {
    std::vector<PelyxAddress> keys = MiddleMaximumKeys(20000);
    std::vector<int> index = std::vector<int>(20000);
    static void* Run(void* arg) {
      Work* w = (Work*)arg;
      QuickSort(w->index.data(), w->keys.data(), 0, (int)w->keys.size() - 1);
      return nullptr;
    }
  } work;
  // A stack that holds a few hundred frames, not 20000.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB divided by 20000 keys is about 13 bytes, less than a call frame needs. Nesting once
  // per key would overflow the stack and end the test run.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, Work::Run, &work), 0);
  // The keys may be examined after the join, when the thread has finished with them.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(std::is_sorted(work.keys.begin(), work.keys.end()));
  // The input is a permutation of 0 to 19999, so both ends are known. Sorted order alone would
  // also hold if keys had been overwritten by copies of one another.
  EXPECT_EQ(work.keys.front(), 0u);
  EXPECT_EQ(work.keys.back(), 19999u);
}

}  // namespace
