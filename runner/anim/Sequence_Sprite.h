// Sequence_Sprite: sprites whose frames come from a sequence of their own: the record read with the
// sprite, its playback speed, its sprite-frames keys and the members sprite_get_info shows.
#pragma once
#include <cstdint>

class CInstance;
class CSequence;
class CSequenceBaseTrack;

// The first sprite-frames track of the sequence (top-level tracks first, then their sub-tracks, in
// list order); null when it has none.
CSequenceBaseTrack* Sequence_FindSpriteFramesTrack(const CSequence* sequence);
// One update of a sprite played by its own sequence (its sprite-frames track): the head moves on by
// the sequence's playback speed (per game frame, or per second over fps) x speed x direction and is
// wrapped as the sequence plays; frame is the image of the key at the new head (-1 where no key
// covers it). The message keys the head crossed are queued under messageId for the sprite-message
// pass. False, with nothing changed, for a sprite without such a sequence.
bool Sequence_StepSpriteHead(int32_t sprite, float speed, double fps, int32_t messageId, float* head,
                             float* direction, float* frame, bool* wrapped);
// The image animation step of an instance whose sprite is played by its own sequence: image_index
// set from outside moves the head to that frame first; then the head steps by image_speed,
// image_index becomes its frame, the messages and moments it crossed are queued (the moments run on
// the instance) and a wrap raises Animation End. False, with nothing changed, for any other sprite.
bool Sequence_AnimateInstanceSprite(CInstance* instance, double fps);
// Fills the sprite, layer, instance and sprite-information neighbour entries that sprites' own
// sequences answer (the runner's start-up).
void Sequence_InstallSpriteNeighbours();
