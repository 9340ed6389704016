// The annotation and grid viewer's frame: the generic layers with the data, then the polylines,
// the grid and the labels in data coordinates, then the mode's caption, the measuring tool and
// the colour legend in window pixels.
#include "grelt_viewer.h"
#include "pelyxcpp/viewer/pelyx_viewer_overlay.h"
#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

namespace {

// Red, green and blue of colour indices 1 to 5; a cell byte above 5 is grey.
void CellColour(unsigned char index, float rgb[3]) {
  static const float colours[6][3] = {{0.5f, 0.5f, 0.5f}, {1, 0, 0}, {0, 1, 0},
                                      {1, 1, 0},          {0, 0, 1}, {0, 0, 0}};
  // Index 0 and anything above 5 share the grey entry. render_grid skips zero cells before
  // calling, so grey on screen marks a byte above 5, which a grid file can bring in.
  const float* c = colours[index >= 1 && index <= 5 ? index : 0];
  for (int i = 0; i < 3; i++) rgb[i] = c[i];
}

// Viewport (0, 0, width, height), identity model-view, an orthographic projection of window
// pixels with y from the bottom edge (yDown false) or from the top edge.
Frustum WindowFrustum(int width, int height, bool yDown) {
  Frustum frustum;
  frustum.viewport.width = width;
  frustum.viewport.height = height;
  // Swapping the bottom and top arguments is what turns y over: with height 600 and yDown, y 36
  // lies 36 pixels below the top edge. The depth range is 0 to 1, so callers draw at z 0 to stay
  // inside it.
  frustum.projection = yDown ? Matrix::ortho(0, width, height, 0, 0, 1)
                             : Matrix::ortho(0, width, 0, height, 0, 1);
  return frustum;
}

}  // namespace

void GreltViewer::renderScene() {
  const int width = canvas->getWidth(), height = canvas->getHeight();
  // Cleared before any drawing, so that a request raised during this frame is kept and leads to
  // another one.
  redisplayRequested = false;
  CanvasPeer* surface = canvas->peer;
  if (surface) surface->bind();
  // Needs the canvas bound for the uploads, and must run before render_labels, which uses the
  // texture of each image label without testing it.
  makeLabelTextures();
  renderWorld();

  BeginOverlay(gl);
  render_annotation();
  render_grid();
  // Last of the three, because a text label leaves the window frustum set, and polylines or grid
  // lines drawn after it would be taken as pixels.
  if (labelsShown) render_labels();
  EndOverlay(gl);
  // The ruler with its ticks across the bar, not the generic one.
  renderGestures();
  renderPip();
  renderRulerVertical();
  renderLogo();

  // Set afresh here, since the layers before may have left another frustum, and everything below
  // counts pixels from the top edge.
  gl.setFrustum(WindowFrustum(width, height, true));
  BeginOverlay(gl);
  static const char* const captions[] = {"Annotation Mode", "Grid Edit Mode", "Grid Color Mode",
                                         "Measure Tool"};
  // The range test guards the index: modes 1 to 4 map to captions 0 to 3, while NoMode would give
  // -1.
  if (mode >= Annotation && mode <= MeasureTool)
    gl.drawText(GL_text(width - 150, 36, captions[mode - 1], 18, Color(1, 0, 0, 1), 0, false,
                        Color(1, 1, 1, 0), false));
  render_measure(height);
  render_legend(width, height);
  EndOverlay(gl);

  if (!surface) return;
  surface->swapBuffers();
  surface->unbind();
}

void GreltViewer::makeLabelTextures() {
  for (Label& label : labels) {
    if (label.kind != Label::ImageLabel || label.texture) continue;
    // The texture is assigned before the upload is tried, so a label passes here once. After a
    // failure the kind changes as well, which keeps both this loop and render_labels away from it.
    label.texture = new Texture();
    if (!label.texture->setData(label.image, true)) {
      PelyxCppLog("GRELT", "ERROR", "Error: LoadLabels failed: cannot load texture for %s",
                  label.file.c_str());
      label.kind = Label::NotDrawn;
    }
  }
}

