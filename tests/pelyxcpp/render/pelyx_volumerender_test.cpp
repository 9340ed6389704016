/*
 * Tests how a volume is drawn as slices blended from the farthest to the nearest. sliceOrder picks
 * the axis, direction and first slice from the view; render draws as many slices as its pixel
 * budget allows, advances sliceCursor and answers true while slices remain. beginNewFrame must set
 * the cursor back before a finished frame can be drawn again. Most tests use a cube of 16 slices
 * whose halves differ in colour, so the pixels reveal the order of drawing.
 */
#include "pelyxcpp/render/pelyx_volumerender.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "pelyx_render_support.h"

using namespace PelyxCpp;

namespace {

const Point cube(16, 16, 16);
const Rgba near_colour{0, 0, 250, 255}, far_colour{250, 0, 0, 255};

class VolumeRenderTest : public GlFixture {
 protected:
  void TearDown() override {
    renders.clear();
    GlFixture::TearDown();
  }

  // The vector owns the render and TearDown releases it. The reference outlives later make calls,
  // since a growing vector moves only the pointers.
  VolumeRender& make(int pixelsPerRender = 0) {
    renders.push_back(new VolumeRender(gl, pixelsPerRender));
    return *renders.back();
  }

  void publishVolume(Point dims, std::vector<unsigned char> bytes, int dtype = uint8,
                     int ndtype = 1) {
    Publish(*data, ++number, 0, Placed(dims, bytes, dtype, ndtype));
  }

  // A cube whose samples below z = 8 are 32 and the others 224.
  std::vector<unsigned char> halves() {
    // Samples run x fastest and z slowest, so the first 2048 bytes are the slices z = 0 to 7.
    std::vector<unsigned char> bytes(16 * 16 * 16, 224);
    std::fill(bytes.begin(), bytes.begin() + 16 * 16 * 8, 32);
    return bytes;
  }

  // Entries below 128 are the far half's colour, the others the near half's.
  void halvesPalette(VolumeRender& render) {
    // The samples 32 and 224 both lie 96 from the border at 128, so a small lookup error cannot
    // change the half's colour.
    Fill(render.palette, 0, 127, far_colour);
    Fill(render.palette, 128, 255, near_colour);
  }

  // Calls render until it answers false; the number of calls.
  int drawFrame(VolumeRender& render) {
    // Starts at 1 because the call that answers false draws slices too.
    int calls = 1;
    while (render.render(no_camera)) calls++;
    return calls;
  }

  SmartPtr<QueryData> data = new QueryData;
  std::vector<SmartPtr<VolumeRender>> renders;
  int number = 0;
};

// A view from direction (sample to eye) in sample coordinates, up along y or, for a direction
// along y, along z.
Matrix ViewFrom(Point direction) {
  // lookAt needs an up vector that is not parallel to the line of sight, hence z for a view along
  // y.
  const Point up = fabs(direction.x) + fabs(direction.z) > 0 ? Point(0, 1, 0) : Point(0, 0, 1);
  return Matrix::lookAt(direction * 10, Point(0, 0, 0), up);
}

// The view of the fixture's pixel frustum turned half round y and moved back onto the screen:
// the volume is seen from -z.
Matrix FromBehind() {
  // The half turn maps x to -x, and adding 111 puts pixel centres back on pixel centres: texel 2,
  // centred at 17, lands on 94, the centre of texel 13.
  return Matrix::translate(Point(111, 0, 0)) * Matrix::rotate(Point(0, 1, 0), M_PI);
}

}  // namespace

