// zip_create, zip_add_file and zip_save: the saved archive holds every entry deflated, a missing
// source fails the save, a running save refuses changes, and the error texts of the builtins.
#include <zip.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "builtin_fixture.h"
#include "job_pass.h"
#include "data/Buffer_Async.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"
#include "core/Builtin_Results.h"
#include "data/Zip_Archive.h"

namespace {

// Where the asynchronous pass delivers events in these tests.
AsyncDeliver g_zipArchiveDeliver = nullptr;

// Kept at namespace scope because the delivery lambda captures nothing and so cannot reach a
// fixture member. It outlives each test, so SetUp clears it.
std::vector<std::map<std::string, double>> g_events;

// A test starts a save through the builtins, runs passes until its event lands in g_events, then
// opens the written archive with libzip itself, so the check does not depend on the engine's own
// reader.
class ZipArchiveTest : public FileBuiltinTest {
 protected:
  void SetUp() override {
    FileBuiltinTest::SetUp();
    InitBufferFunctions();
    jobs.Install(2);
    CaptureAsyncMaps();
    g_events.clear();
    // Stores the event's map by value, so tests can read it after the pass has ended. An event
    // whose map was not captured makes at() throw.
    g_zipArchiveDeliver = [](int32_t e, int32_t m) {
      EXPECT_EQ(e, kEventSaveLoad);
      g_events.push_back(AsyncMaps().at(m));
    };
  }
  void TearDown() override {
    // The job pass goes before the buffers, which a job may still be using, and the base fixture
    // comes down last, the reverse of SetUp.
    jobs.Remove();
    Buffer_FreeAll();
    g_AsyncNeighbours = AsyncNeighbours_Defaults();
    FileBuiltinTest::TearDown();
  }
  JobPass jobs;
  // Counts every event since g_events was last cleared, not just new ones. The result of the wait
  // is dropped, so callers check g_events.size() themselves.
  static void PassUntil(size_t events) {
    JobPass::PassUntil(g_zipArchiveDeliver, [events] { return g_events.size() >= events; });
  }
  // name -> {bytes, deflated}
  static std::map<std::string, std::pair<std::string, bool>> Contents(const fs::path& path) {
    std::map<std::string, std::pair<std::string, bool>> out;
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    // An archive that cannot be opened gives an empty map, which the callers' size checks then
    // report.
    if (z == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
      zip_stat_t st;
      zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
      // st.size is the unpacked size and zip_fread inflates, so the string holds the entry's
      // original bytes.
      std::string bytes(st.size, '\0');
      zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
      zip_fread(f, bytes.data(), st.size);
      zip_fclose(f);
      // Keyed by name, so two entries of one name would count once.
      out[st.name] = {bytes, st.comp_method == ZIP_CM_DEFLATE};
    }
    // Closes the archive without writing anything back.
    zip_discard(z);
    return out;
  }
};

TEST_F(ZipArchiveTest, SaveWritesEveryEntryDeflated) {
  Write(save / "one.txt", std::string(1000, 'a'));
  Write(save / "two.txt", "second file");
  FileVal zip = Call("zip_create", {});
  EXPECT_EQ(Call("zip_add_file", {zip, "docs/one.txt", "one.txt"}).Real(), 0);
  EXPECT_EQ(Call("zip_add_file", {zip, "two.txt", "two.txt"}).Real(), 0);
  const int id = static_cast<int>(Call("zip_save", {zip, "out/pack.zip"}).Real());
  ASSERT_GE(id, 0);
  // No pass has run since zip_save, so its event is undelivered and the archive still counts as
  // being saved.
  EXPECT_EQ(ErrorOf("zip_add_file", {zip, "x", "one.txt"}),
            "zip_add_file() - can't add new file as specified zip file is currently being saved");
  EXPECT_EQ(ErrorOf("zip_save", {zip, "again.zip"}),
            "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
  PassUntil(1);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0]["id"], id);
  EXPECT_EQ(g_events[0]["status"], 0);
  const auto contents = Contents(save / "out" / "pack.zip");
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents.at("docs/one.txt").first, std::string(1000, 'a'));
  EXPECT_TRUE(contents.at("docs/one.txt").second);
  EXPECT_EQ(contents.at("two.txt").first, "second file");

  // After the event the archive can be changed and saved again; it then unpacks as it was made.
  EXPECT_EQ(Call("zip_add_file", {zip, "three.txt", "two.txt"}).Real(), 0);
  // Without this the first save's event would satisfy PassUntil(1) at once, before the second save
  // is done.
  g_events.clear();
  Call("zip_save", {zip, "pack2.zip"});
  PassUntil(1);
  ASSERT_EQ(g_events.size(), 1u);
  // Three entries: docs/one.txt, two.txt and three.txt. The refused add of "x" left nothing
  // behind.
  EXPECT_EQ(Call("zip_unzip", {"pack2.zip", "unpacked"}).Real(), 3);
  EXPECT_EQ(Read(save / "unpacked" / "three.txt"), "second file");
}

