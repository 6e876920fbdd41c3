// zip_unzip and zip_unzip_async: entries written under the target folder, folders and empty
// entries skipped, hostile names refused, the one Save-Load event of the asynchronous form, memory
// bounded by one entry's real size, and the asynchronous form's files written on its worker.
#include <zip.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builtin_fixture.h"
#include "job_pass.h"
#include "data/Buffer_Async.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "data/Zip_Extract.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace zip_extract_test {

// Where the asynchronous pass delivers events in these tests.
AsyncDeliver g_zipExtractDeliver = nullptr;

std::vector<std::pair<int32_t, std::map<std::string, double>>> g_events;

class ZipExtractTest : public FileBuiltinTest {
 protected:
  void SetUp() override {
    FileBuiltinTest::SetUp();
    InitBufferFunctions();
    jobs.Install(2);
    CaptureAsyncMaps();
    g_events.clear();
    g_zipExtractDeliver = [](int32_t e, int32_t m) {
      g_events.emplace_back(e, m >= 0 ? AsyncMaps().at(m) : std::map<std::string, double>{});
    };
  }
  void TearDown() override {
    jobs.Remove();
    Buffer_FreeAll();
    g_AsyncNeighbours = AsyncNeighbours_Defaults();
    FileBuiltinTest::TearDown();
  }
  // Writes an archive whose entries are {name, bytes}; a name ending in '/' is a folder.
  static void MakeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::create_directories(path.parent_path());
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, bytes] : entries) {
      if (!name.empty() && name.back() == '/') {
        zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
        continue;
      }
      char* copy = bytes.empty() ? nullptr : static_cast<char*>(malloc(bytes.size()));
      if (copy != nullptr) memcpy(copy, bytes.data(), bytes.size());
      zip_source_t* s = zip_source_buffer(z, copy, bytes.size(), 1);
      ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    ASSERT_EQ(zip_close(z), 0);
  }
  // Sets the declared (uncompressed) size of every entry, in its local header and in the central
  // directory, leaving its data as it is.
  static void DeclareSizes(const fs::path& path, uint32_t size) {
    std::string bytes = Read(path);
    for (size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; at += 4)
      std::memcpy(&bytes[at + 22], &size, 4);
    for (size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4)
      std::memcpy(&bytes[at + 24], &size, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Sets a 16-bit or 32-bit field of the first entry's local header and of its central directory
  // record (the archives below hold the failing entry first), leaving the rest as it is.
  static void PatchFirstEntry(const fs::path& path, size_t localAt, size_t centralAt, uint32_t value, size_t width) {
    std::string bytes = Read(path);
    const size_t local = bytes.find("PK\x03\x04"), central = bytes.find("PK\x01\x02");
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    std::memcpy(&bytes[local + localAt], &value, width);
    std::memcpy(&bytes[central + centralAt], &value, width);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  JobPass jobs;
  static void PassUntil(size_t events) {
    JobPass::PassUntil(g_zipExtractDeliver, [events] { return g_events.size() >= events; });
  }
};

TEST_F(ZipExtractTest, UnzipWritesEveryFileUnderTheFolder) {
  MakeZip(save / "pack.zip", {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}, {"empty/", ""}, {"zero.txt", ""}});
  EXPECT_EQ(Call("zip_unzip", {"pack.zip", "out"}).Real(), 4);
  EXPECT_EQ(Read(save / "out" / "a.txt"), "alpha");
  EXPECT_EQ(Read(save / "out" / "sub" / "b.txt"), "beta");
  EXPECT_FALSE(fs::exists(save / "out" / "zero.txt")) << "empty entries are skipped";
  EXPECT_EQ(Call("zip_unzip", {"missing.zip", "out"}).Real(), 0);
}

TEST_F(ZipExtractTest, HostileNamesAreRefused) {
  MakeZip(save / "evil.zip", {{"../evil.txt", "x"},
                              {"sub/../../evil2.txt", "x"},
                              {"/abs.txt", "x"},
                              {"C:/drive.txt", "x"},
                              {"..\\win.txt", "x"},
                              {"link/escape.txt", "x"},
                              {"fine.txt", "ok"}});
  // A link inside the target folder that leads out of it is not followed either.
  const fs::path outside = save.parent_path() / "outside";
  fs::create_directories(outside);
  for (const char* call : {"zip_unzip", "zip_unzip_async"}) {
    fs::remove_all(save / "out");
    fs::create_directories(save / "out");
    fs::create_directory_symlink(outside, save / "out" / "link");
    g_events.clear();
    Call(call, {"evil.zip", "out"});
    if (std::string(call) == "zip_unzip_async") PassUntil(1);
    EXPECT_EQ(Read(save / "out" / "fine.txt"), "ok") << call;
    EXPECT_FALSE(fs::exists(save / "evil.txt")) << call;
    EXPECT_FALSE(fs::exists(save / "evil2.txt")) << call;
    EXPECT_FALSE(fs::exists(xdg / "evil2.txt")) << call;
    EXPECT_FALSE(fs::exists("/abs.txt")) << call;
    EXPECT_FALSE(fs::exists(outside / "escape.txt")) << call;
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(save / "out")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << call;
  }
  for (const char* name : {"a/b.txt", "a..b", "..x", "x/..y/z"}) EXPECT_TRUE(Zip_EntryNameIsSafe(name)) << name;
  for (const char* name : {"..", "../a", "a/..", "a\\..\\..\\b", "/a", "\\a", "C:a", ""})
    EXPECT_FALSE(Zip_EntryNameIsSafe(name)) << name;
}

TEST_F(ZipExtractTest, AsyncUnzipPostsOneEventAfterTheLastFile) {
  MakeZip(save / "three.zip", {{"1.txt", "one"}, {"2.txt", "two"}, {"d/3.txt", "three"}});
  const int id = static_cast<int>(Call("zip_unzip_async", {"three.zip", "dest"}).Real());
  ASSERT_GE(id, 0);
  PassUntil(1);
  for (int i = 0; i < 5; ++i) JobPass::Pass(g_zipExtractDeliver);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].first, kEventSaveLoad);
  EXPECT_EQ(g_events[0].second["id"], id);
  EXPECT_EQ(g_events[0].second["status"], 0);
  EXPECT_EQ(Read(save / "dest" / "d" / "3.txt"), "three");

  // A missing archive and a file that is no archive end in status -1.
  for (const char* name : {"missing.zip", "not.zip"}) {
    Write(save / "not.zip", "plain text");
    g_events.clear();
    const int bad = static_cast<int>(Call("zip_unzip_async", {name, "dest2"}).Real());
    PassUntil(1);
    ASSERT_EQ(g_events.size(), 1u) << name;
    EXPECT_EQ(g_events[0].second["id"], bad) << name;
    EXPECT_EQ(g_events[0].second["status"], -1) << name;
  }
  Call("buffer_async_group_begin", {"g"});
  EXPECT_EQ(ErrorOf("zip_unzip_async", {"three.zip", "dest"}),
            "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
}

