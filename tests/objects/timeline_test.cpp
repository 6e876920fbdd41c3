// Timelines: the TMLN chunk written by the packer and read back, moments run by the timeline step in
// each direction and when looping, and the timeline builtins called from compiled scripts.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/GameData_Chunks.h"
#include "datapack/Manifest.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "objects_fixture.h"

namespace {

using namespace testing_objects;
using script::Value;

script::Function tl_note("test_note");
script::Function tl_add("timeline_add");
script::Function tl_delete("timeline_delete");
script::Function tl_exists("timeline_exists");
script::Function tl_get_name("timeline_get_name");
script::Function tl_size("timeline_size");
script::Function tl_max_moment("timeline_max_moment");
script::Function tl_moment_add_script("timeline_moment_add_script");
script::Function tl_moment_clear("timeline_moment_clear");
script::Function tl_clear("timeline_clear");

// A moment's action notes that it ran; event_number then holds the moment's time.
QVL_EVENT(tl_moment, Other, 0) {
  QVL_FRAME;
  script::Call(self, other, tl_note, "moment");
}
// Moves the timeline on by itself: the step must keep the position it set.
QVL_EVENT(tl_jump, Other, 0) {
  QVL_FRAME;
  script::Call(self, other, tl_note, "jump");
  // Written through the builtin variable, as a script would do it. The value 15 differs from the
  // 11 that a step of speed 1 from 10 would reach.
  script::Builtin(self, NameIdRecord{"timeline_position", BuiltinVar_Find("timeline_position")}) = 15.0;
}
QVL_SCRIPT(tl_script_a) {
  QVL_FRAME;
  script::Call(self, other, tl_note, "script a");
  return result;
}
QVL_SCRIPT(tl_script_b) {
  QVL_FRAME;
  script::Call(self, other, tl_note, "script b");
  return result;
}
// A moment that deletes the timeline it belongs to (its index is in the first argument of the test).
QVL_SCRIPT(tl_self_delete) {
  QVL_FRAME;
  script::Call(self, other, tl_note, "self delete");
  // The index is fixed at 0, so a test using this script must create its timeline in the first
  // slot.
  script::Call(self, other, tl_delete, 0.0);
  return result;
}

// No test has a timeline 99, so the delete throws and the moment ends in an error.
QVL_SCRIPT(tl_fail) {
  QVL_FRAME;
  script::Call(self, other, tl_delete, 99.0);
  return result;
}

class TimelineTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    // The names have to be registered before a test runs, since B and tl_jump look variables up by
    // name.
    BuiltinVar_ClearTable();
    BuiltinVar_RegisterInstanceVariables();
    BuiltinVar_RegisterGlobalVariables();
    TimeLine_Init();
    // This gives object index 0, which each Create(0) in the tests depends on.
    ASSERT_TRUE(LoadObjects({Object("obj_a")}));
  }
  void TearDown() override {
    TimeLine_Free();
    BuiltinVar_Free();
    ObjectsTest::TearDown();
  }

  static datapack::TimelineInfo Line(const char* name, std::vector<int32_t> times, const char* action = "qvl_Object_tl_moment_Other_0") {
    datapack::TimelineInfo t;
    t.name = name;
    // The flag says that the moment has an action; the empty timeline in the chunk test passes
    // false with code 0.
    for (int32_t time : times) t.moments.push_back({time, Code(action), true});
    return t;
  }

  bool LoadTimelines(const std::vector<std::optional<datapack::TimelineInfo>>& timelines) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "timelines";
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::WriteTimelines(form.Add("TMLN"), timelines);
    // The strings are added last, after the chunks whose names they hold have been written.
    form.AddStrings();
    // The image is kept in the fixture so that a test can alter its bytes after a good load and
    // load it again.
    timelineImage_ = form.Build();
    uint32_t size = 0;
    uint8_t* data = ChunkAt(timelineImage_, "TMLN", &size);
    return TimeLine_Load(data, size, GameDataImage{timelineImage_.data(), timelineImage_.size()});
  }

  CInstance* Runner(int32_t timeline, float position, float speed, bool loop) {
    CInstance* i = Create(0);
    i->SetTimelineIndex(timeline);
    i->SetTimelinePosition(position);
    i->SetTimelineSpeed(speed);
    // A position and speed alone do nothing; the step only moves instances with the running flag.
    // Tests clear that flag when they are done with a runner.
    i->m_Instflags |= kInstTimelineRunning | (loop ? kInstTimelineLoops : 0);
    return i;
  }

  static script::Builtin B(TdObjectBase* self, const char* name) {
    return script::Builtin(self, NameIdRecord{name, BuiltinVar_Find(name)});
  }

  // Runs the step n times; each run moment as "tag:time@step" (steps counted from 1).
  static std::vector<std::string> Steps(int n) {
    std::vector<std::string> out;
    for (int step = 1; step <= n; ++step) {
      // Cleared before each step, so a note carries the number of the step that produced it.
      g_notes.clear();
      TimeLine_StepAll();
      for (const Note& note : g_notes)
        out.push_back(note.tag + ":" + std::to_string(note.eventNumber) + "@" + std::to_string(step));
    }
    return out;
  }

  std::vector<uint8_t> timelineImage_;
};

