#version 330 core
// Font bake, drop shadow: every glyph gets a copy of its shape moved by "u_vShadowDelta" pixels, in
// the colour and alpha of "u_vShadowColor"; the glyph is laid over its shadow ("over" compositing).
layout(std140) uniform zavadizi_bake_shadow { vec2 u_vTexel; vec2 u_vShadowDelta; vec4 u_vShadowColor; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() {
  vec4 glyph = texture(qv_BaseTexture, v_uv);
  float shadow = texture(qv_BaseTexture, v_uv - u_vShadowDelta * u_vTexel).a * u_vShadowColor.a;
  float alpha = glyph.a + shadow * (1.0 - glyph.a);
  vec3 colour = alpha > 0.0 ? (glyph.rgb * glyph.a + u_vShadowColor.rgb * shadow * (1.0 - glyph.a)) / alpha : glyph.rgb;
  out_colour = vec4(colour, alpha) * v_colour;
}
