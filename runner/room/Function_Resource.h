// Function_Resource: the resource registrar (InitResourceFunctions), the lookup of assets by name
// and of names by asset type, and the asset-tag builtins.
#pragma once
#include <cstdint>

#include "core/Value.h"

// Asset types as asset_get_type and the tag builtins give and take them.
constexpr int32_t kAssetObject = 0, kAssetSprite = 1, kAssetSound = 2, kAssetRoom = 3, kAssetBackground = 4,
                  kAssetPath = 5, kAssetScript = 6, kAssetFont = 7, kAssetTimeline = 8, kAssetTileset = 9,
                  kAssetShader = 10, kAssetSequence = 11, kAssetAnimCurve = 12, kAssetParticleSystem = 13,
                  kAssetNone = -1;

// The asset tables of subsystems above this one, reached through one table. The runner's start-up
// fills the sound entries from the audio routines and the sequence and animation-curve entries from the
// animation subsystem, and the particle-system entries from the particle module (Particle_Install).
struct ResourceNeighbours {
  // The index of the sound of that name, -1 when none.
  int32_t (*soundFind)(const char* name);
  // The name of sound index, null when there is no such sound.
  const char* (*soundName)(int32_t index);
  int32_t (*sequenceFind)(const char* name);
  const char* (*sequenceName)(int32_t index);
  int32_t (*animCurveFind)(const char* name);
  const char* (*animCurveName)(int32_t index);
  // The particle-system asset table: the first exact match, and the name of a filled slot.
  int32_t (*particleSystemFind)(const char* name);
  const char* (*particleSystemName)(int32_t index);
  // Registers the animation-curve builtins in their place of the registrar's order (second-generation
  // data only); nothing until the animation subsystem fills it.
  void (*registerSequenceFunctions)();
};
extern ResourceNeighbours g_ResourceNeighbours;
const ResourceNeighbours& ResourceNeighbours_Defaults();

// The index of the asset of that name and its type (kAsset...), trying the tables in a fixed order
// (objects, sprites, sounds, backgrounds, paths, fonts, timelines, scripts, rooms, shaders,
// sequences, animation curves, particle systems); a script gives its script id. -1 and kAssetNone
// when no asset has the name.
int32_t Asset_FindByName(const char* name, int32_t* type);
// The name of the asset of a type at an index; null for an unknown type, an index outside its
// table or an empty slot. Both background codes (4 and 9) name the background table.
const char* Asset_GetNameByType(int32_t index, int32_t type);

// The tag argument i of a tag builtin: one string, or the string elements of an array. A new list
// (free with Tag_FreeTagList) and its count; null (count 0) for an empty array, and null after a
// debug-console line for any other value.
const char** Tag_ReadTagList(const RValue* args, int32_t i, const char* builtinName, int32_t* count);
void Tag_FreeTagList(const char** list);

// Registers the resource builtins in their fixed order (the names of second-generation game data
// only when the header says so). Called by the registrar groups before the game data is processed.
void InitResourceFunctions();

// The blocks of the registrar that live in this folder, in their places of its order.
void InitTextureFunctions();         // texture_* and texturegroup_* (second-generation only)
void InitScriptResourceFunctions();  // script_exists ... script_execute_ext
void InitObjectResourceFunctions();  // object_*
void InitRoomResourceFunctions();    // room_*
