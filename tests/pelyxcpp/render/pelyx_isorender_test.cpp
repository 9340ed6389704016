/*
 * Runs the isosurface renderer on small volumes and checks both its pixels and its bookkeeping. A
 * test publishes samples into the shared data, hands them over with setData, then alternates
 * processData, which extracts one slab of cells along x, with render, which draws batches, until
 * both report no more work. Vertex budgets decide how much one call does. The threshold outlives a
 * publication but is kept within the bounds of the new samples, and changing it starts extraction
 * again.
 */
#include "pelyxcpp/render/pelyx_isorender.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <set>
#include <vector>

#include "pelyx_render_support.h"
#include "pelyxcpp/render/pelyx_orthocamera.h"

using namespace PelyxCpp;

namespace {

// A ball of radius 10 samples in a cube of 32: bytes falling by 10 a sample across its radius,
// 127 on it. Drawn at 7 pixels a sample, its silhouette is a disc of 70 pixels' radius.
const int side = 32;
const Point cube(side, side, side);
const double ball_radius = 10;
// The middle of the sample indices 0 to 31, so the ball lies symmetrically in the cube.
const Point ball_centre(15.5, 15.5, 15.5);

std::vector<unsigned char> Ball() {
  std::vector<unsigned char> bytes;
  // x runs fastest, then y, then z.
  for (int z = 0; z < side; z++)
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) {
        const double d = (Point(x, y, z) - ball_centre).length();
        // The samples nearest the centre, 0.87 away, get 218. At a corner, 26.8 away, the formula
        // falls below zero, and converting a negative double to unsigned char is undefined, so the
        // value is clamped first.
        bytes.push_back(
            (unsigned char)std::min(255.0, std::max(0.0, 127 + 10 * (ball_radius - d))));
      }
  return bytes;
}

class IsoRenderTest : public GlFixture {
 protected:
  // The renderers were built on gl, so their references are dropped before the base fixture tears
  // down.
  void TearDown() override {
    renders.clear();
    GlFixture::TearDown();
  }

  // The returned reference stays good while more renderers are added, since the vector holds
  // pointers and not the objects. It ends with TearDown. A budget of 0 means no limit.
  IsoRender& make(int marchingCubeVerticesPerRender = 0, int verticesPerRender = 0) {
    renders.push_back(new IsoRender(gl, marchingCubeVerticesPerRender, verticesPerRender));
    return *renders.back();
  }

  // Refills the one shared data object under a new number. Leaving min and max equal at 0
  // publishes no value range. A renderer takes up the new samples through a later setData.
  void publish(std::vector<unsigned char> bytes, int dtype = uint8, double min = 0, double max = 0,
               Point dims = cube) {
    Publish(*data, ++number, 0, Placed(dims, bytes, dtype, 1, min, max));
  }

  // Alternates processData and render from a cleared frame until both answer false; the calls.
  int drawAll(IsoRender& render) {
    clear();
    render.beginNewFrame();
    int calls = 0;
    bool more = true;
    while (more) {
      // Both answers are stored before they are combined: writing the calls straight into an ||
      // would skip render as long as extraction had more to do.
      const bool extracting = render.processData(camera);
      const bool drawing = render.render(camera);
      more = extracting || drawing;
      calls++;
    }
    return calls;
  }

  SmartPtr<QueryData> data = new QueryData;
  // Looks down -z: the light comes from the viewer's side.
  SmartPtr<Camera> camera = new OrthoCamera(1.3);
  std::vector<SmartPtr<IsoRender>> renders;
  int number = 0;
};

// Evenly spaced values with both ends included, so the bounds of the samples are exactly from and
// to. n must be at least 2, because the step divides by n - 1.
std::vector<float> Floats(int n, float from, float to) {
  std::vector<float> values(n);
  for (int i = 0; i < n; i++) values[i] = from + (to - from) * i / (n - 1);
  return values;
}

}  // namespace

