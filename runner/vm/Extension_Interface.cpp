// Extension_Interface: the runner interface table handed to native extension libraries and the
// small operations that adapt the runner's own to the slots' shapes.
#include "vm/Extension_Interface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Checksum.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Console.h"
#include "core/JS_Property.h"
#include "core/Mutex.h"
#include "core/Object_Class.h"
#include "core/Script_Main.h"
#include "core/Timing.h"
#include "core/Variable_Names.h"
#include "data/Buffer_Manager.h"
#include "data/GameData_Header.h"
#include "data/GameFolders.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Runtime.h"
#include "library/DS_FastPaths.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "library/Function_Extension.h"
#include "platform/fs.h"
#include "vm/Extension_DLL.h"

namespace {

// Slot 0 formats into this many bytes; longer text is cut.
constexpr size_t kDebugPrintBytes = 1024;
// The variable of slot 54: handed to libraries, never read or written by the runner.
int32_t g_libraryVariable = 0;

// Stands in for a real message box until the neighbour table is given another function. The text
// is an argument to %s, so percent signs in it print as they stand, and null prints an empty line.
void MessageBoxToConsole(const char* text) { OutputConsole->Output("%s\n", text != nullptr ? text : ""); }

// ---- consoles and errors ----

void DebugConsole_Printf(const char* format, ...) {
  // The size includes the terminating zero, so at most 1023 characters get through: a message of
  // 1500 loses its last 477. Each call has its own buffer on the stack, so calls from two threads
  // do not mix their text.
  char text[kDebugPrintBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
  va_end(args);
  DebugConsole->Output("%s", text);  // written as it stands, never formatted again
}

// Measures the text first and then formats it into a block of exactly that size, so nothing is cut
// here, unlike slot 0. A null format prints nothing.
void Extension_OutputPrintf(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the second pass needs a list of its own, copied before the
  // first pass starts.
  va_copy(again, args);
  // With no buffer and size 0, vsnprintf only counts: "hp %d" with 100 gives n = 6, and 7 bytes
  // are then allocated to hold the terminating zero as well.
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A negative count means the text could not be formatted; nothing is printed then, but the
  // copied list below still has to be ended.
  if (n >= 0) {
    auto* text = static_cast<char*>(Code_Alloc(size_t(n) + 1));
    std::vsnprintf(text, size_t(n) + 1, format, again);
    OutputConsole->Output("%s", text);
    Code_Free(text);
  }
  va_end(again);
}

// The function is looked up in the global table at each call, so replacing it there also takes
// effect for libraries that already hold this slot's address.
void Extension_ShowMessageBox(const char* text) { g_ExtensionInterfaceNeighbours.showMessageBox(text); }

// ---- values ----

// The inline readers get an address of their own here.
bool GetArgBool(const RValue* args, int32_t i) { return Code_GetArgBool(args, i); }
float GetArgFloat(const RValue* args, int32_t i) { return Code_GetArgFloat(args, i); }
double GetArgReal(const RValue* args, int32_t i) { return Code_GetArgReal(args, i); }
int32_t GetArgInt32(const RValue* args, int32_t i) { return Code_GetArgInt32(args, i); }
uint32_t GetArgUInt32(const RValue* args, int32_t i) { return Code_GetArgUInt32(args, i); }
int64_t GetArgInt64(const RValue* args, int32_t i) { return Code_GetArgInt64(args, i); }
double AsReal(const RValue* v) { return RValue_AsReal(v); }
uint32_t GetKind(const RValue* v) { return RValue_GetKind(v); }

void RValue_CopyAssign(RValue* destination, const RValue* source) { RValue_Assign(destination, source); }

// The old contents are released first, so v must point to an initialised value. It is left
// undefined with its flags cleared, so the library can go on using the variable and no released
// reference stays behind in it.
void Extension_FreeValue(RValue* v) {
  RValue_FreeIfManaged(v);
  RValue_InitUndefined(v);
  v->flags = 0;
}

// Replaces v, releasing its old contents first, so v must be initialised. v becomes an array in
// every case: with a count of 0 or less, null numbers or a failed Grow it simply gets no numbers.
// A count of 3 with 1, 2.5 and 4 gives three real items.
void Extension_CreateArrayOfReals(RValue* v, int32_t count, const double* numbers) {
  RValue_FreeIfManaged(v);
  RValue_MakeArray(v);
  // The loop below writes through GetItem without checking it, so Grow has to succeed for the
  // whole count first.
  if (count <= 0 || numbers == nullptr || !v->pRefArray->Grow(count)) return;
  for (int32_t i = 0; i < count; ++i) RValue_InitReal(v->pRefArray->GetItem(i), numbers[i]);
}

// The gate in front of the struct functions below: a null pointer or a value of another kind gives
// null, which turns their work into a silent no-op. The stored pObj is returned as it is, so
// callers test the result and not the kind.
TdObjectBase* StructOf(const RValue* v) {
  return v != nullptr && RValue_GetKind(v) == kKindStruct ? v->pObj : nullptr;
}

// The object is allocated and initialised before v is set, so v never refers to a struct that is
// only half made.
void Extension_StructCreate(RValue* v) {
  TdObjectBase* object = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  Struct_InitObject(object);
  builtins::SetStruct(v, object);
}
// Members are written as a script's first write makes them.
void Extension_StructAddBool(RValue* s, const char* name, bool value) {
  if (TdObjectBase* o = StructOf(s)) o->AddBool(name, value ? 1 : 0, kPropAll);
}
void Extension_StructAddReal(RValue* s, const char* name, double value) {
  if (TdObjectBase* o = StructOf(s)) o->AddReal(name, value, kPropAll);
}
void Extension_StructAddInt32(RValue* s, const char* name, int32_t value) {
  if (TdObjectBase* o = StructOf(s)) o->AddInt(name, value, kPropAll);
}
void Extension_StructAddValue(RValue* s, const char* name, const RValue* value) {
  // A null value adds no member at all, whereas Extension_StructAddString turns null text into an
  // empty string and still writes the member.
  if (TdObjectBase* o = StructOf(s); o != nullptr && value != nullptr) o->AddValue(name, value, kPropAll);
}
void Extension_StructAddString(RValue* s, const char* name, const char* text) {
  if (TdObjectBase* o = StructOf(s)) o->AddString(name, text != nullptr ? text : "", kPropAll);
}
void Extension_StructAddInt64(RValue* s, const char* name, int64_t value) {
  if (TdObjectBase* o = StructOf(s)) o->AddInt64(name, value, kPropAll);
}
// The member's slot, looked up as the typed setters name it; never adds one.
RValue* Extension_StructGetMember(RValue* s, const char* name) {
  TdObjectBase* o = StructOf(s);
  // A null struct, a null name and a name that is not found all end as -1. The object is used only
  // for an id of 0 or more, which cannot occur when o is null.
  const int32_t id = o != nullptr && name != nullptr ? Variable_FindName(name) : -1;
  return id >= 0 ? o->GetSlot(id) : nullptr;
}

// count works both ways: it brings in the room in names and takes back how many were written,
// while the return value is the total number of members. With 5 members and *count = 3, three
// names are written, *count stays 3 and 5 is returned. A first call with null names therefore
// gives the size to provide. A value that is no struct gives 0 for both.
int32_t Extension_StructGetMemberNames(RValue* s, const char** names, int32_t* count) {
  const int32_t room = count != nullptr ? *count : 0;
  int32_t written = 0;
  TdObjectBase* o = StructOf(s);
  int32_t members = 0;
  if (o != nullptr && o->m_members != nullptr) {
    members = o->m_members->Used();
    auto* entries = o->m_members->Entries();
    // The scan runs over the table's capacity, not its used count, because occupied entries can
    // lie anywhere between empty ones; a hash above 0 marks an occupied one. Names come out in
    // table order, so callers should not rely on the order in which members were added.
    for (int32_t i = 0; i < o->m_members->Capacity(); ++i)
      if (entries[i].hash > 0 && written < room && names != nullptr)
        names[written++] = Variable_GetName(static_cast<int32_t>(entries[i].key));
  }
  if (count != nullptr) *count = written;
  return members;
}

// Returns the argument itself, not a copy, or null after reporting an error. A struct value
// without an object counts as an error too, so a caller may use pObj of a non-null result. The
// index must be within the argument list, as no count is available to check it.
RValue* Extension_GetArgStruct(RValue* args, int32_t i) {
  RValue* v = &args[i];
  if (RValue_GetKind(v) == kKindStruct && v->pObj != nullptr) return v;
  // Either the current builtin or its name can be null, and the message needs a real string for
  // its first %s.
  const char* builtin =
      g_pCurrentBuiltin != nullptr && g_pCurrentBuiltin->name != nullptr ? g_pCurrentBuiltin->name : "<unknown>";
  // Indexes start at 0 but the message counts from 1, so i = 0 is reported as argument 1.
  Code_ReportError("%s argument %d incorrect type (%s) expecting a struct (object)", builtin, i + 1,
                   RValue_KindName(v));
  return nullptr;
}

// -1 means the value is no array, which keeps it apart from 0, the length of an array that is
// empty or has no storage yet.
int32_t Extension_GetArrayLength(const RValue* v) {
  if (v == nullptr || RValue_GetKind(v) != kKindArray) return -1;
  return v->pRefArray != nullptr ? v->pRefArray->GetLength() : 0;
}

// ---- HTTP and sprites ----

int32_t Extension_HttpGet(const char* url, int32_t /*ignored*/, HttpProcessCallback process,
                          HttpCleanupCallback cleanup, void* user) {
  return HttpGet(url, process, cleanup, user);
}

int32_t Extension_HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                              HttpProcessCallback process, HttpCleanupCallback cleanup, void* user, int32_t bodySize) {
  return HttpRequest(url, method, headers, body, process, cleanup, user, bodySize, false);
}

// Deletes the request that Extension_CreateSpriteRequest made. The cast is unchecked, so this
// cleanup may only be paired with a record whose m_user is such a request or null.
void Sprite_Add_HttpCleanup(HTTP_REQ_CONTEXT* record) {
  if (record != nullptr) delete static_cast<SpriteAddRequest*>(record->m_user);
}

// Reserves the sprite index at once, so the library has it before any image data arrives. The
// caller owns the returned request; passed as the user pointer of an HTTP request with the
// callbacks of slots 36 and 37, it is deleted by Sprite_Add_HttpCleanup.
SpriteAddRequest* Extension_CreateSpriteRequest(int32_t* sprite, int32_t xOrigin, int32_t yOrigin,
                                                int32_t imageCount, int32_t flags) {
  auto* request = new SpriteAddRequest;
  request->spriteIndex = Sprite_CreateNew();
  request->frameCount = imageCount;
  request->xOrigin = xOrigin;
  request->yOrigin = yOrigin;
  request->flags = flags;
  if (sprite != nullptr) *sprite = request->spriteIndex;
  return request;
}

// ---- locks and events ----

Mutex* Extension_MutexCreate(const char* name) {
  auto* lock = new Mutex;
  // When creation fails the object is deleted here, so a library gets either a working lock or
  // null and has nothing to clean up.
  if (!Mutex_Create(lock, name)) {
    delete lock;
    return nullptr;
  }
  return lock;
}
void Extension_MutexDestroy(Mutex* lock) {
  if (lock == nullptr) return;
  // The lock is taken down while its memory still exists; only then is the object deleted.
  Mutex_Destroy(lock);
  delete lock;
}
// False for a null lock, so a caller must check the result before relying on holding it.
bool Extension_MutexLock(Mutex* lock) { return lock != nullptr && Mutex_Lock(lock); }
void Extension_MutexUnlock(Mutex* lock) {
  if (lock != nullptr) Mutex_Unlock(lock);
}

HTTP_REQ_CONTEXT* Extension_PostEventWithBuffer(int32_t map, int32_t event, int32_t buffer) {
  // The slot takes map, event, buffer, but the runner's function takes map, buffer, event. All
  // three are 32-bit integers, so a mix-up here would compile without complaint.
  return Async_PostEventWithBuffer(map, buffer, event);
}

// ---- data structures ----

bool Extension_DsMapAddInt64(int32_t map, const char* key, int64_t value) {
  if (key == nullptr) return false;
  // Held across both the lookup and the add, so no other thread that takes this lock can destroy
  // the map between the two.
  DsLock lock;
  return DsMap_Get(map) != nullptr && DsMap_AddInt64(map, key, value);
}
void Extension_DsMapAddBool(int32_t map, const char* key, bool value) {
  DsLock lock;
  DsMap_TryAddBool(map, key, value);
}
void Extension_DsMapAddValue(int32_t map, const char* key, const RValue* value) {
  if (key == nullptr || value == nullptr) return;
  DsLock lock;
  // Leaves before the key string is made, so this path has nothing to release.
  if (DsMap_Get(map) == nullptr) return;
  RValue k;
  Code_InitString(&k, key);
  DsMap_Add(map, &k, value);
  RValue_FreeIfManaged(&k);
}
void Extension_DsMapDestroy(int32_t map) {
  DsLock lock;
  DsMap_DestroyHandle(map);
}

// ---- buffers ----
// Both take the frame lock, which the main thread holds while it runs a frame: it is re-entrant,
// so a library called from a script on the main thread goes straight through, and a library
// thread waits for the frame to end.

bool Extension_BufferGetContent(int32_t index, void** memory, int32_t* size) {
  // The lock covers the lookup and the copy. The library gets a snapshot allocated with
  // Code_Alloc, which it releases through slot 6, and later writes to the buffer do not change it.
  MutexLock lock(Buffer_FrameMutex());
  IBuffer* buffer = Buffer_Get(index);
  if (buffer == nullptr) return false;
  // The used size decides the length. An empty buffer succeeds with null memory and size 0, so
  // callers must tell failure by the return value and not by a null pointer.
  const int32_t used = buffer->m_UsedSize;
  void* copy = nullptr;
  if (used > 0) {
    copy = Code_Alloc(size_t(used));
    std::memcpy(copy, buffer->m_pData, size_t(used));
  }
  if (memory != nullptr) *memory = copy;
  if (size != nullptr) *size = used > 0 ? used : 0;
  return true;
}

int32_t Extension_BufferSetContent(int32_t index, int32_t offset, const void* memory, int32_t size, bool grow,
                                   bool wrap) {
  MutexLock lock(Buffer_FrameMutex());
  IBuffer* buffer = Buffer_Get(index);
  // -1 stands for an index without a buffer; otherwise the result is whatever Buffer_CopyMemory
  // reports.
  if (buffer == nullptr) return -1;
  return Buffer_CopyMemory(buffer, memory, size, 0, size, offset, grow, wrap, false);
}

// Takes the pointer that slot 85 hands out, not an index. Null gives 0, which is also the position
// at the start of a buffer.
int32_t Extension_BufferGetPosition(IBuffer* buffer) { return buffer != nullptr ? buffer->m_Position : 0; }
// This is the buffer's own memory, not a copy as in Extension_BufferGetContent, so the library
// must not free it.
void* Extension_BufferGetData(IBuffer* buffer) { return buffer != nullptr ? buffer->m_pData : nullptr; }

// ---- files ----

bool Extension_ResolveBundlePath(char* out, int32_t size, const char* name) {
  // Success needs both a 0 result and a path that is not empty; callers must not use out after
  // false.
  return out != nullptr && LoadSave_ResolveBundlePath(out, size, name) == 0 && out[0] != 0;
}
bool Extension_SaveFileExists(const char* name) { return LoadSave_SaveFileExists(name); }
bool Extension_ResolveSavePath(char* out, int32_t size, const char* name) {
  return out != nullptr && LoadSave_ResolveSavePath(out, size, name) == 0 && out[0] != 0;
}

bool Extension_Base64Encode(const void* data, int32_t size, char* out, int32_t outSize) {
  if (out == nullptr || (data == nullptr && size > 0)) return false;
  // Every 3 bytes, or part of 3, become 4 characters, and one further group of 4 is asked for,
  // which leaves room for a terminator. For 100 bytes, (100 + 2) / 3 = 34 groups, so outSize / 4
  // must be at least 35, which is 140 bytes. The 64-bit sum keeps size + 2 from overflowing near
  // the largest int32_t.
  if (size < 0 || outSize < 4 || outSize / 4 - 1 < (int64_t(size) + 2) / 3) return false;
  Base64_Encode(data, size, out, outSize);
  return true;
}

// New entries go to the front; an entry already covered by the list is not added again.
void AllowFolder(AllowedPath** list, const char* path) {
  // The list is passed by address because an entry added at the front changes its head. The last
  // argument marks a folder with 1 and a file with 0.
  if (path != nullptr && !LoadSave_IsPathAllowedPrefix(*list, path)) LoadSave_AllowPath(list, path, 1);
}
void AllowFile(AllowedPath** list, const char* path) {
  if (path != nullptr && !LoadSave_IsPathAllowed(*list, path)) LoadSave_AllowPath(list, path, 0);
}
void Extension_AllowReadFolder(const char* path) { AllowFolder(&LoadSave_ReadAllowList, path); }
void Extension_AllowReadFile(const char* path) { AllowFile(&LoadSave_ReadAllowList, path); }
void Extension_AllowWriteFolder(const char* path) { AllowFolder(&LoadSave_WriteAllowList, path); }
void Extension_AllowWriteFile(const char* path) { AllowFile(&LoadSave_WriteAllowList, path); }
bool Extension_IsReadPrefixAllowed(const char* path) {
  return LoadSave_IsPathAllowedPrefix(LoadSave_ReadAllowList, path);
}
bool Extension_IsWriteAllowed(const char* path) { return LoadSave_IsPathAllowed(LoadSave_WriteAllowList, path); }
void Extension_AddReadPath(const char* path, bool isFolder) {
  // Adds straight away, without the test for an entry already covered that AllowFolder and
  // AllowFile make first.
  if (path != nullptr) LoadSave_AllowPath(&LoadSave_ReadAllowList, path, isFolder ? 1 : 0);
}
bool Extension_DirectoryExists(const char* path) { return path != nullptr && plat::Fs_IsDirectory(path); }
const char* Extension_GetSaveFolder() { return GetSavePrePend(); }

// ---- options and the header ----

void Extension_GetOptionAsValue(RValue* result, const char* extension, const char* option) {
  Extension_GetOptionValueByName(result, extension, option);
}
bool Extension_HeaderOptionBit16() { return GameData_Header().extensionSwitch; }

// Erases the function's type, so the compiler cannot check a slot against the signature a library
// expects. An overloaded name cannot be deduced here and needs a cast that picks one overload, as
// slot 56 does.
template <typename F>
void* Slot(F* function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

// Holds a copy, so changing it leaves the defaults intact and they can be assigned back later.
ExtensionInterfaceNeighbours g_ExtensionInterfaceNeighbours = ExtensionInterfaceNeighbours_Defaults();

const ExtensionInterfaceNeighbours& ExtensionInterfaceNeighbours_Defaults() {
  // A local static is built on the first call, so the global above can be initialised from it
  // whatever order other globals are built in.
  static const ExtensionInterfaceNeighbours defaults = {MessageBoxToConsole};
  return defaults;
}

// Libraries find an entry by its position alone, so existing indexes and signatures must not
// change, and an addition belongs after the last one.
void Extension_BuildRunnerInterface(TdRunnerInterface* t) {
  void** s = t->slots;
  s[0] = Slot(DebugConsole_Printf);
  s[1] = Slot(Extension_OutputPrintf);
  s[2] = Slot(Extension_ShowMessageBox);
  s[3] = Slot(Code_ReportError);
  s[4] = Slot(Code_Alloc);
  s[5] = Slot(Code_Realloc);
  s[6] = Slot(Code_Free);
  s[7] = Slot(String_Duplicate);
  s[8] = Slot(GetArgBool);
  s[9] = Slot(GetArgFloat);
  s[10] = Slot(GetArgReal);
  s[11] = Slot(GetArgInt32);
  s[12] = Slot(GetArgUInt32);
  s[13] = Slot(GetArgInt64);
  s[14] = Slot(Code_GetArgPointer);
  s[15] = Slot(Code_GetArgNumberOrPointer);
  s[16] = Slot(Code_GetArgString);
  s[17] = Slot(RValue_ToBool);
  s[18] = Slot(AsReal);
  s[19] = Slot(RValue_ToPointer);
  s[20] = Slot(RValue_ToInt64);
  s[21] = Slot(RValue_ToInt32);
  s[22] = Slot(RValue_Hash);
  s[23] = Slot(Code_SetValueIndexed);
  s[24] = Slot(Code_GetValueIndexed);
  s[25] = Slot(RValue_CopyAssign);
  s[26] = Slot(GetKind);
  s[27] = Slot(Extension_FreeValue);
  s[28] = Slot(Code_SetString);
  s[29] = Slot(Extension_CreateArrayOfReals);
  s[30] = Slot(Script_FindIdByName);
  // Null is written explicitly because nothing here clears the table beforehand.
  s[31] = nullptr;
  s[32] = Slot(Function_Find);
  s[33] = Slot(Extension_HttpGet);
  s[34] = Slot(HttpPost);
  s[35] = Slot(Extension_HttpRequest);
  s[36] = Slot(Sprite_Add_HttpCallback);
  s[37] = Slot(Sprite_Add_HttpCleanup);
  s[38] = Slot(Extension_CreateSpriteRequest);
  s[39] = Slot(Timing_GetMicroseconds);
  s[40] = Slot(Timing_WaitMicroseconds);
  s[41] = Slot(Extension_MutexCreate);
  s[42] = Slot(Extension_MutexDestroy);
  s[43] = Slot(Extension_MutexLock);
  s[44] = Slot(Extension_MutexUnlock);
  s[45] = Slot(Async_PostEvent);
  s[46] = Slot(Extension_PostEventWithBuffer);
  s[47] = Slot(DsMap_CreateFromPairs);
  s[48] = Slot(DsMap_AddReal);
  s[49] = Slot(DsMap_AddString);
  s[50] = Slot(Extension_DsMapAddInt64);
  s[51] = Slot(Extension_BufferGetContent);
  s[52] = Slot(Extension_BufferSetContent);
  s[53] = Slot(Buffer_Create);
  // Slots 54 and 55 hold addresses of data that a library reads or writes directly; they must not
  // be called.
  s[54] = &g_libraryVariable;
  // The counter is an atomic 32-bit integer: libraries see a plain one of the same layout.
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
  s[55] = reinterpret_cast<void*>(Http_NextIdCounter());
  s[56] = Slot(static_cast<int32_t (*)()>(DsList_Create));
  s[57] = Slot(DsMap_AddList);
  s[58] = Slot(DsList_AddMap);
  s[59] = Slot(DsMap_Clear);
  s[60] = Slot(DsList_Clear);
  s[61] = Slot(LoadSave_BundleFileExists);
  s[62] = Slot(Extension_ResolveBundlePath);
  s[63] = Slot(Extension_SaveFileExists);
  s[64] = Slot(Extension_ResolveSavePath);
  s[65] = Slot(Extension_Base64Encode);
  s[66] = Slot(DsList_AddInt64);
  s[67] = Slot(Extension_AllowReadFolder);
  s[68] = Slot(Extension_AllowReadFile);
  s[69] = Slot(Extension_AllowWriteFolder);
  s[70] = Slot(Extension_AllowWriteFile);
  s[71] = Slot(RValue_KindName);
  s[72] = Slot(Extension_DsMapAddBool);
  s[73] = Slot(Extension_DsMapAddValue);
  s[74] = Slot(Extension_DsMapDestroy);
  s[75] = Slot(Extension_StructCreate);
  s[76] = Slot(Extension_StructAddBool);
  s[77] = Slot(Extension_StructAddReal);
  s[78] = Slot(Extension_StructAddInt32);
  s[79] = Slot(Extension_StructAddValue);
  s[80] = Slot(Extension_StructAddString);
  s[81] = Slot(Extension_IsReadPrefixAllowed);
  s[82] = Slot(Extension_IsWriteAllowed);
  s[83] = Slot(Extension_AddReadPath);
  s[84] = Slot(Extension_DirectoryExists);
  s[85] = Slot(Buffer_Get);
  s[86] = Slot(Extension_BufferGetPosition);
  s[87] = Slot(Extension_BufferGetData);
  s[88] = Slot(Extension_GetSaveFolder);
  // The same function as slot 78; both positions have to stay filled for libraries that use
  // either.
  s[89] = Slot(Extension_StructAddInt32);
  s[90] = Slot(Extension_StructAddInt64);
  s[91] = Slot(Extension_StructGetMember);
  s[92] = Slot(Extension_StructGetMemberNames);
  s[93] = Slot(Extension_GetArgStruct);
  s[94] = Slot(Extension_GetOptionAsValue);
  s[95] = Slot(Extension_GetOptionString);
  s[96] = Slot(Extension_GetOptionReal);
  s[97] = Slot(Extension_HeaderOptionBit16);
  s[98] = Slot(Extension_GetArrayLength);
}

// Runs after the library's name is known and before its functions rely on the interface: it finds
// the entry, fills a table and calls the entry with the table's address and its size in bytes.
void Extension_InitialiseLibrary(const char* library) {
  void* entry = nullptr;
  // A library without the entry is a normal case, which DLL_DefineInitialise leaves unreported, so
  // this returns quietly as well.
  if (DLL_DefineInitialise(library, &entry) < 0 || entry == nullptr) return;
  // Built anew for each call: a library keeps a copy, never the address.
  TdRunnerInterface table;
  // The table is a local that is gone after the return, so it must be complete before the entry is
  // called.
  Extension_BuildRunnerInterface(&table);
  // Whether the entry returns nothing, a bool or a double, the result is not read.
  reinterpret_cast<void (*)(const TdRunnerInterface*, uint64_t)>(entry)(&table, sizeof table);
}
