// IO_VirtualKeys: the virtual-key table, its per-frame hit test over the touch table, its drawing
// over the vertex builder, its saved-game block and its builtins.
#include "input/IO_VirtualKeys.h"

#include <bitset>
#include <cstring>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "data/IBuffer.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/VertexBuilderM.h"
#include "input/IO_Main.h"
#include "input/Tandry_Functions.h"

namespace {

// The slots hit by a touch this frame and the previous one: one bit per slot, so every slot of
// the table can be hit (not only the first 32).
using HitSet = std::bitset<kVirtualKeySlots>;

VirtualKeyRecord* g_keys = nullptr;
// The loops and the handle check go by this, not by the 128 slots allocated: a load can leave it
// smaller, and 0 means there is no table.
int32_t g_count = 0;
HitSet g_previousHits;

constexpr uint32_t kKeyColour = 0xFFFFFFFFu;
constexpr float kKeyDepth = 0.5f;
constexpr int32_t kVerticesPerKey = 6;
// Must match the number of values IO_SaveVirtualKeys lists after flags and slot, as the loader
// reads this many for each slot.
constexpr int32_t kSavedValuesPerKey = 10;

// Handed to the vertex builder as raw memory, so the field order matters as much as the 24 bytes;
// the assertion below catches only a change in size.
struct KeyVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(KeyVertex) == kVertexFormatTextured);

bool InUse(const VirtualKeyRecord& k) { return (k.flags & kVirtualKeyInUse) != 0; }

// Sets the key's or button's entry of one table; codes outside 0..255 and buttons outside 1..5
// of a code-0 key touch nothing.
void Mark(const VirtualKeyRecord& k, uint8_t* keyTable, uint8_t* mouseTable) {
  // A nonzero key code wins over the button. With code 0, button 3 sets entry 2, while button 0,
  // which a newly added key has, sets nothing.
  if (k.keyCode > 0 && k.keyCode < kIOKeyCount) {
    keyTable[k.keyCode] = 1;
  } else if (k.keyCode == 0 && k.button >= 1 && k.button <= kIOMouseButtons) {
    mouseTable[k.button - 1] = 1;  // device 0
  }
}

// Reads the block's values checked against the used bytes.
class BlockReader {
 public:
  explicit BlockReader(IBuffer* b) : b_(b) {}
  bool Int32(int32_t* out) { return Take(out, 4); }
  bool Int16(int16_t* out) { return Take(out, 2); }

 private:
  // The sum is taken in 64 bits so that a position near the int32 limit cannot wrap and pass the
  // test. A refused read leaves the position alone; a successful one moves the buffer's own
  // position.
  bool Take(void* out, int32_t n) {
    if (b_->m_Position < 0 || int64_t(b_->m_Position) + n > b_->m_UsedSize) return false;
    std::memcpy(out, b_->m_pData + b_->m_Position, size_t(n));
    b_->m_Position += n;
    return true;
  }
  IBuffer* b_;
};

// The handle of delete, hide and show: 1..count, else the runtime error.
VirtualKeyRecord* HandleArg(const RValue* args) {
  // Handle 1 is slot 0. Callers do nothing on null, so a bad handle changes no key.
  const int32_t handle = Code_GetArgInt32(args, 0);
  if (handle < 1 || handle > g_count || g_keys == nullptr) {
    Code_ReportError("Illegal virtual key handle");
    return nullptr;
  }
  return &g_keys[handle - 1];
}

void F_VirtualKeyAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue_InitReal(result, IO_AddVirtualKey(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1),
                                           Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3),
                                           Code_GetArgInt32(args, 4)));
}
void F_VirtualKeyDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // Clears the shown bit along with the in-use bit, so the key also stops being drawn and its slot
  // can be handed out again.
  if (VirtualKeyRecord* k = HandleArg(args)) k->flags = 0;
}
void F_VirtualKeyShow(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (VirtualKeyRecord* k = HandleArg(args)) k->flags |= kVirtualKeyShown;
}
void F_VirtualKeyHide(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // Only the drawing stops: flags 3 become 1, and the hidden key still reacts to touches. The cast
  // is there because ~ widens its operand to int.
  if (VirtualKeyRecord* k = HandleArg(args)) k->flags &= uint16_t(~kVirtualKeyShown);
}

}  // namespace

// A second call keeps the memory but wipes every key and brings the count back to 128, even after
// a load that shrank it.
void IO_AllocVirtualKeys() {
  if (g_keys == nullptr) g_keys = static_cast<VirtualKeyRecord*>(QV_CALLOC(sizeof(VirtualKeyRecord) * kVirtualKeySlots));
  g_count = kVirtualKeySlots;
  for (int32_t k = 0; k < kVirtualKeySlots; ++k) {
    g_keys[k] = VirtualKeyRecord{};
    g_keys[k].slot = int16_t(k);
  }
  g_previousHits.reset();
}

