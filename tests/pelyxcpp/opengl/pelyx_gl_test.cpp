#include <GL/glew.h>
#include <gtest/gtest.h>

#include "pelyx_gl_fixture.h"

using namespace PelyxCpp;

using GlDrawTest = GlFixture;

TEST_F(GlDrawTest, WireBoxWithAxes) {
  gl.drawWireBox(Box(Point(10, 10, 0), Point(100, 50, 0)), true);
  Frame frame = readFrame();
  EXPECT_EQ(frame.at(50, 10), (Rgba{255, 0, 0, 255}));
}
