// Zip_Extract: archive reading over libzip, from a file or from a buffer's bytes.
#include "data/Zip_Extract.h"

#include <zip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/JobManager.h"
#include "core/Memory_Manager.h"
#include "core/Mutex.h"
#include "data/Buffer_Async.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"

namespace {

constexpr const char* kSourcePath = "data/Zip_Extract.cpp";

struct Entry {
  std::string path;
  std::vector<uint8_t> bytes;
};

// Reads every non-empty entry with a safe name and a size within the cap. Refused names and
// sizes are reported and skipped.
// Reports go out under the buffers' frame lock: a worker may be reading the entries.
int32_t ReadEntries(zip_t* archive, const char* folder, std::vector<Entry>* out, int32_t slots, int32_t slotSize,
                    char* slotMemory) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) continue;
    const std::string path = std::string(folder) + "/" + name;
    if (i < slots && slotMemory != nullptr && slotSize > 0)
      std::snprintf(slotMemory + i * slotSize, static_cast<size_t>(slotSize), "%s", path.c_str());
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
      continue;
    if (st.size == 0) continue;
    if (!Zip_EntryNameIsSafe(name)) {
      MutexLock lock(Buffer_FrameMutex());
      DebugConsole->Output("UNZIP: entry %s refused: it would be written outside the target folder\n", name);
      continue;
    }
    if (st.size > static_cast<zip_uint64_t>(kZipMaxEntryBytes)) {
      MutexLock lock(Buffer_FrameMutex());
      DebugConsole->Output("UNZIP: entry %s refused: it declares %llu bytes\n", name,
                           static_cast<unsigned long long>(st.size));
      continue;
    }
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (f == nullptr) continue;
    Entry e{path, std::vector<uint8_t>(static_cast<size_t>(st.size))};
    zip_uint64_t done = 0;
    while (done < st.size) {
      const zip_int64_t n = zip_fread(f, e.bytes.data() + done, st.size - done);
      if (n <= 0) {
        std::printf("read underflow detected\n");
        break;
      }
      done += static_cast<zip_uint64_t>(n);
    }
    zip_fclose(f);
    e.bytes.resize(static_cast<size_t>(done));
    out->push_back(std::move(e));
  }
  return static_cast<int32_t>(count);
}

zip_t* OpenOnBytes(const void* bytes, int32_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes, static_cast<zip_uint64_t>(size), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return nullptr;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
  if (archive == nullptr) zip_source_free(source);
  return archive;
}

// The buffers' frame lock, held by every stage while it touches buffers, the job's entries or the
// event list: a worker stage waits for the frame, and the frame for it.
class FrameLock {
 public:
  FrameLock() : m_lock(Buffer_FrameMutex()) {}

 private:
  MutexLock m_lock;
};

struct UnzipEntry {
  std::string path;
  int32_t buffer = -1;
};

// One asynchronous extraction, owned by whichever stage runs: the zip load, the decompression job
// on a worker, the save job on the main thread, then the entry saves.
struct UnzipJob {
  int32_t requestId = -1;
  std::string zipPath, folder;
  int32_t zipBuffer = -1;
  std::vector<UnzipEntry> entries;
  std::atomic<int32_t> filesLeft{0};
  int32_t status = 0;

  // The entry buffers go with the job.
  ~UnzipJob() {
    for (const UnzipEntry& e : entries) Buffer_Delete(e.buffer);
  }
};

void Lower(int32_t index) {
  IBuffer* b = Buffer_Get(index);
  if (b != nullptr && --b->m_InUse < 0) DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
}

// The one event of the extraction; the job is destroyed with it. Called under the frame lock.
void Finish(UnzipJob* job, int32_t status) {
  const int32_t map = g_AsyncNeighbours.createMap();
  g_AsyncNeighbours.addReal(map, "id", job->requestId);
  g_AsyncNeighbours.addReal(map, "status", status);
  Async_PostEvent(map, kEventSaveLoad);
  delete job;
}

// One save accounted for; the last posts the event. True when the job is gone.
bool FileDone(UnzipJob* job) {
  if (job->filesLeft.fetch_sub(1) != 1) return false;
  Finish(job, job->status);
  return true;
}

