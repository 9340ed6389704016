/*
 * Checks that a colour read from text takes up to four numbers as red, green, blue and alpha,
 * leaves the rest 0 and ignores a fifth.
 */
#include "pelyxcpp/geometry/pelyx_color.h"

#include <gtest/gtest.h>

using PelyxCpp::Color;
using PelyxCpp::String;

namespace {

// A word that is no number ends the reading, so "0.25 red 1 1" keeps only its red.
TEST(Color, ReadsRedGreenBlueAlpha) {
  struct Row {
    const char* text;
    float r, g, b, a;
  } rows[] = {
      {"1.0 0.0 0.0 0.8", 1, 0, 0, 0.8f},
      {"0.1 0.2 0.3 0.4", 0.1f, 0.2f, 0.3f, 0.4f},
      {"0.5", 0.5f, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"1 2 3 4 5", 1, 2, 3, 4},
      {"0.25 red 1 1", 0.25f, 0, 0, 0},
  };
  for (const Row& row : rows) {
    Color color{String(row.text)};
    EXPECT_EQ(color.r, row.r) << row.text;
    EXPECT_EQ(color.g, row.g) << row.text;
    EXPECT_EQ(color.b, row.b) << row.text;
    EXPECT_EQ(color.a, row.a) << row.text;
  }
}

}  // namespace
