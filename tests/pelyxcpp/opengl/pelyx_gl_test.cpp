/*
 * Drives GL against a real context and checks the result in two ways: by querying OpenGL state
 * directly, and by reading the frame back and examining its pixels. The fixture tests share one
 * pattern of setting state, drawing, then calling readFrame, with clear between drawings whose
 * pixels must not mix. In the drawing tests one unit is one pixel unless a modelview matrix says
 * otherwise, so expected bounds and areas follow from the coordinates. Many tests also check what
 * a call leaves behind, such as the modelview matrix, lighting and enabled arrays.
 */
#include "pelyxcpp/opengl/pelyx_gl.h"

#include <FTGL/ftgl.h>
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <filesystem>
#include <functional>

#include "pelyx_gl_fixture.h"
#include "pelyx_test_support.h"

using namespace PelyxCpp;

namespace {

const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, black{0, 0, 0, 255};

// OpenGL keeps matrices in single precision.
void ExpectMatrixNear(const Matrix& actual, const Matrix& expected) {
  // The tolerance is absolute up to magnitude 1 and relative above it: an element of 30 may be off
  // by 3e-5.
  for (int i = 0; i < 16; i++)
    EXPECT_NEAR(actual.mat[i], expected.mat[i], 1e-6 * fmax(1, fabs(expected.mat[i])))
        << "element " << i;
}

// The matrix is not symmetric, so a forgotten transpose changes it. The translation 10, 20, 30
// sits at the end of the first three rows, elements 3, 7 and 11.
Matrix Sample() {
  return Matrix(1, 2, 0, 10, 0, 1, 3, 20, 4, 0, 1, 30, 0, 0, 0, 1);
}

}  // namespace

TEST(GlUnitCircleTest, SegmentPairsClosedOnTheFirstPoint) {
  GL gl;
  const std::vector<float>& v = gl.unitCircle.vertices;
  // 64 segments of two vertices each, plus one closing vertex, make 129 vertices of three floats.
  ASSERT_EQ(v.size(), 129u * 3);
  ASSERT_EQ(gl.unitCircle.normals.size(), 129u * 3);
  for (int k = 0; k < 129; k++) {
    EXPECT_NEAR(hypot(v[3 * k], v[3 * k + 1]), 1.0, 1e-6) << "vertex " << k;
    EXPECT_EQ(v[3 * k + 2], 0);
    EXPECT_EQ(gl.unitCircle.normals[3 * k + 2], 1);
  }
  // For k = 1 this compares vertex 2, the start of the second segment, with vertex 1, the end of
  // the first.
  for (int k = 1; k < 64; k++)  // each segment starts where the one before ended
    for (int c = 0; c < 3; c++) EXPECT_EQ(v[3 * (2 * k) + c], v[3 * (2 * k - 1) + c]);
  // Vertex 127 ends the last segment after a full turn and may differ from the start by rounding;
  // vertex 128 must match it exactly.
  for (int c = 0; c < 3; c++) {
    EXPECT_NEAR(v[3 * 127 + c], v[c], 1e-6) << "p(64) against p(0)";
    EXPECT_EQ(v[3 * 128 + c], v[c]) << "the last vertex is p(0)";
  }
}

using GlStateTest = GlFixture;

TEST_F(GlStateTest, ModelviewTransfersTranspose) {
  gl.setModelview(Sample());
  ExpectMatrixNear(gl.getModelview(), Sample());
  // A round trip alone would also pass if neither direction transposed. OpenGL stores columns one
  // after another, so the translation must be found at 12 to 14 here.
  double columns[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, columns);
  EXPECT_EQ(columns[12], 10);
  EXPECT_EQ(columns[13], 20);
  EXPECT_EQ(columns[14], 30);
  // The new matrix is multiplied on the right, so it applies to points before the matrix already
  // loaded.
  gl.multModelview(Matrix::scale(Point(2, 3, 4)));
  ExpectMatrixNear(gl.getModelview(), Sample() * Matrix::scale(Point(2, 3, 4)));
}

