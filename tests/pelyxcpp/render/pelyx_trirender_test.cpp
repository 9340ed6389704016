/*
 * Tests the triangle render through its two setData overloads. One takes a vertex count and
 * coordinates, which render then draws lit, leaving lighting and depth test on; without vertices
 * render must touch neither state nor window. The other takes a QueryData and answers true once
 * for each new publication of one component.
 */
#include "pelyxcpp/render/pelyx_trirender.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

#include "pelyx_render_support.h"
#include "pelyxcpp/render/pelyx_orthocamera.h"

using namespace PelyxCpp;

namespace {

class TriRenderTest : public GlFixture {
 protected:
  void TearDown() override {
    render = nullptr;
    GlFixture::TearDown();
  }

  SmartPtr<TriRender> render = new TriRender(gl, 0);
  // The eye in front of the window's plane, looking at it.
  SmartPtr<Camera> camera = new OrthoCamera(1.3);
};

}  // namespace

TEST_F(TriRenderTest, DrawsTheCallersTriangleLit) {
  camera->frustum.modelview =
      Matrix::lookAt(Point(128, 128, 500), Point(128, 128, 0), Point(0, 1, 0));
  double vertices[] = {20, 20, 0, 230, 20, 0, 20, 230, 0};
  EXPECT_TRUE(render->setData(3, vertices));
  EXPECT_FALSE(render->render(camera));
  // The slanted edge runs along x + y = 250, so (60, 60) lies inside the triangle and (200, 200)
  // outside.
  const Frame frame = readFrame();
  const Rgba inside = frame.at(60, 60);
  // The front material, lit: ambient alone would be a grey of about 31.
  EXPECT_GT(inside.g, 60) << inside;
  // Ambient light alone would be grey, so green has to stand clear of red.
  EXPECT_GT(inside.g, inside.r + 20) << inside;
  EXPECT_EQ(frame.at(200, 200), (Rgba{0, 0, 0, 255}));
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  GLboolean twoSided = GL_FALSE;
  glGetBooleanv(GL_LIGHT_MODEL_TWO_SIDE, &twoSided);
  EXPECT_TRUE(twoSided);
}

TEST_F(TriRenderTest, WithoutVerticesChangesNothing) {
  gl.set(1, false);
  const DrawingState before = DrawingState::read(gl);
  EXPECT_FALSE(render->render(camera));
  double vertices[] = {20, 20, 0, 230, 20, 0, 20, 230, 0};
  // A count of 0 and a null pointer are both accepted with true, and both leave nothing to draw.
  EXPECT_TRUE(render->setData(0, vertices));
  EXPECT_FALSE(render->render(camera));
  EXPECT_TRUE(render->setData(3, nullptr));
  EXPECT_FALSE(render->render(camera));
  EXPECT_TRUE(DrawingState::read(gl) == before);
  EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
  EXPECT_EQ(readFrame().countLit(), 0);
}

TEST_F(TriRenderTest, NewPublicationsOfOneComponentAskForAFrame) {
  SmartPtr<QueryData> data = new QueryData;
  EXPECT_FALSE(render->setData(data));
  Publish(*data, 1, 0, Placed(Point(2, 2, 1), std::vector<unsigned char>(4, 1)));
  EXPECT_TRUE(render->setData(data));
  EXPECT_FALSE(render->setData(data));
  Publish(*data, 2, 0, Placed(Point(2, 2, 1), std::vector<unsigned char>(12, 1), uint8, 3));
  EXPECT_FALSE(render->setData(data));
  // The three-component publication is refused but still recorded as seen.
  EXPECT_EQ(render->lastRunNumber, 2);
}
