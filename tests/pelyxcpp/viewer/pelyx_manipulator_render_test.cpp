// The manipulator's handle drawn on the GL fixture, blending off, under a frustum in window
// pixels.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "pelyx_gl_fixture.h"
#include "pelyxcpp/viewer/pelyx_manipulator.h"

using namespace PelyxCpp;

namespace {

const int Blending = 3;

struct Rgb {
  int r, g, b;
};

const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0};

class ManipulatorRenderTest : public GlFixture {
 protected:
  // A cube of side 100 about the origin, turned so that its three axes point three ways on
  // the screen and moved to the middle of the frame.
  void SetUp() override {
    GlFixture::SetUp();
    gl.set(Blending, false);
    object = Matrix::translate(Point(128, 128, 0)) * Matrix::rotate(Point(0, 1, 0), 0.4) *
             Matrix::rotate(Point(1, 0, 0), 0.5);
    manipulator.setObject(Box(Point(-50, -50, -50), Point(50, 50, 50)), &object);
  }

  // The nearest pixel to handle point p.
  void pixelOf(Point p, int& x, int& y) {
    const Point window = object * manipulator.boxTransform * p;
    x = (int)lround(window.x);
    y = (int)lround(window.y);
  }

  // Expects the pixel under handle point p, moved up by up pixels, to have the colour, each
  // component within 1.
  void expectColourAt(const Frame& frame, Point p, Rgb expected, const std::string& what,
                      int up = 0) {
    int x, y;
    pixelOf(p, x, y);
    const Rgba pixel = frame.at(x, y + up);
    EXPECT_NEAR(pixel.r, expected.r, 1) << what << " " << pixel;
    EXPECT_NEAR(pixel.g, expected.g, 1) << what << " " << pixel;
    EXPECT_NEAR(pixel.b, expected.b, 1) << what << " " << pixel;
  }

  void expectSegments(Rgb x, Rgb y, Rgb z) {
    const Frame frame = readFrame();
    for (double at : {0.6, -0.6}) {
      expectColourAt(frame, Point(at, 0, 0), x, "x segment at " + std::to_string(at));
      expectColourAt(frame, Point(0, at, 0), y, "y segment at " + std::to_string(at));
      expectColourAt(frame, Point(0, 0, at), z, "z segment at " + std::to_string(at));
    }
  }

  // Each ring at two points well away from the other two rings.
  void expectRings(Rgb x, Rgb y, Rgb z) {
    const Frame frame = readFrame();
    for (double t : {M_PI / 3, 4 * M_PI / 3}) {
      const std::string where = " at " + std::to_string(t);
      expectColourAt(frame, Point(0, cos(t), sin(t)), x, "x ring" + where);
      expectColourAt(frame, Point(cos(t), sin(t), 0), z, "z ring" + where);
    }
    for (double t : {5 * M_PI / 6, 11 * M_PI / 6}) {
      expectColourAt(frame, Point(cos(t), 0, sin(t)), y, "y ring at " + std::to_string(t));
    }
  }

  Manipulator manipulator;
  Matrix object;
};

TEST_F(ManipulatorRenderTest, TranslateDrawsTheThreeSegments) {
  manipulator.setOperation(Manipulator::Translate);
  manipulator.render(gl);
  expectSegments(red, green, blue);
  // Lines 4 pixels wide: the x segment runs nearly level on the screen.
  const Frame frame = readFrame();
  expectColourAt(frame, Point(0.6, 0, 0), red, "a pixel above the x segment", 1);
  expectColourAt(frame, Point(0.6, 0, 0), red, "a pixel below the x segment", -1);
}

TEST_F(ManipulatorRenderTest, SelectedAxisIsYellow) {
  struct Row {
    Manipulator::Operation operation;
    int axis;
  } rows[] = {{Manipulator::Translate, 1}, {Manipulator::Scale, 0}, {Manipulator::Rotate, 2}};
  const Rgb scale[3] = {{128, 204, 77}, {0, 255, 255}, {255, 0, 255}};
  for (const Row& row : rows) {
    clear();
    manipulator.setOperation(row.operation);
    manipulator.selectedAxis = row.axis;
    manipulator.render(gl);
    SCOPED_TRACE("operation " + std::to_string(row.operation));
    Rgb colours[3] = {red, green, blue};
    if (row.operation == Manipulator::Scale) {
      for (int a = 0; a < 3; a++) colours[a] = scale[a];
    }
    colours[row.axis] = yellow;
    if (row.operation == Manipulator::Rotate)
      expectRings(colours[0], colours[1], colours[2]);
    else
      expectSegments(colours[0], colours[1], colours[2]);
  }
}

TEST_F(ManipulatorRenderTest, ScaleDrawsTheSegmentsInItsOwnColours) {
  manipulator.setOperation(Manipulator::Scale);
  manipulator.render(gl);
  expectSegments({128, 204, 77}, {0, 255, 255}, {255, 0, 255});
}

TEST_F(ManipulatorRenderTest, RotateDrawsThreeRings) {
  manipulator.setOperation(Manipulator::Rotate);
  manipulator.render(gl);
  expectRings(red, green, blue);
  // Nothing at the centre, where the segments of the other operations cross.
  const Frame frame = readFrame();
  EXPECT_EQ(frame.at(128, 128), (Rgba{0, 0, 0, 255}));
}

TEST_F(ManipulatorRenderTest, LeavesLightingOnLineWidthOneAndTheModelview) {
  const Matrix modelview = Matrix::translate(Point(1, 2, 3));
  for (Manipulator::Operation operation :
       {Manipulator::Translate, Manipulator::Scale, Manipulator::Rotate}) {
    gl.setModelview(modelview);
    gl.set(1, false);
    manipulator.setOperation(operation);
    manipulator.render(gl);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING)) << operation;
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1) << operation;
    const Matrix after = gl.getModelview();
    for (int i = 0; i < 16; i++) EXPECT_EQ(after.mat[i], modelview.mat[i]) << operation;
  }
}

TEST_F(ManipulatorRenderTest, DrawsNothingWithoutAnObjectOrWithAnInvalidBox) {
  Manipulator fresh;
  fresh.render(gl);
  manipulator.setObject(Box(), &object);
  manipulator.render(gl);
  manipulator.setObject(Box(Point(-50, -50, -50), Point(50, 50, 50)), nullptr);
  manipulator.render(gl);
  EXPECT_EQ(readFrame().countLit(), 0);
}

}  // namespace
