// Touch gestures: the recognisers as tables of frames over the device tables and the test clock
// (tap, hold, drag, flick, double tap with tap counting on and off, pinch, rotate across angle 0),
// the event_data maps read by compiled test objects, instance before global delivery, late
// instances, the settings builtins, the mended divisions, and the left button through SDL events.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "core/Timing.h"
#include "core/Variable_BuiltIn.h"
#include "core/script_values.h"
#include "input/Gesture_Main.h"
#include "input_fixture.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "library/Function_Data_Structures.h"
#include "objects/Event_Passes.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "platform/clock.h"
#include "testing/test_clock.h"

namespace {
namespace gesture_test {

using testing_input::InputTest;
using testing_objects::Handler;

// Step() adds this many microseconds unless a row gives its own. Ten frames make 166670, the first
// multiple past the default drag time of 160000 (nine make 150003), so time limits are crossed on
// a known frame.
constexpr int64_t kFrame = 16667;  // one frame at 60 per second

using GestureClock = testing_clock::TestClock;

// ---- compiled test objects ----
QVL_FUNCTION(ds_map_find_value);
// The handlers below hand their tag, the event_data map and one value read from it to this script
// function. The tests then read the notes back through g_gnotes.
script::Function f_gnote("test_gesture_note");
script::Function f_gcreate("test_create");
// One-shot request: the next local tap handler clears it and creates an instance of object 1, so a
// test can add a receiver in the middle of event delivery.
bool g_spawnOnTap = false;
using testing_input::GestureNote;
std::vector<GestureNote>& g_gnotes = testing_input::g_gestureNotes;

// Reads event_data by name, the way a script does, so the name must already be in the builtin
// table; SetUp registers it. Outside an event the value is -1.
script::Value EventData(TdObjectBase* self) {
  return script::Builtin(self, NameIdRecord{"event_data", BuiltinVar_Find("event_data")}).Get();
}

// Defines one handler that notes "G" plus the subtype, the map and the value under `key`. The tag
// does not name the object, so two objects that handle the same subtype can be told apart only by
// the id in the note's self.
#define GESTURE_EVENT(object, n, key)                                                         \
  QVL_EVENT(object, Gesture, n) {                                                             \
    QVL_FRAME;                                                                                \
    script::Value data = EventData(self);                                                     \
    script::Call(self, other, f_gnote, "G" #n, data, script::Call(self, other, fn_ds_map_find_value, data, key)); \
  }
// The key of each row decides which number a test sees in GestureNote::read: G2=12 is a drag start
// whose rawstartposX is 12, G5=50 a flick whose rawposX is 50.
GESTURE_EVENT(obj_g, 1, "touch")
GESTURE_EVENT(obj_g, 2, "rawstartposX")
GESTURE_EVENT(obj_g, 3, "rawposX")
GESTURE_EVENT(obj_g, 4, "isflick")
GESTURE_EVENT(obj_g, 5, "rawposX")
GESTURE_EVENT(obj_g, 6, "absolutescale")
GESTURE_EVENT(obj_g, 7, "relativescale")
GESTURE_EVENT(obj_g, 8, "relativescale")
GESTURE_EVENT(obj_g, 9, "absolutescale")
GESTURE_EVENT(obj_g, 10, "absoluteangle")
GESTURE_EVENT(obj_g, 11, "relativeangle")
GESTURE_EVENT(obj_g, 12, "absoluteangle")
GESTURE_EVENT(obj_g, 64, "tapcount")
GESTURE_EVENT(obj_g_glob, 64, "tapcount")
GESTURE_EVENT(obj_g_glob, 65, "gesture")
QVL_EVENT(obj_g, Gesture, 0) {
  QVL_FRAME;
  script::Value data = EventData(self);
  script::Call(self, other, f_gnote, "G0", data, script::Call(self, other, fn_ds_map_find_value, data, "tapcount"));
  // The note is written before the creation, and the flag is cleared first, so a single tap makes
  // at most one instance even if several instances receive the event.
  if (g_spawnOnTap) {
    g_spawnOnTap = false;
    script::Call(self, other, f_gcreate, 1.0);
  }
}

// The kinds as the tables write them.
const char* const kNames[] = {"tap",      "doubletap",   "dragstart", "dragging", "dragend",
                              "flick",    "pinchstart",  "pinchin",   "pinchout", "pinchend",
                              "rotatestart", "rotating", "rotateend"};

// Gives NAN when the map is gone or lacks the key. NAN equals nothing, itself included, so a
// missing key fails an EXPECT_EQ instead of passing as 0. The lock is held until the value has
// been read, because the entry belongs to the map.
double MapValue(int32_t map, const char* key) {
  DsLock lock;
  CDS_Map* m = DsMap_Get(map);
  if (m == nullptr) return NAN;
  script::Value k(key);
  DsMapEntry* e = m->Find(k.Raw());
  return e != nullptr ? RValue_ToReal(&e->value) : NAN;
}
// Returns -1 for an id that names no map, which keeps a freed map apart from an empty one of size
// 0.
int32_t MapSize(int32_t map) {
  DsLock lock;
  CDS_Map* m = DsMap_Get(map);
  return m != nullptr ? m->Size() : -1;
}

// Drives the gesture step without a window: it writes the touch state straight into g_IO, moves
// the test clock by hand and reads the posted records. Object 0 is obj_g, with handlers for the
// local subtypes 0 to 12 and the global tap; object 1 is obj_g_glob, with only the global tap and
// double tap.
class GestureTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    BuiltinVar_ClearTable();
    BuiltinVar_RegisterInstanceVariables();
    GestureClock::Install({.start = 1000000});
    Gesture_Shutdown();
    // The settings are global and several tests change them, so each test starts from the defaults
    // here and TearDown puts them back.
    g_GestureSettings = GestureSettings{};
    g_gnotes.clear();
    g_spawnOnTap = false;
    std::vector<datapack::ObjectEventInfo> own, global;
    // Subtypes 0 to 12 are the thirteen gesture kinds delivered to the instances under the
    // gesture. The global form of a kind is its number plus 64, so 64 is the global tap and 65 the
    // global double tap.
    for (int n = 0; n <= 12; ++n) {
      names_.push_back("qvl_Object_obj_g_Gesture_" + std::to_string(n));
      own.push_back(Handler(kEventGesture, n, names_.back().c_str()));
    }
    own.push_back(Handler(kEventGesture, 64, "qvl_Object_obj_g_Gesture_64"));
    global.push_back(Handler(kEventGesture, 64, "qvl_Object_obj_g_glob_Gesture_64"));
    global.push_back(Handler(kEventGesture, 65, "qvl_Object_obj_g_glob_Gesture_65"));
    ASSERT_TRUE(LoadObjects({Object("obj_g", -1, own), Object("obj_g_glob", -1, global)}));
    Object_BuildEventLists();
    // The first sprite loaded gets index 0, which Boxed() relies on.
    ASSERT_TRUE(LoadSprites({Sprite("spr_g_box", 64, 64)}));
    ASSERT_TRUE(GameData_Header().secondGeneration);
  }
  // Gesture state goes first, while the objects still exist, and the base fixture goes last. The
  // clock is handed back before Timing_Init, so that timing starts again from the platform's clock
  // and not from the test counter.
  void TearDown() override {
    Gesture_Shutdown();
    g_GestureSettings = GestureSettings{};
    g_EventData = -1;
    plat::Clock_SetOps(nullptr);
    Timing_Init();
    BuiltinVar_Free();
    InputTest::TearDown();
  }

