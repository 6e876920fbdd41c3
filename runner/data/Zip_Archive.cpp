// Zip_Archive: the archive object, its builtins and the asynchronous save.
#include "data/Zip_Archive.h"

#include <zip.h>

#include <cstring>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/Object_Types.h"
#include "data/Buffer_Async.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"

namespace {

// The save's stages run on the main thread (the load and write completions, in the asynchronous pass)
// and on job workers (building the archive, starting the write). Every stage holds the buffers' frame
// lock while it touches buffers, the archive's fields, the collector's container or the event list,
// so a worker waits for the frame and the frame for the worker.
class FrameLock {
 public:
  // The lock is held until the object leaves its scope, so where it is declared decides which
  // steps are covered.
  FrameLock() : m_lock(Buffer_FrameMutex()) {}

 private:
  MutexLock m_lock;
};

// Takes back one hold on a buffer. A buffer that no longer exists is passed over, since buffers
// can disappear between the stages of a save.
void Lower(int32_t index) {
  IBuffer* b = Buffer_Get(index);
  if (b != nullptr && --b->m_InUse < 0) DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
}

// False means the routine will not run, also when there is no job manager; the caller then has to
// end the save itself.
bool QueueJob(JobRoutine routine, void* data) {
  return g_pJobManager != nullptr && g_pJobManager->AddJob(routine, 0, data, -1, nullptr, 0, false) >= 0;
}

// The loads' holds on the entry buffers go and the buffers with them.
void DropEntries(TdZipFile* zip) {
  // The hold is taken back before the delete, because a buffer in use is not deleted. The index is
  // reset so that a later cleanup cannot hit a different buffer that has received the same number.
  for (TdZipFileEntry& e : zip->m_entries) {
    Lower(e.buffer);
    Buffer_Delete(e.buffer);
    e.buffer = -1;
  }
}

// The save ended (either way; entry buffers already dropped): the archive buffer's hold goes, the
// archive may be changed again and leaves the container, and the event goes out last. The archive
// is not touched afterwards: once out of the container the collector may free it.
void EndSave(TdZipFile* zip) {
  Lower(zip->m_archiveBuffer);
  // Id and status are copied out while the archive is still held by the container; the event below
  // uses only the copies.
  const int32_t id = zip->m_saveId;
  const int32_t status = zip->m_status;
  zip->m_saving.store(false);
  GCObjectContainer::Remove(zip);
  const int32_t map = g_AsyncNeighbours.createMap();
  g_AsyncNeighbours.addReal(map, "id", id);
  g_AsyncNeighbours.addReal(map, "status", status);
  Async_PostEvent(map, kEventSaveLoad);
}

// Completion of the write and the normal end of a save. Success needs a positive request status
// and a buffer that still exists; otherwise m_status becomes -1, and EndSave posts that value in
// the event.
int32_t OnWritten(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, void* user, int32_t* map) {
  *map = -1;
  FrameLock lock;
  auto* zip = static_cast<TdZipFile*>(user);
  for (const BufferAsyncNode* n = request->m_nodes; n; n = n->next) {
    const bool gone = Buffer_Get(n->index) == nullptr;
    if (request->m_status > 0 && gone) {
      DebugConsole->Output("File %s written, but buffer %d no longer exists\n", n->name, n->index);
    } else if (request->m_status <= 0) {
      DebugConsole->Output("Couldn't write file: %s\n", zip->m_outputPath.c_str());
      if (gone) DebugConsole->Output("Couldn't write file: %s - buffer %d no longer exists\n", n->name, n->index);
    }
    if (request->m_status <= 0 || gone) zip->m_status = -1;
  }
  EndSave(zip);
  return -1;
}

// Job: the built archive is written with an asynchronous save.
void StartWrite(void* data) {
  auto* zip = static_cast<TdZipFile*>(data);
  FrameLock lock;
  // A negative result means no write was started and OnWritten will not be called, so the save is
  // ended here. Otherwise OnWritten ends it.
  if (Buffer_SaveAsyncAlone(zip->m_archiveBuffer, zip->m_outputPath.c_str(), OnWritten, zip) < 0) {
    DebugConsole->Output("Couldn't write file: %s - buffer %d no longer exists\n", zip->m_outputPath.c_str(),
                         zip->m_archiveBuffer);
    zip->m_status = -1;
    EndSave(zip);
  }
}

// Job: the archive is built from copies of the loaded sources, outside the lock, and put into the
// archive buffer; then the write is queued.
void Build(void* data) {
  auto* zip = static_cast<TdZipFile*>(data);
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> sources;
  {
    FrameLock lock;
    if (Buffer_Get(zip->m_archiveBuffer) == nullptr) {
      DebugConsole->Output("Couldn't save buffers for zip: %s\n", zip->m_outputPath.c_str());
      zip->m_status = -1;
      DropEntries(zip);
      EndSave(zip);
      return;
    }
    // Names and bytes are pushed together, so position i in both vectors belongs to the same entry
    // even when an entry without a buffer is skipped.
    for (const TdZipFileEntry& e : zip->m_entries)
      if (const IBuffer* b = Buffer_Get(e.buffer)) {
        names.push_back(e.name);
        sources.emplace_back(b->m_pData, b->m_pData + b->m_UsedSize);
      }
  }
  std::vector<std::pair<std::string, std::pair<const void*, int32_t>>> entries;
  // The entries hold bare pointers into sources, which must stay unchanged until Zip_BuildArchive
  // has returned.
  for (size_t i = 0; i < names.size(); ++i)
    entries.push_back({names[i], {sources[i].data(), static_cast<int32_t>(sources[i].size())}});
  const std::vector<uint8_t> bytes = Zip_BuildArchive(entries);

  // The lock was free while the archive was built, so the archive buffer is looked up again
  // instead of reusing the earlier result.
  FrameLock lock;
  DropEntries(zip);
  IBuffer* archive = Buffer_Get(zip->m_archiveBuffer);
  if (bytes.empty()) {
    DebugConsole->Output("Couldn't finish creation of zip: %s\n", zip->m_outputPath.c_str());
    zip->m_status = -1;
  } else if (archive == nullptr) {
    DebugConsole->Output("Couldn't save buffers for zip: %s\n", zip->m_outputPath.c_str());
    zip->m_status = -1;
  } else {
    // The archive buffer is reused by later saves of the same object; resetting size and position
    // keeps a shorter archive from ending in bytes of the previous one.
    archive->m_UsedSize = 0;
    archive->m_Position = 0;
    Buffer_CopyMemory(archive, bytes.data(), static_cast<int32_t>(bytes.size()), 0,
                      static_cast<int32_t>(bytes.size()), 0, true, false, false);
    if (QueueJob(StartWrite, zip)) return;  // the write job waits for this lock
    DebugConsole->Output("Unable to start job to write zip file %s\n", zip->m_outputPath.c_str());
    zip->m_status = -1;
  }
  EndSave(zip);
}

// Runs once for each source load. A failed load only marks the save as failed; the remaining loads
// still carry the archive pointer, so the save cannot end before the last of them has reported.
int32_t OnSourceLoaded(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, void* user, int32_t* map) {
  *map = -1;
  FrameLock lock;
  auto* zip = static_cast<TdZipFile*>(user);
  for (const BufferAsyncNode* n = request->m_nodes; n; n = n->next) {
    if (request->m_status <= 0) {
      DebugConsole->Output("Couldn't load file: %s to add to zip: %s\n", n->name, zip->m_outputPath.c_str());
      zip->m_status = -1;
    }
    if (Buffer_Get(n->index) == nullptr) {
      DebugConsole->Output("Couldn't load file: %s, as buffer %d no longer exists\n", n->name, n->index);
      zip->m_status = -1;
    }
  }
  // fetch_sub returns the value before the subtraction: with three loads the callbacks see 3, 2
  // and 1, and only the one that sees 1 goes on.
  if (zip->m_pendingLoads.fetch_sub(1) != 1) return -1;
  if (zip->m_status == 0) {
    if (QueueJob(Build, zip)) return -1;  // the archive now belongs to the build job
    DebugConsole->Output("Unable to start job to write zip file %s\n", zip->m_outputPath.c_str());
    zip->m_status = -1;
  }
  // Reached when a load failed or the build job could not be queued. No later stage will run, so
  // the entry buffers and the save are finished here.
  DropEntries(zip);
  EndSave(zip);
  return -1;
}

// Null for a value that holds no object or an object of another kind; the m_kind test is what
// makes the cast valid.
TdZipFile* ZipOf(const RValue* value) {
  TdObjectBase* o = builtins::ObjectOf(value);
  return o != nullptr && o->m_kind == kObjZipArchive ? static_cast<TdZipFile*>(o) : nullptr;
}

// The level is optional and defaults to 0. A value outside 0 to 9 is reported on the console and
// replaced by 0, so the call still returns an archive.
void F_ZipCreate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  int32_t level = argc > 0 ? Code_GetArgInt32(args, 0) : 0;
  if (level < 0 || level > 9) {
    DebugConsole->Output(
        "zip_create() - compression level must be between 0 and 9 but specified value was %d - reverting to "
        "default\n",
        level);
    level = 0;
  }
  auto* zip = new TdZipFile();
  zip->m_level = level;
  builtins::SetStruct(result, zip);
}

