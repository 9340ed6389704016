// Checks of exr headers before the image library reads them.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pelyx.h"
#include "pelyx_blockfile_fixture.h"
#include "pelyx_internal.h"

namespace {

using blockfile_fixture::Bytes;

const int kFloat32 = 0x10020;

class ExrHeaderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }

  // A 32 x 32 float image as the "exr" codec encodes it.
  static Bytes EncodedImage() {
    Bytes flat;
    for (int i = 0; i < 32 * 32; i++) {
      const float value = (float)(100 * sin(i / 50.0));
      const uint8_t* bytes = (const uint8_t*)&value;
      flat.insert(flat.end(), bytes, bytes + 4);
    }
    // The buffer starts at the codec's upper bound, and length carries that capacity in and the
    // encoded size out. The later resize matters because the tests pass the vector's size as the
    // end of the payload.
    Bytes out((size_t)PelyxCompressBound((int)flat.size()));
    int length = (int)out.size();
    EXPECT_TRUE(PelyxCompress("exr", kFloat32, 1, (int)flat.size(), flat.data(), &length,
                              PelyxPoint{{32, 32, 1, 1, 1}}, out.data()));
    out.resize((size_t)length);
    return out;
  }
};

// Position of the value of the named attribute (after its name, type name and size word).
size_t ValueOf(const Bytes& exr, const std::string& name, const std::string& type) {
  // Appending characters keeps the zero bytes inside the tag, so a name matches only together with
  // its terminator and type. Adding the tag's size and 4 for the size word lands on the value;
  // callers subtract 4 again to reach that word.
  const std::string tag = name + '\0' + type + '\0';
  const auto at = std::search(exr.begin(), exr.end(), tag.begin(), tag.end());
  EXPECT_NE(at, exr.end()) << name;
  return (size_t)(at - exr.begin()) + tag.size() + 4;
}

// Copies bytes because a word in the header can start at any offset, where a direct 32-bit access
// could be misaligned.
void PutWord(Bytes& exr, size_t at, uint32_t value) { memcpy(&exr[at], &value, 4); }

uint32_t GetWord(const Bytes& exr, size_t at) {
  uint32_t value;
  memcpy(&value, &exr[at], 4);
  return value;
}

TEST_F(ExrHeaderTest, TakesOnlyHeadersWhoseAttributesItCanWalkAsTheImageLibraryDoes) {
  // Each change damages one thing in a good header. Offsets count back from a value: 4 for the
  // size word, 7 for "chlist" and its zero, then 2 to the last letter of "channels". The sampling
  // row instead skips a one-letter channel name with its zero, then 8 bytes, to the horizontal
  // step. The 16 x 64 row has as many pixels as 32 x 32 and is still refused, so width and height
  // are compared separately. Of the flags tried, only long names is accepted.
  const struct {
    const char* what;
    std::function<void(Bytes&)> change;
    int width;
    int height;
    int fits;
  } rows[] = {
      {"as encoded", [](Bytes&) {}, 32, 32, 1},
      {"as encoded, for another shape", [](Bytes&) {}, 16, 64, 0},
      {"cut inside its header", [](Bytes& b) { b.resize(40); }, 32, 32, 0},
      {"another magic word", [](Bytes& b) { b[0] ^= 1; }, 32, 32, 0},
      {"flag of long names", [](Bytes& b) { PutWord(b, 4, GetWord(b, 4) | 0x400); }, 32, 32, 1},
      {"flag of tiles", [](Bytes& b) { PutWord(b, 4, GetWord(b, 4) | 0x200); }, 32, 32, 0},
      {"flag of deep data", [](Bytes& b) { PutWord(b, 4, GetWord(b, 4) | 0x800); }, 32, 32, 0},
      {"flag of several parts", [](Bytes& b) { PutWord(b, 4, GetWord(b, 4) | 0x1000); }, 32, 32, 0},
      {"data window one pixel wider",
       [](Bytes& b) {
         const size_t box = ValueOf(b, "dataWindow", "box2i");
         // A box2i stores its minimum x and y before its maximum, so offset 8 is the right edge;
         // raising it from 31 to 32 makes the window 33 wide.
         PutWord(b, box + 8, GetWord(b, box + 8) + 1);
       },
       32, 32, 0},
      {"a channel sampled every second column",
       [](Bytes& b) { PutWord(b, ValueOf(b, "channels", "chlist") + 2 + 8, 2); }, 32, 32, 0},
      {"no channel list", [](Bytes& b) { b[ValueOf(b, "channels", "chlist") - 4 - 7 - 2] = 'z'; },
       32, 32, 0},
      {"a channel list that ends before its size",
       [](Bytes& b) {
         const size_t list = ValueOf(b, "channels", "chlist");
         // The list's closing zero now comes one byte before the declared end, and such a mismatch
         // is refused even though the channels themselves are intact.
         PutWord(b, list - 4, GetWord(b, list - 4) + 1);
       },
       32, 32, 0},
      {"a channel list longer than the payload",
       [](Bytes& b) { PutWord(b, ValueOf(b, "channels", "chlist") - 4, 0x7FFFFFFF); }, 32, 32, 0},
      {"a box declared shorter than its type",
       [](Bytes& b) { PutWord(b, ValueOf(b, "displayWindow", "box2i") - 4, 0); }, 32, 32, 0},
      {"an attribute of an unknown type",
       [](Bytes& b) { b[ValueOf(b, "screenWindowCenter", "v2f") - 4 - 2] = 'g'; }, 32, 32, 0},
      {"names without their ends", [](Bytes& b) { std::fill(b.begin() + 8, b.end(), 'a'); }, 32, 32,
       0},
  };
  for (const auto& row : rows) {
    // The change edits the bytes in place, so every row needs a fresh encoding; otherwise the
    // damage of earlier rows would carry over.
    Bytes exr = EncodedImage();
    row.change(exr);
    EXPECT_EQ(PelyxExrHeaderFits(exr.data(), (int64_t)exr.size(), row.width, row.height), row.fits)
        << row.what;
  }
}

}  // namespace
