// Sequence_Playback: the sequence passes of the frame update, the update of one playing instance (its
// head, evaluation and the messages and moments its head crossed), the three pending lists and their
// dispatch, the calls of a sequence's event members, and the layer entries of sequence elements.
#pragma once
#include <cstdint>

class CRoom;
class CSequence;
class CSequenceInstance;
struct CLayerSequenceElement;

// The event member of the pair (type 3: subtypes 0 "event_step", 1 "event_step_begin", 2
// "event_step_end"; type 7: 75 "event_async_system", 76 "event_broadcast_message") called for every
// playing (not paused, not finished) instance of the room's sequence elements, in their order.
void Sequence_CallStepEvents(CRoom* room, int32_t type, int32_t subtype);
// The update pass: every sequence element of the room advanced and evaluated, then the messages and
// moments its head crossed dispatched.
void Sequence_UpdateRoomSequences(CRoom* room);
// Advances (unless drawPass) and evaluates the instance of one element.
void Sequence_UpdateInstance(CLayerSequenceElement* element, bool drawPass);
// The event member of kind 0 "event_create", 1 "event_destroy", 12 "event_clean_up", or 3 with
// subtype 0, 1, 2 (the step members) called for the instance.
void Sequence_CallSequenceEvent(CSequenceInstance* instance, int32_t kind, int32_t subtype = 0);

// Queues the message keyframes a sprite sequence's head crossed from `from` to `to`.
void Sequence_CollectMessageEvents(CSequence* sequence, int32_t id, float frameRate, float speedFactor,
                                   float direction, float from, float to);
// Queues the moment keys a sprite sequence's head crossed from `from` to `to`; they run with the
// instance as self in the sprite-message pass.
void Sequence_CollectSpriteMoments(CSequence* sequence, int32_t instanceId, float frameRate, float speedFactor,
                                   float direction, float from, float to);
// The sprite messages queued so far, as Broadcast Message events, then the sprite moments, and the
// emptying of their lists.
void Sequence_DispatchSpriteMessages();
void Sequence_ClearSpriteMessages();
// Empties the three pending lists (game end).
void Sequence_ClearPendingLists();

// Fills the layer neighbour entries of sequence elements (their instances and the layer_sequence_*
// builtins' table) and the asynchronous pass's sequence entry (the runner's start-up).
void Sequence_InstallPlayback();
