/*
 * Wraps the fixed-function OpenGL state, drawing and text for the renders. Setup fixes the base
 * state, loads the font and decides once per process whether OpenGL 2.0 is usable, an answer that
 * shaders and textures ask for before they touch their entry points. Matrices are transposed on
 * every transfer, and code that changes the projection returns to modelview mode because the other
 * matrix calls act on the current mode. The line, circle, box, square and quad primitives point
 * client arrays at vertex data, draw, and disable the arrays again; cylinders and spheres go
 * through GLU, and labels through FTGL.
 */
#include "pelyx_gl.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <FTGL/ftgl.h>
#include <math.h>

#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

// Relative, so the font is looked up from the working directory of the process.
static const char* const font_path = "./Cardo98s.ttf";
static const int circle_points = 65;         // p(0) to p(64)
static const float circle_step = 0.09817477f;  // 2 pi / 64
static const double degrees_per_radian = 57.2957795;

// The extension loader is initialised by the first setup of the process only.
static bool loader_tried = false;
// Written only by the first setup. While it is false, Shader and Texture refuse their OpenGL work.
static bool opengl20 = false;

Material::Material()
    : ambient{0.1f, 0.1f, 0.1f, 1},
      diffuse{0.5f, 0.5f, 0.5f, 1},
      specular{0, 0, 0, 1},
      emission{0, 0, 0, 1},
      shininess(10) {}

GL_text::GL_text(double x, double y, const String& text, int fontSize, Color color, int align,
                 bool drawBackground, Color backgroundColor, bool shiftDown)
    : x((int)x),
      y((int)y),
      text(text),
      fontSize(fontSize),
      color(color),
      backgroundColor(backgroundColor),
      drawBackground(drawBackground),
      shiftDown(shiftDown),
      align(align) {}

// Each of the 64 segments stores both of its end points, which lets one array serve as separate
// lines and as a polygon outline. That gives 64 * 2 + 1 = 129 vertices, or 387 floats.
GL::GL() {
  float points[circle_points][3];
  for (int k = 0; k < circle_points; k++) {
    const float angle = (float)k * circle_step;  // a product, so p(64) falls on p(0)
    points[k][0] = cosf(angle);
    points[k][1] = sinf(angle);
    points[k][2] = 0;
  }
  for (int k = 0; k + 1 < circle_points; k++) {
    unitCircle.vertices.insert(unitCircle.vertices.end(), points[k], points[k] + 3);
    unitCircle.vertices.insert(unitCircle.vertices.end(), points[k + 1], points[k + 1] + 3);
  }
  // This closing vertex has no partner: drawn as lines, OpenGL ignores the odd 129th vertex, and
  // in a polygon it only repeats the start point.
  unitCircle.vertices.insert(unitCircle.vertices.end(), points[0], points[0] + 3);
  for (size_t v = 0; v < unitCircle.vertices.size() / 3; v++)
    unitCircle.normals.insert(unitCircle.normals.end(), {0, 0, 1});
}

// Defined here, where FTPixmapFont is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete the font.
GL::~GL() {}

// ---------------------------------------------------------------- set-up and frame state

