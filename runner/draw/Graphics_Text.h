// Graphics_Text: the text state (current font, alignment), splitting UTF-8 text into lines at line
// breaks and word boundaries, measuring, the four drawing forms of draw_text, and the text blocks
// of sequence text tracks (laid out in a box with wrapping, justification and spacing).
#pragma once
#include <cstdint>

class CFontQV;

// One line of a line list; text points into the list's own UTF-32 buffer.
struct TextBlockLine {
  TextBlockLine* next = nullptr;
  uint32_t* text = nullptr;
  float x = 0, y = 0;
  float wordSpacing = 0;
  float width = 0;
  bool lastOfParagraph = false;
  int32_t wordCount = 0;
};

// A singly linked list of lines over one UTF-32 copy of the text.
class TStringList {
 public:
  TStringList() = default;
  ~TStringList() { Clear(); }
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  void Clear();
  TextBlockLine* Add(uint32_t* text);
  TextBlockLine* head = nullptr;
  TextBlockLine* tail = nullptr;
  int32_t count = 0;
  uint32_t* buffer = nullptr;  // owned
};

void GR_Text_SetFont(int32_t index);
int32_t GR_Text_GetFont();
void GR_Text_SetHAlign(int32_t value);
void GR_Text_SetVAlign(int32_t value);
int32_t GR_Text_GetHAlign();
int32_t GR_Text_GetVAlign();
// Game end: font -1, alignments 0, draw colour and alpha back to their defaults.
void GR_Text_ResetState();
// Runner shutdown: the same after deleting the built-in font.
void GR_Text_Shutdown();
// The drawing font: the current font when it exists, else the built-in font (made when missing;
// null when it cannot be made).
CFontQV* GR_Text_SelectFont();

// Separation and width -1 mean "line height" and "no limit".
void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width);
void GR_Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void GR_Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                             float yscale, float angle);
void GR_Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t width,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, float alpha);
int32_t GR_Text_Width(const char* text, int32_t width);
int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width);
// Splits with the drawing font's advances; a negative width is no limit.
void GR_Text_SplitLines(const char* text, int32_t width, TStringList* lines);

// Text blocks. alignment: low byte 0 left, 1 centre, 2 right, 3 justify; high byte 0 top, 1 middle,
// 2 bottom. outWidth and outHeight may be null.
void GR_Text_LayoutBlock(const char* text, TStringList* block, int32_t boxWidth, int32_t boxHeight, int32_t alignment,
                         bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                         float* outHeight);
void GR_Text_DrawBlock(float x, float y, TStringList* block, float charSpacing);