// Decompression runs as a job: with no job manager to take it the extraction ends in one failure
// event and no file is written.
TEST_F(ZipExtractTest, RefusedDecompressJobPostsOneFailureEvent) {
  MakeZip(save / "pack.zip", {{"a.txt", "alpha"}});
  g_pJobManager = nullptr;
  const int id = static_cast<int>(Call("zip_unzip_async", {"pack.zip", "out"}).Real());
  ASSERT_GE(id, 0);
  PassUntil(1);
  for (int i = 0; i < 3; ++i) JobPass::Pass(g_zipExtractDeliver);
  g_pJobManager = &jobs.Jobs();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].second["id"], id);
  EXPECT_EQ(g_events[0].second["status"], -1);
  EXPECT_NE(console.text.find("Unable to start job to write files from zip pack.zip\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(save / "out" / "a.txt"));
}

// The loaded zip buffer is deleted by the engine while the decompression waits for a worker: the
// job finds it gone and posts one failure event; a script's delete is refused meanwhile.
TEST_F(ZipExtractTest, ZipBufferDeletedWhileTheJobWaits) {
  jobs.Remove();
  jobs.Install(1, false);
  MakeZip(save / "pack.zip", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
  const int id = static_cast<int>(Call("zip_unzip_async", {"pack.zip", "out"}).Real());
  ASSERT_GE(id, 0);
  int32_t live = 0, zipBuffer = -1, capacity = 0;
  Buffer_Count(&live, &zipBuffer, &capacity);
  ASSERT_EQ(live, 1);
  ASSERT_TRUE(JobPass::PassUntil(g_zipExtractDeliver, [this] { return jobs.Jobs().Worker(0)->Queued() == 1; }));
  EXPECT_EQ(ErrorOf("buffer_delete", {zipBuffer}), "Cannot delete buffer, it's in use by 1 others");
  Buffer_Delete(zipBuffer);
  jobs.StartWorkers();
  PassUntil(1);
  for (int i = 0; i < 3; ++i) JobPass::Pass(g_zipExtractDeliver);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].second["id"], id);
  EXPECT_EQ(g_events[0].second["status"], -1);
  EXPECT_NE(console.text.find("as buffer " + std::to_string(zipBuffer) + " no longer exists"), std::string::npos);
  EXPECT_FALSE(fs::exists(save / "out" / "a.txt"));
}

