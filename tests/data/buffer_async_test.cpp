// Asynchronous buffer saves and loads: default and named group folders, the Save-Load event with
// its status, group errors, in-use holds, and confinement of where saves may write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_fixture.h"
#include "data/Buffer_Async.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"

namespace {

// Where the asynchronous pass delivers events in these tests.
AsyncDeliver g_bufferAsyncDeliver = nullptr;

// One Save-Load event as a test sees it. The map supplies id, status and error; event is known
// only at delivery.
struct Delivered {
  int32_t event, id, status, error;
};
std::vector<Delivered> g_delivered;
// Grows by one entry for each result map made, and the entry's index serves as the map number.
// SetUp empties it, so numbering restarts at 0 in each test.
std::vector<Delivered> g_maps;  // what each map was made of, by map number

class BufferAsyncTest : public FileBuiltinTest {
 protected:
  void SetUp() override {
    FileBuiltinTest::SetUp();
    InitBufferFunctions();
    g_BufferNeighbours = BufferNeighbours_Defaults();
    // Stands in for the real map maker. It records the three values with a placeholder event of 0
    // and returns the entry's index, which Pass later uses to find the entry again. The lambda
    // captures nothing; it works on the namespace-level vector.
    g_BufferNeighbours.createResultMap = [](int32_t id, int32_t status, int32_t error) {
      g_maps.push_back({0, id, status, error});
      return static_cast<int32_t>(g_maps.size() - 1);
    };
    g_delivered.clear();
    g_maps.clear();
  }
  // Buffers are freed before the base fixture takes its environment down, and the neighbour table
  // goes back to its defaults so the recording map maker does not outlive the test.
  void TearDown() override {
    Buffer_FreeAll();
    g_BufferNeighbours = BufferNeighbours_Defaults();
    FileBuiltinTest::TearDown();
  }
  // One asynchronous pass: every request worked and delivered.
  static void Pass() {
    // Joins the two halves of an event: the map number finds the recorded id, status and error,
    // and the event number is filled in on a copy. at() throws on a map number that
    // createResultMap never returned.
    g_bufferAsyncDeliver = [](int32_t event, int32_t map) {
      Delivered d = g_maps.at(static_cast<size_t>(map));
      d.event = event;
      g_delivered.push_back(d);
    };
    Async_ProcessList(g_bufferAsyncDeliver);
    // Restores the asynchronous neighbour table after the pass, so nothing set for this delivery
    // carries over to later work.
    g_AsyncNeighbours = AsyncNeighbours_Defaults();
  }
  static int32_t Create(int32_t size, int32_t type) {
    return static_cast<int32_t>(Call("buffer_create", {size, type, 1}).Real());
  }
  // Starts from a grow buffer of size 0, so the used range is exactly the text, without a
  // terminator. The position is left at the end.
  static int32_t Text(const char* text) {
    const int32_t b = Create(0, eBuffer_Grow);
    Call("buffer_write", {b, eBuffer_Text, text});
    return b;
  }
};

TEST_F(BufferAsyncTest, SaveOutsideAGroupGoesToTheDefaultFolder) {
  const int32_t b = Text("abcdef");
  // Offset 1 and size 3 pick "bcd" out of "abcdef". Outside a group the call returns its own
  // request id at once, and the event later carries the same id.
  const int32_t id = static_cast<int32_t>(Call("buffer_save_async", {b, "one.sav", 1, 3}).Real());
  EXPECT_GE(id, 0);
  EXPECT_FALSE(fs::exists(save / "default" / "one.sav")) << "nothing happens before the pass";
  Call("buffer_write", {b, eBuffer_Text, "later"});  // the request holds its own copy
  Pass();
  EXPECT_EQ(Read(save / "default" / "one.sav"), "bcd");
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].event, kEventSaveLoad);
  EXPECT_EQ(g_delivered[0].id, id);
  EXPECT_EQ(g_delivered[0].status, 1);
  EXPECT_EQ(g_delivered[0].error, 0);
  Pass();
  EXPECT_EQ(g_delivered.size(), 1u) << "delivered once";
}