// Draws every polyline in thin red, then the current one again on top in thicker yellow. A
// polyline of n points gives n - 1 segments, so one with a single point shows nothing yet.
void GreltViewer::render_annotation() {
  if (polylines.empty()) return;
  gl.setColor(Color(1, 0, 0, 1));
  gl.setLineWidth(1);
  for (const std::vector<Point>& polyline : polylines)
    for (size_t i = 1; i < polyline.size(); i++)
      gl.drawLine(Point(polyline[i - 1].x, polyline[i - 1].y, 0),
                  Point(polyline[i].x, polyline[i].y, 0));
  gl.setColor(Color(1, 1, 0, 1));
  // The index is used unchecked, so whatever replaces or shortens polylines must also reset
  // currentPolyline, as read_lines does.
  if (currentPolyline != NoPolyline && polylines[currentPolyline].size() >= 2) {
    gl.setLineWidth(1.5f);
    const std::vector<Point>& polyline = polylines[currentPolyline];
    for (size_t i = 1; i < polyline.size(); i++)
      gl.drawLine(Point(polyline[i - 1].x, polyline[i - 1].y, 0),
                  Point(polyline[i].x, polyline[i].y, 0));
  }
  gl.setColor(Color(1, 0, 0, 1));
}

void GreltViewer::render_grid() {
  if (mode != GridEdit && mode != ColorGrid) return;
  if (mode == ColorGrid) {
    for (unsigned int r = 0; r < gridRows; r++) {
      for (unsigned int c = 0; c < gridColumns; c++) {
        // Widened before multiplying, so that large grids do not wrap at 32 bits. With 10 columns,
        // row 2 and column 3 give index 23.
        const unsigned char cell = cells.data[(uint64_t)r * gridColumns + c];
        if (!cell) continue;
        float rgb[3];
        CellColour(cell, rgb);
        const float corners[12] = {cellX(c),     cellY(r),     0, cellX(c + 1), cellY(r),     0,
                                   cellX(c + 1), cellY(r + 1), 0, cellX(c),     cellY(r + 1), 0};
        float colours[16];
        for (int k = 0; k < 4; k++) {
          for (int i = 0; i < 3; i++) colours[k * 4 + i] = rgb[i];
          // Half transparent, so that the image under a coloured cell stays visible.
          colours[k * 4 + 3] = 0.5f;
        }
        gl.drawQuad(corners, nullptr, colours, nullptr, 0);
      }
    }
    gl.setColor(Color(0, 0, 0, 0.8f));
    gl.setLineWidth(0.5f);
  } else {
    gl.setColor(Color(1, 0, 0, 0.8f));
    gl.setLineWidth(2);
  }
  // Each row draws its own bottom and top edges, so a horizontal line between two rows is drawn
  // twice. Column 0 adds only the left edge: 2 columns and 1 row give 3 vertical and 4 horizontal
  // lines.
  for (unsigned int r = 0; r < gridRows; r++) {
    for (unsigned int c = 0; c <= gridColumns; c++) {
      gl.drawLine(Point(cellX(c), cellY(r), 0), Point(cellX(c), cellY(r + 1), 0));
      if (c == 0) continue;
      gl.drawLine(Point(cellX(c - 1), cellY(r), 0), Point(cellX(c), cellY(r), 0));
      gl.drawLine(Point(cellX(c - 1), cellY(r + 1), 0), Point(cellX(c), cellY(r + 1), 0));
    }
  }
  gl.setColor(Color(1, 1, 1, 1));
  gl.setLineWidth(1);
}

void GreltViewer::render_labels() {
  const int width = canvas->getWidth(), height = canvas->getHeight();
  bool inWindowFrustum = false;
  for (Label& label : labels) {
    if (label.kind == Label::ImageLabel) {
      // Box corners are data coordinates, so the camera's frustum has to come back when a text
      // label was drawn just before. Consecutive image labels skip the switch.
      if (inWindowFrustum) gl.setFrustum(camera->frustum);
      inWindowFrustum = false;
      const Box& box = label.boundingBox;
      const float s = (float)label.texture->texCoordScale.x;
      const float t = (float)label.texture->texCoordScale.y;
      const float corners[12] = {(float)box.p1.x, (float)box.p1.y, 0, (float)box.p2.x,
                                 (float)box.p1.y, 0, (float)box.p2.x, (float)box.p2.y,
                                 0, (float)box.p1.x, (float)box.p2.y, 0};
      // The second coordinate falls from t at p1.y to 0 at p2.y, so the image's rows run against
      // the direction of y.
      const float texCoords[8] = {0, t, s, t, s, 0, 0, 0};
      label.texture->bind(0);
      gl.drawQuad(corners, nullptr, nullptr, texCoords, 2);
      label.texture->unbind(0);
    } else if (label.kind == Label::TextLabel) {
      // Computed from the camera's own frustum, not the one currently set, so it holds after
      // earlier text labels too. Only the position follows the camera; the text keeps its size in
      // points at any zoom.
      const Point q = camera->frustum.directTransformation() * label.point;
      gl.setFrustum(WindowFrustum(width, height, false));
      inWindowFrustum = true;
      gl.drawText(GL_text(q.x, q.y, label.text, (int)label.size, label.color,
                          label.centered ? -1 : 0, label.backgroundEnabled,
                          label.backgroundColor, true));
    }
  }
}