  // Without a sprite an instance has no area for a touch to hit. The 64 by 64 sprite makes one at
  // (0, 0) lie under a touch at (20, 20), while one at (500, 500) stays clear of it.
  CInstance* Boxed(int32_t object, float x, float y) {
    CInstance* i = Create(object, x, y);
    i->SetSpriteIndex(0);
    return i;
  }

  // Sets touches from "device:x,y" or "device:up" items separated by ';'.
  static void SetTouches(const std::string& text) {
    // A device that is not named keeps its state, so "" repeats the previous frame and "1:195,100"
    // moves only the second finger. Positions must be whole numbers, since they go through stoi.
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ';')) {
      if (item.empty()) continue;
      const int32_t d = std::stoi(item.substr(0, item.find(':')));
      const std::string rest = item.substr(item.find(':') + 1);
      if (rest == "up") {
        // Only the button changes; the position stays where the last touch left it, so a release
        // happens at the last place touched.
        g_IO.mouseDown[d * kIOMouseButtons] = 0;
        continue;
      }
      g_IO.mouseDown[d * kIOMouseButtons] = 1;
      g_IO.deviceX[d] = std::stoi(rest.substr(0, rest.find(',')));
      g_IO.deviceY[d] = std::stoi(rest.substr(rest.find(',') + 1));
    }
  }
  // The events of this frame's gesture step, with tapcount and isflick in brackets.
  static std::string Posted() {
    // The records and their maps last only until the next gesture step, so a test that needs more
    // than this text has to read them before it calls Step() again.
    std::string out;
    for (const GestureEventRecord& r : Gesture_PendingEvents()) {
      if (!out.empty()) out += ' ';
      // The kind is used directly as an index, so the order of kNames must follow the numbering of
      // the event kinds.
      out += kNames[r.kind];
      if (r.kind == kGestureEventTap) out += "(" + std::to_string(int(MapValue(r.map, "tapcount"))) + ")";
      if (r.kind == kGestureEventDragEnd) out += "(" + std::to_string(int(MapValue(r.map, "isflick"))) + ")";
    }
    return out;
  }
  // One frame: the clock moves on, the touches change, the gesture step runs.
  static std::string Step(const std::string& touches, int64_t micros = kFrame) {
    // The time and the touches have to be in place before Gesture_Update looks at them. With
    // micros = 0 the step sees new touches but no elapsed time, which one row of the table uses
    // for a release.
    GestureClock::counter += micros;
    SetTouches(touches);
    Gesture_Update();
    return Posted();
  }
  // Only clears the button state. The recognisers learn of the release at the next Step(), which
  // is where the end events and taps are posted.
  static void AllUp() {
    for (int32_t d = 0; d < kIOMouseDevices; ++d) g_IO.mouseDown[d * kIOMouseButtons] = 0;
  }

  std::vector<std::string> names_;
};

