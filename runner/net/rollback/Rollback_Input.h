// Rollback_Input: the players' inputs of a rollback game as bit-packed records: the named input
// definitions (rollback_define_input) and the default key map, sampling the local devices into a
// record, spreading the session's records of all players over this and the previous frame, the
// struct rollback_get_input returns, and the sync test's mock inputs read from the local keys.
//
// Invariants between calls:
// - the definitions are sorted by ascending code; inputBytes = (sum of their widths + 7) / 8 and
//   never above the 30 bytes a player's record can carry;
// - current and previous hold inputPlayers records of inputBytes each; frameInputs and
//   previousFrameInputs hold inputPlayers x inputBytes bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TdObjectBase;

// Input codes with fields wider than one bit, and the mouse and gamepad ranges.
enum RollbackInputCode : int32_t {
  kRollbackMouseButtonFirst = 1,
  kRollbackMouseButtonLast = 5,
  kRollbackPadButtonFirst = 32769,
  kRollbackPadTriggerLeft = 32775,
  kRollbackPadTriggerRight = 32776,
  kRollbackPadButtonLast = 32784,
  kRollbackPadAxisFirst = 32785,
  kRollbackPadAxisLast = 32788,
  kRollbackMouseRoomX = 40960,
  kRollbackMouseRoomY = 40961,
  kRollbackMouseWindowX = 40962,
  kRollbackMouseWindowY = 40963,
  kRollbackMouseWheelUp = 40964,
  kRollbackMouseWheelDown = 40965,
};

// The largest encoded values of the wide fields; their widths are their binary digits.
constexpr int32_t kRollbackTriggerScale = 250;
constexpr int32_t kRollbackAxisScale = 500;
constexpr int32_t kRollbackWindowCoordinateMax = 16000;
// A player's record travels in the backends' 30-byte input.
constexpr int32_t kRollbackMaxInputBytes = 30;

struct RollbackInputDef {
  std::string label;
  int32_t code = 0;
};

// Width in bits of a code's field.
int32_t Rollback_InputWidth(int32_t code);

// Definitions from a struct of labels holding codes or arrays of codes; problems are reported and
// skip the offending member or element. False (definitions kept) when the struct has no members or
// its fields would need more than 30 bytes.
bool Rollback_DefineInputs(TdObjectBase* definitions);
void Rollback_DefineMockInputs(int32_t player, TdObjectBase* definitions);
// The default key map, when no definition exists.
void Rollback_DefineDefaultInputs();
bool Rollback_HasInputs();
const std::vector<RollbackInputDef>& Rollback_GetInputDefinitions();
int32_t Rollback_GetInputSize();

void Rollback_ResizeInputBuffers(int32_t players);
// Samples the local devices into the local record; its bytes (inputBytes of them).
const uint8_t* Rollback_GatherLocalInput();
uint8_t* Rollback_GetFrameInputs();
int32_t Rollback_GetFrameInputsSize();
uint8_t* Rollback_GetPreviousInputs();
int32_t Rollback_GetPreviousInputsSize();
void Rollback_DistributeInputs();
// A new struct of the player's label values and edges (empty, after a report, for a player out of
// range); in the sync test a player's mock inputs come from the local devices.
TdObjectBase* Rollback_GetInputStruct(int32_t player, bool syncTest);
// The session reset: mock inputs and per-player records go; definitions and frame blocks stay.
void Rollback_ClearInputs();
// Everything back to the program's start (tests).
void Rollback_ResetInputs();

// Field access of a record: width bits at *position, most significant bit first; the position
// advances by the width.
void Rollback_WriteInputBits(uint8_t* record, int32_t position, int32_t width, uint32_t value);
uint32_t Rollback_ReadInputBits(const uint8_t* record, int32_t code, int32_t* position);
