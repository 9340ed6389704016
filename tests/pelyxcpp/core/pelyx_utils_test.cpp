/*
 * Checks table by table that the utility functions turn size text into byte counts and back, look
 * up command-line options, and drop matching elements from a vector, with no state shared between
 * the tests.
 */
#include "pelyxcpp/core/pelyx_utils.h"

#include <gtest/gtest.h>

#include <vector>

#include "pelyxcpp/core/pelyx_object.h"

using PelyxCpp::RefCountedObject;
using PelyxCpp::SmartPtr;
using PelyxCpp::String;
using PelyxCpp::Utils;

namespace {

TEST(Utils, ByteSizeFromText) {
  struct Row {
    const char* text;
    // Signed, because inf is -1 and a minus sign is kept. A fraction is dropped before the unit
    // applies, so 1.5gb gives 1 << 30, and text without a leading number gives 0.
    int64_t bytes;
  } rows[] = {
      {"inf", -1},          {"INF", -1},          {"Inf", -1},
      {"64kb", 65536},      {"64k", 65536},       {"64KB", 65536},
      {"2mb", 2097152},     {"2M", 2097152},      {"1gb", 1073741824},
      {"4gb", 4294967296},  {"4G", 4294967296},   {"512", 512},
      {"512b", 512},        {"1.5gb", 1073741824}, {"10 kb", 10240},
      {"  3k", 3072},       {"kb", 0},            {"0kb", 0},
      {"", 0},              {"b", 0},             {"-1k", -1024},
      {"2147483647gb", INT64_C(2147483647) << 30},
      {"infinite", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(Utils::getByteSizeFromString(row.text), row.bytes) << row.text;
}

TEST(Utils, ByteSizeAsText) {
  struct Row {
    // Whole units are rounded down: 1610612736 is 1.5 * 2^30 and prints as 1gb. UINT64_MAX is -1
    // converted to unsigned, so inf matches the parser's value for it.
    uint64_t bytes;
    const char* text;
  } rows[] = {
      {0, "0"},
      {1023, "1023"},
      {1024, "1kb"},
      {1048575, "1023kb"},
      {1048576, "1mb"},
      {1073741823, "1023mb"},
      {1073741824, "1gb"},
      {1610612736, "1gb"},
      {UINT64_C(1) << 40, "1024gb"},
      {UINT64_MAX - 1, "17179869183gb"},
      {UINT64_MAX, "inf"},
  };
  for (const Row& row : rows) EXPECT_EQ(Utils::getStringFromByteSize(row.bytes), row.text) << row.bytes;
}

TEST(Utils, ShellOption) {
  const char* argv[] = {"program", "--port", "8080", "--name", "--port", "9090", "--last"};
  int argc = 7;
  struct Row {
    const char* name;
    const char* expected;
  } rows[] = {
      {"--port", "8080"},      // the first occurrence counts
      {"--name", "--port"},    // the next argument, whatever it is
      {"--last", "default"},   // last argument: no value
      {"--missing", "default"},
      {"program", "--port"},   // position 0 is looked at too
  };
  for (const Row& row : rows)
    EXPECT_EQ(Utils::getShellOption(row.name, argc, argv, "default"), row.expected) << row.name;
  // With argc 2 the option is the last argument counted, so 8080 at index 2 must not be read
  // although the array holds it.
  EXPECT_EQ(Utils::getShellOption("--port", 2, argv, "default"), "default");
}

// Has no data, so two items differ only by identity.
struct Item : RefCountedObject {};

TEST(Utils, RemoveKeepsTheOthersInOrder) {
  std::vector<int> numbers{1, 2, 1, 3, 1};
  EXPECT_EQ(Utils::remove(numbers, 1), (std::vector<int>{2, 3}));
  EXPECT_EQ(Utils::remove(numbers, 4), numbers);

  SmartPtr<Item> a(new Item), b(new Item);
  std::vector<SmartPtr<Item>> items{a, b, a};
  std::vector<SmartPtr<Item>> kept = Utils::remove(items, a);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0] == b);
}

}  // namespace
