/*
 * Checks the String helpers for formatting numbers, searching, trimming, splitting and converting,
 * mostly through tables of inputs and expected results. The rows concentrate on edges: empty
 * texts, empty search parts, overlapping matches and values at the limits of their types.
 */
#include "pelyxcpp/core/pelyx_string.h"

#include <gtest/gtest.h>

#include <vector>

using PelyxCpp::String;

namespace {

TEST(String, NumberTexts) {
  EXPECT_EQ(String::fromInt32(0), "0");
  EXPECT_EQ(String::fromInt32(-12), "-12");
  EXPECT_EQ(String::fromInt32(INT32_MIN), "-2147483648");
  // The minimum is written as -max - 1 because 9223372036854775808 does not fit a signed 64-bit
  // literal.
  EXPECT_EQ(String::fromInt64(INT64_C(-9223372036854775807) - 1), "-9223372036854775808");
  EXPECT_EQ(String::fromInt64(4294967296), "4294967296");

  struct Row {
    float value;
    const char* text;
  } rows[] = {
      {0.5f, "0.5"},       {3.0f, "3"},        {1.0f / 3.0f, "0.333333"}, {1e6f, "1e+06"},
      {999999.0f, "999999"}, {0.0001f, "0.0001"}, {0.00001f, "1e-05"},    {-2.25f, "-2.25"},
      {0.0f, "0"},
  };
  // The texts have the form of printf's %g: six significant digits and no trailing zeros, so
  // 999999 stays whole while 1e6 turns to exponent form.
  for (const Row& row : rows) EXPECT_EQ(String::fromFloat32(row.value), row.text) << row.value;
}

TEST(String, FormatCutsLongResults) {
  EXPECT_EQ(String::format("%d-%s", 7, "x"), "7-x");
  String longText(3000, 'a');
  String formatted = String::format("%s", longText.c_str());
  // Of the 3000 characters the first 2046 are kept, and the rest is dropped without an error.
  EXPECT_EQ(formatted, String(2046, 'a'));
}

TEST(String, Replace) {
  struct Row {
    const char* text;
    const char* what;
    const char* with;
    const char* expected;
  } rows[] = {
      {"aaa", "a", "aa", "aaaaaa"},
      {"C:\\data\\a.idx", "\\", "/", "C:/data/a.idx"},
      {"abab", "ab", "", ""},
      {"aaaa", "aa", "b", "bb"},
      {"none", "x", "y", "none"},
      {"", "x", "y", ""},
      {"text", "", "y", "text"},
  };
  // Matches are taken left to right without overlap, and inserted text is not searched again:
  // "aaa" with "a" to "aa" ends at six letters. An empty search text changes nothing.
  for (const Row& row : rows)
    EXPECT_EQ(String(row.text).replace(row.what, row.with), row.expected) << row.text;
}

TEST(String, PrefixAndSuffix) {
  struct Row {
    const char* text;
    const char* part;
    bool caseSensitive;
    bool starts;
    bool ends;
  } rows[] = {
      {"-psn_0_123", "-PSN_", false, true, false},
      {"-psn_0_123", "-PSN_", true, false, false},
      {"file.IDX", ".idx", false, false, true},
      {"file.IDX", ".idx", true, false, false},
      {"ab", "abc", false, false, false},
      {"abc", "", true, true, true},
      {"", "", false, true, true},
      {"abc", "abc", true, true, true},
  };
  // An empty part matches at both ends of any text, and a part longer than the text does not
  // match.
  for (const Row& row : rows) {
    EXPECT_EQ(String(row.text).startsWith(row.part, row.caseSensitive), row.starts)
        << row.text << " " << row.part;
    EXPECT_EQ(String(row.text).endsWith(row.part, row.caseSensitive), row.ends)
        << row.text << " " << row.part;
  }
}

TEST(String, Trim) {
  EXPECT_EQ(String(" x ").trim(), "x");
  EXPECT_EQ(String(" \t\r\n \n").trim(), "");
  EXPECT_EQ(String("\tin side\r\n").trim(), "in side");
  // The argument replaces the default whitespace, and each function works on its own side only.
  EXPECT_EQ(String("xxaxx").ltrim("x"), "axx");
  EXPECT_EQ(String("xxaxx").rtrim("x"), "xxa");
  EXPECT_EQ(String("xxx").ltrim("x"), "");
  EXPECT_EQ(String("xxx").rtrim("x"), "");
  EXPECT_EQ(String("").trim(), "");
}

TEST(String, Split) {
  struct Row {
    const char* text;
    const char* separator;
    std::vector<String> pieces;
  } rows[] = {
      {"&a&&b&", "&", {"a", "b"}},
      {"", "&", {}},
      {"&&&", "&", {}},
      {"a=b", "=", {"a", "b"}},
      {"http://host/path", "://", {"http", "host/path"}},
      {"line1\r\nline2\r\n\r\n", "\r\n", {"line1", "line2"}},
      {"whole", "/", {"whole"}},
      {"whole", "", {"whole"}},
  };
  // Empty pieces are dropped, so "&a&&b&" gives two. The separator counts as a whole: "://" leaves
  // the single slash in "host/path" alone. An empty separator gives the text as one piece.
  for (const Row& row : rows) EXPECT_EQ(String(row.text).split(row.separator), row.pieces) << row.text;
}

TEST(String, ToBool) {
  struct Row {
    const char* text;
    bool value;
  } rows[] = {
      {"true", true},   {"TRUE", true},   {"True", true},  {"1", true},       {" 7", true},
      {"2", true},      {"-3x", true},    {"false", false}, {"yes", false},   {"no", false},
      {"0", false},     {"", false},      {"true ", false}, {"4294967296", true},
  };
  // True is the exact word in any case, or text that begins with a nonzero number, such as " 7" or
  // "-3x". "true " fails by its trailing space, and "4294967296" must count although its low 32
  // bits are all zero.
  for (const Row& row : rows) EXPECT_EQ(String(row.text).toBool(), row.value) << row.text;
}

TEST(String, Substr) {
  String text("abcdef");
  EXPECT_EQ(text.substr(2), "cdef");
  EXPECT_EQ(text.substr(1, 3), "bcd");
  // Only two characters remain from position 4, so the requested 10 are cut to those.
  EXPECT_EQ(text.substr(4, 10), "ef");
}

}  // namespace
