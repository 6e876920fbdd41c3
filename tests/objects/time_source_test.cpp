// Time sources driven frame by frame with the test clock: periods in seconds and frames, repetitions,
// phase, pausing the game root, removal from a callback, call_later, and the builtins' errors and
// console messages, all through builtins called from compiled scripts.
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/Timing.h"
#include "objects_fixture.h"
#include "platform/clock.h"
#include "testing/test_clock.h"

namespace {

using namespace testing_objects;
using script::Value;

// The callbacks below report through this builtin, and Frames reads what they leave in g_notes.
script::Function ts_note("test_note");
script::Function ts_create("time_source_create");
script::Function ts_destroy("time_source_destroy");
script::Function ts_start("time_source_start");
script::Function ts_stop("time_source_stop");
script::Function ts_pause("time_source_pause");
script::Function ts_resume("time_source_resume");
script::Function ts_reset("time_source_reset");
script::Function ts_reconfigure("time_source_reconfigure");
script::Function ts_get_period("time_source_get_period");
script::Function ts_get_reps_completed("time_source_get_reps_completed");
script::Function ts_get_reps_remaining("time_source_get_reps_remaining");
script::Function ts_get_units("time_source_get_units");
script::Function ts_get_time_remaining("time_source_get_time_remaining");
script::Function ts_get_state("time_source_get_state");
script::Function ts_get_parent("time_source_get_parent");
script::Function ts_get_children("time_source_get_children");
script::Function ts_exists("time_source_exists");
script::Function ts_call_later("call_later");
script::Function ts_call_cancel("call_cancel");
script::Function ts_to_bpm("time_seconds_to_bpm");
script::Function ts_to_seconds("time_bpm_to_seconds");

// The callback: notes its first argument.
QVL_SCRIPT(ts_fire) {
  QVL_FRAME;
  script::Call(self, other, ts_note, script::Arg(argc, argv, 0));
  return result;
}
// Destroys the source named by its first argument: its own, while its callback runs.
QVL_SCRIPT(ts_destroy_self) {
  QVL_FRAME;
  script::Call(self, other, ts_note, "destroying");
  // The note is made before the destroy call, so it shows the callback ran even though its source
  // is removed while the callback is still executing.
  script::Call(self, other, ts_destroy, script::Arg(argc, argv, 0));
  return result;
}

using testing_clock::TestClock;

// Rounded up on purpose of the arithmetic: 30 frames make 500,010 microseconds, just past half a
// second. With 16,666 they would make 499,980 and a 0.5 second period would fire one frame later.
constexpr int64_t kFrame = 16667;  // one frame at 60 per second

class TimeSourceTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    // The console is pointed at a member of this fixture, so TearDown has to put the old pointer
    // back before the fixture is destroyed.
    savedDebug_ = DebugConsole;
    DebugConsole = &debug;
    // Sources live in global state, so they are dropped here as well as in TearDown; each test
    // starts with bare roots.
    TimeSource_FreeAll();
    TestClock::Install({.start = 1000000});
    // Read after the test clock is installed, so the first difference taken in Frames is one frame
    // and not a jump from the real clock.
    last_ = Timing_GetMicroseconds();
    frame_ = 0;
    self_ = GC_GetGlobalObject();
  }
  void TearDown() override {
    TimeSource_FreeAll();
    // The step's delta is a global too; left set, it would feed the game root in a later update
    // pass.
    g_DeltaTime = 0;
    TestClock::Uninstall();
    DebugConsole = savedDebug_;
    ObjectsTest::TearDown();
  }

  // One frame of the given length: the frame start feeds roots 0 and 2, the step's delta_time the
  // game root, then the update pass. Notes come back as "tag@frame".
  std::vector<std::string> Frames(int n, int64_t micros = kFrame) {
    std::vector<std::string> out;
    for (int k = 0; k < n; ++k) {
      // The number runs on across calls and across TimeSource_FreeAll. That is why later
      // expectations in a test begin where the earlier frames ended, such as @96 after 95 frames.
      ++frame_;
      TestClock::counter += micros;
      const int64_t now = Timing_GetMicroseconds();
      // Both feeds get the same measured difference, in microseconds, and both must be set before
      // the update pass that consumes them.
      TimeSource_FrameElapsed(now - last_);
      g_DeltaTime = now - last_;
      last_ = now;
      // Cleared directly before the pass, so the notes collected below belong to this frame alone.
      g_notes.clear();
      Events_TimeSources();
      for (const Note& note : g_notes) out.push_back(note.tag + "@" + std::to_string(frame_));
    }
    return out;
  }

  Value Call(const script::Function& f) { return script::Call(self_, self_, f); }
  template <class... A>
  Value Call(const script::Function& f, const A&... args) {
    return script::Call(self_, self_, f, args...);
  }
  // Callback arguments must be given as an array, so the tag is wrapped in one; its element 0
  // arrives as the first argument of ts_fire.
  static Value Tag(const char* tag) {
    Value array;
    RValue_MakeArray(array.Raw());
    script::At(array, 0) = Value(tag);
    return array;
  }
  // A started script source under the parent, calling ts_fire with the tag.
  int32_t Started(double parent, double period, double units, const char* tag, double reps) {
    // Units are 0 for seconds and 1 for frames. A reps value of -1 repeats forever.
    const Value id = Call(ts_create, parent, period, units, script::Method(qvl_Script_ts_fire), Tag(tag), reps);
    // A created source does not tick until it is started, so both calls are needed before Frames
    // can show anything.
    Call(ts_start, id);
    return id.ToInt32();
  }

  TextConsole debug;
  TdObjectBase* self_ = nullptr;
  int64_t last_ = 0;
  int frame_ = 0;

 private:
  tagIConsole* savedDebug_ = nullptr;
};

