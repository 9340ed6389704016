// Level merging: progressive reads through INSERT, coarse grids spread by REPLICATE, and the
// refusals of the merge.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pelyx_fake_access.h"
#include "pelyx_hook_recorder.h"
#include "pelyx_query_support.h"

namespace {

// A function dataset (uint32 samples x + 256y + 65536z) written whole into a recording store.
class WrittenDataset {
 public:
  // The pattern is guessed from dims, so callers give only the box, the axis sizes and the fields.
  // If the dataset opens no file, the constructor returns early with file null and written still
  // 0, which is why tests assert written before they use file.
  WrittenDataset(const char* box, PelyxPoint dims, const char* fields, int bitsperblock)
      : fake(bitsperblock) {
    char pattern[512];
    GuessBitmaskPattern(pattern, dims);
    dataset = std::make_unique<Dataset>(box, fields, pattern, bitsperblock);
    file = dataset->file();
    if (!file) return;
    // The query covers the whole box from level 0 to maxh, so one PelyxWrite stores every level.
    Query whole(PelyxCreateQuery(file, file->maxh, 0, file->maxh, file->box));
    QueryBuffers buffers(dataset->field(), whole.get());
    // Each grid index is turned back into a dataset position by PelyxUnmap, and the value is
    // computed from that position. Wrong makes the same conversion, so a check needs no second
    // copy of the data.
    ForEachGridSample(whole.get(), [&](PelyxPoint i, int64_t at) {
      buffers.set_u32(at, FunctionValue(PelyxUnmap(file, whole.get(), i)));
    });
    buffers.bits.assign(buffers.bits.size(), 0xFF);
    written = PelyxWrite(file, fake.access(), whole.get(), buffers.data());
  }
  // Overwrites every stored sample of levels 0 to h.
  void Spoil(int h) {
    // An HZ address splits into a block number, hz / n, and a sample index inside the block, hz %
    // n. With 16 samples per block, address 20 is sample 4 of block 1, at byte offset 16.
    const PelyxAddress n = fake.blocksamples();
    // No correct sample can equal this value. The largest one these datasets hold is at (19, 11,
    // 9): 19 + 256 * 11 + 65536 * 9 = 592659.
    const uint32_t bad = 0xDEADBEEF;
    // Levels 0 to h fill the first 2^h HZ addresses: h 0 is address 0 alone, and h 5 is addresses
    // 0 to 31.
    for (PelyxAddress hz = 0; hz < ((PelyxAddress)1 << h); hz++) {
      auto block = fake.blocks.find(hz / n);
      // Blocks that were never stored are skipped. The 4-byte step and copy assume uint32 samples,
      // so a dataset of another type needs a different size here.
      if (block != fake.blocks.end()) memcpy(block->second.samples.data() + 4 * (hz % n), &bad, 4);
    }
  }
  // Number of grid samples of query whose value is not the function's at their position.
  int Wrong(const PelyxQuery* query, const QueryBuffers& buffers) const {
    int wrong = 0;
    ForEachGridSample(query, [&](PelyxPoint i, int64_t at) {
      // The cast is needed because PelyxUnmap takes a non-const query.
      wrong += buffers.u32(at) != FunctionValue(PelyxUnmap(file, (PelyxQuery*)query, i));
    });
    return wrong;
  }

