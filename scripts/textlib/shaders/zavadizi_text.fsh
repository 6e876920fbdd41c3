#version 330 core
// The standard text shader's pixel stage: the glyph's texels in the colour the vertex stage worked
// out (effects, gradient, flash, region highlight, blend; see zavadizi_text.vsh for what each input
// carries). Glyphs of standard fonts are drawn straight from their texture page.
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() { out_colour = texture(qv_BaseTexture, v_uv) * v_colour; }
