// Function_Resource: the resource registrar, asset lookup by name and by type, and the asset-tag
// builtins over the tag store.
#include "room/Function_Resource.h"

#include <cstring>
#include <vector>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Script_Main.h"
#include "data/GameData_Header.h"
#include "data/Tags_Manager.h"
#include "draw/Background_Class.h"
#include "draw/Font_Main.h"
#include "draw/Function_Font.h"
#include "draw/Function_SpriteResource.h"
#include "draw/Sprite_Class.h"
#include "gfx/Function_Shader.h"
#include "objects/Function_Path.h"
#include "objects/Object_Main.h"
#include "objects/Path_Main.h"
#include "objects/TimeLine_Main.h"
#include "room/Effect_Function.h"
#include "room/Room_Main.h"

using builtins::SetReal;

namespace {

// Maps asset names to an index and a type and back, and builds the asset and tag builtins on that.
// A tag builtin first sets a default result, then checks its argument count, resolves the asset
// through AssetArg or reads its tags through Tag_ReadTagList, and passes both to the tag store.
// Sounds, sequences, animation curves and particle systems are reached through the function table
// g_ResourceNeighbours, whose default entries, this one among them, find nothing.
// InitResourceFunctions registers everything, with some blocks only for second-generation data.
int32_t FindNothing(const char*) { return -1; }
const char* NameNothing(int32_t) { return nullptr; }

// An empty function rather than a null pointer, because InitResourceFunctions calls the entry
// without a check.
void RegisterNothing() {}
// The values fill the fields in declaration order, so a field added to ResourceNeighbours needs
// its entry at the same place here. One left out at the end would be null, and the lookups call
// their entries unchecked.
constexpr ResourceNeighbours kDefaults = {FindNothing, NameNothing, FindNothing, NameNothing,
                                          FindNothing, NameNothing, FindNothing, NameNothing, RegisterNothing};

// Read afresh at each call, so the game data header must be in place before InitResourceFunctions
// decides which blocks to register.
bool SecondGeneration() { return GameData_Header().secondGeneration; }

// ---- asset_get_index, asset_get_type ----

void F_AssetGetIndex(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  int32_t type = kAssetNone;
  SetReal(result, Asset_FindByName(Code_GetArgString(args, 0), &type));
}

// Uses the same search as asset_get_index, so both agree on a name that several kinds share. An
// unknown name gives kAssetNone.
void F_AssetGetType(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  int32_t type = kAssetNone;
  Asset_FindByName(Code_GetArgString(args, 0), &type);
  SetReal(result, type);
}

// ---- tags ----

// The asset argument 0 of a tag builtin: by name, or by index with the type at typeArg. False
// (after the "asset type argument is required" report) for an index without a type argument.
bool AssetArg(int32_t argc, const RValue* args, int32_t typeArg, const char* name, int32_t* index, int32_t* type) {
  // A name settles the type by itself, so a type argument passed with it is ignored. An unknown
  // name still returns true, with index -1 and kAssetNone going on to the tag store.
  if (RValue_GetKind(&args[0]) == kKindString) {
    *index = Asset_FindByName(RValue_GetStringText(&args[0]), type);
    return true;
  }
  // typeArg is a zero-based position: with typeArg 2, a call with two arguments has no type and is
  // refused, while three are enough. An index needs the type because each kind numbers its assets
  // separately.
  if (argc <= typeArg) {
    Code_ReportError("%s() - asset type argument is required", name);
    return false;
  }
  *index = Code_GetArgInt32(args, 0);
  *type = Code_GetArgInt32(args, typeArg);
  return true;
}

// The tag list of argument i for the length of one builtin call.
class TagListArg {
 public:
  // The list borrows its texts from args, so this object must not outlive the call's arguments.
  TagListArg(const RValue* args, int32_t i, const char* name) : m_list(Tag_ReadTagList(args, i, name, &m_count)) {}
  ~TagListArg() { Tag_FreeTagList(m_list); }
  // Two copies would free the same list twice.
  TagListArg(const TagListArg&) = delete;
  TagListArg& operator=(const TagListArg&) = delete;
  // False covers an argument that was reported as wrong and also an empty array, which is not
  // reported; callers then keep their default result.
  bool Valid() const { return m_list != nullptr; }
  const char* const* Tags() const { return m_list; }
  int32_t Count() const { return m_count; }

