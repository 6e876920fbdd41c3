// Function_Collector: gc_collect, gc_enable, gc_is_enabled, gc_get_stats, gc_target_frame_time,
// gc_get_target_frame_time and debug_event.
#include "library/Function_Collector.h"

#include <cstring>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/JS_Property.h"
#include "core/Memory_Manager.h"
#include "data/Buffer_Manager.h"
#include "library/DS_Handles.h"
#include "library/Function_Debug.h"
#include "objects/Motion_Grid.h"
#include "objects/Path_Main.h"
#include "objects/TimeLine_Main.h"
#include "objects/TimeSource_Class.h"
#include "platform/process.h"

namespace {

using builtins::SetReal;
using builtins::SetUndefined;

DebugEventSwitches g_switches;  // the stand-in switches

void SetTrace(bool on) { g_switches.vmTrace = on; }
void SetBadRefs(bool ignore) { g_switches.badRefsIgnore = ignore; }
void SetBreak(bool on) { g_switches.breakOnError = on; }

// Walks the handles upwards, so the last live one seen is the highest and maxIndex needs no
// comparison. With Count() at 4 and only handles 0 and 2 live, the result is live 2, maxIndex 2,
// allocated 4; an empty table keeps the initial -1.
ResourceCount CountTable(const DsHandleTable& table) {
  ResourceCount count;
  count.allocated = table.Count();
  for (int32_t h = 0; h < table.Count(); ++h)
    if (table.Get(h) != nullptr) {
      ++count.live;
      count.maxIndex = h;
    }
  return count;
}
// The kinds above this library have no table here: nothing until the runner's start-up fills
// the neighbour.
ResourceCount NoCounts(ResourceKind) { return ResourceCount{}; }
// Leaves the count unwritten and answers false, which makes AddResourceCounts drop both the
// instanceCount member and the Instances line.
bool NoRoom(int32_t*) { return false; }

void F_GCCollect(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  GC_RequestCollect();  // the next step collects generations 0 to 3 to completion
  SetUndefined(result);
}
void F_GCEnable(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  GC_SetEnabled(Code_GetArgBool(args, 0));
  SetUndefined(result);
}
void F_GCIsEnabled(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, GC_IsEnabled() ? 1 : 0); }
void F_GCTargetFrameTime(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  GC_SetTargetFrameTime(Code_GetArgInt64(args, 0));  // negative values store 0
  SetUndefined(result);
}
void F_GCGetTargetFrameTime(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  RValue_FreeIfManaged(result);
  RValue_InitInt64(result, GC_GetTargetFrameTime());
}

// A new struct in the result; its object for adding members.
TdObjectBase* NewStructResult(RValue* result) {
  SetUndefined(result);
  JS_NewObject(result);
  return result->pObj;
}

// The statistics are read before the result struct and its array exist, while the per-generation
// counts are taken afterwards from the object table, so the two sets of figures describe slightly
// different moments.
void F_GCGetStats(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  GCStats stats{};
  GC_GetStats(&stats);
  TdObjectBase* s = NewStructResult(result);
  // Three figures depend on this test: they read 0 unless the snapshot is valid and names a
  // generation from 0 to kGCGenerationCount - 1. The collection time, frame and generation number
  // are passed on unchanged, so an out-of-range generation does reach the script.
  const bool generationValid =
      stats.valid && stats.generationCollected >= 0 && stats.generationCollected < kGCGenerationCount;
  s->AddReal("objects_touched", generationValid ? stats.objectsTouched : 0, kPropAll);
  s->AddReal("objects_collected", generationValid ? stats.objectsCollected : 0, kPropAll);
  s->AddReal("traversal_time", generationValid ? static_cast<double>(stats.traversalTime) : 0, kPropAll);
  s->AddReal("collection_time", stats.collectionTime, kPropAll);
  s->AddReal("gc_frame", stats.gcFrame, kPropAll);
  s->AddReal("generation_collected", stats.generationCollected, kPropAll);
  s->AddReal("num_generations", kGCGenerationCount, kPropAll);
  // Live objects per generation, from the object table (the new array counted too).
  RValue array;
  RValue_InitUndefined(&array);
  RValue_MakeArray(&array);
  array.pRefArray->Grow(kGCGenerationCount);
  int32_t counts[kGCGenerationCount] = {};
  const int32_t live = GC_LiveCount();
  int32_t seen = 0;
  // Stops once live objects have been seen, which saves walking a sparse table to its end: with 3
  // live objects in slots 0, 5 and 9, slot 9 is the last one read. The capacity bounds the walk if
  // fewer turn up.
  for (int32_t slot = 0; slot < GC_TableCapacity() && seen < live; ++slot) {
    TdObjectBase* object = GC_ObjectAt(slot);
    if (object == nullptr) continue;
    ++seen;
    // An object with a generation outside the range has already counted towards seen, so the early
    // stop still works, but it goes into no bucket; the buckets can then add up to less than live.
    const int32_t g = object->m_generation;
    if (g >= 0 && g < kGCGenerationCount) ++counts[g];
  }
  for (int32_t g = 0; g < kGCGenerationCount; ++g) RValue_InitReal(array.pRefArray->GetItem(g), counts[g]);
  s->AddValue("num_objects_in_generation", &array, kPropAll);
  RValue_FreeIfManaged(&array);
}

