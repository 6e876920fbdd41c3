// IO_InputRecord: the "-record" and "-playback" files of frame records over the visible input.
#include "input/IO_InputRecord.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "data/LoadSave.h"
#include "input/IO_Main.h"

namespace {

constexpr uint32_t kLastCodePoint = 0x10FFFF;

FILE* g_file = nullptr;
bool g_record = false, g_playback = false;
std::string g_name;

// ---- little-endian fields ----
void PutU32(uint8_t*& at, uint32_t v) {
  for (int k = 0; k < 4; ++k) *at++ = uint8_t(v >> (8 * k));
}
uint32_t GetU32(const uint8_t*& at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t(*at++) << (8 * k);
  return v;
}
void PutBytes(uint8_t*& at, const uint8_t* table, size_t n) {
  std::memcpy(at, table, n);
  at += n;
}
void PutI32s(uint8_t*& at, const int32_t* table, int n) {
  for (int k = 0; k < n; ++k) PutU32(at, uint32_t(table[k]));
}

// The 17 fields, in their order, with their sizes.
constexpr size_t kStringBytes = (kIOKeyboardStringMax + 1) * 4;
constexpr size_t kFieldSizes[] = {4,  kStringBytes, 4,  4,  kIOKeyCount, kIOKeyCount, kIOKeyCount, 40, 40,
                                  50, 50,           50, 10, 10,          8,           4,           4};
static_assert(sizeof kFieldSizes / sizeof kFieldSizes[0] == 17);
constexpr size_t FrameSize() {
  size_t n = 0;
  for (size_t s : kFieldSizes) n += s;
  return n;
}
static_assert(FrameSize() == size_t(kInputRecordFrameSize));

void EncodeFrame(uint8_t* out) {
  const IOVisibleState& v = g_IO;
  uint8_t* at = out;
  PutU32(at, v.lastChar);
  // Values after the terminator are written as 0, so equal input gives equal files whatever the
  // string held before.
  bool ended = false;
  for (int32_t k = 0; k <= kIOKeyboardStringMax; ++k) {
    ended = ended || v.keyboardString[k] == 0;
    PutU32(at, ended ? 0 : v.keyboardString[k]);
  }
  PutU32(at, uint32_t(v.lastKey));
  PutU32(at, uint32_t(v.keyboardKey));
  PutBytes(at, v.keyDown, kIOKeyCount);
  PutBytes(at, v.keyReleased, kIOKeyCount);
  PutBytes(at, v.keyPressed, kIOKeyCount);
  PutI32s(at, v.mouseLastButton, kIOMouseDevices);
  PutI32s(at, v.mouseButton, kIOMouseDevices);
  PutBytes(at, v.mouseDown, sizeof v.mouseDown);
  PutBytes(at, v.mouseReleased, sizeof v.mouseReleased);
  PutBytes(at, v.mousePressed, sizeof v.mousePressed);
  PutBytes(at, v.wheelUp, kIOMouseDevices);
  PutBytes(at, v.wheelDown, kIOMouseDevices);
  PutU32(at, uint32_t(v.cursorScreenX));
  PutU32(at, uint32_t(v.cursorScreenY));
  PutU32(at, uint32_t(v.windowMouseX));
  PutU32(at, uint32_t(v.windowMouseY));
}

// Applies field f of a record to the visible state.
void ApplyField(size_t f, const uint8_t* at) {
  IOVisibleState& v = g_IO;
  switch (f) {
    case 0: v.lastChar = GetU32(at); break;
    case 1: {
      // Mended: the record's 1,025th value is not trusted to end the string (the table keeps 1,024
      // code points and its terminator), and values that are no code point are dropped.
      int32_t n = 0;
      for (int32_t k = 0; k < kIOKeyboardStringMax; ++k) {
        const uint32_t c = GetU32(at);
        if (c == 0) break;
        if (c <= kLastCodePoint) v.keyboardString[n++] = c;
      }
      v.keyboardString[n] = 0;
      break;
    }
    case 2: v.lastKey = int32_t(GetU32(at)); break;
    case 3: v.keyboardKey = int32_t(GetU32(at)); break;
    case 4: std::memcpy(v.keyDown, at, kIOKeyCount); break;
    case 5: std::memcpy(v.keyReleased, at, kIOKeyCount); break;
    case 6: std::memcpy(v.keyPressed, at, kIOKeyCount); break;
    case 7:
      for (int32_t d = 0; d < kIOMouseDevices; ++d) v.mouseLastButton[d] = int32_t(GetU32(at));
      break;
    case 8:
      for (int32_t d = 0; d < kIOMouseDevices; ++d) v.mouseButton[d] = int32_t(GetU32(at));
      break;
    case 9: std::memcpy(v.mouseDown, at, sizeof v.mouseDown); break;
    case 10: std::memcpy(v.mouseReleased, at, sizeof v.mouseReleased); break;
    case 11: std::memcpy(v.mousePressed, at, sizeof v.mousePressed); break;
    case 12: std::memcpy(v.wheelUp, at, kIOMouseDevices); break;
    case 13: std::memcpy(v.wheelDown, at, kIOMouseDevices); break;
    case 14:
      v.cursorScreenX = int32_t(GetU32(at));
      v.cursorScreenY = int32_t(GetU32(at));
      break;
    case 15:
      // Device 0 is the window mouse, as the merge keeps it (mouse_x and the mouse pass read it).
      v.windowMouseX = v.deviceX[0] = int32_t(GetU32(at));
      break;
    case 16: v.windowMouseY = v.deviceY[0] = int32_t(GetU32(at)); break;
    default: break;
  }
}

}  // namespace

void IO_InputRecordSetOptions(bool record, bool playback, const char* file) {
  g_record = record;
  g_playback = playback;
  g_name = file != nullptr ? file : "";
}
bool IO_InputRecordRecording() { return g_record; }
bool IO_InputRecordPlaying() { return g_playback; }

void IO_InputRecordOpen() {
  IO_InputRecordClose();
  if (g_playback) {
    g_record = false;
    g_file = LoadSave_OpenCrtFile(g_name.c_str(), "rb");
  } else if (g_record) {
    g_file = LoadSave_OpenCrtFile(g_name.c_str(), "w+b");
  }
  if (g_file != nullptr) std::setvbuf(g_file, nullptr, _IONBF, 0);
}

void IO_InputRecordClose() {
  if (g_file != nullptr) std::fclose(g_file);
  g_file = nullptr;
}

bool IO_InputRecordPlayFrame() {
  if (!g_playback) return false;
  if (g_file == nullptr || std::feof(g_file)) return true;
  // Field by field: a file that ends inside a frame gives the fields it holds whole, then nothing.
  uint8_t field[kStringBytes];
  for (size_t f = 0; f < std::size(kFieldSizes); ++f) {
    if (std::fread(field, 1, kFieldSizes[f], g_file) != kFieldSizes[f]) break;
    ApplyField(f, field);
  }
  return true;
}

void IO_InputRecordFrame() {
  if (!g_record || g_file == nullptr) return;
  uint8_t frame[kInputRecordFrameSize];
  EncodeFrame(frame);
  std::fwrite(frame, 1, sizeof frame, g_file);
  std::fflush(g_file);
}
