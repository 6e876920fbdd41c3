// Buffer_Async: request records of asynchronous buffer saves and loads, the open group and its
// pending lists, the per-frame work, the Save-Load event map and the asynchronous builtins.
#include "data/Buffer_Async.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Mutex.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"

namespace {

// Runs buffer saves and loads as request records. A save copies the buffer's bytes into a node at
// once, while a load raises the buffer's m_InUse and reads its file later. Nodes either become a
// request straight away or wait in g_group until the group ends. BufferAsync_Start wraps a node
// list in a request and activates it, BufferAsync_Work does the file work and marks it finished,
// and the process callback then makes the event map. BufferAsync_Process also gives up the loads'
// holds, so a callback used in its place has to see to that.
constexpr const char* kSourcePath = "data/Buffer_Async.cpp";
// Resolved group folders are held in buffers of this size.
constexpr int kGroupPathBytes = 1024;
constexpr const char* kDefaultGroup = "default";

// The two lists are not filled together: Buffer_SaveAsync refuses a save while an open group has
// pending loads, and Buffer_LoadAsync refuses a load while saves are pending.
struct GroupState {
  char* openName = nullptr;  // null when no group is open
  BufferAsyncNode* pendingSaves = nullptr;
  BufferAsyncNode* pendingLoads = nullptr;
};
GroupState g_group;

// The options a group may carry; only the write prefix changes what this runner does.
struct GroupOptions {
  // titleIds holds ps4_titleid, ps4_fingerprint, ps5_titleid and ps5_fingerprint, in that order.
  std::string subtitle, slotTitle, titleIds[4];
  bool showDialog = false;
  int32_t savePadIndex = 0, saveSlotSize = 0, accountIndex = -1, createBackup = 0, noSpaceDialog = 0,
          retryWhenNoSpace = 0, outOfSpaceMessage = 0;
};
// The options outlive a group: CloseGroup resets only accountIndex, and the others keep their
// values until BufferAsync_Reset.
GroupOptions g_options;


// Frees the names and data the nodes own, but neither touches the buffers' m_InUse nor frees user.
// That is why BufferAsync_Start calls ReleaseHold on refused loads before it comes here.
void FreeNodes(BufferAsyncNode* node) {
  while (node) {
    BufferAsyncNode* next = node->next;
    MemoryManager::Free(node->name);
    MemoryManager::Free(node->data);
    delete node;
    node = next;
  }
}

// Follows the links by their address, so an empty list and the tail are one case: list ends at the
// null link to fill. Appending keeps a group's files in the order of the calls.
void AppendNode(BufferAsyncNode** list, BufferAsyncNode* node) {
  while (*list) list = &(*list)->next;
  *list = node;
}

int32_t CountNodes(const BufferAsyncNode* node) {
  int32_t n = 0;
  for (; node; node = node->next) ++n;
  return n;
}

// A load node no longer holds its buffer.
void ReleaseHold(int32_t index) {
  // Only the capacity is used below, to tell an index outside the table from one whose buffer is
  // gone.
  int32_t live = 0, highest = 0, capacity = 0;
  Buffer_Count(&live, &highest, &capacity);
  if (index < 0 || index >= capacity) {
    DebugConsole->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
    return;
  }
  // Buffer_Delete does not look at m_InUse, so even a held buffer can be missing by now.
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) {
    DebugConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", index);
    return;
  }
  // The count drops before the test: 1 becomes 0 in silence, while 0 becomes -1 and is reported.
  if (--b->m_InUse < 0) DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
}

bool HasWhitespaceOrSlash(const char* name) {
  // The loop stops at the NUL, which strchr would otherwise find as the terminator of its own set
  // and count as a match.
  for (const char* p = name; *p; ++p)
    if (std::strchr(" \t\r\n\\/", *p) != nullptr) return true;
  return false;
}