bool GL::setup() {
  // The flag is raised before the attempt, so a failed initialisation is not repeated by later
  // setups and its result stands for the process.
  if (!loader_tried) {
    loader_tried = true;
    // The order matters: glewIsSupported relies on what a successful glewInit has gathered, and &&
    // skips it otherwise.
    opengl20 = glewInit() == GLEW_OK && glewIsSupported("GL_VERSION_2_0");
    if (!opengl20) PelyxCppLog("GL", "ERROR", "Failed to initialize GLEW properly");
  }

  static const float white[4] = {1, 1, 1, 1};
  glDisable(GL_LIGHTING);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glClearColor(2.0f / 3, 2.0f / 3, 2.0f / 3, 0);
  // With colour material off, lit surfaces take their colours from the material calls, while
  // setColor governs unlit drawing.
  glDisable(GL_COLOR_MATERIAL);
  glDisable(GL_CULL_FACE);
  // Normals are rescaled to unit length after the modelview transform. Without this, the scaling
  // in drawCircle would distort the lighting.
  glEnable(GL_NORMALIZE);
  glLightfv(GL_LIGHT0, GL_AMBIENT, white);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_SPECULAR, white);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 0);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_POINT_SMOOTH);
  // Rows are packed without padding in both directions: an RGB row of 5 pixels takes 15 bytes, not
  // the 16 of the default alignment of 4. Texture::setData counts its bytes on this basis.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glClearDepth(1);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  // The font object is kept even when loading fails, so drawText tests its error state as well as
  // the pointer.
  font.reset(new FTPixmapFont(font_path));
  if (font->Error()) PelyxCppLog("GL", "ERROR", "Cannot load font %s", font_path);
  return true;
}

bool GL::hasOpenGL20() {
  return opengl20;
}

// The colour replaces the one from setup and stays the clear colour afterwards. An enabled scissor
// test limits the clear to its rectangle.
void GL::clearColorBuffer(Color color) {
  glClearColor(color.r, color.g, color.b, color.a);
  glClear(GL_COLOR_BUFFER_BIT);
}

// Clears to the depth 1 chosen in setup. OpenGL honours the depth mask here, so with code 6
// switched off this leaves the depth buffer unchanged.
void GL::clearDepthBuffer() {
  glClear(GL_DEPTH_BUFFER_BIT);
}

void GL::set(int code, bool on) {
  // Indexed by code. Entries 0 and 2 are fillers: code 0 falls through the switch, and two-sided
  // lighting is a light-model setting, not a capability for glEnable.
  static const GLenum capabilities[] = {0, GL_LIGHTING, 0, GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST};
  switch (code) {
    case 1:
    case 3:
    case 4:
    case 5:
      if (on)
        glEnable(capabilities[code]);
      else
        glDisable(capabilities[code]);
      break;
    case 2:
      glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, on ? 1 : 0);
      break;
    case 6:
      glDepthMask(on ? GL_TRUE : GL_FALSE);
      break;
  }
}

void GL::setColor(Color color) {
  glColor4f(color.r, color.g, color.b, color.a);
}

void GL::setLineWidth(float width) {
  glLineWidth(width);
}

void GL::setPointSize(float size) {
  glPointSize(size);
}

// ---------------------------------------------------------------- matrices, viewport, frustum

static Matrix ReadMatrix(GLenum which) {
  Matrix m;
  glGetDoublev(which, m.mat);
  // OpenGL returns columns first, so a translation along x arrives at index 12; the transpose
  // moves it to index 3, its row-major place.
  return m.transpose();
}

Matrix GL::getModelview() {
  return ReadMatrix(GL_MODELVIEW_MATRIX);
}

Matrix GL::getProjection() {
  return ReadMatrix(GL_PROJECTION_MATRIX);
}

// Replaces whichever matrix the current mode selects, which is the modelview as long as each
// change of mode is undone. The transposed temporary lives until the call has copied it.
void GL::setModelview(const Matrix& m) {
  glLoadMatrixd(m.transpose().mat);
}

// The new matrix is multiplied on the right, so the matrix multiplied last is the first to act on
// the vertices.
void GL::multModelview(const Matrix& m) {
  glMultMatrixd(m.transpose().mat);
}

void GL::setProjection(const Matrix& m) {
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(m.transpose().mat);
  // Without this return to modelview mode, the next setModelview or glPushMatrix would act on the
  // projection.
  glMatrixMode(GL_MODELVIEW);
}

void GL::multProjection(const Matrix& m) {
  glMatrixMode(GL_PROJECTION);
  glMultMatrixd(m.transpose().mat);
  glMatrixMode(GL_MODELVIEW);
}

