/*
 * Draws small slices into a window and compares the pixel at each texel's centre with the colour
 * its sample should get. A test publishes samples into the shared QueryData, hands it to setData,
 * which answers true only when it took a new slice, and then calls draw to clear, render and read
 * back. The samples and palettes are chosen so that a wrong row, channel, range or palette entry
 * changes the colour that is read.
 */
#include "pelyxcpp/render/pelyx_slicerender.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "pelyx_render_support.h"

using namespace PelyxCpp;

namespace {

class SliceRenderTest : public GlFixture {
 protected:
  // Releases the render before GlFixture::TearDown; as a member it would otherwise live until the
  // fixture's destructor, which runs later.
  void TearDown() override {
    render = nullptr;
    GlFixture::TearDown();
  }

  // Each call raises the request number, so setData sees the slice as new even if the bytes are
  // the same. Equal min and max publish no range.
  void publishSlice(Point dims, std::vector<unsigned char> bytes, int dtype = uint8,
                    int ndtype = 1, double min = 0, double max = 0) {
    Publish(*data, ++number, 0, Placed(dims, bytes, dtype, ndtype, min, max));
  }

  Frame draw() {
    clear();
    EXPECT_FALSE(render->render(no_camera));
    return readFrame();
  }

  SmartPtr<QueryData> data = new QueryData;
  // Created before SetUp runs, which works because the constructor makes no OpenGL objects.
  SmartPtr<SliceRender> render = new SliceRender(gl);
  int number = 0;
};

const Point slice_dims(16, 8, 1);

// Texel (i, j) holds 16 k + 8, k = (i + 3 j) mod 16: one run of Lut16 per texel.
int RunOf(int i, int j) {
  return (i + 3 * j) % 16;
}

// Rows are shifted against each other, so swapped axes show: texel (1, 0) is in run 1 and texel
// (0, 1) in run 3. The 8 puts a sample in mid-run, where a lookup up to 7 entries off still finds
// the same colour.
std::vector<unsigned char> RunSlice() {
  std::vector<unsigned char> bytes;
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 16; i++) bytes.push_back((unsigned char)(16 * RunOf(i, j) + 8));
  return bytes;
}

std::vector<unsigned char> RampSlice() {
  std::vector<unsigned char> bytes;
  for (int n = 0; n < 128; n++) bytes.push_back((unsigned char)(2 * n));
  return bytes;
}

}  // namespace

TEST_F(SliceRenderTest, OneComponentDrawsThroughThePaletteAsItIsNow) {
  render->palette = Palette("Lut16");
  publishSlice(slice_dims, RunSlice());
  ASSERT_TRUE(render->setData(data));
  Frame frame = draw();
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 16; i++) {
      const Rgba expected = Entry(render->palette, 16 * RunOf(i, j) + 8);
      EXPECT_TRUE(SameRgb(AtTexel(frame, i, j), expected))
          << i << ", " << j << ": " << AtTexel(frame, i, j) << " not " << expected;
    }

  // The viewer refills the table in place; the next render shows it without new data.
  render->palette.type = 1;
  // Only the table is passed here, which is why the type is set separately.
  Palette::setPalette(render->palette.table, 1);
  EXPECT_FALSE(render->setData(data));
  frame = draw();
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 16; i++) {
      const int value = 16 * RunOf(i, j) + 8;
      const Rgba grey = Rgba{value, value, value, 0};
      // In the grey ramp neighbouring entries differ by 1, so a lookup one entry off is tolerated
      // here; the flat runs of Lut16 above allow an exact comparison.
      EXPECT_TRUE(SameRgb(AtTexel(frame, i, j), grey, 1))
          << i << ", " << j << ": " << AtTexel(frame, i, j) << " not " << value;
    }
}

TEST_F(SliceRenderTest, ColourSamplesDrawTheirOwnColours) {
  for (const int ndtype : {3, 4}) {
    std::vector<unsigned char> bytes;
    for (int j = 0; j < 8; j++)
      for (int i = 0; i < 16; i++) {
        // Red follows i, green j and blue the diagonal, so swapped channels or axes show. Blue
        // stays within a byte: at (15, 7) it is 255 - 9 * 22 = 57.
        const unsigned char texel[4] = {(unsigned char)(16 * i), (unsigned char)(32 * j),
                                        (unsigned char)(255 - 9 * (i + j)), 255};
        bytes.insert(bytes.end(), texel, texel + ndtype);
      }
    publishSlice(slice_dims, bytes, uint8, ndtype);
    ASSERT_TRUE(render->setData(data));
    const Frame frame = draw();
    for (int j = 0; j < 8; j++)
      for (int i = 0; i < 16; i++) {
        const unsigned char* texel = &bytes[(j * 16 + i) * ndtype];
        const Rgba expected{texel[0], texel[1], texel[2], 255};
        EXPECT_TRUE(SameRgb(AtTexel(frame, i, j), expected))
            << ndtype << " components, " << i << ", " << j << ": " << AtTexel(frame, i, j)
            << " not " << expected;
      }
  }
}

