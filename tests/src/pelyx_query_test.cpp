// Query records: construction of box and point-list queries, their grids, raising maxh, and
// the entry points' refusals.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "pelyx_fake_access.h"
#include "pelyx_hook_recorder.h"
#include "pelyx_query_support.h"

namespace {

std::string Text(PelyxPoint p) {
  char text[128];
  PelyxPrintfPoint(text, p);
  return text;
}

std::string Text(PelyxBox b) {
  char text[256];
  PelyxPrintfBox(text, b);
  return text;
}

// Log hook for death tests: the failed check's text goes to standard error, which they match.
void StderrLog(const char* file, int line, const char* module, const char* level,
               const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// The 4 x 4 grid of pattern P0101 (maxh 4) in blocks of 4 samples.
class FourByFour : public ::testing::Test {
 protected:
  Dataset dataset{"0 3 0 3 0 0 0 0 0 0", "f 1*uint8", "P0101", 2};
  PelyxFile* file = dataset.file();
};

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
    EXPECT_EQ(query->currenth, row.fromh - 1);
    EXPECT_EQ(Text(query->user_box), Text(row.box));
    EXPECT_EQ(Text(query->nsamples), Text(row.nsamples));
    EXPECT_EQ(query->totsamples, PelyxInnerProduct(row.nsamples));
    EXPECT_EQ(Text(query->aligned_box), Text(row.aligned));
    EXPECT_EQ(Text(query->shift), Text(row.shift));
    EXPECT_EQ(Text(query->stride), Text(PelyxGetStride(row.nsamples)));
    EXPECT_EQ(query->locs, nullptr);
    EXPECT_EQ(query->stopfn, nullptr);
  }
}

TEST_F(FourByFour, MapAndUnmapAreInverseOnTheGrid) {
  Query query(PelyxCreateQuery(file, 4, 0, 3, B(P(1, 0), P(3, 3))));
  ASSERT_NE(query.get(), nullptr);
  ForEachGridSample(query.get(), [&](PelyxPoint i, int64_t) {
    const PelyxPoint logic = PelyxUnmap(file, query.get(), i);
    EXPECT_TRUE(PelyxBoxContainsPoint(query->aligned_box, logic)) << Text(logic);
    EXPECT_EQ(Text(PelyxMap(file, query.get(), logic)), Text(i));
  });
  EXPECT_EQ(Text(PelyxUnmap(file, query.get(), P(2, 1))), Text(P(3, 2)));
  // Positions between grid samples round down.
  EXPECT_EQ(Text(PelyxMap(file, query.get(), P(2, 3))), Text(P(1, 1)));
}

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
  EXPECT_TRUE(tracker.refused());
}

TEST_F(FourByFour, AnUnknownModeFailsWithoutTouchingTheAccess) {
  FakeAccess fake(2);
  Query query(PelyxCreateQuery(file, 4, 0, 4, B(P(0, 0), P(3, 3))));
  QueryBuffers buffers(dataset.field(), query.get());
  query->mode = 7;
  EXPECT_EQ(PelyxRead(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FAILED);
  EXPECT_EQ(PelyxWrite(file, fake.access(), query.get(), buffers.data()), PELYX_QUERY_FAILED);
  EXPECT_TRUE(fake.calls.empty());
}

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
  EXPECT_EQ(Text(query->nsamples), Text(P(4, 4, 1, 1, 1)));
  EXPECT_EQ(query->totsamples, 16);
  ASSERT_EQ(PelyxUpgradeQuery(file, query.get(), 7), 1);
  EXPECT_EQ(Text(query->aligned_box), Text(B(P(0, 0), P(12, 6))));
  EXPECT_EQ(Text(query->shift), Text(P(2, 1)));
}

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
    const PelyxQuery before = *query.get();
    EXPECT_EQ(PelyxUpgradeQuery(file, query.get(), row.maxh), row.result);
    if (!row.result) {
      EXPECT_EQ(query->maxh, before.maxh);
      EXPECT_EQ(Text(query->aligned_box), Text(before.aligned_box));
      EXPECT_EQ(Text(query->shift), Text(before.shift));
    }
  }
}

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

}  // namespace