void GreltViewer::render_measure(int height) {
  if (mode != MeasureTool || measureState != 1) return;
  const Color red(1, 0, 0, 0.7f);
  gl.setColor(red);
  gl.setLineWidth(2);
  // At depth 0: the window frustum keeps depths 0 to 1 of its own, not the camera's window
  // depth of the points (0.5 for the data plane of the orthographic camera), which it clips.
  const Matrix toWindow = camera->frustum.directTransformation();
  const Point windowFrom = toWindow * measureFrom, windowTo = toWindow * measureTo;
  // The transformation counts y from the bottom edge, while this layer counts from the top: with
  // height 600, a y of 100 becomes 500.
  const Point a(windowFrom.x, height - windowFrom.y, 0), b(windowTo.x, height - windowTo.y, 0);
  gl.drawLine(a, b);
  // The arms are 20 pixels long whatever the zoom, because they are added after the change to
  // window coordinates.
  for (const Point& p : {a, b}) {
    gl.drawLine(Point(p.x - 20, p.y, 0), Point(p.x + 20, p.y, 0));
    gl.drawLine(Point(p.x, p.y - 20, 0), Point(p.x, p.y + 20, 0));
  }
  // Measured between the data positions, so zooming does not alter the figure. Points 5 data units
  // apart with rulerUnitsPerPixel 0.5 read 2.50.
  const double distance = (measureFrom - measureTo).length() * rulerUnitsPerPixel;
  const Point middle = (a + b) * 0.5;
  gl.drawText(GL_text(middle.x, middle.y, String::format("%.2f", distance) + " " + rulerUnits, 24,
                      red, 1, true, Color(1, 1, 1, 0.7f), false));
  gl.setLineWidth(1);
}

void GreltViewer::render_legend(int width, int height) {
  if (mode != ColorGrid) return;
  const float c = (float)width * 0.5f;
  gl.setLineWidth(3);
  // The panel is 310 wide: five swatches of 50, four gaps of 10 and a margin of 10 at each side.
  // At width 800 it runs from 245 to 555, with the first swatch from 255 to 305.
  drawQuad(0.8f, 0.8f, 0.5f, 0.9f, (int)(c - 155), height - 10, (int)(c + 155), height - 80);
  for (int k = 1; k <= 5; k++) {
    float rgb[3];
    CellColour((unsigned char)k, rgb);
    const float left = c - 145 + 60 * (k - 1);
    drawQuad(rgb[0], rgb[1], rgb[2], 1, (int)left, height - 70, (int)(left + 50), height - 20);
  }
  // Colour 0 empties cells and has no swatch, so nothing is outlined while it is chosen.
  if (currentColor >= 1 && currentColor <= 5) {
    const float left = c - 145 + 60 * (currentColor - 1), right = left + 50;
    const float top = (float)(height - 70), bottom = (float)(height - 20);
    gl.setColor(Color(0, 1, 1, 1));
    gl.drawLine(Point(left, top, 0), Point(right, top, 0));
    gl.drawLine(Point(right, top, 0), Point(right, bottom, 0));
    gl.drawLine(Point(right, bottom, 0), Point(left, bottom, 0));
    gl.drawLine(Point(left, bottom, 0), Point(left, top, 0));
  }
  gl.setLineWidth(1);
}

void GreltViewer::drawQuad(float r, float g, float b, float a, int x0, int y0, int x1, int y1) {
  // The corners go round the rectangle, so callers may give y0 and y1 in either order, as
  // render_legend does with the panel.
  const float corners[12] = {(float)x0, (float)y0, 0, (float)x1, (float)y0, 0,
                             (float)x1, (float)y1, 0, (float)x0, (float)y1, 0};
  const float colours[16] = {r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
  gl.drawQuad(corners, nullptr, colours, nullptr, 0);
}

}  // namespace PelyxCpp
