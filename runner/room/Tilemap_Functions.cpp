// Tilemap_Functions: the tilemap element builtins (create, destroy, exists, get_id), the tile cell
// word builtins, and the builtins that read and write a tilemap's cells, size, position and masks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Code_Calls.h"
#include "core/GC_Main.h"
#include "draw/Background_Class.h"
#include "draw/Draw_Primitives.h"
#include "draw/Function_SpriteInfo.h"
#include "gfx/Graphics_Texture.h"
#include "objects/Instance_Lists.h"
#include "objects/Instance_Class.h"
#include "room/Draw_Tile.h"
#include "room/Layer_Functions.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"

using builtins::SetBool;
using builtins::SetReal;
using layer_args::FindLayer;
using layer_args::WrongCount;

namespace {

// Gives a routine the signature that BuiltinRoutine expects. Both instance parameters are left
// unnamed, so a body written with this macro cannot read the calling instance. draw_tile and
// draw_tilemap take their depth from that instance, which is why they spell the signature out
// instead.
#define LAYER_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

using TM = CLayerTilemapElement;
// The type tag that goes with TM. A CLayerElement may be cast to TM only when it was made with
// this tag or looked up by it, as Layer_NewElement and FindElement are asked to do below.
constexpr LayerElementType kTM = eLayerElementType_Tilemap;

// Whether a tilemap of w x h cells may be made: no negative sizes, no more than the cap.
bool SizeAllowed(int64_t w, int64_t h) { return w >= 0 && h >= 0 && w * h <= kTilemapMaxCells; }

// ---- tilemap elements ----

LAYER_BUILTIN(F_LayerTilemapCreate) {
  // The failure value goes in first, so each early return below already leaves the script with -1.
  // Other builtins here follow the same pattern and just return when a check fails.
  SetReal(result, -1);
  if (WrongCount("layer_tilemap_create", argc, 6)) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = FindLayer(room, args, 0);
  if (layer == nullptr) {
    Code_ReportError("layer_tilemap_create() - could not find specified layer in current room\n");
    return;
  }
  const int32_t w = Code_GetArgInt32(args, 4);
  const int32_t h = Code_GetArgInt32(args, 5);
  // The size is checked before the element is made, so a refused size leaves nothing to free.
  // SizeAllowed takes 64-bit arguments, so the product of two 32-bit sizes cannot overflow before
  // it is compared with the cap.
  if (!SizeAllowed(w, h)) {
    Code_ReportError("layer_tilemap_create() - tilemap size %d x %d out of range", w, h);
    return;
  }
  auto* e = static_cast<TM*>(Layer_NewElement(kTM));
  e->tilesetIndex = Code_GetArgInt32(args, 3);
  e->x = Code_GetArgFloat(args, 1);
  e->y = Code_GetArgFloat(args, 2);
  e->width = w;
  e->height = h;
  // A map with a zero side is allowed but gets no allocation, so code that touches cells has to
  // test the pointer first. A 5 x 4 map takes 20 cells of 4 bytes, 80 bytes in all.
  if (int64_t(w) * h > 0)
    e->cells = static_cast<uint32_t*>(MemoryManager::Alloc(uint64_t(w) * uint64_t(h) * sizeof(uint32_t), __FILE__,
                                                           __LINE__, true));
  // The element joins the layer only after its fields and cells are filled in. The value
  // AddElement returns replaces the -1 and is what the script receives.
  SetReal(result, layer_args::AddElement(room, layer, e));
}

// The result stays -1 whether or not an element was removed, so a script cannot tell the two cases
// apart from it.
LAYER_BUILTIN(F_LayerTilemapDestroy) {
  SetReal(result, -1);
  if (WrongCount("layer_tilemap_destroy", argc, 1)) return;
  CRoom* room = Layer_GetTargetRoom();
  if (room != nullptr) Layer_RemoveElement(room, Code_GetArgInt32(args, 0), true, false);
}

// A missing layer gives 0 and a line said once, while a missing element on an existing layer gives
// a plain 0. An id that belongs to another kind of element also gives 0, because the type is
// compared after the lookup.
LAYER_BUILTIN(F_LayerTilemapExists) {
  SetReal(result, 0);
  if (WrongCount("layer_tilemap_exists", argc, 2)) return;
  CLayer* layer = FindLayer(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) {
    layer_args::SayOnce("layer_tilemap_exists() - specified tilemap not found: no layer " + layer_args::LayerArgText(args, 0) +
                        layer_args::InRoomText(Layer_GetTargetRoom()) + "\n");
    return;
  }
  CLayerElement* e = layer_args::FirstWithId(layer, Code_GetArgInt32(args, 1));
  if (e != nullptr && e->type == kTM) SetReal(result, 1);
}

LAYER_BUILTIN(F_LayerTilemapGetId) {
  SetReal(result, -1);
  if (WrongCount("layer_tilemap_get_id", argc, 1)) return;
  CLayer* layer = FindLayer(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) {
    layer_args::SayOnce("layer_tilemap_get_id() - specified tilemap not found: no layer " +
                        layer_args::LayerArgText(args, 0) + layer_args::InRoomText(Layer_GetTargetRoom()) + "\n");
    return;
  }
  // The layer's own tilemap is recognised by name: it is the element called the same as its layer.
  // A layer without a name therefore has none to find, and a tilemap under another name is not
  // returned.
  CLayerElement* e = layer->name != nullptr ? layer_args::FindNamedElement(layer, layer->name) : nullptr;
  if (e != nullptr && e->type == kTM)
    SetReal(result, e->id);
  else
    layer_args::SayOnce("layer_tilemap_get_id() - specified tilemap not found: layer " +
                        layer_args::LayerArgText(args, 0) + layer_args::InRoomText(Layer_GetTargetRoom()) +
                        " holds no tilemap of its own name\n");
}

// ---- cell words ----

constexpr uint32_t kBit(int bit) { return uint32_t(1) << bit; }

LAYER_BUILTIN(F_TileSetEmpty) {
  SetReal(result, -1);
  if (WrongCount("tile_set_empty", argc, 1)) return;
  // Only the index bits are cleared, so mirror, flip and rotate survive. The word goes back
  // through int32_t, so one with bit 31 set reaches the script as a negative number, while
  // tilemap_get returns a stored cell as unsigned.
  SetReal(result, int32_t(uint32_t(Code_GetArgInt32(args, 0)) & ~kTileIndexMask));
}
LAYER_BUILTIN(F_TileSetIndex) {
  SetReal(result, -1);
  if (WrongCount("tile_set_index", argc, 2)) return;
  // The old index has to be cleared before the new one is ORed in, or the two would blend: index 5
  // replaced by 2 would come out as 7.
  const uint32_t cell = (uint32_t(Code_GetArgInt32(args, 0)) & ~kTileIndexMask) | uint32_t(Code_GetArgInt32(args, 1));
  SetReal(result, int32_t(cell));
}
// Shared body of tile_set_mirror, tile_set_flip and tile_set_rotate. It works on the word alone
// and returns the changed word; no tilemap is touched until the script stores the result with a
// setter such as tilemap_set.
void SetCellBit(const char* name, uint32_t bit, RValue* result, int32_t argc, const RValue* args) {
  SetReal(result, -1);
  if (WrongCount(name, argc, 2)) return;
  const uint32_t cell = uint32_t(Code_GetArgInt32(args, 0));
  // The switch is read as a float and compared with 0.5, so 1 sets the bit, while 0, 0.5 and
  // negative values clear it.
  SetReal(result, int32_t(Code_GetArgFloat(args, 1) > 0.5f ? cell | bit : cell & ~bit));
}
LAYER_BUILTIN(F_TileSetMirror) { SetCellBit("tile_set_mirror", kTileMirror, result, argc, args); }
LAYER_BUILTIN(F_TileSetFlip) { SetCellBit("tile_set_flip", kTileFlip, result, argc, args); }
LAYER_BUILTIN(F_TileSetRotate) { SetCellBit("tile_set_rotate", kTileRotate, result, argc, args); }
// Shared body of the tile_get builtins: it checks the count, reads the cell word from argument 0
// and lets `read` turn it into the result. The lambdas passed in must stay without captures, since
// only those convert to a plain function pointer.
void GetCell(const char* name, RValue* result, int32_t argc, const RValue* args, double (*read)(uint32_t)) {
  SetReal(result, -1);
  if (WrongCount(name, argc, 1)) return;
  SetReal(result, read(uint32_t(Code_GetArgInt32(args, 0))));
}
// Emptiness depends on the index bits alone, so a word with index 0 and the mirror bit set still
// counts as empty.
LAYER_BUILTIN(F_TileGetEmpty) {
  GetCell("tilemap_tile_get_empty", result, argc, args, [](uint32_t c) { return (c & kTileIndexMask) == 0 ? 1.0 : 0.0; });
}
LAYER_BUILTIN(F_TileGetIndex) {
  GetCell("tilemap_tile_get_index", result, argc, args, [](uint32_t c) { return double(c & kTileIndexMask); });
}
LAYER_BUILTIN(F_TileGetMirror) {
  GetCell("tilemap_tile_get_mirror", result, argc, args, [](uint32_t c) { return (c & kTileMirror) ? 1.0 : 0.0; });
}
LAYER_BUILTIN(F_TileGetFlip) {
  GetCell("tilemap_tile_get_flip", result, argc, args, [](uint32_t c) { return (c & kTileFlip) ? 1.0 : 0.0; });
}
LAYER_BUILTIN(F_TileGetRotate) {
  GetCell("tilemap_tile_get_rotate", result, argc, args, [](uint32_t c) { return (c & kTileRotate) ? 1.0 : 0.0; });
}

// ---- tilemap elements' cells ----

// Once per builtin and id: a script that reads a missing tilemap every step gets one line.
[[gnu::cold, gnu::noinline]] void ReportMissingTilemap(const char* name, const RValue* args) {
  layer_args::SayOnce(std::string(name) + "() - couldn't find specified tilemap " + std::to_string(Code_GetArgInt32(args, 0)) +
                      layer_args::InRoomText(Layer_GetTargetRoom()) + "\n");
}

// The tilemap named by argument 0 after the count check; null when missing (with the not-found
// line when `printMissing` is set). Inline: the cell builtins run it on every call.
inline TM* TilemapFor(const char* name, int32_t argc, const RValue* args, int32_t expected, bool printMissing,
                      bool needLayer = false) {
  // The count check comes first because the lookup reads args[0]. Callers set their failure result
  // before calling and simply return on null, whichever check failed.
  if (WrongCount(name, argc, expected)) return nullptr;
  auto* e = static_cast<TM*>(layer_args::FindElement(Layer_GetTargetRoom(), args, 0, kTM));
  // Callers that go on to read the layer's offsets pass `needLayer`. An element without a layer is
  // then treated exactly like a missing one, so they may use e->layer without a test of their own.
  if (e != nullptr && needLayer && e->layer == nullptr) e = nullptr;
  if (e == nullptr && printMissing) ReportMissingTilemap(name, args);
  return e;
}

// Looks the tileset up through the room drawing's hook table and fills `info`. When it returns
// false there is no tileset for the index and `info` must not be used.
bool Tileset(const TM* e, TilesetDrawInfo* info) { return g_RoomDrawNeighbours.tileset(e->tilesetIndex, info); }
// The index that remains after the map's own mask and the global mask. With a mask of 0xFF, a cell
// of index 300 counts as 44 and passes for a tileset of 100 tiles. Only the range tests use this
// value; the setters store the cell word unmasked.
uint32_t IndexUnderMasks(const TM* e, uint32_t cell) { return e->mask & g_TileGlobalMask & cell & kTileIndexMask; }

// Defines a one-argument getter. `expr` is evaluated with `e` as the found tilemap, and `print`
// decides whether a missing tilemap is reported or just answered with -1.
#define TILEMAP_GET(fn, name, expr, print)                             \
  LAYER_BUILTIN(fn) {                                                  \
    SetReal(result, -1);                                               \
    TM* e = TilemapFor(name, argc, args, 1, print);                    \
    if (e != nullptr) SetReal(result, expr);                           \
  }
// Defines a two-argument setter. `stmt` may use `e` and `args`, and must be a single statement
// because it is the whole body of the if. A missing tilemap is passed over silently, and the
// result is -1 even when the field was set.
#define TILEMAP_SET(fn, name, stmt)                                    \
  LAYER_BUILTIN(fn) {                                                  \
    SetReal(result, -1);                                               \
    TM* e = TilemapFor(name, argc, args, 2, false);                    \
    if (e != nullptr) stmt;                                            \
  }

// A missing tilemap reads as -1 without a message here, which looks the same as a map that really
// stands at -1. Only the frame and mask getters in this group report it.
TILEMAP_GET(F_TilemapGetX, "tilemap_get_x", e->x, false)
TILEMAP_GET(F_TilemapGetY, "tilemap_get_y", e->y, false)
TILEMAP_GET(F_TilemapGetWidth, "tilemap_get_width", e->width, false)
TILEMAP_GET(F_TilemapGetHeight, "tilemap_get_height", e->height, false)
TILEMAP_GET(F_TilemapGetTileset, "tilemap_get_tileset", e->tilesetIndex, false)
TILEMAP_GET(F_TilemapGetFrame, "tilemap_get_frame", e->frame, true)
TILEMAP_GET(F_TilemapGetMask, "tilemap_get_mask", e->mask, true)

void GetTileSize(const char* name, bool width, RValue* result, int32_t argc, const RValue* args) {
  SetReal(result, -1);
  TM* e = TilemapFor(name, argc, args, 1, false);
  if (e == nullptr) return;
  TilesetDrawInfo t;
  // The tile size belongs to the tileset, not to the map, so it is looked up on each call. A found
  // map whose tileset is missing is a runtime error, whereas a missing map quietly gives -1.
  if (!Tileset(e, &t)) {
    Code_ReportError("%s() - could not find tileset for this map", name);
    return;
  }
  SetReal(result, width ? t.tileWidth : t.tileHeight);
}
LAYER_BUILTIN(F_TilemapGetTileWidth) { GetTileSize("tilemap_get_tile_width", true, result, argc, args); }
LAYER_BUILTIN(F_TilemapGetTileHeight) { GetTileSize("tilemap_get_tile_height", false, result, argc, args); }

// Written out rather than made with TILEMAP_SET because a missing tilemap is reported here. The
// mask is read as unsigned so that its top bit can be given as well.
LAYER_BUILTIN(F_TilemapSetMask) {
  SetReal(result, -1);
  TM* e = TilemapFor("tilemap_set_mask", argc, args, 2, true);
  if (e != nullptr) e->mask = Code_GetArgUInt32(args, 1);
}
// These fields are stored as given. A new tileset index is not looked up at this point; a wrong
// one shows only when something needs the tileset, such as the tile size or a pixel lookup.
TILEMAP_SET(F_TilemapX, "tilemap_x", e->x = Code_GetArgFloat(args, 1))
TILEMAP_SET(F_TilemapY, "tilemap_y", e->y = Code_GetArgFloat(args, 1))
TILEMAP_SET(F_TilemapTileset, "tilemap_tileset", e->tilesetIndex = Code_GetArgInt32(args, 1))

void SetSize(const char* name, bool width, RValue* result, int32_t argc, const RValue* args) {
  SetReal(result, -1);
  TM* e = TilemapFor(name, argc, args, 2, false);
  if (e == nullptr) return;
  // One side comes from the argument and the other from the map, so both builtins share one cap
  // test and one Resize. On a 20 x 15 map, tilemap_set_width with 30 leads to Resize(30, 15); with
  // 0 the cap test counts 1 x 15.
  const int32_t w = width ? Code_GetArgInt32(args, 1) : e->width;
  const int32_t h = width ? e->height : Code_GetArgInt32(args, 1);
  // Resize makes sizes below 1 into 1; the cap keeps the product in range.
  if (int64_t(std::max(w, 1)) * std::max(h, 1) > kTilemapMaxCells) {
    Code_ReportError("%s() - tilemap size %d x %d out of range", name, w, h);
    return;
  }
  e->Resize(w, h);
}
LAYER_BUILTIN(F_TilemapSetWidth) { SetSize("tilemap_set_width", true, result, argc, args); }
LAYER_BUILTIN(F_TilemapSetHeight) { SetSize("tilemap_set_height", false, result, argc, args); }

LAYER_BUILTIN(F_TilemapClear) {
  SetReal(result, -1);
  TM* e = TilemapFor("tilemap_clear", argc, args, 2, false, true);
  if (e == nullptr) return;
  // Missing cells are a runtime error here. The test must stay ahead of the loop, which writes
  // through the pointer for width times height cells.
  if (e->cells == nullptr) {
    Code_ReportError("tilemap_clear() - tilemap element corrupted");
    return;
  }
  // The whole word is stored, flags included, and unlike tilemap_set it is not compared with the
  // tileset's tile count.
  const uint32_t cell = uint32_t(Code_GetArgInt32(args, 1));
  const int64_t count = int64_t(e->width) * e->height;
  for (int64_t k = 0; k < count; ++k) e->cells[k] = cell;
}

LAYER_BUILTIN(F_TilemapGet) {
  SetReal(result, -1);
  TM* e = TilemapFor("tilemap_get", argc, args, 3, true);
  if (e == nullptr) return;
  if (e->cells == nullptr) {
    Code_ReportError("tilemap_get() - tilemap element corrupted");
    return;
  }
  const int32_t column = Code_GetArgInt32(args, 1);
  const int32_t row = Code_GetArgInt32(args, 2);
  // A position outside the map is not an error: the -1 set at the start is returned without a
  // message.
  if (column < 0 || column >= e->width || row < 0 || row >= e->height) return;
  // Cells are stored row by row, so column 3 of row 2 in a map 10 wide is cell 3 + 2 * 10 = 23.
  // The row is widened to 64 bits before the multiplication so the offset cannot overflow.
  SetReal(result, e->cells[column + int64_t(row) * e->width]);
}

LAYER_BUILTIN(F_TilemapSet) {
  SetBool(result, false);
  // Checked here for this builtin's own message. TilemapFor tests for the same count of 4 and so
  // cannot fail on it afterwards; keep the two numbers equal.
  if (argc != 4) {
    Code_ReportError("tilemap_set() - wrong number of arguments\n");
    return;
  }
  TM* e = TilemapFor("tilemap_set", argc, args, 4, true);
  if (e == nullptr) return;
  // A map without cells gets only a console line and the result false, where tilemap_get and
  // tilemap_clear raise a runtime error.
  if (e->cells == nullptr) {
    DebugConsole->Output("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    return;
  }
  const uint32_t cell = uint32_t(Code_GetArgInt32(args, 1));
  const int32_t column = Code_GetArgInt32(args, 2);
  const int32_t row = Code_GetArgInt32(args, 3);
  if (column < 0 || column >= e->width || row < 0 || row >= e->height) return;
  TilesetDrawInfo t;
  // The range test applies only when the tileset is found; without one, the cell is stored
  // unchecked. tilemap_set_at_pixel differs, because it needs the tile size and fails earlier. The
  // index is tested under the masks, so one that is too large may pass if they cut it down.
  if (Tileset(e, &t) && IndexUnderMasks(e, cell) >= uint32_t(t.tileCount)) {
    DebugConsole->Output("tilemap_set() - tile index outside tile set size\n");
    return;
  }
  e->cells[column + int64_t(row) * e->width] = cell;
  SetBool(result, true);
}

// The cell under a room position: false when outside the tilemap. Missing cells or tileset are
// runtime errors (the texts of tilemap_set_at_pixel end with a line feed).
bool CellAt(const char* name, const TM* e, const RValue* args, TilesetDrawInfo* t, int32_t* column, int32_t* row,
            bool lineFeed) {
  // `lineFeed` stands for the caller being tilemap_set_at_pixel, and it decides more than the
  // text: it also selects which arguments hold the position.
  const char* end = lineFeed ? "\n" : "";
  if (e->cells == nullptr) {
    Code_ReportError("%s() - tilemap element corrupted%s", name, end);
    return false;
  }
  if (!Tileset(e, t)) {
    Code_ReportError("%s() - could not find tileset for this map%s", name, end);
    return false;
  }
  // The setter has the new cell in argument 1, so its x and y are arguments 2 and 3; the readers
  // have them in 1 and 2.
  const float x = Code_GetArgFloat(args, lineFeed ? 2 : 1);
  const float y = Code_GetArgFloat(args, lineFeed ? 3 : 2);
  // The position is made relative to the map's top left corner, which is the map's own position
  // plus its layer's offset. The layer is used without a test, so callers must have called
  // TilemapFor with `needLayer` set.
  const float dx = x - (e->x + e->layer->xOffset);
  const float dy = y - (e->y + e->layer->yOffset);
  const float tw = float(t->tileWidth), th = float(t->tileHeight);
  // The far edges are exclusive. Ten columns of 16 pixels span 160, so 159.5 falls in column 9 and
  // 160 is outside. A tile size of 0 also leaves here, before its reciprocal is taken. The clamp
  // below covers rounding: multiplying by the reciprocal could otherwise turn a position just
  // inside the edge into a column or row one too far.
  if (dx < 0 || dx >= tw * float(e->width) || dy < 0 || dy >= th * float(e->height)) return false;
  *column = std::clamp(int32_t(std::floor(dx * (1.0f / tw))), 0, e->width - 1);
  *row = std::clamp(int32_t(std::floor(dy * (1.0f / th))), 0, e->height - 1);
  return true;
}

// Selects which part of the CellAt answer ReadAtPixel returns, so the three pixel readers share
// one lookup.
enum class PixelRead { kCell, kColumn, kRow };
void ReadAtPixel(const char* name, PixelRead what, RValue* result, int32_t argc, const RValue* args) {
  SetReal(result, -1);
  TM* e = TilemapFor(name, argc, args, 3, true, true);
  if (e == nullptr) return;
  TilesetDrawInfo t;
  int32_t column = 0, row = 0;
  // Outside the map the result stays -1 for all three kinds of read. Missing cells or a missing
  // tileset also end here, after CellAt has reported them.
  if (!CellAt(name, e, args, &t, &column, &row, false)) return;
  switch (what) {
    case PixelRead::kCell: SetReal(result, e->cells[column + int64_t(row) * e->width]); break;
    case PixelRead::kColumn: SetReal(result, column); break;
    case PixelRead::kRow: SetReal(result, row); break;
  }
}
LAYER_BUILTIN(F_TilemapGetAtPixel) { ReadAtPixel("tilemap_get_at_pixel", PixelRead::kCell, result, argc, args); }
LAYER_BUILTIN(F_TilemapGetCellXAtPixel) {
  ReadAtPixel("tilemap_get_cell_x_at_pixel", PixelRead::kColumn, result, argc, args);
}
LAYER_BUILTIN(F_TilemapGetCellYAtPixel) {
  ReadAtPixel("tilemap_get_cell_y_at_pixel", PixelRead::kRow, result, argc, args);
}

LAYER_BUILTIN(F_TilemapSetAtPixel) {
  SetBool(result, false);
  TM* e = TilemapFor("tilemap_set_at_pixel", argc, args, 4, true, true);
  if (e == nullptr) return;
  TilesetDrawInfo t;
  int32_t column = 0, row = 0;
  // CellAt fills `t` along with the column and row, so the tile count tested below needs no second
  // tileset lookup. It returns false for missing cells too, which makes the write at the end of
  // the function possible without another test.
  if (!CellAt("tilemap_set_at_pixel", e, args, &t, &column, &row, true)) return;
  const uint32_t cell = uint32_t(Code_GetArgInt32(args, 1));
  // The same masked range test as in tilemap_set. A refused cell leaves the map unchanged and the
  // result false.
  if (IndexUnderMasks(e, cell) >= uint32_t(t.tileCount)) {
    DebugConsole->Output("tilemap_set_at_pixel() - tile index outside tile set count\n");
    return;
  }
  e->cells[column + int64_t(row) * e->width] = cell;
  SetBool(result, true);
}

LAYER_BUILTIN(F_TilemapGetGlobalMask) { SetReal(result, g_TileGlobalMask); }
LAYER_BUILTIN(F_TilemapSetGlobalMask) {
  SetReal(result, -1);
  if (WrongCount("tilemap_set_global_mask", argc, 1)) return;
  // One mask shared by all tilemaps. It takes effect at once in the range tests of tilemap_set and
  // tilemap_set_at_pixel, where it is combined with the map's own mask; the stored cells are not
  // changed.
  g_TileGlobalMask = Code_GetArgUInt32(args, 0);
}

// The depth of script tile drawing: the forced depth while forcing is on, else the calling
// instance's depth within the depth limits.
float ScriptDrawDepth(CInstance* self) {
  // Forcing is tested first, so the forced depth applies even when there is no calling instance.
  if (g_LayerForceDepth) return g_LayerForcedDepth;
  const auto* object = reinterpret_cast<TdObjectBase*>(self);
  // The kind is tested through the base type before i_depth is read, because only an instance has
  // that field. A null caller or another kind of object draws at depth 0.
  if (object == nullptr || object->m_kind != kObjInstance) return 0;
  return ClampDepth(self->i_depth);
}

void F_DrawTile(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (WrongCount("draw_tile", argc, 5)) return;
  TilesetDrawInfo t;
  const int32_t tileset = Code_GetArgInt32(args, 0);
  // A missing tileset gives a console line and no drawing, not a runtime error.
  if (!g_RoomDrawNeighbours.tileset(tileset, &t)) {
    DebugConsole->Output("draw_tile() - couldn't find specified tilemap\n");
    return;
  }
  const uint32_t cell = uint32_t(Code_GetArgInt32(args, 1));
  // No tilemap is involved, so the bare index bits are compared with the tile count: neither a
  // map's mask nor the global mask is applied here.
  if ((cell & kTileIndexMask) >= uint32_t(t.tileCount)) {
    DebugConsole->Output("draw_tile() - tile index outside tile set count\n");
    return;
  }
  Draw_Tile(tileset, cell, Code_GetArgInt32(args, 2), Code_GetArgFloat(args, 3), Code_GetArgFloat(args, 4),
            ScriptDrawDepth(self));
}

void F_DrawTilemap(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // `needLayer` is left off, so a tilemap that belongs to no layer can still be drawn by a script.
  TM* e = TilemapFor("draw_tilemap", argc, args, 3, true);
  if (e == nullptr) return;
  if (e->cells == nullptr) {
    Code_ReportError("draw_tilemap() - tilemap element corrupted");
    return;
  }
  // Script drawing is not culled by a view: the whole map is drawn.
  constexpr float kFar = 1e9f;
  // The position passed on comes from arguments 1 and 2, not from the map's own x and y. The depth
  // is that of the calling script, as for draw_tile.
  Draw_LayerTilemap(DrawViewRect{-kFar, -kFar, kFar, kFar}, nullptr, e, Code_GetArgFloat(args, 1),
                    Code_GetArgFloat(args, 2), ScriptDrawDepth(self));
}

// ---- tilesets ----

void SetMemberNumber(TdObjectBase* object, const char* name, double value) {
  RValue v;
  RValue_InitReal(&v, value);
  SpriteInfo_SetMember(object, name, &v);
}

LAYER_BUILTIN(F_TilesetGetName) {
  (void)argc;
  builtins::SetUndefined(result);
  Code_SetString(result, Background_GetName(Code_GetArgInt32(args, 0)));
}

LAYER_BUILTIN(F_TilesetGetTexture) {
  (void)argc;
  const CBackground* b = Background_Data(Code_GetArgInt32(args, 0));
  if (b == nullptr) {
    Code_ReportError("Trying to get texture from non-existing background.");
    return;
  }
  builtins::SetUndefined(result);
  // GetTPE gives an integer, which is widened to pointer size before the cast so that it fits the
  // pointer-typed value handed to the script.
  RValue_InitPointer(result, reinterpret_cast<void*>(static_cast<intptr_t>(b->GetTPE())));
}

LAYER_BUILTIN(F_TilesetGetUVs) {
  (void)argc;
  const CBackground* b = Background_Data(Code_GetArgInt32(args, 0));
  if (b == nullptr) {
    Code_ReportError("Trying to get texture from non-existing background.");
    return;
  }
  builtins::SetUndefined(result);
  // The default UVs stand in both when the tileset has no page entry and when its entry yields
  // none, so the script gets a result in either case.
  if (b->pageEntry == nullptr || !SpriteInfo_EntryUVs(result, b->pageEntry)) SpriteInfo_DefaultUVs(result);
}

// The animated tiles of a tileset: for each tile whose first frame is not 0 and whose frames before
// the first 0 are not all the tile itself, an array of those frames under the tile's decimal index.
void AddTileFrames(const CBackground* b, TdObjectBase* info) {
  RValue frames;
  RValue_InitUndefined(&frames);
  Code_CreateStruct(&frames);
  // Until it becomes a member of `info`, the new struct is known only to this local, so it is held
  // against collection while the loop creates more objects.
  GCHolderScope hold(frames.pObj);
  // A tileset without a frame table skips the loop, and `info` still gets a "frames" struct, an
  // empty one.
  for (int32_t tile = 0; tile < b->tileCount && b->frames != nullptr; ++tile) {
    int32_t count = 0;
    bool differs = false;
    while (count < b->framesPerTile) {
      // The table holds framesPerTile entries for each tile in turn: with 4 per tile, the frames
      // of tile 3 start at entry 12.
      const uint32_t f = b->Frame(int64_t(tile) * b->framesPerTile + count);
      if (f == 0) break;
      differs = differs || f != uint32_t(tile);
      ++count;
    }
    // With 4 frames per tile, tile 5 with frames 5, 6, 7, 0 gives count 3 and is listed as 5, 6,
    // 7. Frames 5, 5, 5, 5 never differ from the tile and are skipped, as is a tile whose first
    // frame is 0.
    if (count == 0 || !differs) continue;
    RValue list;
    RValue_InitUndefined(&list);
    RValue_MakeArray(&list);
    {
      // The array needs its own hold until it hangs off the frames struct. The braces end that
      // hold before the local reference is released below.
      GCHolderScope holdList(list.pRefArray);
      if (list.pRefArray->Grow(count))
        for (int32_t k = 0; k < count; ++k)
          RValue_InitReal(list.pRefArray->GetItem(k), b->Frame(int64_t(tile) * b->framesPerTile + k));
      // Room enough for the longest index: 2147483647 takes 10 digits and the terminator.
      char name[16];
      std::snprintf(name, sizeof name, "%d", tile);
      SpriteInfo_SetMember(frames.pObj, name, &list);
    }
    RValue_FreeIfManaged(&list);
  }
  SpriteInfo_SetMember(info, "frames", &frames);
  RValue_FreeIfManaged(&frames);
}

LAYER_BUILTIN(F_TilesetGetInfo) {
  (void)argc;
  const CBackground* b = Background_Data(Code_GetArgInt32(args, 0));
  if (b == nullptr) return;  // undefined, no message
  builtins::SetUndefined(result);
  Code_CreateStruct(result);
  TdObjectBase* info = result->pObj;
  // The struct is held while its members are added, since AddTileFrames creates further objects
  // before the function returns.
  GCHolderScope hold(info);
  SetMemberNumber(info, "width", b->width);
  SetMemberNumber(info, "height", b->height);
  // A tileset placed on a texture page reports that page; one without a page entry reports its own
  // texture.
  SetMemberNumber(info, "texture", b->pageEntry != nullptr ? b->pageEntry->tp : b->ownTexture);
  SetMemberNumber(info, "tile_width", b->tileWidth);
  SetMemberNumber(info, "tile_height", b->tileHeight);
  SetMemberNumber(info, "tile_horizontal_separator", b->tileSeparatorX);
  SetMemberNumber(info, "tile_vertical_separator", b->tileSeparatorY);
  SetMemberNumber(info, "tile_columns", b->tileColumns);
  SetMemberNumber(info, "tile_count", b->tileCount);
  SetMemberNumber(info, "frame_count", b->framesPerTile);
  // The stored length is divided by 1000 to give milliseconds, keeping the fraction: 33333 becomes
  // 33.333.
  SetMemberNumber(info, "frame_length_ms", double(b->frameLength) / 1000.0);
  AddTileFrames(b, info);
}

// One row of a registration table. `argc` goes to Function_Add, and where the routine checks its
// own count the two numbers must agree.
struct Entry {
  const char* name;
  BuiltinRoutine routine;
  int32_t argc;
};

// Kept apart from the table below because each has its own registration function, so the two
// groups can be registered separately.
constexpr Entry kTilemapElementBuiltins[] = {
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
};

// A new builtin becomes known to scripts only through a row here or in the table above. The name
// in the row is the one registered; the name a routine passes to its checks serves only its
// messages.
constexpr Entry kTilemapBuiltins[] = {
    {"tile_set_empty", F_TileSetEmpty, 1},
    {"tile_set_index", F_TileSetIndex, 2},
    {"tile_set_mirror", F_TileSetMirror, 2},
    {"tile_set_flip", F_TileSetFlip, 2},
    {"tile_set_rotate", F_TileSetRotate, 2},
    {"tile_get_empty", F_TileGetEmpty, 1},
    {"tile_get_index", F_TileGetIndex, 1},
    {"tile_get_mirror", F_TileGetMirror, 1},
    {"tile_get_flip", F_TileGetFlip, 1},
    {"tile_get_rotate", F_TileGetRotate, 1},
    {"tilemap_get_x", F_TilemapGetX, 1},
    {"tilemap_get_y", F_TilemapGetY, 1},
    {"tilemap_get_width", F_TilemapGetWidth, 1},
    {"tilemap_get_height", F_TilemapGetHeight, 1},
    {"tilemap_get_tileset", F_TilemapGetTileset, 1},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    {"tilemap_get_mask", F_TilemapGetMask, 1},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_x", F_TilemapX, 2},
    {"tilemap_y", F_TilemapY, 2},
    {"tilemap_tileset", F_TilemapTileset, 2},
    {"tilemap_set_width", F_TilemapSetWidth, 2},
    {"tilemap_set_height", F_TilemapSetHeight, 2},
    {"tilemap_clear", F_TilemapClear, 2},
    {"tilemap_get", F_TilemapGet, 3},
    {"tilemap_set", F_TilemapSet, 4},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"draw_tile", F_DrawTile, 5},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tileset_get_texture", F_TilesetGetTexture, 1},
    {"tileset_get_uvs", F_TilesetGetUVs, 1},
    {"tileset_get_info", F_TilesetGetInfo, 1},
};

}  // namespace

void Tilemap_RegisterElementBuiltins() {
  for (const Entry& e : kTilemapElementBuiltins) Function_Add(e.name, e.routine, e.argc, false);
}

void Tilemap_RegisterBuiltins() {
  for (const Entry& e : kTilemapBuiltins) Function_Add(e.name, e.routine, e.argc, false);
}
