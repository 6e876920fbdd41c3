// The walk every event pass makes over the instances of one event list.
#pragma once
#include <cstdint>

#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Object_Main.h"

// Calls visit on each instance of list (type, subtype) that a pass stamped `pass` sees: absent
// instances and those created after the stamp are skipped; visit may remove the instance it is
// given from its object's list.
template <typename Visit>
void Event_ForEachInList(int32_t type, int32_t subtype, int64_t pass, Visit visit) {
  const EventObjectList list = Event_GetList(type, subtype);
  for (int32_t k = 0; k < list.count; ++k) {
    const CObjectDef* object = Object_Get(list.items[k]);
    if (object == nullptr) continue;
    for (SLinkedListNode* n = object->m_exactInstances.first; n != nullptr;) {
      SLinkedListNode* next = n->next;
      CInstance* instance = n->item;
      if (!instance->IsAbsent() && instance->m_creationCounter <= pass) visit(instance);
      n = next;
    }
  }
}
