#version 330 core
// Placeholder of a text library bake shader (the library's bake puts its own here): takes the
// page's texel size and passes the page's texels through.
layout(std140) uniform BakeParams { vec2 u_vTexel; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() { out_colour = texture(qv_BaseTexture, v_uv + u_vTexel * 0.0) * v_colour; }
