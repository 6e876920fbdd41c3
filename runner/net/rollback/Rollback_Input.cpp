// Rollback_Input: input definitions, the packed input records and rollback_get_input's struct.
#include "net/rollback/Rollback_Input.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Method.h"
#include "core/Console.h"
#include "core/Object_Class.h"
#include "core/Variable_Names.h"
#include "input/Gamepad_Class.h"
#include "input/Gamepad_Devices.h"
#include "input/IO_Main.h"
#include "room/View_Port.h"

namespace {

// Binary digits of the largest value a field holds.
int32_t BitsOf(int32_t largest) {
  int32_t bits = 0;
  // Counts halvings until nothing is left: 250 takes 8, 500 takes 9 and 16000 takes 14. Zero or a
  // negative value gives 0 bits.
  while (largest > 0) {
    ++bits;
    largest >>= 1;
  }
  return bits;
}
// These widths are part of the record layout. Changing a scale can change its width, which moves
// the fields that follow and may push a definition over the byte limit.
const int32_t kTriggerBits = BitsOf(kRollbackTriggerScale);
const int32_t kAxisBits = BitsOf(kRollbackAxisScale);
const int32_t kWindowBits = BitsOf(kRollbackWindowCoordinateMax);

bool IsTrigger(int32_t code) { return code == kRollbackPadTriggerLeft || code == kRollbackPadTriggerRight; }
// The trigger codes 32775 and 32776 lie inside the button range 32769 to 32784, so they are taken
// out here. Otherwise a trigger would be sampled as one pressed bit while Rollback_InputWidth
// reserves 8.
bool IsPadButton(int32_t code) {
  return code >= kRollbackPadButtonFirst && code <= kRollbackPadButtonLast && !IsTrigger(code);
}
bool IsAxis(int32_t code) { return code >= kRollbackPadAxisFirst && code <= kRollbackPadAxisLast; }
bool IsMouseButton(int32_t code) { return code >= kRollbackMouseButtonFirst && code <= kRollbackMouseButtonLast; }
// Relies on the four position codes being consecutive, 40960 to 40963. The wheel codes follow
// directly and must stay outside, since they are one-bit fields with edges.
bool IsMousePosition(int32_t code) { return code >= kRollbackMouseRoomX && code <= kRollbackMouseWindowY; }

// A resizable zero-filled byte block: another size starts from zeros, the same size keeps its bytes.
struct ByteBuffer {
  std::vector<uint8_t> bytes;
  void Resize(int32_t size) {
    // A negative size counts as empty. Keeping the bytes at an unchanged size lets callers resize
    // on each use without losing the previous frame.
    if (int32_t(bytes.size()) != size) bytes.assign(size_t(std::max(size, 0)), 0);
  }
};

// The module's whole state. The definitions fix the layout, the two flat blocks hold the players'
// records back to back, and current and previous are those blocks cut up per player for
// Rollback_GetInputStruct.
struct InputState {
  // The list order is the field order in a record: writer and reader both walk it and add up
  // widths, so it has to stay the same between packing a record and reading it.
  std::vector<RollbackInputDef> definitions;
  // Keyed by player id. These definitions take no space in the records, so they don't count
  // towards inputBytes.
  std::map<int32_t, std::vector<RollbackInputDef>> mockInputs;
  int32_t inputBytes = 0;
  int32_t inputPlayers = 0;
  ByteBuffer localBits;
  std::vector<ByteBuffer> current;
  std::vector<ByteBuffer> previous;
  // Player p's record starts at p * inputBytes; with 2-byte records, player 3 occupies bytes 6 and
  // 7.
  ByteBuffer frameInputs;
  ByteBuffer previousFrameInputs;
};
InputState g_input;

bool IsNumber(const RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  return kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64;
}

void SortDefinitions(std::vector<RollbackInputDef>* defs) {
  // Sorting by code makes the bit layout independent of the order in which the script's struct
  // lists its members. Equal codes keep their relative order.
  std::stable_sort(defs->begin(), defs->end(),
                   [](const RollbackInputDef& a, const RollbackInputDef& b) { return a.code < b.code; });
}

// Rollback inputs read gamepad slot 0, and only while the pad table has slots; an empty slot reads
// as a pad with nothing pressed, as the gamepad builtins read it.
bool HasGamepad() { return g_GamepadCount > 0; }
bool PadButtonDown(int32_t code) {
  const CGamepad* pad = Gamepad_Get(0);
  // The code is first translated by slot 0's mapping; the pad's own methods take the mapped index,
  // not the input code.
  return pad != nullptr && pad->ButtonDown(Gamepad_MapButton(0, code));
}
double PadButtonValue(int32_t code) {
  const CGamepad* pad = Gamepad_Get(0);
  return pad != nullptr ? pad->GetButtonValue(Gamepad_MapButton(0, code)) : 0.0;
}
double PadAxisValue(int32_t code) {
  const CGamepad* pad = Gamepad_Get(0);
  return pad != nullptr ? pad->GetAxisValue(Gamepad_MapAxis(0, code)) : 0.0;
}

// The value a code's field takes from the local devices.
uint32_t SampleField(int32_t code) {
  // A click within one frame holds the button for that frame.
  if (IsMouseButton(code)) return IO_MouseButtonContact(code, 0) ? 1 : 0;
  if (IsPadButton(code)) return HasGamepad() && PadButtonDown(code) ? 1 : 0;
  if (IsTrigger(code)) {
    if (!HasGamepad()) return 0;
    // Scales the value and drops the fraction: 0.5 becomes 125 and 0.999 becomes 249.
    // Rollback_GetInputStruct divides by the same scale.
    return uint32_t(int32_t(PadButtonValue(code) * kRollbackTriggerScale));
  }
  if (IsAxis(code)) {
    if (!HasGamepad()) return 0;
    const float axis = float(PadAxisValue(code));
    // Shifts -1..1 to 0..500, because a field holds no sign: -1 gives 0, 0 gives 250, 0.5 gives
    // 375 and 1 gives 500.
    return uint32_t(int32_t((axis + 1.0f) * float(kRollbackAxisScale) * 0.5f));
  }
  int32_t roomX = IO_GetMouseX(0);
  int32_t roomY = IO_GetMouseY(0);
  switch (code) {
    case kRollbackMouseRoomX:
      roomY = 0;
      // Converts the window point (x, 0), so the mouse's y plays no part; the y that comes back is
      // discarded.
      View_WindowToRoomPoint(roomX, 0, &roomX, &roomY);
      // A negative room coordinate keeps its bit pattern in the full 32-bit field, and the
      // reader's cast to int32_t restores the sign.
      return uint32_t(roomX);
    case kRollbackMouseRoomY:
      roomX = 0;
      View_WindowToRoomPoint(0, roomY, &roomX, &roomY);
      return uint32_t(roomY);
    case kRollbackMouseWindowX:
      return uint32_t(IO_GetMouseX(0));
    case kRollbackMouseWindowY:
      return uint32_t(IO_GetMouseY(0));
    case kRollbackMouseWheelUp:
      return IO_WheelUp(0) ? 1 : 0;
    case kRollbackMouseWheelDown:
      return IO_WheelDown(0) ? 1 : 0;
    default:
      // Any code that no earlier test or case claims is taken as a keyboard key.
      return IO_KeyDown(code) ? 1 : 0;
  }
}

// Sets a label's member unless an earlier definition of the label gave it a non-zero value.
void SetInputMember(TdObjectBase* result, std::unordered_map<std::string, float>* seen, const std::string& name,
                    float value) {
  // Merges several codes under one label: the first non-zero value in ascending code order wins.
  // With "up" on 38 and 87, a released 38 writes 0 and a held 87 then replaces it with 1; if 38 is
  // held, 87 is ignored. The "_pressed" and "_released" names are tracked separately from the
  // plain label.
  auto it = seen->find(name);
  if (it != seen->end() && it->second != 0.0f) return;
  result->AddReal(name.c_str(), double(value), 0);
  (*seen)[name] = value;
}

void SetBools(TdObjectBase* result, const std::string& label, bool down, bool pressed, bool released) {
  result->AddBool(label.c_str(), down, 0);
  result->AddBool((label + "_pressed").c_str(), pressed, 0);
  result->AddBool((label + "_released").c_str(), released, 0);
}

// A mock definition's members straight from the local devices.
void SetMockMembers(TdObjectBase* result, const RollbackInputDef& def) {
  const int32_t code = def.code;
  const char* label = def.label.c_str();
  if (IsMouseButton(code)) {
    SetBools(result, def.label, IO_MouseButtonDown(code, 0), IO_MouseButtonPressed(code, 0),
             IO_MouseButtonReleased(code, 0));
  } else if (IsPadButton(code)) {
    // With no pad slots no members are added here, so what the record gave for this label stands.
    if (!HasGamepad()) return;
    const CGamepad* pad = Gamepad_Get(0);
    const int32_t index = Gamepad_MapButton(0, code);
    SetBools(result, def.label, pad != nullptr && pad->ButtonDown(index), pad != nullptr && pad->ButtonPressed(index),
             pad != nullptr && pad->ButtonReleased(index));
  } else if (IsTrigger(code)) {
    if (HasGamepad()) result->AddReal(label, PadButtonValue(code), 0);
  } else if (IsAxis(code)) {
    if (HasGamepad()) result->AddReal(label, PadAxisValue(code), 0);
  } else if (code == kRollbackMouseRoomX || code == kRollbackMouseRoomY) {
    int32_t x = IO_GetMouseX(0);
    int32_t y = IO_GetMouseY(0);
    // The inputs are passed by value, so x and y can serve as the outputs too.
    View_WindowToRoomPoint(x, y, &x, &y);
    result->AddReal(label, code == kRollbackMouseRoomX ? x : y, 0);
  } else if (code == kRollbackMouseWindowX || code == kRollbackMouseWindowY) {
    result->AddReal(label, code == kRollbackMouseWindowX ? IO_GetMouseX(0) : IO_GetMouseY(0), 0);
  } else {
    SetBools(result, def.label, IO_KeyDown(code), IO_KeyPressed(code), IO_KeyReleased(code));
  }
}

}  // namespace