TEST_F(GlStateTest, ProjectionTransfersReturnToModelview) {
  const Matrix scale = Matrix::scale(Point(2, 2, 2));
  gl.setProjection(Sample());
  // Both projection calls must switch the matrix mode back, or later matrix calls would change the
  // projection instead of the modelview.
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  gl.multProjection(scale);
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  ExpectMatrixNear(gl.getProjection(), Sample() * scale);
  // The modelview must still be the identity, which shows that neither projection call wrote to
  // it.
  ExpectMatrixNear(gl.getModelview(), Matrix());
}

TEST_F(GlStateTest, FrustumRoundTrip) {
  Frustum frustum;
  frustum.modelview = Matrix::lookAt(Point(1, 2, 3), Point(0, 0, 0), Point(0, 1, 0));
  frustum.projection = Matrix::perspective(60, 1.5, 0.1, 100);
  frustum.viewport = Viewport{3, 4, 200, 100};
  gl.setFrustum(frustum);
  const Frustum back = gl.getFrustum();
  ExpectMatrixNear(back.modelview, frustum.modelview);
  ExpectMatrixNear(back.projection, frustum.projection);
  EXPECT_EQ(back.viewport.x, 3);
  EXPECT_EQ(back.viewport.y, 4);
  EXPECT_EQ(back.viewport.width, 200);
  EXPECT_EQ(back.viewport.height, 100);
}

namespace {

// The six states that GL::set switches, in code order 1 to 6.
std::vector<int> SwitchedStates() {
  // Two-sided lighting and the depth mask are not glIsEnabled capabilities, so they are queried by
  // value and turned into 0 or 1 like the others.
  GLint twoSide = 0;
  GLboolean depthMask = GL_FALSE;
  glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &twoSide);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  return {glIsEnabled(GL_LIGHTING),   twoSide != 0,
          glIsEnabled(GL_BLEND),      glIsEnabled(GL_CULL_FACE),
          glIsEnabled(GL_DEPTH_TEST), depthMask == GL_TRUE};
}

}  // namespace

TEST_F(GlStateTest, SetSwitchesExactlyItsState) {
  // Codes 0 and 7 lie just outside the valid range and must change nothing. Comparing the whole
  // list also catches a code that disturbs another state: code 5 may alter only element 4, the
  // depth test.
  for (int code = 0; code <= 7; code++) {
    for (bool on : {true, false}) {
      std::vector<int> expected = SwitchedStates();
      if (code >= 1 && code <= 6) expected[code - 1] = on;
      gl.set(code, on);
      EXPECT_EQ(SwitchedStates(), expected) << "code " << code << " on " << on;
    }
  }
}

TEST_F(GlStateTest, LightsClippingAndScissor) {
  gl.enableLight(2, Point(1, 2, 3), true);
  EXPECT_TRUE(glIsEnabled(GL_LIGHT2));
  float diffuse[4];
  glGetLightfv(GL_LIGHT2, GL_DIFFUSE, diffuse);
  // A white diffuse colour with full alpha adds up to 1 + 1 + 1 + 1.
  EXPECT_EQ(diffuse[0] + diffuse[1] + diffuse[2] + diffuse[3], 4);
  gl.disableLight(2);
  EXPECT_FALSE(glIsEnabled(GL_LIGHT2));

  const double plane[4] = {1, 0, 0, -100};  // keeps x >= 100
  gl.enableClipping(0, plane);
  gl.setColor(Color(1, 1, 1, 1));
  // The circle is centred on the clipping edge and would reach x = 50 unclipped, so a first lit
  // column of 100 shows that its left half was cut away.
  gl.drawCircle(Point(100, 128, 0), 50, true);
  gl.disableClipping(0);
  int x1, y1, x2, y2;
  readFrame().litBounds(x1, y1, x2, y2);
  EXPECT_EQ(x1, 100);
  EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE0));

  clear();
  gl.enableScissorTest(Viewport{10, 20, 30, 40});
  // A radius of 200 covers the whole frame, leaving the scissor rectangle as the only limit: 30 *
  // 40 pixels, from x = 10 up to y = 20 + 40 - 1 = 59.
  gl.drawCircle(Point(128, 128, 0), 200, true);
  gl.disableScissorTest();
  const Frame frame = readFrame();
  frame.litBounds(x1, y1, x2, y2);
  EXPECT_EQ(frame.countLit(), 30 * 40);
  EXPECT_EQ(x1, 10);
  EXPECT_EQ(y2, 59);
}