// One frame: the touches to set, the exact text Posted() must give and the time that passes first.
// Empty touches mean "unchanged", and empty events mean that nothing may be posted.
struct FrameRow {
  std::string touches;
  std::string events;
  int64_t micros = kFrame;
};
// A named run of frames. A null setup runs with the default settings; otherwise setup changes them
// after they have been reset.
struct GestureCase {
  const char* what;
  std::function<void()> setup;
  std::vector<FrameRow> frames;
};

TEST_F(GestureTest, RecognisersFrameByFrame) {
  // 170000 is past the default drag time of 160000 microseconds. In the first case the touch is
  // held for 100000 + 16667 = 116667, which stays below it, so the release is still a tap.
  const int64_t pastDrag = 170000, pastDoubleTap = 110000;
  const GestureCase cases[] = {
      {"a touch released after 0.1 s gives one tap with count 1 in the frame of the release",
       nullptr,
       {{"0:20,20", ""}, {"", "", 100000}, {"0:up", "tap(1)"}, {"", ""}, {"", "", pastDoubleTap}, {"", ""}}},
      {"a touch held still past the drag time: drag start, no dragging until it moves, drag end without flick",
       nullptr,
       {{"0:20,20", ""}, {"", "dragstart", pastDrag}, {"", ""}, {"0:22,20", "dragging"}, {"", ""},
        {"0:up", "dragend(0)"}, {"", ""}}},
      {"a jump longer than the drag distance in one frame starts a drag at once",
       nullptr,
       {{"0:20,20", ""}, {"0:40,20", "dragstart"}, {"0:45,20", "dragging"}, {"", ""}, {"0:up", "dragend(0)"}}},
      {"a drag released while moving faster than the flick speed ends with a flick",
       nullptr,
       {{"0:20,20", ""}, {"0:40,20", "dragstart"}, {"0:60,20", "dragging"}, {"0:up", "dragend(1) flick"}}},
      {"a release seen with no time since the last update has speed 0 (mended: a division by zero)",
       nullptr,
       {{"0:20,20", ""}, {"0:40,20", "dragstart"}, {"0:60,20", "dragging"}, {"0:up", "dragend(0)", 0}}},
      {"two quick taps at one place: taps counted 1 and 2 and one double tap",
       nullptr,
       {{"0:20,20", ""}, {"0:up", "tap(1)"}, {"0:21,20", ""}, {"0:up", "tap(2) doubletap"}, {"", ""},
        {"", "", pastDoubleTap}, {"", ""}}},
      {"three quick taps count 1, 2 and 3 with one double tap",
       nullptr,
       {{"0:20,20", ""}, {"0:up", "tap(1)"}, {"0:20,20", ""}, {"0:up", "tap(2) doubletap"}, {"0:20,20", ""},
        {"0:up", "tap(3)"}}},
      {"a second touch farther than the double-tap distance is a new tap",
       nullptr,
       {{"0:20,20", ""}, {"0:up", "tap(1)"}, {"0:40,20", ""}, {"", ""}, {"0:up", "tap(1)"}}},
      {"a second touch after the double-tap time is a new tap",
       nullptr,
       {{"0:20,20", ""}, {"0:up", "tap(1)"}, {"", "", pastDoubleTap}, {"0:20,20", ""}, {"0:up", "tap(1)"}}},
      {"tap counting off: two quick taps give one double tap and no tap",
       [] { g_GestureSettings.tapCount = false; },
       {{"0:20,20", ""}, {"0:up", ""}, {"0:21,20", ""}, {"0:up", "doubletap"}, {"", "", pastDoubleTap}}},
      {"tap counting off: a single tap is reported once the double-tap time has passed",
       [] { g_GestureSettings.tapCount = false; },
       {{"0:20,20", ""}, {"0:up", ""}, {"", ""}, {"", "tap(1)", pastDoubleTap}, {"", ""}}},
      {"tap counting off: a second touch that turns into a drag reports the first tap, then drags",
       [] { g_GestureSettings.tapCount = false; },
       {{"0:20,20", ""}, {"0:up", ""}, {"0:21,20", ""}, {"0:41,20", "tap(1) dragstart"}, {"0:up", "dragend(1) flick"}}},
      {"two fingers moving apart start a pinch once one has moved 0.1 inch; pinch out, then end on a lift",
       nullptr,
       {{"0:100,100;1:120,100", ""}, {"0:95,100;1:125,100", ""}, {"0:90,100;1:130,100", ""},
        {"0:85,100;1:135,100", "pinchstart"}, {"0:80,100;1:140,100", "pinchout"}, {"", ""},
        {"0:85,100;1:135,100", "pinchin"}, {"1:up", "pinchend tap(1)"}}},
      {"one finger held still while the other moves towards it pinches in",
       nullptr,
       {{"0:100,100;1:200,100", ""}, {"1:195,100", ""}, {"1:190,100", ""}, {"1:185,100", "pinchstart"},
        {"1:180,100", "pinchin"}, {"0:up;1:up", "pinchend tap(1) tap(1)"}}},
      {"fingers moving side by side do not pinch",
       nullptr,
       {{"0:100,100;1:120,100", ""}, {"0:100,105;1:120,105", ""}, {"0:100,110;1:120,110", ""},
        {"0:100,115;1:120,115", ""}}},
  };
  for (const GestureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Recognisers and taps waiting for a second touch would otherwise carry over into the next
    // case, so both the gesture state and the buttons are cleared.
    Gesture_Shutdown();
    AllUp();
    // The reset has to come before setup, or it would wipe out the case's own settings and the
    // previous case's settings would leak in here.
    g_GestureSettings = GestureSettings{};
    if (c.setup) c.setup();
    int frame = 0;
    for (const FrameRow& f : c.frames) EXPECT_EQ(Step(f.touches, f.micros), f.events) << "frame " << frame++;
    AllUp();
  }
}

