// The caches of built texts: the per-frame tick (frame counter, pause flags, the four backward sweeps
// with their visit counts, clamp and wrap), zavadizi_flush_everything (live models flushed first,
// containers emptied in place) and zavadizi_refresh_everything; and the arena game's data file,
// packed from its manifest, starting with the library's entries bound.
#include <cstdlib>

#include "app/Runner_Main.h"
#include "core/Variable_Names.h"
#include "input/Tandry_Functions.h"
#include "textlib_harness.h"

namespace {
namespace cache_test {

using script::At;
using script::Member;
using script::Target;
using script::Value;
using testing_textlib::Builtin;
using testing_textlib::Lib;
using testing_textlib::LibraryTest;

script::Variable v_frames("__frames");
script::Variable v_last_drawn("__last_drawn");
script::Variable v_cache_name("__cache_name");
script::Variable v_flushed("__flushed");
script::Variable v_flush("__flush");
script::Variable v_element_flush("flush");
script::Variable v_refresh("refresh");
script::Variable v_page_buffer("test_page_buffer");
script::Variable v_ecache_array("__ecache_array");
script::Variable v_ecache_dict("__ecache_dict");
script::Variable v_ecache_name_array("__ecache_name_array");
script::Variable v_mcache_dict("__mcache_dict");
script::Variable v_mcache_name_array("__mcache_name_array");
script::Variable v_vbuff_refs("__gc_vbuff_refs");
script::Variable v_vbuff_ids("__gc_vbuff_ids");
script::Variable v_list_index("_ecache_list_index");
script::Variable v_vbuff_index("_vbuff_index");
script::Variable v_os_is_paused("_os_is_paused");
script::Variable v_std_desync("__standard_anim_desync");
script::Variable v_std_to_default("__standard_anim_desync_to_default");
script::Variable v_msdf_desync("__msdf_anim_desync");
script::Variable v_msdf_to_default("__msdf_anim_desync_to_default");

// What the test methods saw, in order.
std::vector<std::string> g_calls;

Value CacheState() { return Lib(qvl_Script___zavadizi_get_cache_state); }
Value Container(const script::Variable& v) { return Target(CacheState(), v); }
double Length(const script::Variable& v) { return Builtin("array_length", {Container(v)}).Real(); }
void Push(const script::Variable& v, const Value& item) { Builtin("array_push", {Container(v), item}); }

// A model's __flush as its pages' flush does it: the page's buffer deleted and its entries taken
// out of the tracked lists, found by the handle.
QVL_SCRIPT_SIGNATURE(ModelFlush) {
  const Value buffer = Member(self, v_page_buffer);
  const int32_t at = Lib(qvl_Script___zavadizi_array_find_index, Container(v_vbuff_ids), buffer).ToInt32();
  g_calls.push_back(at >= 0 ? "model flush, buffer tracked" : "model flush, buffer gone");
  if (at < 0) return result;
  Builtin("vertex_delete_buffer", {buffer});
  Builtin("array_delete", {Container(v_vbuff_refs), at, 1});
  Builtin("array_delete", {Container(v_vbuff_ids), at, 1});
  return result;
}
QVL_SCRIPT_SIGNATURE(ElementRefresh) {
  g_calls.push_back(std::string("refresh ") + Member(self, v_cache_name).Get().Text());
  return result;
}

class CacheTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    g_calls.clear();
    Lib(qvl_Script_zavadizi_flush_everything);
    Frames(1);  // every sweep finds its array empty: positions back at 0
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("qvl_Script___zavadizi_tick", &id));
    tickStatics_ = Code_GetFunctionStatics(id);
    Builtin("variable_global_set", {"textlib_test_kept", zavadizi::EmptyArray()});
    console.lines.clear();
  }
  // The collector sees no C++ locals: what a test keeps alive, a global array holds.
  static const Value& Keep(const Value& object) {
    Builtin("array_push", {Builtin("variable_global_get", {"textlib_test_kept"}), object});
    return object;
  }
  double Frame() { return Target(Lib(qvl_Script___zavadizi_get_state), v_frames).Get().Real(); }

  // An element as its constructor registers it: weak reference in the dictionary, the element
  // itself in the list, its name in the name list.
  Value Element(const char* name, double lastDrawn) {
    const Value element = script::NewStruct();
    Target(element, v_cache_name) = name;
    Target(element, v_last_drawn) = lastDrawn;
    Target(element, v_flushed) = false;
    Target(element, v_refresh) = script::Method(ElementRefresh, element.Object());
    Builtin("ds_map_set", {Container(v_ecache_dict), name, Builtin("weak_ref_create", {element})});
    Push(v_ecache_array, element);
    Push(v_ecache_name_array, name);
    return element;
  }
  // A page's vertex buffer, tracked with a weak reference to the page.
  Value Page() {
    const Value page = script::NewStruct();
    const Value buffer = Builtin("vertex_create_buffer");
    Target(page, v_page_buffer) = buffer;
    Push(v_vbuff_refs, Builtin("weak_ref_create", {page}));
    Push(v_vbuff_ids, buffer);
    return page;
  }
  // A model with one page, registered under its name.
  Value Model(const char* name) {
    const Value model = Page();
    Target(model, v_flush) = script::Method(ModelFlush, model.Object());
    Builtin("ds_map_set", {Container(v_mcache_dict), name, Builtin("weak_ref_create", {model})});
    Push(v_mcache_name_array, name);
    return model;
  }
  // A whole collection now: what only weak references reach dies.
  static void Collect() { GC_Collect(4); }
  Member TickStatic(const script::Variable& v) const { return Member(tickStatics_, v); }

  TdObjectBase* tickStatics_ = nullptr;
};

