// The one object through which the renders and the viewers touch the fixed-function OpenGL
// state: set-up, row-major matrix transfers, state codes, client arrays, primitives and text.
#ifndef PELYXCPP_GL_H
#define PELYXCPP_GL_H

#include <memory>
#include <vector>

#include "pelyxcpp/core/pelyx_string.h"
#include "pelyxcpp/geometry/pelyx_box.h"
#include "pelyxcpp/geometry/pelyx_color.h"
#include "pelyxcpp/geometry/pelyx_frustum.h"

class FTPixmapFont;

namespace PelyxCpp {

// Lighting colours of a surface, RGBA each.
struct Material {
  float ambient[4];
  float diffuse[4];
  float specular[4];
  float emission[4];
  float shininess;  // specular exponent

  // Ambient 0.1 grey, diffuse 0.5 grey, no specular, no emission (alpha 1), shininess 10.
  Material();
};

// One text label of GL::drawText.
struct GL_text {
  int x, y;  // anchor in the current drawing coordinates
  String text;
  int fontSize;  // points at 72 dots per inch, so pixels
  Color color;
  Color backgroundColor;
  bool drawBackground;  // a box behind the text
  bool shiftDown;       // lower the text by its own height (1.5 times with align -1)
  // The text starts at x - align * width / 2: 0 starts at x, 1 centres, 2 ends at x.
  int align;

  // x and y are truncated toward zero.
  GL_text(double x, double y, const String& text, int fontSize, Color color, int align,
          bool drawBackground, Color backgroundColor, bool shiftDown);
};

// Every operation but the constructor needs the OpenGL context that setup ran in, bound on the
// calling thread. Every operation leaves the modelview matrix mode current.
class GL {
 public:
  // The unit circle as line-segment pairs p(0) p(1), p(1) p(2), ..., p(63) p(64), then p(0):
  // 129 vertices of 3 floats, each with the normal (0, 0, 1).
  struct UnitCircle {
    std::vector<float> vertices;
    std::vector<float> normals;
  };

  UnitCircle unitCircle;
  // The text font; null until the first setup.
  std::unique_ptr<FTPixmapFont> font;

  // Builds the unit circle; needs no context.
  GL();
  ~GL();
  GL(const GL&) = delete;
  GL& operator=(const GL&) = delete;

  // The first call in the process initialises the extension loader and logs "Failed to
  // initialize GLEW properly" when it or OpenGL 2.0 is missing. Every call sets the fixed state
  // and loads "./Cardo98s.ttf" in place of the previous font, logging "Cannot load font %s"
  // when that fails. Always true.
  bool setup();
  // True once a setup in this process found the extension loader and OpenGL 2.0; until then
  // the shader, pixel-buffer and 3-D texture entry points are not loaded.
  static bool hasOpenGL20();

  void clearColorBuffer(Color color);
  void clearDepthBuffer();

  // Codes: 1 lighting, 2 two-sided lighting, 3 blending, 4 face culling, 5 depth test,
  // 6 depth writes. Other codes change nothing.
  void set(int code, bool on);
  void setColor(Color color);
  void setLineWidth(float width);
  void setPointSize(float size);

  // Matrices are row-major here and column-major in OpenGL: every transfer transposes.
  Matrix getModelview();
  Matrix getProjection();
  void setModelview(const Matrix& m);
  void multModelview(const Matrix& m);
  // Both return to the modelview matrix mode.
  void setProjection(const Matrix& m);
  void multProjection(const Matrix& m);
  Viewport getViewport();
  void setViewport(const Viewport& viewport);
  // Sets the viewport, then the projection, then the modelview.
  void setFrustum(const Frustum& frustum);
  Frustum getFrustum();

  // Light i, white in all three colours, at position (w 0 when directional, else 1).
  void enableLight(int i, Point position, bool directional);
  void disableLight(int i);
  // User clip plane i with the coefficients a, b, c, d of plane[0..3].
  void enableClipping(int i, const double* plane);
  void disableClipping(int i);
  void enableScissorTest(const Viewport& rect);
  void disableScissorTest();
  void setFrontMaterial(const Material& material);
  void setBackMaterial(const Material& material);

  // Client arrays: OpenGL keeps the pointer until it is replaced; null disables the array.
  void setVertexPointer(const float* xyz);
  void setVertexPointerd(const double* xyz);
  void setNormalPointer(const float* xyz);
  void setColorPointer(const float* rgba);
  void setTexCoordPointer(const float* coords, int components);
  // Draws count vertices of the enabled arrays from first as primitive 0 points, 1 lines,
  // 2 triangles, 3 quads or 4 one polygon; other primitives draw nothing.
  void draw(int primitive, int first, int count);

  void drawLine(Point a, Point b);
  // The unit circle scaled by radius in x and y and moved to centre; filled draws the disc.
  void drawCircle(Point centre, double radius, bool filled);
  // The 12 edges of the box, corners truncated toward zero. With axes the edges leaving the
  // minimum corner along x, y, z are red, green, blue and the rest black; without, all take
  // the current colour. Leaves lighting on.
  void drawWireBox(const Box& box, bool axes);
  // The outline of the box's x/y rectangle at z = 0 in color, corners truncated toward zero.
  // Leaves lighting on.
  void drawSquare(const Box& box, Color color);
  // Two triangles over the corners 0 1 2 and 0 2 3. Each array is 4 entries of 3 floats
  // (corners, normals), 4 (colours) or texComponents (texture coordinates, used only with 2 or
  // 3 components); a null array leaves that client array as it was.
  void drawQuad(const float* corners, const float* normals, const float* colors,
                const float* texCoords, int texComponents);
  // Solid shapes with smooth normals; subdivisions slices (the sphere: as many stacks too).
  void drawCylinder(Point a, Point b, double radius, int subdivisions);
  void drawSphere(Point centre, double radius, int subdivisions);
  // Draws the label at the raster position; changes the current colour and raster position.
  // Does nothing before the first setup.
  void drawText(GL_text label);
};

}  // namespace PelyxCpp

#endif
