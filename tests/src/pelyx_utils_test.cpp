/*
 * Checks the basic helpers: reading and printing boxes and points, box and point arithmetic, type
 * codes and sizes, bitwise sample copies, and startup and shutdown. Tables of inputs and results
 * drive the parsing and type tests, while sample copies are compared with a slow bit-by-bit model
 * over random ranges. Startup state belongs to the whole process, so its test first forces the
 * library into the stopped state and then follows the log lines. The tests of fatal errors run in
 * child processes and match the exit status and standard error.
 */
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_test_support.h"
#include "pelyx_hook_recorder.h"

namespace {

std::string BoxText(PelyxBox b) {
  // Ten ints of at most 11 characters, each with a blank, and the terminator need 121 bytes.
  char text[256];
  PelyxPrintfBox(text, b);
  return text;
}

// Axes that the text does not name become 0..0. An odd count of numbers, a range with its minimum
// above its maximum, a negative bound and missing text are refused, and the output is then the
// invalid box, 1..0 on all axes.
TEST(PelyxBoxText, ScanfBoxTable) {
  struct Row {
    const char* text;
    int result;
    const char* box;
  } rows[] = {
      {"0 255 0 127", 1, "0 255 0 127 0 0 0 0 0 0 "},
      {"0 255 0 127 0 63", 1, "0 255 0 127 0 63 0 0 0 0 "},
      {"1 2 3 4 5 6 7 8 9 10", 1, "1 2 3 4 5 6 7 8 9 10 "},
      {"0 255 0", 0, "1 0 1 0 1 0 1 0 1 0 "},
      {"5 4", 0, "1 0 1 0 1 0 1 0 1 0 "},
      {"5 4 0 1", 0, "1 0 1 0 1 0 1 0 1 0 "},
      {"-1 4 0 1", 0, "1 0 1 0 1 0 1 0 1 0 "},
      {"", 0, "1 0 1 0 1 0 1 0 1 0 "},
      {nullptr, 0, "1 0 1 0 1 0 1 0 1 0 "},
  };
  for (const Row& row : rows) {
    // Starts from nines so that an output the scan left alone would be noticed, on failure too.
    PelyxBox box = PelyxCreateBox(P(9, 9, 9, 9, 9), P(9, 9, 9, 9, 9));
    EXPECT_EQ(PelyxScanfBox(row.text, &box), row.result) << (row.text ? row.text : "null");
    EXPECT_EQ(BoxText(box), row.box) << (row.text ? row.text : "null");
  }
}

// At least two numbers are needed for success, yet a failed scan still stores what it found: "7"
// returns 0 and gives (7, 0, 0, 0, 0). A sixth number is ignored.
TEST(PelyxBoxText, ScanfPointKeepsWhatItRead) {
  struct Row {
    const char* text;
    int result;
    PelyxPoint point;
  } rows[] = {
      {"7", 0, P(7)},
      {"7 8", 1, P(7, 8)},
      {"1 2 3 4 5 6", 1, P(1, 2, 3, 4, 5)},
      {"", 0, P(0)},
      {nullptr, 0, P(0)},
  };
  for (const Row& row : rows) {
    PelyxPoint out = P(9, 9, 9, 9, 9);
    EXPECT_EQ(PelyxScanfPoint(row.text, &out), row.result);
    EXPECT_TRUE(PelyxPointEquals(out, row.point)) << (row.text ? row.text : "null");
  }
}

TEST(PelyxBoxText, PrintfFormsEndInABlank) {
  char text[256];
  PelyxPrintfPoint(text, P(1, -2, 3, 4, 5));
  EXPECT_STREQ(text, "1 -2 3 4 5 ");
  EXPECT_EQ(BoxText(PelyxCreateBox(P(0), P(255, 127))), "0 255 0 127 0 0 0 0 0 0 ");
}

TEST(PelyxBoxText, TrimCutsBothEnds) {
  char text[] = " \t hello world \r\n ";
  EXPECT_STREQ(PelyxTrim(text), "hello world");
  char blank[] = "   ";
  EXPECT_STREQ(PelyxTrim(blank), "");
}

TEST(PelyxBoxOps, SetOperations) {
  PelyxBox a = PelyxCreateBox(P(0, 0), P(10, 10));
  PelyxBox b = PelyxCreateBox(P(5, 8), P(20, 9));
  // Starts at x = 11 where a ends at 10. Bounds are inclusive, so the two are neighbours without a
  // common sample.
  PelyxBox far = PelyxCreateBox(P(11, 0), P(12, 10));
  EXPECT_TRUE(PelyxBoxIntersectBox(a, b));
  EXPECT_FALSE(PelyxBoxIntersectBox(a, far));
  EXPECT_EQ(BoxText(PelyxGetBoxIntersection(a, b)), "5 10 8 9 0 0 0 0 0 0 ");
  EXPECT_FALSE(PelyxIsValidBox(PelyxGetBoxIntersection(a, far)));
  EXPECT_EQ(BoxText(PelyxTrimBox(a, b)), "5 10 8 9 0 0 0 0 0 0 ");
  EXPECT_EQ(BoxText(PelyxGetBoxUnion(a, b)), "0 20 0 10 0 0 0 0 0 0 ");
  EXPECT_TRUE(PelyxBoxContainsBox(a, PelyxCreateBox(P(1, 1), P(10, 10))));
  EXPECT_FALSE(PelyxBoxContainsBox(a, b));
  EXPECT_TRUE(PelyxBoxContainsPoint(a, P(10, 0)));
  EXPECT_FALSE(PelyxBoxContainsPoint(a, P(11, 0)));
  EXPECT_TRUE(PelyxBoxEquals(a, PelyxCreateBox(P(0), P(10, 10))));
  EXPECT_FALSE(PelyxIsValidBox(PelyxCreateInvalidBox()));
}

// The invalid box has p1 of all ones and p2 of all zeros, so it is not neutral in a union. The
// minimum of 3 and 1 moves the lower x bound to 1, and the maximum of 7 and 0 keeps the upper one
// at 7. A union started from the invalid box can therefore have no lower bound above 1.
TEST(PelyxBoxOps, UnionWithTheInvalidBoxKeepsP2AndTakesMinOfP1) {
  PelyxBox valid = PelyxCreateBox(P(3, 0, 2), P(7, 5, 9));
  EXPECT_EQ(BoxText(PelyxGetBoxUnion(valid, PelyxCreateInvalidBox())),
            "1 7 0 5 1 9 0 0 0 0 ");
}

TEST(PelyxPointOps, ProductsAndStrides) {
  EXPECT_EQ(PelyxInnerProduct(P(4, 0, 7, 1, 1)), 0);
  EXPECT_EQ(PelyxInnerProduct(P(4, 3, 2, 1, 1)), 24);
  EXPECT_TRUE(PelyxPointEquals(PelyxGetStride(P(4, 3, 2, 1, 1)), P(1, 4, 12, 24, 24)));
  // The dot product with the strides is the linear index of a position: (1, 2, 3) in a 4 x 3 x 2
  // layout gives 1 * 1 + 2 * 4 + 3 * 12.
  EXPECT_EQ(PelyxDotProduct(P(1, 2, 3), PelyxGetStride(P(4, 3, 2, 1, 1))), 1 + 8 + 36);
  EXPECT_TRUE(PelyxPointEquals(PelyxGetBoxDimension(PelyxCreateBox(P(1, 2), P(4, 2))),
                               P(4, 1, 1, 1, 1)));
}

// Rounds up to a power of two, with 1 as the least result and 2^30 as the greatest, since 2^31
// does not fit an int. The test for powers takes 64-bit values.
TEST(PelyxPointOps, PowerOf2Table) {
  struct Row {
    int a, expected;
  } rows[] = {{-5, 1},          {0, 1},           {1, 1},          {2, 2},
              {5, 8},           {8, 8},           {1000, 1024},    {(1 << 30) - 1, 1 << 30},
              {1 << 30, 1 << 30}, {(1 << 30) + 1, 1 << 30}, {2147483647, 1 << 30}};
  for (const Row& row : rows) EXPECT_EQ(PelyxGetPowerOf2(row.a), row.expected) << row.a;
  EXPECT_TRUE(PelyxIsPowerOf2(1));
  EXPECT_TRUE(PelyxIsPowerOf2(1ull << 40));
  EXPECT_FALSE(PelyxIsPowerOf2(0));
  EXPECT_FALSE(PelyxIsPowerOf2(6));
}

// The low 16 bits of a code are the size in bits, 0x10000 marks floating point and 0x20000 signed
// integers; 0 means unknown. The size is cut to 16 bits, so int65544, which is 65536 + 8, gives
// the code of int8.
TEST(PelyxDataTypes, DTypeTable) {
  struct Row {
    const char* text;
    int code;
  } rows[] = {{"uint8", 8},      {"uint16", 16},         {"uint32", 32},
              {"int8", 0x20008}, {"int16", 0x20010},     {"int32", 0x20020},
              {"float32", 0x10020}, {"ufloat32", 0x10020}, {"float64", 0x10040},
              {"uint1", 1},      {"int", 0},             {"double", 0},
              {"", 0},           {nullptr, 0},           {"uint0", 0},
              {"int65544", 0x20008}};
  for (const Row& row : rows)
    EXPECT_EQ(PelyxDType(row.text), row.code) << (row.text ? row.text : "null");
}

TEST(PelyxDataTypes, Sizes) {
  // Nine samples of one bit round up to two bytes.
  EXPECT_EQ(PelyxGetByteSize(1, 1, 9), 2);
  EXPECT_EQ(PelyxGetByteSize(0x10020, 3, 4), 48);
  EXPECT_EQ(PelyxGetByteSize(8, 1, 5000000000ll), 5000000000ll);
  EXPECT_EQ(PelyxGetBitSize(0x20010, 3, 2), 96);
  // Bits are numbered from the least significant: 0x05 is binary 101, so bits 0 and 2 are set.
  EXPECT_EQ(PelyxGetBit("\x05", 0), 1);
  EXPECT_EQ(PelyxGetBit("\x05", 1), 0);
  EXPECT_EQ(PelyxGetBit("\x05", 2), 1);
}

int ReferenceBit(const std::vector<unsigned char>& buffer, uint64_t k) {
  return (buffer[k >> 3] >> (k & 7)) & 1;
}

void ReferenceSetBit(std::vector<unsigned char>& buffer, uint64_t k, int bit) {
  if (bit)
    buffer[k >> 3] |= (unsigned char)(1 << (k & 7));
  else
    buffer[k >> 3] &= (unsigned char)~(1 << (k & 7));
}

// The rows give 1, 3, 12, 48, 8, 3 and 14 bits per sample, so ranges start both on byte boundaries
// and within bytes.
TEST(PelyxCopySamples, AgreesWithABitByBitCopyAndLeavesOtherBitsAlone) {
  struct Row {
    int dtype, ndtype;
  } rows[] = {{1, 1}, {1, 3}, {12, 1}, {0x10010, 3}, {8, 1}, {3, 1}, {7, 2}};
  std::mt19937 random(1234);
  for (const Row& row : rows) {
    const int bits = (row.dtype & 0xFFFF) * row.ndtype;
    for (int trial = 0; trial < 300; trial++) {
      const int capacity = 64;
      const int n = random() % 20;
      // n is at most 19, so the bound stays positive and both ranges end inside the 64 samples. n
      // may be 0, which must change nothing.
      const int srcindex = random() % (capacity - n);
      const int dstindex = random() % (capacity - n);
      // The extra byte lies past the last sample, and the comparison of whole buffers covers it
      // too.
      std::vector<unsigned char> src(capacity * bits / 8 + 1), dst(src.size());
      for (auto& byte : src) byte = (unsigned char)random();
      for (auto& byte : dst) byte = (unsigned char)random();
      std::vector<unsigned char> expected = dst;
      for (uint64_t k = 0; k < (uint64_t)n * bits; k++)
        ReferenceSetBit(expected, (uint64_t)dstindex * bits + k,
                        ReferenceBit(src, (uint64_t)srcindex * bits + k));
      PelyxCopySamples(row.dtype, row.ndtype, n, dst.data(), dstindex, src.data(), srcindex);
      ASSERT_EQ(dst, expected) << "bits " << bits << " n " << n << " from " << srcindex << " to "
                               << dstindex;
    }
  }
}

// Destination bits 6 and 7 are 0xC0 of the first byte, and bit 8 is the lowest bit of the second,
// so the copy crosses a byte boundary.
TEST(PelyxCopySamples, ThreeBitsFromIndexOneToIndexSixChangeBitsSixToEight) {
  unsigned char src[2] = {0x0E, 0x00};  // bits 1, 2, 3 set
  unsigned char dst[2] = {0x00, 0x00};
  PelyxCopySamples(1, 1, 3, dst, 6, src, 1);
  EXPECT_EQ(dst[0], 0xC0);
  EXPECT_EQ(dst[1], 0x01);
}

TEST(PelyxCopySamples, OffsetsOfLargeIndicesAreComputedIn64Bits) {
  // Sample index 2^28 lies beyond 2^31 bits (12-bit samples) and beyond 2^31 bytes (64-bit
  // samples). A sparse mapping stands in for the buffer; only the touched page is real.
  const size_t room = (size_t)1 << 32;
  // MAP_NORESERVE asks the kernel not to set aside swap space for the 4 GiB.
  void* mapping = mmap(nullptr, room, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  unsigned char* dst = (unsigned char*)mapping;
  const int64_t index = 1ll << 28;
  const unsigned char src[8] = {0xAB, 0x0C, 3, 4, 5, 6, 7, 8};

  PelyxCopySamples(12, 1, 1, dst, index, src, 0);
  const size_t bit = (size_t)index * 12;
  EXPECT_EQ(dst[bit / 8], 0xAB);
  // The second byte holds just the upper 4 bits of the 12-bit sample; its high half belongs to the
  // next sample.
  EXPECT_EQ(dst[bit / 8 + 1] & 0x0F, 0x0C);

  PelyxCopySamples(0x10040, 1, 1, dst, index, src, 0);
  EXPECT_EQ(memcmp(dst + (size_t)index * 8, src, 8), 0);
  munmap(mapping, room);
}

TEST(PelyxStartup, InitializeOnceAndShutdownOnlyWhenStarted) {
  LogRecorder log;
  // An earlier test may have started the library. This stops it, and the log is cleared because
  // the call may or may not have written a line.
  PelyxShutdown();
  log.clear();
  EXPECT_EQ(PelyxShutdown(), 1);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(PelyxInitialize(), 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].module, "NPELYXIO");
  EXPECT_EQ(log.lines()[0].level, "INFO");
  // rfind with position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(log.lines()[0].message.rfind("PelyxInitialize()\n*", 0), 0u) << log.lines()[0].message;
  EXPECT_EQ(PelyxInitialize(), 1);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(PelyxShutdown(), 1);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1].message, "PelyxShutdown()\n");
}

TEST(PelyxStartupDeathTest, DefaultErrorHookLogsAndExitsWith255) {
  EXPECT_EXIT(PelyxDefaultError("somefile.cpp", 42, "broken %d", 7), testing::ExitedWithCode(255),
              "");
  // The line goes to standard output: run it again with stdout pointed at stderr.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        PelyxDefaultError("somefile.cpp", 42, "broken %d", 7);
      },
      testing::ExitedWithCode(255),
      "NPELISIO ERROR PelyxRaiseError at file\\(somefile.cpp\\) line\\(42\\)\nError message: broken 7");
}

TEST(PelyxStartupDeathTest, FailedCheckPrintsItsExpressionLiterally) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        int value = 3;
        PelyxAssert(printf("%d", value) < 0);
      },
      testing::ExitedWithCode(255), "Error message: printf\\(\"%d\", value\\) < 0");
}

}  // namespace
