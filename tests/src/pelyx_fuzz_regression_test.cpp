// Inputs that made a fuzz target fail, kept under data/fuzz and replayed through the targets'
// own harness, each with the fault it showed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../fuzz/pelyx_fuzz_harness.h"
#include "pelyx.h"
#include "pelyx_allocation_probe.h"
#include "pelyx_blockfile_fixture.h"
#include "pelyx_hook_recorder.h"
#include "pelyx_test_support.h"

namespace {

using blockfile_fixture::Bytes;

Bytes Input(const std::string& name) {
  const std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "data" / "fuzz" / name;
  Bytes bytes = blockfile_fixture::ReadFile(path.string());
  EXPECT_FALSE(bytes.empty()) << path;
  return bytes;
}

// The codecs' decoders allocate at most a few blocks' worth for these inputs.
const size_t kBlockAllocations = 1 << 20;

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

// An exr attribute's declared size was allocated by the image library while it read the
// header, before the image's shape could be checked (up to 2 GiB); a fixed-size attribute
// declared with another size, and a channel list that ends before its declared size, made the
// library walk the header differently from the check.
TEST_F(FuzzRegression, ExrHeadersAreCheckedBeforeTheImageLibraryAllocatesForThem) {
  for (const char* name : {"codec-exr-attribute-size-unlike-its-type",
                           "codec-exr-channel-list-shorter-than-its-size"}) {
    const Bytes input = Input(name);
    int decoded = 1;
    EXPECT_LT(LargestAllocationOf(
                  [&] { decoded = pelyx_fuzz::RunCodecInput(input.data(), input.size()); }),
              kBlockAllocations)
        << name;
    EXPECT_EQ(decoded, 0) << name;
  }

  ScratchDir dir;
  pelyx_fuzz::BlockFileHarness harness(dir.path());
  for (const char* name : {"blockfile-exr-attribute-of-1634692198-bytes",
                           "blockfile-exr-attribute-of-2147471680-bytes"}) {
    const Bytes input = Input(name);
    EXPECT_LT(LargestAllocationOf([&] { harness.Run(input.data(), input.size()); }),
              kBlockAllocations)
        << name;
  }
}

// A printf width or precision of 2 * 10^9 in the time template or in a version 1 to 4 file
// template was accepted, and printing each block's name then took seconds.
TEST_F(FuzzRegression, HeadersWithHugePrintfFieldsAreRefused) {
  for (const char* name : {"header-time-template-width", "header-template-precision"}) {
    Bytes text = Input(name);
    text.push_back(0);
    PelyxFile* file = PelyxOpenFromBuffer("fuzz/dataset.idx", (char*)text.data());
    PelyxDestroy(file);
    ASSERT_EQ(file, nullptr) << name;
    const Bytes input = Input(name);
    EXPECT_EQ(pelyx_fuzz::RunHeaderInput(input.data(), input.size()), 0) << name;
  }
}

}  // namespace
