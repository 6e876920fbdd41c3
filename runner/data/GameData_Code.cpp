// GameData_Code: walks the code, variable, function, script and code-id chunks, follows and patches reference chains.
#include "data/GameData_Code.h"

#include <algorithm>
#include <cstdint>

#include "core/Script_Main.h"
#include "data/GameData_Container.h"

namespace {

// Old opcode (low five bits of the opcode byte) to current opcode.
constexpr uint8_t kOldOpcodeRemap[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                         20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
constexpr uint8_t kCompareOpcode = 21;
constexpr uint8_t kOperandBit = 0x40;

// Variable operands keep their access type in the top five bits; the id takes the rest.
constexpr uint32_t kAccessTypeMask = 0xF8000000u;
constexpr uint32_t kVariableIdMask = 0x07FFFFFFu;

// The low bits of value as a signed number: shifted to the top of the word and back, arithmetically.
constexpr int64_t SignExtend(uint32_t value, int bits) {
  return int64_t(int32_t(value << (32 - bits)) >> (32 - bits));
}
static_assert(SignExtend(0x0FFFFFFFu, 28) == -1 && SignExtend(0x08000000u, 28) == -0x08000000 &&
              SignExtend(0xF7FFFFFFu, 28) == 0x07FFFFFF && SignExtend(0x10000000u, 29) == -0x10000000 &&
              SignExtend(0x80000000u, 32) == INT32_MIN && SignExtend(0x7FFFFFFFu, 32) == INT32_MAX);

uint32_t PatchedWordOffset(ReferenceChain kind) { return kind == ReferenceChain::FunctionNew ? 0 : 4; }

constexpr int64_t LinkOf(ReferenceChain kind, uint32_t word) {
  switch (kind) {
    case ReferenceChain::VariableNew: return SignExtend(word, 28);
    case ReferenceChain::VariableOld: return SignExtend(word, 29);
    default: return SignExtend(word, 32);
  }
}

// The message for a place whose word is taken: by this chain (its places so far) or another one.
bool FailTakenPlace(const ChunkData& chunk, const uint32_t* places, size_t placeCount, uint32_t index, uint32_t count,
                    uint64_t place) {
  for (size_t k = 0; k < placeCount; ++k)
    if (const uint32_t p = places[k]; p + 4ull > place && place + 4ull > p)
      return chunk.Fail("reference %u of %u at offset %llu comes back to a place the chain has visited\n", index,
                        count, (unsigned long long)place);
  return chunk.Fail("reference %u of %u at offset %llu patches a word that another reference chain patches\n",
                    index, count, (unsigned long long)place);
}

// A chain followed on its own must not come back to a place either. Short chains (nearly all)
// are compared pair by pair; longer ones sorted.
bool CheckOwnPlaces(const ChunkData& chunk, const uint32_t* places, uint32_t count) {
  constexpr size_t kPairwiseLimit = 32;
  if (count <= kPairwiseLimit) {
    for (uint32_t i = 1; i < count; ++i)
      for (uint32_t j = 0; j < i; ++j)
        if (places[j] + 4ull > places[i] && places[i] + 4ull > places[j])
          return FailTakenPlace(chunk, places, count, i, count, places[i]);
    return true;
  }
  std::vector<std::pair<uint32_t, uint32_t>> sorted(count);  // place, reference index
  for (uint32_t i = 0; i < count; ++i) sorted[i] = {places[i], i};
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t k = 1; k < count; ++k)
    if (sorted[k - 1].first + 4ull > sorted[k].first) {
      const uint32_t later = std::max(sorted[k - 1].second, sorted[k].second);
      return FailTakenPlace(chunk, places, count, later, count, places[later]);
    }
  return true;
}

// Walks a chain and appends its places to places; every place and the word it patches lie in
// the code range. The patched words go into words for the chunk's check when it is given; a
// chain followed alone is checked on its own. Made for each kind of chain, so that the word
// offset and the link width are constants of the walk.
template <ReferenceChain kKind, class Places>
[[gnu::always_inline]] inline bool CollectChainOf(const ChunkData& chunk, uint32_t first, uint32_t count, const GameDataRange& code,
                    Places* places, ReferenceWords* words) {
  const size_t from = places->size();
  if (count == 0) return true;
  // Every place is a distinct instruction of at least four bytes.
  if (count > (code.end - code.begin) / 4)
    return chunk.Fail("%u references cannot fit in the code (%llu bytes)\n", count,
                      (unsigned long long)(code.end - code.begin));
  const uint8_t* base = chunk.image().base;
  constexpr uint32_t wordOffset = kKind == ReferenceChain::FunctionNew ? 0 : 4;
  if (places->capacity() < from + count) places->reserve(std::max<size_t>(from + count, places->capacity() * 2));
  uint64_t place = first;
  // Once the table covers the code range, a word the range holds is taken without more checks.
  bool covered = words && words->Covers(code);
  // A word the code range holds starts at most lastWord bytes into it (the range holds one word at
  // least: the count passed above).
  const uint64_t codeBegin = code.begin, lastWord = code.end - code.begin - 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (place + wordOffset - codeBegin > lastWord)
      return chunk.Fail("reference %u of %u at offset %llu lies outside the code\n", i, count,
                        (unsigned long long)place);
    if (words) {
      ReferenceWords::Claim claim;
      if (covered) {
        claim = words->TakeCovered(place + wordOffset);
      } else {
        claim = words->Take(code, place + wordOffset);
        covered = words->Covers(code);
      }
      if (claim != ReferenceWords::Claim::Taken)
        return FailTakenPlace(chunk, places->data() + from, places->size() - from, i, count, place);
    }
    places->push_back(uint32_t(place));
    if (i + 1 < count) {
      const int64_t next = int64_t(place) + LinkOf(kKind, GameData_ReadU32(base + place + wordOffset));
      if (next <= 0 || next > int64_t(UINT32_MAX))
        return chunk.Fail("reference %u of %u links to offset %lld outside the file\n", i + 1, count,
                          (long long)next);
      place = uint64_t(next);
    }
  }
  return words || CheckOwnPlaces(chunk, places->data() + from, count);
}