TEST_F(ZipArchiveTest, FailuresAndErrorTexts) {
  Write(save / "one.txt", "x");
  // The bad level is reported on the console, yet the call still returns an archive that the rest
  // of the test uses.
  FileVal zip = Call("zip_create", {12});
  EXPECT_NE(console.text.find("compression level must be between 0 and 9 but specified value was 12"),
            std::string::npos);
  EXPECT_EQ(Call("zip_save", {zip, "empty.zip"}).Real(), -1) << "no entries";
  // A save refused with -1 has no id to report on, so a pass must deliver nothing.
  JobPass::Pass(g_zipArchiveDeliver);
  EXPECT_TRUE(g_events.empty());

  Call("zip_add_file", {zip, "one.txt", "one.txt"});
  // The missing source shows up in the save's status, and one such entry fails the whole archive
  // although one.txt is readable.
  Call("zip_add_file", {zip, "gone.txt", "missing.txt"});
  const int id = static_cast<int>(Call("zip_save", {zip, "bad.zip"}).Real());
  PassUntil(1);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0]["id"], id);
  EXPECT_EQ(g_events[0]["status"], -1);
  EXPECT_FALSE(fs::exists(save / "bad.zip"));

  struct Case {
    const char* name;
    std::vector<FileVal> args;
    const char* text;
  };
  // Each case goes wrong at one point, with the arguments before it valid, so the text must name
  // exactly that argument.
  const std::vector<Case> cases = {
      {"zip_add_file", {zip, "a"}, "zip_add_file() - wrong number of arguments passed to function"},
      {"zip_add_file", {1, "a", "b"}, "zip_add_file() - first argument should be zip file object"},
      {"zip_add_file", {zip, 1, "b"}, "zip_add_file() - second argument should be path to destination location in zip file"},
      {"zip_add_file", {zip, "a", 2}, "zip_add_file() - third argument should be path to source file"},
      {"zip_save", {zip}, "zip_save() - wrong number of arguments passed to function"},
      {"zip_save", {"x", "y"}, "zip_save() - first argument should be zip file object"},
      {"zip_save", {zip, 3}, "zip_save() - second argument should be output path"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.name, c.args), c.text) << c.text;
  // The group is left open, so this check has to stay last in the test.
  Call("buffer_async_group_begin", {"g"});
  EXPECT_EQ(ErrorOf("zip_save", {zip, "x.zip"}),
            "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
}

// The build and the write run as jobs: with no job manager to take them the save ends in one
// failure event, and the archive can be saved again once a manager is there.
TEST_F(ZipArchiveTest, RefusedBuildJobPostsOneFailureEvent) {
  Write(save / "one.txt", "first");
  FileVal zip = Call("zip_create", {});
  Call("zip_add_file", {zip, "one.txt", "one.txt"});
  g_pJobManager = nullptr;
  const int id = static_cast<int>(Call("zip_save", {zip, "refused.zip"}).Real());
  // The save is accepted with a valid id even without a manager; the failure arrives later as an
  // event.
  ASSERT_GE(id, 0);
  PassUntil(1);
  // Extra passes give a wrongly posted second event the chance to appear before the count is
  // checked.
  for (int i = 0; i < 3; ++i) JobPass::Pass(g_zipArchiveDeliver);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0]["id"], id);
  EXPECT_EQ(g_events[0]["status"], -1);
  EXPECT_NE(console.text.find("Unable to start job to write zip file refused.zip\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(save / "refused.zip"));

  // Puts back the fixture's own manager, which stayed alive while the global pointer was null.
  g_pJobManager = &jobs.Jobs();
  g_events.clear();
  EXPECT_EQ(Call("zip_add_file", {zip, "two.txt", "one.txt"}).Real(), 0);
  ASSERT_GE(Call("zip_save", {zip, "accepted.zip"}).Real(), 0);
  PassUntil(1);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0]["status"], 0);
  // Two entries: one.txt, kept through the failed save, and two.txt, added after it.
  EXPECT_EQ(Contents(save / "accepted.zip").size(), 2u);
}

// The archive buffer is deleted by the engine while the build job waits for a worker: the job
// finds it gone and the save fails with one event; a script's delete is refused meanwhile.
TEST_F(ZipArchiveTest, ArchiveBufferDeletedWhileTheBuildWaits) {
  // Swaps the fixture's two workers for a single one that does not run until StartWorkers, so the
  // build job stays queued for as long as the test needs.
  jobs.Remove();
  jobs.Install(1, false);
  Write(save / "one.txt", "first");
  FileVal zip = Call("zip_create", {});
  Call("zip_add_file", {zip, "one.txt", "one.txt"});
  const int id = static_cast<int>(Call("zip_save", {zip, "gone.zip"}).Real());
  ASSERT_GE(id, 0);
  // Passes run until the job sits in the queue; deleting the buffer earlier would test a different
  // moment of the save.
  ASSERT_TRUE(JobPass::PassUntil(g_zipArchiveDeliver, [this] { return jobs.Jobs().Worker(0)->Queued() == 1; }));
  const int32_t archive = static_cast<TdZipFile*>(builtins::ObjectOf(&zip.v))->m_archiveBuffer;
  EXPECT_EQ(ErrorOf("buffer_delete", {archive}), "Cannot delete buffer, it's in use by 1 others");
  // The direct engine call goes through where the script builtin, which checks the use count, has
  // just refused.
  Buffer_Delete(archive);
  jobs.StartWorkers();
  PassUntil(1);
  for (int i = 0; i < 3; ++i) JobPass::Pass(g_zipArchiveDeliver);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0]["id"], id);
  EXPECT_EQ(g_events[0]["status"], -1);
  EXPECT_NE(console.text.find("Couldn't save buffers for zip: gone.zip\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(save / "gone.zip"));
  EXPECT_EQ(Call("zip_add_file", {zip, "two.txt", "one.txt"}).Real(), 0) << "the save is over";
}

}  // namespace