Viewport GL::getViewport() {
  GLint v[4];
  glGetIntegerv(GL_VIEWPORT, v);
  Viewport viewport;
  viewport.x = v[0];
  viewport.y = v[1];
  viewport.width = v[2];
  viewport.height = v[3];
  return viewport;
}

void GL::setViewport(const Viewport& viewport) {
  glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
}

void GL::setFrustum(const Frustum& frustum) {
  setViewport(frustum.viewport);
  setProjection(frustum.projection);
  setModelview(frustum.modelview);
}

Frustum GL::getFrustum() {
  Frustum frustum;
  frustum.viewport = getViewport();
  frustum.projection = getProjection();
  frustum.modelview = getModelview();
  return frustum;
}

// ---------------------------------------------------------------- lights, clipping, materials

void GL::enableLight(int i, Point position, bool directional) {
  static const float white[4] = {1, 1, 1, 1};
  // Light names are consecutive, so i is a plain offset from 0; OpenGL guarantees at least eight
  // lights, 0 to 7.
  const GLenum light = GL_LIGHT0 + i;
  const float where[4] = {(float)position.x, (float)position.y, (float)position.z,
                          directional ? 0.0f : 1.0f};
  // OpenGL transforms the position by the modelview current at this call and stores the result, so
  // the camera must be set first; later modelview changes do not move the light.
  glLightfv(light, GL_POSITION, where);
  glLightfv(light, GL_AMBIENT, white);
  glLightfv(light, GL_DIFFUSE, white);
  glLightfv(light, GL_SPECULAR, white);
  glEnable(light);
}

void GL::disableLight(int i) {
  glDisable(GL_LIGHT0 + i);
}

void GL::enableClipping(int i, const double* plane) {
  // The plane is also transformed by the modelview current at this call, so set that matrix before
  // the plane.
  glClipPlane(GL_CLIP_PLANE0 + i, plane);
  glEnable(GL_CLIP_PLANE0 + i);
}

void GL::disableClipping(int i) {
  glDisable(GL_CLIP_PLANE0 + i);
}

void GL::enableScissorTest(const Viewport& rect) {
  glEnable(GL_SCISSOR_TEST);
  // The rectangle is in window pixels from the lower left corner and is not affected by the
  // matrices. It restricts clears as well as drawing.
  glScissor(rect.x, rect.y, rect.width, rect.height);
}

void GL::disableScissorTest() {
  glDisable(GL_SCISSOR_TEST);
}

static void SetMaterial(GLenum face, const Material& material) {
  glMaterialfv(face, GL_AMBIENT, material.ambient);
  glMaterialfv(face, GL_DIFFUSE, material.diffuse);
  glMaterialfv(face, GL_SPECULAR, material.specular);
  glMaterialfv(face, GL_EMISSION, material.emission);
  // OpenGL accepts exponents from 0 to 128 and rejects others with an error, keeping the previous
  // value.
  glMaterialf(face, GL_SHININESS, material.shininess);
}

void GL::setFrontMaterial(const Material& material) {
  SetMaterial(GL_FRONT, material);
}

// Takes visible effect only while two-sided lighting, code 2 of set, is on; otherwise back faces
// are lit with the front material.
void GL::setBackMaterial(const Material& material) {
  SetMaterial(GL_BACK, material);
}

// ---------------------------------------------------------------- client arrays

// Enables the array and points it at data, or disables it when data is null.
static bool SwitchArray(GLenum array, const void* data) {
  if (data)
    glEnableClientState(array);
  else
    glDisableClientState(array);
  return data != nullptr;
}

void GL::setVertexPointer(const float* xyz) {
  if (SwitchArray(GL_VERTEX_ARRAY, xyz)) glVertexPointer(3, GL_FLOAT, 0, xyz);
}

void GL::setVertexPointerd(const double* xyz) {
  if (SwitchArray(GL_VERTEX_ARRAY, xyz)) glVertexPointer(3, GL_DOUBLE, 0, xyz);
}

void GL::setNormalPointer(const float* xyz) {
  if (SwitchArray(GL_NORMAL_ARRAY, xyz)) glNormalPointer(GL_FLOAT, 0, xyz);
}

