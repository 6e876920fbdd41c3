// Sequence_Instance: playing copies of sequences (the instance table), the head's playback modes, and
// the sequences a room record shows on a layer of its own.
#pragma once
#include <cstdint>

class CRoom;
class CSequence;

// Applies the sequence's playback mode to a head position: one-shot clamps to [0, length] and finishes
// at the end it runs into, loop wraps into [0, length), ping-pong reflects and reverses the direction.
// finished is set (to true or false) on every call; wrapped is only ever set to true. A loop or
// ping-pong sequence of length 0 or less has nowhere to wrap to: it finishes where its head is.
void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped);

// The room record's sequence list: with at least one entry, a layer named "Sequence" at depth 0 gets
// one (unbuilt) sequence element per index that names a sequence of the table.
void Sequence_AddRoomSequences(CRoom* room, const int32_t* sequences, int32_t count);

// Fills the layer neighbour entries of playing sequences (the runner's start-up).
void Sequence_InstallInstanceNeighbours();
