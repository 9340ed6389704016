/*
 * Checks the text form of number lists: write joins values with single spaces at six significant
 * digits, and read fills a fixed number of values and sets those it finds no number for to 0.
 */
#include "pelyxcpp/geometry/pelyx_textform.h"

#include <gtest/gtest.h>
#include <math.h>

using PelyxCpp::String;
using PelyxCpp::TextForm;

namespace {

TEST(TextForm, WritesSixSignificantDigits) {
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {0.5, "0.5"},          {2, "2"},
      {1000000, "1e+06"},    {999999, "999999"},
      {999999.5, "1e+06"},   {1234567, "1.23457e+06"},
      {0.0001, "0.0001"},    {0.00001, "1e-05"},
      {1.0 / 3, "0.333333"}, {-2.25, "-2.25"},
      {0.0, "0"},            {-0.0, "-0"},
      {-1e-300, "-1e-300"},  {6.123233995736766e-17, "6.12323e-17"},
      {100, "100"},          {123456.7, "123457"},
  };
  // With six digits 999999.5 rounds up to a seventh digit and switches to the exponent form, while
  // 999999 stays plain.
  for (const Row& row : rows) EXPECT_EQ(TextForm::write(&row.value, 1), row.text) << row.value;

  const double values[] = {1, -0.0, 0.25};
  EXPECT_EQ(TextForm::write(values, 3), "1 -0 0.25");
  EXPECT_EQ(TextForm::write(values, 0), "");
}

TEST(TextForm, ReadsUntilTheTextStopsGivingNumbers) {
  struct Row {
    const char* text;
    double expected[3];
  } rows[] = {
      {"1 2", {1, 2, 0}},
      {"", {0, 0, 0}},
      {"   ", {0, 0, 0}},
      {" 1\t-2\n3e2 9", {1, -2, 300}},
      {"1 x 3", {1, 0, 0}},
      {"x 2 3", {0, 0, 0}},
      {"1,2,3", {1, 0, 0}},
      {"0.5 2 1e+06", {0.5, 2, 1e6}},
      {"0.333333 1 2", {0.333333, 1, 2}},
      {"4 5 6 7 8", {4, 5, 6}},
  };
  for (const Row& row : rows) {
    // The -7 shows that read writes every slot: after "1 x 3" the last two must be 0, not left
    // alone.
    double values[3] = {-7, -7, -7};
    TextForm::read(row.text, values, 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(values[i], row.expected[i]) << row.text << " #" << i;
  }

  double negativeZero = 1;
  TextForm::read("-0", &negativeZero, 1);
  EXPECT_EQ(negativeZero, 0);
  // -0.0 == 0 holds, so the comparison above cannot see the sign; signbit can.
  EXPECT_TRUE(signbit(negativeZero));
}

TEST(TextForm, ReadsFloats) {
  float values[4] = {-7, -7, -7, -7};
  TextForm::read("1.0 0.0 0.0 0.8", values, 4);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], 0.0f);
  EXPECT_EQ(values[2], 0.0f);
  // Exact comparison: the result must be the float nearest to 0.8, as the literal is.
  EXPECT_EQ(values[3], 0.8f);
}

}  // namespace
