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
#include "core/Memory_Manager.h"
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
      DebugConsole->Output("UNZIP: entry %s refused: it would be written outside the target folder\n", name);
      continue;
    }
    if (st.size > static_cast<zip_uint64_t>(kZipMaxEntryBytes)) {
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

struct UnzipJob {
  int32_t requestId = -1;
  std::string zipPath, folder;
  int32_t zipBuffer = -1;
  std::atomic<int32_t> filesLeft{0};
  int32_t status = 0;
};

void PostDone(UnzipJob* job, int32_t status) {
  const int32_t map = g_AsyncNeighbours.createMap();
  g_AsyncNeighbours.addReal(map, "id", job->requestId);
  g_AsyncNeighbours.addReal(map, "status", status);
  Async_PostEvent(map, kEventSaveLoad);
}

int32_t OnEntrySaved(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, void* user, int32_t* map) {
  *map = -1;
  auto* job = static_cast<UnzipJob*>(user);
  if (request->m_status <= 0) {
    for (const BufferAsyncNode* n = request->m_nodes; n; n = n->next)
      DebugConsole->Output("Couldn't write file: %s\n", n->name);
    job->status = -1;
  }
  if (job->filesLeft.fetch_sub(1) == 1) {
    PostDone(job, job->status);
    delete job;
  }
  return -1;
}

int32_t OnZipLoaded(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, void* user, int32_t* map) {
  *map = -1;
  auto* job = static_cast<UnzipJob*>(user);
  job->requestId = request->m_id;
  IBuffer* b = Buffer_Get(job->zipBuffer);
  if (b != nullptr && --b->m_InUse < 0) DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
  if (request->m_status <= 0 || b == nullptr) {
    if (b == nullptr)
      DebugConsole->Output("Couldn't load zip file: %s, as buffer %d no longer exists\n", job->zipPath.c_str(),
                           job->zipBuffer);
    else
      DebugConsole->Output("Couldn't load zip file: %s\n", job->zipPath.c_str());
    Buffer_Delete(job->zipBuffer);
    PostDone(job, -1);
    delete job;
    return -1;
  }
  std::vector<Entry> entries;
  zip_t* archive = OpenOnBytes(b->m_pData, b->m_UsedSize);
  if (archive != nullptr) {
    ReadEntries(archive, job->folder.c_str(), &entries, 0, 0, nullptr);
    zip_discard(archive);
  }
  Buffer_Delete(job->zipBuffer);
  if (archive == nullptr) {
    DebugConsole->Output("Unable to open %s for decompression\n", job->zipPath.c_str());
    PostDone(job, -1);
    delete job;
    return -1;
  }
  if (entries.empty()) {  // nothing to save: the event still comes
    PostDone(job, 0);
    delete job;
    return -1;
  }
  job->filesLeft.store(static_cast<int32_t>(entries.size()));
  for (Entry& e : entries) {
    // The save takes its own copy of the bytes, so the buffer goes at once.
    const int32_t index = Buffer_CreateFromData(e.bytes.data(), static_cast<int32_t>(e.bytes.size()), false,
                                                eBuffer_Grow, 1);
    if (index < 0) {
      DebugConsole->Output("Couldn't allocate buffer for file %s in zip %s\n", e.path.c_str(), job->zipPath.c_str());
      job->status = -1;
      if (job->filesLeft.fetch_sub(1) == 1) {
        PostDone(job, job->status);
        delete job;
      }
      continue;
    }
    const int32_t id = Buffer_SaveAsync(index, e.path.c_str(), 0, -1, OnEntrySaved, job, nullptr, false, nullptr);
    Buffer_Delete(index);
    if (id < 0) {
      job->status = -1;
      if (job->filesLeft.fetch_sub(1) == 1) {
        PostDone(job, job->status);
        delete job;
      }
    }
  }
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
