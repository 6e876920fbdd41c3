// Function_TextureGroup: the texture-group builtins that drive the TextureLoadManager.
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "gfx/Graphics_TextureGroups.h"

using builtins::SetReal;

namespace {

// The group a name argument names; -1 (with a message) when there is none.
int32_t GroupArg(RValue* args, const char* builtin) {
  // The index stays -1 unless TextureGroup_Find fills it in, and callers treat a negative index as
  // no group. The builtin's name is used only in the message.
  const char* name = Code_GetArgString(args, 0);
  int32_t index = -1;
  if (TextureGroup_Find(name, &index) == nullptr)
    DebugConsole->Output("%s: there is no texture group named \"%s\"\n", builtin, name);
  return index;
}

// The name is looked up before the manager is tested, so a wrong name is still reported when there
// is no manager. Prefetch defaults to true, and the manager's own asynchronous setting picks the
// loading mode. The result is 0 for done and -1 otherwise.
void F_TextureGroupLoad(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  const int32_t group = GroupArg(args, "texturegroup_load");
  if (group < 0 || g_TextureLoadManager == nullptr) return;
  const bool prefetch = argc >= 2 ? Code_GetArgBool(args, 1) : true;
  const bool done = g_TextureLoadManager->LoadGroup(group, prefetch, g_TextureLoadManager->asynchronous != 0);
  SetReal(result, done ? 0 : -1);
}

// Unlike the load builtin, success is 1 and failure 0.
void F_TextureGroupUnload(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0);
  const int32_t group = GroupArg(args, "texturegroup_unload");
  if (group >= 0 && g_TextureLoadManager != nullptr) SetReal(result, g_TextureLoadManager->UnloadGroup(group) ? 1 : 0);
}

void F_TextureGroupGetStatus(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t group = GroupArg(args, "texturegroup_get_status");
  // A group that was not found is passed on as -1, so TextureGroup_GetStatus decides what the
  // script gets.
  SetReal(result, TextureGroup_GetStatus(group));
}

void F_TextureGroupSetMode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  builtins::SetUndefined(result);
  TextureLoadManager* m = g_TextureLoadManager;
  if (m == nullptr) return;
  // The script's flag is stored inverted: true switches implicit loading off. The later arguments
  // are optional, and leaving one out keeps the manager's present value.
  m->implicitLoading = Code_GetArgBool(args, 0) ? 0 : 1;
  if (argc >= 2) m->debug = Code_GetArgBool(args, 1) ? 1 : 0;
  if (argc >= 3) m->fallbackSprite = Code_GetArgInt32(args, 2);
}

}  // namespace

void InitTextureGroupFunctions() {
  Function_Add("texturegroup_load", F_TextureGroupLoad, -1, true);
  Function_Add("texturegroup_unload", F_TextureGroupUnload, 1, true);
  Function_Add("texturegroup_get_status", F_TextureGroupGetStatus, 1, true);
  Function_Add("texturegroup_set_mode", F_TextureGroupSetMode, -1, true);
}