  std::unique_ptr<Dataset> dataset;
  PelyxFile* file = nullptr;
  FakeAccess fake;
  int written = 0;
};

// The levels are split between two sources. Levels 0 to h can come only from the coarse buffer,
// because the store is spoiled before the second read, and levels h + 1 to h + k only from the
// store. A correct final buffer therefore shows that the merge carried the coarse samples and that
// the read resumed after them.
TEST(PelyxMergeLevels, AProgressiveReadEqualsADirectRead) {
  struct Row {
    const char* box;
    PelyxPoint dims;
    PelyxBox query;
    // h is the last level of the first read and h + k the last of the second: 5 + 4 = 9 in the
    // first row.
    int h, k;
  } rows[] = {
      {"0 49 0 29 0 0 0 0 0 0", P(50, 30, 1, 1, 1), B(P(0, 0), P(49, 29)), 5, 4},
      {"0 49 0 29 0 0 0 0 0 0", P(50, 30, 1, 1, 1), B(P(7, 3), P(40, 21)), 3, 8},
      {"0 49 0 29 0 0 0 0 0 0", P(50, 30, 1, 1, 1), B(P(0, 0), P(17, 29)), 0, 11},
      {"0 19 0 11 0 9 0 0 0 0", P(20, 12, 10, 1, 1), B(P(0, 0, 0), P(19, 11, 9)), 7, 3},
      {"0 19 0 11 0 9 0 0 0 0", P(20, 12, 10, 1, 1), B(P(3, 1, 2), P(15, 11, 6)), 7, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.box) + " h " + std::to_string(row.h));
    WrittenDataset data(row.box, row.dims, "f 1*uint32", 4);
    ASSERT_EQ(data.written, PELYX_QUERY_FINISHED);
    PelyxFile* file = data.file;
    PelyxField* field = data.dataset->field();
    Query coarse(PelyxCreateQuery(file, file->maxh, 0, row.h, row.query));
    ASSERT_NE(coarse.get(), nullptr);
    QueryBuffers coarse_buffers(field, coarse.get());
    ASSERT_EQ(PelyxRead(file, data.fake.access(), coarse.get(), coarse_buffers.data()),
              PELYX_QUERY_FINISHED);
    // Whatever the next read takes from levels 0 to h would now be wrong.
    data.Spoil(row.h);
    Query fine(PelyxCreateQuery(file, file->maxh, 0, row.h + row.k, row.query));
    QueryBuffers fine_buffers(field, fine.get());
    ASSERT_EQ(PelyxMergeLevels(PELYX_MERGE_INSERT, fine.get(), coarse.get(), fine_buffers.data(),
                               coarse_buffers.data()),
              1);
    // The merge sets currenth to the last level it delivered, and the following read continues
    // from there. The status stays CREATED because k more levels are still to come.
    EXPECT_EQ(fine->currenth, row.h);
    EXPECT_EQ(fine->status, PELYX_QUERY_CREATED);
    ASSERT_EQ(PelyxRead(file, data.fake.access(), fine.get(), fine_buffers.data()),
              PELYX_QUERY_FINISHED);
    EXPECT_EQ(data.Wrong(fine.get(), fine_buffers), 0);
  }
}

TEST(PelyxMergeLevels, ReplicateSpreadsAFinishedCoarseReadThatFinerLevelsComplete) {
  WrittenDataset data("0 19 0 11 0 9 0 0 0 0", P(20, 12, 10, 1, 1), "f 1*uint32 bitfield", 4);
  ASSERT_EQ(data.written, PELYX_QUERY_FINISHED);
  PelyxFile* file = data.file;
  PelyxField* field = data.dataset->field();
  // The box stops short of the dataset on some sides, so the coarse aligned box can end before the
  // fine one does.
  const PelyxBox box = B(P(2, 0, 0), P(18, 11, 8));
  for (int h : {1, 3, 6, 9}) {
    SCOPED_TRACE(h);
    Query coarse(PelyxCreateQuery(file, file->maxh, 0, h, box));
    QueryBuffers coarse_buffers(field, coarse.get());
    ASSERT_EQ(PelyxRead(file, data.fake.access(), coarse.get(), coarse_buffers.data()),
              PELYX_QUERY_FINISHED);
    Query fine(PelyxCreateQuery(file, file->maxh, 0, file->maxh, box));
    QueryBuffers fine_buffers(field, fine.get());
    ASSERT_EQ(PelyxMergeLevels(PELYX_MERGE_REPLICATE, fine.get(), coarse.get(),
                               fine_buffers.data(), coarse_buffers.data()),
              1);
    EXPECT_EQ(fine->currenth, h);
    int wrong = 0;
    ForEachGridSample(fine.get(), [&](PelyxPoint i, int64_t at) {
      PelyxPoint q = PelyxUnmap(file, fine.get(), i);
      // A fine position beyond the coarse aligned box takes the nearest edge sample, so each axis
      // is clamped before it is mapped to a coarse index.
      for (int a = 0; a < 5; a++)
        q[a] = std::clamp(q[a], coarse->aligned_box.p1[a], coarse->aligned_box.p2[a]);
      const PelyxPoint j = PelyxMap(file, coarse.get(), q);
      // The dot product of the grid index with the stride is the sample's offset in the coarse
      // buffer.
      const int64_t from = PelyxDotProduct(j, coarse->stride);
      wrong += fine_buffers.u32(at) != coarse_buffers.u32(from);
      wrong += PelyxGetBit(fine_buffers.bits.data(), at) != 1;
    });
    EXPECT_EQ(wrong, 0);
    // Every finer sample is stored with its bit set, so reading them gives the direct read.
    ASSERT_EQ(PelyxRead(file, data.fake.access(), fine.get(), fine_buffers.data()),
              PELYX_QUERY_FINISHED);
    EXPECT_EQ(data.Wrong(fine.get(), fine_buffers), 0);
  }
}