int32_t OnEntrySaved(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, void* user, int32_t* map) {
  *map = -1;
  FrameLock lock;
  auto* job = static_cast<UnzipJob*>(user);
  for (const BufferAsyncNode* n = request->m_nodes; n; n = n->next) {
    const bool gone = Buffer_Get(n->index) == nullptr;
    if (request->m_status > 0) {
      if (gone) DebugConsole->Output("File %s written, but buffer %d no longer exists\n", n->name, n->index);
    } else {
      DebugConsole->Output("Couldn't write file: %s\n", n->name);
      if (gone) DebugConsole->Output("Couldn't write file: %s - buffer %d no longer exists\n", n->name, n->index);
    }
    if (request->m_status <= 0 || gone) job->status = -1;
    Lower(n->index);
  }
  FileDone(job);
  return -1;
}

// Main-thread job: one asynchronous save per decompressed entry. The saves stand alone: a group the
// script is filling meanwhile keeps its pending saves.
void SaveEntries(void* data) {
  auto* job = static_cast<UnzipJob*>(data);
  FrameLock lock;
  const size_t count = job->entries.size();
  job->filesLeft.store(static_cast<int32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const UnzipEntry& e = job->entries[i];
    const int32_t id = Buffer_Get(e.buffer) == nullptr
                           ? -1
                           : Buffer_SaveAsyncAlone(e.buffer, e.path.c_str(), OnEntrySaved, job);
    if (id >= 0) continue;
    Lower(e.buffer);
    job->status = -1;
    if (FileDone(job)) return;
  }
}

// Worker job: the archive is read from a copy of the loaded bytes (the zip buffer goes at once) and
// every entry is put into a buffer of its own; then the saves are queued on the main thread.
void Decompress(void* data) {
  auto* job = static_cast<UnzipJob*>(data);
  std::vector<uint8_t> bytes;
  {
    FrameLock lock;
    const IBuffer* b = Buffer_Get(job->zipBuffer);
    if (b == nullptr) {
      DebugConsole->Output("Couldn't load zip file: %s, as buffer %d no longer exists\n", job->zipPath.c_str(),
                           job->zipBuffer);
      return Finish(job, -1);
    }
    bytes.assign(b->m_pData, b->m_pData + b->m_UsedSize);
    Lower(job->zipBuffer);
    Buffer_Delete(job->zipBuffer);
    job->zipBuffer = -1;
  }
  std::vector<Entry> read;
  zip_t* archive = OpenOnBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (archive != nullptr) {
    ReadEntries(archive, job->folder.c_str(), &read, 0, 0, nullptr);
    zip_discard(archive);
  }
  FrameLock lock;
  if (archive == nullptr) {
    DebugConsole->Output("Unable to open %s for decompression\n", job->zipPath.c_str());
    return Finish(job, -1);
  }
  // Nothing to save: the event still comes, with status 0.
  if (read.empty()) return Finish(job, 0);
  for (Entry& e : read) {
    const int32_t size = static_cast<int32_t>(e.bytes.size());
    void* owned = MemoryManager::Alloc(static_cast<uint64_t>(size) + 1, kSourcePath, __LINE__, false);
    std::memcpy(owned, e.bytes.data(), e.bytes.size());
    const int32_t index = Buffer_CreateFromData(owned, size, true, eBuffer_Grow, 1);
    if (index < 0) {
      MemoryManager::Free(owned);
      DebugConsole->Output("Couldn't allocate buffer for file %s in zip %s\n", e.path.c_str(), job->zipPath.c_str());
    } else {
      ++Buffer_Get(index)->m_InUse;
    }
    job->entries.push_back({e.path, index});
  }
  if (g_pJobManager != nullptr && g_pJobManager->AddJob(SaveEntries, 0, job, -1, nullptr, 0, true) >= 0) return;
  DebugConsole->Output("Unable to start job to write files from zip %s\n", job->zipPath.c_str());
  Finish(job, -1);
}

