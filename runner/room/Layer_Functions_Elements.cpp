// Layer_Functions_Elements: the builtins on background, sprite and tile elements: creation,
// destruction, lookups, and the setters and getters of each kind's fields.
#include <algorithm>
#include <cmath>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "draw/Sprite_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Layer_Functions.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"

using builtins::SetReal;
using layer_args::FindElement;
using layer_args::FindLayer;
using layer_args::WrongCount;

namespace {

// Implements the script builtins that create, destroy, find, read and change the background,
// sprite and tile elements of layers. The plain setters and getters are generated by ELEMENT_SET
// and ELEMENT_GET around ElementFor, which stores the default answer, checks the count and finds
// the element by id in the target room, provided it has the expected kind. The create builtins
// resolve their layer through CreateLayer, fill in a new element and pass it to AddElement, whose
// id becomes the answer. A table at the end pairs script names with routines for
// Layer_RegisterElementBuiltins.
#define LAYER_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

// The element of the given kind named by argument 0, after the count check; null when there is
// nothing to do (the result then holds `fallback`, or -1 after a wrong count).
template <class E>
E* ElementFor(const char* name, RValue* result, int32_t argc, const RValue* args, int32_t expected, double fallback,
              LayerElementType kind) {
  // The answer is set in two stages, so a wrong count reads as -1 even where a missing element
  // reads as something else. For layer_background_get_xscale a wrong count gives -1 and an unknown
  // id gives 1.
  SetReal(result, -1);
  if (WrongCount(name, argc, expected)) return nullptr;
  SetReal(result, fallback);
  // The cast relies on FindElement having rejected other kinds, so E and kind must belong together
  // at every use. A kind of 0 would switch that filter off. A null from the lookup passes through
  // the cast as null.
  return static_cast<E*>(FindElement(Layer_GetTargetRoom(), args, 0, kind));
}

// A setter: default -1, the element of the kind, then the statement on `e`.
#define ELEMENT_SET(fn, name, Type, kind, stmt)                                    \
  LAYER_BUILTIN(fn) {                                                              \
    Type* e = ElementFor<Type>(name, result, argc, args, 2, -1, kind);             \
    if (e != nullptr) stmt;                                                        \
  }
// A getter: -1 on a wrong count, `missing` when there is no such element, else the value.
#define ELEMENT_GET(fn, name, Type, kind, missing, expr)                           \
  LAYER_BUILTIN(fn) {                                                              \
    Type* e = ElementFor<Type>(name, result, argc, args, 1, missing, kind);        \
    if (e != nullptr) SetReal(result, expr);                                       \
  }

// Removes the element whatever its kind; an emptied dynamic layer goes with it.
void DestroyElement(const char* name, RValue* result, int32_t argc, const RValue* args) {
  // The result is -1 in every case, so a script can't tell from it whether an element was removed.
  SetReal(result, -1);
  if (WrongCount(name, argc, 1)) return;
  CRoom* room = Layer_GetTargetRoom();
  // The id is searched in the target room, and no kind is compared, so the three destroy builtins
  // differ only in the name they report.
  if (room != nullptr) Layer_RemoveElement(room, Code_GetArgInt32(args, 0), true, false);
}

// 1 when the first element of the layer (argument 0) with the id (argument 1) has the kind.
void ElementOnLayer(const char* name, RValue* result, int32_t argc, const RValue* args, LayerElementType kind) {
  // Three answers are possible: -1 for a wrong count, 0 when the layer or element is missing or of
  // another kind, and 1 for a match.
  SetReal(result, -1);
  if (WrongCount(name, argc, 2)) return;
  SetReal(result, 0);
  CLayer* layer = FindLayer(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) return;
  // The search is limited to the given layer, so an element that exists on a different layer
  // answers 0.
  CLayerElement* e = layer_args::FirstWithId(layer, Code_GetArgInt32(args, 1));
  if (e != nullptr && e->type == kind) SetReal(result, 1);
}

// The layer argument of a create builtin; null (after `report`) when it or the room is missing.
CLayer* CreateLayer(const char* name, RValue* result, int32_t argc, const RValue* args, int32_t expected,
                    CRoom** room) {
  // This -1 is what a script receives when creation fails for any reason; the create builtins
  // overwrite it only with the new element's id.
  SetReal(result, -1);
  // The wrong count is already reported here. The caller also gets null for a missing layer, so it
  // compares argc itself before adding its own message.
  if (WrongCount(name, argc, expected)) return nullptr;
  *room = Layer_GetTargetRoom();
  // The room goes back through the pointer because the caller must add the element to the same
  // room in which the layer was found.
  return FindLayer(*room, args, 0);
}

// ---- backgrounds ----

using BG = CLayerBackgroundElement;
// Used both to create elements and to filter lookups. It must stay paired with the alias above it,
// because ElementFor casts on the strength of this value; the sprite and tile constants work the
// same way.
constexpr LayerElementType kBG = eLayerElementType_Background;

LAYER_BUILTIN(F_BackgroundCreate) {
  CRoom* room = nullptr;
  CLayer* layer = CreateLayer("layer_background_create", result, argc, args, 2, &room);
  if (layer == nullptr) {
    // Without the argc test a wrong count would raise two errors, the second one misleading.
    if (argc == 2) Code_ReportError("layer_background_create() - could not find specified layer in current room");
    return;
  }
  auto* e = static_cast<BG*>(Layer_NewElement(kBG));
  // A background keeps its fields in a separate object, and the setters and getters below
  // dereference it without a check, so it has to be attached before the element can be found by
  // id.
  e->background = new LayerBackground();
  e->background->spriteIndex = Code_GetArgInt32(args, 1);
  // Only the sprite and the blend are set here; the other fields keep what LayerBackground starts
  // with.
  e->background->blend = -1;
  // Adding comes last because for the running room it also builds the element's run-time data,
  // which needs the fields filled in.
  SetReal(result, layer_args::AddElement(room, layer, e));
}
LAYER_BUILTIN(F_BackgroundDestroy) { DestroyElement("layer_background_destroy", result, argc, args); }
LAYER_BUILTIN(F_BackgroundExists) { ElementOnLayer("layer_background_exists", result, argc, args, kBG); }
LAYER_BUILTIN(F_BackgroundGetId) {
  SetReal(result, -1);
  if (WrongCount("layer_background_get_id", argc, 1)) return;
  CLayer* layer = FindLayer(Layer_GetTargetRoom(), args, 0);
  // FindNamedElement dereferences the name it is given, so a layer without one has to stop here
  // with -1.
  if (layer == nullptr || layer->name == nullptr) return;
  // The builtin takes only a layer, and the background it looks for is the element that bears the
  // layer's own name.
  CLayerElement* e = layer_args::FindNamedElement(layer, layer->name);
  // Only the first element with that name is considered. If it is of another kind, the answer is
  // -1 even when a background of the same name follows.
  if (e != nullptr && e->type == kBG) SetReal(result, e->id);
}
// In these setters argument 1 is read only once the element is found, and the value is stored
// without a range check. The result is -1 on success and on failure alike.
ELEMENT_SET(F_BackgroundVisible, "layer_background_visible", BG, kBG, e->background->visible = Code_GetArgBool(args, 1))
ELEMENT_SET(F_BackgroundHTiled, "layer_background_htiled", BG, kBG, e->background->hTiled = Code_GetArgBool(args, 1))
ELEMENT_SET(F_BackgroundVTiled, "layer_background_vtiled", BG, kBG, e->background->vTiled = Code_GetArgBool(args, 1))
ELEMENT_SET(F_BackgroundStretch, "layer_background_stretch", BG, kBG, e->background->stretch = Code_GetArgBool(args, 1))
ELEMENT_SET(F_BackgroundXScale, "layer_background_xscale", BG, kBG, e->background->xScale = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_BackgroundYScale, "layer_background_yscale", BG, kBG, e->background->yScale = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_BackgroundBlend, "layer_background_blend", BG, kBG, e->background->blend = Code_GetArgInt32(args, 1))
ELEMENT_SET(F_BackgroundAlpha, "layer_background_alpha", BG, kBG, e->background->alpha = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_BackgroundSpeed, "layer_background_speed", BG, kBG, e->background->imageSpeed = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_BackgroundSprite, "layer_background_sprite", BG, kBG, e->background->spriteIndex = Code_GetArgInt32(args, 1))

// The index wraps by the sprite's frame count, keeping the sign; with no frames to wrap by (no such
// sprite, or a sprite without frames) the value is stored as it is.
float WrapBackgroundIndex(int32_t sprite, float value) {
  // The lookup may give null, for instance when the element's sprite index names no sprite, so it
  // is tested before the frame count is read.
  const CSprite* s = Sprite_Data(sprite);
  // Dividing by zero frames would make fmod return NaN, and that would then be stored as the
  // index.
  if (s == nullptr || s->frameCount <= 0) return value;
  // With 4 frames 9.5 becomes 1.5 and 4 becomes 0, while -1 stays -1 because fmod keeps the sign
  // of the value. Readers of the index must therefore expect negative numbers.
  return std::fmod(value, float(s->frameCount));
}
// Wraps by the sprite the element has at this moment. A later layer_background_sprite changes only
// the sprite and does not wrap the stored index again.
ELEMENT_SET(F_BackgroundIndex, "layer_background_index", BG, kBG,
            e->background->imageIndex = WrapBackgroundIndex(e->background->spriteIndex, Code_GetArgFloat(args, 1)))

ELEMENT_GET(F_BackgroundGetVisible, "layer_background_get_visible", BG, kBG, 1, e->background->visible ? 1 : 0)
ELEMENT_GET(F_BackgroundGetHTiled, "layer_background_get_htiled", BG, kBG, 0, e->background->hTiled ? 1 : 0)
ELEMENT_GET(F_BackgroundGetVTiled, "layer_background_get_vtiled", BG, kBG, 0, e->background->vTiled ? 1 : 0)
ELEMENT_GET(F_BackgroundGetStretch, "layer_background_get_stretch", BG, kBG, 0, e->background->stretch ? 1 : 0)
ELEMENT_GET(F_BackgroundGetXScale, "layer_background_get_xscale", BG, kBG, 1, e->background->xScale)
ELEMENT_GET(F_BackgroundGetYScale, "layer_background_get_yscale", BG, kBG, 1, e->background->yScale)
ELEMENT_GET(F_BackgroundGetBlend, "layer_background_get_blend", BG, kBG, 0, e->background->blend)
ELEMENT_GET(F_BackgroundGetAlpha, "layer_background_get_alpha", BG, kBG, 0, e->background->alpha)
ELEMENT_GET(F_BackgroundGetIndex, "layer_background_get_index", BG, kBG, -1, e->background->imageIndex)
ELEMENT_GET(F_BackgroundGetSpeed, "layer_background_get_speed", BG, kBG, 0, e->background->imageSpeed)
ELEMENT_GET(F_BackgroundGetSprite, "layer_background_get_sprite", BG, kBG, -1, e->background->spriteIndex)

// ---- sprites ----

using SP = CLayerSpriteElement;
// Sprites keep their fields in the element itself, so there is no second object to attach as there
// is for backgrounds.
constexpr LayerElementType kSP = eLayerElementType_Sprite;

LAYER_BUILTIN(F_SpriteCreate) {
  CRoom* room = nullptr;
  // Expects the layer, x, y and the sprite, in that order.
  CLayer* layer = CreateLayer("layer_sprite_create", result, argc, args, 4, &room);
  if (layer == nullptr) {
    // Raised only when the count was right, since CreateLayer has already reported a wrong one.
    if (argc == 4) Code_ReportError("layer_sprite_create() - could not find specified layer in current room\n");
    return;
  }
  auto* e = static_cast<SP*>(Layer_NewElement(kSP));
  // The sprite is the last script argument although it is stored first; the position comes from
  // arguments 1 and 2.
  e->spriteIndex = Code_GetArgInt32(args, 3);
  e->x = Code_GetArgFloat(args, 1);
  e->y = Code_GetArgFloat(args, 2);
  // The element is complete before it is added, and its new id replaces the -1 that CreateLayer
  // stored.
  SetReal(result, layer_args::AddElement(room, layer, e));
}
LAYER_BUILTIN(F_SpriteDestroy) { DestroyElement("layer_sprite_destroy", result, argc, args); }
LAYER_BUILTIN(F_SpriteExists) { ElementOnLayer("layer_sprite_exists", result, argc, args, kSP); }
LAYER_BUILTIN(F_SpriteGetId) {
  SetReal(result, -1);
  if (WrongCount("layer_sprite_get_id", argc, 2)) return;
  CLayer* layer = FindLayer(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) return;
  // Unlike layer_background_get_id, the element's name is an argument of its own here. Case is
  // ignored and the first match on the layer is taken.
  CLayerElement* e = layer_args::FindNamedElement(layer, Code_GetArgString(args, 1));
  // The kind is checked after the name, so an earlier element of another kind with the same name
  // hides a sprite further on.
  if (e != nullptr && e->type == kSP) SetReal(result, e->id);
}
// Replaces only the sprite. The image index and the sequence head keep their values, which were
// worked out for the previous sprite.
ELEMENT_SET(F_SpriteChange, "layer_sprite_change", SP, kSP, e->spriteIndex = Code_GetArgInt32(args, 1))
LAYER_BUILTIN(F_SpriteIndex) {
  // The fallback makes no difference in this builtin, because the next line stores 0 whatever
  // happened.
  SP* e = ElementFor<SP>("layer_sprite_index", result, argc, args, 2, 0, kSP);
  // Overrides the -1 that ElementFor leaves after a wrong count, so this setter answers 0 in every
  // case, unlike the generated ones.
  SetReal(result, 0);
  if (e == nullptr) return;
  float value = Code_GetArgFloat(args, 1);
  // A sprite whose frames come from a sequence: the index wraps by the frame keys and the sequence
  // head goes into key k in proportion to the fraction. A negative remainder wraps once more, so
  // that k is always one of the keys.
  const int32_t keys = g_LayerNeighbours.spriteFrameKeyCount(e->spriteIndex);
  // With no frame keys the value is stored as given, neither wrapped nor limited, and the sequence
  // head is left alone.
  if (keys > 0) {
    // With 5 keys 7.5 becomes 2.5. For -1 the remainder is -1, and adding 5 gives 4, the last key.
    value = std::fmod(value, float(keys));
    if (value < 0) value += float(keys);
    // The clamp covers a rounding case: a tiny negative remainder plus 5 can round to exactly 5.0,
    // which would give key 5 where the last one is 4. The lower bound is 0.
    const int32_t k = std::clamp(int32_t(value), 0, keys - 1);
    // Both start at 0 and are filled in by the call below.
    float time = 0, length = 0;
    g_LayerNeighbours.spriteFrameKey(e->spriteIndex, k, &time, &length);
    // The whole part of the value selects the key and the fraction moves through its length. For
    // value 2.5, with key 2 starting at 10 and 4 long, the head becomes 10 + 0.5 * 4 = 12.
    e->sequenceHead = time + (value - float(k)) * length;
  }
  // With frame keys this is the wrapped value, so layer_sprite_get_index may return a different
  // number from the one the script passed.
  e->imageIndex = value;
}
// Each of these setters writes one field and leaves the rest alone. In the getters that follow, a
// missing element reads as 1 for the scales, -1 for the sprite and the index, and 0 for the
// others.
ELEMENT_SET(F_SpriteSpeed, "layer_sprite_speed", SP, kSP, e->imageSpeed = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_SpriteXScale, "layer_sprite_xscale", SP, kSP, e->xScale = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_SpriteYScale, "layer_sprite_yscale", SP, kSP, e->yScale = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_SpriteAngle, "layer_sprite_angle", SP, kSP, e->angle = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_SpriteBlend, "layer_sprite_blend", SP, kSP, e->blend = Code_GetArgInt32(args, 1))
ELEMENT_SET(F_SpriteAlpha, "layer_sprite_alpha", SP, kSP, e->alpha = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_SpriteX, "layer_sprite_x", SP, kSP, e->x = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_SpriteY, "layer_sprite_y", SP, kSP, e->y = Code_GetArgFloat(args, 1))
ELEMENT_GET(F_SpriteGetSprite, "layer_sprite_get_sprite", SP, kSP, -1, e->spriteIndex)
ELEMENT_GET(F_SpriteGetIndex, "layer_sprite_get_index", SP, kSP, -1, e->imageIndex)
ELEMENT_GET(F_SpriteGetSpeed, "layer_sprite_get_speed", SP, kSP, 0, e->imageSpeed)
ELEMENT_GET(F_SpriteGetXScale, "layer_sprite_get_xscale", SP, kSP, 1, e->xScale)
ELEMENT_GET(F_SpriteGetYScale, "layer_sprite_get_yscale", SP, kSP, 1, e->yScale)
ELEMENT_GET(F_SpriteGetAngle, "layer_sprite_get_angle", SP, kSP, 0, e->angle)
ELEMENT_GET(F_SpriteGetBlend, "layer_sprite_get_blend", SP, kSP, 0, e->blend)
ELEMENT_GET(F_SpriteGetAlpha, "layer_sprite_get_alpha", SP, kSP, 0, e->alpha)
ELEMENT_GET(F_SpriteGetX, "layer_sprite_get_x", SP, kSP, 0, e->x)
ELEMENT_GET(F_SpriteGetY, "layer_sprite_get_y", SP, kSP, 0, e->y)

// ---- tiles ----

using TL = CLayerTileElement;
// Serves the tile builtins as the kind for new elements and as the filter in lookups. Like the
// other two constants it must match its alias.
constexpr LayerElementType kTL = eLayerElementType_Tile;
// The setters and getters whose wrong-count text quotes their name.
#define QUOTED(name) "\"" name "\""

LAYER_BUILTIN(F_TileCreate) {
  CRoom* room = nullptr;
  // Expects eight arguments: the layer, x, y, the sprite, then left, top, width and height of the
  // region.
  CLayer* layer = CreateLayer("layer_tile_create", result, argc, args, 8, &room);
  if (layer == nullptr) {
    // A missing layer only prints a console line here, where the background and sprite versions
    // raise a runtime error. The script goes on with -1 as the id.
    if (argc == 8) DebugConsole->Output("layer_tile_create() - could not find specified layer in current room\n");
    return;
  }
  auto* e = static_cast<TL*>(Layer_NewElement(kTL));
  // Set explicitly, so a new tile is shown until layer_tile_visible says otherwise.
  e->visible = true;
  e->spriteIndex = Code_GetArgInt32(args, 3);
  e->x = Code_GetArgFloat(args, 1);
  e->y = Code_GetArgFloat(args, 2);
  // The four region values are stored as given, without a check against the size of the sprite.
  e->left = Code_GetArgInt32(args, 4);
  e->top = Code_GetArgInt32(args, 5);
  e->width = Code_GetArgInt32(args, 6);
  e->height = Code_GetArgInt32(args, 7);
  // As with the other kinds, adding is the last step, after the fields are filled in.
  SetReal(result, layer_args::AddElement(room, layer, e));
}
LAYER_BUILTIN(F_TileDestroy) { DestroyElement("layer_tile_destroy", result, argc, args); }
LAYER_BUILTIN(F_TileExists) {
  // The default is 0 for a wrong count as well, where the background and sprite versions leave -1.
  SetReal(result, 0);
  // Two forms are accepted, so WrongCount, which compares with a single number, can't be used.
  if (argc != 1 && argc != 2) {
    Code_ReportError("layer_tile_exists() - takes one or two parameters");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  // With one argument, argument 0 is an element id searched in the whole target room. With two,
  // argument 0 is the layer and argument 1 the id.
  if (argc == 1) {
    if (FindElement(room, args, 0) != nullptr) SetReal(result, 1);
    return;
  }
  CLayer* layer = FindLayer(room, args, 0);
  if (layer == nullptr) return;
  // This form looks at one layer only and also requires the element to be a tile.
  CLayerElement* e = layer_args::FirstWithId(layer, Code_GetArgInt32(args, 1));
  if (e != nullptr && e->type == kTL) SetReal(result, 1);
}
// QUOTED joins literals at compile time, so the wrong-count error shows this builtin's name in
// double quotes. The registered name in the table has none.
ELEMENT_SET(F_TileChange, QUOTED("layer_tile_change"), TL, kTL, e->spriteIndex = Code_GetArgInt32(args, 1))
LAYER_BUILTIN(F_TileRegion) {
  // The count of 5 is the element id plus the four region values. The result stays -1 after a
  // successful change.
  TL* e = ElementFor<TL>("layer_tile_region", result, argc, args, 5, -1, kTL);
  if (e == nullptr) return;
  // All four values are replaced together; nothing here changes the tile's position or sprite.
  e->left = Code_GetArgInt32(args, 1);
  e->top = Code_GetArgInt32(args, 2);
  e->width = Code_GetArgInt32(args, 3);
  e->height = Code_GetArgInt32(args, 4);
}
// Any value other than 0 shows the tile (a NaN too).
ELEMENT_SET(F_TileVisible, QUOTED("layer_tile_visible"), TL, kTL, e->visible = !(Code_GetArgFloat(args, 1) == 0))
ELEMENT_SET(F_TileX, QUOTED("layer_tile_x"), TL, kTL, e->x = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_TileY, QUOTED("layer_tile_y"), TL, kTL, e->y = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_TileXScale, QUOTED("layer_tile_xscale"), TL, kTL, e->xScale = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_TileYScale, QUOTED("layer_tile_yscale"), TL, kTL, e->yScale = Code_GetArgFloat(args, 1))
ELEMENT_SET(F_TileBlend, QUOTED("layer_tile_blend"), TL, kTL, e->blend = Code_GetArgInt32(args, 1))
ELEMENT_SET(F_TileAlpha, QUOTED("layer_tile_alpha"), TL, kTL, e->alpha = Code_GetArgFloat(args, 1))
ELEMENT_GET(F_TileGetSprite, QUOTED("layer_tile_get_sprite"), TL, kTL, -1, e->spriteIndex)
LAYER_BUILTIN(F_TileGetRegion) {
  // On failure the answer is the number -1 and not an array, so a script has to tell the two apart
  // before it indexes the result.
  TL* e = ElementFor<TL>("layer_tile_get_region", result, argc, args, 1, -1, kTL);
  if (e == nullptr) return;
  // The order is left, top, width, height, the same in which layer_tile_region takes them, so a
  // region read here can be passed back item by item.
  const double region[4] = {double(e->left), double(e->top), double(e->width), double(e->height)};
  // Replaces the -1 stored by ElementFor with a new array of four reals.
  layer_args::SetRealArray(result, region, 4);
}
// A missing tile reads as not visible, while layer_background_get_visible answers 1 for a missing
// background.
ELEMENT_GET(F_TileGetVisible, QUOTED("layer_tile_get_visible"), TL, kTL, 0, e->visible ? 1 : 0)
ELEMENT_GET(F_TileGetX, QUOTED("layer_tile_get_x"), TL, kTL, 0, e->x)
ELEMENT_GET(F_TileGetY, QUOTED("layer_tile_get_y"), TL, kTL, 0, e->y)
ELEMENT_GET(F_TileGetXScale, QUOTED("layer_tile_get_xscale"), TL, kTL, 1, e->xScale)
ELEMENT_GET(F_TileGetYScale, QUOTED("layer_tile_get_yscale"), TL, kTL, 1, e->yScale)
ELEMENT_GET(F_TileGetBlend, QUOTED("layer_tile_get_blend"), TL, kTL, 0, e->blend)
ELEMENT_GET(F_TileGetAlpha, QUOTED("layer_tile_get_alpha"), TL, kTL, 0, e->alpha)

struct Entry {
  // The name by which scripts call the builtin. The name in error messages is a separate literal
  // inside each routine, so a renaming has to touch both.
  const char* name;
  BuiltinRoutine routine;
  // The count passed to Function_Add. Apart from layer_tile_exists, which also takes one argument,
  // it equals the count the routine itself insists on.
  int32_t argc;
};

// layer_background_sprite and layer_background_change share one routine, so a wrong count in
// either is reported under the name layer_background_sprite. Entries are registered from top to
// bottom.
constexpr Entry kElementBuiltins[] = {
    {"layer_background_create", F_BackgroundCreate, 2},
    {"layer_background_destroy", F_BackgroundDestroy, 1},
    {"layer_background_exists", F_BackgroundExists, 2},
    {"layer_background_get_id", F_BackgroundGetId, 1},
    {"layer_background_visible", F_BackgroundVisible, 2},
    {"layer_background_htiled", F_BackgroundHTiled, 2},
    {"layer_background_vtiled", F_BackgroundVTiled, 2},
    {"layer_background_stretch", F_BackgroundStretch, 2},
    {"layer_background_xscale", F_BackgroundXScale, 2},
    {"layer_background_yscale", F_BackgroundYScale, 2},
    {"layer_background_blend", F_BackgroundBlend, 2},
    {"layer_background_alpha", F_BackgroundAlpha, 2},
    {"layer_background_index", F_BackgroundIndex, 2},
    {"layer_background_speed", F_BackgroundSpeed, 2},
    {"layer_background_sprite", F_BackgroundSprite, 2},
    {"layer_background_change", F_BackgroundSprite, 2},
    {"layer_background_get_visible", F_BackgroundGetVisible, 1},
    {"layer_background_get_htiled", F_BackgroundGetHTiled, 1},
    {"layer_background_get_vtiled", F_BackgroundGetVTiled, 1},
    {"layer_background_get_stretch", F_BackgroundGetStretch, 1},
    {"layer_background_get_xscale", F_BackgroundGetXScale, 1},
    {"layer_background_get_yscale", F_BackgroundGetYScale, 1},
    {"layer_background_get_blend", F_BackgroundGetBlend, 1},
    {"layer_background_get_alpha", F_BackgroundGetAlpha, 1},
    {"layer_background_get_index", F_BackgroundGetIndex, 1},
    {"layer_background_get_speed", F_BackgroundGetSpeed, 1},
    {"layer_background_get_sprite", F_BackgroundGetSprite, 1},
    {"layer_sprite_create", F_SpriteCreate, 4},
    {"layer_sprite_destroy", F_SpriteDestroy, 1},
    {"layer_sprite_exists", F_SpriteExists, 2},
    {"layer_sprite_get_id", F_SpriteGetId, 2},
    {"layer_sprite_change", F_SpriteChange, 2},
    {"layer_sprite_index", F_SpriteIndex, 2},
    {"layer_sprite_speed", F_SpriteSpeed, 2},
    {"layer_sprite_xscale", F_SpriteXScale, 2},
    {"layer_sprite_yscale", F_SpriteYScale, 2},
    {"layer_sprite_angle", F_SpriteAngle, 2},
    {"layer_sprite_blend", F_SpriteBlend, 2},
    {"layer_sprite_alpha", F_SpriteAlpha, 2},
    {"layer_sprite_x", F_SpriteX, 2},
    {"layer_sprite_y", F_SpriteY, 2},
    {"layer_sprite_get_sprite", F_SpriteGetSprite, 1},
    {"layer_sprite_get_index", F_SpriteGetIndex, 1},
    {"layer_sprite_get_speed", F_SpriteGetSpeed, 1},
    {"layer_sprite_get_xscale", F_SpriteGetXScale, 1},
    {"layer_sprite_get_yscale", F_SpriteGetYScale, 1},
    {"layer_sprite_get_angle", F_SpriteGetAngle, 1},
    {"layer_sprite_get_blend", F_SpriteGetBlend, 1},
    {"layer_sprite_get_alpha", F_SpriteGetAlpha, 1},
    {"layer_sprite_get_x", F_SpriteGetX, 1},
    {"layer_sprite_get_y", F_SpriteGetY, 1},
    {"layer_tile_create", F_TileCreate, 8},
    {"layer_tile_destroy", F_TileDestroy, 1},
    {"layer_tile_exists", F_TileExists, 2},
    {"layer_tile_change", F_TileChange, 2},
    {"layer_tile_region", F_TileRegion, 5},
    {"layer_tile_visible", F_TileVisible, 2},
    {"layer_tile_x", F_TileX, 2},
    {"layer_tile_y", F_TileY, 2},
    {"layer_tile_xscale", F_TileXScale, 2},
    {"layer_tile_yscale", F_TileYScale, 2},
    {"layer_tile_blend", F_TileBlend, 2},
    {"layer_tile_alpha", F_TileAlpha, 2},
    {"layer_tile_get_sprite", F_TileGetSprite, 1},
    {"layer_tile_get_region", F_TileGetRegion, 1},
    {"layer_tile_get_visible", F_TileGetVisible, 1},
    {"layer_tile_get_x", F_TileGetX, 1},
    {"layer_tile_get_y", F_TileGetY, 1},
    {"layer_tile_get_xscale", F_TileGetXScale, 1},
    {"layer_tile_get_yscale", F_TileGetYScale, 1},
    {"layer_tile_get_blend", F_TileGetBlend, 1},
    {"layer_tile_get_alpha", F_TileGetAlpha, 1},
};

}  // namespace

// Called from Layer_RegisterBuiltins right after the table of plain layer builtins, so these names
// follow those in the registration order.
void Layer_RegisterElementBuiltins() {
  for (const Entry& e : kElementBuiltins) Function_Add(e.name, e.routine, e.argc, false);
}