// Bytes reach the program as value / 255: a published byte range must mean the same.
TEST_F(SliceRenderTest, ByteRangesAreInSampleUnits) {
  publishSlice(slice_dims, RampSlice());
  ASSERT_TRUE(render->setData(data));
  const Frame unranged = draw();
  publishSlice(slice_dims, RampSlice(), uint8, 1, 0, 255);
  ASSERT_TRUE(render->setData(data));
  EXPECT_TRUE(draw().rgba == unranged.rgba) << "range 0..255 draws otherwise than none";

  // 127 and above at the last entry, 0 at the first.
  Fill(render->palette, 0, 255, Rgba{0, 200, 0, 255});
  // Later calls overwrite earlier ones, so the ends must come after the full fill. Green is left
  // in entries 1 to 254 and marks a lookup that misses both ends.
  Fill(render->palette, 0, 0, Rgba{250, 0, 0, 255});
  Fill(render->palette, 255, 255, Rgba{0, 0, 250, 255});
  std::vector<unsigned char> bytes(128, 127);
  bytes[0] = 0;
  bytes[1] = 200;
  // Byte 127 arrives as 0.498, so the range's end has to be divided by 255 as well to give 1.
  // Dividing by a raw 127 would give about 0.004, close to the first entry. The 200 lies above the
  // range and is held at the last entry.
  publishSlice(slice_dims, bytes, uint8, 1, 0, 127);
  ASSERT_TRUE(render->setData(data));
  const Frame frame = draw();
  EXPECT_EQ(AtTexel(frame, 0, 0), (Rgba{250, 0, 0, 255}));
  EXPECT_EQ(AtTexel(frame, 1, 0), (Rgba{0, 0, 250, 255}));
  EXPECT_EQ(AtTexel(frame, 5, 3), (Rgba{0, 0, 250, 255}));
}

TEST_F(SliceRenderTest, FloatsMapTheirRangeAndOneValueTakesTheFirstEntry) {
  Fill(render->palette, 0, 255, Rgba{0, 200, 0, 255});
  Fill(render->palette, 0, 0, Rgba{250, 0, 0, 255});
  Fill(render->palette, 255, 255, Rgba{0, 0, 250, 255});
  const struct {
    float first, others;  // texel (0, 0) and the rest
    double min, max;      // published range
    Rgba atFirst, atOthers;
  } cases[] = {
      {10, 20, 0, 0, {250, 0, 0, 255}, {0, 0, 250, 255}},    // the samples' own range
      {-5, 5, -5, 5, {250, 0, 0, 255}, {0, 0, 250, 255}},    // the published range
      {3.5, 3.5, 0, 0, {250, 0, 0, 255}, {250, 0, 0, 255}},  // one value: no range
  };
  for (const auto& c : cases) {
    std::vector<float> values(128, c.others);
    values[0] = c.first;
    // A sample maps to (value - min) / (max - min): in 10..20 the 10 gives 0 and the 20 gives 1.
    // With 3.5 everywhere the divisor would be 0, and the whole slice takes entry 0.
    publishSlice(slice_dims, FloatBytes(values), float32, 1, c.min, c.max);
    ASSERT_TRUE(render->setData(data));
    const Frame frame = draw();
    EXPECT_EQ(AtTexel(frame, 0, 0), c.atFirst) << c.first << " in " << c.min << ".." << c.max;
    EXPECT_EQ(AtTexel(frame, 9, 5), c.atOthers) << c.others << " in " << c.min << ".." << c.max;
  }
}

TEST_F(SliceRenderTest, TakesEachPublicationOnceAndKeepsTheOldSliceOnARefusal) {
  publishSlice(slice_dims, RunSlice());
  EXPECT_TRUE(render->setData(data));
  const unsigned int texture = render->field->textureId;
  EXPECT_FALSE(render->setData(data));
  EXPECT_EQ(render->field->textureId, texture);
  const Frame before = draw();

  // Two-component bytes do not upload.
  publishSlice(slice_dims, std::vector<unsigned char>(256, 40), uint8, 2);
  EXPECT_FALSE(render->setData(data));
  // The refused publication is recorded as seen, so the next setData does not try the same samples
  // again.
  EXPECT_EQ(render->lastRunNumber, number);
  EXPECT_FALSE(render->setData(data));
  EXPECT_EQ(render->field->textureId, texture);
  EXPECT_TRUE(draw().rgba == before.rgba);

  // A refinement of the same request is new.
  Publish(*data, number, -1, Placed(slice_dims, RampSlice()));
  // The request number is unchanged and only deltah went from 0 to -1, so the number alone does
  // not decide what is new.
  EXPECT_TRUE(render->setData(data));
  EXPECT_FALSE(render->setData(data));
}

TEST_F(SliceRenderTest, LeavesLightingOff) {
  publishSlice(slice_dims, RunSlice());
  ASSERT_TRUE(render->setData(data));
  // Lighting is not given back: it is turned on here and must be off after drawing.
  gl.set(1, true);
  draw();
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);
}
