// TimeLine_Main: timelines (lists of moments, each a step with an action), the timeline table, the
// TMLN reader, the per-frame timeline step of the instances and the timeline builtins.
//
// Invariants between calls:
// - a timeline's times and actions have the same length (its moment count), times ascending;
// - an action entry is 0 (no action), a CEvent pointer (even), or a script tag: number × 2 + 1;
// - a timeline keeps its index for its whole life: deleting one empties its slot and moves no other.
#pragma once
#include <cstdint>
#include <vector>

#include "data/GameData_Image.h"

class CEvent;
class TdObjectBase;

class CTimeLine {
 public:
  CTimeLine() = default;
  virtual ~CTimeLine();
  CTimeLine(const CTimeLine&) = delete;
  CTimeLine& operator=(const CTimeLine&) = delete;

  // Reads one TMLN timeline record; false (with a load error) for a damaged one.
  bool Load(const ChunkData& chunk, uint8_t* record);
  // Removes every moment with its action.
  void Clear();

  int32_t GetMomentCount() const { return int32_t(m_times.size()); }
  // The action entry, 0 outside 0 .. count - 1.
  uintptr_t GetEvent(int32_t moment) const;
  // The time, 0 outside the range.
  int32_t GetMomentTime(int32_t moment) const;
  // The first moment with exactly that time, -1 when none.
  int32_t FindMoment(int32_t time) const;
  // The first moment whose time is >= x; the count when none is.
  int32_t FirstMomentAtOrAfter(double x) const;
  // The last moment whose time is <= x; -1 when none is.
  int32_t LastMomentAtOrBefore(double x) const;
  // A new moment at that time (none may have it yet) with the script as its action, in time order.
  void AddScriptMoment(int32_t time, int32_t script);
  // The action of the moment with that time becomes the script.
  void SetScriptMoment(int32_t time, int32_t script);
  // The moment at exactly that time loses its action; later actions and times move down one place
  // and the last moment is left without action (the count stays).
  void ClearMoment(int32_t time);

 private:
  void DeleteAction(uintptr_t entry);
  std::vector<uintptr_t> m_actions;
  std::vector<int32_t> m_times;
};

constexpr int32_t kTimelineEventType = 100000;  // event_type while a moment runs

// ---- the table ----
void TimeLine_Init();
// The TMLN chunk reader.
bool TimeLine_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
// Makes TimeLine_Load the reader of TMLN chunks.
void TimeLine_InstallLoader();
bool TimeLine_Prepare();
int32_t TimeLine_Add();
// False for an index that names no timeline. The slot stays empty: no other timeline moves, so an
// instance running a later timeline keeps running that timeline.
bool TimeLine_Delete(int32_t index);
CTimeLine* TimeLine_Find(int32_t index);
bool TimeLine_Exists(int32_t index);
int32_t TimeLine_FindByName(const char* name);
const char* TimeLine_GetName(int32_t index);  // "<undefined>" when there is none
int32_t TimeLine_Count();  // the timelines of the table, empty slots left out
int32_t TimeLine_SlotCount();  // the table's slots, empty ones included: indexes run 0 .. slots - 1
void TimeLine_Free();

// Runs one moment's action on self with other, unless a room change is pending.
void TimeLine_ExecuteMoment(TdObjectBase* self, TdObjectBase* other, int32_t timeline, int32_t moment);
// The per-frame timeline step of the current room's instances; the update runs it only when some
// instance had its timeline running when the update started.
void TimeLine_StepAll();

// The timeline builtins (the resource group's timeline block, in its order).
void InitTimelineFunctions();