void GL::setColorPointer(const float* rgba) {
  if (SwitchArray(GL_COLOR_ARRAY, rgba)) glColorPointer(4, GL_FLOAT, 0, rgba);
}

// The array belongs to the active client texture unit, the one Texture::bind or Texture::unbind
// selected last.
void GL::setTexCoordPointer(const float* coords, int components) {
  if (SwitchArray(GL_TEXTURE_COORD_ARRAY, coords))
    glTexCoordPointer(components, GL_FLOAT, 0, coords);
}

void GL::draw(int primitive, int first, int count) {
  static const GLenum modes[] = {GL_POINTS, GL_LINES, GL_TRIANGLES, GL_QUADS, GL_POLYGON};
  // Guards the table lookup: the valid indices are 0 to 4.
  if (primitive < 0 || primitive > 4) return;
  glDrawArrays(modes[primitive], first, count);
}

// ---------------------------------------------------------------- primitives

void GL::drawLine(Point a, Point b) {
  const float vertices[6] = {(float)a.x, (float)a.y, (float)a.z,
                             (float)b.x, (float)b.y, (float)b.z};
  setVertexPointer(vertices);
  draw(1, 0, 2);
  // The vertices live on the stack, so the array must be disabled before returning, or OpenGL
  // would keep a pointer to dead memory. The other primitives with local arrays do the same.
  setVertexPointer(nullptr);
}

void GL::drawCircle(Point centre, double radius, bool filled) {
  // The matrix is read back and reloaded at the end, so the caller's modelview survives without
  // using the matrix stack.
  const Matrix saved = getModelview();
  multModelview(Matrix::translate(centre));
  // Multiplied after the translation, so it acts on the vertices first: with radius 2 and centre
  // (5, 0, 0), the point (1, 0, 0) becomes (2, 0, 0) and then (7, 0, 0).
  multModelview(Matrix::scale(Point(radius, radius, 1)));
  const int count = (int)unitCircle.vertices.size() / 3;
  setVertexPointer(unitCircle.vertices.data());
  if (filled) {
    setNormalPointer(unitCircle.normals.data());
    draw(4, 0, count);
    setNormalPointer(nullptr);
  } else {
    draw(1, 0, count);
  }
  setVertexPointer(nullptr);
  setModelview(saved);
}

void GL::drawWireBox(const Box& box, bool axes) {
  set(1, false);
  // Dropping the fraction moves corners toward the origin: 2.7 becomes 2 and -2.7 becomes -2, so a
  // box thinner than one unit can collapse to a plane.
  const float x1 = (float)trunc(box.p1.x), y1 = (float)trunc(box.p1.y), z1 = (float)trunc(box.p1.z);
  const float x2 = (float)trunc(box.p2.x), y2 = (float)trunc(box.p2.y), z2 = (float)trunc(box.p2.z);
  const float vertices[24 * 3] = {
      x1, y1, z1, x2, y1, z1,  x1, y1, z1, x1, y2, z1,  x1, y1, z1, x1, y1, z2,
      x2, y1, z1, x2, y2, z1,  x2, y1, z1, x2, y1, z2,  x1, y2, z1, x2, y2, z1,
      x1, y2, z1, x1, y2, z2,  x1, y1, z2, x2, y1, z2,  x1, y1, z2, x1, y2, z2,
      x2, y2, z2, x1, y2, z2,  x2, y2, z2, x2, y1, z2,  x2, y2, z2, x2, y2, z1};
  setVertexPointer(vertices);
  if (axes) {
    float colors[24 * 4];
    for (int v = 0; v < 24; v++) {
      // Two vertices form an edge, and the vertex table starts with the x, y and z edges of the
      // minimum corner: vertices 0 and 1 are red, 2 and 3 green, 4 and 5 blue. Reordering the
      // table would move the colours.
      const int segment = v / 2;
      colors[4 * v + 0] = segment == 0 ? 1.0f : 0.0f;
      colors[4 * v + 1] = segment == 1 ? 1.0f : 0.0f;
      colors[4 * v + 2] = segment == 2 ? 1.0f : 0.0f;
      colors[4 * v + 3] = 1;
    }
    setColorPointer(colors);
    draw(1, 0, 24);
    setColorPointer(nullptr);
  } else {
    draw(1, 0, 24);
  }
  setVertexPointer(nullptr);
  set(1, true);
}

