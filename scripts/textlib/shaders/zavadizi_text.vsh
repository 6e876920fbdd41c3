#version 330 core
// The vertex stage of both text shaders (standard and MSDF). What the text vertex and the uniforms
// carry, and what this stage makes of them:
//
// Vertex (44 bytes): in_POSITION0 = corner x, corner y, packed index (character index x 1000 + line
// within the page; exact in a float up to about 16,777 characters a page); for a curved model x is the
// curve parameter t and y the quad centre's y. in_NORMAL0 = x offset from the corner to the quad
// centre, sprite data (4096 x floor(1024 x image speed) + 64 x frame count + image index, each field
// kept inside its bounds by the writer: a count of 64 comes as 0), effect flags + 2048 x the glyph's
// place on the page (counted from the page's first glyph whatever order a shuffled animation gives
// the character index; held at 8191). in_COLOR0 = the colour. in_TEXCOORD0 = u, v. in_COLOR1 = glyph
// scale, y offset from the corner to the quad centre.
//
// Sprite frames (bit 0 of the effect flags): the writer lays one quad per frame on the same spot;
// the quad whose image index, modulo the frame count, equals floor(u_fTime x image speed) modulo the
// frame count is drawn, the others collapse to nothing. All animated sprites of one speed and frame
// count run in step; a sprite without bit 0 is one quad, always drawn.
//
// Effects (bits 1 to 10 of the flags) and their entries of "u_aDataFields" (21 floats, sent as six
// vec4, entry i in component i % 4 of element i / 4):
// Movements (wave, shake, wheel) are multiplied by the glyph's scale.
//   1 wave: 0 amplitude (pixels), 1 frequency (characters a cycle), 2 speed (cycles a time unit);
//   2 shake: 3 amplitude, 4 speed;  3 rainbow: 5 weight, 6 speed;  4 wobble: 7 angle (degrees),
//   8 frequency;  5 pulse: 9 scale, 10 speed;  6 wheel: 11 amplitude, 12 frequency, 13 speed;
//   7 cycle: 14 speed, 15 saturation, 16 value (0 to 255), the four hues packed in the colour bytes;
//   8 jitter: 17 smallest scale, 18 largest scale, 19 speed;  9 blink: hidden while "u_fBlinkState"
//   is 0;  10 slant: 20 the slant of the glyph's top edge, as a fraction of its height.
// Gradient ("u_vGradient"): the glyph's bottom corners blend towards that colour by its alpha. Skew
// ("u_vSkew"): corners move by skew x times their height above the centre, y likewise. Flash
// ("u_vFlash"): the colour blends towards the flash colour by its alpha. Region highlight
// ("u_vRegionActive" the first and last glyph of the active region, counted on the page;
// "u_vRegionColour"): the glyphs whose place on the page is in that range blend towards the colour
// by its alpha. Blend ("u_vColourBlend"): every colour is multiplied by it.
// Curve ("u_aBezier", two vec4, the first six components x1, y1, x2, y2, x3, y3 of a cubic starting
// at the origin; all zero when no curve): the quad's centre is placed at B(t) plus its centre y along
// the curve's normal, and the quad turns with the tangent.
// Typewriter ("u_iTypewriterMethod" 0: everything shows; 1 to 14 type in with that easing curve; 15
// on type out with the curve of the method less 15): each of the three windows of
// "u_fTypewriterWindowArray" (head, tail) has passed a glyph fully when the glyph is behind its tail,
// not at all when it is at or past its head, and in between by where the glyph stands between head
// and tail. A tail is taken no further behind its head than "u_fTypewriterSmoothness", so a reveal
// count with a smoothness of 0 shows its glyphs whole. The furthest any window has passed a glyph is
// how far it has entered (typing in) or left (typing out). That fraction runs through the method's
// curve: the curve moves the glyph from "u_vTypewriterStartPos", "u_vTypewriterStartScale" and
// "u_fTypewriterStartRotation" to its place, and its alpha fades in over the first
// "u_fTypewriterAlphaDuration" of it (0 to 1). Typing out runs a glyph's entry backwards. The tick
// moves every tail to its head, so once it has, the glyphs behind every head are fully shown (typed
// in) or hidden (typed out). Positions are glyphs, or lines with "u_iTypewriterUseLines"; with
// "u_iTypewriterCharMax" typing out counts from the last position.
layout(std140) uniform qv_MatrixBlock { mat4 qv_Matrices[5]; };
layout(std140) uniform zavadizi_text_vertex {
  float u_fTime;
  float u_fBlinkState;
  vec4 u_vColourBlend;
  vec4 u_vGradient;
  vec2 u_vSkew;
  vec4 u_vFlash;
  vec2 u_vRegionActive;
  vec4 u_vRegionColour;
  vec4 u_aDataFields[6];
  vec4 u_aBezier[2];
  int u_iTypewriterUseLines;
  int u_iTypewriterMethod;
  int u_iTypewriterCharMax;
  vec4 u_fTypewriterWindowArray[2];
  float u_fTypewriterSmoothness;
  vec2 u_vTypewriterStartPos;
  vec2 u_vTypewriterStartScale;
  float u_fTypewriterStartRotation;
  float u_fTypewriterAlphaDuration;
};
in vec3 in_POSITION0;
in vec3 in_NORMAL0;
in vec4 in_COLOR0;
in vec2 in_TEXCOORD0;
in vec2 in_COLOR1;
out vec2 v_uv;
out vec4 v_colour;