TEST_F(BufferAsyncTest, GroupSaveAndLoadRoundTrip) {
  const int32_t a = Text("first");
  const int32_t b = Text("second");
  Call("buffer_async_group_begin", {"slot1"});
  // Inside a group a save or load returns -1, since it is only queued. The one id for the whole
  // group comes from buffer_async_group_end.
  EXPECT_EQ(Call("buffer_save_async", {a, "a.sav", 0, -1}).Real(), -1);
  EXPECT_EQ(Call("buffer_save_async", {b, "b.sav", 0, -1}).Real(), -1);
  const int32_t id = static_cast<int32_t>(Call("buffer_async_group_end").Real());
  EXPECT_GE(id, 0);
  Pass();
  EXPECT_EQ(Read(save / "slot1" / "a.sav"), "first");
  EXPECT_EQ(Read(save / "slot1" / "b.sav"), "second");
  ASSERT_EQ(g_delivered.size(), 1u) << "one event for the group";
  EXPECT_EQ(g_delivered[0].id, id);

  const int32_t target = Create(0, eBuffer_Grow);
  const int32_t fixed = Create(3, eBuffer_Fixed);
  Call("buffer_async_group_begin", {"slot1"});
  // Size -1 takes the whole file. "first" lands at offset 2 of an empty grow buffer, which gives
  // two zero bytes and then the five letters, 7 bytes in all.
  EXPECT_EQ(Call("buffer_load_async", {target, "a.sav", 2, -1}).Real(), -1);
  // Size 2 takes only "se" of "second", so the third byte of the fixed buffer stays zero.
  EXPECT_EQ(Call("buffer_load_async", {fixed, "b.sav", 0, 2}).Real(), -1);
  // The hold is taken when the load is queued, before the group is even closed. It lasts until the
  // pass has run, which is why the delete below is refused and the later one succeeds.
  EXPECT_EQ(Buffer_Get(target)->m_InUse, 1);
  const int32_t loadId = static_cast<int32_t>(Call("buffer_async_group_end").Real());
  EXPECT_EQ(ErrorOf("buffer_delete", {target}), "Cannot delete buffer, it's in use by 1 others");
  Pass();
  ASSERT_EQ(g_delivered.size(), 2u);
  EXPECT_EQ(g_delivered[1].id, loadId);
  EXPECT_EQ(g_delivered[1].status, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(target)->m_pData), 7), std::string("\0\0first", 7));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(fixed)->m_pData), 3), std::string("se\0", 3));
  EXPECT_EQ(Buffer_Get(target)->m_InUse, 0);
  Call("buffer_delete", {target});
  EXPECT_FALSE(Call("buffer_exists", {target}).Real());
}

TEST_F(BufferAsyncTest, MissingFileGivesStatusZeroAndLeavesTheBuffer) {
  const int32_t b = Text("keep");
  // Written at the root of the save area and not under default, so only the second lookup can find
  // it.
  Write(save / "bare.sav", "bare");
  const int32_t id = static_cast<int32_t>(Call("buffer_load_async", {b, "nowhere.sav", 0, -1}).Real());
  const int32_t bare = static_cast<int32_t>(Call("buffer_load_async", {b, "bare.sav", 4, -1}).Real());
  // Outside a group each load is a request of its own, with its own id and its own event. The
  // failed one leaves "keep" alone, and the other appends "bare" at offset 4.
  EXPECT_NE(id, bare);
  Pass();
  ASSERT_EQ(g_delivered.size(), 2u);
  EXPECT_EQ(g_delivered[0].status, 0);
  EXPECT_EQ(g_delivered[1].status, 1) << "the bare name is tried after the group folder";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(b)->m_pData), 8), "keepbare");
  Call("buffer_delete", {b});
  EXPECT_FALSE(Call("buffer_exists", {b}).Real());
  // A load whose buffer went away before the pass is passed over.
  const int32_t gone = Text("x");
  Call("buffer_load_async", {gone, "bare.sav", 0, -1});
  // Clears the hold by hand, because buffer_delete would otherwise refuse while the load is
  // pending. The pass then meets a request whose buffer index is dead.
  Buffer_Get(gone)->m_InUse = 0;
  Call("buffer_delete", {gone});
  TakeConsole();
  Pass();
  EXPECT_EQ(g_delivered.back().status, 1);
  EXPECT_NE(TakeConsole().find("Attempting to dec buffer ref count on buffer that doesn't exist index: "),
            std::string::npos);
}

TEST_F(BufferAsyncTest, GroupErrors) {
  const int32_t b = Text("z");
  EXPECT_EQ(ErrorOf("buffer_async_group_end"), "no matching buffer_group_begin");
  EXPECT_EQ(ErrorOf("buffer_async_group_begin", {"a/b"}), "Group name should not contain whitespace or slash characters.");
  EXPECT_EQ(ErrorOf("buffer_async_group_begin", {"a b"}), "Group name should not contain whitespace or slash characters.");
  // A refused name leaves no group open, so the next begin starts from a clean state.
  EXPECT_FALSE(Buffer_AsyncGroupActive());
  Call("buffer_async_group_begin", {"g"});
  EXPECT_EQ(ErrorOf("buffer_async_group_begin", {"h"}), "only one buffer group at a time");
  // Ending an empty group is an error but still closes it, as the next check shows. Without that,
  // the begin that follows would fail with "only one buffer group at a time".
  EXPECT_EQ(ErrorOf("buffer_async_group_end"), "no content in group to save");
  EXPECT_FALSE(Buffer_AsyncGroupActive());

  Call("buffer_async_group_begin", {"g"});
  Call("buffer_load_async", {b, "x.sav", 0, -1});
  // The first request settles whether the group saves or loads. A request of the other sort is
  // turned away without closing the group, so the group_end below still has the load to send.
  EXPECT_EQ(ErrorOf("buffer_save_async", {b, "y.sav", 0, -1}), "mixing async save and loads in the same group");
  Call("buffer_async_group_end");
  Call("buffer_async_group_begin", {"g"});
  Call("buffer_save_async", {b, "y.sav", 0, -1});
  EXPECT_EQ(ErrorOf("buffer_load_async", {b, "x.sav", 0, -1}), "mixing async save and loads in the same group");
  // A bad buffer index is also refused without spoiling the group: y.sav is still written by the
  // pass.
  EXPECT_EQ(ErrorOf("buffer_save_async", {42, "y.sav", 0, -1}), "Illegal Buffer Index 42");
  Call("buffer_async_group_end");
  Pass();
  EXPECT_EQ(Read(save / "g" / "y.sav"), "z");
}

