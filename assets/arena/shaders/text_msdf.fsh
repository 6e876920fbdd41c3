#version 330 core
// Placeholder of the text library's MSDF text shader (the library's drawing puts its own here):
// takes the four uniforms the library's MSDF pages set and draws the texels in the vertex colour.
layout(std140) uniform MsdfParams { vec2 u_vTexel; float u_fMSDFRange; float u_fMSDFThicknessOffset; float u_fSecondDraw; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() {
  float unused = (u_vTexel.x + u_fMSDFRange + u_fMSDFThicknessOffset + u_fSecondDraw) * 0.0;
  out_colour = texture(qv_BaseTexture, v_uv) * v_colour + vec4(unused);
}