// A grid for PelyxMergeLevelsEx: n samples per axis of spacing 2^shift from p1.
struct Grid {
  PelyxPoint n, shift;
  PelyxPoint p1;
  PelyxBox box() const {
    PelyxBox b = {p1, p1};
    // p2 is inclusive, so n samples span n - 1 steps. Two samples of shift 1 from 1 end at 1 + (1
    // << 1) = 3.
    for (int a = 0; a < 5; a++) b.p2[a] = p1[a] + ((n[a] - 1) << shift[a]);
    return b;
  }
  PelyxPoint stride() const { return PelyxGetStride(n); }
};

// Merges whole grids: both sides run from index 0 to n in steps of one. In the callee's argument
// order wbits follows w near the front, while rbits comes last.
int MergeEx(int mode, int dtype, void* w, unsigned char* wbits, const Grid& W, const void* r,
            unsigned char* rbits, const Grid& R) {
  const PelyxPoint zero = PelyxCreatePoint(0), one = PelyxCreatePoint(1);
  return PelyxMergeLevelsEx(mode, dtype, 1, w, wbits, (void*)r, zero, W.n, one, W.box(), W.shift,
                            W.stride(), zero, R.n, one, R.box(), R.shift, R.stride(), rbits);
}

TEST(PelyxMergeLevelsEx, ReplicateGivesEachCoarseValueToTheFineSamplesItCovers) {
  const Grid coarse = {P(2, 2, 1, 1, 1), P(1, 1), P(0, 0)};
  const std::vector<unsigned char> source = {10, 20, 30, 40};
  // Over the same box, and over a box reaching two samples past it on x (clamped).
  struct Row {
    // The coarse samples lie at 0 and 2 on both axes. In the last row the fine samples lie at (1,
    // 3) and (5, 3): the first falls in the cell of (0, 2) and takes 30, while the second is
    // clamped on x to (2, 2) and takes 40.
    Grid fine;
    std::vector<unsigned char> expected;
  } rows[] = {
      {{P(4, 4, 1, 1, 1), P(0, 0), P(0, 0)},
       {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40}},
      {{P(6, 2, 1, 1, 1), P(0, 1), P(0, 0)}, {10, 10, 20, 20, 20, 20, 30, 30, 40, 40, 40, 40}},
      {{P(2, 1, 1, 1, 1), P(2, 0), P(1, 3)}, {30, 40}},
  };
  for (const Row& row : rows) {
    std::vector<unsigned char> target(row.expected.size(), 0);
    ASSERT_EQ(MergeEx(PELYX_MERGE_REPLICATE, 8, target.data(), nullptr, row.fine, source.data(),
                      nullptr, coarse),
              1);
    EXPECT_EQ(target, row.expected);
  }
}

