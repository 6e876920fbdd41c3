#version 330 core
// Font bake, outline 4dir: every glyph gets an outline in "u_vOutlineColor" (red, green and blue, 0 to
// 1), one pixel wide, where one of the four axis neighbours one texel away is covered. The glyph is laid over its outline ("over"
// compositing); the page's empty texels (white, alpha 0) stay as they are where nothing is near.
layout(std140) uniform zavadizi_bake_outline { vec2 u_vTexel; vec3 u_vOutlineColor; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() {
  vec4 glyph = texture(qv_BaseTexture, v_uv);
  float cover = 0.0;
  const vec2 kTaps[4] = vec2[4](vec2(1.0, 0.0), vec2(-1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, -1.0));
  for (int i = 0; i < 4; ++i) cover = max(cover, texture(qv_BaseTexture, v_uv + kTaps[i] * u_vTexel).a);
  float alpha = glyph.a + cover * (1.0 - glyph.a);
  vec3 colour = alpha > 0.0 ? (glyph.rgb * glyph.a + u_vOutlineColor * cover * (1.0 - glyph.a)) / alpha : glyph.rgb;
  out_colour = vec4(colour, alpha) * v_colour;
}