TEST_F(BufferAsyncTest, GroupLoadMixingBundleAndSaveFilesIsRefused) {
  const int32_t a = Create(0, eBuffer_Grow);
  const int32_t b = Create(0, eBuffer_Grow);
  Write(bundle / "level.dat", "L");
  Call("buffer_async_group_begin", {"g"});
  Call("buffer_load_async", {a, "level.dat", 0, -1});
  Call("buffer_load_async", {b, "other.sav", 0, -1});
  // With errors suppressed, buffer_async_group_end returns its -1 and the test can go on to read
  // the console and the hold counts.
  g_bErrorsSuppressed = true;
  TakeConsole();
  EXPECT_EQ(Call("buffer_async_group_end").Real(), -1);
  g_bErrorsSuppressed = false;
  // One of the two files is in the bundle and the other is not, so the count of bundle files is
  // neither 0 nor 2, and the group is refused.
  EXPECT_EQ(TakeConsole(),
            "LOAD: checking file level.dat\nLOAD: checking file other.sav\nLOAD: numFiles 2, numBundleFiles 1\n");
  // The refused loads hold their buffers no longer.
  EXPECT_EQ(Buffer_Get(a)->m_InUse, 0);
  Call("buffer_delete", {a});
  EXPECT_FALSE(Call("buffer_exists", {a}).Real());
  Pass();
  EXPECT_TRUE(g_delivered.empty());
}

// Saves stay inside the save area whatever the file name or option says.
TEST_F(BufferAsyncTest, SavesCannotLeaveTheSaveArea) {
  const int32_t b = Text("data");
  const std::string escape = "../../outside/escaped.sav";
  Call("buffer_save_async", {b, escape, 0, -1});
  Call("buffer_save_async", {b, (outside / "absolute.sav").string(), 0, -1});
  Call("buffer_save_async", {b, "\\\\?\\" + (outside / "raw.sav").string(), 0, -1});
  EXPECT_EQ(Call("buffer_async_group_option", {"temprloc", outside.string()}).Real(), 0);
  // ".." holds no slash or whitespace, so it passes the group name check. Confinement therefore
  // has to come from the path handling when the save is worked.
  Call("buffer_async_group_begin", {".."});
  Call("buffer_save_async", {b, "up.sav", 0, -1});
  Call("buffer_async_group_end");
  Pass();
  // Three single saves and one group make four events: refused saves are reported too, not
  // dropped.
  ASSERT_EQ(g_delivered.size(), 4u);
  EXPECT_EQ(g_delivered[0].status, 0) << "a name climbing out of the group folder is refused";
  // The walk below covers the whole xdg root and not just the save folder, so a stray file beside
  // the save area would be seen. rfind with position 0 returns 0 only when the path starts with
  // the save path.
  EXPECT_TRUE(fs::is_empty(outside));
  // Whatever was written lies inside the save area.
  for (auto& e : fs::recursive_directory_iterator(xdg))
    EXPECT_EQ(e.path().string().rfind(save.string(), 0), 0u) << e.path();
}

TEST_F(BufferAsyncTest, GroupOptions) {
  EXPECT_EQ(Call("buffer_async_group_option", {"subtitle", "Slot"}).Real(), 1);
  EXPECT_EQ(Call("buffer_async_group_option", {"showdialog", 1}).Real(), 1);
  EXPECT_EQ(Call("buffer_async_group_option", {"saveslotsize", 100}).Real(), 0);
  TakeConsole();
  Call("buffer_async_group_option", {"colour", 1});
  EXPECT_EQ(TakeConsole(), "unknown option colour passed to F_BUFFER_Async_Group_Option\n");
  // A folder inside the save area is accepted as a write prefix.
  Call("buffer_async_group_option", {"temprloc", (save / "tmp").string()});
  // Asks the allow list directly about a path below the folder just given, so the option is
  // checked without writing a file.
  EXPECT_TRUE(LoadSave_IsPathAllowedPrefix(LoadSave_WriteAllowList, (save / "tmp" / "x").c_str()));
}

}  // namespace