TEST(PelyxMergeLevelsEx, InsertMovesSamplesAndBitsOfAnyWidth) {
  // Source: the 2 x 2 grid of spacing 2 from (1, 0); target: 4 x 4 of spacing 1 from (0, 0).
  const Grid source_grid = {P(2, 2, 1, 1, 1), P(1, 1), P(1, 0)};
  const Grid target_grid = {P(4, 4, 1, 1, 1), P(0, 0), P(0, 0)};
  // Offsets are x + 4y in the target, listed in source order, so source sample 3 at (3, 2) goes to
  // 3 + 4 * 2 = 11.
  const int targets[] = {1, 3, 9, 11};  // (1,0) (3,0) (1,2) (3,2)
  for (int dtype : {1, 3, 8, 12, 16, 24, 32, 48, 64, 80}) {
    SCOPED_TRACE(dtype);
    const int bytes = (int)PelyxGetByteSize(dtype, 1, 16);
    // Target and expected start from the same filler. A merge that touched a neighbouring sample
    // would show up, which matters most for widths such as 1, 3 and 12, where samples share bytes.
    std::vector<unsigned char> source(bytes), target(bytes, 0xA5), expected(bytes, 0xA5);
    // Seeding with dtype gives each width the same bytes on every run.
    std::mt19937 random(dtype);
    for (unsigned char& byte : source) byte = (unsigned char)random();
    for (int j = 0; j < 4; j++)
      PelyxCopySamples(dtype, 1, 1, expected.data(), targets[j], source.data(), j);
    // The target bits start set in one byte and clear in the other, so both clearing and setting a
    // bit can be seen. All four samples are expected to move, including the two whose source bit
    // is 0.
    unsigned char source_bits = 0b0110, target_bits[2] = {0xFF, 0x00};
    ASSERT_EQ(MergeEx(PELYX_MERGE_INSERT, dtype, target.data(), target_bits, target_grid,
                      source.data(), &source_bits, source_grid),
              1);
    EXPECT_EQ(target, expected);
    // Bits 1 and 3 take 0 and 1, bits 9 and 11 take 1 and 0; the others stay.
    EXPECT_EQ(target_bits[0], 0b11111101);
    // Bit 9 is bit 1 of the second byte.
    EXPECT_EQ(target_bits[1], 0b00000010);
  }
}

TEST(PelyxMergeLevelsEx, SourceSamplesOutsideTheTargetAreSkipped) {
  const Grid source_grid = {P(4, 4, 1, 1, 1), P(0, 0), P(0, 0)};
  // The target covers x 1 to 2 and y 2 to 3 of the source.
  const Grid target_grid = {P(2, 2, 1, 1, 1), P(0, 0), P(1, 2)};
  std::vector<unsigned char> source(16), target(4, 0);
  // Each source value is its own offset, so the result names the samples taken: (1, 2) is 1 + 4 *
  // 2 = 9.
  for (int i = 0; i < 16; i++) source[i] = (unsigned char)i;
  ASSERT_EQ(MergeEx(PELYX_MERGE_INSERT, 8, target.data(), nullptr, target_grid, source.data(),
                    nullptr, source_grid),
            1);
  EXPECT_EQ(target, (std::vector<unsigned char>{9, 10, 13, 14}));
}

TEST(PelyxMergeLevelsEx, RefusesWhatItCannotMerge) {
  const Grid grid = {P(2, 2, 1, 1, 1), P(0, 0), P(0, 0)};
  std::vector<unsigned char> a(4), b(4);
  const PelyxPoint zero = PelyxCreatePoint(0), one = PelyxCreatePoint(1);
  const PelyxBox invalid = PelyxCreateInvalidBox();
  // Each call spoils a single argument of an otherwise valid merge; here it is the target's box.
  EXPECT_EQ(PelyxMergeLevelsEx(1, 8, 1, a.data(), nullptr, b.data(), zero, grid.n, one, invalid,
                               grid.shift, grid.stride(), zero, grid.n, one, grid.box(),
                               grid.shift, grid.stride(), nullptr),
            0);
  EXPECT_EQ(PelyxMergeLevelsEx(1, 8, 1, a.data(), nullptr, b.data(), zero, grid.n, one,
                               grid.box(), grid.shift, grid.stride(), zero, grid.n, one, invalid,
                               grid.shift, grid.stride(), nullptr),
            0);
  EXPECT_EQ(MergeEx(3, 8, a.data(), nullptr, grid, b.data(), nullptr, grid), 0);
  // A zero step on the source grid is refused.
  EXPECT_EQ(PelyxMergeLevelsEx(1, 8, 1, a.data(), nullptr, b.data(), zero, grid.n, one,
                               grid.box(), grid.shift, grid.stride(), zero, grid.n, zero,
                               grid.box(), grid.shift, grid.stride(), nullptr),
            0);
}

