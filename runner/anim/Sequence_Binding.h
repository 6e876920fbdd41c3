// Sequence_Binding: the evaluation stack, evaluation paths, and the binding maps by which a playing
// sequence remembers the instances and audio emitters it made for keys along each path.
//
// Invariants: a path held by a map owns its copy of the stack; an occupied slot's hash is never 0
// (a path whose hash computes to 0 is stored as 1); between calls the evaluation stack is empty.
#pragma once
#include <cstdint>

class CInstanceTrackKey;
class TdObjectBase;

// The route from a playing sequence down to a key: the evaluation stack at one moment, bottom first.
struct SeqPath {
  int32_t count = 0;
  TdObjectBase** items = nullptr;
};
// The path's hash with bit 31 clear; never 0 (0 marks an empty slot of the maps).
uint32_t SeqPath_Hash(const SeqPath& path);
bool SeqPath_Equals(const SeqPath& a, const SeqPath& b);
// Makes dst an owned copy of src (dst's earlier storage freed).
void SeqPath_Assign(SeqPath* dst, const SeqPath& src);
void SeqPath_Free(SeqPath* path);

// The evaluation stack: the objects, their count and the capacity (doubling from 1). Inline below:
// drawing pushes and pops once per track.
struct SeqEvalStack {
  TdObjectBase** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};
extern SeqEvalStack g_SeqEvalStack;
// Makes room for one more object.
void SeqEval_GrowStack();

inline void SeqEval_PushObject(TdObjectBase* object) {
  if (g_SeqEvalStack.count == g_SeqEvalStack.capacity) [[unlikely]]
    SeqEval_GrowStack();
  g_SeqEvalStack.items[g_SeqEvalStack.count++] = object;
}
// Removes the top object; nothing on an empty stack.
inline void SeqEval_PopObject() {
  if (g_SeqEvalStack.count > 0) --g_SeqEvalStack.count;
}
inline int32_t SeqEval_Depth() { return g_SeqEvalStack.count; }
// The stack as it stands, not owned (valid until the next push or pop).
inline SeqPath SeqEval_CurrentPath() { return SeqPath{g_SeqEvalStack.count, g_SeqEvalStack.items}; }

struct AudioBinding {
  int32_t sound = -1;
  int32_t state = 1;
  int32_t emitter = -1;
};
struct InstanceBinding {
  CInstanceTrackKey* key = nullptr;
  int32_t object = -1;      // the object to create an instance of; -1 for none
  int32_t instanceId = -1;  // the bound instance; -1 for none
  bool owned = false;       // made by the sequence instance, destroyed with it
};

// An open-addressing map from paths to bindings, Robin Hood probing, 8 slots at start, doubling once
// more than 0.6 of them are used.
template <class Value>
class SeqBindingMap {
 public:
  struct Entry {
    uint32_t hash = 0;  // 0: empty
    SeqPath path;
    Value value;
  };
  SeqBindingMap();
  ~SeqBindingMap();
  SeqBindingMap(const SeqBindingMap&) = delete;
  SeqBindingMap& operator=(const SeqBindingMap&) = delete;

  // Stores a copy of path with value, in place of the entry of an equal path.
  void Insert(const SeqPath& path, const Value& value);
  // The slot of the entry whose path equals path; -1 when none.
  int32_t Find(const SeqPath& path) const;
  Value* Get(const SeqPath& path) {
    const int32_t slot = Find(path);
    return slot >= 0 ? &m_entries[slot].value : nullptr;
  }
  // Takes the entry out (the entries behind it shift back); nothing when absent.
  void Erase(const SeqPath& path);
  // Empties the map (8 slots again).
  void Clear();
  int32_t Used() const { return m_used; }
  int32_t Capacity() const { return m_capacity; }
  template <class Fn>
  void ForEach(Fn&& fn) {
    for (int32_t i = 0; i < m_capacity; ++i)
      if (m_entries[i].hash != 0) fn(m_entries[i].path, m_entries[i].value);
  }

 private:
  void Init(int32_t capacity);
  void Place(Entry entry);
  int32_t Distance(int32_t slot, uint32_t hash) const { return (m_capacity + slot - int32_t(hash & uint32_t(m_mask))) & m_mask; }

  Entry* m_entries = nullptr;
  int32_t m_capacity = 0, m_used = 0, m_mask = 0, m_threshold = 0;
};

using AudioBindingMap = SeqBindingMap<AudioBinding>;
using InstanceBindingMap = SeqBindingMap<InstanceBinding>;