TEST_F(GlStateTest, MaterialsReachBothFaces) {
  // Front and back get different diffuse values so that a setter reaching the wrong face, or both,
  // is noticed. The untouched second component keeps the 0.5 that a new Material holds.
  Material material;
  material.diffuse[0] = 0.25f;
  material.shininess = 42;
  gl.setFrontMaterial(material);
  material.diffuse[0] = 0.75f;
  gl.setBackMaterial(material);
  float front[4], back[4], shininess;
  glGetMaterialfv(GL_FRONT, GL_DIFFUSE, front);
  glGetMaterialfv(GL_BACK, GL_DIFFUSE, back);
  glGetMaterialfv(GL_BACK, GL_SHININESS, &shininess);
  EXPECT_EQ(front[0], 0.25f);
  EXPECT_EQ(front[1], 0.5f);
  EXPECT_EQ(back[0], 0.75f);
  EXPECT_EQ(shininess, 42);
}

using GlDrawTest = GlFixture;

// Code 0 draws points, 1 separate lines, 2 triangles, and 3 and 4 fill the square; other codes
// draw nothing. Four vertices as lines make two edges of 100 pixels, hence 200.
TEST_F(GlDrawTest, DrawByPrimitiveAndNothingForOthers) {
  const float square[4 * 3] = {50, 50, 0, 150, 50, 0, 150, 150, 0, 50, 150, 0};
  gl.setColor(Color(1, 1, 1, 1));
  gl.setVertexPointer(square);
  const struct {
    // Negative values of lit are markers for the special checks below, not pixel counts.
    int primitive, count, lit;
  } cases[] = {{0, 4, -2}, {1, 4, 200}, {2, 3, -1}, {3, 4, 100 * 100}, {4, 4, 100 * 100},
               {5, 4, 0}, {-1, 4, 0}};
  // The general tolerance is an integer 2 percent: 200 pixels for the filled square, 4 for the
  // lines, and exactly 0 where nothing may be drawn.
  for (const auto& c : cases) {
    clear();
    gl.draw(c.primitive, 0, c.count);
    const int lit = readFrame().countLit();
    if (c.lit == -2)  // four smoothed points of size 1
      EXPECT_TRUE(lit >= 4 && lit <= 16) << lit;
    else if (c.lit == -1)  // half the square
      EXPECT_NEAR(lit, 100 * 100 / 2, 150) << "primitive " << c.primitive;
    else
      EXPECT_NEAR(lit, c.lit, c.lit / 50) << "primitive " << c.primitive;
  }
  gl.setVertexPointer(nullptr);
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
}

TEST_F(GlDrawTest, LineJoinsItsEnds) {
  gl.setColor(Color(1, 1, 1, 1));
  gl.drawLine(Point(10, 30, 0), Point(110, 30, 0));
  const Frame frame = readFrame();
  EXPECT_EQ(frame.at(60, 30), (Rgba{255, 255, 255, 255}));
  // One pixel of slack allows for whether the end point itself is lit.
  EXPECT_NEAR(frame.countLit(), 100, 1);
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
}

TEST_F(GlDrawTest, WireBoxAxesColourTheEdgesLeavingTheMinimum) {
  // The background is grey because the edges away from the minimum corner are black and would not
  // show on a black frame.
  gl.clearColorBuffer(Color(0.5f, 0.5f, 0.5f, 1));
  gl.setColor(Color(1, 1, 1, 1));
  gl.drawWireBox(Box(Point(20, 20, 0), Point(200, 100, 0)), true);
  const Frame frame = readFrame();
  EXPECT_EQ(frame.at(110, 20), red) << "bottom";
  EXPECT_EQ(frame.at(20, 60), green) << "left";
  EXPECT_EQ(frame.at(110, 100), black) << "top";
  EXPECT_EQ(frame.at(200, 60), black) << "right";
  // 0.5 * 255 is 127.5, which is stored as 128.
  EXPECT_EQ(frame.at(110, 60), (Rgba{128, 128, 128, 255})) << "inside";
}

