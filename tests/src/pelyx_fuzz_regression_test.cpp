// Inputs that made a fuzz target fail, kept under data/fuzz and replayed through the targets'
// own harness, each with the fault it showed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../fuzz/pelyx_fuzz_harness.h"
#include "pelyx.h"
#include "pelyx_blockfile_fixture.h"
#include "pelyx_hook_recorder.h"

namespace {

using blockfile_fixture::Bytes;

Bytes Input(const std::string& name) {
  const std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "data" / "fuzz" / name;
  Bytes bytes = blockfile_fixture::ReadFile(path.string());
  EXPECT_FALSE(bytes.empty()) << path;
  return bytes;
}

class FuzzRegression : public testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }
  LogRecorder log_;
};

// Image encoding of more bytes than the shape's slices ended the process with the internal
// check "FLAT==(flat + flat_len )"; such an input now fails the encoder.
TEST_F(FuzzRegression, ImageEncodingOfAnInputLongerThanItsSlicesFails) {
  const Bytes input = Input("codec-encode-input-longer-than-its-slices");
  EXPECT_EQ(pelyx_fuzz::RunCodecInput(input.data(), input.size()), 0);
}

}  // namespace