template <class Places>
bool CollectChain(const ChunkData& chunk, ReferenceChain kind, uint32_t first, uint32_t count,
                  const GameDataRange& code, Places* places, ReferenceWords* words) {
  switch (kind) {
    case ReferenceChain::VariableNew:
      return CollectChainOf<ReferenceChain::VariableNew>(chunk, first, count, code, places, words);
    case ReferenceChain::VariableOld:
      return CollectChainOf<ReferenceChain::VariableOld>(chunk, first, count, code, places, words);
    case ReferenceChain::FunctionNew:
      return CollectChainOf<ReferenceChain::FunctionNew>(chunk, first, count, code, places, words);
    default: return CollectChainOf<ReferenceChain::FunctionOld>(chunk, first, count, code, places, words);
  }
}

// Position inside the chunk of a file offset, when [offset, offset + bytes) lies inside it.
bool InChunk(const ChunkData& chunk, int64_t offset, uint64_t bytes, uint64_t* pos) {
  const int64_t rel = offset - int64_t(chunk.FileOffset(0));
  if (rel < 0 || uint64_t(rel) > chunk.size() || bytes > chunk.size() - uint64_t(rel)) return false;
  *pos = uint64_t(rel);
  return true;
}

}  // namespace

// A word not wholly inside the range: its bytes that are.
bool ReferenceWords::MarkedAtEdge(uint64_t word) const {
  for (uint64_t b = word; b < word + 4; ++b)
    if (b >= range_.begin && b < range_.end && (bits_[(b - range_.begin) >> 3] >> ((b - range_.begin) & 7)) & 1)
      return true;
  return false;
}

