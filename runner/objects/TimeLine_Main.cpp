// TimeLine_Main: timeline records, the table and its TMLN reader, moments run by the timeline step.
#include "objects/TimeLine_Main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "room/Room_Class.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Script_Main.h"
#include "data/GameData_Chunks.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"

namespace {

// Keeps a table of timelines and runs the moments that an instance's position passes over.
// TimeLine_Load fills g_table from the TMLN chunk, TimeLine_Add appends to it, and the index of a
// slot serves as the handle of its timeline. TimeLine_StepAll walks the active instances of the
// room, StepInstance turns position and speed into a range of moments, and TimeLine_ExecuteMoment
// runs one of them under a MomentScope. Because a moment may delete the timeline it belongs to,
// dropped actions wait in g_retiredActions until the outermost scope ends.
constexpr uint32_t kMomentBytes = 8;  // int32 time, u32 offset of the action list

// The slot owns its timeline through a raw pointer, so code that drops a slot deletes the timeline
// first. A null timeline marks an empty slot whose index stays taken.
struct TimelineSlot {
  CTimeLine* timeline = nullptr;
  std::string name;
  bool named = false;
};
std::vector<TimelineSlot> g_table;

// Actions are not freed while a moment runs: the running action may be the one a script removes.
int32_t g_momentDepth = 0;
std::vector<CEvent*> g_retiredActions;

// The list is swapped out first, so the loop walks a vector that nothing else can append to. The
// code object goes before the event because it is reached through it.
void FreeRetiredActions() {
  std::vector<CEvent*> retired;
  retired.swap(g_retiredActions);
  for (CEvent* e : retired) {
    delete e->m_code;
    delete e;
  }
}

// A CEvent holds a pointer and is aligned for it, so the lowest bit of its address is 0 and can
// mark scripts.
bool IsScriptTag(uintptr_t entry) { return (entry & 1) != 0; }
// Script 5 becomes 11, and 11 >> 1 gives 5 back. The cast to uint32_t stops a negative number from
// spreading its sign over the upper half.
uintptr_t ScriptTag(int32_t script) { return uintptr_t(uint32_t(script)) * 2 + 1; }

// Puts the event state of the running moment in place and back on every exit.
class MomentScope {
 public:
  // The old values are saved in the initializer list, before the body overwrites them.
  MomentScope(int32_t timeline, int32_t time)
      : m_type(g_ErrorContext.eventType), m_subtype(g_ErrorContext.eventSubtype), m_object(g_ErrorContext.objectIndex) {
    g_ErrorContext.eventType = kTimelineEventType;
    g_ErrorContext.objectIndex = timeline;
    g_ErrorContext.eventSubtype = time;
    ++g_momentDepth;
  }
  ~MomentScope() {
    g_ErrorContext.eventType = m_type;
    g_ErrorContext.eventSubtype = m_subtype;
    g_ErrorContext.objectIndex = m_object;
    // A nested moment going from depth 2 to 1 frees nothing, since the outer one may still be
    // running a retired event. An exception that leaves the moment passes through here as well.
    if (--g_momentDepth == 0) FreeRetiredActions();
  }
  MomentScope(const MomentScope&) = delete;
  MomentScope& operator=(const MomentScope&) = delete;

 private:
  int32_t m_type;
  int32_t m_subtype;
  int32_t m_object;
};

}  // namespace

// ---- CTimeLine ----

CTimeLine::~CTimeLine() { Clear(); }

// Takes the event over from the entry, so the caller must overwrite or drop the entry afterwards.
// Script tags and 0 own nothing.
void CTimeLine::DeleteAction(uintptr_t entry) {
  if (entry == 0 || IsScriptTag(entry)) return;
  auto* event = reinterpret_cast<CEvent*>(entry);
  g_retiredActions.push_back(event);
  if (g_momentDepth == 0) FreeRetiredActions();
}