// Box queries over the 4 x 4 grid of pattern P0101{01}* with two uint8 fields.
class MergeRefusals : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running with a null file.
  void SetUp() override { ASSERT_NE(file, nullptr); }
  PelyxQuery* Make(int fromh, int toh) {
    // The fixture keeps every query made here and destroys it in TearDown, so tests must not
    // destroy them.
    queries.push_back(PelyxCreateQuery(file, 4, fromh, toh, B(P(0, 0), P(3, 3))));
    return queries.back();
  }
  void TearDown() override {
    for (PelyxQuery* q : queries) PelyxDestroyQuery(file, q);
  }
  // Must stay declared before file, whose initializer calls dataset.file().
  Dataset dataset{"0 3 0 3 0 0 0 0 0 0", "a 1*uint8 + b 1*uint8", "P0101{01}*", 2};
  PelyxFile* file = dataset.file();
  std::vector<PelyxQuery*> queries;
  // Both buffers are larger than the 16 bytes a full 4 x 4 uint8 grid needs, so size is no reason
  // for refusal unless a test passes a shorter one. Their fillers differ, so a stray copy into w
  // is visible.
  std::vector<unsigned char> w = std::vector<unsigned char>(64, 0xEE), r = std::vector<unsigned char>(64, 7);
  PelyxData Data(std::vector<unsigned char>& bytes, int field = 0) {
    return PelyxCreateData(dataset.field(field), (int)bytes.size(), bytes.data(), 0, nullptr, 0);
  }
};

TEST_F(MergeRefusals, MismatchedQueriesChangeNothing) {
  PelyxQuery* fine = Make(0, 4);
  PelyxQuery* coarse = Make(0, 2);
  // Set by hand in place of a read, to make levels 0 to 2 count as delivered.
  coarse->currenth = 2;
  PelyxQuery* upgraded = Make(0, 2);
  upgraded->currenth = 2;
  // The upgrade moves this query to resolution 5 while fine stays at 4, so their grids no longer
  // belong together.
  ASSERT_EQ(PelyxUpgradeQuery(file, upgraded, 5), 1);
  PelyxQuery* points = PelyxCreateLocQuery(file, 4, 0, 2, P(4, 1, 1, 1, 1));
  queries.push_back(points);
  const std::vector<unsigned char> before = w;
  EXPECT_EQ(PelyxMergeLevels(PELYX_MERGE_INSERT, fine, coarse, Data(w, 0), Data(r, 1)), 0);
  EXPECT_EQ(PelyxMergeLevels(PELYX_MERGE_INSERT, fine, upgraded, Data(w), Data(r)), 0);
  EXPECT_EQ(PelyxMergeLevels(PELYX_MERGE_INSERT, fine, points, Data(w), Data(r)), 0);
  EXPECT_EQ(PelyxMergeLevels(PELYX_MERGE_INSERT, points, coarse, Data(w), Data(r)), 0);
  EXPECT_EQ(PelyxMergeLevels(PELYX_MERGE_INSERT, nullptr, coarse, Data(w), Data(r)), 0);
  // A null source has nothing to merge and counts as success, yet the checks below still find fine
  // and w unchanged.
  EXPECT_EQ(PelyxMergeLevels(PELYX_MERGE_INSERT, fine, nullptr, Data(w), Data(r)), 1);
  // Buffers shorter than their queries' grids.
  std::vector<unsigned char> small(15);
  // The fine grid has 4 * 4 = 16 one-byte samples, so 15 bytes are one too few.
  EXPECT_EQ(PelyxMergeLevels(PELYX_MERGE_INSERT, fine, coarse, Data(small), Data(r)), 0);
  EXPECT_EQ(w, before);
  EXPECT_EQ(fine->currenth, -1);
  EXPECT_EQ(fine->status, PELYX_QUERY_CREATED);
}

