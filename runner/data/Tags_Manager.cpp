// Tags_Manager: the tag table (interned tag texts) and the asset map, loaded from TAGS and changed by the builtins.
#include "data/Tags_Manager.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "core/Console.h"
#include "core/Hash_Names.h"

namespace {

// Tag texts: MurmurHash3 (seed 0) over the text, compared as C strings. Asset keys: the
// integer-key hash of the member maps.
using TagTable = COpenHashMap<COpenHashStringKey, const char>;
using AssetMap = COpenHashMap<COpenHashIntKey, TagList>;

constexpr uint32_t kInitialCapacity = 128;

// Both deques matter for more than storage: adding at the end of a deque does not move existing
// elements. The tag table points into the strings of copies, and short strings keep their
// characters inside the object, so a vector that reallocates would leave those pointers dangling.
struct TagManager {
  TagTable tags{kInitialCapacity};
  AssetMap assets{kInitialCapacity};
  std::deque<TagList> lists;         // stable addresses for the asset map's values
  std::deque<std::string> copies;    // texts entered by adds at run time
};

std::unique_ptr<TagManager> g_manager;
TagAssetNameLookup g_nameLookup = nullptr;

// Creates an empty manager on first use, so the tag operations also work before a TAGS chunk is
// loaded and after Tags_Free.
TagManager& Manager() {
  if (!g_manager) g_manager = std::make_unique<TagManager>();
  return *g_manager;
}

// Asset keys are stored as the int32 of their bits (types stay below 128, so keys stay non-negative).
int32_t MapKey(uint32_t key) { return int32_t(key); }

TagList* FindList(int32_t index, int32_t type) { return Manager().assets.Get(MapKey(Tags_AssetKey(index, type))); }

// Compares addresses, not characters, so tag must come from the tag table; an equal text at
// another address is not found.
bool ListHolds(const TagList& list, const char* tag) {
  for (const char* t : list.tags)
    if (t == tag) return true;
  return false;
}

// Works on a copy because Tags_Intern rewrites the array it is given. The result is cut to the
// entries written, and a negative count is treated as 0.
std::vector<const char*> Interned(const char* const* tags, int32_t count, bool add) {
  std::vector<const char*> v(tags, tags + (count > 0 ? count : 0));
  v.resize(size_t(Tags_Intern(v.data(), int32_t(v.size()), add)));
  return v;
}

bool ListHoldsAny(const TagList& list, const std::vector<const char*>& tags) {
  for (const char* t : tags)
    if (ListHolds(list, t)) return true;
  return false;
}

}  // namespace

// Fills a separate manager and installs it only when everything was read. The old manager goes
// first, so after a failure an empty one is in place, and tag pointers handed out earlier do not
// outlive this call.
bool Tags_LoadChunk(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("TAGS"), data, size, image);
  auto fresh = std::make_unique<TagManager>();
  g_manager.reset();
  if (!chunk.Has(0, 4, "version")) {
    g_manager = std::move(fresh);
    return false;
  }
  const uint32_t version = chunk.U32(0);
  if (version != kTagsVersion) {
    OutputConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", int(version), int(kTagsVersion));
    g_manager = std::move(fresh);
    return false;
  }
  // Layout read here: version at 0, tag count at 4, tag text references from 8, then the asset
  // count and the asset record references. Each record is a key, a tag count n and n text
  // references.
  auto load = [&]() {
    uint32_t tagCount = 0;
    if (!chunk.Count(4, 4, "tag", &tagCount)) return false;
    for (uint32_t i = 0; i < tagCount; ++i) {
      const char* text = nullptr;
      if (!chunk.Text(chunk.U32(8 + uint64_t(i) * 4), "tag", &text)) return false;
      // Key and value are the same pointer, so looking up any equal text yields the one interned
      // address. The text is not copied and has to stay in memory as long as the table.
      if (text) fresh->tags.Insert(text, text);
    }
    // With 3 tags the asset count sits at 8 + 3 * 4 = 20 and the record references start at 24.
    const uint64_t assetsAt = 8 + uint64_t(tagCount) * 4;
    uint32_t assetCount = 0;
    if (!chunk.Count(assetsAt, 4, "tagged asset", &assetCount)) return false;
    for (uint32_t i = 0; i < assetCount; ++i) {
      uint8_t* rec = nullptr;
      if (!chunk.Record(chunk.U32(assetsAt + 4 + uint64_t(i) * 4), 8, "tagged asset", &rec)) return false;
      const uint32_t key = GameData_ReadU32(rec);
      const uint32_t n = GameData_ReadU32(rec + 4);
      const uint64_t recOffset = uint64_t(rec - image.base);
      // n comes from the file, so its n * 4 bytes of references are checked in 64-bit arithmetic
      // before the list is resized to n.
      if (!image.Holds(recOffset + 8, uint64_t(n) * 4))
        return chunk.Fail("tagged asset %u: %u tags run past the end of the file\n", i, n);
      if (!chunk.Charge(uint64_t(n) * 4, "asset tags")) return false;
      // The references are taken as they are: they are the tag list's own, hence interned.
      TagList& list = fresh->lists.emplace_back();
      list.tags.resize(n);
      for (uint32_t k = 0; k < n; ++k)
        if (!chunk.Text(GameData_ReadU32(rec + 8 + uint64_t(k) * 4), "asset tag", &list.tags[k])) return false;
      fresh->assets.Insert(MapKey(key), &list);
    }
    return true;
  };
  if (!load()) {
    g_manager = std::make_unique<TagManager>();
    return false;
  }
  g_manager = std::move(fresh);
  return true;
}