TEST_F(TimelineTest, ChunkRoundTripAndDamagedData) {
  datapack::TimelineInfo empty;
  empty.name = "tl_empty";
  empty.moments.push_back({5, 0, false});
  ASSERT_TRUE(LoadTimelines({Line("tl_a", {0, 10, 20}), std::nullopt, empty}));
  EXPECT_EQ(TimeLine_Count(), 2) << "the empty slot is no timeline";
  EXPECT_STREQ(TimeLine_GetName(0), "tl_a");
  EXPECT_STREQ(TimeLine_GetName(1), "<undefined>");
  EXPECT_FALSE(TimeLine_Exists(1));
  // The empty slot still takes index 1, so the third entry keeps index 2.
  EXPECT_EQ(TimeLine_FindByName("tl_empty"), 2);
  const CTimeLine* a = TimeLine_Find(0);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->GetMomentCount(), 3);
  EXPECT_EQ(a->GetMomentTime(2), 20);
  EXPECT_NE(a->GetEvent(1), 0u);
  EXPECT_EQ(reinterpret_cast<CEvent*>(TimeLine_Find(2)->GetEvent(0))->m_code, nullptr)
      << "an empty action list gives an action without code";

  // Moments out of order and a moment table past the file are load errors, not crashes.
  GameData_ClearLoadErrors();
  // Time 0 after time 10 breaks the rule that moments ascend.
  EXPECT_FALSE(LoadTimelines({Line("tl_bad", {10, 0})}));
  EXPECT_NE(std::string(GameData_LastLoadError()).find("out of order"), std::string::npos) << GameData_LastLoadError();
  // A valid image is loaded first, so that the changed count below is the only thing wrong with
  // it.
  ASSERT_TRUE(LoadTimelines({Line("tl_cut", {0, 1, 2})}));
  uint32_t size = 0;
  uint8_t* data = ChunkAt(timelineImage_, "TMLN", &size);
  // The chunk begins with the number of timelines, followed by their offsets from the start of the
  // image. The word at data + 4 is therefore the first record, whose second word is its moment
  // count.
  const uint32_t record = GameData_ReadU32(data + 4);
  GameData_WriteU32(timelineImage_.data() + record + 4, 0x10000000);  // moment count
  GameData_ClearLoadErrors();
  EXPECT_FALSE(TimeLine_Load(data, size, GameDataImage{timelineImage_.data(), timelineImage_.size()}));
  // One bad count must give one error, not one for each moment it claims.
  EXPECT_EQ(GameData_LoadErrorCount(), 1u);
  GameData_ClearLoadErrors();
}

