// Sprite_NineSlice: the nine-slice object's members, its attachment to sprites, and nine-slice
// drawing: the direct 54-vertex path when every region stretches, and the cached triangles otherwise.
#include "draw/Sprite_NineSlice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"

namespace {

constexpr float kDegToRad = 0.017453292f;
// Vertices per allocation of the cached path: 16,384 rounded down to whole triangles.
constexpr int32_t kMaxBatchVertices = 16384 / 3 * 3;
// Nine grid cells, two triangles each, three vertices per triangle: 9 x 2 x 3 = 54.
constexpr int32_t kDirectVertices = 54;
// Two floats of texture position (8 bytes), a packed colour (4) and three floats of position (12).
constexpr int32_t kTexturedBytes = 24;

// The kind tag is tested before the cast, so null or an object of another kind gives null. Callers
// treat null as "no settings": the numeric getters answer 0 and the setters change nothing.
CNineSliceData* Self(TdObjectBase* self) {
  return self != nullptr && self->m_kind == kObjNineSlice ? static_cast<CNineSliceData*>(self) : nullptr;
}
// Reads the raw 64-bit field and narrows it, with no conversion from other value kinds. Getters
// find the index in args[0]; setters have the new value there and the index in args[1].
int32_t IndexArg(RValue** args, int32_t which) { return static_cast<int32_t>(args[which]->v64); }

// ---- members ----

RValue* GetInt(TdObjectBase* self, RValue* result, RValue** args, int32_t CNineSliceData::*field) {
  CNineSliceData* n = Self(self);
  // These members are plain numbers, so only the no-index marker is accepted. On an error, result
  // keeps whatever the caller had in it.
  if (IndexArg(args, 0) != kNoArrayIndex) {
    Code_ReportError("trying to index a property which is not an array");
    return result;
  }
  // The old value is released before the overwrite, since RValue_InitReal is about to replace the
  // reference it may hold.
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, n != nullptr ? double(n->*field) : 0.0);
  return result;
}
// Shared body of the four border setters. It marks the geometry stale even when the stored number
// is the same, so the next draw through the cached path rebuilds.
RValue* SetInt(TdObjectBase* self, RValue* result, RValue** args, int32_t CNineSliceData::*field) {
  CNineSliceData* n = Self(self);
  if (IndexArg(args, 1) != kNoArrayIndex) {
    Code_ReportError("trying to index a property which is not an array");
    return result;
  }
  if (n != nullptr) {
    n->*field = RValue_ToInt32(args[0]);
    n->changed = true;
  }
  return result;
}
// Each use makes a getter and setter with the native property signature. The name serves as both
// function suffix and field, so it must be an int32_t member of CNineSliceData.
#define NINE_SLICE_INT_MEMBER(name)                                                                \
  RValue* Get_##name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {  \
    return GetInt(self, result, args, &CNineSliceData::name);                                      \
  }                                                                                                \
  RValue* Set_##name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {  \
    return SetInt(self, result, args, &CNineSliceData::name);                                      \
  }
NINE_SLICE_INT_MEMBER(left)
NINE_SLICE_INT_MEMBER(top)
NINE_SLICE_INT_MEMBER(right)
NINE_SLICE_INT_MEMBER(bottom)
#undef NINE_SLICE_INT_MEMBER

RValue* GetEnabled(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (IndexArg(args, 0) != kNoArrayIndex) {
    Code_ReportError("trying to index a property which is not an array");
    return result;
  }
  CNineSliceData* n = Self(self);
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, n != nullptr && n->enabled ? 1.0 : 0.0);
  return result;
}
RValue* SetEnabled(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (IndexArg(args, 1) != kNoArrayIndex) {
    Code_ReportError("trying to index a property which is not an array");
    return result;
  }
  // The switch is not part of the cached geometry: changed stays as it is.
  if (CNineSliceData* n = Self(self)) n->enabled = RValue_ToBool(args[0]);
  return result;
}