// On failure the moments read so far stay in the vectors; deleting the timeline releases them
// through Clear.
bool CTimeLine::Load(const ChunkData& chunk, uint8_t* record) {
  Clear();
  const GameDataImage& image = chunk.image();
  const uint64_t at = uint64_t(record - image.base);
  const uint32_t count = GameData_ReadU32(record + 4);
  // The size is computed in 64 bits, so a huge count cannot wrap to a small one and pass. Both
  // this check and the charge must come before reserve, which allocates by the count.
  if (!image.Holds(at + 8, uint64_t(count) * kMomentBytes))
    return chunk.Fail("timeline of %u moments runs past the file", count);
  if (!chunk.Charge(uint64_t(count) * kMomentBytes, "timeline moments")) return false;
  m_times.reserve(count);
  m_actions.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Eight bytes of record header come first, so moment 2 sits at record + 24.
    const uint8_t* moment = record + 8 + uint64_t(i) * kMomentBytes;
    const int32_t time = int32_t(GameData_ReadU32(moment));
    // Equal times pass, but a falling one would break the binary searches over m_times.
    if (!m_times.empty() && time < m_times.back()) return chunk.Fail("timeline moment times out of order");
    uint8_t* list = nullptr;
    if (!chunk.Record(GameData_ReadU32(moment + 4), 4, "moment action list", &list)) return false;
    auto* event = new CEvent();
    if (!event->Load(chunk, list)) {
      // The event is not in m_actions yet, so Clear would not find it.
      delete event;
      return false;
    }
    m_times.push_back(time);
    m_actions.push_back(reinterpret_cast<uintptr_t>(event));
  }
  return true;
}

// Inside a running moment the vectors empty at once, while the events themselves live on in
// g_retiredActions.
void CTimeLine::Clear() {
  for (uintptr_t& a : m_actions) {
    if (IsScriptTag(a)) a = 0;
    DeleteAction(a);
  }
  m_actions.clear();
  m_times.clear();
}

// StepInstance fixes its range before the first moment runs, so an index may lie past the end once
// a moment has cleared the timeline. It then gives 0, which TimeLine_ExecuteMoment skips.
uintptr_t CTimeLine::GetEvent(int32_t moment) const {
  return (moment >= 0 && moment < GetMomentCount()) ? m_actions[size_t(moment)] : 0;
}

int32_t CTimeLine::GetMomentTime(int32_t moment) const {
  return (moment >= 0 && moment < GetMomentCount()) ? m_times[size_t(moment)] : 0;
}

int32_t CTimeLine::FindMoment(int32_t time) const {
  for (int32_t i = 0; i < GetMomentCount(); ++i)
    if (m_times[size_t(i)] == time) return i;
  return -1;
}

// Compares as doubles so that a fractional position is not cut off. With times 0, 5, 5, 10, x = 5
// gives 1, x = 5.5 gives 3 and x = 11 gives 4.
int32_t CTimeLine::FirstMomentAtOrAfter(double x) const {
  return int32_t(std::lower_bound(m_times.begin(), m_times.end(), x,
                                  [](int32_t t, double v) { return double(t) < v; }) -
                 m_times.begin());
}

// upper_bound finds the first later time and the moment before it is the answer. With times 0, 5,
// 5, 10, x = 5 gives 2 and x = -1 gives -1.
int32_t CTimeLine::LastMomentAtOrBefore(double x) const {
  return int32_t(std::upper_bound(m_times.begin(), m_times.end(), x,
                                  [](double v, int32_t t) { return v < double(t); }) -
                 m_times.begin()) -
         1;
}

void CTimeLine::AddScriptMoment(int32_t time, int32_t script) {
  if (FindMoment(time) >= 0) return;
  // Adding 5 to times 0, 10 finds moment 0 and inserts at 1; a time before all others gives -1 + 1
  // = 0. Both vectors must take the new entry at the same place.
  const size_t at = size_t(LastMomentAtOrBefore(time) + 1);
  m_times.insert(m_times.begin() + ptrdiff_t(at), time);
  m_actions.insert(m_actions.begin() + ptrdiff_t(at), ScriptTag(script));
}

void CTimeLine::SetScriptMoment(int32_t time, int32_t script) {
  const int32_t i = FindMoment(time);
  if (i < 0) return;
  DeleteAction(m_actions[size_t(i)]);
  m_actions[size_t(i)] = ScriptTag(script);
}

void CTimeLine::ClearMoment(int32_t time) {
  const int32_t count = GetMomentCount();
  if (count == 0) return;
  int32_t i = FirstMomentAtOrAfter(time);
  // A time past the last moment gives i == count, which is no valid index; the comparison below
  // then rejects the clamped one.
  if (i >= count) i = count - 1;
  if (m_times[size_t(i)] != time) return;
  DeleteAction(m_actions[size_t(i)]);
  // Clearing 10 in times 0, 10, 20 with actions A, B, C leaves times 0, 20, 20 and actions A, C,
  // 0.
  for (int32_t k = i; k + 1 < count; ++k) {
    m_actions[size_t(k)] = m_actions[size_t(k) + 1];
    m_times[size_t(k)] = m_times[size_t(k) + 1];
  }
  m_actions[size_t(count) - 1] = 0;
}

