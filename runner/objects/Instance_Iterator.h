// Instance_Iterator: the objects a target id names (self, other, all, global, an object index with its
// descendants, an instance id), including instances whose object or activation changed earlier in the
// frame, before the pending lists are flushed.
#pragma once
#include <cstdint>

class CInstance;
class CObjectDef;
class TdObjectBase;
struct SLinkedListNode;

class InstanceIterator {
 public:
  // Callers loop: for (TdObjectBase* o = it.Current(); o; it.Next(), o = it.Current()). Callers skip
  // the instances they must not touch (removed, deactivated, marked) themselves.
  void Init(int32_t target, TdObjectBase* self, TdObjectBase* other, bool includeDeactivated);
  TdObjectBase* Current();
  void Next();

 private:
  static constexpr int32_t kPhaseSingle = -1;
  static constexpr int32_t kPhaseAll = -2;
  static constexpr int32_t kPhaseObjectList = 0;
  static constexpr int32_t kPhaseChangedObject = 1;
  static constexpr int32_t kPhaseActivationChange = 2;
  static constexpr int32_t kPhaseDeactivated = 3;

  bool Matches(const CInstance* instance) const;

  SLinkedListNode* m_node = nullptr;
  CInstance* m_roomInstance = nullptr;
  CInstance* m_deactivatedInstance = nullptr;
  CObjectDef* m_object = nullptr;
  TdObjectBase* m_single = nullptr;
  int32_t m_target = 0;
  int32_t m_phase = kPhaseSingle;
  int32_t m_position = 0;
  bool m_includeDeactivated = false;
};

// True when the instance's object is objectIndex or one of its descendants (parent pointers).
bool Instance_IsOf(const CInstance* instance, int32_t objectIndex);
