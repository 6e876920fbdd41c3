// NameIdMap: a string-keyed open-addressing map from names to integer ids (builtin-variable and member names).
#pragma once
#include <cstdint>
#include <cstring>

#include "core/Checksum.h"
#include "core/Hash.h"

// Names hash by MurmurHash3 (seed 0) with bit 31 cleared and compare by text. The map does
// not own its keys: callers keep the key text alive for as long as the entry exists.
struct COpenHashStringKey {
  using Key = const char*;
  static uint32_t Hash(const char* key) { return HashBytes(key, static_cast<uint32_t>(std::strlen(key))); }
  // Hash of a key whose length is known.
  static uint32_t HashBytes(const char* key, uint32_t length) {
    uint32_t h = MurmurHash3_32(key, length, 0) & 0x7FFFFFFFu;
    return h != 0 ? h : 1u;  // a stored hash of 0 marks an empty entry
  }
  // The same text is often met again under the same pointer (names entered again at a load).
  static bool Equals(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }
  static constexpr bool kCompareKeyOnFind = true;
};

class NameIdMap {
 public:
  explicit NameIdMap(int32_t capacity) : m_map(capacity) {}

  // The hash every NameIdMap uses for a name: one name can be looked up in several maps with it.
  static int32_t HashOf(const char* name) { return COpenHashMap<COpenHashStringKey, void>::HashOf(name); }
  // HashOf of a name whose length (up to its NUL) is known.
  static int32_t HashOf(const char* name, uint32_t length) {
    return static_cast<int32_t>(COpenHashStringKey::HashBytes(name, length) & 0x7FFFFFFFu);
  }

  int32_t Find(const char* name) const { return name != nullptr ? FindHashed(name, HashOf(name)) : -1; }
  int32_t FindHashed(const char* name, int32_t hash) const {
    auto* e = m_map.FindHashed(name, hash);
    return e != nullptr ? Decode(e->value) : -1;
  }
  void Prefetch(int32_t hash) const { m_map.Prefetch(hash); }
  // Room for count entries in all (see COpenHashMap::Reserve).
  void Reserve(int32_t count) { m_map.Reserve(count); }
  // The id of a name in one probe of the map; when it has none, add(&key) is asked for one: an
  // id of 0 or more with a key makes a new entry (the key text must outlive it), without a key
  // (null) the id is only returned. A negative id is returned as it is.
  template <class Add>
  int32_t FindOrAddHashed(const char* name, int32_t hash, Add&& add) {
    int32_t id = -1;
    auto* e = m_map.FindOrAdd(name, hash, [&](const char** key, void** value) {
      *key = nullptr;
      id = add(key);
      if (id < 0 || *key == nullptr) return false;
      *value = Encode(id);
      return true;
    });
    return e != nullptr ? Decode(e->value) : id;
  }
  // Insert or overwrite; the key must outlive the entry.
  void Insert(const char* name, int32_t id) { m_map.Insert(name, Encode(id)); }
  void InsertHashed(const char* name, int32_t id, int32_t hash) { m_map.InsertWithHash(name, Encode(id), hash); }
  // The entry whose key is the text at old (the pointer, not only an equal text) takes now as
  // its key; now must hold the same text.
  void ReplaceKey(const char* old, const char* now) {
    auto* e = m_map.Find(old);
    if (e != nullptr && e->key == old) e->key = now;
  }
  bool Remove(const char* name) { return m_map.Remove(name); }
  void Clear() { m_map.Clear(); }
  int32_t Count() const { return m_map.Used(); }

 private:
  // Ids ride in the value pointer: the map stores no records of its own.
  static void* Encode(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
  static int32_t Decode(void* p) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(p)); }

  COpenHashMap<COpenHashStringKey, void> m_map;
};