int32_t Rollback_InputWidth(int32_t code) {
  // Packing, unpacking and the size check in Rollback_DefineInputs all take widths from here,
  // which keeps their positions in step. A new wide code needs its width here and matching
  // branches in SampleField and Rollback_GetInputStruct.
  if (IsTrigger(code)) return kTriggerBits;
  if (IsAxis(code)) return kAxisBits;
  if (code == kRollbackMouseRoomX || code == kRollbackMouseRoomY) return 32;
  if (code == kRollbackMouseWindowX || code == kRollbackMouseWindowY) return kWindowBits;
  return 1;
}

void Rollback_WriteInputBits(uint8_t* record, int32_t position, int32_t width, uint32_t value) {
  for (int32_t k = 0; k < width; ++k) {
    // Takes the low `width` bits of the value, highest first, while positions count up from each
    // byte's lowest bit. Value 125 (01111101) in 8 bits at position 3 sets positions 4 to 8 and
    // 10, giving bytes 0xF0 and 0x05 in an empty record.
    const uint32_t bit = (value >> (width - 1 - k)) & 1u;
    const int32_t b = position + k;
    // Bits are set but never cleared, so the record must be zeroed before packing, as
    // Rollback_GatherLocalInput does.
    if (bit != 0) record[b / 8] = uint8_t(record[b / 8] | (1u << (b % 8)));
  }
}