// The typewriter's easing curves, 0 at p = 0 and 1 at p = 1: 1 linear; 2 to 5 quadratic, cubic,
// quartic and quintic, slowing towards the end; 6 sine; 7 exponential; 8 circular; 9 overshooting
// and settling back; 10 elastic; 11 bouncing; 12 and 13 quadratic and cubic, speeding up; 14
// smooth at both ends; any other number moves linearly. Method 0 typing out (15) has no curve: a
// glyph shows until a window passes it.
float Ease(int method, float p) {
  float q = 1.0 - p;
  switch (method) {
    case 2: return 1.0 - q * q;
    case 3: return 1.0 - q * q * q;
    case 4: return 1.0 - q * q * q * q;
    case 5: return 1.0 - q * q * q * q * q;
    case 6: return sin(p * 1.5707963);
    case 7: return p >= 1.0 ? 1.0 : 1.0 - exp2(-10.0 * p);
    case 8: return sqrt(max(1.0 - q * q, 0.0));
    case 9: return 1.0 - 2.70158 * q * q * q + 1.70158 * q * q;
    case 10: return p <= 0.0 ? 0.0 : p >= 1.0 ? 1.0 : exp2(-10.0 * p) * sin((p * 10.0 - 0.75) * 2.0943951) + 1.0;
    case 11: {
      float x = p;
      if (x < 1.0 / 2.75) return 7.5625 * x * x;
      if (x < 2.0 / 2.75) { x -= 1.5 / 2.75; return 7.5625 * x * x + 0.75; }
      if (x < 2.5 / 2.75) { x -= 2.25 / 2.75; return 7.5625 * x * x + 0.9375; }
      x -= 2.625 / 2.75;
      return 7.5625 * x * x + 0.984375;
    }
    case 12: return p * p;
    case 13: return p * p * p;
    case 14: return p * p * (3.0 - 2.0 * p);
  }
  return p;
}
float Window(int i) { return u_fTypewriterWindowArray[i / 4][i % 4]; }