ReferenceWords::Claim ReferenceWords::TakeSlow(const GameDataRange& code, uint64_t word) {
  if (bits_.empty()) {
    range_ = code;
    if (base_ != nullptr && base_->range_.begin == code.begin && base_->range_.end == code.end &&
        !base_->bits_.empty()) {
      // The base's marks over the same range start this table, which then needs no second look:
      // a word is held here exactly when it was held here or there.
      bits_ = base_->bits_;
      base_ = nullptr;
    } else {
      bits_.assign((code.end - code.begin + 7) / 8 + 1, 0);
      // A base that has marked nothing holds no word.
      if (base_ != nullptr && base_->bits_.empty()) base_ = nullptr;
    }
  }
  if (word >= range_.begin && word + 4 <= range_.end) return TakeInRange(word);
  if (Marked(word) || (base_ != nullptr && base_->Marked(word))) return Claim::Held;
  for (uint64_t b = word; b < word + 4; ++b)
    if (b >= range_.begin && b < range_.end) bits_[(b - range_.begin) >> 3] |= uint8_t(1u << ((b - range_.begin) & 7));
  return Claim::Taken;
}

GameDataRange GameData_FindCodeRange(const GameDataImage& image) {
  GameDataRange range;
  GameData_WalkChunks(image, [&](const GameDataChunk& c) {
    if (c.tag != GameData_Tag("CODE")) return true;
    range.begin = uint64_t(c.data - image.base);
    range.end = range.begin + c.size;
    return false;
  });
  return range;
}

namespace {
// Operand bytes by operand type (bits 16 to 23), for instructions that carry one.
constexpr auto kOperandBytes = [] {
  struct Table {
    uint8_t bytes[256] = {};
  } t;
  t.bytes[0] = t.bytes[3] = 8;
  t.bytes[1] = t.bytes[2] = t.bytes[4] = t.bytes[5] = t.bytes[6] = 4;
  return t;
}();
constexpr uint32_t kLongestInstruction = 12;

// Where an entry's instructions fail to end at the end of its bytecode (found without a report).
struct InstructionFault {
  enum Kind : uint8_t { kNone, kCutOff, kOperandPastEnd } kind = kNone;
  uint32_t pos = 0;
};
[[gnu::always_inline]] inline InstructionFault FindInstructionFault(const uint8_t* code, uint32_t length) {
  uint32_t pos = 0;
  // While the longest instruction still fits, no step can run past the end: only the steps are
  // summed. The last few instructions are checked one by one below.
  if (length >= kLongestInstruction) {
    const uint32_t safeEnd = length - kLongestInstruction;
    while (pos <= safeEnd) {
      const uint32_t w = GameData_ReadU32(code + pos);
      const uint32_t operand = (w >> 30) & 1;  // the operand bit of the opcode byte
      pos += 4 + (kOperandBytes.bytes[(w >> 16) & 0xFF] & (0u - operand));
    }
  }
  for (; pos < length;) {
    if (length - pos < 4) return {InstructionFault::kCutOff, pos};
    const uint32_t w = GameData_ReadU32(code + pos);
    const uint32_t operand = (w >> 30) & 1;
    const uint32_t step = 4 + (kOperandBytes.bytes[(w >> 16) & 0xFF] & (0u - operand));
    if (step > length - pos) return {InstructionFault::kOperandPastEnd, pos};
    pos += step;
  }
  return {};
}

bool ReportInstructionFault(const ChunkData& chunk, uint32_t entryOffset, const InstructionFault& fault) {
  if (fault.kind == InstructionFault::kCutOff)
    return chunk.Fail("code entry at %u: instruction at %u is cut off by the end of its bytecode\n", entryOffset,
                      fault.pos);
  return chunk.Fail("code entry at %u: operand at %u runs past the end of its bytecode\n", entryOffset, fault.pos);
}

// GameData_CheckInstructions, inline in the code-entry reader's walk.
[[gnu::always_inline]] inline bool CheckInstructionsOf(const ChunkData& chunk, const CodeEntryRecord& entry) {
  const InstructionFault fault = FindInstructionFault(chunk.image().base + entry.bytecodeOffset, entry.length);
  return fault.kind == InstructionFault::kNone || ReportInstructionFault(chunk, entry.entryOffset, fault);
}

}  // namespace

bool GameData_CheckInstructions(const ChunkData& chunk, const CodeEntryRecord& entry) {
  return CheckInstructionsOf(chunk, entry);
}