uint32_t Rollback_ReadInputBits(const uint8_t* record, int32_t code, int32_t* position) {
  // The width comes from the code, and there is no bounds check: the caller must know that the
  // whole field lies inside the record.
  const int32_t width = Rollback_InputWidth(code);
  uint32_t value = 0;
  for (int32_t k = 0; k < width; ++k) {
    const int32_t b = *position + k;
    // Shifts in one bit at a time, the first bit read ending up highest, which mirrors the writer.
    value = value * 2 + ((record[b / 8] >> (b % 8)) & 1u);
  }
  *position += width;
  return value;
}

bool Rollback_DefineInputs(TdObjectBase* definitions) {
  if (definitions == nullptr || definitions->m_members == nullptr) {
    Code_ReportError("Empty input definition.");
    return false;
  }
  // Everything is built in locals and stored at the end, so a refused definition leaves the old
  // one in force.
  std::vector<RollbackInputDef> defs;
  // Spans all labels: a code repeated under a different label is reported as well.
  std::set<int32_t> seen;
  int32_t totalBits = 0;
  auto push = [&](const char* label, int32_t code) {
    if (!seen.insert(code).second)
      Code_ReportError("Input definition contains constant %d twice which is not allowed.", code);
    totalBits += Rollback_InputWidth(code);
    DebugConsole->Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label, code,
                         totalBits);
    defs.push_back({label, code});
  };
  // Member slots in table order: the order scripts see their members in.
  std::vector<std::pair<int32_t, RValue*>> members;
  definitions->m_members->ForEach([&members](MemberMap::Entry& e) { members.emplace_back(e.key, e.value); });
  for (const auto& [id, value] : members) {
    const char* label = Variable_GetName(id);
    if (IsNumber(value)) {
      push(label, Real_TruncToInt32(RValue_ToReal(value)));
    } else if (RValue_GetKind(value) == kKindArray && value->pRefArray != nullptr) {
      RefDynamicArrayOfRValue* array = value->pRefArray;
      // Each number in the array becomes a field of its own under the shared label; SetInputMember
      // merges them again when the struct is built.
      for (int32_t k = 0; k < array->GetLength(); ++k) {
        const RValue* item = array->GetItem(k);
        if (IsNumber(item))
          push(label, Real_TruncToInt32(RValue_ToReal(item)));
        else
          Code_ReportError("Input definition with label %s is not a real value or array of reals.", label);
      }
    } else {
      Code_ReportError("Input definition with label %s is not a real value or array of reals.", label);
    }
  }
  // Rounds up to whole bytes: 12 bits need 2 bytes, and 240 bits are the most that fit in 30.
  const int32_t bytes = (totalBits + 7) / 8;
  // A player's record must fit the backends' input: wider definitions could never be sent.
  if (bytes > kRollbackMaxInputBytes) {
    Code_ReportError("Input definition needs %d bytes per player, more than the %d a player's input can carry.",
                     bytes, kRollbackMaxInputBytes);
    return false;
  }
  SortDefinitions(&defs);
  // A struct with an empty member table stores an empty list and still succeeds;
  // Rollback_HasInputs then stays false and the default map can be applied.
  g_input.definitions = std::move(defs);
  // The record size changes at once, but the player records and frame blocks keep theirs until
  // Rollback_ResizeInputBuffers runs.
  g_input.inputBytes = bytes;
  return true;
}

