// Sequence_Sprite: sprites whose frames come from a sequence of their own: the record read with the
// sprite, its playback speed, its sprite-frames keys and the members sprite_get_info shows.
#pragma once
#include <cstdint>

class CSequence;
class CSequenceBaseTrack;

// The first sprite-frames track of the sequence (top-level tracks first, then their sub-tracks, in
// list order); null when it has none.
CSequenceBaseTrack* Sequence_FindSpriteFramesTrack(const CSequence* sequence);
// Fills the sprite, layer, instance and sprite-information neighbour entries that sprites' own
// sequences answer (the runner's start-up).
void Sequence_InstallSpriteNeighbours();