TEST_F(TimelineTest, ManifestTimelinesPackIntoTheChunk) {
  const char* json = R"({"header": {"name": "g"}, "code": ["qvl_Object_tl_moment_Other_0"],
    "timelines": [{"name": "tl_m", "moments": [{"time": 3, "code": "qvl_Object_tl_moment_Other_0"}]}, null]})";
  datapack::GameDescription game;
  std::string error;
  ASSERT_TRUE(datapack::ParseManifest(json, &game, &error)) << error;
  ASSERT_TRUE(game.timelines.has_value());
  // The null entry is kept as an empty slot, so the indexes of later timelines would not shift.
  ASSERT_EQ(game.timelines->size(), 2u);
  EXPECT_EQ((*game.timelines)[0]->moments[0].time, 3);
  std::vector<uint8_t> image = datapack::BuildGameData(game);
  uint32_t size = 0;
  uint8_t* data = ChunkAt(image, "TMLN", &size);
  ASSERT_TRUE(TimeLine_Load(data, size, GameDataImage{image.data(), image.size()}));
  EXPECT_STREQ(TimeLine_GetName(0), "tl_m");
  EXPECT_EQ(TimeLine_Find(0)->GetMomentTime(0), 3);

  // The manifest parser refuses descending times itself, before anything is packed, and its
  // message names the exact entry.
  EXPECT_FALSE(datapack::ParseManifest(
      R"({"header": {}, "code": ["c"], "timelines": [{"name": "t", "moments": [{"time": 2, "code": "c"}, {"time": 1, "code": "c"}]}]})",
      &game, &error));
  EXPECT_EQ(error, "timelines[0].moments[1].time: moment times must ascend");
  EXPECT_FALSE(datapack::ParseManifest(
      R"({"header": {}, "timelines": [{"name": "t", "moments": [{"time": 2, "code": "missing"}]}]})", &game, &error));
  EXPECT_EQ(error, "timelines[0].moments[0].code: \"missing\" is not in \"code\"");
}

TEST_F(TimelineTest, MomentsRunAtExactStepsInEachDirection) {
  struct Case {
    const char* what;
    std::vector<int32_t> times;
    float position, speed;
    bool loop;
    int steps;
    std::vector<std::string> want;
  };
  // Going forwards a step covers the range from the old position up to, but not including, the new
  // one. With speed 1, step 11 goes from 10 to 11 and runs moment 10. With speed 2.5, step 1
  // covers 0 to 2.5 and runs 0, 1 and 2; step 2 reaches 5 and runs 3 and 4. When looping, step 21
  // ends past the last moment, so step 22 begins again at the other end.
  const Case cases[] = {
      {"forwards", {0, 10, 20}, 0, 1, false, 25, {"moment:0@1", "moment:10@11", "moment:20@21"}},
      {"forwards looping", {0, 10, 20}, 0, 1, true, 43,
       {"moment:0@1", "moment:10@11", "moment:20@21", "moment:0@22", "moment:10@32", "moment:20@42", "moment:0@43"}},
      {"backwards", {0, 10, 20}, 20, -1, false, 25, {"moment:20@1", "moment:10@11", "moment:0@21"}},
      {"backwards looping", {0, 10, 20}, 20, -1, true, 22,
       {"moment:20@1", "moment:10@11", "moment:0@21", "moment:20@22"}},
      {"speed 2.5 runs each moment once", {0, 1, 2, 3, 4}, 0, 2.5f, false, 3,
       {"moment:0@1", "moment:1@1", "moment:2@1", "moment:3@2", "moment:4@2"}},
  };
  for (const Case& c : cases) {
    // Each row starts with an empty table, so its timeline is index 0 for the runner.
    TimeLine_Init();
    ASSERT_TRUE(LoadTimelines({Line("tl", c.times)}));
    CInstance* i = Runner(0, c.position, c.speed, c.loop);
    EXPECT_EQ(Steps(c.steps), c.want) << c.what;
    EXPECT_EQ(g_ErrorContext.eventType, 0) << "the event state comes back after each moment";
    // The instance outlives its row. Left running, it would add its own notes to the steps of the
    // next row.
    i->m_Instflags &= ~kInstTimelineRunning;
  }
}