// Where a node's file goes: the group folder and the name, else the name alone.
std::string NodePath(const char* folder, const char* name, bool noGroupFolder) {
  // A name starting with the Windows extended-length prefix is already a full path, so no folder
  // may go before it. Otherwise folder "default" and name "a.bin" give "default/a.bin".
  if (std::strncmp(name, "\\\\?\\", 4) == 0 || folder == nullptr || *folder == 0 || noGroupFolder)
    return name;
  return std::string(folder) + "/" + name;
}

// The whole file from the save area when it is there, else from the bundle; null when neither.
void* ReadEither(const char* name, int32_t* size) {
  // A save file hides a bundle file of the same name, and if reading it fails the bundle is not
  // tried.
  if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, size);
  if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name, size);
  return nullptr;
}

// A save node holding a copy of the buffer's bytes from offset (size -1 or too large: to the end).
BufferAsyncNode* SaveNode(const IBuffer* b, int32_t index, const char* name, int32_t offset, int32_t size, void* user) {
  // With 100 bytes used, offset 90 and size 20 are cut to size 10, and offset 150 is clamped to
  // 100, which leaves size 0.
  offset = std::clamp(offset, 0, b->m_UsedSize);
  // The sum is made in 64 bits, since offset plus a size near INT32_MAX would overflow an int32_t.
  if (size < 0 || int64_t{offset} + size > b->m_UsedSize) size = b->m_UsedSize - offset;
  auto* node = new BufferAsyncNode();
  node->index = index;
  node->name = String_Duplicate(name != nullptr ? name : "");
  node->size = size;
  node->offset = offset;
  node->user = user;
  // The extra byte keeps the request above zero when size is 0, which the manager would answer
  // with null.
  node->data = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(size) + 1, kSourcePath, __LINE__, false));
  // This snapshot lets the script change or delete the buffer right after the call, so a save
  // takes no hold on it.
  if (size > 0) std::memcpy(node->data, b->m_pData + offset, static_cast<size_t>(size));
  return node;
}

// Leaves the pending lists alone, so buffer_async_group_end can close the group first and start
// its list afterwards.
void CloseGroup() {
  MemoryManager::Free(g_group.openName);
  g_group.openName = nullptr;
  g_options.accountIndex = -1;
}

}  // namespace

namespace {

// BufferAsync_Start installs this on records it has made itself, which is what makes the downcast
// valid.
void WorkRecord(HTTP_REQ_CONTEXT* r) { BufferAsync_Work(static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(r)); }

int32_t ProcessRecord(HTTP_REQ_CONTEXT* r, void* user, int32_t* map) {
  auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(r);
  return request->m_bufferProcess(request, user, map);
}

}  // namespace

// Requests are appended, so they are worked and delivered in the order they were made. The record
// stays inactive until it is filled in, in case a pass runs on another thread meanwhile.
ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT()
    : HTTP_REQ_CONTEXT(nullptr, 0, ProcessRecord, nullptr, nullptr, true) {
  m_active = false;
}

ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
  FreeNodes(m_nodes);
  MemoryManager::Free(m_groupName);
}