void GL::drawSquare(const Box& box, Color color) {
  set(1, false);
  const float x1 = (float)trunc(box.p1.x), y1 = (float)trunc(box.p1.y);
  const float x2 = (float)trunc(box.p2.x), y2 = (float)trunc(box.p2.y);
  // Four edges as separate line pairs, running round the rectangle from (x1, y1) and back to it.
  const float vertices[8 * 3] = {x1, y1, 0, x2, y1, 0, x2, y1, 0, x2, y2, 0,
                                 x2, y2, 0, x1, y2, 0, x1, y2, 0, x1, y1, 0};
  float colors[8 * 4];
  for (int v = 0; v < 8; v++) {
    colors[4 * v + 0] = color.r;
    colors[4 * v + 1] = color.g;
    colors[4 * v + 2] = color.b;
    colors[4 * v + 3] = color.a;
  }
  setVertexPointer(vertices);
  setColorPointer(colors);
  draw(1, 0, 8);
  setColorPointer(nullptr);
  setVertexPointer(nullptr);
  set(1, true);
}

// The four corners' entries of width floats each, in the triangle order 0 1 2 0 2 3.
static void ExpandQuad(const float* corners, int width, float* out) {
  // Corners 0 and 2 appear in both triangles. With width 3, output vertex 4 takes corner 2, so
  // floats 6 to 8 are copied to 12 to 14.
  static const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int v = 0; v < 6; v++)
    for (int c = 0; c < width; c++) out[v * width + c] = corners[order[v] * width + c];
}

void GL::drawQuad(const float* corners, const float* normals, const float* colors,
                  const float* texCoords, int texComponents) {
  // Sized for six expanded vertices: 6 * 3 floats for positions and normals, 6 * 4 for colours,
  // and 6 * 3 for the larger of the two accepted texture widths. They must outlive the draw call
  // below.
  float vertexArray[18], normalArray[18], colorArray[24], texArray[18];
  if (corners) {
    ExpandQuad(corners, 3, vertexArray);
    setVertexPointer(vertexArray);
  }
  if (normals) {
    ExpandQuad(normals, 3, normalArray);
    setNormalPointer(normalArray);
  }
  if (colors) {
    ExpandQuad(colors, 4, colorArray);
    setColorPointer(colorArray);
  }
  if (texCoords) {
    if (texComponents == 2 || texComponents == 3) {
      ExpandQuad(texCoords, texComponents, texArray);
      setTexCoordPointer(texArray, texComponents);
    }
    draw(2, 0, 6);
    setTexCoordPointer(nullptr, 0);
  } else {
    draw(2, 0, 6);
  }
  if (colors) setColorPointer(nullptr);
  if (normals) setNormalPointer(nullptr);
  if (corners) setVertexPointer(nullptr);
}