bool GameData_ReadCodeEntries(const ChunkData& chunk, bool newFormat, CodeEntryList* entries) {
  entries->clear();
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "code entry", &count)) return false;
  entries->reserve(count);
  bool inSpanOrder = true;
  const uint8_t* base = chunk.image().base;
  uint64_t previousSpan = 0;
  InstructionFault firstFault;  // of the walk in span order, while the entries come in that order
  uint32_t faultEntry = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The fields are read into locals and the record is written in place once they all passed.
    const uint32_t entryOffset = chunk.U32(4 + uint64_t(i) * 4);
    uint64_t at = 0;
    if (entryOffset == 0 || !InChunk(chunk, entryOffset, newFormat ? 20 : 8, &at))
      return chunk.Fail("code entry %u at offset %u does not lie inside the chunk\n", i, entryOffset);
    const char* name = nullptr;
    if (!chunk.Text(chunk.U32(at), "code entry name", &name)) return false;
    const uint32_t length = chunk.U32(at + 4);
    int64_t bytecode = int64_t(entryOffset) + 8;
    uint16_t localCount = 0, argWord = 0;
    uint32_t parentOffset = 0;
    if (newFormat) {
      localCount = chunk.U16(at + 8);
      argWord = chunk.U16(at + 10);
      bytecode = int64_t(entryOffset) + 12 + chunk.S32(at + 12);
      parentOffset = chunk.U32(at + 16);
    }
    uint64_t codeAt = 0;
    if (!InChunk(chunk, bytecode, length, &codeAt))
      return chunk.Fail("code entry %u: %u bytes of bytecode at offset %lld do not lie inside the chunk\n", i,
                        length, (long long)bytecode);
    const uint64_t span = uint64_t(uint32_t(bytecode)) << 32 | length;
    if (i > 0 && span < previousSpan) inSpanOrder = false;
    // While the entries come in span order, each new span's instructions are walked here, where
    // its bytecode is at hand; the first fault is told once every record has passed, as the walk
    // in span order below would tell it.
    if (inSpanOrder && firstFault.kind == InstructionFault::kNone && (i == 0 || span != previousSpan)) {
      firstFault = FindInstructionFault(base + bytecode, length);
      faultEntry = entryOffset;
    }
    previousSpan = span;
    CodeEntryRecord& e = entries->emplace_back();
    e.entryOffset = entryOffset;
    e.name = name;
    e.length = length;
    e.bytecodeOffset = uint32_t(bytecode);
    e.localCount = localCount;
    e.argumentCount = argWord & 0x1FFF;
    e.argumentFlags = uint8_t(argWord >> 13);
    e.parentOffset = parentOffset;
  }
  // Entries that share their parent's bytecode name the same span: each span is walked once,
  // in the order of the spans. Entries in that order already (the usual layout) were walked as
  // they were read.
  const auto key = [](const CodeEntryRecord* e) { return uint64_t(e->bytecodeOffset) << 32 | e->length; };
  if (inSpanOrder)
    return firstFault.kind == InstructionFault::kNone || ReportInstructionFault(chunk, faultEntry, firstFault);
  std::vector<const CodeEntryRecord*> spans(entries->size());
  for (size_t i = 0; i < spans.size(); ++i) spans[i] = &(*entries)[i];
  const auto before = [&](const auto* a, const auto* b) { return key(a) < key(b); };
  std::sort(spans.begin(), spans.end(), before);
  for (size_t i = 0; i < spans.size(); ++i)
    if ((i == 0 || key(spans[i]) != key(spans[i - 1])) && !CheckInstructionsOf(chunk, *spans[i])) return false;
  return true;
}

uint32_t GameData_OperandSize(uint32_t type) {
  switch (type) {
    case 0:
    case 3: return 8;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6: return 4;
    default: return 0;
  }
}