// Takes over the nodes either way: they go to the request, or are freed when the loads are
// refused. With reset set, whatever else is pending in the group is dropped as well.
int32_t BufferAsync_Start(bool save, BufferAsyncNode* nodes, const char* groupName, bool group,
                          BufferAsyncProcess process, void* user, bool reset) {
  if (reset) {
    // The list being started can be the pending one itself, as when buffer_async_group_end passes
    // pendingLoads; freeing it here would leave the request with dead nodes.
    if (g_group.pendingLoads != nodes) FreeNodes(g_group.pendingLoads);
    if (g_group.pendingSaves != nodes) FreeNodes(g_group.pendingSaves);
    g_group.pendingLoads = g_group.pendingSaves = nullptr;
  }
  if (!save) {
    const int32_t count = CountNodes(nodes);
    int32_t inBundle = 0;
    // One file cannot mix sources, so only lists of two or more are checked. A single name found
    // in the bundle is enough to refuse the whole list.
    if (count > 1) {
      for (const BufferAsyncNode* n = nodes; n; n = n->next) {
        DebugConsole->Output("LOAD: checking file %s\n", n->name);
        if (LoadSave_BundleFileExists(n->name)) inBundle = 1;
      }
    }
    DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, inBundle);
    if (inBundle) {
      // The refused loads give up their hold, or their buffers could never be deleted.
      for (const BufferAsyncNode* n = nodes; n; n = n->next) ReleaseHold(n->index);
      FreeNodes(nodes);
      Code_ReportError("Do not mix buffer loads from bundle and savedata in one group.");
      return -1;
    }
  }
  auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT();
  request->m_nodes = nodes;
  request->m_groupName = String_Duplicate(groupName != nullptr ? groupName : "");
  request->m_save = save;
  request->m_group = group;
  // Without a group name NodePath returns the bare file names.
  request->m_noGroupFolder = groupName == nullptr || *groupName == 0;
  request->m_bufferProcess = process != nullptr ? process : BufferAsync_Process;
  request->m_user = user;
  // The id is copied while the record is still inactive; once it is active, a pass on another
  // thread may already be working on it.
  const int32_t id = request->m_id;
  {
    // Both fields change under the request list's mutex, so a pass holding it sees the record
    // either inactive or ready to work.
    MutexLock lock(Http_Mutex());
    request->m_perFrame = WorkRecord;
    request->m_active = true;
  }
  return id;
}

// A file that fails sets m_status to 0 but does not stop the others, and the request still ends as
// finished, so that it is delivered and the script learns the outcome.
void BufferAsync_Work(ASYNC_SAVE_LOAD_REQ_CONTEXT* r) {
  if (r->m_state.load() == kHttpStateFinished) return;
  if (r->m_save) {
    char folder[kGroupPathBytes];
    LoadSave_ResolveSavePath(folder, sizeof folder, r->m_groupName);
    for (BufferAsyncNode* n = r->m_nodes; n; n = n->next) {
      const std::string path = NodePath(folder, n->name, r->m_noGroupFolder);
      // The write is confined to the save area like any other save.
      if (!LoadSave_WriteSaveFile(path.c_str(), n->data, n->size)) r->m_status = 0;
    }
  } else {
    for (BufferAsyncNode* n = r->m_nodes; n; n = n->next) {
      if (n->skip) continue;
      IBuffer* b = Buffer_Get(n->index);
      if (b == nullptr) continue;
      int32_t size = 0;
      const std::string name = NodePath(r->m_groupName, n->name, r->m_noGroupFolder);
      void* data = ReadEither(name.c_str(), &size);
      // The group folder is tried first and the bare name second, each in the save area before the
      // bundle: "default/a.bin", then "a.bin".
      if (data == nullptr) data = ReadEither(n->name, &size);
      if (data == nullptr) {
        r->m_status = 0;
        continue;
      }
      Buffer_CopyMemory(b, data, size, 0, n->size, n->offset, true, false, false);
      MemoryManager::Free(data);
    }
  }
  // Stored last, so whoever sees the finished state also finds the final m_status and the filled
  // buffers.
  r->m_state.store(kHttpStateFinished);
}

// Holds are given up at delivery rather than after the read, so buffer_delete refuses the buffers
// until then. Skipped and failed loads release theirs too, as Buffer_LoadAsync took one for each.
int32_t BufferAsync_Process(ASYNC_SAVE_LOAD_REQ_CONTEXT* r, void*, int32_t* map) {
  if (!r->m_save)
    for (const BufferAsyncNode* n = r->m_nodes; n; n = n->next) ReleaseHold(n->index);
  *map = g_BufferNeighbours.createResultMap(r->m_id, r->m_status, r->m_error);
  return kEventSaveLoad;
}