// Every distinct text drawn left its two cache names in the runner's member-name table for good
// (900,000 texts drawn and flushed took resident memory from 223 to 372 MB): texts measured, drawn
// through an element and flushed, and made again, leave the table as it was, and once they age out
// and are collected the caches hold nothing of them.
TEST_F(CacheTest, DistinctTextsLeaveNoNamesBehind) {
  // A first text of each kind: the names every element and model has are in the table after it.
  Lib(qvl_Script_string_width_zavadizi, "warm-up");
  zavadizi::CallMemberWith(self_, Lib(qvl_Script_zavadizi, "warm-up flushed"), v_element_flush);
  Lib(qvl_Script_zavadizi, "warm-up", -1);
  Frames(1);
  const int32_t names = Variable_MemberNameCount();
  for (int i = 0; i < 600; ++i) {
    const std::string text = "Score " + std::to_string(i);
    Lib(qvl_Script_string_width_zavadizi, text.c_str());
    zavadizi::CallMemberWith(self_, Lib(qvl_Script_zavadizi, (text + " flushed").c_str()), v_element_flush);
    Lib(qvl_Script_zavadizi, text.c_str(), i);
    if (i % 50 == 0) Frames(1);
  }
  EXPECT_EQ(Variable_MemberNameCount(), names);
  // Aged out, collected and swept within a few hundred frames.
  const auto cached = [] {
    return Length(v_ecache_array) + Builtin("ds_map_size", {Container(v_ecache_dict)}).Real() +
           Builtin("ds_map_size", {Container(v_mcache_dict)}).Real() + Length(v_ecache_name_array) +
           Length(v_mcache_name_array);
  };
  for (int i = 0; i < 400 && cached() > 2; ++i) {
    Frames(1);
    if (i % 10 == 0) Collect();
  }
  EXPECT_EQ(Length(v_ecache_array), 0);
  EXPECT_EQ(Builtin("ds_map_size", {Container(v_ecache_dict)}).Real(), 0);
  // The last text measured keeps its model while the library still holds it.
  EXPECT_LE(Builtin("ds_map_size", {Container(v_mcache_dict)}).Real(), 1)
      << Builtin("string", {Builtin("ds_map_keys_to_array", {Container(v_mcache_dict)})}).Text();
  EXPECT_EQ(Length(v_ecache_name_array), 0);
  EXPECT_LE(Length(v_mcache_name_array), 1);
  EXPECT_EQ(Variable_MemberNameCount(), names);
}