// Without an index the five modes come back as an array of plain numbers. They are copies, so
// editing that array does not alter the object; a script has to assign it back.
RValue* GetTileMode(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CNineSliceData* n = Self(self);
  const int32_t index = IndexArg(args, 0);
  if (n == nullptr) return result;
  RValue_FreeIfManaged(result);
  if (index == kNoArrayIndex) {
    RValue_MakeArray(result);
    RefDynamicArrayOfRValue* array = result->pRefArray;
    // Elements are written only after Grow reports success, because m_items has no room for them
    // before that.
    if (array->Grow(kNineSliceModes))
      for (int32_t i = 0; i < kNineSliceModes; ++i) RValue_InitReal(&array->m_items[i], n->tileModes[i]);
    return result;
  }
  if (index < 0 || index >= kNineSliceModes) {
    RValue_InitUndefined(result);
    Code_ReportError("trying to access index %d from an array with %d elements", index, kNineSliceModes);
    return result;
  }
  RValue_InitReal(result, n->tileModes[index]);
  return result;
}
// Two ways in: with an index, one mode is stored as given; without one, a whole array is checked
// and each bad mode is replaced by stretch. Both array checks come before the first write, so a
// rejected array leaves modes and cache untouched.
RValue* SetTileMode(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CNineSliceData* n = Self(self);
  const int32_t index = IndexArg(args, 1);
  if (n == nullptr) return result;
  if (index != kNoArrayIndex) {
    if (index < 0 || index >= kNineSliceModes) {
      Code_ReportError("trying to access index %d from an array with %d elements", index, kNineSliceModes);
      return result;
    }
    n->tileModes[index] = RValue_ToInt32(args[0]);  // no range check; drawing takes others as stretch
    n->changed = true;
    return result;
  }
  // A value that is not an array is ignored without a message.
  if (RValue_GetKind(args[0]) != kKindArray) return result;
  RefDynamicArrayOfRValue* array = args[0]->pRefArray;
  // An empty array may have null items and passes this test; the length check below then rejects
  // it.
  if (array == nullptr || (array->m_length > 0 && array->m_items == nullptr)) {
    Code_ReportError("Invalid array passed to tilemode property");
    return result;
  }
  // Longer arrays are accepted, and the elements after the fifth are not read.
  if (array->m_length < kNineSliceModes) {
    Code_ReportError("Array passed to tilemode property is too small - should have %d elements", kNineSliceModes);
    return result;
  }
  for (int32_t i = 0; i < kNineSliceModes; ++i) {
    int32_t mode = RValue_ToInt32(&array->m_items[i]);
    // A mode of 7, for example, is reported on the console and stored as 0, while the other
    // elements keep their values.
    if (mode < kNineSliceStretch || mode > kNineSliceHide) {
      DebugConsole->Output("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                           mode);
      mode = kNineSliceStretch;
    }
    n->tileModes[i] = mode;
  }
  n->changed = true;
  return result;
}

// One prototype shared by all nine-slice objects; every constructor call hands it to
// InitNativePrototype.
GCCachedObject g_nineSlicePrototype;
// Each row is name, getter, setter. The casts to void* hide the signatures from the compiler, so a
// handler added here must match the others' parameter list exactly.
const NativePropertyRow kNineSliceMembers[] = {
    {"left", reinterpret_cast<void*>(Get_left), reinterpret_cast<void*>(Set_left)},
    {"top", reinterpret_cast<void*>(Get_top), reinterpret_cast<void*>(Set_top)},
    {"right", reinterpret_cast<void*>(Get_right), reinterpret_cast<void*>(Set_right)},
    {"bottom", reinterpret_cast<void*>(Get_bottom), reinterpret_cast<void*>(Set_bottom)},
    {"enabled", reinterpret_cast<void*>(GetEnabled), reinterpret_cast<void*>(SetEnabled)},
    {"tilemode", reinterpret_cast<void*>(GetTileMode), reinterpret_cast<void*>(SetTileMode)},
};

// ---- slicing ----

// One axis of the grid: the target widths of the three columns (or rows), the source edges of the
// three columns in frame pixels, and the centre's scale.
struct Axis {
  // The three widths add up to the target size passed to Slice, apart from rounding.
  float target[3];  // widths
  float source[4];  // s0, s1 (end of the first column), s2 (start of the last), s3 (its end)
  // Taken from the full borders, unlike source[1], which moves inwards when the first column is
  // cut short.
  float centreSource[2];
  // Target pixels per source pixel in the centre; 0 means there is no centre to draw.
  float scale;
};

// L, R: the borders; W: the frame's size; T: the absolute target size.
Axis Slice(int32_t L, int32_t R, int32_t W, float T) {
  Axis a{};
  // The first border has priority. With L = 10 and T = 6 the widths are 6, 0, 0.
  if (float(L) > T) {
    a.target[0] = T, a.target[1] = 0, a.target[2] = 0;
  } else if (T < float(L + R)) {
    // Both borders do not fit, so the last one gives way: L = R = 10 and T = 15 give 10, 0, 5.
    a.target[0] = float(L), a.target[1] = 0, a.target[2] = T - float(L);
  } else {
    // The usual case: L = R = 10 and T = 100 give 10, 80, 10. For a frame 32 wide the source edges
    // are 0, 10, 22, 32 and the centre scale is 80 / 12.
    a.target[0] = float(L), a.target[1] = T - float(L + R), a.target[2] = float(R);
  }
  a.source[0] = 0;
  a.source[1] = a.target[0];
  a.source[2] = float(W - R);
  a.source[3] = a.source[2] + a.target[2];  // a narrower last column takes the border's first pixels
  a.centreSource[0] = float(L);
  a.centreSource[1] = float(W - R);
  // A frame without a centre (the borders fill it) has scale 0: the gap stays empty and the last
  // column still ends at the target's edge.
  const float centre = float(W - L - R);
  // Testing both values avoids a division by zero and a negative scale when the borders overlap in
  // the frame.
  a.scale = a.target[1] > 0 && centre > 0 ? a.target[1] / centre : 0.0f;
  return a;
}

// The frame's texture and where its cropped image lies: crop in frame pixels, page position.
struct FrameImage {
  // Stays null until GetFrameImage succeeds; u() and v() dereference it, so they may be called
  // only after that.
  TextureEntry* texture = nullptr;
  float cropX = 0, cropY = 0, cropW = 0, cropH = 0;
  float pageX = 0, pageY = 0;
  // Frame pixel to texture coordinate: with the crop starting at 4 and the image at page x 100,
  // frame pixel 10 is page pixel 106, then scaled by the texel width.
  float u(float sx) const { return (sx - cropX + pageX) * texture->texelWidth; }
  float v(float sy) const { return (sy - cropY + pageY) * texture->texelHeight; }
};

// Fills out from a texture page entry if the sprite has them, else from the frame's own texture.
// On false, out may be partly filled but its texture is still null. The frame must already be
// wrapped into range.
bool GetFrameImage(CSprite* s, int32_t frame, FrameImage* out) {
  int32_t id = -1;
  if (s->frameTpes != nullptr) {
    const TPageEntry* e = s->FrameEntry(frame);
    if (e == nullptr) return false;
    id = e->tp;
    out->cropX = e->xOffset, out->cropY = e->yOffset, out->cropW = e->cropWidth, out->cropH = e->cropHeight;
    out->pageX = e->x, out->pageY = e->y;
  } else {
    // A separate texture holds the whole frame, so the crop and page offsets keep their zero
    // defaults and the crop size is the sprite's size.
    id = frame < s->textureCount ? s->textures[frame] : -1;
    out->cropW = float(s->width), out->cropH = float(s->height);
  }
  if (id < 0) return false;
  TextureEntry* t = GR_Texture_Get(id, false, false, false, true);
  if (t == nullptr || t->object == nullptr) return false;
  out->texture = t;
  return true;
}

// The remainder takes the sign of the dividend in C++, hence the correction: frame -1 of 4 becomes
// 3. The count must be positive, which Draw checks beforehand.
int32_t Wrap(int32_t frame, int32_t count) {
  const int32_t f = frame % count;
  return f < 0 ? f + count : f;
}

// Alpha goes into the top byte; whatever the colour carried there is masked away.
uint32_t VertexColour(uint32_t colour, float alpha) { return (GR_AlphaTruncated(alpha) << 24) | (colour & 0xFFFFFF); }

// Placement of a position relative to the draw point: minus the origin offset, turned, moved.
struct Placement {
  // The origin offset is subtracted before turning, so the rotation pivots on the draw point. c
  // and s are the cosine and sine, computed once per draw instead of per vertex.
  float x, y, ox, oy, c, s;
  bool turned;
  void Apply(float px, float py, float* outX, float* outY) const {
    px -= ox, py -= oy;
    // Without a turn the result is a plain shift. With 90 degrees, an offset of (10, 0) ends at
    // (0, -10) from the draw point.
    if (!turned) {
      *outX = px + x, *outY = py + y;
      return;
    }
    *outX = px * c + py * s + x;
    *outY = -px * s + py * c + y;
  }
};
// The angle is in degrees and compared exactly with 0, so 360 still takes the turning path.
Placement Place(float x, float y, float angle, float ox, float oy) {
  const float a = angle * kDegToRad;
  return Placement{x, y, ox, oy, std::cos(a), std::sin(a), angle != 0.0f};
}

// One vertex of the textured format as the builder lays it out.
struct TexturedVertex {
  // The field order must agree with the offsets in PutVertex, since the direct path writes through
  // that function and the cached path writes this struct.
  float u, v;
  uint32_t colour;
  float x, y, z;
};
// DrawCached steps through the buffer by the struct's size and Draw by kTexturedBytes; padding or
// an extra field would make the two disagree.
static_assert(sizeof(TexturedVertex) == kTexturedBytes);

void PutVertex(uint8_t* out, float x, float y, float z, uint32_t colour, float u, float v) {
  const float uv[2] = {u, v}, xyz[3] = {x, y, z};
  std::memcpy(out, uv, 8);
  std::memcpy(out + 8, &colour, 4);
  std::memcpy(out + 12, xyz, 12);
}

// The mode of grid region (row, column): corners stretch; a mode outside 0..4 stored through
// tilemode[i] draws as stretch.
int32_t RegionMode(const CNineSliceData* n, int32_t row, int32_t col) {
  // The stored order is left, top, right, bottom, centre, which differs from row-by-row grid
  // order, hence the explicit mapping.
  int32_t mode = kNineSliceStretch;
  if (row == 1 && col == 0) mode = n->tileModes[0];
  else if (row == 0 && col == 1) mode = n->tileModes[1];
  else if (row == 1 && col == 2) mode = n->tileModes[2];
  else if (row == 2 && col == 1) mode = n->tileModes[3];
  else if (row == 1 && col == 1) mode = n->tileModes[4];
  return mode >= kNineSliceStretch && mode <= kNineSliceHide ? mode : kNineSliceStretch;
}

// Out-of-range modes count as stretch here just as in RegionMode, so both functions agree on which
// objects need the cached path.
bool AllStretch(const CNineSliceData* n) {
  for (int32_t mode : n->tileModes)
    if (mode > kNineSliceStretch && mode <= kNineSliceHide) return false;
  return true;
}

// The source span [a, b] clipped to [lo, hi]; the target span [t0, t1] loses the same fractions.
// Mirrored spans run the source from b at t0 to a at t1. False when nothing is left.
bool ClipSpan(float a, float b, float lo, float hi, bool mirrored, float* t0, float* t1, float* u0, float* u1) {
  if (b <= a) return false;
  const float ca = std::max(a, lo), cb = std::min(b, hi);
  // Both early returns come before any output is written, so after false the target span is
  // unchanged and u0 and u1 are unset.
  if (cb <= ca) return false;
  // Target pixels per source pixel. Source 0..10 clipped to 2..10 over target 0..100 gives 10 per
  // pixel: the target becomes 20..100 with source 2..10, or, mirrored, 0..80 with source running
  // from 10 to 2.
  const float k = (*t1 - *t0) / (b - a);
  if (!mirrored) {
    *t0 += (ca - a) * k;
    *t1 -= (b - cb) * k;
    *u0 = ca, *u1 = cb;
  } else {
    *t0 += (b - cb) * k;
    *t1 -= (ca - a) * k;
    *u0 = cb, *u1 = ca;
  }
  return true;
}

}  // namespace