TEST_F(TimelineTest, PositionWrittenByScriptsAndSpeedZero) {
  ASSERT_TRUE(LoadTimelines({Line("tl", {0, 10, 20}), Line("tl_jump", {10}, "qvl_Object_tl_jump_Other_0")}));
  // Speed 0: nothing runs until the position is moved, then the moments passed over run.
  CInstance* still = Runner(0, 0, 0, false);
  // The position stays on moment 0, but a step that covers no distance runs nothing, not even the
  // moment it stands on.
  EXPECT_TRUE(Steps(2).empty());
  B(still, "timeline_position") = 10.0;
  // The write moved the position from 0 to 10. Moment 0 was passed and runs; moment 10 is the open
  // end of the range and does not.
  EXPECT_EQ(Steps(1), std::vector<std::string>{"moment:0@1"});
  still->m_Instflags &= ~kInstTimelineRunning;

  // A moment that sets the position keeps it.
  CInstance* jumper = Runner(1, 10, 1, false);
  EXPECT_EQ(Steps(1), std::vector<std::string>{"jump:10@1"});
  // The step must not overwrite the script's 15 with its own result of 11. The next step then goes
  // on from 15 to 16, past the only moment.
  EXPECT_EQ(B(jumper, "timeline_position").Get().Real(), 15);
  EXPECT_EQ(Steps(1), std::vector<std::string>{});
  EXPECT_EQ(B(jumper, "timeline_position").Get().Real(), 16);
}

TEST_F(TimelineTest, BuiltinsFromScripts) {
  TdObjectBase* self = Create(0);
  const Value index = script::Call(self, self, tl_add);
  EXPECT_EQ(index.Real(), 0);
  EXPECT_STREQ(script::Call(self, self, tl_get_name, index).Text(), "__newtimeline0");
  const int32_t a = QVL_ENTRY(tl_script_a).Id(), b = QVL_ENTRY(tl_script_b).Id();
  // Time 5 is added before time 1 to show that the timeline keeps its moments in order of time,
  // whatever the order of the calls. The script may be given by its id or as a method.
  script::Call(self, self, tl_moment_add_script, index, 5.0, Value(b));
  script::Call(self, self, tl_moment_add_script, index, 1.0, script::Method(qvl_Script_tl_script_a));
  script::Call(self, self, tl_moment_add_script, index, 5.0, Value(a));  // replaces the action at 5
  EXPECT_EQ(script::Call(self, self, tl_size, index).Real(), 2);
  EXPECT_EQ(script::Call(self, self, tl_max_moment, index).Real(), 5);
  CInstance* r = Runner(0, 0, 1, false);
  // Starting at 0 with speed 1, step 2 covers 1 to 2 and step 6 covers 5 to 6. Script b is not
  // noted, since its action at 5 was replaced.
  EXPECT_EQ(Steps(6), (std::vector<std::string>{"script a:1@2", "script a:5@6"}));
  r->m_Instflags &= ~kInstTimelineRunning;

  script::Call(self, self, tl_moment_clear, index, 1.0);
  EXPECT_EQ(script::Call(self, self, tl_size, index).Real(), 2) << "the count stays; the last moment loses its action";
  EXPECT_EQ(TimeLine_Find(0)->GetEvent(1), 0u);
  script::Call(self, self, tl_clear, index);
  EXPECT_EQ(script::Call(self, self, tl_max_moment, index).Real(), 0) << "an empty timeline";
  // For an unknown index the queries answer -1, while the delete below throws.
  EXPECT_EQ(script::Call(self, self, tl_size, 9.0).Real(), -1);
  EXPECT_EQ(script::Call(self, self, tl_max_moment, 9.0).Real(), -1);

  EXPECT_EQ(testing_core::ErrorOf([&] { script::Call(self, self, tl_delete, 9.0); }),
            "Trying to delete non-existing timeline.");

  // A moment runs as event type 100000 of its timeline at its time; an error names both.
  script::Call(self, self, tl_moment_add_script, index, 7.0, Value(QVL_ENTRY(tl_script_b).Id()));
  g_notes.clear();
  // The arguments after the two instances are the timeline index and the position of the moment in
  // its list. The timeline was cleared, so the moment at time 7 is entry 0.
  TimeLine_ExecuteMoment(r, r, 0, 0);
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(NoteText(g_notes[0]), "script b@" + std::to_string(r->m_id) + "/0:100000,7");
  script::Call(self, self, tl_moment_add_script, index, 7.0, Value(QVL_ENTRY(tl_fail).Id()));
  std::string header;
  // The test needs the long message of the exception. If nothing is thrown, header stays empty and
  // the search below fails.
  try {
    TimeLine_ExecuteMoment(r, r, 0, 0);
  } catch (const TdQVLException& e) {
    header = e.Details()->longMessage;
  }
  EXPECT_NE(header.find("at time step7\nof time line __newtimeline0:"), std::string::npos) << header;
  EXPECT_EQ(g_ErrorContext.eventType, 0) << "the event state comes back when the moment throws";
}