// Positions of two touches turning about (300, 300) at 200 pixels from the centre; angle 0 of
// the line from the first touch to the second points down the window.
void Turn(double degrees, std::string* touches) {
  // Each touch lies 100 pixels from the centre, 200 from the other. At 0 degrees they are at (300,
  // 200) and (300, 400); at 90 degrees at (200, 300) and (400, 300).
  const double r = degrees * std::numbers::pi / 180.0;
  // Touch positions are whole pixels, so the real angle differs slightly from the one asked for.
  // At -12 degrees the touches are (321, 202) and (279, 398), whose midpoint is still (300, 300).
  const int ax = int(std::lround(300 - 100 * std::sin(r))), ay = int(std::lround(300 - 100 * std::cos(r)));
  const int bx = int(std::lround(300 + 100 * std::sin(r))), by = int(std::lround(300 + 100 * std::cos(r)));
  *touches = "0:" + std::to_string(ax) + "," + std::to_string(ay) + ";1:" + std::to_string(bx) + "," + std::to_string(by);
}

TEST_F(GestureTest, RotateAcrossAngleZeroGivesSmallChangesOfOneSign) {
  g_GestureSettings.dragTime = 10000000;  // keeps the one-finger recognisers out of the picture
  std::string t;
  std::vector<std::string> seen;
  std::vector<int32_t> maps;
  // The line turns from -12 to +12 degrees, one degree a frame, so it passes angle 0 at k = 12.
  for (int k = 0; k <= 24; ++k) {
    Turn(-12.0 + k, &t);
    seen.push_back(Step(t));
    for (const GestureEventRecord& r : Gesture_PendingEvents())
      if (r.kind == kGestureEventRotating) {
        // One degree a frame, blurred by the rounding to pixels, stays between 0 and 3. A change
        // taken across 0 without unwrapping would come out near 360 or negative.
        const double rel = MapValue(r.map, "relativeangle");
        EXPECT_GT(rel, 0.0) << "frame " << k;
        EXPECT_LT(rel, 3.0) << "frame " << k << ": no jump near 360 degrees";
        EXPECT_GT(MapValue(r.map, "absoluteangle"), 0.0);
        EXPECT_EQ(MapSize(r.map), 23);
        EXPECT_EQ(MapValue(r.map, "pivotX"), 300.0);
      }
  }
  // Found once the walk reaches back 0.16 s (ten frames) with more than 5 degrees turned.
  const auto start = std::find(seen.begin(), seen.end(), "rotatestart");
  ASSERT_NE(start, seen.end());
  // Index 11 is the frame at -1 degree, so the crossing of 0 falls among the rotating events
  // checked below and not before the recognition.
  EXPECT_EQ(start - seen.begin(), 11);
  for (auto it = start + 1; it != seen.end(); ++it) EXPECT_EQ(*it, "rotating");
  AllUp();
  EXPECT_EQ(Step(""), "rotateend tap(1) tap(1)") << "the one-finger recognisers kept running beside it";
  // The rotate end is posted ahead of the two taps, so it is the first record. Nothing moved in
  // the last frame, hence a relative angle of 0. The turn stopped at +12 degrees, so a total of 14
  // puts the reference near -2; the tolerance covers the pixel rounding.
  const GestureEventRecord& end = Gesture_PendingEvents().front();
  EXPECT_EQ(MapValue(end.map, "relativeangle"), 0.0);
  EXPECT_NEAR(MapValue(end.map, "absoluteangle"), 14.0, 1.5);
}

TEST_F(GestureTest, RotateDetectionPassesOverCoincidentTouches) {
  // Mended: the angle of a line between two touches at one point is 0/0; such pairs are skipped
  // instead of turning the running sum into NaN, so the turn that follows is still found.
  g_GestureSettings.dragTime = 10000000;
  g_GestureSettings.pinchDistance = 100.0f;  // no pinch from the fingers parting
  // The coincident samples are the oldest the walk reaches when the turn is first found.
  Step("0:300,300;1:300,300");
  // Repeats the coincident pair, so frames 0 and 1 both hold it, and the loop below goes on with
  // frame 2.
  Step("");
  std::string t;
  int found = -1;
  // k is the frame number. Frame 2 stands at 3 degrees and frame 11 at 30, far past the angle
  // needed, so what holds the recognition back is the time the walk must cover. If it is not found
  // by frame 16, found stays -1 and the check fails.
  for (int k = 2; k <= 16 && found < 0; ++k) {
    Turn(3.0 * (k - 1), &t);
    if (Step(t).find("rotatestart") != std::string::npos) found = k;
  }
  EXPECT_EQ(found, 11) << "found once the walk reaches the first frame, 0.16 s back";
}