// ---- the object ----

CNineSliceData::CNineSliceData() : TdObjectBase(0, kKindUnset) {
  Register();
  // Self recognises the object by this tag, so without it every member access would act as if
  // there were no settings.
  m_kind = kObjNineSlice;
  InitNativePrototype(this, &g_nineSlicePrototype, "NineSlice", "NineSlicePrototype", kNineSliceMembers,
                      int32_t(sizeof kNineSliceMembers / sizeof kNineSliceMembers[0]));
}

// The two arrays are still null here if AddVertex never ran, as for an object drawn only in
// stretch mode.
CNineSliceData::~CNineSliceData() {
  MemoryManager::Free(vertexPositions);
  MemoryManager::Free(vertexAttributes);
}

// Deletes the object, so it must come from new and the pointer is dead afterwards. ThreadFree
// differs in passing a release list to FreeMembers and in not calling FreeWeakRefs.
void CNineSliceData::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

void CNineSliceData::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

// Only the settings are copied. The copy starts with empty vertex arrays of its own, so the two
// destructors do not free the same memory. The result is attached to no sprite yet.
CNineSliceData* CNineSliceData::Clone() const {
  auto* copy = new CNineSliceData();
  copy->left = left, copy->top = top, copy->right = right, copy->bottom = bottom;
  copy->enabled = enabled;
  std::memcpy(copy->tileModes, tileModes, sizeof tileModes);
  copy->changed = true;
  return copy;
}