void IO_FreeVirtualKeys() {
  if (g_keys != nullptr) MemoryManager::Free(g_keys);
  g_keys = nullptr;
  g_count = 0;
  g_previousHits.reset();
}

int32_t IO_VirtualKeyCount() { return g_count; }

// The table is never moved while it exists, so the pointer holds until IO_FreeVirtualKeys; the
// slot behind it may be freed and reused, though.
VirtualKeyRecord* IO_GetVirtualKey(int32_t slot) {
  return g_keys != nullptr && slot >= 0 && slot < g_count ? &g_keys[slot] : nullptr;
}

int32_t IO_FindFreeVirtualKey() {
  for (int32_t k = 0; k < g_count && g_keys != nullptr; ++k)
    if (g_keys[k].flags == 0) return k;
  return -1;
}

int32_t IO_AddVirtualKey(int32_t x, int32_t y, int32_t width, int32_t height, int32_t keyCode) {
  const int32_t slot = IO_FindFreeVirtualKey();
  if (slot < 0) return -1;
  VirtualKeyRecord& k = g_keys[slot];
  k.x = x;
  k.y = y;
  k.width = width;
  k.height = height;
  // The edges are stored so that the hit test needs no sums: x 10 and width 50 give right 60,
  // covering columns 10 to 59. A width or height of 0 gives a key that no touch can hit.
  k.right = x + width;
  k.bottom = y + height;
  k.flags = kVirtualKeyInUse;
  k.reserved1 = k.reserved2 = 0;
  k.keyCode = keyCode;
  k.button = 0;
  return slot + 1;
}

void IO_DeleteVirtualKey(int32_t slot) {
  if (VirtualKeyRecord* k = IO_GetVirtualKey(slot)) k->flags = 0;
}

void IO_ResetVirtualKeys() {
  for (int32_t k = 0; k < g_count && g_keys != nullptr; ++k) g_keys[k].flags = 0;
}

// Compares this frame's touched slots with the last frame's. A touch resting on a key for three
// frames gives pressed, down, down and, in the fourth, released; the first frame sets pressed
// without down. Entries are only ever set here, so the one-frame flags must be cleared beforehand.
void IO_UpdateVirtualKeys() {
  if (g_keys == nullptr) return;
  float m[16];
  g_InputNeighbours.guiMatrix(m);
  HitSet hits;
  const TouchPoint* touches = IO_TouchFrame();
  for (int32_t t = 0; t < kIOTouchPoints; ++t) {
    if (touches[t].state >= 0) continue;
    const float tx = float(touches[t].x), ty = float(touches[t].y);
    // Row vector times matrix, with the translation in m[12] and m[13]. With m[0] 0.5 and m[4] and
    // m[12] 0, window x 301 gives 150.5, cut to 150.
    const auto gx = int32_t(tx * m[0] + ty * m[4] + m[12]);
    const auto gy = int32_t(tx * m[1] + ty * m[5] + m[13]);
    for (int32_t s = 0; s < g_count; ++s) {
      const VirtualKeyRecord& k = g_keys[s];
      // The search goes on after a hit, so overlapping keys all react to one touch, and several
      // touches on one key count as one.
      if (InUse(k) && k.x <= gx && gx < k.right && k.y <= gy && gy < k.bottom) hits.set(size_t(s));
    }
  }
  const HitSet changed = hits ^ g_previousHits;
  for (int32_t s = 0; s < g_count; ++s) {
    const VirtualKeyRecord& k = g_keys[s];
    // A freed slot may still have its bit from the previous frame; skipping it keeps a deleted key
    // from marking anything.
    if (!InUse(k)) continue;
    const bool touched = hits.test(size_t(s)), moved = changed.test(size_t(s));
    if (touched && moved) Mark(k, g_IO.keyPressed, g_IO.mousePressed);
    else if (touched) Mark(k, g_IO.keyDown, g_IO.mouseDown);
    else if (moved) Mark(k, g_IO.keyReleased, g_IO.mouseReleased);
  }
  g_previousHits = hits;
}

