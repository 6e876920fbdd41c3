#version 330 core
// The vertex stage of the font bake shaders: the page is drawn once as one quad; position through the
// world-view-projection matrix (a type-1 shader: the matrices come transposed, so points multiply
// them from the left), colour and texture coordinate passed on.
layout(std140) uniform qv_MatrixBlock { mat4 qv_Matrices[5]; };
in vec3 in_POSITION0;
in vec4 in_COLOR0;
in vec2 in_TEXCOORD0;
out vec2 v_uv;
out vec4 v_colour;
void main() {
  gl_Position = vec4(in_POSITION0, 1.0) * qv_Matrices[4];
  v_uv = in_TEXCOORD0;
  v_colour = in_COLOR0;
}