void CNineSliceData::AddVertex(float x, float y, float u, float v) {
  // Capacity doubles from 1, so 54 vertices end with room for 64. Both arrays share one count and
  // one capacity and must grow together.
  if (vertexCount == vertexCapacity) {
    vertexCapacity = vertexCapacity == 0 ? 1 : vertexCapacity * 2;
    vertexPositions = static_cast<float*>(
        MemoryManager::Realloc(vertexPositions, sizeof(float) * 2 * size_t(vertexCapacity), __FILE__, __LINE__));
    vertexAttributes = static_cast<float*>(
        MemoryManager::Realloc(vertexAttributes, sizeof(float) * 2 * size_t(vertexCapacity), __FILE__, __LINE__));
  }
  vertexPositions[vertexCount * 2] = x, vertexPositions[vertexCount * 2 + 1] = y;
  vertexAttributes[vertexCount * 2] = u, vertexAttributes[vertexCount * 2 + 1] = v;
  ++vertexCount;
}

// Chooses between the two paths: any mode other than stretch uses the cached triangles, otherwise
// nine quads are computed anew for each call. The enabled switch is not consulted here;
// HasNineSlice reports it to callers.
void CNineSliceData::Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                          int32_t frame, CSprite* sprite, bool ignoreOrigin) {
  // Rejecting an empty sprite also keeps Wrap from dividing by zero.
  if (sprite == nullptr || sprite->type != kSpriteBitmap || sprite->frameCount <= 0) return;
  // Wrapping comes before the cache comparison, so frames 0 and 4 of a four-frame sprite share one
  // cached geometry.
  frame = Wrap(frame, sprite->frameCount);
  if (!AllStretch(this)) {
    // Position, angle, colour and alpha are absent from the comparison because DrawCached applies
    // them on each draw, so a moving or turning nine-slice is not rebuilt.
    if (changed || cacheWidth != width || cacheHeight != height || cacheFrame != frame || cacheSprite != sprite->index)
      BuildGeometry(width, height, frame, sprite);
    DrawCached(x, y, angle, colour, alpha, sprite, ignoreOrigin);
    return;
  }
  FrameImage img;
  if (!GetFrameImage(sprite, frame, &img)) return;
  // Slicing works on absolute sizes; the signs return later as the factors mx and my.
  const Axis ax = Slice(left, right, sprite->width, std::fabs(width));
  const Axis ay = Slice(top, bottom, sprite->height, std::fabs(height));
  // Target edges from the clamped source edges; the centre scaled, the last column after it.
  float sx[4], sy[4], tx[4], ty[4];
  // Pixels outside the crop do not exist on the texture page, so every source edge is pulled into
  // it.
  auto clampX = [&](float v) { return std::clamp(v, img.cropX, img.cropX + img.cropW); };
  auto clampY = [&](float v) { return std::clamp(v, img.cropY, img.cropY + img.cropH); };
  sx[0] = clampX(ax.source[0]), sx[1] = clampX(ax.source[1]), sx[2] = clampX(ax.source[2]), sx[3] = clampX(ax.source[3]);
  sy[0] = clampY(ay.source[0]), sy[1] = clampY(ay.source[1]), sy[2] = clampY(ay.source[2]), sy[3] = clampY(ay.source[3]);
  const float cx0 = clampX(ax.centreSource[0]), cx1 = clampX(ax.centreSource[1]);
  const float cy0 = clampY(ay.centreSource[0]), cy1 = clampY(ay.centreSource[1]);
  // The first column is drawn at source scale, so its source edges serve as target edges. With
  // borders of 10, a 32 wide frame cropped to 4..30 and a target of 100, sx is 4, 10, 22, 30 and
  // tx becomes 4, 10, 90, 98.
  tx[0] = sx[0], tx[1] = sx[1];
  tx[2] = tx[1] + (ax.scale > 0 ? (cx1 - cx0) * ax.scale : ax.target[1]);
  tx[3] = tx[2] + (sx[3] - sx[2]);
  ty[0] = sy[0], ty[1] = sy[1];
  ty[2] = ty[1] + (ay.scale > 0 ? (cy1 - cy0) * ay.scale : ay.target[1]);
  ty[3] = ty[2] + (sy[3] - sy[2]);
  // Texture columns: the first, the centre's and the last column's sources.
  const float us[3][2] = {{sx[0], sx[1]}, {cx0, cx1}, {sx[2], sx[3]}};
  const float vs[3][2] = {{sy[0], sy[1]}, {cy0, cy1}, {sy[2], sy[3]}};
  const float mx = width < 0 ? -1.0f : 1.0f, my = height < 0 ? -1.0f : 1.0f;
  // The signed width makes the offset follow the mirroring: origin 16 of 32 at width -100 gives
  // -50, so the image covers 50 to -50 around the draw point.
  const float ox = ignoreOrigin ? 0 : width / float(sprite->width) * float(sprite->xOrigin);
  const float oy = ignoreOrigin ? 0 : height / float(sprite->height) * float(sprite->yOrigin);
  const Placement place = Place(x, y, angle, ox, oy);
  // Mirroring one axis reverses the triangles' winding, which the second vertex order undoes.
  // Mirroring both is a half turn and keeps it.
  const bool swapped = (width < 0) != (height < 0);
  const uint32_t c = VertexColour(colour, alpha);
  const float z = GR_GetCurrentDepth();
  auto* out = static_cast<uint8_t*>(
      VertexBuilder_AllocVerts(kPrTriangleList, img.texture->object, kVertexFormatTextured, kDirectVertices));
  if (out == nullptr) return;
  // Column and row spans; a centre without source pixels stays an empty quad over the gap.
  const float spanX[3][2] = {{tx[0], tx[1]}, {tx[1], ax.scale > 0 ? tx[2] : tx[1]}, {tx[2], tx[3]}};
  const float spanY[3][2] = {{ty[0], ty[1]}, {ty[1], ay.scale > 0 ? ty[2] : ty[1]}, {ty[2], ty[3]}};
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t col = 0; col < 3; ++col) {
      const float px[2] = {spanX[col][0] * mx, spanX[col][1] * mx}, py[2] = {spanY[r][0] * my, spanY[r][1] * my};
      const float u[2] = {img.u(us[col][0]), img.u(us[col][1])}, v[2] = {img.v(vs[r][0]), img.v(vs[r][1])};
      // Corners: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
      static constexpr int32_t kOrder[6] = {0, 1, 2, 2, 1, 3};
      static constexpr int32_t kMirrored[6] = {2, 1, 0, 3, 1, 2};
      for (int32_t k = 0; k < 6; ++k) {
        const int32_t corner = swapped ? kMirrored[k] : kOrder[k];
        // Bit 0 of the corner number selects left or right and bit 1 top or bottom, so corner 2 is
        // left and bottom.
        const int32_t i = corner & 1, j = corner >> 1;
        float wx, wy;
        place.Apply(px[i], py[j], &wx, &wy);
        PutVertex(out, wx, wy, z, c, u[i], v[j]);
        out += kTexturedBytes;
      }
    }
}

