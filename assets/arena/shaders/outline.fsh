#version 330 core
// Placeholder of the text library's outline bake shaders (the library's bake puts its own here):
// takes the page's texel size and the outline colour, and passes the page's texels through.
layout(std140) uniform OutlineParams { vec2 u_vTexel; vec3 u_vOutlineColor; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() {
  vec4 c = texture(qv_BaseTexture, v_uv + u_vTexel * 0.0) * v_colour;
  out_colour = vec4(c.rgb + u_vOutlineColor * 0.0, c.a);
}