void GL::drawCylinder(Point a, Point b, double radius, int subdivisions) {
  float dx = (float)(b.x - a.x), dy = (float)(b.y - a.y), dz = (float)(b.z - a.z);
  float length, angle;
  // The tube is built along +z and then turned by the angle between +z and b - a, about an axis
  // perpendicular to both. For a difference of (0, 3, 4) the length is 5, the angle about 36.87
  // degrees and the axis (-12, 0, 0).
  if (dz != 0) {
    length = sqrtf(dx * dx + dy * dy + dz * dz);
    angle = (float)(acosf(dz / length) * degrees_per_radian);
    // A negative dz also flips the axis passed to glRotatef, which is scaled by dz; negating the
    // angle cancels that flip.
    if (dz < 0) angle = -angle;
  } else {
    length = sqrtf(dx * dx + dy * dy + 1e-8f);
    // A horizontal tube needs a non-zero dz, because the axis is multiplied by it. For dx = 3 the
    // axis becomes (0, 0.0003, 0) and the angle practically 90 degrees; the 1e-8 in the length is
    // this dz squared.
    dz = 0.0001f;
    angle = (float)(acosf(dz / length) * degrees_per_radian);
  }
  GLUquadric* quadric = gluNewQuadric();
  gluQuadricNormals(quadric, GLU_SMOOTH);
  glPushMatrix();
  glTranslatef((float)a.x, (float)a.y, (float)a.z);
  if (dx == 0 && dy == 0 && dz < 0)
    glRotatef(180, 1, 0, 0);  // straight down: the rotation axis below would be null
  else
    glRotatef(angle, -dy * dz, dx * dz, 0);
  gluQuadricOrientation(quadric, GLU_OUTSIDE);
  // Runs from z = 0 to length in the rotated frame, so from a to b, with one stack and no end
  // caps.
  gluCylinder(quadric, radius, radius, length, subdivisions, 1);
  glPopMatrix();
  gluDeleteQuadric(quadric);
}

void GL::drawSphere(Point centre, double radius, int subdivisions) {
  GLUquadric* quadric = gluNewQuadric();
  gluQuadricNormals(quadric, GLU_SMOOTH);
  glPushMatrix();
  glTranslatef((float)centre.x, (float)centre.y, (float)centre.z);
  gluSphere(quadric, radius, subdivisions, subdivisions);
  glPopMatrix();
  gluDeleteQuadric(quadric);
}

// ---------------------------------------------------------------- text

void GL::drawText(GL_text label) {
  if (!font) return;
  // A font that failed to load has no face: its calls would crash, so its text measures and
  // draws nothing while the other steps still run.
  const bool loaded = font->Error() == 0;
  FTBBox bounds;
  if (loaded) {
    font->FaceSize(label.fontSize, 72);
    bounds = font->BBox(label.text.c_str());
  }
  const double lx = bounds.Lower().X(), ly = bounds.Lower().Y();
  const double ux = bounds.Upper().X(), uy = bounds.Upper().Y();
  // With x 100 and a text 40 wide, align 0 gives 100, align 1 gives 80 and align 2 gives 60; align
  // -1 gives 120.
  const int px = (int)((float)label.x - (float)label.align * ((float)(ux - lx) * 0.5f));

  if (label.drawBackground) {
    // Five units of margin are added on each side: for px 80 and bounds from 0 to 40 the box spans
    // 75 to 125.
    const float left = (float)(px + lx - 5), right = (float)(px + ux + 5);
    const float bottom = (float)(label.y + ly + 5), top = (float)(label.y - uy - 5);
    const float corners[12] = {left, bottom, 0, right, bottom, 0, right, top, 0, left, top, 0};
    const Color& c = label.backgroundColor;
    const float colors[16] = {c.r, c.g, c.b, c.a, c.r, c.g, c.b, c.a,
                              c.r, c.g, c.b, c.a, c.r, c.g, c.b, c.a};
    drawQuad(corners, nullptr, colors, nullptr, 0);
  }

  int py = label.y;
  if (label.shiftDown) {
    float height = (float)(uy - ly);
    // With y 200 and a height of 20, the text goes to 180, or to 170 when align is -1.
    if (label.align == -1) height = 1.5f * height;
    py = (int)((float)label.y - height);
  }
  // Must come after the box, whose colour array leaves the current colour undefined, and before
  // glRasterPos2i, which latches the current colour for the pixmaps that follow.
  setColor(label.color);
  glRasterPos2i(px, py);
  if (loaded) font->Render(label.text.c_str(), -1, FTPoint(), FTPoint(), FTGL::RENDER_ALL);
}

}  // namespace PelyxCpp