void CNineSliceData::BuildGeometry(float width, float height, int32_t frame, CSprite* sprite) {
  cacheWidth = width, cacheHeight = height, cacheSprite = sprite->index, cacheFrame = frame;
  // Only the count is reset; the arrays keep their capacity for the next build.
  vertexCount = 0;
  changed = false;
  FrameImage img;
  if (!GetFrameImage(sprite, frame, &img)) return;
  // Kept beside the vertices rather than baked into them, so one cache serves draws with and
  // without the origin.
  cacheXOffset = width / float(sprite->width) * float(sprite->xOrigin);
  cacheYOffset = height / float(sprite->height) * float(sprite->yOrigin);
  const Axis ax = Slice(left, right, sprite->width, std::fabs(width));
  const Axis ay = Slice(top, bottom, sprite->height, std::fabs(height));
  // Regions in target and source space (unclamped); the crop clips inside each quad.
  const float tCol[4] = {0, ax.target[0], ax.target[0] + ax.target[1], std::fabs(width)};
  const float tRow[4] = {0, ay.target[0], ay.target[0] + ay.target[1], std::fabs(height)};
  const float sCol[3][2] = {{ax.source[0], ax.source[1]}, {ax.centreSource[0], ax.centreSource[1]},
                            {ax.source[2], ax.source[3]}};
  const float sRow[3][2] = {{ay.source[0], ay.source[1]}, {ay.centreSource[0], ay.centreSource[1]},
                            {ay.source[2], ay.source[3]}};
  const float mx = width < 0 ? -1.0f : 1.0f, my = height < 0 ? -1.0f : 1.0f;
  const bool swapped = (width < 0) != (height < 0);
  const float cropR = img.cropX + img.cropW, cropB = img.cropY + img.cropH;
  // Appends two triangles with mirroring and texture coordinates already applied; DrawCached then
  // only has to place them.
  auto quad = [&](float x0, float x1, float y0, float y1, float u0, float u1, float v0, float v1) {
    const float px[2] = {x0 * mx, x1 * mx}, py[2] = {y0 * my, y1 * my};
    const float u[2] = {img.u(u0), img.u(u1)}, v[2] = {img.v(v0), img.v(v1)};
    static constexpr int32_t kOrder[6] = {0, 1, 2, 2, 1, 3};
    static constexpr int32_t kMirrored[6] = {2, 1, 0, 3, 1, 2};
    for (int32_t k = 0; k < 6; ++k) {
      const int32_t corner = swapped ? kMirrored[k] : kOrder[k];
      AddVertex(px[corner & 1], py[corner >> 1], u[corner & 1], v[corner >> 1]);
    }
  };
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t col = 0; col < 3; ++col) {
      const int32_t mode = RegionMode(this, r, col);
      const float sx0 = sCol[col][0], sx1 = sCol[col][1], sy0 = sRow[r][0], sy1 = sRow[r][1];
      const float rx0 = tCol[col], rx1 = tCol[col + 1], ry0 = tRow[r], ry1 = tRow[r + 1];
      // Hidden and empty regions add no vertices. This also guarantees positive source sizes for
      // the tile divisions below.
      if (mode == kNineSliceHide || sx1 <= sx0 || sy1 <= sy0 || rx1 <= rx0 || ry1 <= ry0) continue;
      if (sx1 <= img.cropX || sy1 <= img.cropY || sx0 >= cropR || sy0 >= cropB) continue;
      if (mode == kNineSliceStretch) {
        // Copies, because ClipSpan narrows the target span it is given.
        float x0 = rx0, x1 = rx1, y0 = ry0, y1 = ry1, u0, u1, v0, v1;
        if (ClipSpan(sx0, sx1, img.cropX, cropR, false, &x0, &x1, &u0, &u1) &&
            ClipSpan(sy0, sy1, img.cropY, cropB, false, &y0, &y1, &v0, &v1))
          quad(x0, x1, y0, y1, u0, u1, v0, v1);
        continue;
      }
      const float sw = sx1 - sx0, sh = sy1 - sy0;
      // A region 80 wide with a 12 pixel source needs 7 tiles, the last one 8 wide. Blank mode
      // places a single tile and leaves the rest of the region empty.
      const int32_t cols = mode == kNineSliceBlank ? 1 : int32_t(std::ceil((rx1 - rx0) / sw));
      const int32_t rows = mode == kNineSliceBlank ? 1 : int32_t(std::ceil((ry1 - ry0) / sh));
      for (int32_t j = 0; j < rows; ++j)
        for (int32_t k = 0; k < cols; ++k) {
          // One source-sized tile, cut at the region's right and bottom edges.
          float x0 = rx0 + float(k) * sw, y0 = ry0 + float(j) * sh;
          float x1 = std::min(x0 + sw, rx1), y1 = std::min(y0 + sh, ry1);
          // Rounding in the tile count can yield a final tile of no width.
          if (x1 <= x0 || y1 <= y0) continue;
          // Every second tile is flipped, so neighbouring tiles meet at the same source edge and
          // the pattern has no jump.
          const bool mirrorX = mode == kNineSliceMirror && (k & 1) != 0;
          const bool mirrorY = mode == kNineSliceMirror && (j & 1) != 0;
          // The part of the source the cut tile shows (from the far edge when mirrored).
          const float a = mirrorX ? sx1 - (x1 - x0) : sx0, b = mirrorX ? sx1 : sx0 + (x1 - x0);
          // With source rows 10..22 and a tile cut to 8 high, a plain tile shows 10..18 and a
          // mirrored one 14..22, read from 22 upwards to 14.
          const float c = mirrorY ? sy1 - (y1 - y0) : sy0, d = mirrorY ? sy1 : sy0 + (y1 - y0);
          float u0, u1, v0, v1;
          // The cut tile is exactly as large as its source part, so clipping to the crop here
          // moves the target edges pixel for pixel.
          if (ClipSpan(a, b, img.cropX, cropR, mirrorX, &x0, &x1, &u0, &u1) &&
              ClipSpan(c, d, img.cropY, cropB, mirrorY, &y0, &y1, &v0, &v1))
            quad(x0, x1, y0, y1, u0, u1, v0, v1);
        }
    }
}

