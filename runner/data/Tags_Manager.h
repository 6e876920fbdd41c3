// Tags_Manager: the asset tags of the TAGS chunk and the tag operations behind the asset tag builtins.
#pragma once
#include <cstdint>
#include <vector>

#include "data/GameData_Image.h"

// Asset types as the tag lookups name them (a tileset is a background index).
enum class TagAssetType : int32_t {
  Object = 0,
  Sprite = 1,
  Sound = 2,
  Room = 3,
  Background = 4,
  Path = 5,
  Script = 6,
  Font = 7,
  Timeline = 8,
  Tileset = 9,
  Shader = 10,
  Sequence = 11,
  AnimationCurve = 12,
  ParticleSystem = 13,
};

constexpr uint32_t kTagsVersion = 1;

// (asset type << 24) | (asset index & 0xFFFFFF).
constexpr uint32_t Tags_AssetKey(int32_t index, int32_t type) {
  return (uint32_t(type) << 24) | (uint32_t(index) & 0xFFFFFFu);
}

// An asset's tags: interned tag texts, compared by pointer. count = tags.size().
struct TagList {
  std::vector<const char*> tags;
};

// TAGS reader (TagManager::Load): new tag table and asset map; false when the version is not 1.
bool Tags_LoadChunk(uint8_t* data, uint32_t size, const GameDataImage& image);
void Tags_Free();

// Rewrites tags[0..count) in place into interned pointers, compacting away texts not in the
// tag table; with add, a non-empty unknown text is copied and entered instead. Returns how
// many entries were written.
int32_t Tags_Intern(const char** tags, int32_t count, bool add);
bool Tags_AddToAsset(int32_t index, int32_t type, const char* const* tags, int32_t count);
bool Tags_AssetHas(int32_t index, int32_t type, const char* const* tags, int32_t count, bool all);
const TagList* Tags_GetForAsset(int32_t index, int32_t type);
bool Tags_ClearAsset(int32_t index, int32_t type);
bool Tags_RemoveFromAsset(int32_t index, int32_t type, const char* const* tags, int32_t count);
// Names of the assets whose lists hold any of the tags, in the asset map's slot order; an
// asset whose index no longer names an asset of its type is passed over.
std::vector<const char*> Tags_GetAssets(const char* const* tags, int32_t count);
// Indexes of the assets of a type (-1: any type) whose lists hold any of the tags.
std::vector<int32_t> Tags_GetAssetIds(const char* const* tags, int32_t type, int32_t count);

// The name of an asset of a type, or null when the index names none (the asset tables
// install it; without one every asset is passed over by Tags_GetAssets).
using TagAssetNameLookup = const char* (*)(int32_t type, int32_t index);
void Tags_SetAssetNameLookup(TagAssetNameLookup lookup);