// The entry saves stand alone: a group the script fills while the extraction runs keeps its
// pending saves and writes them when it ends.
TEST_F(ZipExtractTest, ExtractionLeavesAnOpenGroupsSavesAlone) {
  MakeZip(save / "pack.zip", {{"a.txt", "alpha"}});
  const int id = static_cast<int>(Call("zip_unzip_async", {"pack.zip", "out"}).Real());
  ASSERT_GE(id, 0);
  const int32_t kept = Buffer_Create(0, eBuffer_Grow, 1);
  Buffer_WriteBytes(kept, "kept", 4);
  Call("buffer_async_group_begin", {"grp"});
  Call("buffer_save_async", {kept, "kept.txt", 0, 4});
  PassUntil(1);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].second["status"], 0);
  EXPECT_EQ(Read(save / "out" / "a.txt"), "alpha");
  ASSERT_GE(Call("buffer_async_group_end", {}).Real(), 0);
  PassUntil(2);
  bool found = false;
  for (auto& e : fs::recursive_directory_iterator(save)) found |= e.path().filename() == "kept.txt";
  EXPECT_TRUE(found);
}

// Every way an entry fails to be written, in both forms: the asynchronous form's one event says
// -1, zip_unzip still answers the archive's entry count; the console names what failed, the
// archive's other entry is written, and a refused entry leaves no file. An archive whose entries
// are all written says 0.
TEST_F(ZipExtractTest, AnEntryNotWrittenFailsTheExtraction) {
  constexpr size_t kLocalMethod = 8, kCentralMethod = 10, kLocalSize = 22, kCentralSize = 24;
  const struct {
    const char* name;
    std::string entry;                          // the failing entry's name in the archive
    void (*damage)(const fs::path& archive, const fs::path& out);
    const char* says;                           // on the console
    bool fileLeft;                              // the failing entry's file exists afterwards
  } cases[] = {
      {"a name leaving the target folder", "../evil.txt", nullptr, "UNZIP: entry ../evil.txt refused: it would be written outside the target folder", false},
      {"a link inside the folder leading out of it", "link/escape.txt",
       [](const fs::path&, const fs::path& out) {
         fs::create_directory_symlink(out.parent_path().parent_path() / "outside", out / "link");
       },
       "UNZIP: entry link/escape.txt refused: it would be written outside the target folder", false},
      {"a size over the cap", "huge.bin",
       [](const fs::path& zip, const fs::path&) { PatchFirstEntry(zip, kLocalSize, kCentralSize, 300u << 20, 4); },
       "UNZIP: entry huge.bin refused: it declares 314572800 bytes", false},
      {"a compression method the library lacks", "packed.bin",
       [](const fs::path& zip, const fs::path&) { PatchFirstEntry(zip, kLocalMethod, kCentralMethod, 0x55, 2); },
       "UNZIP: entry packed.bin cannot be opened: ", false},
      {"data that fails its check", "damaged.txt",
       [](const fs::path& zip, const fs::path&) {
         std::string bytes = Read(zip);
         const size_t at = bytes.find("the entry's own bytes");
         ASSERT_NE(at, std::string::npos);
         bytes[at] ^= 0x20;
         std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
       },
       "UNZIP: entry damaged.txt written short", true},
      {"data shorter than it declares", "short.txt",
       [](const fs::path& zip, const fs::path&) { PatchFirstEntry(zip, kLocalSize, kCentralSize, 4096, 4); },
       "UNZIP: entry short.txt written short", true},
      {"a file that cannot be written", "taken.txt",
       [](const fs::path&, const fs::path& out) {
         fs::create_directories(out / "taken.txt");
         std::ofstream(out / "taken.txt" / "inside") << "a folder stands where the file goes";
       },
       "", false},
  };
  fs::create_directories(save.parent_path() / "outside");
  for (const auto& c : cases) {
    for (const char* call : {"zip_unzip_async", "zip_unzip"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + call);
      const bool async = std::string(call) == "zip_unzip_async";
      const fs::path zip = save / "failing.zip", out = save / "out";
      fs::remove_all(out);
      fs::create_directories(out);
      // The failing entry is stored (its bytes as they are in the archive), the other deflated.
      {
        fs::remove(zip);
        int error = 0;
        zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr);
        static const char kBytes[] = "the entry's own bytes";
        const zip_int64_t bad = zip_file_add(z, c.entry.c_str(), zip_source_buffer(z, kBytes, sizeof kBytes - 1, 0), 0);
        ASSERT_GE(bad, 0);
        ASSERT_EQ(zip_set_file_compression(z, zip_uint64_t(bad), ZIP_CM_STORE, 0), 0);
        static const char kFine[] = "fine";
        ASSERT_GE(zip_file_add(z, "fine.txt", zip_source_buffer(z, kFine, sizeof kFine - 1, 0), 0), 0);
        ASSERT_EQ(zip_close(z), 0);
      }
      if (c.damage != nullptr) c.damage(zip, out);
      TakeConsole();
      g_events.clear();
      const double result = Call(call, {"failing.zip", "out"}).Real();
      if (async) {
        PassUntil(1);
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].second["id"], result);
        EXPECT_EQ(g_events[0].second["status"], -1);
      } else {
        EXPECT_EQ(result, 2) << "the entries of the archive";
      }
      const std::string said = TakeConsole();
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
      if (c.says[0] == 0) {
        EXPECT_NE(said.find(async ? "Couldn't write file: " : "UNZIP: Failed to write compressed file entry :o"),
                  std::string::npos)
            << said;
      }
      EXPECT_EQ(Read(out / "fine.txt"), "fine");
      EXPECT_EQ(fs::is_regular_file(out / c.entry), c.fileLeft);
      EXPECT_FALSE(fs::exists(save / "evil.txt"));
      EXPECT_FALSE(fs::exists(save.parent_path() / "outside" / "escape.txt"));
    }
  }
  // The same archive undamaged: every entry written, status 0.
  MakeZip(save / "whole.zip", {{"whole.txt", "the entry's own bytes"}, {"fine.txt", "fine"}});
  g_events.clear();
  Call("zip_unzip_async", {"whole.zip", "whole"});
  PassUntil(1);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].second["status"], 0);
  EXPECT_EQ(Read(save / "whole" / "whole.txt"), "the entry's own bytes");
}

