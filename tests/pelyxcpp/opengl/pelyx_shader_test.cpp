/*
 * Checks that Shader compiles its sources at the first bind, passes uniform values to the running
 * program, reports compile errors once, and refuses to work when OpenGL 2.0 is not loaded.
 * Uniforms are checked by drawing a quad whose colour depends on the value and reading a pixel
 * back. The refusal test runs in a child process, since the fixture tests load the OpenGL
 * functions into their own.
 */
#include "pelyxcpp/opengl/pelyx_shader.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pelyx_gl_fixture.h"
#include "pelyxcpp/opengl/pelyx_texture.h"

using namespace PelyxCpp;

namespace {

// ftransform applies the fixed-function matrices, so vertices from gl.drawQuad land where they
// would without a shader.
const char* const vertex_source = "void main() { gl_Position = ftransform(); }\n";

}  // namespace

using ShaderTest = GlFixture;

TEST_F(ShaderTest, EachSetterReachesItsUniform) {
  // Two vec4 values in a row. The set4fv shader shows only u[1], so the test fails if just the
  // first one is sent.
  const float pairs[8] = {0, 0, 0, 1, 0.2f, 0.4f, 0.6f, 1};
  const struct {
    const char* what;
    const char* fragment;
    std::function<void(Shader&)> set;
    // Float inputs are multiples of 0.2 because those map to whole bytes: 0.6 * 255 = 153.
    Rgba colour;
  } cases[] = {
      {"set1b", "uniform bool u; void main() { gl_FragColor = u ? vec4(0, 1, 0, 1) : vec4(1); }",
       [](Shader& s) { s.set1b("u", true); }, {0, 255, 0, 255}},
      {"set1i", "uniform int u; void main() { gl_FragColor = vec4(float(u) / 255.0, 0, 0, 1); }",
       [](Shader& s) { s.set1i("u", 51); }, {51, 0, 0, 255}},
      {"set1f", "uniform float u; void main() { gl_FragColor = vec4(0, u, 0, 1); }",
       [](Shader& s) { s.set1f("u", 0.6f); }, {0, 153, 0, 255}},
      {"set2i",
       "uniform ivec2 u; void main() { gl_FragColor = vec4(vec2(u) / 255.0, 0, 1); }",
       [](Shader& s) { s.set2i("u", 102, 204); }, {102, 204, 0, 255}},
      {"set2f", "uniform vec2 u; void main() { gl_FragColor = vec4(0, u, 1); }",
       [](Shader& s) { s.set2f("u", 0.2f, 0.8f); }, {0, 51, 204, 255}},
      {"set3f", "uniform vec3 u; void main() { gl_FragColor = vec4(u, 1); }",
       [](Shader& s) { s.set3f("u", 0.8f, 0.4f, 0.2f); }, {204, 102, 51, 255}},
      {"set4fv", "uniform vec4 u[2]; void main() { gl_FragColor = u[1]; }",
       [&](Shader& s) { s.set4fv("u", 2, pairs); }, {51, 102, 153, 255}},
  };
  const float corners[12] = {0, 0, 0, 256, 0, 0, 256, 256, 0, 0, 256, 0};
  for (const auto& c : cases) {
    SmartPtr<Shader> shader = new Shader(vertex_source, c.fragment);
    testing::internal::CaptureStdout();
    // Binding comes before the setters because the program is built here and uniforms go to the
    // program in use. Its output is captured so that a failed compile can be shown in the
    // assertions.
    shader->bind();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(shader->vertexShaderId, 0u) << c.what << out;
    ASSERT_NE(shader->fragmentShaderId, 0u) << c.what << out;
    c.set(*shader);
    shader->set1f("absent", 1);  // no such uniform: no effect
    clear();
    gl.drawQuad(corners, nullptr, nullptr, nullptr, 0);
    shader->unbind();
    EXPECT_EQ(readFrame().at(128, 128), c.colour) << c.what;
  }
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
}

TEST_F(ShaderTest, CompileErrorIsPrintedAtTheFirstBindOnly) {
  const char* broken = "void main( { gl_FragColor = vec4(1); }\n";
  SmartPtr<Shader> shader = new Shader(vertex_source, broken);
  testing::internal::CaptureStdout();
  shader->bind();
  shader->bind();
  shader->unbind();
  shader->bind();
  const std::string out = testing::internal::GetCapturedStdout();
  // Position 0 means the output starts with this message, followed by the failing source.
  EXPECT_EQ(out.find("Compilation failed\n " + std::string(broken) + ":\n"), 0u) << out;
  // The search starts at 1 to skip the first report; the later binds must not add another.
  EXPECT_EQ(out.find("Compilation failed", 1), std::string::npos) << "compiled once: " << out;
  // A failed stage keeps the id 0, while the vertex shader and the program are still created.
  EXPECT_EQ(shader->fragmentShaderId, 0u);
  EXPECT_NE(shader->vertexShaderId, 0u);
  EXPECT_NE(shader->programId, 0u);
}

// Without any set-up in the process the OpenGL 2.0 entry points are not loaded: every operation
// that would need them refuses instead of calling through a null pointer.
static void UseWithoutOpenGL20() {
  Shader shader(vertex_source, "void main() { gl_FragColor = vec4(1); }");
  shader.bind();
  shader.set3f("u", 1, 2, 3);
  shader.unbind();
  Texture texture;
  const unsigned char bytes[64] = {};
  // The terms run in order and stop at the first one that fails. unbind is the exception that
  // reports true, as the other calls signal refusal with false or null.
  const bool refused = !GL::hasOpenGL20() && shader.programId == 0 &&
                       !texture.setData(8, 1, Point(4, 4, 4), 64, bytes, 0, 0, true) &&
                       !texture.bind(0) && texture.unbind(0) && texture.map() == nullptr &&
                       !Texture::TexImage3d(0, 0, 1, 4, 4, 4, 0, 0, 0, nullptr);
  texture.unmap(nullptr);
  fprintf(stderr, refused ? "all refused\n" : "something ran\n");
  // _exit ends the child without running destructors or exit handlers. The message is already out
  // because stderr is not buffered.
  _exit(refused ? 0 : 1);
}

TEST(ShaderWithoutContextTest, OperationsRefuseWithoutOpenGL20) {
  // The threadsafe style starts the test program afresh for the child, so OpenGL functions loaded
  // by earlier tests in this process are not present there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(UseWithoutOpenGL20(), testing::ExitedWithCode(0), "all refused");
}
