#version 330 core
// Font bake without an effect: the page's texels as they are, so that a bake with no room around the
// glyphs draws like its source. It takes the page's texel size as every bake shader does, and adds
// nothing of it.
layout(std140) uniform zavadizi_bake_passthrough { vec2 u_vTexel; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() { out_colour = texture(qv_BaseTexture, v_uv + u_vTexel * 0.0) * v_colour; }
