#version 330 core
// Placeholder of the text library's shadow bake shader (the library's bake puts its own here):
// takes the page's texel size, the shadow offset and colour, and passes the page's texels through.
layout(std140) uniform ShadowParams { vec2 u_vTexel; vec2 u_vShadowDelta; vec4 u_vShadowColor; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() {
  vec4 c = texture(qv_BaseTexture, v_uv + u_vTexel * u_vShadowDelta * 0.0) * v_colour;
  out_colour = c + u_vShadowColor * 0.0;
}
