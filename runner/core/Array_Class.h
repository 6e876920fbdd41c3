// RefDynamicArrayOfRValue: script arrays with copy-on-write by owner, growth on write, and indexed variable access.
#pragma once
#include <cstdint>

#include "core/Object_Class.h"

// Invariant: m_items holds exactly m_length values (null when the length is 0);
// m_refCount counts the array values that hold the array and only decides
// copy-on-write: the collector frees arrays.
class RefDynamicArrayOfRValue : public TdObjectBase {
 public:
  RefDynamicArrayOfRValue();
  ~RefDynamicArrayOfRValue() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  void IncRef() { ++m_refCount; }
  void DecRef() { --m_refCount; }
  void SetOwnerIfNone();
  RValue* GetItem(int32_t i) { return &m_items[i]; }
  int32_t GetLength() const { return m_length; }
  bool IsImmutable() const { return (m_arrayFlags & 1) != 0; }
  // Grows to exactly newLength elements; new elements read as the number 0. A length no block can
  // hold is reported ("array size %lld is too large") and, like a failed allocation, leaves the
  // array unchanged: the result is false.
  bool Grow(int64_t newLength);
  // Releases every element and frees the storage.
  void ReleaseItems();

  int32_t m_refCount = 0;
  int32_t m_arrayFlags = 0;  // bit 0: immutable
  RValue* m_items = nullptr;
  TdObjectBase* m_owner = nullptr;
  int32_t m_length = 0;
};

// Copy-on-write between owners (the game options may turn it off).
extern bool g_ArrayCopyOnWrite;

// Index error state filled by out-of-range reads and negative writes.
struct ArrayIndexError {
  bool failed;
  int32_t index;
  int32_t length;
};
extern ArrayIndexError g_ArrayIndexError;

RefDynamicArrayOfRValue* Code_NewArray();
RValue* Code_ArrayElementAt(RValue* value, int32_t index);
RValue* Code_ArrayGetForRead(RValue* value, int32_t index);
RValue* Code_ArrayGetForWrite(RValue* value, int32_t index);
RValue* Code_ArrayGetForWriteRooted(RValue* value, int32_t index);
RefDynamicArrayOfRValue* Code_ArrayCopyRange(RefDynamicArrayOfRValue* array, TdObjectBase* owner, int32_t start,
                                             int32_t count);
bool Code_ArraySetElement(RValue* arrayValue, RValue* value, TdObjectBase* self, int32_t index);
bool Code_GetValueIndexed(RValue* result, RValue* slot, TdObjectBase* self, int32_t index, bool write, bool grow);
void Code_SetValueIndexed(RValue* slot, RValue* value, TdObjectBase* self, int32_t index);
void RValue_AssignOrCallSetter(RValue* slot, RValue* value, TdObjectBase* self, int32_t index);
TdObjectBase* Code_NewProperty(TdObjectBase* owner, void* getter, void* setter);
// A native property's getter and owner (null when it has none).
void* Code_PropertyGetter(TdObjectBase* property);
TdObjectBase* Code_PropertyOwner(TdObjectBase* property);

// Makes the value an array value holding a new array (count 1, owner the current self).
void RValue_MakeArray(RValue* value);
// The same for a builtin's result value, without the write barrier: the result belongs to the
// caller and lies in no object, so nothing holds the new array yet; the store that later puts
// the value into an object runs the barrier with that object. (The barrier of RValue_MakeArray
// would record the array in the young remembered set, as a root, whatever became of it.)
void RValue_MakeResultArray(RValue* value);
// Installs the array and object entries of the value routines.
void ObjectModel_InstallValueSeams();
