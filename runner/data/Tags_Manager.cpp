// Tags_Manager: the tag table (interned tag texts) and the asset map, loaded from TAGS and changed by the builtins.
#include "data/Tags_Manager.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "core/Console.h"

namespace {

// MurmurHash3 (x86, 32 bits, seed 0): the runner's string hash.
uint32_t StringHash(const char* text) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text);
  const size_t len = std::strlen(text);
  const uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  uint32_t h = 0;
  const size_t blocks = len / 4;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k;
    std::memcpy(&k, data + i * 4, 4);
    k *= c1;
    k = (k << 15) | (k >> 17);
    k *= c2;
    h ^= k;
    h = (h << 13) | (h >> 19);
    h = h * 5 + 0xe6546b64;
  }
  const uint8_t* tail = data + blocks * 4;
  uint32_t k = 0;
  switch (len & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = (k << 15) | (k >> 17);
      k *= c2;
      h ^= k;
  }
  h ^= uint32_t(len);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

// A stored hash of 0 marks an empty entry, so a key that would hash to 0 takes 1 instead;
// otherwise such a key would be lost on insert.
uint32_t StoredHash(uint32_t h) {
  h &= 0x7FFFFFFFu;
  return h ? h : 1;
}

struct StringKeys {
  static uint32_t Hash(const char* key) { return StoredHash(StringHash(key)); }
  static bool Equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
};
struct IntKeys {
  static uint32_t Hash(uint32_t key) { return StoredHash(key * 0x9E3779B1u + 1); }
  // On 31-bit hashes of integer keys the hash is one-to-one, so the key need not be compared.
  static bool Equal(uint32_t, uint32_t) { return true; }
};

// Open addressing with Robin Hood probing: power-of-two capacity, doubling on the insert
// after the one that took the used count past 0.6 x capacity. Invariant: walking forward
// from a key's ideal slot, the distances met never fall below the probe count before the key.
template <typename Key, typename Value, typename Keys>
class OpenMap {
 public:
  struct Entry {
    Value value{};
    Key key{};
    uint32_t hash = 0;  // 0: empty
  };

  explicit OpenMap(uint32_t capacity) { Allocate(capacity); }

  Entry* Find(Key key) {
    const uint32_t h = Keys::Hash(key);
    uint32_t i = h & mask_;
    for (uint32_t probes = 0; entries_[i].hash != 0; ++probes) {
      if (entries_[i].hash == h && Keys::Equal(entries_[i].key, key)) return &entries_[i];
      if (probes > Distance(i)) break;
      i = (i + 1) & mask_;
    }
    return nullptr;
  }

  void Insert(Key key, Value value) {
    if (used_ > threshold_) Grow();
    ++used_;
    Entry carried{value, key, Keys::Hash(key)};
    uint32_t dist = 0;
    uint32_t i = carried.hash & mask_;
    while (entries_[i].hash != 0) {
      const uint32_t d = Distance(i);
      if (d < dist) {
        std::swap(carried, entries_[i]);
        dist = d;
      } else if (d == dist && entries_[i].hash == carried.hash && Keys::Equal(entries_[i].key, carried.key)) {
        entries_[i].value = carried.value;
        entries_[i].key = carried.key;
        --used_;
        return;
      }
      i = (i + 1) & mask_;
      ++dist;
    }
    entries_[i] = carried;
  }

  template <typename F>
  void ForEachSlot(F f) const {
    for (const Entry& e : entries_)
      if (e.hash != 0) f(e.key, e.value);
  }

 private:
  void Allocate(uint32_t capacity) {
    entries_.assign(capacity, Entry{});
    mask_ = capacity - 1;
    used_ = 0;
    threshold_ = uint32_t(double(capacity) * 0.6);
  }
  uint32_t Distance(uint32_t i) const { return (uint32_t(entries_.size()) + i - (entries_[i].hash & mask_)) & mask_; }
  void Grow() {
    std::vector<Entry> old = std::move(entries_);
    Allocate(uint32_t(old.size()) * 2);
    for (const Entry& e : old)
      if (e.hash != 0) Insert(e.key, e.value);
  }

  std::vector<Entry> entries_;
  uint32_t mask_ = 0;
  uint32_t used_ = 0;
  uint32_t threshold_ = 0;
};

constexpr uint32_t kInitialCapacity = 128;

struct TagManager {
  OpenMap<const char*, const char*, StringKeys> tags{kInitialCapacity};
  OpenMap<uint32_t, TagList*, IntKeys> assets{kInitialCapacity};
  std::deque<TagList> lists;         // stable addresses for the asset map's values
  std::deque<std::string> copies;    // texts entered by adds at run time
};

std::unique_ptr<TagManager> g_manager;
TagAssetNameLookup g_nameLookup = nullptr;

