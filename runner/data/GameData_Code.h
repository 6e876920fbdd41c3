// GameData_Code: record walkers of the CODE, VARI, FUNC, SCPT, GLOB and QVEN chunks and reference chains.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Memory_Uncleared.h"
#include "data/GameData_Image.h"

// These walkers check every count, offset and string against the image and return plain
// records; binding the names to the runtime's ids is left to the tables that own them.
//
// Bytecode is patched in place, so everything that may be written lies inside the CODE chunk:
// entry records, their bytecode and every place of a reference chain. A damaged or hostile
// file can therefore never rewrite another chunk's records after they were checked.

// File offsets [begin, end) of the CODE chunk's data; empty when the image has no CODE chunk.
struct GameDataRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool Holds(uint64_t offset, uint64_t bytes) const {
    return offset >= begin && offset <= end && bytes <= end - offset;
  }
};
// The data of the first CODE chunk of a size-checked image.
GameDataRange GameData_FindCodeRange(const GameDataImage& image);

// One code entry of CODE. Bytecode lies at [bytecodeOffset, bytecodeOffset + length) of the image,
// inside the CODE chunk like the entry record itself.
struct CodeEntryRecord {
  uint32_t entryOffset = 0;  // file offset of the entry record
  const char* name = nullptr;
  uint32_t length = 0;
  uint32_t bytecodeOffset = 0;
  // New format (V >= 15) only.
  uint16_t localCount = 0;
  uint16_t argumentCount = 0;  // low 13 bits of the argument word
  uint8_t argumentFlags = 0;   // top 3 bits of the argument word
  uint32_t parentOffset = 0;   // code offset inside a parent's bytecode (0: owns its bytecode)
};
using CodeEntryList = UnclearedVector<CodeEntryRecord>;
// Every entry's bytecode must end on an instruction boundary, in both formats.
bool GameData_ReadCodeEntries(const ChunkData& chunk, bool newFormat, CodeEntryList* entries);

// Operand bytes of an instruction by its type (bits 16 to 23 of the word).
uint32_t GameData_OperandSize(uint32_t type);
// The entry's instructions (a word, then an operand when bit 6 of the opcode byte is set) end
// exactly at the end of its bytecode. False (reported) when the last one is cut off.
bool GameData_CheckInstructions(const ChunkData& chunk, const CodeEntryRecord& entry);
// Rewrites an old-format (V < 15) entry's instructions to the current opcode numbering.
// The whole entry is checked before anything is rewritten.
bool GameData_RemapOldBytecode(const ChunkData& chunk, const CodeEntryRecord& entry);

// How a reference chain links its places and which word it patches.
enum class ReferenceChain {
  VariableNew,  // VARI, V >= 15: operand word at place + 4; link = low 28 bits, sign-extended
  VariableOld,  // VARI, V < 15: operand word at place + 4; link = low 29 bits, sign-extended
  FunctionNew,  // FUNC, V >= 15: the word at the place; link = the whole word
  FunctionOld,  // FUNC, V < 15: operand word at place + 4; link = the whole word
};
inline ReferenceChain GameData_VariableChain(bool newFormat) {
  return newFormat ? ReferenceChain::VariableNew : ReferenceChain::VariableOld;
}
inline ReferenceChain GameData_FunctionChain(bool newFormat) {
  return newFormat ? ReferenceChain::FunctionNew : ReferenceChain::FunctionOld;
}

// The words that reference chains patch. Each word belongs to one place of one chain: a chain
// that comes back to a place, or two chains whose patched words are the same or overlap, would
// leave link values where ids belong, so both are refused. One bit per byte of the code range
// marks the bytes of the words taken so far.
class ReferenceWords {
 public:
  // base: words taken earlier and kept apart (the first pass's variable chains, when the second
  // pass follows the function chains); only read.
  explicit ReferenceWords(const ReferenceWords* base = nullptr) : given_(base), base_(base) {}
  enum class Claim { Taken, Held };
  // Marks the 4 bytes at a file offset of the code range (the range of the first call), unless
  // one of them is marked already, here or in the base.
  Claim Take(const GameDataRange& code, uint64_t word) {
    // The usual case inline: the table is made and the word lies in its range.
    if (!bits_.empty() && word >= range_.begin && word + 4 <= range_.end) return TakeInRange(word);
    return TakeSlow(code, word);
  }
  // The table is made over this code range: every word the range holds can be taken by
  // TakeCovered, without Take's range checks.
  bool Covers(const GameDataRange& code) const {
    return !bits_.empty() && range_.begin == code.begin && range_.end == code.end;
  }
  Claim TakeCovered(uint64_t word) { return TakeInRange(word); }
  void Clear() {
    bits_.clear();
    range_ = GameDataRange{};
    base_ = given_;
  }

 private:
  // A word wholly inside the range: its 4 bits lie in two neighbouring bytes (the table has a
  // spare byte).
  Claim TakeInRange(uint64_t word) {
    const uint64_t o = word - range_.begin;
    uint8_t* at = bits_.data() + (o >> 3);
    uint16_t window;
    std::memcpy(&window, at, 2);  // little-endian: the first byte is the low one
    const uint16_t mask = uint16_t(0xFu << (o & 7));
    if ((window & mask) != 0 || (base_ != nullptr && base_->Marked(word))) return Claim::Held;
    window = uint16_t(window | mask);
    std::memcpy(at, &window, 2);
    return Claim::Taken;
  }
  bool Marked(uint64_t word) const {
    if (word >= range_.begin && word + 4 <= range_.end) {
      const uint64_t o = word - range_.begin;
      const uint32_t window = uint32_t(bits_[o >> 3]) | uint32_t(bits_[(o >> 3) + 1]) << 8;
      return ((window >> (o & 7)) & 0xF) != 0;
    }
    return MarkedAtEdge(word);
  }
  bool MarkedAtEdge(uint64_t word) const;
  Claim TakeSlow(const GameDataRange& code, uint64_t word);

