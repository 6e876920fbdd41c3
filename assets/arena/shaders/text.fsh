#version 330 core
// Placeholder of the text library's standard text shader (the library's drawing puts its own
// here): draws the glyph texels in the vertex colour.
uniform sampler2D qv_BaseTexture;
in vec2 v_uv;
in vec4 v_colour;
out vec4 out_colour;
void main() { out_colour = texture(qv_BaseTexture, v_uv) * v_colour; }
