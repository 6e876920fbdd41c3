#version 330 core
// Font bake, outline 8dir_2px: every glyph gets an outline in "u_vOutlineColor" (red, green and blue, 0 to
// 1), two pixels wide, where a texel one or two texels away in one of the eight directions is covered. The glyph is laid over its outline ("over"
// compositing); the page's empty texels (white, alpha 0) stay as they are where nothing is near.
layout(std140) uniform zavadizi_bake_outline { vec2 u_vTexel; vec3 u_vOutlineColor; };
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() {
  vec4 glyph = texture(qv_BaseTexture, v_uv);
  float cover = 0.0;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int step = 1; step <= 2; ++step)
        cover = max(cover, texture(qv_BaseTexture, v_uv + vec2(dx, dy) * float(step) * u_vTexel).a);
  float alpha = glyph.a + cover * (1.0 - glyph.a);
  vec3 colour = alpha > 0.0 ? (glyph.rgb * glyph.a + u_vOutlineColor * cover * (1.0 - glyph.a)) / alpha : glyph.rgb;
  out_colour = vec4(colour, alpha) * v_colour;
}
