// Variable_Names: member-name, global-name and loader tables, the name map, code locals and declaration flags.
#include "core/Variable_Names.h"

#include <cstring>
#include <memory>

#include "core/Hash_Names.h"
#include "core/Memory_Manager.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_TextIds.h"

namespace {

constexpr const char* kSourcePath = "core/Variable_Names.cpp";
constexpr int32_t kMinimumTableCapacity = 8;

int32_t NoBuiltin(const char*, int32_t) { return -1; }

// A name's hash for the look-ups below; 0, which no stored name has, for none.
int32_t HashOfName(const char* name) { return name != nullptr ? NameIdMap::HashOf(name) : 0; }

// A name map's starting size for that many names (at least minimum): room below the map's growth
// threshold, so that entering them does not grow it step by step.
int32_t MapCapacityFor(int32_t names, int32_t minimum) {
  int32_t capacity = minimum;
  while (capacity < (1 << 28) && int64_t(capacity) * 3 < int64_t(names) * 5) capacity *= 2;
  return capacity;
}

// Where a table's name text comes from, which decides whether the table copies and frees it.
enum class NameText : uint8_t {
  kCopy,      // a copy the table made and frees
  kGameData,  // a text of the loaded game data, which Adopt copies before the data goes
  kCompiled,  // a text of the executable's compiled tables, which lives for the run
};

// A growable array of names, owned copies unless borrowed (texts of the loaded game data or of the
// compiled tables); null entries are empty positions.
// Positions are only filled, never emptied, until Reset, so the index keeps the
// lowest position of every name and the hint stays below every empty position.
struct NameTable {
  char** names = nullptr;
  NameText* texts = nullptr;  // per position: where its name comes from
  int32_t count = 0;  // one past the highest position used
  int32_t capacity = 0;
  int32_t firstEmptyHint = 0;  // no empty position lies below it
  bool indexed = false;        // tables searched by name keep an index
  NameIdMap* index = nullptr;  // name -> lowest position holding it