TEST_F(GlDrawTest, WireBoxWithoutAxesTakesTheCurrentColour) {
  gl.setColor(Color(1, 0, 0, 1));
  gl.drawWireBox(Box(Point(20, 20, 0), Point(200, 100, 0)), false);
  const Frame frame = readFrame();
  for (auto [x, y] : {std::pair{110, 20}, {20, 60}, {110, 100}, {200, 60}})
    EXPECT_EQ(frame.at(x, y), red) << x << ", " << y;
}

TEST_F(GlDrawTest, WireBoxTruncatesItsCorners) {
  // Corners lose their fraction toward zero: 0.9 becomes 0 and 2.7 becomes 2, giving 80 and 180.
  // For -1.5 the result is -1, so the box starts at 80 - 50 = 30; rounding down would put it at
  // -20, outside the frame.
  const struct {
    Box box;
    int low, high;  // pixel extent on x and y: 80 + 50 x the truncated corners
  } cases[] = {{Box(Point(0.9, 0.9, 0.9), Point(2.7, 2.7, 2.7)), 80, 180},
               {Box(Point(-1.5, -1.5, 0), Point(1, 1, 0)), 30, 130}};
  gl.setModelview(Matrix::translate(Point(80, 80, 0)) * Matrix::scale(Point(50, 50, 50)));
  const Rgba grey{128, 128, 128, 255};
  for (const auto& c : cases) {
    gl.clearColorBuffer(Color(0.5f, 0.5f, 0.5f, 1));
    // With depth testing on, depth left by the previous box could hide edges of the next one.
    gl.clearDepthBuffer();
    gl.drawWireBox(c.box, true);
    int x1, y1, x2, y2;
    // Grey is passed as the background, so the black, red and green edges all count as lit.
    readFrame().litBounds(x1, y1, x2, y2, grey);
    EXPECT_EQ(x1, c.low);
    EXPECT_EQ(y1, c.low);
    EXPECT_NEAR(x2, c.high, 1);
    EXPECT_NEAR(y2, c.high, 1);
  }
}

TEST_F(GlDrawTest, WireBoxAndSquareLeaveLightingOn) {
  const std::function<void()> draws[] = {
      [&] { gl.drawWireBox(Box(Point(10, 10, 0), Point(50, 50, 0)), true); },
      [&] { gl.drawSquare(Box(Point(10, 10, 0), Point(50, 50, 0)), Color(0, 1, 0, 1)); }};
  for (const auto& draw : draws) {
    // Lighting is switched off first, so finding it on afterwards shows that the draw call enabled
    // it. A caller that wants unlit drawing must switch it off again after these calls.
    gl.set(1, false);
    draw();
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
  }
}

TEST_F(GlDrawTest, SquareOutlinesTheRectangleInItsColour) {
  // The fractions are dropped, so the outline runs from (20, 30) to (120, 90).
  gl.drawSquare(Box(Point(20.7, 30.2, 5), Point(120.9, 90.5, 5)), Color(0, 1, 0, 1));
  const Frame frame = readFrame();
  for (auto [x, y] : {std::pair{70, 30}, {120, 60}, {70, 90}, {20, 60}})
    EXPECT_EQ(frame.at(x, y), green) << x << ", " << y;
  EXPECT_EQ(frame.at(70, 60), black);
}