using Notes = std::vector<std::string>;

TEST_F(TimeSourceTest, SecondsPeriodFiresWhenReachedAndKeepsPhase) {
  const int32_t id = Started(0, 0.5, 0, "half", -1);
  // The sums at the firing frames are 500,010, 1,000,020 and 1,500,030 microseconds, each the
  // first to reach a multiple of 500,000.
  EXPECT_EQ(Frames(95), (Notes{"half@30", "half@60", "half@90"}));
  // 95 frames of 16,667 microseconds: 1,583,365 elapsed, 1,500,000 of them in whole periods.
  EXPECT_DOUBLE_EQ(Call(ts_get_time_remaining, id).Real(), (500000 - 83365) / 1e6);
  EXPECT_EQ(Call(ts_get_reps_remaining, id).Kind(), uint32_t(kKindUndefined)) << "forever answers undefined";
  EXPECT_EQ(Call(ts_get_period, id).Real(), 0.5);
  EXPECT_EQ(Call(ts_get_units, id).Real(), 0);
  EXPECT_EQ(Call(ts_get_parent, id).Real(), 0);

  // A frame 3.2 periods long fires once and keeps 0.2 of a period.
  TimeSource_FreeAll();
  const int32_t second = Started(0, 1, 0, "second", -1);
  // The frame counter stands at 95 from the first half. The frame of 3,200,000 microseconds passes
  // three whole periods but gives a single note.
  EXPECT_EQ(Frames(1, 3200000), (Notes{"second@96"}));
  // Of 3.2 seconds, 3 are whole periods, so 0.2 is already spent of the next one and 0.8 remains.
  EXPECT_DOUBLE_EQ(Call(ts_get_time_remaining, second).Real(), 0.8);
}