 private:
  // Must stay declared before m_list. Members are initialised in declaration order, so in the
  // other order this 0 would overwrite the count that Tag_ReadTagList has just stored.
  int32_t m_count = 0;
  const char** m_list;
};

// The common body of the four builtins that take (asset, tags [, type]).
template <class Op>
void TagChange(RValue* result, int32_t argc, RValue* args, const char* name, Op op) {
  // Set first so that each early return below leaves 0 as the answer.
  SetReal(result, 0);
  if (argc != 2 && argc != 3) {
    Code_ReportError("%s() - wrong number of arguments", name);
    return;
  }
  int32_t index = -1, type = -1;
  if (!AssetArg(argc, args, 2, name, &index, &type)) return;
  // The list lives until the function returns, so op can read the tags throughout its run.
  const TagListArg tags(args, 1, name);
  if (!tags.Valid()) return;
  SetReal(result, op(index, type, tags.Tags(), tags.Count()) ? 1 : 0);
}

void F_AssetAddTags(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  TagChange(result, argc, args, "asset_add_tags", Tags_AddToAsset);
}

void F_AssetRemoveTags(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  TagChange(result, argc, args, "asset_remove_tags", Tags_RemoveFromAsset);
}

// asset_has_tags and asset_has_any_tag share one body; its tag-list lines name "asset_has_tag".
void Asset_HasTagsCommon(RValue* result, int32_t argc, RValue* args, bool all, const char* name) {
  SetReal(result, 0);
  if (argc != 2 && argc != 3) {
    Code_ReportError("%s() - wrong number of arguments", name);
    return;
  }
  int32_t index = -1, type = -1;
  if (!AssetArg(argc, args, 2, name, &index, &type)) return;
  const TagListArg tags(args, 1, "asset_has_tag");
  if (!tags.Valid()) return;
  SetReal(result, Tags_AssetHas(index, type, tags.Tags(), tags.Count(), all) ? 1 : 0);
}

void F_AssetHasTags(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Messages from this builtin carry the name "asset_has_tag", although it is registered as
  // asset_has_tags.
  Asset_HasTagsCommon(result, argc, args, true, "asset_has_tag");
}

void F_AssetHasAnyTag(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  Asset_HasTagsCommon(result, argc, args, false, "asset_has_any_tag");
}

void F_AssetClearTags(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (argc != 1 && argc != 2) {
    Code_ReportError("asset_clear_tags() - wrong number of arguments");
    return;
  }
  int32_t index = -1, type = -1;
  // With no tag argument the asset type moves up to position 1, so an index needs two arguments
  // here.
  if (!AssetArg(argc, args, 1, "asset_clear_tags", &index, &type)) return;
  SetReal(result, Tags_ClearAsset(index, type) ? 1 : 0);
}

// A new empty array as the result; its element storage.
RefDynamicArrayOfRValue* SetEmptyArray(RValue* result) {
  // The old value is released before it is overwritten, or its reference would be lost. The
  // returned pointer is borrowed from result.
  RValue_FreeIfManaged(result);
  RValue_MakeArray(result);
  return result->pRefArray;
}

void F_AssetGetTags(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The array is made before any check, so a script gets an empty array, not a number, on every
  // early return.
  RefDynamicArrayOfRValue* array = SetEmptyArray(result);
  if (argc != 1 && argc != 2) {
    Code_ReportError("asset_get_tags() - wrong number of arguments");
    return;
  }
  int32_t index = -1, type = -1;
  if (!AssetArg(argc, args, 1, "asset_get_tags", &index, &type)) return;
  const TagList* list = Tags_GetForAsset(index, type);
  // The slots written below exist only after Grow succeeds; if it fails, the loop is skipped.
  if (list == nullptr || list->tags.empty() || !array->Grow(int64_t(list->tags.size()))) return;
  for (size_t i = 0; i < list->tags.size(); ++i) Code_InitString(&array->m_items[i], list->tags[i]);
}

// The tags are argument 0 and the asset type argument 1, the reverse of the builtins that start
// with an asset.
void F_TagGetAssetIds(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* array = SetEmptyArray(result);
  if (argc != 2) {
    Code_ReportError("tag_get_asset_ids() - wrong number of arguments");
    return;
  }
  const TagListArg tags(args, 0, "tag_get_asset_ids");
  if (!tags.Valid()) return;
  // The tag count comes last in this call, after the asset type.
  const std::vector<int32_t> ids = Tags_GetAssetIds(tags.Tags(), Code_GetArgInt32(args, 1), tags.Count());
  if (ids.empty() || !array->Grow(int64_t(ids.size()))) return;
  for (size_t i = 0; i < ids.size(); ++i) RValue_InitReal(&array->m_items[i], ids[i]);
}

void F_TagGetAssets(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* array = SetEmptyArray(result);
  if (argc != 1) {
    Code_ReportError("tag_get_assets() - wrong number of arguments");
    return;
  }
  const TagListArg tags(args, 0, "tag_get_assets");
  if (!tags.Valid()) return;
  // Only tags are given, with no type to narrow the search, and the answer holds names where
  // tag_get_asset_ids gives indexes.
  const std::vector<const char*> names = Tags_GetAssets(tags.Tags(), tags.Count());
  if (names.empty() || !array->Grow(int64_t(names.size()))) return;
  for (size_t i = 0; i < names.size(); ++i) Code_InitString(&array->m_items[i], names[i]);
}

}  // namespace

