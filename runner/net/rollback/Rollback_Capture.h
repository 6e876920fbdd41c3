// Rollback_Capture: the managed instances of the running room into a saved state and back: saving
// the instance list with its id list, making the room match a saved list (removing, restoring in
// place, recreating), reading a saved list into detached instances for comparison, and the check
// that warns of references a saved state cannot keep.
//
// A managed instance (flag 0x200000) is live while neither removed (0x1) nor marked for destroy
// (0x100000); only live managed instances are saved. Unmanaged instances are never saved, removed
// or recreated here.
#pragma once
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/Object_Class.h"

class CInstance;
class CRoom;
class IBuffer;
struct CLayer;

// Writes the instance count and records of the live managed instances at the buffer's position.
// Hands out the id list {count, ids...} (memory manager; the caller frees it with
// MemoryManager::Free), its byte length (4 x count + 4) and the count.
bool Rollback_SaveInstances(IBuffer* buffer, int32_t** ids, int32_t* idsBytes, int32_t* count);
// Makes the current room's managed instances match the saved list at the buffer's position. With the
// id list of the state, instances it names are restored in place, missing ones are recreated (with
// their saved id while that id is free) and the others are destroyed (Clean Up only) unless their
// deferred destruction is due; without one, every record is recreated.
bool Rollback_LoadInstances(IBuffer* buffer, const int32_t* ids);
// Reads a saved list into new detached instances appended to the list (no instance mapping; references
// to instances absent from the room stay null). Free them with Rollback_FreeDetachedInstances.
bool Rollback_LoadDetachedInstances(IBuffer* buffer, std::vector<CInstance*>* instances);
void Rollback_FreeDetachedInstances(std::vector<CInstance*>* instances);

// Warns on the debug console of a ref value in a persistent managed instance (or below its members)
// to an instance that is not live and managed in the room: the state will hold undefined there.
class Rollback_ReferenceChecker {
 public:
  explicit Rollback_ReferenceChecker(const std::vector<CInstance*>& live);
  void CheckInstance(CInstance* instance);
  void CheckMembers(CInstance* instance, MemberMap* members);
  void CheckValue(CInstance* instance, int32_t variableId, const RValue* value);
  bool IsVisited(CInstance* instance, const void* address) const;

 private:
  std::unordered_set<const void*> m_visited;
  std::unordered_set<int32_t> m_live;
};
// The whole check over the current room's persistent live managed instances.
void Rollback_CheckManagedReferences();