TEST_F(IsoRenderTest, BallDrawsAShadedDiscAtTheDefaultIsovalue) {
  IsoRender& render = make();
  publish(Ball());
  ASSERT_TRUE(render.setData(data));
  // A threshold of -1 only asks for the current value and changes nothing. Other negative values
  // are treated as thresholds and clamped.
  EXPECT_EQ(render.setThreshold(-1), 127);
  EXPECT_EQ(drawAll(render), 1);
  const Frame frame = readFrame();

  // The disc covers about 15394 pixels; the 10 percent margin allows for the faceted outline.
  const double expected = M_PI * pow(ball_radius * texel_pixels, 2);
  EXPECT_NEAR(frame.countLit(), expected, 0.1 * expected);
  // Normals from the gradient: the middle faces the light, the rim turns away from it.
  const int cx = (int)lround(ball_centre.x * texel_pixels),
            cy = (int)lround(ball_centre.y * texel_pixels);
  // The silhouette reaches 70 pixels from the middle, so 66 samples the surface just inside its
  // edge, where it is turned furthest from the light.
  const Rgba middle = frame.at(cx, cy), rim = frame.at(cx + 66, cy);
  EXPECT_GT(middle.g, rim.g + 40) << middle << " " << rim;
  EXPECT_GT(middle.g, middle.r) << middle;
  std::set<int> shades;
  for (int x = cx - 70; x <= cx + 70; x++) shades.insert(frame.at(x, cy).g);
  EXPECT_GT(shades.size(), 20u);
}

TEST_F(IsoRenderTest, BudgetedPassesDrawWhatOneUnbudgetedPassDraws) {
  IsoRender& whole = make(0, 0);
  publish(Ball());
  ASSERT_TRUE(whole.setData(data));
  ASSERT_EQ(drawAll(whole), 1);
  const Frame reference = readFrame();
  ASSERT_GT(reference.countLit(), 0);

  // A cell yields at most 15 vertices, five triangles, and a plane is budgeted as side * side
  // cells. The 32 samples make 31 layers along x: four at a time gives 7 full slabs and one of 3,
  // ten at a time gives 3 full slabs and one of 1.
  const struct {
    int marchingCubeVerticesPerRender, verticesPerRender;
    int slabs;
  } cases[] = {
      {1, 1, 31},                           // below one x-plane: one plane a call
      {15 * side * side * 4, 1, 8},         // four planes a slab, one batch a call
      {15 * side * side * 10, 1000000, 4},  // the last slab narrower
  };
  for (const auto& c : cases) {
    IsoRender& render = make(c.marchingCubeVerticesPerRender, c.verticesPerRender);
    ASSERT_TRUE(render.setData(data));
    int slabs = 0;
    clear();
    render.beginNewFrame();
    bool extracting = true, drawing = true;
    while (extracting || drawing) {
      // Counts the processData calls up to and including the one that answers false, since that
      // call still handles the last slab. Later rounds only finish the drawing.
      if (extracting) slabs++;
      extracting = render.processData(camera);
      drawing = render.render(camera);
    }
    EXPECT_EQ(slabs, c.slabs) << c.marchingCubeVerticesPerRender;
    // The comparison is exact: splitting the work must not shift or drop a single pixel.
    EXPECT_TRUE(readFrame().rgba == reference.rgba) << c.marchingCubeVerticesPerRender;
    EXPECT_FALSE(render.slab.isValid());
  }
}