// debug_event commands: matched by their first length characters, in this order.
enum class DebugCommand {
  kDumpMemory, kCrashNow, kCallback, kTraceOn, kTraceOff, kBadRefsIgnore, kBadRefsCrash, kThreadGCOn,
  kThreadGCOff, kOutputDebugOn, kOutputDebugOff, kBreakOnError, kResourceCounts, kGetUsedMem, kNone,
};
// length may be smaller than the name's own length, but must not exceed it: the terminator would
// then be compared too, and text after the name would stop the match.
struct CommandName {
  const char* name;
  size_t length;
  DebugCommand command;
};
// Two entries compare fewer characters than the name has. DumpMemory needs only "DumpMe", and
// MultithreadGCOff uses 15 of its 16, still enough because it differs from MultithreadGCOn at the
// 15th. No compared prefix begins another one, so a text fits at most one row; an entry that
// changes this needs the longer prefix placed first.
constexpr CommandName kCommands[] = {
    {"DumpMemory", 6, DebugCommand::kDumpMemory},
    {"CrashNow", 8, DebugCommand::kCrashNow},
    {"gg_callback", 11, DebugCommand::kCallback},
    {"VMTraceOn", 9, DebugCommand::kTraceOn},
    {"VMTraceOff", 10, DebugCommand::kTraceOff},
    {"VMBadRefsIgnore", 15, DebugCommand::kBadRefsIgnore},
    {"VMBadRefsCrash", 14, DebugCommand::kBadRefsCrash},
    {"MultithreadGCOn", 15, DebugCommand::kThreadGCOn},
    {"MultithreadGCOff", 15, DebugCommand::kThreadGCOff},
    {"OutputDebugOn", 13, DebugCommand::kOutputDebugOn},
    {"OutputDebugOff", 14, DebugCommand::kOutputDebugOff},
    {"BreakOnError", 12, DebugCommand::kBreakOnError},
    {"ResourceCounts", 14, DebugCommand::kResourceCounts},
    {"GetUsedMem", 10, DebugCommand::kGetUsedMem},
};

// Case matters, and text after the compared characters is ignored: "CrashNow please" still gives
// kCrashNow. A text shorter than the prefix fails at its terminator, so "Dump" and the empty
// string give kNone.
DebugCommand FindCommand(const char* text) {
  for (const CommandName& c : kCommands)
    if (std::strncmp(text, c.name, c.length) == 0) return c.command;
  return DebugCommand::kNone;
}

// Callback for MemoryManager::ReportStats. The cast is unchecked, so user must be the TdObjectBase
// pointer that F_DebugEvent passes along.
void AddMemoryFigure(void* user, const char* name, int64_t value) {
  static_cast<TdObjectBase*>(user)->AddInt64(name, value, kPropAll);
}