void Rollback_DefineMockInputs(int32_t player, TdObjectBase* definitions) {
  if (definitions == nullptr || definitions->m_members == nullptr) {
    Code_ReportError("Empty mock input definition for player_id %d.", player);
    return;
  }
  std::vector<std::pair<int32_t, RValue*>> members;
  definitions->m_members->ForEach([&members](MemberMap::Entry& e) { members.emplace_back(e.key, e.value); });
  std::vector<RollbackInputDef> list;
  for (const auto& [id, value] : members) {
    const char* label = Variable_GetName(id);
    if (!IsNumber(value)) Code_ReportError("Mock definition contains non-real value.");
    const int32_t code = Real_TruncToInt32(RValue_ToReal(value));
    DebugConsole->Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label, code,
                         player);
    list.push_back({label, code});
  }
  // Replaces the player's earlier mock list. It needs no sorting, as mock inputs are read directly
  // from the devices and have no bit positions.
  g_input.mockInputs[player] = std::move(list);
}

void Rollback_DefineDefaultInputs() {
  // Leaves a script's own definitions alone, and makes repeated calls harmless.
  if (!g_input.definitions.empty()) return;
  g_input.definitions = {{"w", 87},  {"a", 65},     {"s", 83},  {"d", 68},    {"z", 90},    {"x", 88},
                         {"c", 67},  {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39}};
  SortDefinitions(&g_input.definitions);
  // Twelve one-bit keys: 19 / 8 gives 2 bytes. The count must follow the list above.
  g_input.inputBytes = (12 + 7) / 8;
}