TEST_F(IsoRenderTest, DefaultIsovaluesAndThresholds) {
  IsoRender& render = make();
  // Bytes between 0 and 10 still start at 127: no surface.
  std::vector<unsigned char> low(side * side * side);
  for (size_t i = 0; i < low.size(); i++) low[i] = (unsigned char)(i % 11);
  publish(low);
  ASSERT_TRUE(render.setData(data));
  EXPECT_EQ(render.setThreshold(-1), 127);
  EXPECT_EQ(drawAll(render), 1);
  EXPECT_TRUE(render.marchingCube.batches.empty());

  const struct {
    double threshold, answer;
  } bytes[] = {{-1, 127}, {127, 127}, {5, 5}, {300, 255}, {-7, 0}, {NAN, 0}, {127.9, 127.9}};
  // The rows run in order on one renderer, so each answer becomes the current threshold for the
  // next. The final 127.9 is what the extraction below uses.
  for (const auto& t : bytes) EXPECT_EQ(render.setThreshold(t.threshold), t.answer) << t.threshold;
  EXPECT_EQ(drawAll(render), 1);  // 127.9 extracts at 127: no corner below
  EXPECT_TRUE(render.marchingCube.batches.empty());

  publish(FloatBytes(Floats(8 * 8 * 8, 2, 6)), float32, 2, 6, Point(8, 8, 8));
  ASSERT_TRUE(render.setData(data));
  // Float samples start at the middle of their range, (2 + 6) / 2.
  EXPECT_EQ(render.setThreshold(-1), 4);
  const struct {
    double threshold, answer;
  } floats[] = {{-1, 4}, {4, 4}, {5.5, 5.5}, {10, 6}, {1, 2}, {-1, 2}};
  for (const auto& t : floats) EXPECT_EQ(render.setThreshold(t.threshold), t.answer) << t.threshold;
  EXPECT_EQ(drawAll(render), 1);  // at the bounds extraction runs and finds no corner below
}

TEST_F(IsoRenderTest, NewPublicationsKeepTheThresholdWithinTheirBounds) {
  IsoRender& render = make();
  publish(Ball());
  ASSERT_TRUE(render.setData(data));
  EXPECT_EQ(render.setThreshold(100), 100);
  // The same samples under a new number: the chosen threshold survives, while extraction goes back
  // to the first slab.
  publish(Ball());
  ASSERT_TRUE(render.setData(data));
  EXPECT_EQ(render.setThreshold(-1), 100);
  EXPECT_EQ(render.slab.p1.x, 0);

  // Another sample type takes its default; narrower bounds limit the threshold.
  publish(FloatBytes(Floats(8 * 8 * 8, 2, 6)), float32, 2, 6, Point(8, 8, 8));
  ASSERT_TRUE(render.setData(data));
  EXPECT_EQ(render.setThreshold(-1), 4);
  EXPECT_EQ(render.setThreshold(5.5), 5.5);
  // The range 3 to 5 pulls the 5.5 chosen before down to 5.
  publish(FloatBytes(Floats(8 * 8 * 8, 3, 5)), float32, 3, 5, Point(8, 8, 8));
  ASSERT_TRUE(render.setData(data));
  EXPECT_EQ(render.setThreshold(-1), 5);
  // Without a published range the bounds are the samples' own.
  publish(FloatBytes(Floats(8 * 8 * 8, 4.5, 4.75)), float32, 0, 0, Point(8, 8, 8));
  ASSERT_TRUE(render.setData(data));
  EXPECT_EQ(render.setThreshold(-1), 4.75);
  EXPECT_EQ(render.setThreshold(1000), 4.75);
  EXPECT_EQ(drawAll(render), 1);
  publish(Ball());
  ASSERT_TRUE(render.setData(data));
  // Going back to bytes gives the byte default, neither the 100 chosen earlier nor the 4.75 left
  // by the floats.
  EXPECT_EQ(render.setThreshold(-1), 127);
}

