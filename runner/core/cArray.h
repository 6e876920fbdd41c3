// cArray: the growable pointer arrays of the runner's asset and object tables, and the
// owning variants that delete (cOwningArrayDelete) or free (cOwningArrayFree) their elements.
//
// Invariant: m_items holds exactly m_length pointers, and is null when the length is 0.
// No lock: each table belongs to the main thread.
#pragma once
#include <cstdint>

#include "core/Memory_Manager.h"

// The items block is reallocated at this source line of the array module.
constexpr int kArrayItemsSourceLine = 77;

template <typename T>
class cArray;

template <typename T>
class cArray<T*> {
 public:
  cArray() = default;
  cArray(const cArray&) = delete;
  cArray& operator=(const cArray&) = delete;
  virtual ~cArray() { Clear(); }

  // Empties one slot (the owning variants release the element first); false when the
  // index is not below the length or there are no items.
  virtual bool ClearSlot(uint64_t index) {
    if (index >= m_length || m_items == nullptr) return false;
    m_items[index] = nullptr;
    return true;
  }

  // Clears every slot, frees the items, length 0.
  void Clear() {
    for (uint64_t i = 0; i < m_length; ++i) ClearSlot(i);
    if (m_items != nullptr) MemoryManager::Free(m_items);
    m_items = nullptr;
    m_length = 0;
  }

  // Shrinking clears the dropped slots; growing adds null items.
  void SetLength(uint64_t n) {
    if (n == m_length) return;
    for (uint64_t i = n; i < m_length; ++i) ClearSlot(i);
    if (n > 0) {
      m_items = static_cast<T**>(MemoryManager::Realloc(m_items, n * sizeof(T*), "core/cArray.h", kArrayItemsSourceLine));
      for (uint64_t i = m_length; i < n; ++i) m_items[i] = nullptr;
    } else if (m_items != nullptr) {
      MemoryManager::Free(m_items);
      m_items = nullptr;
    }
    m_length = n;
  }

  uint64_t Length() const { return m_length; }
  T* Get(uint64_t index) const { return index < m_length ? m_items[index] : nullptr; }
  void Set(uint64_t index, T* item) {
    if (index < m_length) m_items[index] = item;
  }
  T** Items() const { return m_items; }

 protected:
  uint64_t m_length = 0;
  T** m_items = nullptr;
};

template <typename T>
class cOwningArrayDelete;

template <typename T>
class cOwningArrayDelete<T*> : public cArray<T*> {
 public:
  // Deletes the elements here; the base destructor then finds the array empty.
  ~cOwningArrayDelete() override { this->Clear(); }
  bool ClearSlot(uint64_t index) override {
    if (index >= this->m_length || this->m_items == nullptr) return false;
    delete this->m_items[index];
    this->m_items[index] = nullptr;
    return true;
  }
};

template <typename T>
class cOwningArrayFree;

template <typename T>
class cOwningArrayFree<T*> : public cArray<T*> {
 public:
  ~cOwningArrayFree() override { this->Clear(); }
  bool ClearSlot(uint64_t index) override {
    if (index >= this->m_length || this->m_items == nullptr) return false;
    if (this->m_items[index] != nullptr) MemoryManager::Free(this->m_items[index]);
    this->m_items[index] = nullptr;
    return true;
  }
};