// Pending loads are freed without lowering m_InUse. Buffer_FreeAll, which calls this first,
// deletes the buffers whatever their count.
void BufferAsync_Reset() {
  FreeNodes(g_group.pendingLoads);
  FreeNodes(g_group.pendingSaves);
  g_group.pendingLoads = g_group.pendingSaves = nullptr;
  CloseGroup();
  g_options = GroupOptions{};
}

bool Buffer_AsyncGroupActive() { return g_group.openName != nullptr; }

// Returns the request's id, or -1 both on refusal and when the node has only joined the open
// group; the group's id then comes from buffer_async_group_end.
int32_t Buffer_SaveAsync(int32_t index, const char* name, int32_t offset, int32_t size, BufferAsyncProcess process,
                         void* user, void*, bool groupFlag, const char* groupName) {
  if (g_group.openName != nullptr && g_group.pendingLoads != nullptr) {
    Code_ReportError("mixing async save and loads in the same group");
    return -1;
  }
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) {
    Code_ReportError("Illegal Buffer Index %d", index);
    return -1;
  }
  BufferAsyncNode* node = SaveNode(b, index, name, offset, size, user);
  if (groupFlag && g_group.openName != nullptr) {
    AppendNode(&g_group.pendingSaves, node);
    return -1;
  }
  return BufferAsync_Start(true, node, groupName, false, process, user, true);
}

int32_t Buffer_SaveAsyncAlone(int32_t index, const char* name, BufferAsyncProcess process, void* user) {
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) return -1;
  // The null group name keeps the file out of the folder script saves use: "a.bin" instead of
  // "default/a.bin".
  return BufferAsync_Start(true, SaveNode(b, index, name, 0, -1, user), nullptr, false, process, user, false);
}

int32_t Buffer_LoadAsync(int32_t index, const char* name, int32_t offset, int32_t size, BufferAsyncProcess process,
                         void* user, void*, bool groupFlag, const char* groupName) {
  if (g_group.pendingSaves != nullptr) {
    Code_ReportError("mixing async save and loads in the same group");
    return -1;
  }
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) {
    Code_ReportError("Illegal Buffer Index %d", index);
    return -1;
  }
  // Taken only after the checks above, so the refusals have no hold to give back. From here on
  // buffer_delete refuses the buffer until the load is delivered.
  ++b->m_InUse;
  auto* node = new BufferAsyncNode();
  node->index = index;
  node->name = String_Duplicate(name != nullptr ? name : "");
  node->size = size;
  node->offset = offset;
  node->user = user;
  if (!groupFlag) return BufferAsync_Start(false, node, groupName, false, process, user, false);
  AppendNode(&g_group.pendingLoads, node);
  if (g_group.openName != nullptr) return -1;
  // With no group open, the list is taken out of g_group and started at once under the caller's
  // group name.
  BufferAsyncNode* nodes = g_group.pendingLoads;
  g_group.pendingLoads = nullptr;
  return BufferAsync_Start(false, nodes, groupName, false, process, user, true);
}

// ---- builtins ----

void F_BUFFER_Save_Async(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  builtins::SetReal(result, -1);
  const int32_t index = Code_GetArgInt32(args, 0);
  const char* name = Code_GetArgString(args, 1);
  const int32_t offset = Code_GetArgInt32(args, 2);
  const int32_t size = Code_GetArgInt32(args, 3);
  builtins::SetReal(result, Buffer_SaveAsync(index, name, offset, size, nullptr, nullptr, nullptr, true, kDefaultGroup));
}

void F_BUFFER_Load_Async(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  builtins::SetReal(result, -1);
  const int32_t index = Code_GetArgInt32(args, 0);
  const char* name = Code_GetArgString(args, 1);
  const int32_t offset = Code_GetArgInt32(args, 2);
  const int32_t size = Code_GetArgInt32(args, 3);
  builtins::SetReal(result, Buffer_LoadAsync(index, name, offset, size, nullptr, nullptr, nullptr, true, kDefaultGroup));
}