  void Reserve(int32_t needed) {
    if (needed > capacity) Grow(needed);
  }
  [[gnu::noinline]] void Grow(int32_t needed) {
    int32_t grown = capacity > 0 ? capacity : kMinimumTableCapacity;
    while (grown < needed) grown *= 2;
    // Every new position is emptied below: a first block need not come cleared.
    const uint64_t nameBytes = sizeof(char*) * static_cast<uint64_t>(grown);
    names = static_cast<char**>(names != nullptr ? MemoryManager::Realloc(names, nameBytes, kSourcePath, __LINE__)
                                                 : MemoryManager::Alloc(nameBytes, kSourcePath, __LINE__, false));
    texts = static_cast<NameText*>(
        texts != nullptr ? MemoryManager::Realloc(texts, static_cast<uint64_t>(grown), kSourcePath, __LINE__)
                         : MemoryManager::Alloc(static_cast<uint64_t>(grown), kSourcePath, __LINE__, false));
    std::memset(names + capacity, 0, sizeof(char*) * static_cast<size_t>(grown - capacity));
    std::memset(texts + capacity, 0, static_cast<size_t>(grown - capacity));
    capacity = grown;
  }
  void Reset(int32_t newCapacity) {
    delete index;
    index = nullptr;
    for (int32_t i = 0; i < count; ++i)
      if (texts[i] == NameText::kCopy) MemoryManager::Free(names[i]);
    MemoryManager::Free(names);
    MemoryManager::Free(texts);
    names = nullptr;
    texts = nullptr;
    count = capacity = firstEmptyHint = 0;
    if (newCapacity > 0) Reserve(newCapacity);
  }
  const char* At(int32_t position) const {
    return (position >= 0 && position < count) ? names[position] : nullptr;
  }
  // Stores a copy (or, for a text that outlives the copy's need, the text itself) at the position
  // unless a name is there already; returns the stored text. hash: HashOfName(name) when the
  // caller has it, else 0.
  [[gnu::always_inline]] const char* Put(int32_t position, const char* name, NameText text = NameText::kCopy,
                                         int32_t hash = 0) {
    Reserve(position + 1);
    if (names[position] == nullptr) {
      names[position] = text != NameText::kCopy ? const_cast<char*>(name) : String_Duplicate(name);
      texts[position] = text;
      if (indexed) {
        if (!index) index = new NameIdMap(MapCapacityFor(capacity, kMinimumTableCapacity));
        if (hash == 0) hash = HashOfName(name);
        const char* stored = names[position];
        const int32_t known = index->FindOrAddHashed(stored, hash, [&](const char** key) {
          *key = stored;
          return position;
        });
        if (known > position) index->InsertHashed(stored, position, hash);
      }
      // Only a name at the hint can fill the lowest empty position.
      if (position == firstEmptyHint) {
        firstEmptyHint = position + 1;
        while (firstEmptyHint < capacity && names[firstEmptyHint] != nullptr) ++firstEmptyHint;
      }
    }
    if (position >= count) count = position + 1;
    return names[position];
  }
  // Room for count more names, positions and index both.
  void ReserveNames(int32_t more) {
    Reserve(count + more);
    if (index != nullptr) index->Reserve(index->Count() + more);
  }
  int32_t IndexOf(const char* name) const { return IndexOf(name, indexed && index ? HashOfName(name) : 0); }
  // hash: HashOfName(name), needed by indexed tables only.
  int32_t IndexOf(const char* name, int32_t hash) const {
    if (indexed) return index ? index->FindHashed(name, hash) : -1;
    for (int32_t i = 0; i < count; ++i)
      if (names[i] != nullptr && std::strcmp(names[i], name) == 0) return i;
    return -1;
  }
  // Texts of the game data become copies; the map's keys and the index follow them.
  void Adopt(NameIdMap* keys) {
    for (int32_t i = 0; i < count; ++i) {
      if (texts[i] != NameText::kGameData || names[i] == nullptr) continue;
      char* copy = String_Duplicate(names[i]);
      if (keys != nullptr) keys->ReplaceKey(names[i], copy);
      if (index != nullptr) index->ReplaceKey(names[i], copy);
      names[i] = copy;
      texts[i] = NameText::kCopy;
    }
  }
  int32_t FirstEmpty() const {
    for (int32_t i = firstEmptyHint; i < count; ++i)
      if (names[i] == nullptr) return i;
    return count;
  }
};

struct Tables {
  NameTable members;
  NameTable globals{.indexed = true};
  NameTable loaderGlobals{.indexed = true};
  NameIdMap* map = nullptr;
  int32_t bytecodeFormat = kFirstNewBytecodeFormat;
  int32_t localMaximum = 0;
  CodeLocalsEntry* locals = nullptr;
  int32_t localsCount = 0;
  uint8_t* declared = nullptr;
  int32_t declaredLength = 0;
};
Tables g_tables;

[[gnu::noinline]] NameIdMap& MakeMap() {
  g_tables.map = new NameIdMap(kMemberNameMapCapacity);
  return *g_tables.map;
}

inline NameIdMap& Map() { return g_tables.map != nullptr ? *g_tables.map : MakeMap(); }

// Counts changes to the member-name map other than a new name's first entry: the text memo below
// trusts an id it remembers only while the count (and the builtin variables' one) stays.
uint64_t g_namesGeneration = 1;

// The text memo (see Variable_TextIds.h): sets of two entries found by a quick mix of every 8 bytes
// of the text and its length, each entry checked against its copy of the text; entries of another
// generation never answer, and texts too long for a copy are not kept. An entry fills one cache line,
// a set two neighbouring ones. A text is looked for in both entries of its set and enters the first,
// whose text moves to the second: two texts that share a set and are asked for in turn (a few
// hundred keys a frame share sets often) both stay, where one entry a text would have them evict
// each other on every look-up.
constexpr int32_t kTextMemoEntries = 1024;
constexpr int32_t kTextMemoWays = 2;
constexpr int32_t kTextMemoBytes = 40;  // a text and its NUL
struct alignas(64) TextMemoEntry {
  uint64_t builtinGeneration;
  uint64_t namesGeneration;  // 0, which the count never is, in an entry never filled
  int32_t length;
  int32_t id;
  char copy[kTextMemoBytes];
};
static_assert(sizeof(TextMemoEntry) == 64);
thread_local TextMemoEntry t_textMemo[kTextMemoEntries];

// A quick mix of a text's bytes and its length: every word of the text goes in (the last one read
// from the text's end, overlapping the one before it), so that texts that differ only in their
// middle bytes, such as keys that share a prefix and a suffix, get different mixes.
uint64_t MixOfText(const char* text, int32_t length) {
  uint64_t mix = uint64_t(length);
  if (length >= 8) {
    uint64_t word;
    for (int32_t at = 0; at + 8 < length; at += 8) {
      std::memcpy(&word, text + at, 8);
      mix = (mix ^ word) * 0x9E3779B97F4A7C15ull;
    }
    std::memcpy(&word, text + length - 8, 8);
    mix ^= word;
  } else {
    uint64_t first = 0;
    std::memcpy(&first, text, size_t(length));
    mix ^= first;
  }
  mix *= 0xFF51AFD7ED558CCDull;
  mix ^= mix >> 32;
  mix *= 0xC4CEB9FE1A85EC53ull;
  return mix;
}

// The text's set (its first entry); null for a text too long to keep.
TextMemoEntry* TextMemoSet(const char* text, int32_t length) {
  if (length < 0 || length >= kTextMemoBytes) return nullptr;
  return &t_textMemo[(MixOfText(text, length) >> 55) * kTextMemoWays];
}
static_assert(kTextMemoEntries == 512 * kTextMemoWays, "the set takes the top 9 bits of the mix");

// Longer texts, up to kLongTextMemoBytes with their NUL (names made of several settings, such as a
// cache's keys), have a memo of their own: its entries keep their copies in blocks of their own,
// made when an entry is first filled, and are checked and filled as the short memo's are, in sets of
// two likewise.
constexpr int32_t kLongTextMemoEntries = 1024;
constexpr int32_t kLongTextMemoBytes = 256;
struct LongTextMemoEntry {
  uint64_t builtinGeneration = 0;
  uint64_t namesGeneration = 0;  // 0, which the count never is, in an entry never filled
  int32_t length = 0;
  int32_t id = -1;
  std::unique_ptr<char[]> copy;
};
thread_local LongTextMemoEntry t_longTextMemo[kLongTextMemoEntries];

// The text's set (its first entry); null for a text the short memo keeps, or too long to keep.
LongTextMemoEntry* LongTextMemoSet(const char* text, int32_t length) {
  if (length < kTextMemoBytes || length >= kLongTextMemoBytes) return nullptr;
  return &t_longTextMemo[(MixOfText(text, length) >> 55) * kTextMemoWays];
}
static_assert(kLongTextMemoEntries == 512 * kTextMemoWays, "the set takes the top 9 bits of the mix");

bool LongTextMemoAnswers(const LongTextMemoEntry* e, const char* text, int32_t length) {
  return e != nullptr && e->length == length && e->namesGeneration == g_namesGeneration &&
         e->builtinGeneration == g_BuiltinVarGeneration && std::memcmp(e->copy.get(), text, size_t(length) + 1) == 0;
}

// The set's entry that answers for the text (as `answers` finds it), or null; for both memos.
template <class Entry>
const Entry* MemoSetAnswer(const Entry* set, const char* text, int32_t length,
                           bool (*answers)(const Entry*, const char*, int32_t)) {
  if (set == nullptr) return nullptr;
  for (int32_t way = 0; way < kTextMemoWays; ++way)
    if (answers(&set[way], text, length)) return &set[way];
  return nullptr;
}

// Enters the text in the set's first entry, the one there moving to the second.
int32_t LongTextMemoStore(LongTextMemoEntry* set, const char* text, int32_t length, int32_t id) {
  if (set == nullptr || id < 0 || text[length] != '\0') return id;
  std::swap(set[0], set[1]);  // the old second entry's copy block is reused for the new text
  LongTextMemoEntry* e = &set[0];
  if (e->copy == nullptr) e->copy = std::make_unique<char[]>(kLongTextMemoBytes);
  e->length = length;
  e->id = id;
  e->namesGeneration = g_namesGeneration;
  e->builtinGeneration = g_BuiltinVarGeneration;
  std::memcpy(e->copy.get(), text, size_t(length) + 1);
  return id;
}

// The copy takes the text's terminating NUL too: equal bytes up to it are the same name whatever the
// length word says.
bool TextMemoAnswers(const TextMemoEntry* e, const char* text, int32_t length) {
  return e != nullptr && e->length == length && e->namesGeneration == g_namesGeneration &&
         e->builtinGeneration == g_BuiltinVarGeneration && std::memcmp(e->copy, text, size_t(length) + 1) == 0;
}

// Remembers a known name's id in the set's first entry, the one there moving to the second; called
// after the look-up, so the generations are those it ran under.
int32_t TextMemoStore(TextMemoEntry* set, const char* text, int32_t length, int32_t id) {
  if (set == nullptr || id < 0 || text[length] != '\0') return id;
  set[1] = set[0];
  TextMemoEntry* e = &set[0];
  e->length = length;
  e->id = id;
  e->namesGeneration = g_namesGeneration;
  e->builtinGeneration = g_BuiltinVarGeneration;
  std::memcpy(e->copy, text, size_t(length) + 1);
  return id;
}

// Enters a name at a user position of the member table and the map.
int32_t AddMember(int32_t position, const char* name, int32_t hash) {
  ++g_namesGeneration;
  const char* stored = g_tables.members.Put(position, name);
  int32_t id = kFirstUserVariableId + position;
  Map().InsertHashed(stored, id, hash);
  return id;
}

void FreeCodeLocals() {
  for (int32_t i = 0; i < g_tables.localsCount; ++i) {
    CodeLocalsEntry& e = g_tables.locals[i];
    MemoryManager::Free(const_cast<char*>(e.codeName));
    for (int32_t j = 0; j < e.localCount; ++j) MemoryManager::Free(const_cast<char*>(e.localNames[j]));
    MemoryManager::Free(const_cast<const char**>(e.localNames));
  }
  MemoryManager::Free(g_tables.locals);
  g_tables.locals = nullptr;
  g_tables.localsCount = 0;
}

}  // namespace