// The process's resident memory in KiB: now, and its peak since the last reset.
int64_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  return -1;
}
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }
// AddressSanitizer keeps freed blocks in quarantine: resident memory says nothing of the code there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryMeaningful = false;
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif

// Archives whose entries declare far more than their data holds, and archives of large real
// entries, unpack holding one entry at a time: resident memory grows by about the largest entry's
// real size, not by the declared sizes nor by the sum of the entries.
TEST_F(ZipExtractTest, MemoryHoldsOneEntryAtATime) {
  constexpr size_t kEntryBytes = 16 << 20;
  std::vector<std::pair<std::string, std::string>> large;
  for (int i = 0; i < 4; ++i) large.emplace_back("big" + std::to_string(i) + ".bin", std::string(kEntryBytes, char('a' + i)));
  MakeZip(save / "large.zip", large);
  MakeZip(save / "liar.zip", {{"l1.txt", "one"}, {"l2.txt", "two"}, {"l3.txt", "three"}, {"l4.txt", "four"}});
  DeclareSizes(save / "liar.zip", 200u << 20);
  large.clear();
  for (const char* call : {"zip_unzip", "zip_unzip_async"}) {
    for (const char* archive : {"large.zip", "liar.zip"}) {
      SCOPED_TRACE(std::string(call) + " " + archive);
      fs::remove_all(save / "out");
      g_events.clear();
      ResetPeakResident();
      const int64_t before = StatusKiB("VmRSS:");
      Call(call, {archive, "out"});
      if (std::string(call) == "zip_unzip_async") PassUntil(1);
      const int64_t grown = StatusKiB("VmHWM:") - before;
      if (kResidentMemoryMeaningful) {
        EXPECT_LT(grown, int64_t{3} * kEntryBytes / 1024) << "KiB";
      }
    }
    EXPECT_EQ(fs::file_size(save / "out" / "l4.txt"), 4u) << "the data as it is, not its declared size";
  }
  EXPECT_EQ(fs::file_size(save / "out" / "l1.txt"), 3u);
  fs::remove_all(save / "out");
  Call("zip_unzip", {"large.zip", "out"});
  EXPECT_EQ(fs::file_size(save / "out" / "big3.bin"), kEntryBytes);
  EXPECT_EQ(Read(save / "out" / "big3.bin").substr(0, 3), "ddd");
}