TEST_F(GestureTest, PinchAndRotateOfOnePairInOneFrameEachWithItsOwnMap) {
  g_GestureSettings.dragTime = 10000000;
  std::string t;
  bool both = false;
  for (int k = 0; k <= 20 && !both; ++k) {
    // Each finger moves outwards by 4 pixels and turns by 2 degrees a frame: from 60 pixels at -10
    // degrees to 140 pixels at 30 degrees. The same pair thus satisfies the pinch and the rotate
    // recogniser.
    const double r = (-10.0 + 2 * k) * std::numbers::pi / 180.0, d = 60 + 4 * k;
    t = "0:" + std::to_string(int(std::lround(300 - d * std::sin(r)))) + "," +
        std::to_string(int(std::lround(300 - d * std::cos(r)))) + ";1:" +
        std::to_string(int(std::lround(300 + d * std::sin(r)))) + "," +
        std::to_string(int(std::lround(300 + d * std::cos(r))));
    Step(t);
    // Reset for every frame, so a pinch in one frame and a rotation in another do not count as
    // both.
    int32_t pinchMap = -1, rotateMap = -1;
    for (const GestureEventRecord& r : Gesture_PendingEvents()) {
      if (r.kind == kGestureEventPinchOut) pinchMap = r.map;
      if (r.kind == kGestureEventRotating) rotateMap = r.map;
    }
    if (pinchMap >= 0 && rotateMap >= 0) {
      both = true;
      // Sharing one map would let the keys of one gesture show up in the event_data of the other.
      EXPECT_NE(pinchMap, rotateMap);
      EXPECT_GT(MapValue(pinchMap, "relativescale"), 1.0);
      EXPECT_GT(MapValue(rotateMap, "relativeangle"), 0.0);
    }
  }
  EXPECT_TRUE(both);
}

TEST_F(GestureTest, EventsRunOnTheInstancesUnderTheGestureThenAsGlobalEvents) {
  CInstance* a = Boxed(0, 0, 0);      // under the taps
  CInstance* far = Boxed(0, 500, 500);  // elsewhere, its object has the global tap too
  CInstance* g = Boxed(1, 500, 0);    // only global events
  // Renders the notes as tag@instance=value and empties the list, so each check sees only what was
  // delivered since the previous one.
  auto log = [] {
    std::vector<std::string> out;
    for (const GestureNote& n : g_gnotes) out.push_back(n.tag + "@" + std::to_string(n.self) + "=" + n.read);
    g_gnotes.clear();
    return out;
  };
  const std::string sa = std::to_string(a->m_id), sf = std::to_string(far->m_id), sg = std::to_string(g->m_id);
  EXPECT_EQ(Step("0:20,20"), "");
  EXPECT_EQ(Step("0:up"), "tap(1)");
  // The local tap comes first, then the global one on the instances of obj_g and after them on
  // those of obj_g_glob. The far instance gets only the global event, as it is not under the
  // touch.
  EXPECT_EQ(log(), (std::vector<std::string>{"G0@" + sa + "=1", "G64@" + sa + "=1", "G64@" + sf + "=1",
                                             "G64@" + sg + "=1"}))
      << "the tap on the instance under it, then the global tap on every instance of both objects";
  const int32_t map = Gesture_PendingEvents().front().map;
  EXPECT_EQ(MapSize(map), 21) << "20 keys and tapcount";
  EXPECT_EQ(g_EventData, -1) << "event_data outside an event";
  EXPECT_EQ(EventData(a).Raw()->val, -1.0);
  // The second tap: an instance made by the tap event misses the global tap of the same record.
  g_spawnOnTap = true;
  Step("0:21,20");
  EXPECT_EQ(Step("0:up"), "tap(2) doubletap");
  std::vector<std::string> seen = log();
  // Four notes for the tap (one local, three global), one for the local double tap and two for the
  // global double tap: on g and on the instance the tap handler made.
  ASSERT_EQ(seen.size(), 7u) << testing::PrintToString(seen);
  EXPECT_EQ(seen[0], "G0@" + sa + "=2");
  EXPECT_EQ(seen[3], "G64@" + sg + "=2") << "the made instance is not among the global receivers";
  EXPECT_EQ(seen[4], "G1@" + sa + "=0");
  EXPECT_EQ(seen[5], "G65@" + sg + "=2") << "the global double tap; its map names recogniser 2 (unknown, tap, double tap)";
  EXPECT_EQ(seen[6].substr(0, 4), "G65@") << "a later record reaches the made instance";
  for (const GestureNote& n : g_gnotes) EXPECT_GE(n.eventData, 0);
  // The next frame's step frees the records and their maps.
  Step("");
  EXPECT_EQ(MapSize(map), -1);
}