int32_t (*g_BuiltinVarFind)(const char* name, int32_t hash) = NoBuiltin;

void Variable_InitNameTables(int32_t globalCount, int32_t memberCount, int32_t localMaximum) {
  g_tables.localMaximum = localMaximum;
  ++g_namesGeneration;
  delete g_tables.map;
  // Room for the names the variable chunk announces.
  g_tables.map = new NameIdMap(MapCapacityFor(memberCount, kMemberNameMapCapacity));
  g_tables.loaderGlobals.Reset(globalCount);
  g_tables.members.Reset(memberCount);
  g_tables.globals.Reset(0);
}

int32_t Variable_LocalMaximum() { return g_tables.localMaximum; }

// Past the end of both tables: a new position that neither table gives to another name.
static int32_t NextFreePosition() {
  return g_tables.globals.count > g_tables.members.count ? g_tables.globals.count : g_tables.members.count;
}

// The loader's id; a new name is borrowed when it is a text of the loaded game data.
[[gnu::always_inline]] static inline int32_t FindOrAddId(const char* name, int32_t hash, bool borrow) {
  // The hash is the same for every table looked in.
  int32_t position = g_tables.loaderGlobals.IndexOf(name, hash);
  if (position >= 0) return position;
  // The member map is probed once: a new name goes in where the search for it ended.
  return Map().FindOrAddHashed(name, hash, [&](const char** key) {
    const int32_t builtin = g_BuiltinVarFind(name, hash);
    if (builtin >= 0) return builtin;
    const int32_t at = NextFreePosition();
    *key = g_tables.members.Put(at, name, borrow ? NameText::kGameData : NameText::kCopy);
    return kFirstUserVariableId + at;
  });
}