TEST(VolumeSliceOrder, FollowsTheLargestComponentTowardTheEye) {
  // The axis has to be chosen in sample coordinates. Taking the direction (1, 1, 1) back through
  // this scale gives (256, 256, 16), so x wins its tie with y; applying the scale the wrong way
  // round would favour z.
  const Matrix unitCube = Matrix::scale(Point(1 / 256.0, 1 / 256.0, 1 / 16.0));
  const struct {
    Matrix modelview;
    Point dims;
    int cursor;
    int axis, step, start;
  } cases[] = {
      {ViewFrom(Point(0, 0, -1)), Point(64, 32, 16), 0, 2, -1, 15},
      {ViewFrom(Point(0, 0, -1)), Point(64, 32, 16), 3, 2, -1, 12},
      {ViewFrom(Point(0, 0, 1)), Point(64, 32, 16), 0, 2, 1, 0},
      {ViewFrom(Point(0, 0, 1)), Point(64, 32, 16), 5, 2, 1, 5},
      {ViewFrom(Point(1, 1, 0.5)), Point(64, 32, 16), 0, 0, 1, 0},   // x wins the tie with y
      {ViewFrom(Point(-1, 1, 0.5)), Point(64, 32, 16), 2, 0, -1, 61},
      {ViewFrom(Point(1, 1, 1.5)), Point(64, 32, 16), 0, 2, 1, 0},
      {ViewFrom(Point(1, 1, 1)), Point(64, 32, 16), 0, 0, 1, 0},     // z must be larger
      {ViewFrom(Point(0.5, -1, 0.2)), Point(64, 32, 16), 0, 1, -1, 31},
      // a grid of 256 x 256 x 16 samples shown as a unit cube, seen along its diagonal
      {ViewFrom(Point(1, 1, 1)) * unitCube, Point(256, 256, 16), 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    // Step 1 starts at the cursor and step -1 at dims - 1 - cursor: with 16 slices and cursor 3
    // that is 12, with 64 and cursor 2 it is 61.
    const VolumeRender::SliceOrder order = VolumeRender::sliceOrder(c.modelview, c.dims, c.cursor);
    EXPECT_EQ(order.axis, c.axis) << c.modelview.toString();
    EXPECT_EQ(order.step, c.step) << c.modelview.toString();
    EXPECT_EQ(order.start, c.start) << c.modelview.toString();
  }
}

TEST_F(VolumeRenderTest, ConstantVolumeBlendsItsSlicesOverTheBackground) {
  VolumeRender& render = make();
  const Rgba colour{200, 100, 50, 40};
  Fill(render.palette, 0, 255, colour);
  publishVolume(cube, std::vector<unsigned char>(16 * 16 * 16, 90));
  ASSERT_TRUE(render.setData(data));
  const Rgba background{20, 60, 180, 255};
  gl.clearColorBuffer(Color(background.r / 255.0f, background.g / 255.0f,
                            background.b / 255.0f, 1));
  EXPECT_FALSE(render.render(no_camera));
  const Frame frame = readFrame();

  // Each of the 16 slices lets 1 - 40 / 255 = 0.843 of what is behind it through, together about
  // 0.065. Red thus ends at 200 + (20 - 200) * 0.065, about 188. The tolerance of 3 below covers
  // rounding in the 16 blends.
  const double keep = pow(1 - colour.a / 255.0, 16);
  const auto blend = [&](int c, int b) { return (int)lround(c + (b - c) * keep); };
  const Rgba expected{blend(colour.r, background.r), blend(colour.g, background.g),
                      blend(colour.b, background.b), 0};
  for (const int i : {1, 7, 14})
    for (const int j : {1, 8, 14})
      EXPECT_TRUE(SameRgb(AtTexel(frame, i, j), expected, 3))
          << i << ", " << j << ": " << AtTexel(frame, i, j) << " not " << expected;
  // Outside the sample box nothing is drawn.
  EXPECT_TRUE(SameRgb(frame.at(120, 56), background));
  // The cube covers 16 * 7 = 112 pixels each way, so 120 is beyond it.
  EXPECT_TRUE(SameRgb(frame.at(56, 120), background));
}

TEST_F(VolumeRenderTest, DrawsBackToFrontFromEitherSide) {
  const struct {
    const char* side;
    Matrix view;
    Rgba top;  // the half next to the viewer
  } cases[] = {{"+z", Matrix(), near_colour}, {"-z", FromBehind(), far_colour}};
  for (const auto& c : cases) {
    VolumeRender& render = make();
    // Both colours are opaque, so a pixel shows just the slice drawn last, which must belong to
    // the half nearest the viewer.
    halvesPalette(render);
    publishVolume(cube, halves());
    ASSERT_TRUE(render.setData(data));
    clear();
    gl.setModelview(c.view);
    EXPECT_FALSE(render.render(no_camera));
    const Frame frame = readFrame();
    for (const int i : {2, 8, 13})
      for (const int j : {2, 8, 13})
        EXPECT_EQ(AtTexel(frame, i, j), c.top) << "from " << c.side << " at " << i << ", " << j;
  }
}

TEST_F(VolumeRenderTest, TakesEachPublicationOnceAndKeepsTheOldVolumeOnARefusal) {
  VolumeRender& render = make();
  halvesPalette(render);
  publishVolume(cube, halves());
  EXPECT_TRUE(render.setData(data));
  const unsigned int texture = render.field->textureId;
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
  EXPECT_FALSE(render.setData(data));
  EXPECT_EQ(render.field->textureId, texture);
  GLint stillBound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &stillBound);
  EXPECT_EQ(stillBound, bound);
  EXPECT_FALSE(render.render(no_camera));
  const Frame before = readFrame();

  publishVolume(cube, std::vector<unsigned char>(16 * 16 * 16 * 3, 7), uint8, 3);
  EXPECT_FALSE(render.setData(data));
  // A refused publication counts as seen and is not tried again.
  EXPECT_EQ(render.lastRunNumber, number);
  EXPECT_FALSE(render.setData(data));
  EXPECT_EQ(render.field->textureId, texture);
  clear();
  // The finished frame left the cursor at the end; this sets it back to 0 so that render draws the
  // slices again.
  render.beginNewFrame();
  EXPECT_FALSE(render.render(no_camera));
  EXPECT_TRUE(readFrame().rgba == before.rgba);
}

