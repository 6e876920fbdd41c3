// Function_Texture: the texture and texture-group block of the resource builtins: readiness,
// prefetching and flushing of textures and groups, group loads and their status, the load mode and
// the texture trace level.
#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureGroups.h"
#include "core/DebugMarks.h"
#include "room/Function_Resource.h"

using builtins::SetReal;

namespace {

// The builtins below answer for one texture id or, where the argument is a string, for a whole
// texture group. They write a default result first, so each early return already has its answer,
// and then work through the texture table, the group table and the load manager. The manager may
// be absent: flushing goes on without it, while loading, unloading and setting the mode stop
// there.
#define TEXTURE_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)


bool IsString(const RValue* value) { return RValue_GetKind(value) == kKindString; }

// The group named by a string argument; -1 after "<builtin>(): Texture group <name> not found".
int32_t GroupByName(const RValue* args, const char* builtin) {
  const char* name = RValue_GetStringText(&args[0]);
  int32_t index = -1;
  if (TextureGroup_Find(name, &index) == nullptr) {
    DebugConsole->Output("%s(): Texture group %s not found\n", builtin, name);
    return -1;
  }
  return index;
}

// The table entry of a texture id when its texture object is its own (not borrowed).
TextureEntry* OwnedEntry(TextureEntry* entry) {
  return entry != nullptr && entry->borrowed == 0 && entry->object != nullptr ? entry : nullptr;
}
// An unknown id, a borrowed entry and an entry without a texture object all count as not loaded.
bool IsLoaded(int32_t id) {
  const TextureEntry* entry = OwnedEntry(GR_Texture_GetEntry(id));
  return entry != nullptr && (entry->object->flags & kTexResident) != 0;
}

TEXTURE_BUILTIN(F_TextureIsReady) {
  SetReal(result, 0);
  if (IsString(&args[0])) {
    const int32_t group = GroupByName(args, "texture_is_ready");
    if (group < 0) return;
    // The first texture that is not loaded ends the search with the 0 set above. A group without
    // textures counts as ready.
    for (int32_t id : TextureGroup_Get(group)->textures)
      if (!IsLoaded(id)) return;
    SetReal(result, 1);
    return;
  }
  SetReal(result, IsLoaded(Code_GetArgInt32(args, 0)) ? 1 : 0);
}

TEXTURE_BUILTIN(F_TexturePrefetch) {
  SetReal(result, -1);
  if (!IsString(&args[0])) {
    // An entry that has no texture object skips the prefetch but still has its group's status
    // brought up to date; an unknown or borrowed one ends the call.
    TextureEntry* entry = GR_Texture_Get(Code_GetArgInt32(args, 0), true, true, false, false);
    if (entry == nullptr || entry->borrowed != 0) return;
    if (entry->object != nullptr) Graphics::PrefetchTexture(entry->object);
    TextureGroup_UpdateStatus(entry->group);
    return;
  }
  const int32_t group = GroupByName(args, "texture_prefetch");
  if (group < 0) return;
  for (int32_t id : TextureGroup_Get(group)->textures)
    if (TextureEntry* entry = OwnedEntry(GR_Texture_Get(id, true, true, false, false)))
      Graphics::PrefetchTexture(entry->object);
  // The status is worked out once, after the whole group has been through the loop, not after each
  // texture.
  TextureGroup_UpdateStatus(group);
}

TEXTURE_BUILTIN(F_TextureFlush) {
  SetReal(result, -1);
  if (IsString(&args[0])) {
    const int32_t group = GroupByName(args, "texture_flush");
    if (group < 0) return;
    // Loads still under way are cancelled before the flush, so that none of them finishes
    // afterwards and fills a texture again. The same order holds for a single texture below.
    if (g_TextureLoadManager != nullptr) g_TextureLoadManager->CancelGroup(group, true);
    for (int32_t id : TextureGroup_Get(group)->textures)
      if (TextureEntry* entry = OwnedEntry(GR_Texture_GetEntry(id))) Graphics::FlushTexture(entry->object);
    return;
  }
  const int32_t id = Code_GetArgInt32(args, 0);
  if (g_TextureLoadManager != nullptr) g_TextureLoadManager->CancelTexture(id, true);
  if (TextureEntry* entry = OwnedEntry(GR_Texture_GetEntry(id))) Graphics::FlushTexture(entry->object);
}

// The four list builtins: a new array of the group's list (empty for an unknown group).
void GroupList(RValue* result, int32_t argc, const RValue* args, const char* builtin, int32_t which) {
  // The -1 remains only when the number of arguments is wrong. An unknown group replaces it with
  // an empty array, so a script can always take the length of what a correct call returns.
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("%s() - needs the name of the texture group", builtin);
    return;
  }
  int32_t group = -1;
  TextureGroupInfo* info = TextureGroup_Find(Code_GetArgString(args, 0), &group);
  std::vector<int32_t> items;
  // A negative which selects the group's texture ids; 0, 1 and 2 select its sprites, fonts and
  // tilesets, as the four callers below pass them.
  if (info != nullptr) items = which < 0 ? info->textures : TextureGroup_AssetList(group, which);
  RValue_FreeIfManaged(result);
  RValue_MakeArray(result);
  RefDynamicArrayOfRValue* array = result->pRefArray;
  // An empty list returns before Grow, leaving the new array at length 0.
  if (items.empty() || !array->Grow(int64_t(items.size()))) return;
  for (size_t i = 0; i < items.size(); ++i) RValue_InitReal(&array->m_items[i], items[i]);
}

