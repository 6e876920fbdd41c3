// The gc_* builtins over the collector's settings and figures, and debug_event: the prefix match of
// its commands, the switches they flip, the memory figures, the resource counts with their console
// lines, quiet mode, unknown commands and the debugger event it records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/GC_Main.h"
#include "core/gc_fixture.h"
#include "data/Buffer_Manager.h"
#include "library/DS_Handles.h"
#include "library/Function_Collector.h"
#include "objects/Motion_Grid.h"
#include "objects/Path_Main.h"
#include "library/Function_Debug.h"
#include "struct_builtins_fixture.h"

namespace {

using script::Value;

// Records every piece written to the debug console.
class DebugCapture {
 public:
  // The old console is saved before the swap and put back by the destructor, so captures must end
  // in the reverse order of their creation.
  DebugCapture() : m_saved(DebugConsole) { DebugConsole = &console; }
  ~DebugCapture() { DebugConsole = m_saved; }
  testing_library::PieceConsole console;

 private:
  tagIConsole* m_saved;
};

// Calls builtins by name and reads members of the structs they return. The collector's settings
// and the debug switches belong to the whole process, so TearDown puts back each one a test may
// change.
class CollectorBuiltinsTest : public testing_library::StructBuiltinsTest {
 protected:
  void TearDown() override {
    // Tests replace functions in these two tables with their own. Left in place, those would go on
    // serving later tests.
    g_DebugEventNeighbours = DebugEventNeighbours_Defaults();
    g_DebugOutputNeighbours = DebugOutputNeighbours_Defaults();
    DebugEvent_DefaultSwitches() = DebugEventSwitches{};
    g_bOutputDebugString = false;
    GC_SetThreadedFreeRequested(true);
    GC_SetEnabled(true);
    GC_SetTargetFrameTime(100);
    StructBuiltinsTest::TearDown();
  }
  Value CallNamed(const char* name, const std::vector<Value>& args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    // Borrowed from args, which must stay alive until the call returns.
    std::vector<const RValue*> pointers;
    for (const Value& a : args) pointers.push_back(a.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                     const_cast<RValue**>(pointers.data()));
    return result;
  }
  // The value must hold a struct. A name it does not have is expected to give null, which callers
  // check where it matters.
  static const RValue* Member(const Value& s, const char* name) { return s.Object()->GetMemberByName(name); }
};

TEST_F(CollectorBuiltinsTest, SettingsRoundTripThroughTheCollector) {
  CallNamed("gc_target_frame_time", {-5});
  Value target = CallNamed("gc_get_target_frame_time", {});
  EXPECT_EQ(target.Kind(), kKindInt64);
  // A negative frame time is stored as 0, so -5 reads back as 0 and still as an int64.
  EXPECT_EQ(target.Raw()->v64, 0);
  CallNamed("gc_target_frame_time", {Value::Int64(250)});
  EXPECT_EQ(CallNamed("gc_get_target_frame_time", {}).Raw()->v64, 250);
  // Read directly from the collector, to show that the builtin changed the real setting and not a
  // copy of its own.
  EXPECT_EQ(GC_GetTargetFrameTime(), 250);

  CallNamed("gc_enable", {false});
  EXPECT_EQ(CallNamed("gc_is_enabled", {}).Real(), 0);
  EXPECT_FALSE(GC_IsEnabled());
  CallNamed("gc_enable", {true});
  EXPECT_EQ(CallNamed("gc_is_enabled", {}).Real(), 1);
}

TEST_F(CollectorBuiltinsTest, StatsCountTheLiveObjectsOfEachGeneration) {
  testing_core::GCWorld gcWorld;
  gcWorld.Enter(true);
  {
    Load();
    EXPECT_EQ(CallNamed("gc_collect", {}).Kind(), kKindUndefined);
    // gc_collect only leaves a request. The collection itself happens in the GC_Collect call
    // below, which also clears the request.
    EXPECT_TRUE(GC_CollectRequested());
    GC_Collect(-1);  // the requested collection runs to completion at the next step
    EXPECT_FALSE(GC_CollectRequested());
    const Value stats = CallNamed("gc_get_stats", {});
    ASSERT_EQ(stats.Kind(), kKindStruct);
    for (const char* name : {"objects_touched", "objects_collected", "traversal_time", "collection_time", "gc_frame", "generation_collected"})
      EXPECT_EQ(RValue_GetKind(Member(stats, name)), kKindNumber) << name;
    EXPECT_EQ(RValue_ToReal(Member(stats, "num_generations")), 5);
    const RValue* perGeneration = Member(stats, "num_objects_in_generation");
    ASSERT_EQ(RValue_GetKind(perGeneration), kKindArray);
    ASSERT_EQ(perGeneration->pRefArray->GetLength(), 5);
    double sum = 0;
    // Reads the number field directly, so the counts must be stored as plain numbers. Together the
    // five generations must account for every live object.
    for (int32_t g = 0; g < 5; ++g) sum += perGeneration->pRefArray->GetItem(g)->val;
    EXPECT_EQ(sum, GC_LiveCount());
  }
  gcWorld.Leave();
}

TEST_F(CollectorBuiltinsTest, CommandsMatchByTheirFirstCharacters) {
  DebugEventSwitches& switches = DebugEvent_DefaultSwitches();
  // The checks are plain function pointers and cannot capture, so they read the global state
  // instead of the local switches reference.
  struct Case {
    const char* text;
    bool (*check)();
  } cases[] = {
      {"VMTraceOn", [] { return DebugEvent_DefaultSwitches().vmTrace; }},
      {"VMTraceOff", [] { return !DebugEvent_DefaultSwitches().vmTrace; }},
      {"VMBadRefsIgnoreThem", [] { return DebugEvent_DefaultSwitches().badRefsIgnore; }},
      {"VMBadRefsCrash", [] { return !DebugEvent_DefaultSwitches().badRefsIgnore; }},
      {"BreakOnError", [] { return DebugEvent_DefaultSwitches().breakOnError; }},
      {"OutputDebugOn", [] { return g_bOutputDebugString; }},
      {"OutputDebugOff", [] { return !g_bOutputDebugString; }},
      {"MultithreadGCOff", [] { return !g_GC.threadedFreeRequested; }},
      {"MultithreadGCOn", [] { return g_GC.threadedFreeRequested; }},
      {"MultithreadGCOn", [] { return g_GC.threadedFreeRequested; }},
      // Agrees with MultithreadGCOff in its first 15 characters only.
      {"MultithreadGCOfX", [] { return !g_GC.threadedFreeRequested; }},
  };
  switches.vmTrace = false;
  // This pass looks only at the returned struct. Effects are not checked here because the rows
  // undo each other, as VMTraceOff does to VMTraceOn.
  for (const Case& c : cases) {
    const Value result = CallNamed("debug_event", {Value(c.text)});
    EXPECT_EQ(result.Kind(), kKindStruct) << c.text;
    EXPECT_EQ(Text(result), "{  }") << c.text;
  }
  // The flags are checked right after their own command.
  for (const Case& c : cases) {
    CallNamed("debug_event", {Value(c.text)});
    EXPECT_TRUE(c.check()) << c.text;
  }
  // An unknown command changes nothing and gives an empty struct.
  const DebugEventSwitches before = switches;
  // One character short of the VMTraceOn prefix, so a shortened command does not match. The empty
  // text matches nothing either.
  EXPECT_EQ(Text(CallNamed("debug_event", {Value("VMTrac")})), "{  }");
  EXPECT_EQ(Text(CallNamed("debug_event", {Value("")})), "{  }");
  EXPECT_EQ(switches.vmTrace, before.vmTrace);
  EXPECT_EQ(Text(CallNamed("debug_event", {Value("CrashNow please")})), "{  }");
}

TEST_F(CollectorBuiltinsTest, MemoryAndUsedMemFigures) {
  testing_library::OutputCapture output;
  // "DumpMe" is enough to select the same command as the longer "DumpMemory" used below.
  const Value dump = CallNamed("debug_event", {Value("DumpMe")});
  const RValue* used = Member(dump, "totalUsed");
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(RValue_GetKind(used), kKindInt64);
  EXPECT_GT(used->v64, 0);
  ASSERT_FALSE(output.console.pieces.empty());
  // rfind with position 0 tests whether the line begins with this text, leaving the changing
  // figure out of the comparison.
  EXPECT_EQ(output.console.pieces[0].rfind("Total memory used = ", 0), 0u);
  const size_t printed = output.console.pieces.size();
  // The second argument switches on quiet mode. The number of printed pieces must stay the same as
  // before the call.
  CallNamed("debug_event", {Value("DumpMemory"), true});
  EXPECT_EQ(output.console.pieces.size(), printed) << "quiet prints nothing";

  const Value mem = CallNamed("debug_event", {Value("GetUsedMem")});
  const RValue* usedMem = Member(mem, "usedMem");
  ASSERT_NE(usedMem, nullptr);
  // The figure is a positive int64 or, where none can be given, the plain number -1.
  EXPECT_TRUE(RValue_GetKind(usedMem) == kKindInt64 ? usedMem->v64 > 0 : usedMem->val == -1);
}

TEST_F(CollectorBuiltinsTest, ResourceCountsFillTheStructAndPrintTheList) {
  // Replaces only the sprite count with a fixed 7 and passes every other kind on to the default
  // function, so the real lists, buffers, grids and paths below are still counted.
  g_DebugEventNeighbours.countResources = [](ResourceKind kind) {
    if (kind == ResourceKind::kSprite) return ResourceCount{7, 0, 0};
    return DebugEventNeighbours_Defaults().countResources(kind);
  };
  const int32_t list = DsList_Create();
  const int32_t buffers[] = {Buffer_Create(8, eBuffer_Fixed, 1), Buffer_Create(8, eBuffer_Fixed, 1)};
  // Two grids are made and grid 0 is destroyed, which separates the three figures: one live,
  // highest index 1, and two slots allocated.
  MPGrid_Create(0, 0, 1, 1, 1, 1);
  MPGrid_Create(0, 0, 1, 1, 1, 1);
  MPGrid_Destroy(0);
  Path_Init();
  Path_Add();
  Path_Add();
  Path_Add();
  // Three paths were added and one deleted, so the count below is 2.
  Path_Delete(0);
  // Read after the set-up and used as the expected figures. Lists and buffers made elsewhere in
  // the process may add to them, so these are only checked as lower bounds.
  const ResourceCount lists = DebugEvent_CountResource(ResourceKind::kDsList);
  const ResourceCount buffered = DebugEvent_CountResource(ResourceKind::kBuffer);
  EXPECT_GE(buffered.live, 2);
  EXPECT_GE(buffered.maxIndex, buffers[1]);
  EXPECT_GE(lists.live, 1);
  EXPECT_GE(lists.maxIndex, list);
  {
    // Kept in its own block so that this capture is gone before the second one below takes over
    // the console.
    DebugCapture debug;
    const Value counts = CallNamed("debug_event", {Value("ResourceCounts"), true});
    EXPECT_TRUE(debug.console.pieces.empty()) << "quiet";
    EXPECT_EQ(RValue_ToReal(Member(counts, "listCount")), lists.live);
    EXPECT_EQ(RValue_ToReal(Member(counts, "listMaxIndex")), lists.maxIndex);
    EXPECT_EQ(RValue_ToReal(Member(counts, "listArrayAllocatedSize")), lists.allocated);
    EXPECT_EQ(RValue_ToReal(Member(counts, "bufferMaxIndex")), buffered.maxIndex);
    EXPECT_EQ(RValue_ToReal(Member(counts, "mpGridCount")), 1);
    EXPECT_EQ(RValue_ToReal(Member(counts, "mpGridMaxIndex")), 1) << "grid 0 was destroyed";
    EXPECT_EQ(RValue_ToReal(Member(counts, "mpGridArrayAllocatedSize")), 2);
    EXPECT_EQ(RValue_ToReal(Member(counts, "pathCount")), 2);
    EXPECT_EQ(RValue_ToReal(Member(counts, "spriteCount")), 7);
    // (A name the process already knows would get a write slot from a look-up: asked as a member.)
    EXPECT_FALSE(counts.Object()->HasValue("spriteMaxIndex")) << "sprites give only their count";
    // The instance count is left out entirely when there is no room, not given as 0. The replaced
    // function further down supplies one.
    EXPECT_FALSE(counts.Object()->HasValue("instanceCount")) << "no room";
    // A struct prints its members in its member map's order, which follows the name ids the
    // process gave out; the rows' own order is checked on the printed list below.
    const std::string text = Text(counts);
    const ResourceCount maps = DebugEvent_CountResource(ResourceKind::kDsMap);
    // Searches for each member separately because their order in the text is not fixed.
    for (const std::string& member : std::vector<std::string>{"timelineCount : 0", "listCount : " + std::to_string(lists.live), "mapCount : " + std::to_string(maps.live),
          "bufferArrayAllocatedSize : " + std::to_string(buffered.allocated), "spriteCount : 7", "partTypeArrayAllocatedSize : 0", "timeSourceCount : 0"})
      EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
  }
  // Returning true reports that a room exists, and the count of 3 then appears both in the struct
  // and as the last printed line.
  g_DebugEventNeighbours.currentRoomInstances = [](int32_t* count) {
    *count = 3;
    return true;
  };
  DebugCapture debug;
  const Value counts = CallNamed("debug_event", {Value("ResourceCounts")});
  EXPECT_EQ(RValue_ToReal(Member(counts, "instanceCount")), 3);
  // One heading and twenty rows, each written as one piece, so a row's index is also its place in
  // the list. A new kind of resource would shift the indexes below.
  ASSERT_EQ(debug.console.pieces.size(), 21u);
  EXPECT_EQ(debug.console.pieces[0], "Resource Counts\n");
  EXPECT_EQ(debug.console.pieces[1], "DS Lists: " + std::to_string(lists.live) + "\n");
  EXPECT_EQ(debug.console.pieces[8], "Buffers: " + std::to_string(buffered.live) + "\n");
  EXPECT_EQ(debug.console.pieces[15], "Sprites: 7\n");
  EXPECT_EQ(debug.console.pieces[20], "Instances: 3\n");
  EXPECT_EQ(debug.console.pieces[7], "MP Grids: 1\n");
  // These resources live in process-wide tables, so they are released here to keep them out of
  // later tests' counts.
  DsList_DestroyHandle(list);
  for (const int32_t b : buffers) Buffer_Delete(b);
  MPGrid_FreeAll();
  Path_FreeAll();
}

TEST_F(CollectorBuiltinsTest, TheCommandTextBecomesADebuggerEvent) {
  // Static so that the lambda below can use it without a capture. It keeps its contents if the
  // test runs again in the same process, hence the clear.
  static std::vector<std::string> events;
  events.clear();
  // Makes the debugger appear to be recording, with the function below taking the place of the
  // real event list.
  g_DebugOutputNeighbours.debuggerRecordsEvents = [] { return true; };
  g_DebugOutputNeighbours.addDebuggerEvent = [](int32_t kind, const char* text) {
    events.push_back(std::to_string(kind) + ":" + text);
  };
  // The text is recorded before or regardless of matching: an unknown command leaves an event just
  // as a known one does, each with kind 1.
  CallNamed("debug_event", {Value("no such command")});
  CallNamed("debug_event", {Value("VMTraceOn")});
  EXPECT_EQ(events, (std::vector<std::string>{"1:no such command", "1:VMTraceOn"}));
}

}  // namespace