int32_t Variable_FindOrAddId(const char* name, int32_t /*kind*/) { return FindOrAddId(name, HashOfName(name), false); }

int32_t Variable_NameHash(const char* name) { return HashOfName(name); }
int32_t Variable_NameHash(const char* name, uint32_t length) {
  return name != nullptr ? NameIdMap::HashOf(name, length) : 0;
}

void Variable_FindOrAddLoadedIds(const char* const* names, const uint32_t* lengths, size_t stride, int32_t count,
                                 int32_t* ids) {
  const auto* nameBytes = reinterpret_cast<const uint8_t*>(names);
  const auto* lengthBytes = reinterpret_cast<const uint8_t*>(lengths);
  const auto nameAt = [&](int32_t i) { return *reinterpret_cast<const char* const*>(nameBytes + size_t(i) * stride); };
  const auto hashAt = [&](int32_t i) {
    return Variable_NameHash(nameAt(i), *reinterpret_cast<const uint32_t*>(lengthBytes + size_t(i) * stride));
  };
  // Names are hashed a few ahead, so that the map slot of a name can be loading while the names
  // before it are entered; the hashes wait in a ring.
  constexpr int32_t kAhead = 16;
  int32_t ring[kAhead];
  for (int32_t i = 0; i < kAhead && i < count; ++i) {
    ring[i] = hashAt(i);
    Map().Prefetch(ring[i]);
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t hash = ring[i % kAhead];
    if (i + kAhead < count) {
      const int32_t ahead = hashAt(i + kAhead);
      ring[i % kAhead] = ahead;
      Map().Prefetch(ahead);
    }
    ids[i] = FindOrAddId(nameAt(i), hash, true);
  }
}