TEST_F(GlDrawTest, FilledCircleCoversItsDisc) {
  gl.setColor(Color(1, 1, 1, 1));
  const Matrix before = Matrix::translate(Point(3, 4, 0));
  gl.setModelview(before);
  // The modelview moves the centre by (3, 4) to pixel (128, 128). The disc should cover about 7854
  // pixels, with 2 percent allowed for its straight segments and pixel edges.
  gl.drawCircle(Point(125, 124, 0), 50, true);
  const Frame frame = readFrame();
  EXPECT_NEAR(frame.countLit(), M_PI * 2500, M_PI * 2500 * 0.02);
  EXPECT_EQ(frame.at(128, 128), (Rgba{255, 255, 255, 255}));
  ExpectMatrixNear(gl.getModelview(), before);
  EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));

  clear();
  gl.drawCircle(Point(125, 124, 0), 50, false);
  const Frame ring = readFrame();
  EXPECT_EQ(ring.at(128, 128), black);
  // The outline is one pixel wide, so its count is near the circumference of about 314.
  EXPECT_NEAR(ring.countLit(), 2 * M_PI * 50, 2 * M_PI * 50 * 0.1);
}

TEST_F(GlDrawTest, QuadInterpolatesItsCornerColours) {
  const float corners[12] = {20, 20, 0, 220, 20, 0, 220, 200, 0, 20, 200, 0};
  const float colors[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1};
  gl.drawQuad(corners, nullptr, colors, nullptr, 0);
  const Frame frame = readFrame();
  int x1, y1, x2, y2;
  frame.litBounds(x1, y1, x2, y2);
  EXPECT_EQ(x1, 20);
  EXPECT_EQ(y1, 20);
  EXPECT_NEAR(x2, 219, 1);
  EXPECT_NEAR(y2, 199, 1);
  // The quad ends at x = 220 and y = 200, so its last pixels are 219 and 199. Pixel centres lie
  // half a pixel inside the corners, which is why the colours are only compared within 8.
  const struct {
    int x, y;
    Rgba colour;
  } corner_pixels[] = {{20, 20, {255, 0, 0, 255}},
                       {219, 20, {0, 255, 0, 255}},
                       {219, 199, {0, 0, 255, 255}},
                       {20, 199, {255, 255, 255, 255}}};
  for (const auto& c : corner_pixels) {
    const Rgba p = frame.at(c.x, c.y);
    EXPECT_NEAR(p.r, c.colour.r, 8) << c.x << ", " << c.y;
    EXPECT_NEAR(p.g, c.colour.g, 8) << c.x << ", " << c.y;
    EXPECT_NEAR(p.b, c.colour.b, 8) << c.x << ", " << c.y;
  }
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
}

TEST_F(GlDrawTest, QuadWithFourTextureComponentsLeavesTexCoordsDisabled) {
  const float corners[12] = {20, 20, 0, 220, 20, 0, 220, 200, 0, 20, 200, 0};
  const float coords[16] = {};
  float earlier[24] = {};
  // An earlier texture coordinate array is set so that drawQuad has to leave the array disabled
  // even when one was in place before the call.
  gl.setTexCoordPointer(earlier, 4);
  gl.setColor(Color(1, 1, 1, 1));
  gl.drawQuad(corners, nullptr, nullptr, coords, 4);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  EXPECT_NEAR(readFrame().countLit(), 200 * 180, 400);

  gl.drawQuad(corners, nullptr, nullptr, coords, 2);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
}

TEST_F(GlDrawTest, SphereCoversItsDiscAndRestoresTheModelview) {
  const Matrix before = Matrix::translate(Point(8, 8, 0));
  gl.setModelview(before);
  gl.setColor(Color(1, 1, 1, 1));
  gl.drawSphere(Point(120, 120, 0), 40, 32);
  const Frame frame = readFrame();
  // The sphere's outline is a disc of radius 40, about 5027 pixels, centred at 120 + 8 = 128 on
  // both axes.
  EXPECT_NEAR(frame.countLit(), M_PI * 1600, M_PI * 1600 * 0.02);
  int x1, y1, x2, y2;
  frame.litBounds(x1, y1, x2, y2);
  EXPECT_NEAR((x1 + x2) / 2.0, 128, 1);
  EXPECT_NEAR((y1 + y2) / 2.0, 128, 1);
  ExpectMatrixNear(gl.getModelview(), before);
}

