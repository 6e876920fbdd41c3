// Draw_Primitives: the draw state every 2D drawing shares (draw colour word, draw alpha, circle
// precision with its unit-circle table, the current drawing depth) and the shapes of the draw
// builtins: points, lines, arrows, rectangles, rounded rectangles, triangles, ellipses, circles,
// buttons, health bars, user-built primitives and clearing.
//
// Shapes write straight into the vertex builder's batch at the current depth, with the 1x1 white
// texture bound so that they share batches with textured quads. "+o" in the comments is the
// primitive offset (1, 1), added as each shape says.
//
// Invariants between calls: the draw alpha byte is the top byte the colour setters put on the draw
// colour; the unit-circle table has precision + 1 entries for the current precision (the last equal
// to the first); the user primitive holds at most kMaxPrimitiveVertices vertices.
#pragma once
#include <cstdint>

// ---- draw state ----
// Start values (colour word 0xFF000000, alpha 1, precision 24, depth 0), and the texture drawers'
// and render state's neighbours filled with this state. Run once at start-up.
void Draw_InitState();
// After the game data is read: the options' draw colour ("@@DrawColour") becomes the draw colour.
void Draw_ApplyOptions();
// Game preparation (second-generation data) and the text-state reset: the draw colour word goes
// back to its default (the options' "@@DrawColour", else 0xFFFFFFFF) and the alpha byte to 255.
void Draw_ResetColour();

void Draw_SetColour(uint32_t colour);    // the draw alpha byte over the colour's low 24 bits
void Draw_SetColourWord(uint32_t word);  // all 32 bits, as given
uint32_t Draw_GetColour();               // the draw colour word
void Draw_SetAlpha(float alpha);         // clamped to 0..1; also the colour word's top byte
float Draw_GetAlpha();
uint32_t Draw_GetAlphaByte();
// Steps around a full circle: at least 4, at most 64, else rounded down to a multiple of 4.
void Draw_SetCirclePrecision(int32_t precision);
void Draw_InitCirclePrecision();
int32_t Draw_GetCirclePrecision();

// The current drawing depth: the z of every 2D vertex.
constexpr float kDepthLimit = 16000.0f;
float ClampDepth(float depth);  // to -16000..16000
void SetCurrentDepth(float depth);
float GR_GetCurrentDepth();

// ---- clearing ----
// Flushes the batch and clears the bound targets: colour to the word, depth to 1, stencil to 0.
void Draw_Clear(uint32_t colourWord);
void Draw_ClearAlpha(uint32_t colour, float alpha);

// ---- shapes (colours 0xBBGGRR; plain forms use the draw colour word, _Colour forms their
// colours under the draw alpha) ----
void Draw_Point(float x, float y);
void Draw_PointColour(float x, float y, uint32_t colour);
void Draw_Line(float x1, float y1, float x2, float y2);
void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2);
void Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1, uint32_t colour2);
void Draw_Arrow(float x1, float y1, float x2, float y2, float size);
// One line strip through count points (x, y pairs), at the current depth in the draw colour and
// alpha, without the primitive offset (path drawing).
void Draw_LineStrip(const float* points, int32_t count);
void Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline);
// Colours of the top-left, top-right, bottom-right and bottom-left corners.
void Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2,
                          uint32_t colour3, uint32_t colour4, bool outline);
void Draw_RoundrectExt(float x1, float y1, float x2, float y2, float xRadius, float yRadius, bool outline);
void Draw_RoundrectColourExt(float x1, float y1, float x2, float y2, float xRadius, float yRadius,
                             uint32_t centreColour, uint32_t edgeColour, bool outline);
void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour1,
                         uint32_t colour2, uint32_t colour3, bool outline);
void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centreColour, uint32_t edgeColour,
                        bool outline);
void Draw_Circle(float x, float y, float radius, bool outline);
void Draw_CircleColour(float x, float y, float radius, uint32_t centreColour, uint32_t edgeColour, bool outline);
void Draw_Button(float x1, float y1, float x2, float y2, bool up);
// direction: 0 (and any other value) left to right, 1 right to left, 2 top to bottom, 3 bottom to top.
void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t backColour, uint32_t minColour,
                    uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack, bool showBorder);

// ---- user primitives ----
constexpr int32_t kMaxPrimitiveVertices = 1001;
// Starts a primitive of a kind (1 point list .. 6 triangle fan) with a texture handle: a ready
// texture id, -1 for none, or a page entry the texture table knows; anything else raises
// "Illegal texture supplied." (the kind is kept and the vertices emptied already).
void Draw_PrimitiveBegin(int32_t kind, int64_t texture);
void Draw_Vertex(float x, float y);
void Draw_VertexColour(float x, float y, uint32_t colour, float alpha);
void Draw_VertexTexture(float x, float y, float u, float v);
void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
// Submits the whole primitives the vertices make (a triangle list's stray one or two vertices,
// a line list's stray one, are left out); the vertices stay for another end.
void Draw_PrimitiveEnd();