TEST_F(TimeSourceTest, FramePeriodsRepetitionsAndRestart) {
  Started(0, 3, 1, "third", -1);
  EXPECT_EQ(Frames(9), (Notes{"third@3", "third@6", "third@9"}));
  TimeSource_FreeAll();

  // Half a frame cannot be counted, so the period becomes 1 and the source fires on each of the
  // next three frames, 10 to 12.
  Started(0, 0.5, 1, "every", -1);
  EXPECT_EQ(debug.text, "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
  EXPECT_EQ(Frames(3), (Notes{"every@10", "every@11", "every@12"}));
  TimeSource_FreeAll();

  // Counting starts after frame 12, so a period of 2 fires at 14, 16 and 18. The third firing uses
  // up the repetitions, and the frames up to 22 stay silent.
  const int32_t three = Started(0, 2, 1, "rep", 3);
  EXPECT_EQ(Frames(10), (Notes{"rep@14", "rep@16", "rep@18"}));
  EXPECT_EQ(Call(ts_get_state, three).Real(), kTimeSourceStopped);
  EXPECT_EQ(Call(ts_get_reps_remaining, three).Real(), 0);
  EXPECT_EQ(Call(ts_get_reps_completed, three).Real(), 3);
  EXPECT_EQ(Call(ts_get_time_remaining, three).Real(), 0);
  // Starting a stopped source again gives it its full repetitions and a full period: from frame 22
  // the next firing is at 24.
  Call(ts_start, three);
  EXPECT_EQ(Call(ts_get_reps_remaining, three).Real(), 3);
  EXPECT_EQ(Call(ts_get_time_remaining, three).Real(), 2);
  EXPECT_EQ(Frames(2), (Notes{"rep@24"}));
  TimeSource_FreeAll();

  // A new source waits for time_source_start; reconfiguring puts it back to its first state.
  const Value idle = Call(ts_create, 0.0, 1.0, 1.0, script::Method(qvl_Script_ts_fire), Tag("idle"));
  EXPECT_EQ(Call(ts_get_state, idle).Real(), kTimeSourceInitial);
  // These are frames 25 to 27. They must not count towards the period, so the start that follows
  // fires at 28, one full period later.
  EXPECT_TRUE(Frames(3).empty());
  Call(ts_start, idle);
  EXPECT_EQ(Frames(1), (Notes{"idle@28"}));
  // The new settings are a period of 2 frames and 2 repetitions. After the start at frame 28 that
  // gives firings at 30 and 32.
  Call(ts_reconfigure, idle, 2.0, 1.0, script::Method(qvl_Script_ts_fire), Tag("again"), 2.0);
  EXPECT_EQ(Call(ts_get_state, idle).Real(), kTimeSourceInitial);
  Call(ts_start, idle);
  EXPECT_EQ(Frames(4), (Notes{"again@30", "again@32"}));
}

TEST_F(TimeSourceTest, PausingTheGameRootPausesOnlyItsSources) {
  const int32_t game = Started(1, 2, 1, "game", -1);
  Started(0, 2, 1, "global", -1);
  // The game source was created first, yet the global one is noted first, so the order comes from
  // the roots and not from creation.
  EXPECT_EQ(Frames(2), (Notes{"global@2", "game@2"})) << "root 0 ticks before root 1";
  Call(ts_pause, 1.0);
  EXPECT_EQ(Call(ts_get_state, 1.0).Real(), kTimeSourcePaused);
  // The source itself was never paused; it reports the state of its paused parent.
  EXPECT_EQ(Call(ts_get_state, game).Real(), kTimeSourcePaused);
  EXPECT_EQ(Frames(4), (Notes{"global@4", "global@6"}));
  Call(ts_resume, 1.0);
  // The game source fired at frame 2 and counted nothing during frames 3 to 6. After the resume it
  // needs its whole period of 2 frames, 7 and 8.
  EXPECT_EQ(Frames(2), (Notes{"global@8", "game@8"}));

  // The game root counts delta_time, not the frame feed.
  TimeSource_FreeAll();
  // The period is 50,000 microseconds. A frame feed of 60,000 with a zero delta must not fire it,
  // while a delta of 60,000 must.
  Started(1, 0.05, 0, "delta", 1);
  g_DeltaTime = 0;
  g_notes.clear();
  TimeSource_FrameElapsed(60000);
  Events_TimeSources();
  EXPECT_TRUE(g_notes.empty());
  g_DeltaTime = 60000;
  Events_TimeSources();
  ASSERT_EQ(g_notes.size(), 1u);
}

TEST_F(TimeSourceTest, RemovalFromCallbacksAndCallLater) {
  const Value id = Call(ts_create, 0.0, 1.0, 1.0, script::Method(qvl_Script_ts_destroy_self), Tag("x"), -1.0);
  {
    // The arguments array is the id itself: reconfigure with it once it is known.
    Value args;
    RValue_MakeArray(args.Raw());
    script::At(args, 0) = id;
    // The id exists only after creation, so the source is first made with a placeholder argument
    // and then given its own id. Reconfiguring also returns it to its initial state, so the start
    // has to come after this.
    Call(ts_reconfigure, id, 1.0, 1.0, script::Method(qvl_Script_ts_destroy_self), args, -1.0);
    Call(ts_start, id);
  }
  GC_Collect(4);  // the callback and its arguments live only in the source
  EXPECT_EQ(Frames(1), (Notes{"destroying@1"}));
  // The source repeats forever, so only the destroy call in its callback can have emptied the
  // root.
  EXPECT_TRUE(TimeSource_GetRoot(0)->m_children.empty()) << "removed in the same tick";
  EXPECT_FALSE(Call(ts_exists, id).Bool());

  const Value once = Call(ts_call_later, 2.0, 1.0, script::Method(qvl_Script_ts_fire));
  EXPECT_FALSE(Call(ts_exists, once).Bool()) << "call_later sources are not time_source ids";
  // One frame has passed, so a delay of 2 frames ends at frame 3. No arguments are passed on,
  // which leaves the tag before the @ empty.
  EXPECT_EQ(Frames(3), (Notes{"@3"}));
  // call_later sources hang under root 2, and a single call is removed once it has run.
  EXPECT_TRUE(TimeSource_GetRoot(2)->m_children.empty());

  // The last argument makes the call repeat, so it runs in each frame until call_cancel.
  const Value loop = Call(ts_call_later, 1.0, 1.0, script::Method(qvl_Script_ts_fire), true);
  EXPECT_EQ(Frames(2), (Notes{"@5", "@6"}));
  Call(ts_call_cancel, loop);
  EXPECT_TRUE(Frames(2).empty());

  const int32_t plain = Started(0, 5, 1, "plain", 1);
  debug.text.clear();
  Call(ts_call_cancel, plain);
  EXPECT_EQ(debug.text, "Error: Index " + std::to_string(plain) + " does not correspond to an existing time source\n");
  // The refused cancel has left the source in place; call_cancel does not act on ids from
  // time_source_create.
  EXPECT_EQ(TimeSource_CountScriptSources(), 1);
}

TEST_F(TimeSourceTest, DestroyRulesAndConsoleMessages) {
  const int32_t parent = Started(1, 5, 1, "parent", -1);
  const int32_t child = Started(parent, 5, 1, "child", -1);
  Started(1, 5, 1, "other", -1);
  const Value children = Call(ts_get_children, 1.0);
  // The ids are handed out in sequence: parent, child, other. The second child of the game root is
  // therefore parent + 2, and the source between them belongs to parent.
  EXPECT_EQ(script::At(const_cast<Value&>(children), 1).Get().Real(), parent + 2);
  EXPECT_EQ(Call(ts_get_children, double(parent)).Raw()->pRefArray->m_length, 1);

  struct Case {
    const script::Function* builtin;
    double id;
    std::string want;
  };
  // These calls report to the console and return instead of throwing. In the last two rows root 2
  // is hidden from scripts, while root 1 is known but has no period: both answer undefined, only
  // the first with a message.
  const Case cases[] = {
      {&ts_destroy, 1, "Error: Cannot destroy a built-in time source\n"},
      {&ts_destroy, double(parent),
       "Error: Cannot destroy the time source (index " + std::to_string(parent) +
           ") until its children have been destroyed\n"},
      {&ts_destroy, 99, "Error: Index 99 does not correspond to an existing time source\n"},
      {&ts_stop, 1, "Error: Cannot stop a built-in time source\n"},
      {&ts_reset, 0, "Error: Cannot reset a built-in time source\n"},
      {&ts_start, 0, "Error: Cannot change the state of a stateless built-in time source\n"},
      {&ts_pause, 0, "Error: Cannot change the state of a stateless built-in time source\n"},
      {&ts_get_period, 2, "Error: Index 2 does not correspond to an existing time source\n"},
      {&ts_get_period, 1, ""},
  };
  for (const Case& c : cases) {
    debug.text.clear();
    const Value r = Call(*c.builtin, c.id);
    EXPECT_EQ(debug.text, c.want) << c.builtin->name << "(" << c.id << ")";
    if (c.builtin == &ts_get_period) {
      EXPECT_EQ(r.Kind(), uint32_t(kKindUndefined));
    }
  }
  // The refused destroy calls in the table must have removed nothing.
  EXPECT_TRUE(Call(ts_exists, double(child)).Bool());
  // The extra true asks for the whole tree. It lifts the refusal for sources with children, and on
  // a root it takes the children only.
  Call(ts_destroy, 1.0, true);
  EXPECT_TRUE(TimeSource_GetRoot(1)->m_children.empty()) << "the tree under the game root goes, the root stays";
  EXPECT_TRUE(Call(ts_exists, 1.0).Bool());
  // The conversion is 60 divided by the argument: 60 / 0.5 is 120, and dividing by 0 gives
  // infinity.
  EXPECT_EQ(Call(ts_to_bpm, 0.5).Real(), 120);
  EXPECT_EQ(Call(ts_to_seconds, 0.0).Real(), std::numeric_limits<double>::infinity());
}

TEST_F(TimeSourceTest, ConfigurationErrorsFromScripts) {
  const Value fire = script::Method(qvl_Script_ts_fire);
  // Each call is stored unexecuted, because it throws; ErrorOf runs it and returns the message.
  struct Case {
    std::function<Value()> call;
    const char* want;
  };
  const Case cases[] = {
      {[&] { return Call(ts_create, 0.0, 1.0, 1.0); }, "time_source_create: 4-7 arguments are required"},
      {[&] { return Call(ts_create, 0.0, 1.0, 5.0, fire); }, "Illegal time source unit type: 5"},
      {[&] { return Call(ts_create, 0.0, 1.0, 0.0, "text"); }, "Time source callback must be a method or function"},
      {[&] { return Call(ts_create, 0.0, 1.0, 0.0, fire, 5.0); }, "Time source callback arguments must be an array"},
      {[&] { return Call(ts_create, 0.0, 1.0, 0.0, fire, Tag("x"), 0.0); }, "Illegal time source repetition value: 0"},
      {[&] { return Call(ts_create, 0.0, 1.0, 0.0, fire, Tag("x"), -2.0); }, "Illegal time source repetition value: -2"},
      {[&] { return Call(ts_create, 0.0, 1.0, 0.0, fire, Tag("x"), 1.0, 2.0); }, "Illegal time source expiry type: 2"},
      {[&] { return Call(ts_reconfigure, 1.0, 1.0, 0.0); }, "time_source_reconfigure: 4-7 arguments are required"},
      {[&] { return Call(ts_call_later, 1.0, 3.0, fire); }, "Illegal time source unit type: 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(testing_core::ErrorOf(c.call), c.want);
  EXPECT_EQ(TimeSource_CountScriptSources(), 0) << "a refused configuration creates nothing";
  debug.text.clear();
  // An unknown parent is not a script error: the call prints to the console and returns -1, so it
  // is tested apart from the table.
  EXPECT_EQ(Call(ts_create, 42.0, 1.0, 0.0, fire).Real(), -1);
  EXPECT_EQ(debug.text, "Error: Index 42 does not correspond to an existing time source\n");
}

}  // namespace