// The initial value is a compile-time constant, so the table is usable before any start-up code
// runs. Whoever replaces an entry must put a callable function there, as none is checked before
// use.
ResourceNeighbours g_ResourceNeighbours = kDefaults;
// Lets a caller put the table back to the entries that find nothing.
const ResourceNeighbours& ResourceNeighbours_Defaults() { return kDefaults; }

// type must not be null: it is written on every path, including the failing ones.
int32_t Asset_FindByName(const char* name, int32_t* type) {
  *type = kAssetNone;
  if (name == nullptr) return -1;
  const ResourceNeighbours& n = g_ResourceNeighbours;
  // The order settles names that several kinds of asset share: the earlier kind wins.
  int32_t index = -1;
  // Index 0 is a valid asset, hence >= 0. For a name held by sprite 4 and sound 2, the object
  // search fails, the sprite search gives 4 and the chain stops with kAssetSprite. The last branch
  // turns any negative result into -1.
  if ((index = Object_Find(name)) >= 0) *type = kAssetObject;
  else if ((index = Sprite_Find(name)) >= 0) *type = kAssetSprite;
  else if ((index = n.soundFind(name)) >= 0) *type = kAssetSound;
  else if ((index = Background_Find(name)) >= 0) *type = SecondGeneration() ? kAssetTileset : kAssetBackground;
  else if ((index = Path_FindByName(name)) >= 0) *type = kAssetPath;
  else if ((index = Font_Find(name)) >= 0) *type = kAssetFont;
  else if ((index = TimeLine_FindByName(name)) >= 0) *type = kAssetTimeline;
  else if ((index = Script_FindIdByName(name)) >= 0) *type = kAssetScript;
  else if ((index = Room_FindByName(name)) >= 0) *type = kAssetRoom;
  else if ((index = Shader_Find(name)) >= 0) *type = kAssetShader;
  else if ((index = n.sequenceFind(name)) >= 0) *type = kAssetSequence;
  else if ((index = n.animCurveFind(name)) >= 0) *type = kAssetAnimCurve;
  else if ((index = n.particleSystemFind(name)) >= 0) *type = kAssetParticleSystem;
  else index = -1;
  return index;
}

// The type is needed because an index is unique only within its kind. Null means no such asset or
// a type without a case here, such as kAssetNone.
const char* Asset_GetNameByType(int32_t index, int32_t type) {
  const ResourceNeighbours& n = g_ResourceNeighbours;
  switch (type) {
    case kAssetObject: return Object_Exists(index) ? Object_GetName(index) : nullptr;
    case kAssetSprite: return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
    case kAssetSound: return n.soundName(index);
    case kAssetRoom: return Room_Exists(index) ? Room_GetName(index) : nullptr;
    // Both types read the same background table, so either one works whatever the data's
    // generation; only Asset_FindByName chooses between them.
    case kAssetBackground:
    case kAssetTileset: return Background_Exists(index) ? Background_GetName(index) : nullptr;
    case kAssetPath: return Path_Exists(index) ? Path_GetName(index) : nullptr;
    case kAssetScript: return Script_Exists(index) ? Script_GetName(index) : nullptr;
    case kAssetFont: return Font_Exists(index) ? Font_GetName(index) : nullptr;
    case kAssetTimeline: return TimeLine_Exists(index) ? TimeLine_GetName(index) : nullptr;
    case kAssetShader: return Shader_IsValid(index) ? Shader_GetName(index) : nullptr;
    case kAssetSequence: return n.sequenceName(index);
    case kAssetAnimCurve: return n.animCurveName(index);
    case kAssetParticleSystem: return n.particleSystemName(index);
    default: return nullptr;
  }
}

