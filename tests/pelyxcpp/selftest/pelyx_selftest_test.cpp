#include "pelyxcpp/selftest/pelyx_selftest.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using PelyxCpp::PelyxCompareSamples;

namespace {

void FlipBit(std::vector<unsigned char>& bytes, int64_t bit) {
  bytes[bit >> 3] ^= (unsigned char)(1u << (bit & 7));
}

// Each row compares n samples at sample indices ia and ib of two random buffers whose ranges
// are made equal; then every bit of the range, and the bit on either side of it, is flipped in
// turn. Widths that are not whole bytes go bit by bit at the unaligned ends.
TEST(PelyxCompareSamples, FindsEveryDifferentBitAndNoneOutsideTheRange) {
  struct Row {
    int dtype, ndtype, n, ia, ib;
  } rows[] = {
      {7, 1, 5, 3, 1},             // 7-bit, different bit phases
      {7, 1, 9, 1, 9},             // 7-bit, the same phase (bits 7 and 63): aligned middle
      {7, 1, 8, 8, 16},            // 7-bit, both ranges byte aligned
      {7, 1, 1, 5, 2},             // one sample inside a byte pair
      {13, 3, 4, 1, 2},            // 39 bits a sample
      {13, 3, 3, 8, 0},            // 39 bits, the same phase
      {13, 3, 1, 3, 5},            // a single 39-bit sample
      {24, 1, 6, 3, 7},            // whole bytes
      {0x20000 | 24, 1, 2, 1, 0},  // signed 24-bit: compared as raw bits too
      {0x10000 | 9, 2, 5, 2, 3},   // 18-bit float pairs
  };
  std::mt19937 random(7);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "bits " << (row.dtype & 0xFFFF) << " x " << row.ndtype
                                    << " n " << row.n << " at " << row.ia << ", " << row.ib);
    const int64_t bits = (int64_t)(row.dtype & 0xFFFF) * row.ndtype;
    const size_t size = (size_t)((bits * (std::max(row.ia, row.ib) + row.n + 1) + 7) / 8);
    std::vector<unsigned char> a(size), b(size);
    for (unsigned char& c : a) c = (unsigned char)random();
    for (unsigned char& c : b) c = (unsigned char)random();
    PelyxCopySamples(row.dtype, row.ndtype, row.n, b.data(), row.ib, a.data(), row.ia);
    ASSERT_TRUE(
        PelyxCompareSamples(row.dtype, row.ndtype, row.n, a.data(), row.ia, b.data(), row.ib));

    const int64_t ob = bits * row.ib, count = bits * row.n;
    for (int64_t k = 0; k < count; k++) {
      FlipBit(b, ob + k);
      EXPECT_FALSE(
          PelyxCompareSamples(row.dtype, row.ndtype, row.n, a.data(), row.ia, b.data(), row.ib))
          << "bit " << k << " of the range";
      FlipBit(b, ob + k);
    }
    for (int64_t outside : {ob - 1, ob + count}) {
      if (outside < 0) continue;
      FlipBit(b, outside);
      EXPECT_TRUE(
          PelyxCompareSamples(row.dtype, row.ndtype, row.n, a.data(), row.ia, b.data(), row.ib))
          << "bit " << outside << " outside the range";
      FlipBit(b, outside);
    }
    EXPECT_TRUE(PelyxCompareSamples(row.dtype, row.ndtype, 0, a.data(), 0, b.data(), 1));
  }
}

}  // namespace