TEST_F(VolumeRenderTest, BudgetSpreadsTheFrameOverCallsThatDrawTheSame) {
  VolumeRender& whole = make(0);
  VolumeRender& sliced = make(1);  // below one slice: one slice a call
  VolumeRender& eighth = make(16 * 16 * 16 / 8);
  // A budget of 0 means no limit. One slice is 256 pixels, so 512 allows two a call and 8 calls in
  // all. The last of them already answers false, with no extra empty call.
  const struct {
    VolumeRender* render;
    int calls;
  } cases[] = {{&whole, 1}, {&sliced, 16}, {&eighth, 8}};
  std::vector<uint8_t> reference;
  for (const auto& c : cases) {
    // Every slice shows through the ones in front of it.
    Fill(c.render->palette, 0, 127, Rgba{250, 0, 0, 60});
    Fill(c.render->palette, 128, 255, Rgba{0, 0, 250, 60});
    publishVolume(cube, halves());
    ASSERT_TRUE(c.render->setData(data));
    c.render->beginNewFrame();
    for (int frame = 0; frame < 2; frame++) {
      clear();
      EXPECT_EQ(drawFrame(*c.render), c.calls);
      EXPECT_EQ(c.render->sliceCursor, 16);
      const Frame drawn = readFrame();
      if (reference.empty()) reference = drawn.rgba;
      EXPECT_TRUE(drawn.rgba == reference) << c.calls << " calls, frame " << frame;
      c.render->beginNewFrame();
      EXPECT_EQ(c.render->sliceCursor, 0);
    }
  }
}

TEST_F(VolumeRenderTest, FloatVolumeOfOneValueTakesTheFirstEntry) {
  VolumeRender& render = make();
  Fill(render.palette, 0, 255, Rgba{0, 200, 0, 255});
  Fill(render.palette, 0, 0, Rgba{250, 0, 0, 255});
  // Without a published range the samples' own would be 2.5 to 2.5, which has no width.
  publishVolume(cube, FloatBytes(std::vector<float>(16 * 16 * 16, 2.5f)), float32);
  ASSERT_TRUE(render.setData(data));
  EXPECT_FALSE(render.render(no_camera));
  EXPECT_EQ(AtTexel(readFrame(), 8, 8), (Rgba{250, 0, 0, 255}));
}

TEST_F(VolumeRenderTest, LeavesBlendingClippingAndCullingOffDepthWritesAndLightingOn) {
  // With one slice a call, render returns true with 15 slices still to come, so the state is
  // checked in mid-frame. Apart from the modelview, the caller's settings made below are not given
  // back.
  VolumeRender& render = make(1);
  publishVolume(cube, halves());
  ASSERT_TRUE(render.setData(data));
  gl.set(1, false);
  gl.set(3, true);
  gl.set(4, true);
  gl.set(6, false);
  const double plane[4] = {0, 0, 1, 1000};
  for (int i = 0; i < 6; i++) gl.enableClipping(i, plane);
  const Matrix view = Matrix::translate(Point(3, 4, 5));
  gl.setModelview(view);
  EXPECT_TRUE(render.render(no_camera));

  // lighting, blending, culling, depth writes, clip planes, program, modelview
  DrawingState expected{true, false, false, true, {}, 0, {}};
  std::copy(view.mat, view.mat + 16, expected.modelview.begin());
  EXPECT_TRUE(DrawingState::read(gl) == expected);
  // DrawingState does not cover texture enables, so this is checked on its own.
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_3D));
}
