// A GLSL program of one vertex and one fragment source, built at its first bind.
#ifndef PELYXCPP_SHADER_H
#define PELYXCPP_SHADER_H

#include <vector>

#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// Made anywhere; built, bound and destroyed only with the OpenGL context bound. Without
// OpenGL 2.0 (see GL::hasOpenGL20) every operation does nothing and the names stay 0.
class Shader : public RefCountedObject {
 public:
  unsigned int vertexShaderId;    // 0 before the first bind or after a failed compile
  String vertexSource;
  unsigned int fragmentShaderId;  // 0 as above
  String fragmentSource;
  unsigned int programId;         // 0 until the first bind, which builds the program once

  // No OpenGL call.
  Shader(const String& vertexSource, const String& fragmentSource);
  // Deletes the shader objects and the program.
  ~Shader() override;

  // Compiles and links on the first call, then makes the program current. A program whose
  // compile or link failed is not built again; OpenGL refuses to make it current.
  void bind();
  // Makes the fixed-function pipeline current.
  void unbind();

  // Each looks name up in the program and sets it in the current program: the shader must be
  // bound. An unknown name, or a shader never bound, has no effect.
  void set1b(const String& name, bool value);
  void set1i(const String& name, int value);
  void set1f(const String& name, float value);
  void set2i(const String& name, int a, int b);
  void set2f(const String& name, float a, float b);
  void set3f(const String& name, float a, float b, float c);
  void set4fv(const String& name, int count, const float* vectors);

  // The compiled shader's name, or 0 after printing "Compilation failed" with the source and
  // the compiler's log to standard output.
  static unsigned int compileShader(int type, const String& source);
  // The program of the shaders, attached in order and linked, whether or not the link
  // succeeded; a non-empty link log is printed to standard output.
  static unsigned int createProgram(const std::vector<unsigned int>& shaders);

 private:
  int location(const String& name);
};

}  // namespace PelyxCpp

#endif
