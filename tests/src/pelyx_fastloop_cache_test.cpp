// Fastloop caches: steps between consecutive samples of one level in HZ order.
#include <gtest/gtest.h>

#include <vector>

#include "pelyx_hook_recorder.h"
#include "pelyx_internal.h"

namespace {

// Only the pattern, its expanded bitmask and maxh are set on a zeroed file, which is enough for
// these tests. P0101 expands to maxh 4, one level per digit.
PelyxFile WithPattern(const char* pattern) {
  PelyxFile file = {};
  SetBitmaskPattern(&file, pattern);
  file.maxh = ExpandBitmaskPattern(file.bitmask_pattern, file.bitmask);
  return file;
}

TEST(PelyxCreateFastLoopCache, HoldsTheStepsOfTheWorkedExample) {
  PelyxFile file = WithPattern("P0101");
  int memsize = -1;
  PelyxFastLoopCache* cache = PelyxCreateFastLoopCache(&file, 2, &memsize);
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(cache->num, 4);
  // H = 2 takes the first two digits, 0 then 1, so the low address bit moves axis 1: addresses 0
  // to 3 are (0,0) (0,1) (1,0) (1,1). The step from 1 to 2 is therefore (1,-1), and the last row
  // has no successor and stays zero.
  const std::vector<std::vector<int>> delta = {{0, 1}, {1, -1}, {0, 1}, {0, 0}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(cache->delta[i][0], delta[i][0]) << i;
    EXPECT_EQ(cache->delta[i][1], delta[i][1]) << i;
    for (int a = 2; a < 5; a++) EXPECT_EQ(cache->delta[i][a], 0);
  }
  EXPECT_EQ(cache->ndim, 2);
  // A row is five 4-byte ints, so 4 rows add 80 bytes to the struct.
  EXPECT_EQ(memsize, (int)sizeof(PelyxFastLoopCache) + 4 * 20);
  PelyxDestroyFastLoopCache(&file, cache);
}

// Every step of every level is the difference of the points of consecutive Z addresses.
TEST(PelyxCreateFastLoopCache, StepsAreTheDifferencesOfDeinterleavedPoints) {
  for (const char* pattern : {"P012012012012012012", "P0101010101010", "P0123401234012",
                              "P210{01}*", "P000000000000"}) {
    SCOPED_TRACE(pattern);
    PelyxFile file = WithPattern(pattern);
    for (int H = -1; H < file.maxh; H++) {
      PelyxFastLoopCache* cache = PelyxCreateFastLoopCache(&file, H, nullptr);
      ASSERT_NE(cache, nullptr);
      // Mismatches are summed so that a bad table gives one failure per H instead of one per
      // component.
      int wrong = 0;
      for (int i = 0; i + 1 < cache->num; i++) {
        const PelyxPoint p = PelyxDeinterleave(file.bitmask, H, (PelyxAddress)i);
        const PelyxPoint q = PelyxDeinterleave(file.bitmask, H, (PelyxAddress)i + 1);
        for (int a = 0; a < 5; a++) wrong += cache->delta[i][a] != q[a] - p[a];
      }
      EXPECT_EQ(wrong, 0) << H;
      PelyxDestroyFastLoopCache(&file, cache);
    }
  }
}

TEST(PelyxCreateFastLoopCache, SizesTheTableByLevel) {
  PelyxFile file = WithPattern("P01201201201201201234");
  // The table has 2^H rows up to a cap of 1024, and H = -1 still gets one row. H = 19 would need
  // 524288 rows without the cap.
  const std::pair<int, int> rows[] = {{-1, 1}, {0, 1}, {1, 2}, {3, 8}, {10, 1024}, {19, 1024}};
  for (const auto& [H, num] : rows) {
    SCOPED_TRACE(H);
    PelyxFastLoopCache* cache = PelyxCreateFastLoopCache(&file, H, nullptr);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->num, num);
    for (int a = 0; a < 5; a++) EXPECT_EQ(cache->delta[num - 1][a], 0);
    // Stepping through the table visits the level's samples in order.
    PelyxPoint p = PelyxCreatePoint(0);
    for (int i = 0; i + 1 < num; i++) {
      for (int a = 0; a < 5; a++) p[a] += cache->delta[i][a];
      EXPECT_TRUE(PelyxPointEquals(p, PelyxDeinterleave(file.bitmask, H, i + 1)));
    }
    PelyxDestroyFastLoopCache(&file, cache);
  }
}

TEST(PelyxCreateFastLoopCache, CountsTheAxesThatMove) {
  // ndim is the highest moving axis plus one, and at least 2. At H = maxh - 1 the last digit plays
  // no part: P0123 moves axes 0 to 2 and gives 3, while P40 moves only axis 4 and gives 5.
  const std::pair<const char*, int> rows[] = {{"P0000", 2}, {"P0101", 2},  {"P012012", 3},
                                              {"P0123", 3}, {"P01234", 4}, {"P40", 5},
                                              {"P22", 3}};
  for (const auto& [pattern, ndim] : rows) {
    SCOPED_TRACE(pattern);
    PelyxFile file = WithPattern(pattern);
    PelyxFastLoopCache* cache = PelyxCreateFastLoopCache(&file, file.maxh - 1, nullptr);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->ndim, ndim);
    PelyxDestroyFastLoopCache(&file, cache);
  }
}

TEST(PelyxCreateFastLoopCache, LeavesNothingAllocatedWhenMemoryRunsOut) {
  PelyxFile file = WithPattern("P0101");
  // Refusing allocation 1 lets the first one succeed, so creation has to give that one back before
  // it returns null.
  for (int refused : {0, 1}) {
    AllocationTracker tracker;
    tracker.refuse(refused);
    int memsize = -1;
    EXPECT_EQ(PelyxCreateFastLoopCache(&file, 2, &memsize), nullptr);
    EXPECT_EQ(memsize, 0);
    EXPECT_EQ(tracker.live(), 0u);
  }
  PelyxDestroyFastLoopCache(&file, nullptr);
}

}  // namespace