void IO_DrawVirtualKeys() {
  if (g_keys == nullptr) return;
  int32_t shown = 0;
  // This count sizes the vertex allocation, so the drawing loop below must select keys by the same
  // test.
  for (int32_t s = 0; s < g_count; ++s) shown += (g_keys[s].flags & kVirtualKeyShown) != 0;
  if (shown == 0) return;
  int32_t guiW = g_AppSurface.guiWidth, guiH = g_AppSurface.guiHeight;
  const int32_t windowW = g_Display.clientWidth, windowH = g_Display.clientHeight;
  // A GUI size of -1 stands for the window's client size.
  if (guiW == -1) guiW = windowW;
  if (guiH == -1) guiH = windowH;
  // A GUI of no size maps nothing anywhere: nothing is drawn.
  if (guiW <= 0 || guiH <= 0) return;
  g_InputNeighbours.debugDrawBegin();
  auto* v = static_cast<KeyVertex*>(
      VertexBuilder_AllocVerts(kPrTriangleList, nullptr, kVertexFormatTextured, shown * kVerticesPerKey));
  if (v != nullptr) {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    g_InputNeighbours.appSurfaceRect(&x0, &y0, &x1, &y1);
    const float ox = float(x0), oy = float(y0);
    // The left and top margins are taken to repeat on the right and bottom. In a window 1280 wide
    // with x0 160 the span is 960, so key x 80 in a GUI 320 wide lands at 80 / 320 * 960 + 160 =
    // 400.
    const float spanX = float(windowW) - 2.0f * ox, spanY = float(windowH) - 2.0f * oy;
    for (int32_t s = 0; s < g_count; ++s) {
      const VirtualKeyRecord& k = g_keys[s];
      if ((k.flags & kVirtualKeyShown) == 0) continue;
      const float X0 = float(k.x) / float(guiW) * spanX + ox, X1 = float(k.right) / float(guiW) * spanX + ox;
      const float Y0 = float(k.y) / float(guiH) * spanY + oy, Y1 = float(k.bottom) / float(guiH) * spanY + oy;
      // Two triangles sharing the diagonal from top left to bottom right, both wound the same way.
      const float corners[kVerticesPerKey][2] = {{X0, Y0}, {X1, Y0}, {X1, Y1}, {X1, Y1}, {X0, Y1}, {X0, Y0}};
      for (const auto& c : corners) *v++ = KeyVertex{0.0f, 0.0f, kKeyColour, c[0], c[1], kKeyDepth};
    }
  }
  // Runs even when no vertices were allocated, since every begin needs its end.
  g_InputNeighbours.debugDrawEnd();
}

// Free slots are written too, so each key keeps its slot, and with it its handle, across a save
// and load. The value order is a contract with IO_LoadVirtualKeys.
void IO_SaveVirtualKeys(IBuffer* b) {
  b->WriteNumber(eBuffer_S32, kVirtualKeyBlockMark);
  b->WriteNumber(eBuffer_S32, g_count);
  for (int32_t s = 0; s < g_count; ++s) {
    const VirtualKeyRecord& k = g_keys[s];
    b->WriteNumber(eBuffer_S16, k.flags);
    b->WriteNumber(eBuffer_S16, k.slot);
    for (int32_t value : {k.x, k.y, k.right, k.bottom, k.width, k.height, k.reserved1, k.reserved2, k.keyCode, k.button})
      b->WriteNumber(eBuffer_S32, value);
  }
}

bool IO_LoadVirtualKeys(IBuffer* b, bool check) {
  BlockReader r(b);
  int32_t mark = 0, count = 0;
  if (!r.Int32(&mark) || mark != kVirtualKeyBlockMark) return false;
  // The table never holds more than its slots: a larger (or negative) count refuses the block.
  if (!r.Int32(&count) || count < 0 || count > kVirtualKeySlots) return false;
  // Everything is read into this local copy first, so a block that breaks off half way leaves the
  // live table untouched. Entries from count upwards stay unset and must not be used.
  VirtualKeyRecord read[kVirtualKeySlots];
  for (int32_t s = 0; s < count; ++s) {
    VirtualKeyRecord& k = read[s];
    int16_t flags = 0;
    int32_t values[kSavedValuesPerKey];
    if (!r.Int16(&flags) || !r.Int16(&k.slot)) return false;
    for (int32_t& value : values)
      if (!r.Int32(&value)) return false;
    k.flags = uint16_t(flags);
    k.x = values[0];
    k.y = values[1];
    k.right = values[2];
    k.bottom = values[3];
    k.width = values[4];
    k.height = values[5];
    k.reserved1 = values[6];
    k.reserved2 = values[7];
    k.keyCode = values[8];
    k.button = values[9];
  }
  // The reads have already moved the buffer past the block, so a caller that checks first must set
  // the position back before the real load.
  if (check) return true;
  // Has to come before the copy and the new count, because allocation clears the slots and sets
  // the count to 128.
  if (g_keys == nullptr) IO_AllocVirtualKeys();
  std::memcpy(g_keys, read, sizeof(VirtualKeyRecord) * size_t(count));
  g_count = count;
  return true;
}

// Both names of a pair share one handler and one table, so a handle obtained through one name
// works with the other.
void InitVirtualKeyFunctions() {
  Function_Add("virtual_key_add", F_VirtualKeyAdd, 5, true);
  Function_Add("Tandry_AddVirtualKey", F_VirtualKeyAdd, 5, true);
  Function_Add("virtual_key_delete", F_VirtualKeyDelete, 1, true);
  Function_Add("Tandry_DeleteVirtualKey", F_VirtualKeyDelete, 1, true);
  Function_Add("virtual_key_show", F_VirtualKeyShow, 1, true);
  Function_Add("Tandry_ShowVirtualKey", F_VirtualKeyShow, 1, true);
  Function_Add("virtual_key_hide", F_VirtualKeyHide, 1, true);
  Function_Add("Tandry_HideVirtualKey", F_VirtualKeyHide, 1, true);
}