float Field(int i) { return u_aDataFields[i / 4][i % 4]; }
float Bez(int i) { return u_aBezier[i / 4][i % 4]; }
bool Bit(int flags, int bit) { return ((flags >> bit) & 1) != 0; }
vec2 Rotate(vec2 v, float a) { return vec2(v.x * cos(a) - v.y * sin(a), v.x * sin(a) + v.y * cos(a)); }
vec3 Hsv(float h, float s, float v) {
  vec3 k = clamp(abs(mod(h * 6.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
  return v * mix(vec3(1.0), k, s);
}

void main() {
  int flagWord = int(in_NORMAL0.z + 0.5);
  int flags = flagWord & 2047;
  float place = float(flagWord >> 11);  // the glyph's place on the page
  float packedIndex = in_POSITION0.z;
  float character = floor(packedIndex / 1000.0);
  vec2 toCentre = vec2(in_NORMAL0.x, in_COLOR1.y);
  vec2 corner = in_POSITION0.xy;
  vec2 offset = -toCentre;  // the corner relative to the quad's centre
  vec2 centre = corner + toCentre;
  float angle = 0.0;
  vec4 colour = in_COLOR0;

  // Sprite frames.
  float alive = 1.0;
  if (Bit(flags, 0)) {
    float data = in_NORMAL0.y;
    float speed = floor(data / 4096.0) / 1024.0;
    float frames = floor(mod(data, 4096.0) / 64.0);
    if (frames == 0.0) frames = 64.0;  // a count of 64 fills its field and comes as 0
    float image = mod(data, 64.0);
    if (mod(image, frames) != mod(floor(u_fTime * speed), frames)) alive = 0.0;
  }

  float t = u_fTime;
  float scale = in_COLOR1.x;  // movements are in the glyph's own scale
  if (Bit(flags, 1)) centre.y += scale * Field(0) * sin(6.2831853 * (character / max(Field(1), 1e-6) + t * Field(2)));
  if (Bit(flags, 2)) centre += scale * Field(3) * vec2(sin(t * Field(4) * 97.0 + character * 13.0), cos(t * Field(4) * 89.0 + character * 7.0));
  if (Bit(flags, 3)) colour.rgb = mix(colour.rgb, Hsv(fract(character * Field(6) + t * Field(6)), 1.0, 1.0), Field(5));
  if (Bit(flags, 4)) angle += radians(Field(7)) * sin(t * Field(8) * 6.2831853);
  if (Bit(flags, 5)) offset *= 1.0 + Field(9) * sin(t * Field(10) * 6.2831853);
  if (Bit(flags, 6)) centre.y += scale * Field(11) * sin(6.2831853 * (character / max(Field(12), 1e-6) + t * Field(13)));
  if (Bit(flags, 7)) {
    vec4 hues = in_COLOR0 * 255.0;  // the four hues come in the colour's bytes
    float phase = fract(t * Field(14) + character * 0.1) * 4.0;
    int k = int(phase);
    float hue = mix(hues[k], hues[(k + 1) % 4], fract(phase)) / 255.0;
    colour = vec4(Hsv(hue, Field(15) / 255.0, Field(16) / 255.0), 1.0);
  }
  if (Bit(flags, 8)) offset *= mix(Field(17), Field(18), 0.5 + 0.5 * sin(t * Field(19) * 37.0 + character * 3.0));
  if (Bit(flags, 9) && u_fBlinkState == 0.0) alive = 0.0;
  if (Bit(flags, 10) && offset.y < 0.0) offset.x += Field(20) * -offset.y * 2.0;

  // Effects of the element.
  if (offset.y > 0.0) colour = mix(colour, vec4(u_vGradient.rgb, colour.a), u_vGradient.a);
  offset += vec2(u_vSkew.x * -offset.y, u_vSkew.y * -offset.x);
  colour.rgb = mix(colour.rgb, u_vFlash.rgb, u_vFlash.a);
  if (place >= u_vRegionActive.x && place <= u_vRegionActive.y)
    colour.rgb = mix(colour.rgb, u_vRegionColour.rgb, u_vRegionColour.a);
  colour *= u_vColourBlend;

  // Typewriter (see the top of the file).
  if (u_iTypewriterMethod != 0) {
    bool typingOut = u_iTypewriterMethod >= 15;
    int method = typingOut ? u_iTypewriterMethod - 15 : u_iTypewriterMethod;
    float index = u_iTypewriterUseLines != 0 ? packedIndex - 1000.0 * character : character;
    if (typingOut && u_iTypewriterCharMax > 0) index = float(u_iTypewriterCharMax) - 1.0 - index;
    float passed = 0.0;
    for (int w = 0; w < 6; w += 2) {
      float head = Window(w), tail = min(max(Window(w + 1), head - max(u_fTypewriterSmoothness, 0.0)), head);
      if (index < head) passed = max(passed, index < tail ? 1.0 : (head - index) / (head - tail));
    }
    float entered = typingOut ? 1.0 - passed : passed;
    float eased, alpha;
    if (method == 0) {
      eased = entered >= 1.0 ? 1.0 : 0.0;
      alpha = eased;
    } else {
      eased = Ease(method, entered);
      float fade = clamp(u_fTypewriterAlphaDuration, 0.0, 1.0);
      float faded = fade > 0.0 ? clamp(entered / fade, 0.0, 1.0) : (entered > 0.0 ? 1.0 : 0.0);
      alpha = clamp(Ease(method, faded), 0.0, 1.0);
    }
    colour.a *= alpha;
    offset = offset * mix(u_vTypewriterStartScale, vec2(1.0), eased);
    offset = Rotate(offset, radians(u_fTypewriterStartRotation) * (1.0 - eased));
    centre += u_vTypewriterStartPos * (1.0 - eased);
  }

  // Curve.
  vec2 p1 = vec2(Bez(0), Bez(1)), p2 = vec2(Bez(2), Bez(3)), p3 = vec2(Bez(4), Bez(5));
  if (dot(p1, p1) + dot(p2, p2) + dot(p3, p3) > 0.0) {
    float u = in_POSITION0.x, s = 1.0 - u;
    vec2 point = 3.0 * s * s * u * p1 + 3.0 * s * u * u * p2 + u * u * u * p3;
    vec2 tangent = 3.0 * s * s * p1 + 6.0 * s * u * (p2 - p1) + 3.0 * u * u * (p3 - p2);
    float turn = atan(tangent.y, tangent.x);
    centre = point + Rotate(vec2(0.0, in_POSITION0.y), turn);
    angle += turn;
  }

  vec2 position = centre + Rotate(offset, angle) * alive;
  gl_Position = vec4(position, 0.0, 1.0) * qv_Matrices[4];
  v_uv = in_TEXCOORD0;
  v_colour = colour * vec4(1.0, 1.0, 1.0, alive);
}