// Every write of the writes of the asynchronous form, checked as it replaces its file.
std::mutex g_writesLock;
std::vector<std::pair<std::string, std::thread::id>> g_writes;

// The asynchronous form writes its files on the job worker, all before the event is posted: the
// frame that delivers the event writes nothing. A file that cannot be written makes the status -1
// and the others are still written.
TEST_F(ZipExtractTest, AsyncFilesAreWrittenOnTheWorker) {
  MakeZip(save / "four.zip", {{"1.txt", "one"}, {"2.txt", "two"}, {"bad.txt", "bad"}, {"d/3.txt", "three"}});
  g_writes.clear();
  LoadSave_BeforeReplaceHook = [](const char* temp) {
    std::lock_guard<std::mutex> lock(g_writesLock);
    g_writes.emplace_back(fs::path(temp).filename().string(), std::this_thread::get_id());
    return std::string(temp).find("bad.txt") == std::string::npos;
  };
  const int id = static_cast<int>(Call("zip_unzip_async", {"four.zip", "out"}).Real());
  PassUntil(1);
  LoadSave_BeforeReplaceHook = nullptr;
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].second["id"], id);
  EXPECT_EQ(g_events[0].second["status"], -1);
  std::lock_guard<std::mutex> lock(g_writesLock);
  ASSERT_EQ(g_writes.size(), 4u);
  for (const auto& [name, thread] : g_writes) EXPECT_NE(thread, std::this_thread::get_id()) << name;
  EXPECT_EQ(Read(save / "out" / "d" / "3.txt"), "three");
  EXPECT_EQ(Read(save / "out" / "2.txt"), "two");
  EXPECT_FALSE(fs::exists(save / "out" / "bad.txt"));
  EXPECT_FALSE(fs::exists(save / "out" / "bad.txt.tmp"));
  EXPECT_NE(console.text.find("Couldn't write file: "), std::string::npos);
}

}  // namespace zip_extract_test
}  // namespace
