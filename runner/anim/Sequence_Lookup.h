// Sequence_Lookup: keyframe lookups by time and range, sprite-frames timing and the sample caches of
// real and colour tracks (declared with their classes in Sequence_Keyframe.h and Sequence_Class.h).
#pragma once

class CSequenceBaseTrack;

// The image index a sprite-frames track shows at t, interpolated from the keyframe holding t towards
// the next (the track's own store; links are not followed); -1 when no keyframe holds t.
float SequenceTrack_GetFrameAtTime(const CSequenceBaseTrack* track, float t);