void CNineSliceData::DrawCached(float x, float y, float angle, uint32_t colour, float alpha, CSprite* sprite,
                                bool ignoreOrigin) {
  FrameImage img;
  // The cache stores coordinates but no texture, so the texture is fetched again on each draw for
  // the frame that was built.
  if (sprite == nullptr || !GetFrameImage(sprite, cacheFrame, &img)) return;
  const uint32_t c = VertexColour(colour, alpha);
  const float z = GR_GetCurrentDepth();
  const Placement place = Place(x, y, angle, ignoreOrigin ? 0 : cacheXOffset, ignoreOrigin ? 0 : cacheYOffset);
  // Every batch but the last has 16,383 vertices, which is whole triangles, so none is split:
  // 36,000 vertices go out as 16,383, 16,383 and 3,234.
  for (int32_t start = 0; start < vertexCount; start += kMaxBatchVertices) {
    const int32_t n = std::min(kMaxBatchVertices, vertexCount - start);
    auto* out =
        static_cast<uint8_t*>(VertexBuilder_AllocVerts(kPrTriangleList, img.texture->object, kVertexFormatTextured, n));
    // Batches already written stay in the builder; only the remaining triangles are dropped.
    if (out == nullptr) return;
    // The hot loop of an unchanged nine-slice: one move (or turn) per vertex, written whole.
    auto* v = reinterpret_cast<TexturedVertex*>(out);
    // Two floats per vertex; widening to size_t first keeps the product out of 32-bit arithmetic.
    const float* p = vertexPositions + size_t(start) * 2;
    const float* t = vertexAttributes + size_t(start) * 2;
    if (!place.turned) {
      const float dx = place.x - place.ox, dy = place.y - place.oy;
      for (int32_t i = 0; i < n; ++i) v[i] = TexturedVertex{t[i * 2], t[i * 2 + 1], c, p[i * 2] + dx, p[i * 2 + 1] + dy, z};
    } else {
      for (int32_t i = 0; i < n; ++i) {
        float wx, wy;
        place.Apply(p[i * 2], p[i * 2 + 1], &wx, &wy);
        v[i] = TexturedVertex{t[i * 2], t[i * 2 + 1], c, wx, wy, z};
      }
    }
  }
}