TEXTURE_BUILTIN(F_TextureGroupGetTextures) { GroupList(result, argc, args, "texturegroup_get_textures", -1); }
TEXTURE_BUILTIN(F_TextureGroupGetSprites) { GroupList(result, argc, args, "texturegroup_get_sprites", 0); }
TEXTURE_BUILTIN(F_TextureGroupGetFonts) { GroupList(result, argc, args, "texturegroup_get_fonts", 1); }
TEXTURE_BUILTIN(F_TextureGroupGetTilesets) { GroupList(result, argc, args, "texturegroup_get_tilesets", 2); }

TEXTURE_BUILTIN(F_TextureGroupLoad) {
  SetReal(result, -1);
  if (argc < 1 || !IsString(&args[0])) return;
  const int32_t group = GroupByName(args, "texturegroup_load");
  if (group < 0 || g_TextureLoadManager == nullptr) return;
  // Prefetching is on unless a second argument turns it off. Whether the load is asynchronous
  // comes from the manager's setting, not from the call.
  const bool prefetch = argc == 1 ? true : Code_GetArgBool(args, 1);
  TextureLoadManager* m = g_TextureLoadManager;
  // The script sees 0 for success and -1 for failure, the reverse of what a true or false result
  // would suggest.
  SetReal(result, m->LoadGroup(group, prefetch, m->asynchronous != 0) ? 0 : -1);
}

TEXTURE_BUILTIN(F_TextureGroupUnload) {
  SetReal(result, -1);
  if (!IsString(&args[0])) return;
  const int32_t group = GroupByName(args, "texturegroup_unload");
  if (group < 0 || g_TextureLoadManager == nullptr) return;
  SetReal(result, g_TextureLoadManager->UnloadGroup(group) ? 0 : -1);
}

TEXTURE_BUILTIN(F_TextureGroupGetStatus) {
  SetReal(result, -1);
  if (!IsString(&args[0])) return;
  const int32_t group = GroupByName(args, "texturegroup_get_status");
  if (group < 0) return;
  const int32_t status = TextureGroup_GetStatus(group);
  // A negative status is logged and still returned, so a script can test for it.
  if (status < 0)
    DebugConsole->Output("texturegroup_get_status(): status of texture group %s cannot be determined\n",
                         RValue_GetStringText(&args[0]));
  SetReal(result, status);
}

TEXTURE_BUILTIN(F_TextureGroupSetMode) {
  SetReal(result, -1);
  TextureLoadManager* m = g_TextureLoadManager;
  if (m == nullptr) return;
  // The sense is reversed: the argument asks for explicit loading, so true stores 0 in
  // implicitLoading and false stores 1. Each setting changes only when its argument is given.
  if (argc >= 1) m->implicitLoading = Code_GetArgBool(args, 0) ? 0 : 1;
  if (argc >= 2) {
    const bool debug = Code_GetArgBool(args, 1);
    m->debug = debug ? 1 : 0;
    // Off clears the texture-group display only: the overlay stays on.
    if (debug) DebugOverlayFlags |= kDebugOverlayTextureGroups | kDebugOverlayOn;
    else DebugOverlayFlags &= ~kDebugOverlayTextureGroups;
  }
  if (argc >= 3) {
    int32_t fallback = Code_GetArgInt32(args, 2);
    // The sprite is checked when the mode is set, so an index with no sprite behind it is never
    // stored; -1 takes its place.
    if (!Sprite_Exists(fallback)) {
      DebugConsole->Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                           fallback);
      fallback = -1;
    }
    m->fallbackSprite = fallback;
  }
}

TEXTURE_BUILTIN(F_TextureDebugMessages) {
  SetReal(result, -1);
  g_TextureDebugLevel = Code_GetArgInt32(args, 0);
}

#undef TEXTURE_BUILTIN

}  // namespace

void InitTextureFunctions() {
  // A count of -1 marks the two builtins with optional arguments, which test argc before reading
  // them. The others have a fixed count of 1.
  Function_Add("texture_is_ready", F_TextureIsReady, 1, true);
  Function_Add("texture_prefetch", F_TexturePrefetch, 1, true);
  Function_Add("texture_flush", F_TextureFlush, 1, true);
  Function_Add("texturegroup_get_textures", F_TextureGroupGetTextures, 1, true);
  Function_Add("texturegroup_get_sprites", F_TextureGroupGetSprites, 1, true);
  Function_Add("texturegroup_get_fonts", F_TextureGroupGetFonts, 1, true);
  Function_Add("texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1, true);
  Function_Add("texturegroup_load", F_TextureGroupLoad, -1, true);
  Function_Add("texturegroup_unload", F_TextureGroupUnload, 1, true);
  Function_Add("texturegroup_get_status", F_TextureGroupGetStatus, 1, true);
  Function_Add("texturegroup_set_mode", F_TextureGroupSetMode, -1, true);
  Function_Add("texture_debug_messages", F_TextureDebugMessages, 1, true);
}