// The dictionary holds what a game put there: an entry that is no weak reference names no element
// (weak_ref_alive answers nothing for it), and a new element takes the key.
TEST_F(CacheTest, AnEntryThatIsNoWeakReferenceNamesNoElement) {
  Builtin("ds_map_set", {Container(v_ecache_dict), "2:hi:default", 5});
  const Value element = Keep(Lib(qvl_Script_zavadizi, "hi"));
  const Value weak = Builtin("ds_map_find_value", {Container(v_ecache_dict), "2:hi:default"});
  EXPECT_TRUE(Builtin("weak_ref_alive", {weak}).Bool());
  EXPECT_EQ(Target(element, v_cache_name).Get().Text(), std::string("2:hi:default"));
}

TEST_F(CacheTest, EachTickCountsAFrameAndRaisesThePauseFlagsOnChange) {
  const Value state = Lib(qvl_Script___zavadizi_get_state);
  auto clearFlags = [&] {
    for (auto* v : {&v_std_desync, &v_std_to_default, &v_msdf_desync, &v_msdf_to_default}) Target(state, *v) = false;
  };
  auto flags = [&] {
    std::string out;
    for (auto* v : {&v_std_desync, &v_std_to_default, &v_msdf_desync, &v_msdf_to_default})
      out += Target(state, *v).Get().Bool() ? '1' : '0';
    return out;
  };
  // As at the first tick: the last seen pause state is undefined.
  TickStatic(v_os_is_paused) = Value::Undefined();
  clearFlags();
  const double before = Frame();
  Frames(1);
  EXPECT_EQ(Frame(), before + 1);
  EXPECT_EQ(flags(), "1111") << "the first tick";
  EXPECT_EQ(Length(v_ecache_array) + Length(v_vbuff_refs), 0);
  EXPECT_EQ(TickStatic(v_list_index).Get().Real(), 0);

  const struct {
    bool pause;
    const char* flags;
  } frames[] = {{false, "0000"}, {true, "1111"}, {false, "1111"}, {false, "0000"}};
  for (const auto& f : frames) {
    clearFlags();
    if (f.pause) OS_SignalPause();
    Frames(1);
    EXPECT_EQ(flags(), f.flags) << "pause " << f.pause;
  }
}