TagManager& Manager() {
  if (!g_manager) g_manager = std::make_unique<TagManager>();
  return *g_manager;
}

TagList* FindList(int32_t index, int32_t type) {
  auto* e = Manager().assets.Find(Tags_AssetKey(index, type));
  return e ? e->value : nullptr;
}

bool ListHolds(const TagList& list, const char* tag) {
  for (const char* t : list.tags)
    if (t == tag) return true;
  return false;
}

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
  auto load = [&]() {
    uint32_t tagCount = 0;
    if (!chunk.Count(4, 4, "tag", &tagCount)) return false;
    for (uint32_t i = 0; i < tagCount; ++i) {
      const char* text = nullptr;
      if (!chunk.Text(chunk.U32(8 + uint64_t(i) * 4), "tag", &text)) return false;
      if (text) fresh->tags.Insert(text, text);
    }
    const uint64_t assetsAt = 8 + uint64_t(tagCount) * 4;
    uint32_t assetCount = 0;
    if (!chunk.Count(assetsAt, 4, "tagged asset", &assetCount)) return false;
    for (uint32_t i = 0; i < assetCount; ++i) {
      uint8_t* rec = nullptr;
      if (!chunk.Record(chunk.U32(assetsAt + 4 + uint64_t(i) * 4), 8, "tagged asset", &rec)) return false;
      const uint32_t key = GameData_ReadU32(rec);
      const uint32_t n = GameData_ReadU32(rec + 4);
      const uint64_t recOffset = uint64_t(rec - image.base);
      if (!image.Holds(recOffset + 8, uint64_t(n) * 4))
        return chunk.Fail("tagged asset %u: %u tags run past the end of the file\n", i, n);
      // The references are taken as they are: they are the tag list's own, hence interned.
      TagList& list = fresh->lists.emplace_back();
      list.tags.resize(n);
      for (uint32_t k = 0; k < n; ++k)
        if (!chunk.Text(GameData_ReadU32(rec + 8 + uint64_t(k) * 4), "asset tag", &list.tags[k])) return false;
      fresh->assets.Insert(key, &list);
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

int32_t Tags_Intern(const char** tags, int32_t count, bool add) {
  TagManager& m = Manager();
  int32_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* text = tags[i];
    if (!text) continue;
    if (auto* e = m.tags.Find(text)) {
      tags[written++] = e->value;
    } else if (add && text[0] != '\0') {
      const char* copy = m.copies.emplace_back(text).c_str();
      m.tags.Insert(copy, copy);
      tags[written++] = copy;
    }
  }
  return written;
}

bool Tags_AddToAsset(int32_t index, int32_t type, const char* const* tags, int32_t count) {
  if (index < 0) return false;
  TagManager& m = Manager();
  TagList* list = FindList(index, type);
  if (!list) {
    list = &m.lists.emplace_back();
    m.assets.Insert(Tags_AssetKey(index, type), list);
  }
  bool added = false;
  for (const char* t : Interned(tags, count, true)) {
    if (ListHolds(*list, t)) continue;
    list->tags.push_back(t);
    added = true;
  }
  return added;
}

bool Tags_AssetHas(int32_t index, int32_t type, const char* const* tags, int32_t count, bool all) {
  const TagList* list = FindList(index, type);
  if (!list) return false;
  TagManager& m = Manager();
  for (int32_t i = 0; i < count; ++i) {
    auto* e = tags[i] ? m.tags.Find(tags[i]) : nullptr;
    const bool held = e && ListHolds(*list, e->value);
    if (all && !held) return false;
    if (!all && held) return true;
  }
  return all;
}

const TagList* Tags_GetForAsset(int32_t index, int32_t type) { return FindList(index, type); }

bool Tags_ClearAsset(int32_t index, int32_t type) {
  if (index < 0) return false;
  TagList* list = FindList(index, type);
  if (!list) return false;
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
  Manager().assets.ForEachSlot([&](uint32_t key, const TagList* list) {
    if (!ListHoldsAny(*list, wanted)) return;
    const char* name = g_nameLookup ? g_nameLookup(int32_t(key >> 24), int32_t(key & 0xFFFFFFu)) : nullptr;
    if (name) names.push_back(name);
  });
  return names;
}

std::vector<int32_t> Tags_GetAssetIds(const char* const* tags, int32_t type, int32_t count) {
  std::vector<int32_t> ids;
  const std::vector<const char*> wanted = Interned(tags, count, false);
  if (wanted.empty()) return ids;
  Manager().assets.ForEachSlot([&](uint32_t key, const TagList* list) {
    if (type != -1 && int32_t(key >> 24) != type) return;
    if (ListHoldsAny(*list, wanted)) ids.push_back(int32_t(key & 0xFFFFFFu));
  });
  return ids;
}

void Tags_SetAssetNameLookup(TagAssetNameLookup lookup) { g_nameLookup = lookup; }
