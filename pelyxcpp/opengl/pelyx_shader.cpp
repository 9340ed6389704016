/*
 * Builds a GLSL program on first use and sets its uniforms by name. The constructor only stores
 * the sources; bind compiles both, links them and makes the program current, and later binds reuse
 * the stored program name. The uniform setters look the name up in this program but write to
 * whichever program is current, so they belong between bind and unbind. Each path into OpenGL from
 * an instance first asks GL whether version 2.0 was found.
 */
#include "pelyx_shader.h"

#include <GL/glew.h>
#include <stdio.h>
#include <string.h>

#include "pelyx_gl.h"

namespace PelyxCpp {

static const int compile_log_bytes = 256;

Shader::Shader(const String& vertexSource, const String& fragmentSource)
    : vertexShaderId(0),
      vertexSource(vertexSource),
      fragmentShaderId(0),
      fragmentSource(fragmentSource),
      programId(0) {}

Shader::~Shader() {
  // Without OpenGL 2.0 the delete functions are not loaded, and no names can have been created.
  if (!GL::hasOpenGL20()) return;
  if (programId) glDeleteProgram(programId);
  if (vertexShaderId) glDeleteShader(vertexShaderId);
  if (fragmentShaderId) glDeleteShader(fragmentShaderId);
}

void Shader::bind() {
  if (!GL::hasOpenGL20()) return;
  // The program name alone marks the build as done, so sources changed after the first bind have
  // no effect.
  if (!programId) {
    vertexShaderId = compileShader(GL_VERTEX_SHADER, vertexSource);
    fragmentShaderId = compileShader(GL_FRAGMENT_SHADER, fragmentSource);
    programId = createProgram({vertexShaderId, fragmentShaderId});
  }
  glUseProgram(programId);
}

void Shader::unbind() {
  if (GL::hasOpenGL20()) glUseProgram(0);
}

int Shader::location(const String& name) {
  // The result -1 is also what OpenGL gives for a name that is not an active uniform, so the
  // setters need a single test.
  if (!GL::hasOpenGL20() || !programId) return -1;
  return glGetUniformLocation(programId, name.c_str());
}

void Shader::set1b(const String& name, bool value) {
  // GLSL bool uniforms accept integers, with 0 as false.
  set1i(name, value ? 1 : 0);
}

void Shader::set1i(const String& name, int value) {
  const int at = location(name);
  if (at >= 0) glUniform1i(at, value);
}

void Shader::set1f(const String& name, float value) {
  const int at = location(name);
  if (at >= 0) glUniform1f(at, value);
}

void Shader::set2i(const String& name, int a, int b) {
  const int at = location(name);
  if (at >= 0) glUniform2i(at, a, b);
}

void Shader::set2f(const String& name, float a, float b) {
  const int at = location(name);
  if (at >= 0) glUniform2f(at, a, b);
}

void Shader::set3f(const String& name, float a, float b, float c) {
  const int at = location(name);
  if (at >= 0) glUniform3f(at, a, b, c);
}

// The count is in vectors of four floats: a count of 3 reads 12 floats.
void Shader::set4fv(const String& name, int count, const float* vectors) {
  const int at = location(name);
  if (at >= 0) glUniform4fv(at, count, vectors);
}

unsigned int Shader::compileShader(int type, const String& source) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return shader;

  char log[compile_log_bytes];
  memset(log, 0, sizeof(log));
  // One byte is held back and the buffer is zeroed, so the text stays terminated; longer logs are
  // cut.
  glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
  printf("Compilation failed\n %s:\n%s\n", text, log);
  glDeleteShader(shader);
  return 0;
}

unsigned int Shader::createProgram(const std::vector<unsigned int>& shaders) {
  const GLuint program = glCreateProgram();
  for (unsigned int shader : shaders) glAttachShader(program, shader);
  glLinkProgram(program);
  GLint length = 0;
  // The length includes the terminating zero, so a buffer of exactly this size holds the whole
  // log.
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length > 0) {
    std::vector<char> log(length);
    glGetProgramInfoLog(program, length, nullptr, log.data());
    printf("%s\n", log.data());
  }
  return program;
}

}  // namespace PelyxCpp