// A sweep looks at max(3, ceil(sqrt n)) entries of n, or at three for every entry that came since
// its last sweep (at most n) when that is more: a burst of n new entries is looked at whole in the
// next tick, and the tick after it takes the square root again.
TEST_F(CacheTest, TheElementSweepVisitsMaxOf3TheRootOfTheLengthAndWhatCame) {
  // All drawn: nothing leaves. The burst's tick goes round the whole list, back to its start; the
  // next one ends k entries back from the end.
  const struct {
    int n;
    double burst, end;
  } cases[] = {{1, 0, 0}, {2, 1, 0}, {9, 0, 6}, {10, 0, 6}, {100, 0, 90}, {101, 0, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    Lib(qvl_Script_zavadizi_flush_everything);
    Frames(1);
    for (int i = 0; i < c.n; ++i) Element(("e" + std::to_string(i)).c_str(), 1e9);
    Frames(1);
    EXPECT_EQ(Length(v_ecache_array), c.n);
    EXPECT_EQ(TickStatic(v_list_index).Get().Real(), c.burst);
    Frames(1);
    EXPECT_EQ(TickStatic(v_list_index).Get().Real(), c.end);
  }
  // The same counts through deletions: n buffers whose pages die after their first tick lose k in
  // the next; m more that come dead make the next tick look at 3 m (or the root, when more), which
  // leaves `left` of the n - k + m, all dead.
  const struct {
    int n, k, m, left;
  } deaths[] = {{9, 3, 1, 4}, {10, 4, 1, 4}, {100, 10, 10, 70}, {101, 11, 10, 70}, {100, 10, 40, 10}};
  for (const auto& [n, k, m, left] : deaths) {
    SCOPED_TRACE(n);
    Lib(qvl_Script_zavadizi_flush_everything);
    Frames(1);
    for (int i = 0; i < n; ++i) Keep(Page());
    Frames(1);
    EXPECT_EQ(Length(v_vbuff_refs), n);
    Builtin("variable_global_set", {"textlib_test_kept", zavadizi::EmptyArray()});
    Collect();
    Frames(1);
    EXPECT_EQ(Length(v_vbuff_refs), n - k);
    EXPECT_EQ(Length(v_vbuff_ids), n - k);
    for (int i = 0; i < m; ++i) Page();
    Collect();
    Frames(1);
    EXPECT_EQ(Length(v_vbuff_refs), left) << "three for each of the " << m << " that came";
    EXPECT_EQ(Length(v_vbuff_ids), left);
  }
}

// 100 new texts a frame, each drawn once: an element lives 11 frames, so some 1,100 are due at any
// time, and the lists level off a little above that. Looking at only as many entries as came, the
// sweep wrapped among the newest each pass and left more behind than it took: the list grew as the
// square root of the frames, past 4,000 by frame 200 and past 6,000 by frame 400.
TEST_F(CacheTest, TheListsLevelOffUnderManyNewTextsAFrame) {
  double most = 0, mostNames = 0, mostEntries = 0;
  for (int frame = 0; frame < 400; ++frame) {
    for (int i = 0; i < 100; ++i) Element(("t" + std::to_string(frame) + "_" + std::to_string(i)).c_str(), Frame());
    Frames(1);
    if (frame < 200) continue;
    most = std::max(most, Length(v_ecache_array));
    mostNames = std::max(mostNames, Length(v_ecache_name_array));
    mostEntries = std::max(mostEntries, Builtin("ds_map_size", {Container(v_ecache_dict)}).Real());
  }
  EXPECT_LT(most, 1600);
  EXPECT_LT(mostEntries, 1600);
  EXPECT_LT(mostNames, 1600);
}

TEST_F(CacheTest, AnElementLeavesElevenFramesAfterItWasLastDrawn) {
  const double drawn = Frame();
  Element("aging", drawn);
  Frames(10);
  EXPECT_EQ(Frame(), drawn + 10);
  EXPECT_EQ(Length(v_ecache_array), 1) << "kept at its tenth frame";
  Frames(1);
  EXPECT_EQ(Length(v_ecache_array), 0) << "removed at its eleventh";
  EXPECT_FALSE(Builtin("ds_map_exists", {Container(v_ecache_dict), "aging"}).Bool());
  Frames(1);
  EXPECT_EQ(Length(v_ecache_name_array), 0) << "its name goes with the next name sweep";
}

TEST_F(CacheTest, APositionPastAShrunkArrayResumesAtItsLastEntry) {
  Element("a", 1e9);
  Element("b", 1e9);
  TickStatic(v_list_index) = 7;
  Frames(1);  // visits 1, 0, 1
  EXPECT_EQ(TickStatic(v_list_index).Get().Real(), 1);
  EXPECT_EQ(Length(v_ecache_array), 2);
  EXPECT_TRUE(console.lines.empty()) << "no index out of range";
}

TEST_F(CacheTest, ANameTwiceStaysWhileAliveAndBothGoOnceDead) {
  {
    Keep(Model("twice"));
    Push(v_mcache_name_array, "twice");
    Frames(2);
    EXPECT_EQ(Length(v_mcache_name_array), 2);
    Builtin("variable_global_set", {"textlib_test_kept", zavadizi::EmptyArray()});
  }
  // The model and its page are gone; the flush of the buffer is the tick's.
  Collect();
  Frames(1);
  EXPECT_EQ(Length(v_mcache_name_array), 0);
  EXPECT_FALSE(Builtin("ds_map_exists", {Container(v_mcache_dict), "twice"}).Bool());
  EXPECT_EQ(Length(v_vbuff_ids), 0);
}

TEST_F(CacheTest, OnlyDeadPagesLoseTheirBuffers) {
  const Value live = Keep(Page());
  const Value liveBuffer = Target(live, v_page_buffer);
  { Page(); }
  Collect();
  Frames(1);
  ASSERT_EQ(Length(v_vbuff_ids), 1);
  Value ids = Container(v_vbuff_ids);
  EXPECT_EQ(At(ids, 0).Get(), liveBuffer);
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(CacheTest, FlushMarksElementsFlushesModelsAndEmptiesTheSameContainers) {
  Lib(qvl_Script_zavadizi_flush_everything);  // with empty caches: nothing to see
  EXPECT_TRUE(console.lines.empty());

  const Value element = Element("kept", 1e9);
  Keep(Model("shown"));
  { Page(); }  // a page whose model is gone
  const Value before = CacheState();
  std::vector<uint64_t> containers;
  for (auto* v : {&v_ecache_array, &v_ecache_dict, &v_ecache_name_array, &v_mcache_dict, &v_mcache_name_array,
                  &v_vbuff_refs, &v_vbuff_ids})
    containers.push_back(Target(before, *v).Get().Raw()->v64);

  Lib(qvl_Script_zavadizi_flush_everything);
  EXPECT_EQ(g_calls, std::vector<std::string>{"model flush, buffer tracked"}) << "before any buffer was deleted";
  EXPECT_TRUE(Target(element, v_flushed).Get().Bool());
  EXPECT_TRUE(console.lines.empty()) << "no buffer deleted twice";
  size_t k = 0;
  for (auto* v : {&v_ecache_array, &v_ecache_dict, &v_ecache_name_array, &v_mcache_dict, &v_mcache_name_array,
                  &v_vbuff_refs, &v_vbuff_ids}) {
    const Value container = Target(CacheState(), *v);
    EXPECT_EQ(container.Raw()->v64, containers[k++]) << "the same container";
    if (v == &v_ecache_dict || v == &v_mcache_dict)
      EXPECT_EQ(Builtin("ds_map_size", {container}).Real(), 0);
    else
      EXPECT_EQ(Builtin("array_length", {container}).Real(), 0);
  }
}

TEST_F(CacheTest, RefreshCallsEachCachedElement) {
  EXPECT_EQ(Lib(qvl_Script_zavadizi_refresh_everything).Kind(), uint32_t(kKindUndefined));
  EXPECT_TRUE(g_calls.empty());
  const Value a = Element("first", 1e9);
  const Value b = Element("second", 1e9);
  Lib(qvl_Script_zavadizi_refresh_everything);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"refresh first", "refresh second"}));
}

// ./run.sh's data file: the arena manifest packed as the packer packs it, run headless by the
// runner's entry with this executable's compiled entries (the runner's own).
TEST(ArenaDataDeathTest, TheArenaGameStartsWithTheLibraryBound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto path = testing_textlib::fs::temp_directory_path() / ("arena_" + std::to_string(std::random_device{}()) + ".win");
  // This executable's code list, written as the build writes the runner's.
  const std::string listFile = path.string() + ".codes";
  ASSERT_EQ(Runner_WriteCodeList(listFile), 0);
  datapack::CodeList codes;
  std::string error;
  ASSERT_TRUE(datapack::ReadCodeListFile(listFile, &codes, &error)) << error;
  testing_textlib::fs::remove(listFile);
  datapack::GameDescription game;
  ASSERT_TRUE(datapack::ReadManifestFile(QVL_SOURCE_DIR "/assets/arena/manifest.json", &game, &error, &codes)) << error;
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  const std::string file = path.string();
  const auto run = [&] {
    std::vector<std::string> args = {"runner", "-game", file, "-headless", "-outputdebugstring"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "Zavadizi: Welcome to Zavadizi(.|\n)*Run_Start");
  testing_textlib::fs::remove(path);
}

}  // namespace cache_test
}  // namespace