TEST_F(GlDrawTest, CylinderOfEqualZLiesAlongItsSegment) {
  const Matrix before = Matrix::translate(Point(0, 0, 0));
  gl.setModelview(before);
  gl.setColor(Color(1, 1, 1, 1));
  // Ends of equal z put the axis at a right angle to z. Seen from the front, the cylinder is a
  // rectangle 176 long and 2 * 20 high, so y runs from 108 to 148.
  gl.drawCylinder(Point(40, 128, 0), Point(216, 128, 0), 20, 32);
  const Frame frame = readFrame();
  int x1, y1, x2, y2;
  frame.litBounds(x1, y1, x2, y2);
  EXPECT_NEAR(x1, 40, 1);
  EXPECT_NEAR(x2, 216, 1);
  EXPECT_NEAR(y1, 108, 1);
  EXPECT_NEAR(y2, 148, 1);
  EXPECT_NEAR(frame.countLit(), 176 * 40, 176 * 40 * 0.03);
  ExpectMatrixNear(gl.getModelview(), before);
}

TEST_F(GlDrawTest, CylinderAlongZGoesTowardItsEnd) {
  // Seen from the side: the view's y is the cylinder's z.
  const Matrix side = Matrix::translate(Point(128, 128, 0)) *
                      Matrix::rotate(Point(1, 0, 0), -M_PI / 2);
  // An end at z = 60 reaches y = 128 + 60 = 188 and one at -60 reaches 68, so a cylinder that
  // ignored the sign of z would fail the second row.
  const struct {
    double z;
    int y1, y2;
  } cases[] = {{60, 128, 188}, {-60, 68, 128}};
  gl.setColor(Color(1, 1, 1, 1));
  for (const auto& c : cases) {
    clear();
    gl.setModelview(side);
    gl.drawCylinder(Point(0, 0, 0), Point(0, 0, c.z), 20, 32);
    int x1, y1, x2, y2;
    readFrame().litBounds(x1, y1, x2, y2);
    EXPECT_NEAR(y1, c.y1, 1) << "z " << c.z;
    EXPECT_NEAR(y2, c.y2, 1) << "z " << c.z;
    EXPECT_NEAR(x1, 108, 1) << "z " << c.z;
  }
}

using GlTextTest = GlFixture;

namespace {

// The height of text at fontSize in the stand-in font.
float TextHeight(GL& gl, const char* text, int fontSize) {
  // At 72 dots per inch one point is one pixel. The call also leaves the shared font at this size.
  gl.font->FaceSize(fontSize, 72);
  const FTBBox bounds = gl.font->BBox(text);
  return (float)(bounds.Upper().Y() - bounds.Lower().Y());
}

}  // namespace

TEST_F(GlTextTest, AlignOneCentresTheText) {
  gl.drawText(GL_text(128, 100, "Pelyx text", 24, Color(1, 1, 1, 1), 1, false, Color(), false));
  int x1, y1, x2, y2;
  readFrame().litBounds(x1, y1, x2, y2);
  // Without lit pixels the bounds are negative and the centre check would mean nothing, so the
  // test stops here.
  ASSERT_GE(x1, 0) << "no text drawn";
  EXPECT_NEAR((x1 + x2) / 2.0, 128, 2);
  EXPECT_GT(x2 - x1, 60);
}

TEST_F(GlTextTest, ShiftDownLowersByTheTextHeight) {
  const char* text = "Shift";
  const int y = 150;
  const float height = TextHeight(gl, text, 20);
  const struct {
    // Alignments 0, 1 and 2 lower the text by its height, and the other value tried, -1, by one
    // and a half times that.
    int align;
    float factor;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {-1, 1.5f}};
  for (const auto& c : cases) {
    int x1, plainY, x2, y2, shiftedY;
    clear();
    gl.drawText(GL_text(128, y, text, 20, Color(1, 1, 1, 1), c.align, false, Color(), false));
    readFrame().litBounds(x1, plainY, x2, y2);
    clear();
    gl.drawText(GL_text(128, y, text, 20, Color(1, 1, 1, 1), c.align, false, Color(), true));
    readFrame().litBounds(x1, shiftedY, x2, y2);
    ASSERT_GE(plainY, 0) << "no text drawn, align " << c.align;
    // The lowered position is truncated, not the height: a height of 17.5 gives (int)132.5 = 132
    // and so a shift of 18 pixels.
    EXPECT_EQ(plainY - shiftedY, y - (int)((float)y - c.factor * height)) << "align " << c.align;
  }
}