void Variable_OwnLoadedNames() {
  g_tables.members.Adopt(g_tables.map);
  g_tables.globals.Adopt(nullptr);
  g_tables.loaderGlobals.Adopt(nullptr);
}

void Variable_ResetGlobalNameTable(int32_t count) { g_tables.globals.Reset(count); }

void Variable_AddLoaderGlobalName(const char* name) {
  g_tables.loaderGlobals.Put(g_tables.loaderGlobals.FirstEmpty(), name);
}

int32_t Variable_FindName(const char* name) {
  if (name == nullptr) return -1;
  const int32_t hash = HashOfName(name);
  const int32_t id = Map().FindHashed(name, hash);
  return id >= 0 ? id : g_BuiltinVarFind(name, hash);
}

static int32_t FindOrAddNameHashed(const char* name, int32_t hash) {
  int32_t id = Map().FindHashed(name, hash);
  if (id >= 0) return id;
  id = g_BuiltinVarFind(name, hash);
  if (id >= 0) return id;
  // A position the global-name table holds belongs to that name.
  int32_t position = g_tables.members.FirstEmpty();
  while (g_tables.globals.At(position) != nullptr) ++position;
  return AddMember(position, name, hash);
}

int32_t Variable_FindOrAddName(const char* name) { return FindOrAddNameHashed(name, HashOfName(name)); }

namespace {

// A name's id through the text memo; a name known to neither map is entered when `add`.
int32_t IdOfText(const char* text, int32_t length, bool add) {
  if (text == nullptr) return -1;
  TextMemoEntry* memo = TextMemoSet(text, length);
  if (const TextMemoEntry* answer = MemoSetAnswer(memo, text, length, TextMemoAnswers)) return answer->id;
  LongTextMemoEntry* longMemo = memo == nullptr ? LongTextMemoSet(text, length) : nullptr;
  if (const LongTextMemoEntry* answer = MemoSetAnswer(longMemo, text, length, LongTextMemoAnswers)) return answer->id;
  // One hash serves both maps.
  const int32_t hash = HashOfName(text);
  int32_t id = g_BuiltinVarFind(text, hash);
  if (id < 0) id = add ? FindOrAddNameHashed(text, hash) : Map().FindHashed(text, hash);
  if (longMemo != nullptr) return LongTextMemoStore(longMemo, text, length, id);
  return TextMemoStore(memo, text, length, id);
}

}  // namespace

int32_t Variable_FindIdOfText(const char* text, int32_t length) { return IdOfText(text, length, false); }

int32_t Variable_FindOrAddIdOfText(const char* text, int32_t length) { return IdOfText(text, length, true); }

int32_t Variable_FindOrAddGlobalName(const char* name) {
  const int32_t hash = HashOfName(name);
  int32_t id = g_BuiltinVarFind(name, hash);
  if (id >= 0) return id;
  int32_t position = g_tables.globals.IndexOf(name, hash);
  if (position < 0) {
    // A member name keeps its id; a new name goes past both tables, so the member-name table
    // cannot give its position to another name.
    int32_t member = Map().FindHashed(name, hash) - kFirstUserVariableId;
    position = (member >= 0 && g_tables.globals.At(member) == nullptr) ? member : NextFreePosition();
    g_tables.globals.Put(position, name, NameText::kCopy, hash);
  }
  return kFirstUserVariableId + position;
}

int32_t Variable_FindSlot(const char* name) { return name != nullptr ? Map().Find(name) : -1; }

void Variable_ReserveNames(int32_t count) {
  if (count <= 0) return;
  g_tables.globals.ReserveNames(count);
  g_tables.members.ReserveNames(count);
  Map().Reserve(Map().Count() + count);
}