bool Rollback_HasInputs() { return !g_input.definitions.empty(); }
const std::vector<RollbackInputDef>& Rollback_GetInputDefinitions() { return g_input.definitions; }
int32_t Rollback_GetInputSize() { return g_input.inputBytes; }

void Rollback_ResizeInputBuffers(int32_t players) {
  players = std::max(players, 0);
  g_input.inputPlayers = players;
  // Call this after the definitions are set, since inputBytes sizes all the buffers. Buffers whose
  // size doesn't change keep their contents; the others start from zeros, which read as nothing
  // held on the frame before.
  g_input.localBits.Resize(g_input.inputBytes);
  g_input.current.resize(size_t(players));
  g_input.previous.resize(size_t(players));
  for (int32_t p = 0; p < players; ++p) {
    g_input.current[size_t(p)].Resize(g_input.inputBytes);
    g_input.previous[size_t(p)].Resize(g_input.inputBytes);
  }
  g_input.previousFrameInputs.Resize(g_input.inputBytes * players);
  g_input.frameInputs.Resize(g_input.inputBytes * players);
}

const uint8_t* Rollback_GatherLocalInput() {
  // Catches definitions that changed since the buffers were last sized, so packing stays inside
  // the record.
  g_input.localBits.Resize(g_input.inputBytes);
  std::fill(g_input.localBits.bytes.begin(), g_input.localBits.bytes.end(), 0);
  int32_t position = 0;
  for (const RollbackInputDef& def : g_input.definitions) {
    const int32_t width = Rollback_InputWidth(def.code);
    Rollback_WriteInputBits(g_input.localBits.bytes.data(), position, width, SampleField(def.code));
    position += width;
  }
  // The pointer leads into shared state: the next call overwrites the bytes, and a change of size
  // may move them.
  return g_input.localBits.bytes.data();
}

// Writable: whatever the block holds when Rollback_DistributeInputs runs becomes the players'
// current input. Fetch the pointer again after a resize.
uint8_t* Rollback_GetFrameInputs() { return g_input.frameInputs.bytes.data(); }
int32_t Rollback_GetFrameInputsSize() { return int32_t(g_input.frameInputs.bytes.size()); }
uint8_t* Rollback_GetPreviousInputs() { return g_input.previousFrameInputs.bytes.data(); }
int32_t Rollback_GetPreviousInputsSize() { return int32_t(g_input.previousFrameInputs.bytes.size()); }

void Rollback_DistributeInputs() {
  const size_t n = size_t(g_input.inputBytes);
  for (int32_t p = 0; p < g_input.inputPlayers; ++p) {
    const size_t at = size_t(p) * n;
    // Stops at the first player whose record would run past either block, as can happen when
    // inputBytes has grown since they were sized. That player and the later ones keep their old
    // records.
    if (at + n > g_input.frameInputs.bytes.size() || at + n > g_input.previousFrameInputs.bytes.size()) break;
    g_input.previous[size_t(p)].bytes.assign(g_input.previousFrameInputs.bytes.begin() + long(at),
                                             g_input.previousFrameInputs.bytes.begin() + long(at + n));
    g_input.current[size_t(p)].bytes.assign(g_input.frameInputs.bytes.begin() + long(at),
                                            g_input.frameInputs.bytes.begin() + long(at + n));
  }
  // Must come after the loop, which still needs the older block for the previous records. Run it
  // once per frame: a second run on unchanged inputs makes previous equal current, and the pressed
  // and released edges vanish.
  g_input.previousFrameInputs.bytes = g_input.frameInputs.bytes;
}

