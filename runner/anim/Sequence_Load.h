// Sequence_Load: the SEQN and ACRV chunk readers (sequences with their nested tracks, keyframes and
// curve bodies; the curve table), and the game-preparation step that binds sequences' event functions.
//
// Every count, offset and text is checked against the image; a damaged record fails the load with
// "Error on load\nSEQN chunk: ..." (or ACRV) and leaves no field of a missing object written.
#pragma once
#include <cstdint>

#include "data/GameData_Image.h"

class CSequence;

bool Sequence_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
bool AnimCurve_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
// Fills sequence from the record at file offset record of the chunk's image (chunk names the
// chunk in the load errors). A record offset of 0 leaves the sequence as it is.
bool Sequence_LoadRecord(CSequence* sequence, uint32_t record, uint32_t tag, uint8_t* data, uint32_t size,
                         const GameDataImage& image);
// Forgets what the chunks read so far have charged to their budgets (a new game's chunks draw afresh).
void Sequence_ResetReadBudgets();
// Installs both readers in the chunk dispatch table.
void Sequence_InstallLoader();
// Game preparation: the sequences' event members become methods of the functions their records
// name, and moment keys' function names become their "event" members.
bool Sequence_Prepare();
