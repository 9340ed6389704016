// What the renders of uploaded samples share: the vertex program, taking a new publication, the
// sample and palette uploads and the inputs of their fragment programs.
#ifndef PELYXCPP_RENDER_TEXTURE_H
#define PELYXCPP_RENDER_TEXTURE_H

#include "pelyx_palette.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/opengl/pelyx_shader.h"
#include "pelyxcpp/opengl/pelyx_texture.h"

namespace PelyxCpp {

// GLSL 1.10: texture-coordinate set 0 passed on, the clip vertex in eye coordinates (so that
// user clip planes apply) and the fixed-function position.
extern const char* const textured_vertex_source;

// With data locked: false when data's version pair equals (number, deltah); otherwise stores
// the pair there and answers true.
bool TakeNewVersion(const QueryData& data, int& number, int& deltah);
// With data locked: uploads its samples into field as ndtype components, verbose, with the
// published range. Bytes reach the shaders as value / 255, so their range goes in as range / 255.
bool UploadSamples(Texture& field, const QueryData& data, int ndtype);
// Under data's mutex: false when its version pair equals (number, deltah); otherwise stores the
// pair there, refuses samples of more than one component and uploads the others into field,
// false when refused; true with data's position copied into transform.
bool TakeOneComponent(QueryData& data, int& number, int& deltah, Texture& field,
                      Matrix& transform);
// The palette's table as a 1-D texture of 256 RGBA texels.
bool UploadPalette(Texture& lut, const Palette& palette);
// In the bound program: texture_field on unit 0, texture_lut on unit 1, and Min and Max the
// value range of field.
void SetProgramInputs(Shader& shader, const Texture& field);

}  // namespace PelyxCpp

#endif