bool GameData_RemapOldBytecode(const ChunkData& chunk, const CodeEntryRecord& entry) {
  uint8_t* code = chunk.image().base + entry.bytecodeOffset;
  const uint32_t length = entry.length;
  // Check the instruction walk first so that a damaged entry is left untouched.
  if (!GameData_CheckInstructions(chunk, entry)) return false;
  for (uint32_t pos = 0; pos < length;) {
    uint32_t w = GameData_ReadU32(code + pos);
    const uint32_t op = w >> 24;
    const uint32_t remapped = kOldOpcodeRemap[op & 0x1F];
    uint32_t step = 4;
    if (op & kOperandBit) step += GameData_OperandSize((w >> 16) & 0xFF);
    uint32_t nw = (remapped << 24) | (w & 0xE0FFFFFFu);
    // The six old comparison opcodes become one, with the comparison kind in bits 8 to 15.
    if (remapped == kCompareOpcode) nw = (nw & ~0xFF00u) | (((op - 0x10) & 0xFF) << 8);
    GameData_WriteU32(code + pos, nw);
    pos += step;
  }
  return true;
}

// The places of the chain being followed: kept between calls so that a load of many short chains
// does not allocate for each.
static std::vector<uint32_t>& ScratchPlaces() {
  thread_local std::vector<uint32_t> places;
  return places;
}

bool GameData_FollowReferences(const ChunkData& chunk, ReferenceChain kind, uint32_t first, uint32_t count,
                               const GameDataRange& code, std::vector<uint32_t>* places, ReferenceWords* words) {
  std::vector<uint32_t>* found = places ? places : &ScratchPlaces();
  found->clear();
  return CollectChain(chunk, kind, first, count, code, found, words);
}

bool GameData_PatchReferences(const ChunkData& chunk, ReferenceChain kind, uint32_t first, uint32_t count,
                              const GameDataRange& code, int32_t id) {
  std::vector<uint32_t>& places = ScratchPlaces();
  places.clear();
  if (!CollectChain(chunk, kind, first, count, code, &places, nullptr)) return false;
  // Every link was read before the first write, and no two places share a word.
  GameData_PatchPlaces(chunk, kind, places.data(), uint32_t(places.size()), id);
  return true;
}

void GameData_PatchPlaces(const ChunkData& chunk, ReferenceChain kind, const uint32_t* places, uint32_t count,
                          int32_t id) {
  uint8_t* base = chunk.image().base;
  if (kind == ReferenceChain::VariableNew || kind == ReferenceChain::VariableOld) {
    // The operand word keeps its access type in the top bits.
    const uint32_t idBits = uint32_t(id) & kVariableIdMask;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* word = base + places[i] + 4;
      GameData_WriteU32(word, (GameData_ReadU32(word) & kAccessTypeMask) | idBits);
    }
    return;
  }
  const uint32_t wordOffset = PatchedWordOffset(kind);
  for (uint32_t i = 0; i < count; ++i) GameData_WriteU32(base + places[i] + wordOffset, uint32_t(id));
}

void GameData_PatchVariablePlaces(const ChunkData& chunk, const VariableRecord* records, const int32_t* ids,
                                  size_t count, const uint32_t* places) {
  uint8_t* base = chunk.image().base;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t idBits = uint32_t(ids[i]) & kVariableIdMask;
    const uint32_t* at = places + records[i].firstPlace;
    for (uint32_t k = 0, n = records[i].referenceCount; k < n; ++k) {
      uint8_t* word = base + at[k] + 4;
      GameData_WriteU32(word, (GameData_ReadU32(word) & kAccessTypeMask) | idBits);
    }
  }
}

namespace {

// Follows a record's chain and keeps its places after those of the records before it.
bool FollowAndKeep(const ChunkData& chunk, ReferenceChain kind, uint32_t first, uint32_t count,
                   const GameDataRange& code, ReferenceWords* words, UnclearedVector<uint32_t>* kept,
                   uint32_t* firstPlace) {
  // The chain's places go straight after the kept ones; a failed chain fails the whole read.
  *firstPlace = uint32_t(kept->size());
  return CollectChain(chunk, kind, first, count, code, kept, words);
}

// Room for the chunk's records and their places, so that reading them does not grow the lists
// step by step; the reference counts are only a size hint here (held to what the code can hold).
void ReserveRecords(const ChunkData& chunk, uint64_t first, uint32_t recordBytes, uint32_t countAt,
                    const GameDataRange& code, VariableChunkRecord* out) {
  uint64_t records = 0, places = 0;
  for (uint64_t pos = first; chunk.size() - pos >= recordBytes; pos += recordBytes) {
    ++records;
    places += chunk.U32(pos + countAt);
  }
  out->variables.reserve(size_t(records));
  out->places.reserve(size_t(std::min<uint64_t>(places, (code.end - code.begin) / 4)));
}

}  // namespace

