#version 330 core
// The MSDF text shader's pixel stage (its vertex stage is zavadizi_text.vsh, which fixes the vertex,
// the effects, the curve and the typewriter uniforms). What this stage fixes:
// - the edge: the median of the atlas's three channels, 0.5 at the outline; "u_fMSDFRange" is the
//   font's pixel range times the element's feather thickness, "u_vTexel" the texel size, so the
//   distance in screen pixels is (median - 0.5 + "u_fMSDFThicknessOffset") x the range over the
//   texels a screen pixel covers; coverage is that distance clamped to 0..1 (at least one output
//   pixel of the "u_vOutputSize" output wide);
// - the border ("u_vBorderColour", "u_fBorderThickness" in pixels of the range): drawn outside the
//   glyph, under it;
// - the shadow ("u_vShadowColour" with its alpha, "u_vShadowOffsetAndSoftness": x and y offset in
//   texels, softness in pixels of the range): the glyph's shape again, offset and softened, under
//   everything;
// - "u_fSecondDraw": 0 on the first draw (shadow, border and glyph); 1 on the second draw of texts
//   that need one (joined scripts), which draws the glyph alone over the first.
uniform sampler2D qv_BaseTexture;
layout(std140) uniform zavadizi_text_msdf {
  vec2 u_vTexel;
  float u_fMSDFRange;
  float u_fMSDFThicknessOffset;
  float u_fSecondDraw;
  vec3 u_vShadowOffsetAndSoftness;
  vec4 u_vShadowColour;
  vec3 u_vBorderColour;
  float u_fBorderThickness;
  vec2 u_vOutputSize;
};
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;

float Median(vec3 c) { return max(min(c.r, c.g), min(max(c.r, c.g), c.b)); }
// Signed distance in screen pixels at uv: positive inside.
float Distance(vec2 uv) {
  vec2 perPixel = max(fwidth(uv) / max(u_vTexel, vec2(1e-9)), vec2(1e-6));
  float screenRange = max(u_fMSDFRange / max(perPixel.x, perPixel.y), 1.0 / max(max(u_vOutputSize.x, u_vOutputSize.y), 1.0));
  return (Median(texture(qv_BaseTexture, uv).rgb) - 0.5 + u_fMSDFThicknessOffset) * screenRange;
}
void main() {
  float inside = Distance(v_uv);
  vec4 glyph = vec4(v_colour.rgb, v_colour.a * clamp(inside + 0.5, 0.0, 1.0));
  if (u_fSecondDraw > 0.5) {
    out_colour = glyph;
    return;
  }
  float border = clamp(inside + u_fBorderThickness + 0.5, 0.0, 1.0) * step(0.0001, u_fBorderThickness);
  vec4 under = vec4(u_vBorderColour, v_colour.a * border);
  vec2 shadowUv = v_uv - u_vShadowOffsetAndSoftness.xy * u_vTexel;
  float softness = max(u_vShadowOffsetAndSoftness.z, 0.0) + 1.0;
  float shadow = clamp((Distance(shadowUv) + u_fBorderThickness) / softness + 0.5, 0.0, 1.0);
  vec4 back = vec4(u_vShadowColour.rgb, u_vShadowColour.a * v_colour.a * shadow);
  // Border over shadow, glyph over both.
  vec4 c = back;
  c = vec4(mix(c.rgb, under.rgb, under.a), under.a + c.a * (1.0 - under.a));
  out_colour = vec4(mix(c.rgb, glyph.rgb, glyph.a), glyph.a + c.a * (1.0 - glyph.a));
}