void Variable_EnterCompiledName(const char* name, int32_t id) {
  const int32_t position = id - kFirstUserVariableId;
  if (name == nullptr || position < 0) return;
  ++g_namesGeneration;
  const int32_t hash = HashOfName(name);
  g_tables.globals.Put(position, name, NameText::kCompiled, hash);
  g_tables.members.Put(position, name, NameText::kCompiled);
  // A position that holds another name keeps it; the map takes this name to the id all the same,
  // keyed by the compiled text, which outlives the entry.
  Map().InsertHashed(name, id, hash);
}

const char* Variable_GetName(int32_t id) {
  if (id < kFirstUserVariableId) return BuiltinVar_GetName(id);
  const NameTable& table = g_tables.bytecodeFormat >= kFirstNewBytecodeFormat ? g_tables.members : g_tables.globals;
  const char* name = table.At(id - kFirstUserVariableId);
  return name != nullptr ? name : "<unknown variable>";
}

int32_t Variable_FindIdByKind(const char* name, int32_t kind) {
  int32_t id = g_BuiltinVarFind(name, HashOfName(name));
  if (id >= 0) return id;
  if (kind == 0 || kind == 1 || kind == 2 || kind == 4) return Variable_FindSlot(name);
  return -1;
}

const char* Variable_GetMemberName(int32_t id) {
  const char* name = g_tables.members.At(id - kFirstUserVariableId);
  return name != nullptr ? name : "<unknown variable>";
}

int32_t Variable_MemberNameCount() { return g_tables.members.count; }
int32_t Variable_GlobalNameCount() { return g_tables.globals.count; }

void Variable_SetBytecodeFormat(int32_t format) { g_tables.bytecodeFormat = format; }

void Variable_LoadCodeLocals(const CodeLocalsEntry* entries, int32_t count) {
  FreeCodeLocals();
  if (count <= 0) return;
  g_tables.locals = static_cast<CodeLocalsEntry*>(
      MemoryManager::Alloc(sizeof(CodeLocalsEntry) * static_cast<uint64_t>(count), kSourcePath, __LINE__, true));
  for (int32_t i = 0; i < count; ++i) {
    const CodeLocalsEntry& from = entries[i];
    const int32_t n = from.localCount > 0 ? from.localCount : 0;
    auto** names = static_cast<const char**>(
        MemoryManager::Alloc(sizeof(char*) * static_cast<uint64_t>(n ? n : 1), kSourcePath, __LINE__, true));
    for (int32_t j = 0; j < n; ++j) names[j] = String_Duplicate(from.localNames[j] ? from.localNames[j] : "");
    g_tables.locals[i] = CodeLocalsEntry{String_Duplicate(from.codeName ? from.codeName : ""), n, names};
  }
  g_tables.localsCount = count;
}

const CodeLocalsEntry* Variable_FindCodeLocals(const char* codeName) {
  if (codeName == nullptr) return nullptr;
  for (int32_t i = 0; i < g_tables.localsCount; ++i)
    if (std::strcmp(g_tables.locals[i].codeName, codeName) == 0) return &g_tables.locals[i];
  return nullptr;
}

void Variable_Global_Init() {
  MemoryManager::Free(g_tables.declared);
  g_tables.declared = static_cast<uint8_t*>(
      MemoryManager::Alloc(kGlobalDeclarationFlagCount, kSourcePath, __LINE__, true));
  g_tables.declaredLength = kGlobalDeclarationFlagCount;
}

void Variable_Global_Free() {
  MemoryManager::Free(g_tables.declared);
  g_tables.declared = nullptr;
  g_tables.declaredLength = 0;
}

bool Variable_IsDeclaredGlobal(int32_t id) {
  int32_t position = id - kFirstUserVariableId;
  return position >= 0 && position < g_tables.declaredLength && g_tables.declared[position] != 0;
}

uint8_t* Variable_GlobalFlags(int32_t* length) {
  *length = g_tables.declaredLength;
  return g_tables.declared;
}

void Variable_SetGlobalFlags(const uint8_t* flags, int32_t length) {
  Variable_Global_Free();
  if (length <= 0) return;
  g_tables.declared = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(length), kSourcePath, __LINE__, false));
  std::memcpy(g_tables.declared, flags, static_cast<size_t>(length));
  g_tables.declaredLength = length;
}