bool GameData_ReadVariables(const ChunkData& chunk, bool newFormat, const GameDataRange& code,
                            VariableChunkRecord* out, ReferenceWords* words) {
  *out = VariableChunkRecord{};
  ReferenceWords own;
  if (!words) words = &own;
  // Shorter chunks carry no variables: the name tables stay empty.
  constexpr uint32_t kMinimumBytes = 32;
  if (chunk.size() < kMinimumBytes) {
    out->tooShort = true;
    return true;
  }
  if (newFormat) {
    constexpr uint32_t kHeaderBytes = 12, kRecordBytes = 20;
    out->globalCount = chunk.U32(0);
    out->instanceCount = chunk.U32(4) ? chunk.U32(4) : 2;
    out->localMaximum = chunk.U32(8);
    ReserveRecords(chunk, kHeaderBytes, kRecordBytes, 12, code, out);
    for (uint64_t pos = kHeaderBytes; chunk.size() - pos >= kRecordBytes; pos += kRecordBytes) {
      VariableRecord r;
      const uint32_t name = chunk.U32(pos);
      if (name == 0) break;
      const char* text = nullptr;  // locals, so that the record is not made on the stack
      uint32_t length = 0;
      if (!chunk.Text(name, "variable name", &text, &length)) return false;
      r.name = text;
      r.nameLength = length;
      r.instanceType = chunk.S32(pos + 4);
      r.variableId = chunk.S32(pos + 8);
      r.referenceCount = chunk.U32(pos + 12);
      r.firstReference = chunk.U32(pos + 16);
      // The chain's places go straight after the kept ones; a failed chain fails the whole read.
      r.firstPlace = uint32_t(out->places.size());
      if (!CollectChainOf<ReferenceChain::VariableNew>(chunk, r.firstReference, r.referenceCount, code, &out->places,
                                                       words))
        return false;
      out->variables.push_back(r);
    }
    return true;
  }
  constexpr uint32_t kRecordBytes = 12;
  // The records must fill the chunk exactly, or the walk would run past its end.
  if (chunk.size() % kRecordBytes != 0)
    return chunk.Fail("size %u is not a whole number of %u-byte records\n", chunk.size(), kRecordBytes);
  ReserveRecords(chunk, 0, kRecordBytes, 4, code, out);
  for (uint64_t pos = 0; pos < chunk.size(); pos += kRecordBytes) {
    VariableRecord r;
    const char* text = nullptr;
    uint32_t length = 0;
    if (!chunk.Text(chunk.U32(pos), "variable name", &text, &length)) return false;
    r.name = text;
    r.nameLength = length;
    r.referenceCount = chunk.U32(pos + 4);
    r.firstReference = chunk.U32(pos + 8);
    r.firstPlace = uint32_t(out->places.size());
    if (!CollectChainOf<ReferenceChain::VariableOld>(chunk, r.firstReference, r.referenceCount, code, &out->places,
                                                     words))
      return false;
    out->variables.push_back(r);
  }
  return true;
}