// Returns a new object that belongs to no sprite until SetNineSlice links it. The record must have
// at least 40 readable bytes.
CNineSliceData* NineSlice_FromRecord(const uint8_t* record) {
  int32_t w[10];
  // Copying into a local array lets the record start at any address. The words are taken in the
  // machine's own byte order.
  std::memcpy(w, record, sizeof w);
  auto* n = new CNineSliceData();
  n->left = w[0], n->top = w[1], n->right = w[2], n->bottom = w[3];
  n->enabled = w[4] != 0;
  // Modes are not checked on loading; RegionMode and AllStretch treat values outside the range as
  // stretch.
  std::memcpy(n->tileModes, w + 5, sizeof n->tileModes);
  n->changed = true;
  return n;
}

// ---- the proxy ----

Sprite_GCProxy::Sprite_GCProxy(CSprite* s) : TdObjectBase(0, kKindUnset), sprite(s) {
  Register();
  m_kind = kObjContainer;
  // Membership in the container lasts until Release, which is the matching removal.
  GCObjectContainer::Add(this);
}

Sprite_GCProxy::~Sprite_GCProxy() = default;

// Does not delete the proxy; that is left to Free or ThreadFree. Clearing the sprite first means a
// later Mark no longer reaches through it.
void Sprite_GCProxy::Release() {
  sprite = nullptr;
  GCObjectContainer::Remove(this);
}