TEST_F(GestureTest, EventDataMapsOfDragsPinchesAndFlicks) {
  CInstance* a = Boxed(0, 0, 0);
  Step("0:20,20");
  // The jump of 20 pixels starts the drag. The checks below expect the start point 20 as the
  // position, not the 40 the finger has reached by now.
  EXPECT_EQ(Step("0:40,22"), "dragstart");
  ASSERT_EQ(g_gnotes.size(), 1u);
  EXPECT_EQ(g_gnotes[0].read, "20") << "rawstartposX";
  int32_t map = Gesture_PendingEvents()[0].map;
  EXPECT_EQ(MapSize(map), 20);
  for (const char* key : {"posX", "rawposX", "guiposX", "rawstartposX", "viewstartposX"})
    EXPECT_EQ(MapValue(map, key), 20.0) << key << ": drag start reports its start point";
  EXPECT_EQ(Step("0:50,30"), "dragging");
  map = Gesture_PendingEvents()[0].map;
  // The differences are taken from the previous frame and not from the press: 50 - 40 = 10 across
  // and 30 - 22 = 8 down. The GUI difference is the same because no GUI matrix has been set yet.
  EXPECT_EQ(MapValue(map, "rawposX"), 50.0);
  EXPECT_EQ(MapValue(map, "rawdiffX"), 10.0);
  EXPECT_EQ(MapValue(map, "diffY"), 8.0);
  EXPECT_EQ(MapValue(map, "guidiffY"), 8.0);
  EXPECT_EQ(MapValue(map, "gesture"), MapValue(Gesture_PendingEvents()[0].map, "gesture"));
  // The GUI positions follow the window-to-GUI matrix.
  g_InputNeighbours.guiMatrix = [](float m[16]) {
    for (int k = 0; k < 16; ++k) m[k] = 0;
    // Scales x by 2 and y by 0.5 and moves x by 1, with the translation in element 12. The release
    // at (50, 30) therefore has the GUI position 50 * 2 + 1 = 101 and 30 * 0.5 = 15.
    m[0] = 2;
    m[5] = 0.5f;
    m[10] = m[15] = 1;
    m[12] = 1;
  };
  g_gnotes.clear();
  EXPECT_EQ(Step("0:up"), "dragend(1) flick");
  map = Gesture_PendingEvents()[0].map;
  EXPECT_EQ(MapValue(map, "guiposX"), 101.0);
  EXPECT_EQ(MapValue(map, "guiposY"), 15.0);
  std::vector<std::string> tags;
  for (const GestureNote& n : g_gnotes) tags.push_back(n.tag + "=" + n.read);
  EXPECT_EQ(tags, (std::vector<std::string>{"G4=1", "G5=50"})) << "the drag's targets carry over to the flick";
  (void)a;
}

TEST_F(GestureTest, PinchEventsReachTheInstanceUnderTheMidpoint) {
  Boxed(0, 0, 0);
  std::vector<std::string> frames;
  // Steps under the drag distance, so that only the pinch posts.
  for (const char* t : {"0:10,30;1:30,30", "0:5,30;1:35,30", "0:0,30;1:40,30", "0:0,30;1:48,30", "0:0,30;1:55,30"})
    frames.push_back(Step(t));
  std::vector<std::string> tags;
  for (const GestureNote& n : g_gnotes) tags.push_back(n.tag + "=" + n.read);
  // The fingers are 20, 30, 40, 48 and 55 pixels apart. The start comes at 48 with scale 1, and
  // the last frame gives 55 / 48 = 1.1458, noted as 1.15.
  EXPECT_EQ(tags, (std::vector<std::string>{"G6=1", "G8=1.15"}));
  EXPECT_EQ(MapSize(Gesture_PendingEvents()[0].map), 23);
  // (0 + 48) / 2 = 24 comes from the frame of the pinch start; the current positions would give
  // 27.5. The expected value shows that the midpoint does not follow the fingers.
  EXPECT_EQ(MapValue(Gesture_PendingEvents()[0].map, "midpointX"), 24.0) << "the mean at the first update, kept";
  EXPECT_EQ(MapValue(Gesture_PendingEvents()[0].map, "rawposX2"), 55.0);
  AllUp();
  g_gnotes.clear();
  Step("");
  ASSERT_FALSE(g_gnotes.empty());
  // The end event reports an absolute scale of 1, not the 1.15 reached before. Only the first note
  // is checked, because the lifted fingers can add taps after it.
  EXPECT_EQ(g_gnotes[0].tag + "=" + g_gnotes[0].read, "G9=1");
}