int32_t OnZipLoaded(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, void* user, int32_t* map) {
  *map = -1;
  FrameLock lock;
  auto* job = static_cast<UnzipJob*>(user);
  job->requestId = request->m_id;
  const bool gone = Buffer_Get(job->zipBuffer) == nullptr;
  if (request->m_status > 0 && !gone) {
    job->filesLeft.store(0);
    // The load's hold on the zip buffer passes to the job, which drops it.
    if (g_pJobManager != nullptr && g_pJobManager->AddJob(Decompress, 0, job, -1, nullptr, 0, false) >= 0) return -1;
    DebugConsole->Output("Unable to start job to write files from zip %s\n", job->zipPath.c_str());
  } else {
    DebugConsole->Output("Couldn't load zip file: %s\n", job->zipPath.c_str());
    if (gone)
      DebugConsole->Output("Couldn't load zip file: %s, as buffer %d no longer exists\n", job->zipPath.c_str(),
                           job->zipBuffer);
  }
  Lower(job->zipBuffer);
  Buffer_Delete(job->zipBuffer);
  Finish(job, -1);
  return -1;
}

// The archive named by a script: the save area when it is there, else the bundle when it is there,
// else the save area.
std::string ResolveArchive(const char* name) {
  if (LoadSave_SaveFileExists(name)) return LoadSave_ResolvedSave(name);
  if (LoadSave_BundleFileExists(name)) return LoadSave_ResolvedBundle(name);
  return LoadSave_ResolvedSave(name);
}

void F_ZipUnzip(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const std::string archive = ResolveArchive(Code_GetArgString(args, 0));
  const std::string folder = LoadSave_ResolvedSave(Code_GetArgString(args, 1));
  builtins::SetReal(result, archive.empty() || folder.empty() ? 0 : Zip_Unzip(archive.c_str(), folder.c_str(), 0, 0, nullptr));
}

void F_ZipUnzipAsync(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* name = Code_GetArgString(args, 0);
  const std::string folder = LoadSave_ResolvedSave(Code_GetArgString(args, 1));
  builtins::SetReal(result, folder.empty() || name == nullptr ? -1 : Zip_UnzipAsync(name, folder.c_str()));
}

}  // namespace

bool Zip_EntryNameIsSafe(const char* name) {
  if (name == nullptr || *name == 0 || *name == '/' || *name == '\\') return false;
  if (std::strchr(name, ':') != nullptr) return false;  // drive letters and streams
  const char* part = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == 0) {
      if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
      if (*p == 0) break;
      part = p + 1;
    }
  }
  return true;
}

int32_t Zip_Unzip(const char* zipPath, const char* folder, int32_t slots, int32_t slotSize, char* slotMemory) {
  int error = 0;
  zip_t* archive = zip_open(zipPath, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    DebugConsole->Output("Unable to open %s for decompression\n", zipPath);
    return 0;
  }
  std::vector<Entry> entries;
  const int32_t count = ReadEntries(archive, folder, &entries, slots, slotSize, slotMemory);
  zip_discard(archive);
  for (const Entry& e : entries)
    if (!LoadSave_WriteSaveFile(e.path.c_str(), e.bytes.data(), static_cast<int32_t>(e.bytes.size())))
      DebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
  return count;
}

int32_t Zip_UnzipAsync(const char* zipName, const char* folder) {
  if (Buffer_AsyncGroupActive()) {
    Code_ReportError(
        "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    return -1;
  }
  auto* job = new UnzipJob();
  job->zipPath = zipName;
  job->folder = folder;
  job->zipBuffer = Buffer_Create(0, eBuffer_Grow, 1);
  const int32_t id = Buffer_LoadAsync(job->zipBuffer, zipName, 0, -1, OnZipLoaded, job, nullptr, false, nullptr);
  if (id < 0) {
    Buffer_Delete(job->zipBuffer);
    delete job;
  }
  return id;
}

void InitZipUnzipFunctions() {
  Function_Add("zip_unzip", F_ZipUnzip, 2, true);
  Function_Add("zip_unzip_async", F_ZipUnzipAsync, 2, true);
}