bool Sprite_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
  // When the base class reports false there is nothing further to mark, so the settings are not
  // pushed again.
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  // This link is what keeps the settings alive: the sprite's own pointer is followed only through
  // the proxy.
  if (sprite != nullptr && sprite->nineSlice != nullptr) GC_PushMark(sprite->nineSlice, false, this);
  return true;
}

void Sprite_GCProxy::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

void Sprite_GCProxy::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

// ---- attachment ----

void CSprite::SetNineSlice(CNineSliceData* settings) {
  // The object belongs to the collector: the sprite only links it and keeps it marked through its
  // proxy for as long as it holds it.
  nineSlice = settings;
  if (settings != nullptr) {
    // Replacing one settings object by another reuses the proxy, which reads the sprite's current
    // pointer when marked.
    if (gcProxy == nullptr) gcProxy = new Sprite_GCProxy(this);
    // Called after nineSlice is set, to tell the collector that the proxy now refers to this
    // object.
    GC_WriteBarrier(gcProxy, settings);
  } else if (gcProxy != nullptr) {
    // Dropping the settings ends the proxy's job; a later SetNineSlice with an object creates a
    // new one.
    gcProxy->Release();
    gcProxy = nullptr;
  }
}

bool CSprite::HasNineSlice() const { return nineSlice != nullptr && nineSlice->enabled; }

// Cloning gives each sprite its own settings and cache, so a change to one does not show on the
// other. A source without settings leaves the destination's as they are.
void Sprite_CopyNineSlice(CSprite* destination, const CSprite* source) {
  if (source->nineSlice != nullptr) destination->SetNineSlice(source->nineSlice->Clone());
}