// The caller owns the returned list and frees it with Tag_FreeTagList; the texts still belong to
// the arguments. The index i is not checked, so callers verify argc first. Null always comes with
// a count of 0.
const char** Tag_ReadTagList(const RValue* args, int32_t i, const char* builtinName, int32_t* count) {
  *count = 0;
  const RValue* arg = &args[i];
  const uint32_t kind = RValue_GetKind(arg);
  if (kind == kKindString) {
    // A lone string becomes a list of one, so callers handle a single shape.
    auto** list = static_cast<const char**>(Code_Alloc(sizeof(const char*)));
    list[0] = RValue_GetStringText(arg);
    *count = 1;
    return list;
  }
  if (kind == kKindArray && arg->pRefArray != nullptr) {
    const RefDynamicArrayOfRValue* array = arg->pRefArray;
    // An empty array is no error: it gives null without a console line.
    if (array->m_length <= 0) return nullptr;
    if (array->m_items != nullptr) {
      // Sized for the whole array, but only strings are stored: ["a", 3, "b"] gives "a", "b" and a
      // count of 2. An array with no strings gives a non-null list with count 0, which TagListArg
      // treats as valid.
      auto** list = static_cast<const char**>(Code_Alloc(sizeof(const char*) * size_t(array->m_length)));
      for (int32_t k = 0; k < array->m_length; ++k)
        if (RValue_GetKind(&array->m_items[k]) == kKindString) list[(*count)++] = RValue_GetStringText(&array->m_items[k]);
      return list;
    }
  }
  // Reached only by an array without storage: a null pRefArray, or a positive length with null
  // items. The message counts parameters from 1.
  if (kind == kKindArray) {
    DebugConsole->Output("%s: array parameter %d invalid\n", builtinName, i + 1);
    return nullptr;
  }
  DebugConsole->Output("%s: parameter %d should be string or array of strings\n", builtinName, i + 1);
  return nullptr;
}

void Tag_FreeTagList(const char** list) {
  // Releases only the pointer array made by Code_Alloc, not the texts it points to.
  if (list != nullptr) Code_Free(static_cast<void*>(list));
}

// Keep the calls in this order, since the number ranges noted beside them follow it.
void InitResourceFunctions() {
  InitSpriteResourceFunctions();  // 1-42
  if (SecondGeneration()) InitTextureFunctions();  // 43-54
  InitFontResourceFunctions();    // 55-70
  InitScriptResourceFunctions();  // 71-74
  InitPathFunctions();            // 75-106
  InitTimelineFunctions();        // 107-116
  InitObjectResourceFunctions();  // 117-136
  InitRoomResourceFunctions();    // 137-154
  Function_Add("asset_get_index", F_AssetGetIndex, 1, true);
  Function_Add("asset_get_type", F_AssetGetType, 1, true);
  // 157-189: the sequence and animation-curve block (second-generation only); of it, the animation-curve
  // builtins are registered (172-175, 180-184).
  if (SecondGeneration()) g_ResourceNeighbours.registerSequenceFunctions();
  if (SecondGeneration()) Effect_RegisterBuiltins();  // 190-203
  Function_Add("tag_get_asset_ids", F_TagGetAssetIds, 2, true);
  Function_Add("tag_get_assets", F_TagGetAssets, 1, true);
  Function_Add("asset_get_tags", F_AssetGetTags, 1, true);
  // The body checks argc itself because the asset type is optional: it takes 2 or 3 arguments
  // here, and 1 or 2 for asset_get_tags and asset_clear_tags.
  Function_Add("asset_add_tags", F_AssetAddTags, 2, true);
  Function_Add("asset_remove_tags", F_AssetRemoveTags, 2, true);
  Function_Add("asset_has_tags", F_AssetHasTags, 2, true);
  Function_Add("asset_has_any_tag", F_AssetHasAnyTag, 2, true);
  Function_Add("asset_clear_tags", F_AssetClearTags, 1, true);
}
