/*
 * Pins down what renders do before they have anything to draw. The base class accepts the whole
 * sequence of setData, processData, beginNewFrame and render but answers false throughout, and the
 * slice and volume renders can be built without a context. With a context but no uploaded samples,
 * their render must return false and leave both the drawing state and the window untouched.
 */
#include "pelyxcpp/render/pelyx_render.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <string.h>

#include "pelyx_render_support.h"
#include "pelyxcpp/render/pelyx_slicerender.h"
#include "pelyxcpp/render/pelyx_volumerender.h"

using namespace PelyxCpp;

TEST(RenderBase, GreyPaletteAndDoNothingDefaults) {
  GL gl;
  SmartPtr<Render> render = new Render(gl);
  EXPECT_EQ(&render->gl, &gl);
  EXPECT_EQ(render->palette.type, 1);
  EXPECT_EQ(memcmp(render->palette.table, Palette("Gray").table, sizeof(Palette::table)), 0);
  SmartPtr<QueryData> data = new QueryData;
  data->number = 1;
  EXPECT_FALSE(render->setData(data));
  EXPECT_FALSE(render->processData(no_camera));
  render->beginNewFrame();
  EXPECT_FALSE(render->render(no_camera));
  // Even -1 and 1e9 come back as they went in: the base class does not clamp.
  for (const double value : {-1.0, 0.0, 0.25, 1e9}) {
    EXPECT_EQ(render->setThreshold(value), value);
    EXPECT_EQ(render->setPersistence(value), value);
  }
}

// Renders built without a context make no OpenGL objects.
TEST(RenderBase, ConstructorsNeedNoContext) {
  GL gl;
  SmartPtr<SliceRender> slice = new SliceRender(gl);
  SmartPtr<VolumeRender> volume = new VolumeRender(gl, 1000);
  EXPECT_EQ(volume->pixelsPerRender, 1000);
  // OpenGL never gives out 0 as a texture name, so 0 means that no texture has been generated.
  for (Texture* texture : {slice->field.get(), slice->lut.get(), volume->field.get(),
                           volume->lut.get()})
    EXPECT_EQ(texture->textureId, 0u);
  EXPECT_FALSE(slice->shader);
  EXPECT_FALSE(volume->shader);
}

using RenderBeforeUpload = GlFixture;

TEST_F(RenderBeforeUpload, AnswersFalseAndChangesNoState) {
  SmartPtr<Render> renders[] = {new SliceRender(gl), new VolumeRender(gl, 0)};
  gl.set(1, true);
  gl.set(3, true);
  gl.set(4, true);
  gl.set(6, false);
  // A volume render that has drawn leaves all clip planes off, so a clean-up run without a volume
  // would show as a lost plane.
  const double plane[4] = {0, 0, 1, 1000};
  gl.enableClipping(0, plane);
  gl.setModelview(Matrix::translate(Point(3, 4, 5)));
  const DrawingState before = DrawingState::read(gl);
  for (SmartPtr<Render>& render : renders) EXPECT_FALSE(render->render(no_camera));

  EXPECT_TRUE(DrawingState::read(gl) == before);
  GLint texture = -1;
  // DrawingState holds no texture bindings, so this one is read separately.
  glGetIntegerv(GL_TEXTURE_BINDING_1D, &texture);
  EXPECT_EQ(texture, 0);
  EXPECT_EQ(readFrame().countLit(), 0);
  for (SmartPtr<Render>& render : renders) render = nullptr;
}