void F_BUFFER_Async_Group_Begin(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const char* name = Code_GetArgString(args, 0);
  if (g_group.openName != nullptr) {
    Code_ReportError("only one buffer group at a time");
    return;
  }
  // The name becomes a single folder in NodePath, so separators are refused. An empty name passes,
  // and BufferAsync_Start then treats it as no folder.
  if (HasWhitespaceOrSlash(name)) {
    Code_ReportError("Group name should not contain whitespace or slash characters.");
    return;
  }
  g_group.openName = String_Duplicate(name);
}

void F_BUFFER_Async_Group_End(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  builtins::SetReal(result, -1);
  if (g_group.openName == nullptr) {
    Code_ReportError("no matching buffer_group_begin");
    return;
  }
  int32_t id = -1;
  // Copied before CloseGroup frees openName, because BufferAsync_Start still needs the text.
  std::string name = g_group.openName;
  CloseGroup();
  if (g_group.pendingLoads != nullptr) {
    id = BufferAsync_Start(false, g_group.pendingLoads, name.c_str(), true, nullptr, nullptr, true);
  } else if (g_group.pendingSaves != nullptr) {
    BufferAsyncNode* nodes = g_group.pendingSaves;
    g_group.pendingSaves = nullptr;
    id = BufferAsync_Start(true, nodes, name.c_str(), true, nullptr, nullptr, true);
  } else {
    Code_ReportError("no content in group to save");
  }
  builtins::SetReal(result, id);
}

// The result is 1 for the text options and showdialog, and stays 0 for the integer options,
// temprloc and unknown names.
void F_BUFFER_Async_Group_Option(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  builtins::SetReal(result, 0);
  const std::string option = Code_GetArgString(args, 0);
  GroupOptions& o = g_options;
  const char* const texts[] = {"subtitle", "ps4_titleid", "ps4_fingerprint", "ps5_titleid", "ps5_fingerprint",
                               "slottitle"};
  // Entries 1 to 4 go to titleIds[0] to titleIds[3]: "ps5_titleid" is entry 3 and lands in
  // titleIds[2].
  for (int i = 0; i < 6; ++i) {
    if (option != texts[i]) continue;
    const char* value = Code_GetArgString(args, 1);
    (i == 0 ? o.subtitle : i == 5 ? o.slotTitle : o.titleIds[i - 1]) = value;
    builtins::SetReal(result, 1);
    return;
  }
  if (option == "showdialog") {
    o.showDialog = Code_GetArgBool(args, 1);
    builtins::SetReal(result, 1);
    return;
  }
  struct IntOption {
    const char* name;
    int32_t* slot;
  };
  const IntOption ints[] = {{"savepadindex", &o.savePadIndex},      {"saveslotsize", &o.saveSlotSize},
                            {"vita_outofspace_msg", &o.outOfSpaceMessage}, {"accountindex", &o.accountIndex},
                            {"ps_create_backup", &o.createBackup},  {"ps5_nospace_dialog", &o.noSpaceDialog},
                            {"ps5_retrysavewhennospace", &o.retryWhenNoSpace}};
  for (const IntOption& i : ints)
    if (option == i.name) {
      *i.slot = Code_GetArgInt32(args, 1);
      return;
    }
  if (option == "temprloc") {
    // The prefix joins the write allow-list only as a folder inside the save area, where saves may
    // write anyway: a script cannot widen the places a save can reach.
    const char* value = Code_GetArgString(args, 1);
    const std::string inside = LoadSave_ResolvedSave(value);
    if (inside.empty())
      DebugConsole->Output("temprloc %s is outside the save area and is ignored\n", value);
    else
      LoadSave_AllowPath(&LoadSave_WriteAllowList, inside.c_str(), 1);
    return;
  }
  DebugConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option.c_str());
}