void F_ZipAddFile(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The result starts as -1, so each early return below reports failure without setting it again.
  builtins::SetReal(result, -1);
  if (argc != 3) return Code_ReportError("zip_add_file() - wrong number of arguments passed to function");
  TdZipFile* zip = ZipOf(&args[0]);
  if (zip == nullptr) return Code_ReportError("zip_add_file() - first argument should be zip file object");
  if (RValue_GetKind(&args[1]) != kKindString)
    return Code_ReportError("zip_add_file() - second argument should be path to destination location in zip file");
  if (RValue_GetKind(&args[2]) != kKindString)
    return Code_ReportError("zip_add_file() - third argument should be path to source file");
  // A save in progress walks m_entries from callbacks and jobs, and push_back could move the
  // elements under them.
  if (zip->m_saving.load())
    return Code_ReportError(
        "zip_add_file() - can't add new file as specified zip file is currently being saved");
  // Only the two paths are stored: first the name inside the archive, then the source file. The
  // source is not opened until zip_save, so a missing file is not noticed here.
  zip->m_entries.push_back({Code_GetArgString(args, 1), Code_GetArgString(args, 2), -1});
  builtins::SetReal(result, 0);
}

void F_ZipSave(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  builtins::SetReal(result, -1);
  if (Buffer_AsyncGroupActive())
    return Code_ReportError("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
  if (argc != 2) return Code_ReportError("zip_save() - wrong number of arguments passed to function");
  TdZipFile* zip = ZipOf(&args[0]);
  if (zip == nullptr) return Code_ReportError("zip_save() - first argument should be zip file object");
  if (RValue_GetKind(&args[1]) != kKindString) return Code_ReportError("zip_save() - second argument should be output path");
  if (zip->m_saving.load())
    return Code_ReportError(
        "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
  // The save's stages carry the archive as a bare pointer. Being in the container keeps the
  // collector from freeing it if the script drops its last reference meanwhile; each way out of
  // the save removes it again.
  GCObjectContainer::Add(zip);
  zip->m_outputPath = Code_GetArgString(args, 1);
  zip->m_saving.store(true);
  zip->m_status = 0;
  if (zip->m_archiveBuffer < 0 || Buffer_Get(zip->m_archiveBuffer) == nullptr)
    zip->m_archiveBuffer = Buffer_Create(0, eBuffer_Grow, 1);
  if (zip->m_archiveBuffer < 0) {
    zip->m_saving.store(false);
    GCObjectContainer::Remove(zip);
    return Code_ReportError("zip_save() - couldn't create buffer for output zip");
  }
  // Held until the function returns, so no completion or job can get ahead of this setup. In
  // particular m_saveId is set before EndSave can read it.
  FrameLock lock;
  for (TdZipFileEntry& e : zip->m_entries) {
    Buffer_Delete(e.buffer);
    e.buffer = -1;
  }
  ++Buffer_Get(zip->m_archiveBuffer)->m_InUse;  // script deletes are refused while the save runs
  // The full number is stored before the first load starts; counting up in the loop could let the
  // counter reach zero while loads are still being started.
  zip->m_pendingLoads.store(static_cast<int32_t>(zip->m_entries.size()));
  int32_t firstId = -1;
  for (TdZipFileEntry& e : zip->m_entries) {
    e.buffer = Buffer_Create(0, eBuffer_Grow, 1);
    const int32_t id = e.buffer < 0 ? -1
                                    : Buffer_LoadAsync(e.buffer, e.source.c_str(), 0, -1, OnSourceLoaded, zip, nullptr,
                                                       false, nullptr);
    if (id < 0) {
      // A load that did not start will not call back, so its share is taken off here. With two
      // entries and one refused, the counter goes from 2 to 1 and the other completion continues
      // the save.
      zip->m_pendingLoads.fetch_sub(1);
      Buffer_Delete(e.buffer);
      e.buffer = -1;
      continue;
    }
    // The id of the first load that started stands for the whole save: it is returned to the
    // script and sent as "id" in the final event.
    if (firstId < 0) firstId = id;
  }
  // No load started, also when the archive has no entries, so no callback would ever end the save.
  // The hold, the flag and the container entry are undone here; the result stays -1 and no event
  // is posted.
  if (firstId < 0) {
    Lower(zip->m_archiveBuffer);
    zip->m_saving.store(false);
    GCObjectContainer::Remove(zip);
    return;
  }
  zip->m_saveId = firstId;
  builtins::SetReal(result, firstId);
}

}  // namespace

// m_kind is what ZipOf checks, so without it the builtins would reject the object.
TdZipFile::TdZipFile() : TdObjectBase(0, kKindUnset) {
  Register();
  m_kind = kObjZipArchive;
}

// The archive owns these buffers. A running save keeps the object in the container, so the
// collector does not get here while the stages still use them.
TdZipFile::~TdZipFile() {
  for (TdZipFileEntry& e : m_entries) Buffer_Delete(e.buffer);
  Buffer_Delete(m_archiveBuffer);
  Buffer_Delete(m_tempBuffer);
}

// Weak references and members are released while the object is still whole; after delete this the
// pointer must not be used.
void TdZipFile::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

// Same ending as Free, but the release list is passed on to FreeMembers.
void TdZipFile::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

// Builds the archive in a growing memory source and then reads that source back. An empty result
// means failure, which is how Build interprets it. The entry bytes are not copied when they are
// added; libzip reads them during zip_close, so they must stay valid until this function returns.
std::vector<uint8_t> Zip_BuildArchive(
    const std::vector<std::pair<std::string, std::pair<const void*, int32_t>>>& entries) {
  std::vector<uint8_t> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = target != nullptr ? zip_open_from_source(target, ZIP_TRUNCATE, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A failed open does not take over the source, so it is released here.
    if (target != nullptr) zip_source_free(target);
    return out;
  }
  // zip_close gives up the archive's reference to the source. This extra reference keeps the
  // finished bytes readable afterwards and is returned by the zip_source_free calls below.
  zip_source_keep(target);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* s = zip_source_buffer(archive, bytes.first, static_cast<zip_uint64_t>(bytes.second), 0);
    // With ZIP_FL_OVERWRITE a later entry of the same name replaces the earlier one instead of
    // failing.
    const zip_int64_t at = s != nullptr ? zip_file_add(archive, name.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (at < 0) {
      // Only a successful zip_file_add takes ownership of the entry's source; after a failure it
      // still has to be freed here.
      if (s != nullptr) zip_source_free(s);
      continue;  // an entry that cannot be added is dropped
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 9);
  }
  // Compression and writing happen in this call. When it fails the archive stays open, so it has
  // to be discarded before the extra reference is released.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(target);
    return out;
  }
  if (zip_source_open(target) == 0) {
    // Seeking to the end and asking for the position gives the archive's size; the second seek
    // returns to the start for the read.
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    if (size > 0) {
      out.resize(static_cast<size_t>(size));
      // A short read clears the vector, so a truncated archive is reported as a failure and not
      // written out.
      if (zip_source_read(target, out.data(), static_cast<zip_uint64_t>(size)) != size) out.clear();
    }
    zip_source_close(target);
  }
  zip_source_free(target);
  return out;
}

// The counts 3 and 2 match the argc checks in F_ZipAddFile and F_ZipSave and have to be changed
// together with them.
void InitZipArchiveFunctions() {
  Function_Add("zip_create", F_ZipCreate, -1, true);
  Function_Add("zip_add_file", F_ZipAddFile, 3, true);
  Function_Add("zip_save", F_ZipSave, 2, true);
}