void Tags_Free() { g_manager.reset(); }

// Writing in place works because written never passes i. With "a" and "b" known, the array a,
// null, b becomes a, b and 2 is returned; the slot after them keeps its old content. Repeated
// texts are kept as repeats.
int32_t Tags_Intern(const char** tags, int32_t count, bool add) {
  TagManager& m = Manager();
  int32_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* text = tags[i];
    if (!text) continue;
    if (const char* interned = m.tags.Get(text)) {
      tags[written++] = interned;
    } else if (add && text[0] != '\0') {
      const char* copy = m.copies.emplace_back(text).c_str();
      m.tags.Insert(copy, copy);
      tags[written++] = copy;
    }
  }
  return written;
}

bool Tags_AddToAsset(int32_t index, int32_t type, const char* const* tags, int32_t count) {
  // The key holds only the low 24 bits of the index, so -1 would turn into asset 0xFFFFFF;
  // negative indexes are refused before a list is created for them.
  if (index < 0) return false;
  TagManager& m = Manager();
  TagList* list = FindList(index, type);
  if (!list) {
    list = &m.lists.emplace_back();
    m.assets.Insert(MapKey(Tags_AssetKey(index, type)), list);
  }
  bool added = false;
  for (const char* t : Interned(tags, count, true)) {
    // The list is searched again for each tag, so a tag given twice in one call is added once. The
    // result is true when at least one tag was new.
    if (ListHolds(*list, t)) continue;
    list->tags.push_back(t);
    added = true;
  }
  return added;
}

// An asset without a list gives false even for all with count 0; with a list, count 0 returns the
// value of all. A null or unknown text counts as not held.
bool Tags_AssetHas(int32_t index, int32_t type, const char* const* tags, int32_t count, bool all) {
  const TagList* list = FindList(index, type);
  if (!list) return false;
  TagManager& m = Manager();
  for (int32_t i = 0; i < count; ++i) {
    const char* interned = tags[i] ? m.tags.Get(tags[i]) : nullptr;
    const bool held = interned && ListHolds(*list, interned);
    if (all && !held) return false;
    if (!all && held) return true;
  }
  return all;
}

// Null means the asset has no list; after Tags_ClearAsset the list exists but is empty. The
// pointer ends with the manager, at the next load or Tags_Free.
const TagList* Tags_GetForAsset(int32_t index, int32_t type) { return FindList(index, type); }

bool Tags_ClearAsset(int32_t index, int32_t type) {
  if (index < 0) return false;
  TagList* list = FindList(index, type);
  if (!list) return false;
  // The emptied list stays in the map for later adds, and clearing an already empty list also
  // returns true.
  list->tags.clear();
  return true;
}

bool Tags_RemoveFromAsset(int32_t index, int32_t type, const char* const* tags, int32_t count) {
  if (index < 0) return false;
  TagList* list = FindList(index, type);
  if (!list) return false;
  bool removed = false;
  for (const char* t : Interned(tags, count, false)) {
    for (size_t i = 0; i < list->tags.size(); ++i) {
      if (list->tags[i] != t) continue;
      // The last tag fills the gap, so the order changes: removing a from a, b, c leaves c, b.
      list->tags[i] = list->tags.back();
      list->tags.pop_back();
      removed = true;
      break;
    }
  }
  return removed;
}

std::vector<const char*> Tags_GetAssets(const char* const* tags, int32_t count) {
  std::vector<const char*> names;
  const std::vector<const char*> wanted = Interned(tags, count, false);
  if (wanted.empty()) return names;
  Manager().assets.ForEach([&](const AssetMap::Entry& e) {
    const uint32_t key = uint32_t(e.key);
    if (!ListHoldsAny(*e.value, wanted)) return;
    // Undoes Tags_AssetKey: key 0x01000005 is type 1, index 5.
    const char* name = g_nameLookup ? g_nameLookup(int32_t(key >> 24), int32_t(key & 0xFFFFFFu)) : nullptr;
    if (name) names.push_back(name);
  });
  return names;
}

// Here type comes before count, unlike in the other functions, and both are int32_t, so swapped
// arguments still compile. With type -1 the same index can appear for several types, and the ids
// carry no type. They are not checked against the name lookup.
std::vector<int32_t> Tags_GetAssetIds(const char* const* tags, int32_t type, int32_t count) {
  std::vector<int32_t> ids;
  const std::vector<const char*> wanted = Interned(tags, count, false);
  if (wanted.empty()) return ids;
  Manager().assets.ForEach([&](const AssetMap::Entry& e) {
    const uint32_t key = uint32_t(e.key);
    if (type != -1 && int32_t(key >> 24) != type) return;
    if (ListHoldsAny(*e.value, wanted)) ids.push_back(int32_t(key & 0xFFFFFFu));
  });
  return ids;
}

// The lookup is kept outside the manager, so it survives loading and Tags_Free.
void Tags_SetAssetNameLookup(TagAssetNameLookup lookup) { g_nameLookup = lookup; }