TEST_F(MergeRefusals, MergingAdvancesTheTargetAndMayFinishIt) {
  struct Row {
    int wtoh, rtoh;
    // The expected state after the merge: currenth becomes the source's level, and toh is raised
    // when the source goes further, as from 2 to 4 in the last row. The target is finished once
    // currenth reaches toh.
    int currenth, toh, status;
  } rows[] = {
      {4, 2, 2, 4, PELYX_QUERY_CREATED},
      {2, 2, 2, 2, PELYX_QUERY_FINISHED},
      {2, 4, 4, 4, PELYX_QUERY_FINISHED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.wtoh) + " " + std::to_string(row.rtoh));
    PelyxQuery* target = Make(0, row.wtoh);
    PelyxQuery* source = Make(0, row.rtoh);
    source->currenth = row.rtoh;
    source->status = PELYX_QUERY_FINISHED;
    ASSERT_EQ(PelyxMergeLevels(PELYX_MERGE_INSERT, target, source, Data(w), Data(r)), 1);
    EXPECT_EQ(target->currenth, row.currenth);
    EXPECT_EQ(target->toh, row.toh);
    EXPECT_EQ(target->status, row.status);
  }
}

// EXPECT_DEATH runs its statement in a child process, so assignments inside a block never reach
// the next one. The second block relies on this: coarse there has not reached its toh of 2,
// although the first block set currenth to 2. PelyxLog is redirected in each child because the
// expected message is matched against stderr.
TEST_F(MergeRefusals, ReplicateChecksAreFatal) {
  PelyxQuery* fine = Make(0, 4);
  // Starts at level 4 rather than 0, which trips the first check.
  PelyxQuery* single = Make(4, 4);
  PelyxQuery* coarse = Make(0, 2);
  EXPECT_DEATH(
      {
        PelyxLog = StderrLog;
        coarse->currenth = 2;
        PelyxMergeLevels(PELYX_MERGE_REPLICATE, single, coarse, Data(w), Data(r));
      },
      "Wquery->fromh==0");
  EXPECT_DEATH(
      {
        PelyxLog = StderrLog;
        PelyxMergeLevels(PELYX_MERGE_REPLICATE, fine, coarse, Data(w), Data(r));
      },
      "Rquery->currenth==Rquery->toh");
  EXPECT_DEATH(
      {
        PelyxLog = StderrLog;
        coarse->currenth = 2;
        fine->currenth = 2;
        PelyxMergeLevels(PELYX_MERGE_REPLICATE, fine, coarse, Data(w), Data(r));
      },
      "Wquery->currenth<Rquery->currenth");
}

TEST_F(MergeRefusals, OneBitSamplesMergeBitByBit) {
  Dataset bits("0 3 0 3 0 0 0 0 0 0", "f 1*uint1", "P0101", 2);
  PelyxQuery* fine = PelyxCreateQuery(bits.file(), 4, 0, 4, B(P(0, 0), P(3, 3)));
  PelyxQuery* coarse = PelyxCreateQuery(bits.file(), 4, 0, 2, B(P(0, 0), P(3, 3)));
  coarse->currenth = 2;
  // Coarse grid (0,0) (2,0) (0,2) (2,2) holds 1 0 0 1; the fine grid starts all ones.
  unsigned char source = 0b1001, target[2] = {0xFF, 0xFF};
  // The sizes are in bytes: 16 one-bit samples take 2 and the 4 coarse ones take 1.
  PelyxData W = PelyxCreateData(bits.field(), 2, target, 0, nullptr, 0);
  PelyxData R = PelyxCreateData(bits.field(), 1, &source, 0, nullptr, 0);
  ASSERT_EQ(PelyxMergeLevels(PELYX_MERGE_INSERT, fine, coarse, W, R), 1);
  // Fine indices 0, 2, 8 and 10 take 1, 0, 0, 1.
  EXPECT_EQ(target[0], 0b11111011);
  // Indices 8 and 10 are bits 0 and 2 of this byte. Bit 0 is cleared, and bit 2 receives a 1 it
  // already had.
  EXPECT_EQ(target[1], 0b11111110);
  // These queries belong to the local dataset's file, so they are destroyed here and not added to
  // queries: TearDown would pass the fixture's file, after bits is gone.
  PelyxDestroyQuery(bits.file(), fine);
  PelyxDestroyQuery(bits.file(), coarse);
}

}  // namespace