struct ResourceRow {
  ResourceKind kind;
  const char* prefix;  // member names: prefix + "Count", "MaxIndex", "ArrayAllocatedSize"
  bool withHandles;    // false: only the count member
  const char* line;    // the console line of the live count
};
// Row order decides the order of both the struct members and the console lines. The 11 rows with
// handles give three members and the other 8 give one, 41 in total before instanceCount. A new
// ResourceKind stays out of the report until it has a row here, and its line must hold a single
// %d.
constexpr ResourceRow kResourceRows[] = {
    {ResourceKind::kDsList, "list", true, "DS Lists: %d\n"},
    {ResourceKind::kDsMap, "map", true, "DS Maps: %d\n"},
    {ResourceKind::kDsQueue, "queue", true, "DS Queues: %d\n"},
    {ResourceKind::kDsGrid, "grid", true, "DS Grids: %d\n"},
    {ResourceKind::kDsPriority, "priority", true, "DS Priority: %d\n"},
    {ResourceKind::kDsStack, "stack", true, "DS Stacks: %d\n"},
    {ResourceKind::kMPGrid, "mpGrid", true, "MP Grids: %d\n"},
    {ResourceKind::kBuffer, "buffer", true, "Buffers: %d\n"},
    {ResourceKind::kSurface, "surface", false, "Surfaces: %d\n"},
    {ResourceKind::kAudioEmitter, "audioEmitter", true, "Audio Emitters: %d\n"},
    {ResourceKind::kPartSystem, "partSystem", true, "Particle Systems: %d\n"},
    {ResourceKind::kPartEmitter, "partEmitter", false, "Particle Emitters: %d\n"},
    {ResourceKind::kPartType, "partType", true, "Particle Types: %d\n"},
    {ResourceKind::kTimeSource, "timeSource", false, "Time Sources: %d\n"},
    {ResourceKind::kSprite, "sprite", false, "Sprites: %d\n"},
    {ResourceKind::kPath, "path", false, "Paths: %d\n"},
    {ResourceKind::kFont, "font", false, "Fonts: %d\n"},
    {ResourceKind::kRoom, "room", false, "Rooms: %d\n"},
    {ResourceKind::kTimeline, "timeline", false, "Timelines: %d\n"},
};

// Counts each kind once and keeps the numbers, so the console lines agree with the struct. quiet
// silences only the console; the struct is complete by then.
void AddResourceCounts(TdObjectBase* s, bool quiet) {
  ResourceCount counts[std::size(kResourceRows)];
  for (size_t i = 0; i < std::size(kResourceRows); ++i) {
    const ResourceRow& row = kResourceRows[i];
    counts[i] = DebugEvent_CountResource(row.kind);
    std::string name = row.prefix;
    s->AddReal((name + "Count").c_str(), counts[i].live, kPropAll);
    if (!row.withHandles) continue;
    s->AddReal((name + "MaxIndex").c_str(), counts[i].maxIndex, kPropAll);
    s->AddReal((name + "ArrayAllocatedSize").c_str(), counts[i].allocated, kPropAll);
  }
  int32_t instances = 0;
  const bool inRoom = g_DebugEventNeighbours.currentRoomInstances(&instances);
  if (inRoom) s->AddReal("instanceCount", instances, kPropAll);
  if (quiet) return;
  DebugConsole->Output("Resource Counts\n");
  for (size_t i = 0; i < std::size(kResourceRows); ++i) DebugConsole->Output(kResourceRows[i].line, counts[i].live);
  if (inRoom) DebugConsole->Output("Instances: %d\n", instances);
}

// The result becomes a struct before the command is looked up, so unknown text and commands that
// just flip a switch return an empty one. A call without arguments uses the empty text, which
// matches nothing.
void F_DebugEvent(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const char* text = argc > 0 ? Code_GetArgString(args, 0) : "";
  // Tests for exactly two arguments: with three or more, the second is not looked at and console
  // output stays on.
  const bool quiet = argc == 2 && Code_GetArgBool(args, 1);
  TdObjectBase* s = NewStructResult(result);
  switch (FindCommand(text)) {
    case DebugCommand::kDumpMemory:
      MemoryManager::ReportStats(AddMemoryFigure, s, quiet);
      break;
    case DebugCommand::kCrashNow:  // recognised, and deliberately harmless here
    case DebugCommand::kCallback:
    case DebugCommand::kNone:
      break;
    case DebugCommand::kTraceOn:
      g_DebugEventNeighbours.setVMTrace(true);
      break;
    case DebugCommand::kTraceOff:
      g_DebugEventNeighbours.setVMTrace(false);
      break;
    case DebugCommand::kBadRefsIgnore:
      g_DebugEventNeighbours.setBadRefsIgnore(true);
      break;
    case DebugCommand::kBadRefsCrash:
      g_DebugEventNeighbours.setBadRefsIgnore(false);
      break;
    case DebugCommand::kThreadGCOn:
      GC_SetThreadedFreeRequested(true);
      break;
    case DebugCommand::kThreadGCOff:
      GC_SetThreadedFreeRequested(false);
      break;
    case DebugCommand::kOutputDebugOn:
      g_bOutputDebugString = true;
      break;
    case DebugCommand::kOutputDebugOff:
      g_bOutputDebugString = false;
      break;
    case DebugCommand::kBreakOnError:
      g_DebugEventNeighbours.setBreakOnError(true);
      break;
    case DebugCommand::kResourceCounts:
      AddResourceCounts(s, quiet);
      break;
    case DebugCommand::kGetUsedMem: {
      const int64_t bytes = plat::Process_PrivateBytes();
      if (bytes >= 0)
        s->AddInt64("usedMem", bytes, kPropAll);
      else
        s->AddReal("usedMem", -1, kPropAll);
      break;
    }
  }
  // Runs after the command and for unknown text too, so the debugger receives what the script
  // passed and not the matched name.
  if (g_DebugOutputNeighbours.debuggerRecordsEvents()) g_DebugOutputNeighbours.addDebuggerEvent(1, text);
}

}  // namespace