// ---- the table ----

void TimeLine_Init() { TimeLine_Free(); }

void TimeLine_InstallLoader() { GameData_SetChunkReader(GameData_Tag("TMLN"), TimeLine_Load); }

bool TimeLine_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("TMLN"), data, size, image);
  uint32_t count = 0;
  // The count is checked before the old table is freed, so a bad one leaves the loaded timelines
  // in place. A later failure keeps the entries read up to then.
  if (!chunk.Count(0, 4, "timeline", &count)) return false;
  TimeLine_Free();
  g_table.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = chunk.U32(4 + uint64_t(i) * 4);
    // An offset of 0 leaves the slot empty, which keeps table index and file position equal.
    if (offset == 0) continue;
    uint8_t* record = nullptr;
    if (!chunk.Record(offset, 8, "timeline record", &record)) return false;
    const char* name = nullptr;
    if (!chunk.Text(GameData_ReadU32(record), "timeline name", &name)) return false;
    auto* timeline = new CTimeLine();
    if (!timeline->Load(chunk, record)) {
      delete timeline;
      return false;
    }
    g_table[i].timeline = timeline;
    g_table[i].name = name != nullptr ? name : "";
    g_table[i].named = name != nullptr;
  }
  return true;
}

bool TimeLine_Prepare() {
  // Every moment is visited with the event state it runs under; nothing is compiled here.
  const ErrorContext saved = g_ErrorContext;
  for (size_t i = 0; i < g_table.size(); ++i) {
    const CTimeLine* timeline = g_table[i].timeline;
    if (timeline == nullptr) continue;
    for (int32_t m = 0; m < timeline->GetMomentCount(); ++m) {
      g_ErrorContext.objectIndex = int32_t(i);
      g_ErrorContext.eventType = kTimelineEventType;
      g_ErrorContext.eventSubtype = timeline->GetMomentTime(m);
    }
  }
  g_ErrorContext = saved;
  return true;
}

// Appends without reusing empty slots, so an old index cannot come to mean a new timeline. At
// index 7 the name is "__newtimeline7".
int32_t TimeLine_Add() {
  const int32_t index = int32_t(g_table.size());
  TimelineSlot slot;
  slot.timeline = new CTimeLine();
  char name[32];
  std::snprintf(name, sizeof name, "__newtimeline%d", index);
  slot.name = name;
  slot.named = true;
  g_table.push_back(std::move(slot));
  return index;
}

bool TimeLine_Delete(int32_t index) {
  if (TimeLine_Find(index) == nullptr) return false;
  TimelineSlot& slot = g_table[size_t(index)];
  // When a moment of this timeline is running, its event outlives the timeline through
  // DeleteAction.
  delete slot.timeline;
  slot = TimelineSlot{};
  return true;
}

CTimeLine* TimeLine_Find(int32_t index) {
  if (index < 0 || size_t(index) >= g_table.size()) return nullptr;
  return g_table[size_t(index)].timeline;
}

bool TimeLine_Exists(int32_t index) { return TimeLine_Find(index) != nullptr; }

// The first match wins when names repeat; empty and unnamed slots are passed over.
int32_t TimeLine_FindByName(const char* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < g_table.size(); ++i)
    if (g_table[i].timeline != nullptr && g_table[i].named && g_table[i].name == name) return int32_t(i);
  return -1;
}

// The result points into the slot's own string: deleting the timeline, or adding one and so
// growing the table, can invalidate it.
const char* TimeLine_GetName(int32_t index) {
  if (TimeLine_Find(index) == nullptr || !g_table[size_t(index)].named) return "<undefined>";
  return g_table[size_t(index)].name.c_str();
}

int32_t TimeLine_Count() {
  int32_t count = 0;
  for (const TimelineSlot& slot : g_table) count += slot.timeline != nullptr;
  return count;
}

int32_t TimeLine_SlotCount() { return int32_t(g_table.size()); }

void TimeLine_Free() {
  for (TimelineSlot& slot : g_table) delete slot.timeline;
  g_table.clear();
}

// ---- running moments ----

