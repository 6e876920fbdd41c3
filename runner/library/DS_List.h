// CDS_List: the ordered, growable sequence of script values behind a ds_list handle.
//
// Slots from count to capacity - 1 keep what they last held and hold no references: a
// slot that never held a value reads as the real 0, one vacated by Clear as undefined,
// the one vacated at the end by Delete as the real 0. Set past the end exposes them.
#pragma once
#include <cstdint>

#include "core/Value.h"

class DS_GCProxy;

class CDS_List {
 public:
  // Slots added when Insert or Set outgrow the storage, and the least Add grows by.
  static constexpr int32_t kGrowSlots = 16;

  CDS_List();
  virtual ~CDS_List();
  CDS_List(const CDS_List&) = delete;
  CDS_List& operator=(const CDS_List&) = delete;

  // A list that would hold more items than one block can reports "DS_LIST size %lld is too
  // large\n" and stays as it was, as it does when the memory manager refuses the storage.
  void Add(const RValue* value);
  // For 0 <= index <= count; any other index does nothing.
  void Insert(int32_t index, const RValue* value);
  // A negative index reports "DS_LIST index is negative (%d)\n"; an index at or past the
  // end first extends the list to index + 1. previous (raw storage) receives the slot's
  // content before the store. False, with nothing stored, after a report.
  bool Set(int32_t index, const RValue* value, RValue* previous);
  void Replace(int32_t index, const RValue* value);
  void Delete(int32_t index);
  // Under "DsMutex": destroys the structures named by marked items, releases every item
  // and the proxy; capacity and storage stay.
  void Clear();
  // ds_list_copy: a null source clears; otherwise every slot below the source's capacity
  // is copied, marks included, without destroying what this list owned.
  void Assign(const CDS_List* source);
  int32_t FindIndex(const RValue* value) const;
  RValue* GetItem(int32_t index) { return (index >= 0 && index < m_count) ? &m_items[index] : nullptr; }
  int32_t Size() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  void Sort(bool ascending);
  void Shuffle();

  // The text form; the text comes from the memory manager and the caller frees it.
  char* WriteToString() const;
  // False, leaving the list as it was, when the record's tag is not a list tag.
  bool ReadFromString(const char* text, bool legacy);

  int32_t m_count = 0;
  int32_t m_capacity = 0;
  RValue* m_items = nullptr;
  int32_t m_clearStamp = 0;
  DS_GCProxy* m_proxy = nullptr;
  bool m_clearing = false;  // Clear is running: nested destruction must not reach this list

  // Resizes the storage to exactly capacity slots; new slots read as the real 0. Slots
  // cut off must hold no references. False, the storage unchanged, when the memory manager refused.
  bool ResizeStorage(int32_t capacity);
  // Room for needed items, growing to wanted slots (no more than one block holds); false after
  // reporting a count that no block can hold, or when the storage could not grow.
  bool Reserve(int64_t needed, int64_t wanted);
  // Stores a copy of value into slot i (a valid slot), creating the proxy when needed.
  void StoreAt(int32_t i, const RValue* value);
};

// The sort comparator: 0 when either is null, else the value comparison with the
// data-structure precision times the direction of the sort in progress.
int32_t DS_CompareValues(const RValue* a, const RValue* b);