// Starts as a copy of the defaults, so its pointers can be called before start-up replaces them.
// The defaults sit in a function-local static, built on first use, so initialisation order does
// not matter to this line.
DebugEventNeighbours g_DebugEventNeighbours = DebugEventNeighbours_Defaults();

// The initialisers follow the field order of DebugEventNeighbours. The first three share one
// signature, so a swapped pair would still compile and set the wrong flag.
const DebugEventNeighbours& DebugEventNeighbours_Defaults() {
  static const DebugEventNeighbours defaults = {SetTrace, SetBadRefs, SetBreak, NoCounts, NoRoom};
  return defaults;
}

DebugEventSwitches& DebugEvent_DefaultSwitches() { return g_switches; }

// Without a default label, a compiler that checks enum switches can point out a kind added without
// a case. The return after the switch answers a value outside the enum with live 0 and maxIndex
// -1.
ResourceCount DebugEvent_CountResource(ResourceKind kind) {
  ResourceCount c;
  switch (kind) {
    case ResourceKind::kDsList:
      return CountTable(DS_ListTable());
    case ResourceKind::kDsMap:
      return CountTable(DS_MapTable());
    case ResourceKind::kDsQueue:
      return CountTable(DS_QueueTable());
    case ResourceKind::kDsGrid:
      return CountTable(DS_GridTable());
    case ResourceKind::kDsPriority:
      return CountTable(DS_PriorityTable());
    case ResourceKind::kDsStack:
      return CountTable(DS_StackTable());
    case ResourceKind::kMPGrid:
      c.live = MPGrid_CountLive(&c.maxIndex, &c.allocated);
      return c;
    case ResourceKind::kBuffer:
      Buffer_Count(&c.live, &c.maxIndex, &c.allocated);
      return c;
    // Time sources, paths and timelines fill only live; maxIndex stays -1 and allocated 0, which
    // is why their rows in kResourceRows have withHandles false.
    case ResourceKind::kTimeSource:
      c.live = TimeSource_CountScriptSources();
      return c;
    case ResourceKind::kPath:
      c.live = Path_Count();
      return c;
    case ResourceKind::kTimeline:
      c.live = TimeLine_Count();
      return c;
    case ResourceKind::kSurface:
    case ResourceKind::kAudioEmitter:
    case ResourceKind::kPartSystem:
    case ResourceKind::kPartEmitter:
    case ResourceKind::kPartType:
    case ResourceKind::kSprite:
    case ResourceKind::kFont:
    case ResourceKind::kRoom:
      return g_DebugEventNeighbours.countResources(kind);
  }
  return c;
}

// With secondGeneration false, debug_event is the only name added, six places earlier than
// otherwise. Its count of -1 leaves the number of arguments open, so F_DebugEvent checks argc
// itself.
void InitCollectorFunctions(bool secondGeneration) {
  if (secondGeneration) {
    Function_Add("gc_collect", F_GCCollect, 0, true);
    Function_Add("gc_enable", F_GCEnable, 1, true);
    Function_Add("gc_is_enabled", F_GCIsEnabled, 0, true);
    Function_Add("gc_get_stats", F_GCGetStats, 0, true);
    Function_Add("gc_target_frame_time", F_GCTargetFrameTime, 1, true);
    Function_Add("gc_get_target_frame_time", F_GCGetTargetFrameTime, 0, true);
  }
  Function_Add("debug_event", F_DebugEvent, -1, true);
}