void TimeLine_ExecuteMoment(TdObjectBase* self, TdObjectBase* other, int32_t timeline, int32_t moment) {
  if (g_RoomChange != kRoomChangeNone) return;
  const CTimeLine* line = TimeLine_Find(timeline);
  if (line == nullptr) return;
  const uintptr_t entry = line->GetEvent(moment);
  if (entry == 0) return;
  // The subtype is the moment's time, not its index. After the action starts, line is not used
  // again, since the action may have deleted it.
  MomentScope scope(timeline, line->GetMomentTime(moment));
  if (IsScriptTag(entry)) {
    RValue result;
    RValue_InitUndefined(&result);
    const ScriptArguments none{0, nullptr};
    Script_Execute(int32_t(uint32_t(entry >> 1)), self, other, 0, &result, &none);
    RValue_FreeIfManaged(&result);
  } else {
    reinterpret_cast<CEvent*>(entry)->Execute(self, other);
  }
}

namespace {

// One instance's step: the moments passed over between its position and the position plus its speed.
void StepInstance(CInstance* instance) {
  PathTimelineData* data = instance->pPath;
  const int32_t index = data->i_timelineindex;
  const CTimeLine* line = TimeLine_Find(index);
  const float p = data->i_timelineposition;
  const float v = data->i_timelinespeed;
  const float q = p + v;
  // A moment may delete or change the timeline: each moment looks it up again.
  auto run = [&](int32_t moment) {
    // False ends the walk once a moment has deleted the timeline.
    if (TimeLine_Find(index) == nullptr) return false;
    TimeLine_ExecuteMoment(instance, instance, index, moment);
    return true;
  };
  if (v >= 0) {
    // Forward steps cover times from p up to but not including q: p = 3 and v = 2 run 3 and 4, and
    // 5 waits for the next step. At speed 0 the range runs from the previous position to p.
    const int32_t first = line->FirstMomentAtOrAfter(v == 0 ? data->i_timelineprevposition : p);
    const int32_t end = line->FirstMomentAtOrAfter(q);
    for (int32_t m = first; m < end; ++m)
      if (!run(m)) break;
  } else {
    // Backward steps mirror this: p = 5 and v = -2 run 5 and 4, and leave 3 for the next step.
    const int32_t first = line->LastMomentAtOrBefore(p);
    const int32_t end = line->LastMomentAtOrBefore(q);
    for (int32_t m = first; m > end; --m)
      if (!run(m)) break;
  }
  // Read again because a moment may have given the instance other path data.
  data = instance->pPath;
  // A position set by a moment wins over the advance, unless it was set to the same value p.
  if (data->i_timelineposition == p) data->i_timelineposition = q;
  data->i_timelineprevposition = p;
  if (!(instance->m_Instflags & kInstTimelineLoops)) return;
  const CTimeLine* now = TimeLine_Find(index);
  if (now == nullptr || now->GetMomentCount() == 0) return;
  const float last = float(now->GetMomentTime(now->GetMomentCount() - 1));
  if (v >= 0) {
    // With the last moment at 10, position 10 stays so that this moment can still run; 11 goes
    // back to 0.
    if (data->i_timelineposition > last) data->i_timelineposition = 0;
  } else if (data->i_timelineposition < 0) {
    data->i_timelineposition = last;
  }
}

}  // namespace

void TimeLine_StepAll() {
  const int64_t stamp = Event_TakePassStamp();
  const CRoom* room = Run_Room;
  if (room == nullptr) return;
  for (CInstance* instance = room->m_Active.m_pFirst; instance != nullptr;) {
    // Fetched before the step, because a moment may take the instance out of the list.
    CInstance* next = instance->m_pNextRoom;
    const bool runs = !instance->IsAbsent() && instance->m_creationCounter <= stamp &&
                      (instance->m_Instflags & kInstTimelineRunning) && instance->pPath != nullptr;
    if (runs) {
      const CTimeLine* line = TimeLine_Find(instance->pPath->i_timelineindex);
      // StepInstance uses the timeline and pPath without checking them, so both must be known good
      // here.
      if (line != nullptr && line->GetMomentCount() > 0) {
        try {
          StepInstance(instance);
        } catch (const TdQVLException& e) {
          // The exception has skipped the rest of StepInstance, so the position has not advanced.
          Code_UnhandledException(e);
        }
      }
    }
    instance = next;
  }
}