TEST_F(GestureTest, NothingIsRecognisedWithoutGestureObjectsOrWhileTheWindowIsHidden) {
  Boxed(0, 0, 0);
  // A hidden window runs no mouse pass, so no gesture step either.
  g_InputNeighbours.windowVisible = [] { return false; };
  SetTouches("0:20,20");
  // The mouse pass is called instead of Step(), because Step() runs the gesture step directly and
  // would go past the visibility test.
  IO_DispatchMouseEvents();
  SetTouches("0:up");
  IO_DispatchMouseEvents();
  EXPECT_EQ(Gesture_ActiveCount(), 0);
  g_InputNeighbours.windowVisible = IO_Neighbours_Defaults().windowVisible;
  // The count of objects with gesture events is taken once: with none, nothing runs.
  Gesture_Shutdown();
  Object_FreeEventLists();
  Object_BuildEventLists();
  // obj_plain has no events at all, so once the lists are built again the next count finds no
  // object with a gesture handler, and a full press and release leaves no recogniser behind.
  ASSERT_TRUE(LoadObjects({Object("obj_plain")}));
  Object_BuildEventLists();
  EXPECT_EQ(Step("0:20,20"), "");
  EXPECT_EQ(Step("0:up"), "");
  EXPECT_EQ(Gesture_ActiveCount(), 0);
}

TEST_F(GestureTest, SettingsBuiltinsInOrderAndRoundTrips) {
  const char* names[] = {"gesture_drag_time", "gesture_drag_distance", "gesture_flick_speed",
                         "gesture_double_tap_time", "gesture_double_tap_distance", "gesture_pinch_distance",
                         "gesture_pinch_angle_towards", "gesture_pinch_angle_away", "gesture_rotate_time",
                         "gesture_rotate_angle", "gesture_tap_count", "gesture_get_drag_time",
                         "gesture_get_drag_distance", "gesture_get_flick_speed", "gesture_get_double_tap_time",
                         "gesture_get_double_tap_distance", "gesture_get_pinch_distance",
                         "gesture_get_pinch_angle_towards", "gesture_get_pinch_angle_away",
                         "gesture_get_rotate_time", "gesture_get_rotate_angle", "gesture_get_tap_count"};
  int32_t first = -1;
  ASSERT_TRUE(Function_Find("gesture_drag_time", &first));
  // Function ids are handed out in order of registration, so the 22 names must follow one another:
  // 11 setters with one argument, then 11 getters with none, in the same order.
  for (int32_t k = 0; k < 22; ++k) {
    const char* name = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t argc = -1;
    Function_Get(first + k, &name, &routine, &argc);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, names[k]);
    EXPECT_EQ(argc, k < 11 ? 1 : 0) << names[k];
  }
  // Calls a builtin by name, without self or other. The arguments are held by value in args, so
  // the raw pointers stay valid for the whole call.
  auto call = [](const char* name, std::vector<script::Value> args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue*> raw;
    for (script::Value& v : args) raw.push_back(const_cast<RValue*>(v.Raw()));
    script::Value result = script::Value::Undefined();
    Code_CallBuiltin(nullptr, nullptr, result.Raw(), int32_t(raw.size()), id, raw.data());
    return result;
  };
  struct Case {
    const char* set;
    const char* get;
    script::Value value;
    double expected;
  };
  // Times are kept in whole microseconds: 0.0000015 s is 1.5 microseconds, is cut to 1 and reads
  // back as 0.000001. The other settings use values a float holds exactly, so they come back
  // unchanged.
  const Case cases[] = {
      {"gesture_drag_time", "gesture_get_drag_time", script::Value(0.5), 0.5},
      {"gesture_drag_time", "gesture_get_drag_time", script::Value(0.0000015), 0.000001},
      // Mended: seconds beyond the int64 microsecond range clamp to its ends.
      {"gesture_double_tap_time", "gesture_get_double_tap_time", script::Value(1e300), 9223372036854.775807},
      {"gesture_rotate_time", "gesture_get_rotate_time", script::Value(-1e300), -9223372036854.775808},
      {"gesture_drag_distance", "gesture_get_drag_distance", script::Value(0.25), 0.25},
      {"gesture_flick_speed", "gesture_get_flick_speed", script::Value(3.5), 3.5},
      {"gesture_double_tap_distance", "gesture_get_double_tap_distance", script::Value(0.5), 0.5},
      {"gesture_pinch_distance", "gesture_get_pinch_distance", script::Value(0.125), 0.125},
      {"gesture_pinch_angle_towards", "gesture_get_pinch_angle_towards", script::Value(30.0), 30.0},
      {"gesture_pinch_angle_away", "gesture_get_pinch_angle_away", script::Value(60.0), 60.0},
      {"gesture_rotate_angle", "gesture_get_rotate_angle", script::Value(7.5), 7.5},
      {"gesture_tap_count", "gesture_get_tap_count", script::Value(0.0), 0.0},
      {"gesture_tap_count", "gesture_get_tap_count", script::Value(1.0), 1.0},
  };
  for (const Case& c : cases) {
    // The setter must return undefined, and only the getter shows what was stored.
    EXPECT_TRUE(RValue_GetKind(call(c.set, {c.value}).Raw()) == kKindUndefined) << c.set;
    EXPECT_DOUBLE_EQ(call(c.get, {}).Raw()->val, c.expected) << c.set;
  }
  g_GestureSettings = GestureSettings{};
  EXPECT_DOUBLE_EQ(call("gesture_get_drag_time", {}).Raw()->val, 0.16) << "the defaults";
  EXPECT_DOUBLE_EQ(call("gesture_get_flick_speed", {}).Raw()->val, 2.0);
  EXPECT_DOUBLE_EQ(call("gesture_get_tap_count", {}).Raw()->val, 1.0);
  // The global form adds 64, so 5 becomes 69. The kinds run from 0 to 12, so 13 has no subtype and
  // gives -1.
  EXPECT_EQ(Gesture_EventSubtype(5, false), 5);
  EXPECT_EQ(Gesture_EventSubtype(5, true), 69);
  EXPECT_EQ(Gesture_EventSubtype(13, false), -1);
}

