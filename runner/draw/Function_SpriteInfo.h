// Function_SpriteInfo: what sprite_get_info needs of the skeletons and sequences, and the member
// writer and page-entry UV arrays it shares with them and with the tileset builtins.
#pragma once
#include <cstdint>

#include "core/Value.h"

struct TPageEntry;

class CSequence;
class CSprite;
class TdObjectBase;

// The animation subsystem fills it (with the skeleton runtime and the sequences); the defaults add
// no skeleton members, know no sequence speed, and give a sequence's "messages" and "frame_info"
// as undefined.
struct SpriteInfoNeighbours {
  // "num_atlas", "atlas_textures", "premultiplied" and, with the skeleton data, "animation_names",
  // "skin_names", "bones" and "slots", in that order, onto the info struct.
  void (*addSkeletonMembers)(const CSprite* sprite, TdObjectBase* info);
  // The sequence's playback speed and its type; false when unknown.
  bool (*sequenceSpeed)(const CSequence* sequence, float* speed, int32_t* type);
  // "messages", then "frame_info".
  void (*addSequenceMembers)(const CSequence* sequence, TdObjectBase* info);
};
extern SpriteInfoNeighbours g_SpriteInfoNeighbours;
const SpriteInfoNeighbours& SpriteInfoNeighbours_Defaults();

// Adds (or replaces) a member of a struct under construction with a copy of the value.
void SpriteInfo_SetMember(TdObjectBase* info, const char* name, const RValue* value);
// The UV array of a page entry against its page's unscaled size; false when its texture is not
// found. The default array [0, 0, 1, 1, 0, 0, 1, 1].
bool SpriteInfo_EntryUVs(RValue* result, const TPageEntry* entry);
void SpriteInfo_DefaultUVs(RValue* result);