bool GameData_ReadFunctions(const ChunkData& chunk, bool newFormat, const GameDataRange& code,
                            FunctionChunkRecord* out, ReferenceWords* words) {
  *out = FunctionChunkRecord{};
  ReferenceWords own;
  if (!words) words = &own;
  constexpr uint32_t kRecordBytes = 12;
  const ReferenceChain kind = GameData_FunctionChain(newFormat);
  auto readRecord = [&](uint64_t pos) {
    FunctionRecord r;
    const char* name = nullptr;
    if (!chunk.Text(chunk.U32(pos), "function name", &name)) return false;
    r.name = name;
    r.referenceCount = chunk.U32(pos + 4);
    r.firstReference = chunk.U32(pos + 8);
    uint32_t firstPlace = 0;
    if (!FollowAndKeep(chunk, kind, r.firstReference, r.referenceCount, code, words, &out->places, &firstPlace))
      return false;
    r.firstPlace = firstPlace;
    out->functions.push_back(r);
    return true;
  };
  if (!newFormat) {
    if (chunk.size() % kRecordBytes != 0)
      return chunk.Fail("size %u is not a whole number of %u-byte records\n", chunk.size(), kRecordBytes);
    for (uint64_t pos = 0; pos < chunk.size(); pos += kRecordBytes)
      if (!readRecord(pos)) return false;
    return true;
  }
  uint32_t count = 0;
  if (!chunk.Count(0, kRecordBytes, "function", &count)) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!readRecord(4 + uint64_t(i) * kRecordBytes)) return false;

  uint64_t pos = 4 + uint64_t(count) * kRecordBytes;
  uint32_t entries = 0;
  // Each code-locals entry is at least its local count and its code name.
  if (!chunk.Count(pos, 8, "code-locals entry", &entries)) return false;
  pos += 4;
  for (uint32_t i = 0; i < entries; ++i) {
    CodeLocalsRecord r;
    if (!chunk.Has(pos, 8, "code-locals entry")) return false;
    const uint32_t n = chunk.U32(pos);
    if (!chunk.Text(chunk.U32(pos + 4), "code-locals code name", &r.codeName)) return false;
    pos += 8;
    if (n > (chunk.size() - pos) / 8)
      return chunk.Fail("code-locals entry %u: %u locals do not fit in the chunk\n", i, n);
    r.localIndexes.resize(n);
    r.localNames.resize(n);
    for (uint32_t k = 0; k < n; ++k, pos += 8) {
      r.localIndexes[k] = chunk.U32(pos);
      if (!chunk.Text(chunk.U32(pos + 4), "local name", &r.localNames[k])) return false;
    }
    out->codeLocals.push_back(std::move(r));
  }
  return true;
}

namespace {

// Reads the SCPT slots in order: start(count) once the count is known, then slot(name, code word)
// for a present slot or empty() for an empty one.
template <class Start, class Slot, class Empty>
bool WalkScriptSlots(const ChunkData& chunk, Start start, Slot slot, Empty empty) {
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "script", &count)) return false;
  start(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = chunk.U32(4 + uint64_t(i) * 4);
    if (offset == 0) {
      empty();
      continue;
    }
    uint8_t* rec = nullptr;
    const char* name = nullptr;
    if (!chunk.Record(offset, 8, "script record", &rec)) return false;
    if (!chunk.Text(GameData_ReadU32(rec), "script name", &name)) return false;
    slot(name, GameData_ReadU32(rec + 4));
  }
  return true;
}

}  // namespace

bool GameData_ReadScripts(const ChunkData& chunk, std::vector<ScriptRecord>* scripts) {
  scripts->clear();
  return WalkScriptSlots(
      chunk, [&](uint32_t count) { scripts->reserve(count); },
      [&](const char* name, uint32_t codeWord) {
        scripts->push_back(ScriptRecord{true, name, codeWord & ~kScriptRecordConstructorBit,
                                        (codeWord & kScriptRecordConstructorBit) != 0});
      },
      [&] { scripts->push_back(ScriptRecord{}); });
}

bool GameData_CheckScriptSlots(const ChunkData& chunk, uint32_t* count, uint32_t* present) {
  *count = *present = 0;
  uint32_t slots = 0, filled = 0;
  if (!WalkScriptSlots(
          chunk, [&](uint32_t n) { slots = n; }, [&](const char*, uint32_t) { ++filled; }, [] {}))
    return false;
  *count = slots;
  *present = filled;
  return true;
}

bool GameData_ReadCodeIds(const ChunkData& chunk, std::vector<uint32_t>* ids) {
  ids->clear();
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "code id", &count)) return false;
  ids->resize(count);
  for (uint32_t i = 0; i < count; ++i) (*ids)[i] = chunk.U32(4 + uint64_t(i) * 4);
  return true;
}
