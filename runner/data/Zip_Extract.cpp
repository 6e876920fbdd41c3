// Zip_Extract: archive reading over libzip, from a file or from a buffer's bytes, one entry at a time.
#include "data/Zip_Extract.h"

#include <zip.h>

#include <algorithm>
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
#include "core/Memory_Uncleared.h"
#include "core/Mutex.h"
#include "data/Buffer_Async.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"
#include "platform/fs.h"

namespace {

// An entry's bytes are read in steps of at most this much more: a declared size is never trusted
// for more memory than the data has delivered.
constexpr int64_t kZipReadStepBytes = int64_t{1} << 20;

// The buffers' frame lock, held by a worker stage while it touches buffers or prints: a worker waits
// for the frame, and the frame for it.
class FrameLock {
 public:
  FrameLock() : m_lock(Buffer_FrameMutex()) {}

 private:
  MutexLock m_lock;
};

// Where Unpack reports: on a job worker its lines go out under the frame lock.
struct UnpackHooks {
  bool worker;
  // Told of an entry whose file could not be written (its own line for each form).
  void (*onWriteFailed)(void* user, const std::string& path);
  // Told of every entry that was not written whole, whatever stopped it: a refused name or size,
  // an entry that cannot be opened or read to its end, a failed write.
  void (*onEntryFailed)(void* user);
  void* user;
};

void Report(const UnpackHooks& hooks, const std::string& line) {
  if (hooks.worker) {
    FrameLock lock;
    DebugConsole->Output("%s", line.c_str());
  } else {
    DebugConsole->Output("%s", line.c_str());
  }
}

// Reads the entry's bytes, growing the block only as the data arrives, up to its declared size;
// false when the data ends short of it, more follows it, or the library finds it damaged (its
// CRC is checked when the read reaches the end). What was read is kept in `bytes`.
bool ReadEntry(zip_file_t* f, zip_uint64_t declared, UnclearedVector<uint8_t>* bytes) {
  size_t done = 0;
  bool whole = true;
  while (done < declared) {
    if (done == bytes->size()) {
      const size_t grown = std::max(bytes->size() * 2, static_cast<size_t>(kZipReadStepBytes));
      bytes->resize(std::min(grown, static_cast<size_t>(declared)));
    }
    const zip_int64_t n = zip_fread(f, bytes->data() + done, bytes->size() - done);
    if (n <= 0) {
      whole = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  bytes->resize(done);
  if (whole) {
    uint8_t past = 0;
    whole = zip_fread(f, &past, 1) == 0;
  }
  if (!whole) std::printf("read underflow detected\n");
  return whole;
}

// Unpacks the archive into the folder one entry at a time: each non-empty entry with a safe name
// and a size within the cap is read whole and written (as saves are written) before the next is
// read, so memory holds one entry at most. Empty entries (folders, empty files) are skipped. An
// entry that is refused or cannot be read or written is reported and counted as failed; one that
// reads short is still written with the bytes it holds. Returns the number of entries in the
// archive.
int32_t Unpack(zip_t* archive, const char* folder, int32_t slots, int32_t slotSize, char* slotMemory,
               const UnpackHooks& hooks) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  const auto fail = [&](const std::string& line) {
    if (!line.empty()) Report(hooks, line);
    hooks.onEntryFailed(hooks.user);
  };
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) {
      fail("UNZIP: entry " + std::to_string(i) + " has no readable name\n");
      continue;
    }
    const std::string path = std::string(folder) + "/" + name;
    if (i < slots && slotMemory != nullptr && slotSize > 0)
      std::snprintf(slotMemory + i * slotSize, static_cast<size_t>(slotSize), "%s", path.c_str());
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      fail(std::string("UNZIP: entry ") + name + " not written: its size cannot be read\n");
      continue;
    }
    if (st.size == 0) continue;
    // The name stays in the folder, and no link inside the folder leads the file out of it.
    if (!Zip_EntryNameIsSafe(name) || !plat::Fs_StaysInside(path.c_str(), folder)) {
      fail(std::string("UNZIP: entry ") + name + " refused: it would be written outside the target folder\n");
      continue;
    }
    if (st.size > static_cast<zip_uint64_t>(kZipMaxEntryBytes)) {
      fail(std::string("UNZIP: entry ") + name + " refused: it declares " + std::to_string(st.size) + " bytes\n");
      continue;
    }
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (f == nullptr) {
      fail(std::string("UNZIP: entry ") + name + " cannot be opened: " + zip_strerror(archive) + "\n");
      continue;
    }
    UnclearedVector<uint8_t> bytes;
    const bool whole = ReadEntry(f, st.size, &bytes);
    zip_fclose(f);
    if (LoadSave_ReplaceFile(path.c_str(), bytes.data(), static_cast<int32_t>(bytes.size())) != LoadSaveReplace::kWritten) {
      hooks.onWriteFailed(hooks.user, path);
      fail("");
    } else if (!whole) {
      fail(std::string("UNZIP: entry ") + name + " written short: its data in the archive is damaged or shorter than it declares\n");
    }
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

// One asynchronous extraction, owned by whichever stage runs: the zip load, then the job on a
// worker, which unpacks and writes every entry and posts the one event.
struct UnzipJob {
  int32_t requestId = -1;
  std::string zipPath, folder;
  int32_t zipBuffer = -1;
  int32_t status = 0;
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

// Worker job: the archive is read from a copy of the loaded bytes (the zip buffer goes at once),
// and every entry is written here, on the worker: the main thread only delivers the event.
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
  zip_t* archive = OpenOnBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (archive != nullptr) {
    // Any entry not written whole makes the event's status -1; the others are still written.
    const UnpackHooks hooks{true,
                            [](void*, const std::string& path) {
                              FrameLock lock;
                              DebugConsole->Output("Couldn't write file: %s\n", path.c_str());
                            },
                            [](void* user) { static_cast<UnzipJob*>(user)->status = -1; }, job};
    Unpack(archive, job->folder.c_str(), 0, 0, nullptr, hooks);
    zip_discard(archive);
  }
  FrameLock lock;
  if (archive == nullptr) {
    DebugConsole->Output("Unable to open %s for decompression\n", job->zipPath.c_str());
    return Finish(job, -1);
  }
  Finish(job, job->status);
}

int32_t OnZipLoaded(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, void* user, int32_t* map) {
  *map = -1;
  FrameLock lock;
  auto* job = static_cast<UnzipJob*>(user);
  job->requestId = request->m_id;
  const bool gone = Buffer_Get(job->zipBuffer) == nullptr;
  if (request->m_status > 0 && !gone) {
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
  return LoadSave_ResolvedSaveToRead(name);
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
  // Opened as every file the runner reads is (a regular file, never a FIFO left waiting); the
  // source closes it.
  std::FILE* file = LoadSave_OpenCrtFile(zipPath, "rb");
  zip_source_t* source = file != nullptr ? zip_source_filep_create(file, 0, -1, nullptr) : nullptr;
  if (file != nullptr && source == nullptr) std::fclose(file);
  zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, nullptr) : nullptr;
  if (source != nullptr && archive == nullptr) zip_source_free(source);
  if (archive == nullptr) {
    DebugConsole->Output("Unable to open %s for decompression\n", zipPath);
    return 0;
  }
  // The result is the archive's entry count however many were written: failures are on the console.
  const UnpackHooks hooks{false,
                          [](void*, const std::string&) {
                            DebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
                          },
                          [](void*) {}, nullptr};
  const int32_t count = Unpack(archive, folder, slots, slotSize, slotMemory, hooks);
  zip_discard(archive);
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
