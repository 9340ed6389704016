// The viewer's window-space overlays, drawn in canvas pixels over the queries: the circles of
// the pressed mouse slots, the ruler and the logo.
#include <stdio.h>

#include "pelyx_viewer.h"
#include "pelyx_viewer_logo.h"
#include "pelyx_viewer_overlay.h"

namespace PelyxCpp {

namespace {

// GL::set codes of the state that the overlays switch.
const int kLighting = 1, kBlending = 3, kDepthTest = 5;

}  // namespace

void BeginOverlay(GL& gl) {
  gl.set(kDepthTest, false);
  gl.set(kLighting, false);
  gl.set(kBlending, true);
}

// Sets fixed values and doesn't restore saved ones, so the code around an overlay must expect
// depth test and lighting on and blending off. Overlays can't be nested: the inner one's end would
// switch the state under the outer one.
void EndOverlay(GL& gl) {
  gl.set(kBlending, false);
  gl.set(kDepthTest, true);
  gl.set(kLighting, true);
}

namespace {

// The circle through a and b: centred between them.
void DrawCircleThrough(GL& gl, const Point& a, const Point& b) {
  // For a at (200, 300) and b at (300, 200) the centre is (250, 250) and the radius about 70.7.
  gl.drawCircle((a + b) / 2, (a - b).length() / 2, false);
}

}  // namespace

// Maps one unit to one pixel with y growing upwards from the bottom edge, so the stored mouse
// positions can be drawn as they are.
Frustum Viewer::pixelFrustum() const {
  Frustum pixels;
  pixels.viewport.width = canvas->getWidth();
  pixels.viewport.height = canvas->getHeight();
  pixels.projection = Matrix::ortho(0, pixels.viewport.width, 0, pixels.viewport.height, 0, 1);
  return pixels;
}

void Viewer::renderGestures() {
  // Slots 1 and 2 are the left button and the finger; a right press alone draws nothing.
  const bool left = mouse.pressed[1], finger = mouse.pressed[2];
  if (!left && !finger) return;
  gl.setFrustum(pixelFrustum());
  BeginOverlay(gl);
  // The presses, in magenta, are drawn before the current points, in yellow, which therefore blend
  // over them.
  if (left && finger) {
    gl.setColor(Color(1, 0, 1, 0.5));
    gl.drawCircle(mouse.pressPosition[1], 30, false);
    gl.drawCircle(mouse.pressPosition[2], 30, false);
    gl.setLineWidth(3);
    DrawCircleThrough(gl, mouse.pressPosition[1], mouse.pressPosition[2]);
    // Back to 1 so that the wide line doesn't carry over to what is drawn next.
    gl.setLineWidth(1);
  }
  gl.setColor(Color(1, 1, 0, 0.5));
  if (left) gl.drawCircle(mouse.currentPosition[1], 30, false);
  if (finger) gl.drawCircle(mouse.currentPosition[2], 30, false);
  if (left && finger) {
    gl.setLineWidth(3);
    DrawCircleThrough(gl, mouse.currentPosition[1], mouse.currentPosition[2]);
    gl.setLineWidth(1);
  }
  EndOverlay(gl);
}

bool Viewer::enableRuler() {
  rulerEnabled = true;
  postRedisplay(true);
  return true;
}

bool Viewer::disableRuler() {
  rulerEnabled = false;
  postRedisplay(true);
  return true;
}

void Viewer::renderRuler() {
  drawRuler(false);
}

void Viewer::renderRulerVertical() {
  drawRuler(true);
}

void Viewer::drawRuler(bool verticalTicks) {
  if (!rulerEnabled) return;
  const int width = canvas->getWidth(), height = canvas->getHeight();
  const Matrix fromWindow = camera->frustum.inverseTransformation();
  // The length in the world of the window's bottom edge: its two corners are taken back through
  // the camera's transformation and their distance is measured.
  const double length = (fromWindow * Point(width, 0, 0) - fromWindow * Point(0, 0, 0)).length();

  // The ruler's corner of the window is the origin; both axes point into the window.
  Frustum corner;
  corner.viewport.width = width;
  corner.viewport.height = height;
  // Swapping the limits of an axis turns it round, so the code below can draw from (10, 10) for
  // any corner. With rulerLeft false, x = 10 lies 10 pixels in from the right edge.
  corner.projection = Matrix::ortho(rulerLeft ? 0 : width, rulerLeft ? width : 0,
                                    rulerBottom ? 0 : height, rulerBottom ? height : 0, 0, 1);
  gl.setFrustum(corner);
  BeginOverlay(gl);

  const float x0 = 10, y0 = 10, x1 = (float)rulerWidth + 10, y1 = (float)rulerHeight + 10;
  const float corners[12] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
  const Color& c = rulerColor;
  const float colors[16] = {c.r, c.g, c.b, c.a, c.r, c.g, c.b, c.a,
                            c.r, c.g, c.b, c.a, c.r, c.g, c.b, c.a};
  gl.drawQuad(corners, nullptr, colors, nullptr, 0);
  gl.setColor(rulerColor);
  // Two parallel lines mark the ends of the measured side and run 20 pixels past the box.
  if (verticalTicks) {
    gl.drawLine(Point(x0, y0, 0), Point(x1 + 20, y0, 0));
    gl.drawLine(Point(x0, y1, 0), Point(x1 + 20, y1, 0));
  } else {
    gl.drawLine(Point(x0, y0, 0), Point(x0, y1 + 20, 0));
    gl.drawLine(Point(x1, y0, 0), Point(x1, y1 + 20, 0));
  }

  // Spreads the edge's length evenly over its pixels. If 800 pixels span 40 units, a ruler 100
  // pixels wide with rulerUnitsPerPixel 1 reads 5.00.
  const float value = (float)length / (float)width * (float)rulerWidth * rulerUnitsPerPixel;
  char number[64];
  snprintf(number, sizeof number, "%.2f", value);
  const double x = verticalTicks ? (rulerBottom ? x0 + 4 : x0 + 18) : x0 + rulerWidth / 2;
  const double y = verticalTicks ? y1 + rulerHeight / 2 : (rulerBottom ? y1 + 4 : y1 + 18);
  gl.drawText(GL_text(x, y, String(number) + " " + rulerUnits, 20, rulerColor,
                      rulerLeft ? 1 : -1, false, Color(1, 1, 1, 0), false));
  EndOverlay(gl);
}

void Viewer::loadLogo() {
  logo = new Texture;
  // The byte count has to agree with the dimensions and components: 253 x 209 x 4 = 211508.
  logo->setData(8, ViewerLogo::components,
                Point(ViewerLogo::width, ViewerLogo::height, 1),
                ViewerLogo::width * ViewerLogo::height * ViewerLogo::components,
                ViewerLogo::pixels(), 0, 255, true);
}

void Viewer::renderLogo() {
  // Made at the first draw and kept for the later ones.
  if (!logo) loadLogo();
  const int width = canvas->getWidth();
  gl.setFrustum(pixelFrustum());
  BeginOverlay(gl);
  // Half the image's size, rounded down: 253 x 209 becomes 126 x 104. In a canvas 800 pixels wide
  // the logo runs from x = 664 to 790, 10 pixels from the right and bottom edges.
  const float halfWidth = (float)(int)(0.5 * logo->dims.x);
  const float halfHeight = (float)(int)(0.5 * logo->dims.y);
  const float right = (float)width - 10, left = right - halfWidth;
  const float corners[12] = {left, 10, 0, right, 10, 0, right, 10 + halfHeight, 0,
                             left, 10 + halfHeight, 0};
  // The image's first row at the top.
  const float texCoords[8] = {0, 1, 1, 1, 1, 0, 0, 0};
  // If the texture can't be bound, the logo is left out, but EndOverlay still runs and the state
  // is set back.
  if (logo->bind(0)) {
    gl.drawQuad(corners, nullptr, nullptr, texCoords, 2);
    logo->unbind(0);
  }
  EndOverlay(gl);
}

}  // namespace PelyxCpp
