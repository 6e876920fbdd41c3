// Sequence_Function: the sequence_* builtins. The resource registrar registers them with the animcurve
// rows between them (AnimCurve_RegisterBuiltins), in three runs.
#pragma once

// sequence_length to sequence_track_get_tracks.
void Sequence_RegisterGetterBuiltins();
// sequence_create, sequence_destroy, sequence_get and sequence_exists.
void Sequence_RegisterTableBuiltins();
// sequence_keyframe_new to sequence_instance_override_object.
void Sequence_RegisterMakerBuiltins();