  const ReferenceWords* given_;
  const ReferenceWords* base_;  // null once the table starts from a copy of its marks
  GameDataRange range_;
  std::vector<uint8_t> bits_;
};

// The file offsets of the places of a chain (read only). False (reported) when a place or
// the word it patches lies outside the code range, when the count cannot fit in it, or when a
// patched word is met twice: words holds the words of the chains followed before (null: this
// chain is checked on its own).
bool GameData_FollowReferences(const ChunkData& chunk, ReferenceChain kind, uint32_t first, uint32_t count,
                               const GameDataRange& code, std::vector<uint32_t>* places,
                               ReferenceWords* words = nullptr);
// Writes id into every place of a chain: variables keep the top five bits (access type) of
// the operand; functions get the whole word. The whole chain is checked before the first
// word is written, so a damaged chain changes nothing.
bool GameData_PatchReferences(const ChunkData& chunk, ReferenceChain kind, uint32_t first, uint32_t count,
                              const GameDataRange& code, int32_t id);
// Writes id into the places of a chain that a chunk walker below has followed and checked
// (its record's places); patching other chains leaves the words of these places as they were.
void GameData_PatchPlaces(const ChunkData& chunk, ReferenceChain kind, const uint32_t* places, uint32_t count,
                          int32_t id);

struct VariableRecord {
  const char* name = nullptr;
  uint32_t nameLength = 0;   // up to the name's NUL
  int32_t instanceType = 0;  // new format only
  int32_t variableId = 0;    // new format only
  uint32_t referenceCount = 0;
  uint32_t firstReference = 0;
  uint32_t firstPlace = 0;  // the chain's referenceCount places start at places[firstPlace]
};
// GameData_PatchPlaces for the first count variable records of a chunk, in one call: record i's
// places get ids[i].
void GameData_PatchVariablePlaces(const ChunkData& chunk, const VariableRecord* records, const int32_t* ids,
                                  size_t count, const uint32_t* places);
struct VariableChunkRecord {
  bool tooShort = false;  // under 32 bytes: the name tables stay empty
  uint32_t globalCount = 0;
  uint32_t instanceCount = 0;  // 0 in the chunk is read as 2
  uint32_t localMaximum = 0;
  UnclearedVector<VariableRecord> variables;
  UnclearedVector<uint32_t> places;  // the places of every record's chain, record after record
};
// Walks VARI and follows every record's reference chain through the code range; no two places
// may patch the same word (words: null checks the chunk on its own).
bool GameData_ReadVariables(const ChunkData& chunk, bool newFormat, const GameDataRange& code,
                            VariableChunkRecord* out, ReferenceWords* words = nullptr);

struct FunctionRecord {
  const char* name = nullptr;
  uint32_t referenceCount = 0;
  uint32_t firstReference = 0;
  uint32_t firstPlace = 0;  // as in VariableRecord
};
struct CodeLocalsRecord {
  const char* codeName = nullptr;
  std::vector<uint32_t> localIndexes;
  std::vector<const char*> localNames;
};
struct FunctionChunkRecord {
  UnclearedVector<FunctionRecord> functions;
  std::vector<CodeLocalsRecord> codeLocals;  // new format only
  UnclearedVector<uint32_t> places;          // as in VariableChunkRecord
};
// Walks FUNC (with the code-locals section in the new format) and follows every chain, with
// the same rule on patched words as the variables.
bool GameData_ReadFunctions(const ChunkData& chunk, bool newFormat, const GameDataRange& code,
                            FunctionChunkRecord* out, ReferenceWords* words = nullptr);

// One SCPT slot.
struct ScriptRecord {
  bool present = false;  // offset 0 is an empty slot
  const char* name = nullptr;
  uint32_t codeIndex = 0;  // bit 31 cleared
  bool constructor = false;
};
constexpr uint32_t kScriptRecordConstructorBit = 0x80000000u;
bool GameData_ReadScripts(const ChunkData& chunk, std::vector<ScriptRecord>* scripts);
// The same checks without records: the slot count and how many slots are not empty. The slots
// of a chunk that passed are then read in place by GameData_ScriptSlot (the code word as it
// stands in the file; false for an empty slot).
bool GameData_CheckScriptSlots(const ChunkData& chunk, uint32_t* count, uint32_t* present);
inline bool GameData_ScriptSlot(const ChunkData& chunk, uint32_t index, const char** name, uint32_t* codeWord) {
  const uint32_t offset = chunk.U32(4 + uint64_t(index) * 4);
  if (offset == 0) return false;
  const uint8_t* base = chunk.image().base;
  const uint32_t nameRef = GameData_ReadU32(base + offset);
  *name = nameRef != 0 ? reinterpret_cast<const char*>(base + nameRef) : nullptr;
  *codeWord = GameData_ReadU32(base + offset + 4);
  return true;
}

// GLOB and QVEN: u32 count, then count u32 code ids.
bool GameData_ReadCodeIds(const ChunkData& chunk, std::vector<uint32_t>* ids);
