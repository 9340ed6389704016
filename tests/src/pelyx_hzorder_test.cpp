/*
 * Checks the arithmetic that links lattice points, Z addresses and HZ addresses under a bit
 * pattern, and the handling of the pattern text itself. A pattern is first expanded into an array
 * of axis numbers, and the address functions then take that array with a level count. Small cases
 * are compared with tables worked out by hand, larger ones by converting there and back. Further
 * tables cover the box and spacing of a level, inputs outside the lattice, and the pattern guessed
 * from given dimensions.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "pelyx_internal.h"
#include "pelyx_test_support.h"

namespace {

// Holds an expanded pattern: entry 0 keeps the letter P and entries from 1 hold axis numbers as
// raw values, not digits. The length maxh counts only the levels written before a repeating group.
struct Pattern {
  explicit Pattern(const char* text) { maxh = ExpandBitmaskPattern(text, bitmask); }
  // A repeating group is expanded to the end of this array, so the full 512 entries must be there.
  char bitmask[512];
  int maxh;
};

// Entry 1 of the pattern gives the highest Z bit. For x=1, y=2 the bits are x high 0, y high 1, x
// low 1, y low 0, so z is 0110. To get hz, put a 1 above the four bits (10110), then drop the
// trailing zeros and the lowest 1: 101, which is 5. Its level is 3, the number of bits in hz.
TEST(PelyxHZOrder, WorkedFourByFourExample) {
  Pattern pattern("P0101");
  ASSERT_EQ(pattern.maxh, 4);
  struct Row {
    PelyxAddress hz, z;
    int x, y, level;
  } rows[] = {
      {0, 0b0000, 0, 0, 0},  {1, 0b1000, 2, 0, 1},  {2, 0b0100, 0, 2, 2},  {3, 0b1100, 2, 2, 2},
      {4, 0b0010, 1, 0, 3},  {5, 0b0110, 1, 2, 3},  {6, 0b1010, 3, 0, 3},  {7, 0b1110, 3, 2, 3},
      {8, 0b0001, 0, 1, 4},  {9, 0b0011, 1, 1, 4},  {10, 0b0101, 0, 3, 4}, {11, 0b0111, 1, 3, 4},
      {12, 0b1001, 2, 1, 4}, {13, 0b1011, 3, 1, 4}, {14, 0b1101, 2, 3, 4}, {15, 0b1111, 3, 3, 4},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PelyxZAddress(pattern.bitmask, 4, row.hz), row.z) << row.hz;
    EXPECT_EQ(PelyxHZAddress(pattern.bitmask, 4, row.z), row.hz) << row.hz;
    EXPECT_EQ(Text(PelyxDeinterleave(pattern.bitmask, 4, row.z)), Text(P(row.x, row.y))) << row.hz;
    EXPECT_EQ(PelyxInterleave(pattern.bitmask, 4, P(row.x, row.y)), row.z) << row.hz;
    EXPECT_EQ(PelyxGetBlockingH(row.hz), row.level) << row.hz;
  }
}

// Both corners are samples of the level itself. Level 3 has z 2, 6, 10 and 14, at x 1 or 3 and y 0
// or 2, so its box runs from (1,0) to (3,2) with spacing (2,2). Shift is the base-2 logarithm of
// the spacing. Level 0 is the origin alone and has spacing 1.
TEST(PelyxHZOrder, LevelBoxesAndSpacings) {
  Pattern pattern("P0101");
  struct Row {
    int h;
    PelyxPoint p1, p2, delta, shift;
    PelyxAddress zstart, zend;
  } rows[] = {
      {0, P(0), P(0), P(1, 1, 1, 1, 1), P(0), 0, 0},
      {1, P(2, 0), P(2, 0), P(4, 4, 1, 1, 1), P(2, 2), 8, 8},
      {2, P(0, 2), P(2, 2), P(2, 4, 1, 1, 1), P(1, 2), 4, 12},
      {3, P(1, 0), P(3, 2), P(2, 2, 1, 1, 1), P(1, 1), 2, 14},
      {4, P(0, 1), P(3, 3), P(1, 2, 1, 1, 1), P(0, 1), 1, 15},
  };
  for (const Row& row : rows) {
    PelyxBox box = PelyxZBox(pattern.bitmask, 4, row.h);
    EXPECT_EQ(Text(box.p1), Text(row.p1)) << row.h;
    EXPECT_EQ(Text(box.p2), Text(row.p2)) << row.h;
    EXPECT_EQ(Text(PelyxZDelta(pattern.bitmask, 4, row.h)), Text(row.delta)) << row.h;
    EXPECT_EQ(Text(PelyxZShift(pattern.bitmask, 4, row.h)), Text(row.shift)) << row.h;
    EXPECT_EQ(PelyxZStart(pattern.bitmask, 4, row.h), row.zstart) << row.h;
    EXPECT_EQ(PelyxZEnd(pattern.bitmask, 4, row.h), row.zend) << row.h;
  }
  // One bit above the largest four-bit address, 15; it marks the top while trailing zeros are
  // shifted out.
  EXPECT_EQ(PelyxZBitmask(pattern.bitmask, 4), 16u);
}

TEST(PelyxHZOrder, SixteenLevelRoundTrips) {
  Pattern pattern("P0120120120120120");
  ASSERT_EQ(pattern.maxh, 16);
  // Covers all 65536 addresses; as each converts back and stays below 2^16, no two share an HZ
  // address. ASSERT stops at the first mismatch instead of reporting thousands.
  for (PelyxAddress z = 0; z < (1u << 16); z++) {
    const PelyxAddress hz = PelyxHZAddress(pattern.bitmask, 16, z);
    ASSERT_LT(hz, 1u << 16);
    ASSERT_EQ(PelyxZAddress(pattern.bitmask, 16, hz), z);
    ASSERT_EQ(PelyxInterleave(pattern.bitmask, 16, PelyxDeinterleave(pattern.bitmask, 16, z)), z);
  }
}

// Patterns over all five axes, one with a group that a query reads past the stored levels: every
// lattice point round-trips, and a point that only axis 4 moves has a non-zero Z address.
TEST(PelyxHZOrder, FiveAxisRoundTrips) {
  struct Row {
    const char* pattern;
    int maxh;  // the stored levels, or more for a query that reads into the group
  } rows[] = {{"P01234", 5}, {"P43210", 5}, {"P0123401234", 10}, {"P01234{40}*", 12}};
  for (const Row& row : rows) {
    Pattern pattern(row.pattern);
    const char* bitmask = pattern.bitmask;
    PelyxPoint extent = P(1, 1, 1, 1, 1);
    // Each level doubles the extent of its axis. With "P01234{40}*" and 12 levels the group adds
    // 4, 0, 4, 0, 4, 0, 4, so axis 4 reaches 32 and axis 0 reaches 16. The loop starts at 1
    // because entry 0 is no axis.
    for (int k = 1; k <= row.maxh; k++) extent[(int)bitmask[k]] *= 2;
    ASSERT_GT(extent[4], 1) << row.pattern;
    EXPECT_NE(PelyxInterleave(bitmask, row.maxh, P(0, 0, 0, 0, 1)), 0u) << row.pattern;
    for (PelyxAddress z = 0; z < (PelyxAddress)1 << row.maxh; z++) {
      const PelyxPoint p = PelyxDeinterleave(bitmask, row.maxh, z);
      for (int a = 0; a < 5; a++) ASSERT_LT(p[a], extent[a]) << row.pattern << " z " << z;
      ASSERT_EQ(PelyxInterleave(bitmask, row.maxh, p), z) << row.pattern << " " << Text(p);
    }
  }
}

TEST(PelyxHZOrder, InputOutsideTheLatticeNeverReadsEntryZero) {
  // Entry 0 holds the letter "P": used as an axis it would index far outside the point.
  Pattern pattern("P0101");
  struct Row {
    PelyxPoint point;
    PelyxAddress z;
  } rows[] = {
      {P(4, 0), 0},                // x needs a third bit: dropped
      {P(7, 3), 15},               // high bits dropped, lattice bits kept
      {P(-1, 0), 0b1010},          // every x bit set
      {P(0, 0, 5), 0},             // an axis the pattern never refines
      {P(1, 1, 0, 0, -7), 0b0011},
  };
  for (const Row& row : rows)
    EXPECT_EQ(PelyxInterleave(pattern.bitmask, 4, row.point), row.z) << Text(row.point);
  // Bits above the level count are ignored: 16 + 2 leaves 0010, which sets only the low x bit.
  // With no levels at all, as below, any point gives address 0.
  EXPECT_EQ(Text(PelyxDeinterleave(pattern.bitmask, 4, 0xFFFFFFFFFFFFFFFFull)), Text(P(3, 3)));
  EXPECT_EQ(Text(PelyxDeinterleave(pattern.bitmask, 4, 16 + 2)), Text(P(1, 0)));
  EXPECT_EQ(PelyxInterleave(pattern.bitmask, 0, P(5, 5)), 0u);
}

TEST(PelyxHZOrder, AddressEdgeCases) {
  Pattern pattern("P0101");
  EXPECT_EQ(PelyxHZAddress(pattern.bitmask, 4, 0), 0u);
  EXPECT_EQ(PelyxZAddress(pattern.bitmask, 4, 0), 0u);
  EXPECT_EQ(PelyxGetBlockingH(0), 0);
  EXPECT_EQ(PelyxGetBlockingH(1), 1);
  EXPECT_EQ(PelyxGetBlockingH(6), 3);
  // The logarithm rounds down and gives 0 for both 0 and 1, so the level of an HZ address needs
  // its own case for 0: address 0 is level 0, but address 1 is level 1.
  EXPECT_EQ(PelyxGetLog2(0), 0);
  EXPECT_EQ(PelyxGetLog2(1), 0);
  EXPECT_EQ(PelyxGetLog2(6), 2);
  EXPECT_EQ(PelyxGetLog2(1ull << 63), 63);
  // A 63-level pattern keeps its addresses in 64 bits.
  std::string wide = "P";
  // Twenty-one repeats give 63 levels. The marker above the address then takes bit 63, the last
  // one in 64 bits, so a deeper pattern would not fit.
  for (int i = 0; i < 21; i++) wide += "012";
  Pattern deep(wide.c_str());
  ASSERT_EQ(deep.maxh, 63);
  const PelyxAddress last = (1ull << 63) - 1;
  EXPECT_EQ(PelyxZAddress(deep.bitmask, 63, PelyxHZAddress(deep.bitmask, 63, last)), last);
  EXPECT_EQ(PelyxInterleave(deep.bitmask, 63, PelyxDeinterleave(deep.bitmask, 63, last)), last);
}

// The rows agree with a spacing of p2 / (samples - 1), rounded down to a power of two: 254 / 127
// is 2, shift 1, while 255 / 128 stays below 2, shift 0. A single sample has no spacing and gives
// 0.
TEST(PelyxHZOrder, ShiftTable) {
  struct Row {
    int p2, samples, shift;
  } rows[] = {{254, 128, 1}, {255, 129, 0}, {255, 1, 0}, {255, 256, 0}, {252, 64, 2}, {8, 2, 3}};
  for (const Row& row : rows) {
    PelyxBox box = PelyxCreateBox(P(0), P(row.p2));
    EXPECT_EQ(PelyxGetShift(box, P(row.samples, 1, 1, 1, 1))[0], row.shift) << row.p2;
  }
}

TEST(PelyxBitPattern, ExpansionWithAndWithoutGroup) {
  Pattern plain("P0101");
  EXPECT_EQ(plain.bitmask[0], 'P');
  // The length is passed explicitly because axis 0 is stored as a zero byte, which would end a C
  // string at once.
  EXPECT_EQ(std::string(plain.bitmask + 1, 4), std::string("\0\1\0\1", 4));
  EXPECT_EQ(plain.bitmask[5], 0);

  Pattern grouped("P012{01}*");
  ASSERT_EQ(grouped.maxh, 3);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(grouped.bitmask[i], i - 1);
  // The group starts right after the three stored levels, so entry 4 is axis 0 and entry 5 is axis
  // 1, alternating to the end.
  for (int i = 4; i < 512; i++) ASSERT_EQ(grouped.bitmask[i], (i - 4) % 2) << i;

  // Malformed groups expand without reading past the text.
  EXPECT_EQ(Pattern("P01{").maxh, 2);
  EXPECT_EQ(Pattern("P01{}*").maxh, 2);
  EXPECT_EQ(Pattern("P01{1").maxh, 2);
  EXPECT_EQ(Pattern("P").maxh, 0);
  EXPECT_EQ(Pattern("").maxh, 0);
}

TEST(PelyxBitPattern, GuessTable) {
  std::string six;
  for (int i = 0; i < 6; i++) six += "012";
  // Dimensions are rounded up to powers of two, so 5 x 3 gives the same pattern as 8 x 4. The
  // longer axis is halved first until the sizes match, then the axes take turns from the lowest: 8
  // x 4 is one 0 followed by 0101.
  struct Row {
    PelyxPoint dims;
    std::string pattern;
  } rows[] = {
      {P(4, 4, 1, 1, 1), "P0101"},
      {P(8, 4, 1, 1, 1), "P00101"},
      {P(5, 3, 1, 1, 1), "P00101"},
      {P(256, 256, 64, 1, 1), "P0101" + six},
      {P(1, 1, 1, 1, 1), "P"},
      {P(16, 16, 16, 1, 1), "P012012012012"},
      {P(4, 8, 1, 1, 1), "P10101"},
      {P(2, 2, 2, 2, 2), "P01234"},
  };
  for (const Row& row : rows) {
    char out[512];
    GuessBitmaskPattern(out, row.dims);
    EXPECT_EQ(out, row.pattern) << Text(row.dims);
  }
}

// A refused pattern must leave the earlier one in place. The text reversed by strrev is a local
// array because the reversal writes into it, and a null argument yields an empty string.
TEST(PelyxBitPattern, SetAndReverse) {
  PelyxFile file;
  memset(&file, 0, sizeof(file));
  EXPECT_EQ(SetBitmaskPattern(&file, "P012"), 1);
  EXPECT_STREQ(file.bitmask_pattern, "P012");
  std::string tooLong(512, '0');
  EXPECT_EQ(SetBitmaskPattern(&file, tooLong.c_str()), 0);
  EXPECT_STREQ(file.bitmask_pattern, "P012");
  char text[] = "abc";
  EXPECT_STREQ(strrev(text), "cba");
  EXPECT_STREQ(strrev(nullptr), "");
}

}  // namespace