TEST_F(IsoRenderTest, ThresholdRestartsExtractionOnlyWhenItChanges) {
  IsoRender& render = make(15 * side * side * 8, 0);
  publish(Ball());
  ASSERT_TRUE(render.setData(data));
  // setData already lays out the first slab, before processData is called: a budget of eight
  // planes ends it at x = 8.
  EXPECT_EQ(render.slab.p2.x, 8);
  drawAll(render);
  const size_t batches = render.marchingCube.batches.size();
  ASSERT_GT(batches, 0u);
  // Asking for the value and setting it to what it already is must both keep the finished batches,
  // as extracting them again would be wasted work.
  for (const double same : {-1.0, 127.0}) {
    EXPECT_EQ(render.setThreshold(same), 127);
    EXPECT_FALSE(render.slab.isValid());
    EXPECT_EQ(render.marchingCube.batches.size(), batches);
  }
  EXPECT_EQ(render.setThreshold(60), 60);
  EXPECT_TRUE(render.marchingCube.batches.empty());
  EXPECT_EQ(render.batchCursor, 0);
  EXPECT_EQ(render.slab.p1.x, 0);
  EXPECT_EQ(render.slab.p2.x, 8);
}

TEST_F(IsoRenderTest, SlabWidthFollowsTheBudget) {
  // A plane of 4 x 4 samples costs 15 * 16 = 240 vertices. A budget of 1200 takes five layers; 239
  // would take none and is raised to one, so that extraction advances; a budget for 50 stops at
  // the 31 layers there are.
  const struct {
    int budget;
    Point dims;
    double last;
  } cases[] = {{0, Point(32, 4, 4), 31},
               {15 * 16 - 1, Point(32, 4, 4), 1},
               {15 * 16 * 5, Point(32, 4, 4), 5},
               {15 * 16 * 50, Point(32, 4, 4), 31},
               {0, Point(2, 4, 4), 1},
               {15 * 16 * 9, Point(2, 4, 4), 1}};
  for (const auto& c : cases) {
    IsoRender& render = make(c.budget, 0);
    render.reset(c.dims);
    EXPECT_EQ(render.slab.p1.x, 0);
    EXPECT_EQ(render.slab.p2.x, c.last) << c.budget;
    EXPECT_EQ(render.slab.p2.y, c.dims.y - 1);
    EXPECT_EQ(render.slab.p2.z, c.dims.z - 1);
  }
}

TEST_F(IsoRenderTest, RenderLeavesTheLightingOnAndNothingBeforeAnUpload) {
  IsoRender& render = make();
  const DrawingState before = DrawingState::read(gl);
  EXPECT_FALSE(render.processData(camera));
  EXPECT_FALSE(render.render(camera));
  EXPECT_TRUE(DrawingState::read(gl) == before);
  EXPECT_EQ(readFrame().countLit(), 0);

  // Three bytes a point, with ndtype set to match: setData refuses them, and both passes then have
  // nothing to do.
  publish(std::vector<unsigned char>(side * side * side * 3, 9), uint8, 0, 0, cube);
  data->ndtype = 3;
  EXPECT_FALSE(render.setData(data));
  EXPECT_FALSE(render.processData(camera));
  EXPECT_FALSE(render.render(camera));

  publish(Ball());
  ASSERT_TRUE(render.setData(data));
  // False here means that the single unbudgeted call finished the extraction, not that it failed.
  EXPECT_FALSE(render.processData(camera));
  gl.set(4, true);
  EXPECT_FALSE(render.render(camera));
  const DrawingState after = DrawingState::read(gl);
  EXPECT_TRUE(after.lighting);
  EXPECT_FALSE(after.culling);
  EXPECT_EQ(after.program, 0);
  EXPECT_EQ(after.modelview, before.modelview);
  EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  // The queried variables start at the opposite of the expected value, so a query that writes
  // nothing cannot pass.
  GLboolean twoSided = GL_TRUE;
  glGetBooleanv(GL_LIGHT_MODEL_TWO_SIDE, &twoSided);
  EXPECT_FALSE(twoSided);
  GLboolean vertexArray = GL_TRUE;
  glGetBooleanv(GL_VERTEX_ARRAY, &vertexArray);
  EXPECT_FALSE(vertexArray);
  GLint packBuffer = -1;
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  EXPECT_EQ(packBuffer, 0);
}