TEST_F(GlTextTest, BackgroundBoxSurroundsTheText) {
  // Code 5 is the depth test. With it off, whatever is drawn later shows, whatever its depth.
  gl.set(5, false);
  gl.drawText(GL_text(60, 100, "Box", 20, Color(1, 1, 1, 1), 0, true, Color(0, 0, 1, 1), false));
  const Frame frame = readFrame();
  int blue = 0, white = 0;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const Rgba p = frame.at(x, y);
      // Only pure blue and pure white are counted; blended pixels at glyph edges belong to
      // neither.
      blue += p.r == 0 && p.g == 0 && p.b == 255;
      white += p.r == 255 && p.g == 255 && p.b == 255;
    }
  EXPECT_GT(blue, 200);
  EXPECT_GT(white, 20);
}

TEST_F(GlTextTest, MissingFontIsLoggedAndTextStillRuns) {
  // A folder of its own: other test processes share the working folder's font.
  ScratchDir empty;
  const std::filesystem::path working = std::filesystem::current_path();
  // The font is looked up relative to the working folder, so an empty folder makes loading fail.
  std::filesystem::current_path(empty.path());
  testing::internal::CaptureStdout();
  gl.setup();
  const std::string out = testing::internal::GetCapturedStdout();
  // The folder is restored before the checks, because a failing ASSERT leaves the test early and
  // later tests would run in the wrong place.
  std::filesystem::current_path(working);
  EXPECT_NE(out.find("Cannot load font ./Cardo98s.ttf"), std::string::npos) << out;
  EXPECT_EQ(out.find("GLEW"), std::string::npos) << "the loader is initialised once";
  // The font object must exist even though its file could not be loaded.
  ASSERT_TRUE(gl.font);
  // Without glyphs the background box is all that shows: 5 pixels around an empty text.
  gl.drawText(GL_text(100, 100, "none", 20, Color(1, 1, 1, 1), 0, true, Color(0, 0, 1, 1), true));
  const Frame frame = readFrame();
  int x1, y1, x2, y2;
  frame.litBounds(x1, y1, x2, y2);
  // The box spans 100 - 5 to 100 + 5. An empty text has no height, so asking for the downward
  // shift moves nothing.
  EXPECT_NEAR(x1, 95, 1);
  EXPECT_NEAR(x2, 105, 1);
  EXPECT_EQ(frame.at(100, 100), (Rgba{0, 0, 255, 255}));
}

TEST_F(GlTextTest, TextBeforeAnySetupDoesNothing) {
  // This object never had setup called and so has no font. drawText must then skip even the red
  // background, although the fixture's context is current.
  GL fresh;
  EXPECT_FALSE(fresh.font);
  fresh.drawText(GL_text(10, 10, "none", 20, Color(1, 1, 1, 1), 0, true, Color(1, 0, 0, 1), false));
  EXPECT_EQ(readFrame().countLit(), 0);
}

TEST(GlTextRecordTest, ConstructorTruncatesTowardZero) {
  const GL_text label(-2.7, 3.9, "t", 12, Color(1, 0, 0, 1), 1, true, Color(0, 0, 1, 1), true);
  // Rounding down would give -3 here; the conversion to int drops the fraction and gives -2.
  EXPECT_EQ(label.x, -2);
  EXPECT_EQ(label.y, 3);
  EXPECT_EQ(label.align, 1);
  EXPECT_TRUE(label.drawBackground);
  EXPECT_TRUE(label.shiftDown);
}
