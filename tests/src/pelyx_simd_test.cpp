// The vector level in force: chosen once from the processor, lowered by PELYX_SIMD, set by
// tests and benchmarks within what the processor has.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "pelyx_simd.h"

namespace {

TEST(PelyxSimd, NamesAndLevelsMatch) {
  struct Row {
    const char* name;
    int level;
  } rows[] = {{"none", kSimdNone}, {"avx2", kSimdAvx2}, {"avx512", kSimdAvx512},
              {"AVX2", -1},        {"sse4", -1},        {"", -1}};
  for (const Row& row : rows) {
    EXPECT_EQ(SimdLevelOfName(row.name), row.level) << row.name;
    if (row.level >= 0) {
      EXPECT_STREQ(SimdLevelName(row.level), row.name);
    }
  }
}

TEST(PelyxSimd, SetLevelsStayWithinTheProcessors) {
  const int saved = SimdLevelInForce();
  for (int level = kSimdNone - 1; level <= kSimdAvx512 + 1; level++) {
    const int expected = std::clamp(level, (int)kSimdNone, ProcessorSimdLevel());
    EXPECT_EQ(SetSimdLevel(level), expected) << level;
    EXPECT_EQ(SimdLevelInForce(), expected) << level;
  }
  SetSimdLevel(saved);
}

// Each case runs in a process of its own, which reads the variable at its first question.
TEST(PelyxSimdDeathTest, TheEnvironmentLowersTheProcessorsLevel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int processor = ProcessorSimdLevel();
  struct Row {
    const char* value;
    int level;
  } rows[] = {{"none", kSimdNone},
              {"avx2", std::min((int)kSimdAvx2, processor)},
              {"avx512", processor},
              {"fastest", processor},
              {"", processor}};
  for (const Row& row : rows) {
    setenv("PELYX_SIMD", row.value, 1);
    EXPECT_EXIT(
        {
          fprintf(stderr, "level %s\n", SimdLevelName(SimdLevelInForce()));
          exit(0);
        },
        ::testing::ExitedWithCode(0), std::string("level ") + SimdLevelName(row.level) + "\n")
        << row.value;
  }
  unsetenv("PELYX_SIMD");
}

}  // namespace
