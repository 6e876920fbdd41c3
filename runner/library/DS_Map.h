// CDS_Map: the dictionary behind a ds_map handle, on a chained hash map whose bucket
// count is fixed for the map's life, and the entry points that build maps for others.
//
// Walk order (find first/next, copies, marking, text and JSON forms): buckets 0 to
// mask, each from head to tail, which is insertion order. Deleting an entry leaves the
// others in place; setting a present key keeps its place and its node's hash.
#pragma once
#include <cstdint>

#include "core/Hash.h"
#include "core/Value.h"

class DS_GCProxy;
class DsMapIndex;

// Only values carry the nested-structure marks; keys never do.
struct DsMapEntry {
  RValue key;
  RValue value;
};
using DsMapTable = CChainedHashMap<DsMapEntry>;

class CDS_Map {
 public:
  static constexpr int32_t kDefaultBuckets = 256;

  CDS_Map();
  // bucketCount is taken as given (mask bucketCount - 1); one that is not a power of two
  // leaves some buckets unused.
  explicit CDS_Map(int32_t bucketCount);
  ~CDS_Map();
  // A number no other map of the run has: it tells a map from a later one made at the same address.
  uint64_t Serial() const { return m_serial; }
  CDS_Map(const CDS_Map&) = delete;
  CDS_Map& operator=(const CDS_Map&) = delete;

  // The CRC-32 register (no final inversion) of the key's bytes; see the module notes.
  static uint32_t HashKey(const RValue* key);

  // A key matches when the hashes are equal and the values compare equal within the
  // data-structure precision.
  DsMapTable::Node* FindNode(const RValue* key);
  DsMapEntry* Find(const RValue* key);
  bool Exists(const RValue* key) { return FindNode(key) != nullptr; }
  // False, changing nothing, when the key is present.
  bool Add(const RValue* key, const RValue* value);
  // Add with a string key and, as value, the text when given, else the real.
  bool AddNamed(const char* keyText, double real, const char* text);
  // ds_map_set: illegal key kinds raise "Illegal key type for ds_map". previous (raw
  // storage) receives the old value of a present key, else a copy of value.
  void Set(const RValue* key, const RValue* value, RValue* previous);
  // True when the key was present (its value replaced); otherwise adds and gives false.
  bool Replace(const RValue* key, const RValue* value);
  void Delete(const RValue* key);
  bool Empty() const { return m_table->Count() == 0; }
  int32_t Size() const { return m_table->Count(); }
  // Under "DsMutex": destroys the structures named by marked values, releases and frees
  // every entry (the bucket count stays) and releases the proxy.
  void Clear();
  // ds_map_copy: own entries are dropped without destroying what they own, then every
  // source entry is copied in the source's walk order, marks included.
  void Assign(CDS_Map* source);

  // Key slots of the walk order; null when there is none.
  RValue* FindFirst();
  RValue* FindLast();
  RValue* FindNext(const RValue* key);
  RValue* FindPrevious(const RValue* key);

  // The text form; the text comes from the memory manager and the caller frees it.
  char* WriteToString();
  // Clears the map first; false for a missing, too short or wrongly tagged text.
  bool ReadFromString(const char* text);

  // Appends an entry with copies of key and value under the given hash, without looking
  // for an equal key.
  void AppendEntry(uint32_t hash, const RValue* key, const RValue* value);

  template <class Fn>
  void ForEachEntry(Fn&& fn) {
    m_table->ForEach([&fn](DsMapTable::Node* n) { fn(n->entry); });
  }

  DsMapTable* m_table;
  int32_t m_clearStamp = 0;
  DS_GCProxy* m_proxy = nullptr;
  bool m_clearing = false;  // Clear is running: nested destruction must not reach this map

 private:
  void ReleaseEntries(bool destroyMarked);
  void InsertNode(uint32_t hash, DsMapEntry* e);
  void RemoveNode(DsMapTable::Node* n);
  void CountKey(const RValue* key, int32_t delta);
  // The node the walk operations start from: the first in bucket order whose key compares
  // equal to key, or null; found through the index when that gives the same answer.
  DsMapTable::Node* FirstEqualInWalk(const RValue* key);
  bool RealKeysDistinct();
  DsMapTable::Node* NextInWalk(DsMapTable::Node* n);
  DsMapTable::Node* PreviousInWalk(DsMapTable::Node* n);

  // Every node by its full hash, beside the buckets, so finds do not walk the chains.
  DsMapIndex* m_index;
  uint64_t m_serial;
  int32_t m_realKeys = 0;    // keys of kind real
  int32_t m_stringKeys = 0;  // keys of kind string
  // Whether no two real keys compare equal, as last worked out; valid while the key set
  // has gained no key since (removals keep it) and the precision is the same.
  uint32_t m_keyStamp = 0;
  uint32_t m_distinctStamp = ~0u;
  double m_distinctPrecision = 0;
  bool m_realsDistinct = false;
};

// A new map at the lowest free map handle holding count string-keyed entries, given as
// count triples (key text, real, text or null): the value is the text when given, else
// the real (pass a double). A repeated key keeps its first value. Safe on any thread.
int32_t DsMap_CreateFromPairs(int32_t count, ...);
// False when the key is null or the handle names no map; else adds (a present key keeps
// its value) and gives true.
bool DsMap_TryAddReal(int32_t handle, const char* key, double value);
bool DsMap_TryAddBool(int32_t handle, const char* key, bool value);
// ds_map_destroy with the handle as its one argument.
void DsMap_Destroy(int32_t handle);