TdObjectBase* Rollback_GetInputStruct(int32_t player, bool syncTest) {
  // A plain struct, so that the script can print it.
  TdObjectBase* result = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  Struct_InitObject(result);
  // After Rollback_ClearInputs there are no input players, so every id ends up here until the
  // buffers are sized again.
  if (player < 0 || player >= g_input.inputPlayers) {
    Code_ReportError("Input player_id %d is out of range.", player);
    return result;
  }
  const std::vector<uint8_t>& current = g_input.current[size_t(player)].bytes;
  const std::vector<uint8_t>& previous = g_input.previous[size_t(player)].bytes;
  std::unordered_map<std::string, float> seen;
  int32_t position = 0;
  for (const RollbackInputDef& def : g_input.definitions) {
    const int32_t code = def.code;
    // Stops before a field that would run past the record. Checking current covers previous too,
    // because the two are always sized together.
    if (int32_t(current.size()) * 8 < position + Rollback_InputWidth(code)) break;
    if (IsMousePosition(code)) {
      const int32_t v = int32_t(Rollback_ReadInputBits(current.data(), code, &position));
      SetInputMember(result, &seen, def.label, float(v));
    } else if (IsTrigger(code)) {
      const uint32_t v = Rollback_ReadInputBits(current.data(), code, &position);
      // Undoes the scaling in SampleField: 125 / 250 gives 0.5.
      SetInputMember(result, &seen, def.label, float(v) / float(kRollbackTriggerScale));
    } else if (IsAxis(code)) {
      const uint32_t v = Rollback_ReadInputBits(current.data(), code, &position);
      // Undoes the shift in SampleField: 250 gives 0, and 375 gives 0.75 * 2 - 1 = 0.5.
      SetInputMember(result, &seen, def.label, float(v) / float(kRollbackAxisScale) * 2.0f - 1.0f);
    } else {
      // Both reads must start at the same field, so a copy of the position is advanced and set
      // back between them; the real position moves once.
      int32_t at = position;
      const bool d = Rollback_ReadInputBits(current.data(), code, &at) != 0;
      at = position;
      const bool p = Rollback_ReadInputBits(previous.data(), code, &at) != 0;
      position = at;
      SetInputMember(result, &seen, def.label, d ? 1.0f : 0.0f);
      // The edges come from comparing the two records, not from the devices, so the same pair of
      // records yields the same edges whenever it is read.
      SetInputMember(result, &seen, def.label + "_pressed", d && !p ? 1.0f : 0.0f);
      SetInputMember(result, &seen, def.label + "_released", p && !d ? 1.0f : 0.0f);
    }
  }
  // Mock members are added after the decoded ones and read the local devices at the time of the
  // call, bypassing the records.
  if (syncTest) {
    auto mocks = g_input.mockInputs.find(player);
    if (mocks != g_input.mockInputs.end())
      for (const RollbackInputDef& def : mocks->second) SetMockMembers(result, def);
  }
  return result;
}

void Rollback_ClearInputs() {
  g_input.mockInputs.clear();
  g_input.current.clear();
  g_input.previous.clear();
  // Goes to zero together with the two lists, because Rollback_DistributeInputs and
  // Rollback_GetInputStruct index them up to this count.
  g_input.inputPlayers = 0;
}

// Unlike Rollback_ClearInputs this also drops the definitions and frame blocks, so pointers
// obtained earlier from the getters are no longer valid.
void Rollback_ResetInputs() { g_input = InputState{}; }