TEST_F(GestureTest, ADpiOfZeroOrAFailedQueryCountsAs96) {
  // The display's DPI as the window layer answers it.
  static float s_dpiX, s_dpiY;
  // The layer is a table of plain function pointers, so the lambda below cannot capture anything;
  // it reads the DPI from static variables, which the test changes between checks.
  static plat::WindowOps layer = plat::Window_NullOps();
  layer.displayDPI = [](plat::PlatWindow*, float* x, float* y) {
    *x = s_dpiX;
    *y = s_dpiY;
  };
  plat::Window_SetOps(&layer);
  // NAN fails every ordered comparison, so it needs a check of its own beside zero and the
  // negative value. With 96 in their place, 96 pixels are 1 inch and 192 are 2.
  for (float bad : {0.0f, -1.0f, NAN}) {
    s_dpiX = s_dpiY = bad;
    EXPECT_FLOAT_EQ(Gesture_InchDistance(96, 0), 1.0f) << bad;
    EXPECT_FLOAT_EQ(Gesture_InchDistance(0, 192), 2.0f) << bad;
  }
  // Each axis is divided by its own DPI: 192 pixels across at 192 per inch are 1 inch, whatever
  // the vertical DPI is.
  s_dpiX = 192.0f;
  s_dpiY = 96.0f;
  EXPECT_FLOAT_EQ(Gesture_InchDistance(192, 0), 1.0f);
  // With a DPI of 0 the recognisers still see distances: a 20-pixel jump starts a drag.
  s_dpiX = 0.0f;
  Step("0:20,20");
  EXPECT_EQ(Step("0:40,20"), "dragstart");
  plat::Window_SetOps(nullptr);
}

// The left button through SDL events pushed into the real window layer (offscreen driver), the
// window procedure and the merge, then the mouse pass: a click is a tap, a quick second click a
// double tap.
TEST_F(GestureTest, TheLeftButtonMakesOneFingerGesturesThroughSdlEvents) {
  CInstance* a = Boxed(0, 0, 0);
  plat::Window_SetOps(nullptr);
  const plat::WindowOps& ops = plat::Window_Ops();
  if (!ops.init(true)) GTEST_SKIP() << "no SDL video driver: " << ops.lastError();
  plat::PlatWindow* window = ops.create("gestures", 320, 240);
  ASSERT_NE(window, nullptr) << ops.lastError();
  ops.setWindowProcedure(MainWindowProc);
  // Handles whatever creating the window has queued, so the first frame below starts with only its
  // own messages.
  ops.pumpMessages();
  // One whole frame: post the input, pump it to the window procedure, advance the clock, merge the
  // input, then run the mouse pass. The notes are cleared just before the pass, so the result
  // holds this frame's events alone.
  auto frame = [&](std::vector<plat::WindowMessage> messages) {
    for (const plat::WindowMessage& m : messages) ops.postMessage(window, m);
    ops.pumpMessages();
    GestureClock::counter += kFrame;
    IO_Update();
    g_gnotes.clear();
    IO_DispatchMouseEvents();
    std::vector<std::string> out;
    // Keeps only the notes of the instance under the pointer and drops the global tap, which its
    // object handles as well.
    for (const GestureNote& n : g_gnotes)
      if (n.self == a->m_id && n.tag.size() <= 3 && n.tag != "G64") out.push_back(n.tag + "=" + n.read);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(frame({Move(12, 14), Button(true, 1, 12, 14)}), V{});
  EXPECT_EQ(frame({Button(false, 1, 12, 14)}), V{"G0=1"});
  EXPECT_EQ(frame({Button(true, 1, 12, 14)}), V{});
  EXPECT_EQ(frame({Button(false, 1, 12, 14)}), (V{"G0=2", "G1=0"}));
  EXPECT_EQ(frame({Button(true, 1, 12, 14)}), V{});
  EXPECT_EQ(frame({Move(40, 14)}), V{"G2=12"}) << "a 28-pixel move drags from the press";
  // A frame without motion brings the speed down to 0 before the release. Without it the drag
  // would be let go while still moving and could end in a flick.
  EXPECT_EQ(frame({}), V{});
  EXPECT_EQ(frame({Button(false, 1, 40, 14)}), V{"G4=0"}) << "released still: no flick";
  // The window belongs to the layer that ops refers to, so it is destroyed before the null layer
  // is put in its place.
  ops.destroy(window);
  plat::Window_SetOps(&plat::Window_NullOps());
}

}  // namespace gesture_test
}  // namespace
