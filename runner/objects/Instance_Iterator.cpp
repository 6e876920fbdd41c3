// Instance_Iterator: the walk of the objects a target id names, phase by phase.
#include "objects/Instance_Iterator.h"

#include "room/Room_Class.h"
#include "core/Code_Neighbours.h"
#include "core/GC_Main.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"

// Steps through the objects a target id names, one at a time. Init resolves the id to a single
// object, the room's active list or an object index. For an object index, Current and Next share a
// phase and a cursor: the object's own list comes first, then the two pending lists, then the
// room's deactivated list if the caller asked for it. The later lists mix instances of different
// objects, so Matches filters them through Instance_IsOf, which climbs the parent pointers until
// it meets the index or runs out.
bool Instance_IsOf(const CInstance* instance, int32_t objectIndex) {
  for (const CObjectDef* o = instance->m_pObject; o != nullptr; o = o->m_parent)
    if (o->m_index == objectIndex) return true;
  return false;
}

void InstanceIterator::Init(int32_t target, TdObjectBase* self, TdObjectBase* other, bool includeDeactivated) {
  *this = InstanceIterator();
  m_target = target;
  m_includeDeactivated = includeDeactivated;
  switch (target) {
    case kTargetSelf:
      m_single = self;
      return;
    case kTargetOther:
      m_single = other;
      return;
    case kTargetGlobal:
      m_single = GC_GetGlobalObject();
      return;
    case kTargetAll:
      m_phase = kPhaseAll;
      m_roomInstance = Run_Room != nullptr ? Run_Room->m_Active.m_pFirst : nullptr;
      return;
    default:
      break;
  }
  if (target >= kFirstInstanceId) {
    // An instance id yields at most one object, and includeDeactivated is not consulted for it.
    m_single = Instance_FindById(target);
    return;
  }
  if (target < 0) return;  // noone and other negative ids name nothing
  m_object = Object_Get(target);
  if (m_object == nullptr) return;
  m_phase = kPhaseObjectList;
  m_node = m_object->m_allInstances.first;
  // An empty object list must hand over at once: Current returns null in that phase, and the
  // caller's loop would end before the pending lists were looked at.
  if (m_node == nullptr) m_phase = kPhaseChangedObject;
}

bool InstanceIterator::Matches(const CInstance* instance) const { return Instance_IsOf(instance, m_target); }

// Repeated calls without Next return the same object, yet this is no plain getter: it moves the
// cursor past entries that don't match and falls from one exhausted phase into the next within a
// single call.
TdObjectBase* InstanceIterator::Current() {
  switch (m_phase) {
    case kPhaseSingle:
      return m_single;
    case kPhaseAll:
      return m_roomInstance;
    case kPhaseObjectList:
      return m_node != nullptr ? m_node->item : nullptr;
    default:
      break;
  }
  if (m_phase == kPhaseChangedObject) {
    for (; m_position < g_ChangedObjectList.count; ++m_position) {
      auto* instance = static_cast<CInstance*>(g_ChangedObjectList.items[m_position]);
      if (Matches(instance)) return instance;
    }
    m_phase = kPhaseActivationChange;
    m_position = 0;
  }
  if (m_phase == kPhaseActivationChange) {
    for (; m_position < g_ActivationChangeList.count; ++m_position) {
      auto* instance = static_cast<CInstance*>(g_ActivationChangeList.items[m_position]);
      // Pending entries count here only while they still sit in the deactivated list, and they are
      // returned even when includeDeactivated is false.
      if ((instance->m_Instflags & kInstInDeactivatedList) && Matches(instance)) return instance;
    }
    m_phase = kPhaseDeactivated;
    m_position = 0;
    if (!m_includeDeactivated) return nullptr;
    m_deactivatedInstance = Run_Room != nullptr ? Run_Room->m_Deactive.m_pFirst : nullptr;
  }
  if (!m_includeDeactivated) return nullptr;
  for (; m_deactivatedInstance != nullptr; m_deactivatedInstance = m_deactivatedInstance->m_pNextRoom)
    if (Matches(m_deactivatedInstance)) return m_deactivatedInstance;
  return nullptr;
}

void InstanceIterator::Next() {
  switch (m_phase) {
    case kPhaseSingle:
      m_single = nullptr;
      return;
    case kPhaseAll:
      if (m_roomInstance != nullptr) m_roomInstance = m_roomInstance->m_pNextRoom;
      return;
    case kPhaseObjectList:
      if (m_node != nullptr) m_node = m_node->next;
      // The phase changes as soon as the node list ends, for the same reason as in Init: a null
      // from Current means the whole walk is over.
      if (m_node == nullptr || m_node->item == nullptr) {
        m_phase = kPhaseChangedObject;
        m_position = 0;
      }
      return;
    case kPhaseChangedObject:
    case kPhaseActivationChange: {
      const InstanceList& list = m_phase == kPhaseChangedObject ? g_ChangedObjectList : g_ActivationChangeList;
      // Reached when the list shrank to the cursor or below during the visit; the walk then moves
      // on to the next phase instead of stepping further past the end.
      if (m_position >= list.count) {
        ++m_phase;
        m_position = 0;
        if (m_phase == kPhaseDeactivated && m_includeDeactivated)
          m_deactivatedInstance =
              Run_Room != nullptr ? Run_Room->m_Deactive.m_pFirst : nullptr;
      } else {
        ++m_position;
      }
      return;
    }
    default:
      if (m_deactivatedInstance != nullptr) m_deactivatedInstance = m_deactivatedInstance->m_pNextRoom;
      return;
  }
}