// Deleting a timeline leaves its slot empty: an instance running a later timeline keeps running it.
TEST_F(TimelineTest, DeletingKeepsTheIndexesOfOtherTimelines) {
  ASSERT_TRUE(LoadTimelines({Line("tl_0", {0}), Line("tl_1", {0}), Line("tl_2", {0, 3})}));
  TdObjectBase* self = Create(0);
  CInstance* r = Runner(2, 0, 1, false);
  EXPECT_EQ(script::Call(self, self, tl_delete, 1.0).Real(), 1);
  EXPECT_EQ(TimeLine_Count(), 2);
  EXPECT_EQ(script::Call(self, self, tl_exists, 1.0).Real(), 0);
  EXPECT_STREQ(script::Call(self, self, tl_get_name, 2.0).Text(), "tl_2");
  // The runner's timeline is index 2, whose moments at 0 and 3 run in steps 1 and 4 at speed 1, as
  // if nothing had been deleted.
  EXPECT_EQ(Steps(4), (std::vector<std::string>{"moment:0@1", "moment:3@4"}));
  EXPECT_EQ(B(r, "timeline_index").Get().Real(), 2);
  // The freed slot 1 is not used again, so an instance still holding index 1 cannot pick up an
  // unrelated timeline.
  EXPECT_EQ(script::Call(self, self, tl_add).Real(), 3) << "new timelines take the next index";

  // A moment may delete its own timeline while it runs.
  TimeLine_Init();
  EXPECT_EQ(script::Call(self, self, tl_add).Real(), 0);
  script::Call(self, self, tl_moment_add_script, 0.0, 0.0, Value(QVL_ENTRY(tl_self_delete).Id()));
  script::Call(self, self, tl_moment_add_script, 0.0, 1.0, Value(QVL_ENTRY(tl_script_a).Id()));
  r->SetTimelineIndex(0);
  r->SetTimelinePosition(0);
  // At speed 2 the first step covers both moments, 0 and 1. Script a would run in that same step
  // if the pass went on after its timeline was deleted, so its absence shows that the pass stops.
  r->SetTimelineSpeed(2);
  EXPECT_EQ(Steps(2), std::vector<std::string>{"self delete:0@1"});
  EXPECT_FALSE(TimeLine_Exists(0));
}

}  // namespace
