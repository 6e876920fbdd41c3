// TdObjectBase: the base of every script object: layout, member access, typed setters, weak references, release.
//
// Invariants between calls:
// - an object with collector slot s is entry s of the collector's object table;
// - an object on a per-kind free list has no collector slot, no prototype, no
//   class name, and flags 1;
// - the weak-reference list holds exactly the live CWeakRef objects that target
//   this object;
// - member value slots never move while their member exists.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/Hash.h"
#include "core/Value.h"

class TdObjectBase;
class CWeakRef;
struct GCReleaseList;

enum ObjectKind : int32_t {
  kObjStruct = 0,
  kObjInstance = 1,
  kObjAccessor = 2,
  kObjMethod = 3,
  kObjNativeProperty = 4,
  kObjArray = 5,
  kObjWeakRef = 6,
  kObjContainer = 7,
  kObjSequence = 8,
  kObjSequenceInstance = 9,
  kObjTrack = 10,
  kObjAnimCurve = 11,
  kObjAnimCurveChannel = 12,
  kObjAnimCurvePoint = 13,
  kObjKeyframeStore = 14,
  kObjKeyframe = 15,
  kObjTrackKey = 16,
  kObjTrackEvalNode = 18,
  kObjNineSlice = 20,
  kObjFilterHost = 21,
  kObjEffectInstance = 22,
  kObjSkeletonSkin = 23,
  kObjAudioBus = 26,
  kObjAudioEffect = 27,
  kObjZipArchive = 28,
};
constexpr int kObjectKindCount = 29;

// Object flags.
constexpr uint32_t kObjFlagExtensible = 0x1;
constexpr uint32_t kObjFlagDisposed = 0x2;
constexpr uint32_t kObjFlagConstructor = 0x4;
constexpr uint32_t kObjFlagQueued = 0x10;      // on the collector's mark stack
constexpr uint32_t kObjFlagRemembered = 0x20;  // in a generation's remembered set

// Property attribute bits of a member value's flags word.
constexpr uint32_t kPropEnumerable = 0x1;
constexpr uint32_t kPropConfigurable = 0x2;
constexpr uint32_t kPropWritable = 0x4;

// Array index meaning "no index" in the indexed access routines.
constexpr int32_t kNoArrayIndex = static_cast<int32_t>(0x80000000u);

using MemberMap = COpenHashMap<COpenHashIntKey, RValue>;
using GetOwnPropertyHook = void (*)(TdObjectBase* object, RValue* out, const char* name);
using DeletePropertyHook = void (*)(TdObjectBase* object, RValue* out, const char* name, bool strict);
using DefinePropertyHook = int32_t (*)(TdObjectBase* object, const char* name, RValue* value, bool strict);
class GCCachedObject;

// One member of a native class prototype: a native property with the routines of compiled-function
// shape (self, other, result, 1, [index]); the setter may be null.
struct NativePropertyRow {
  const char* name;
  void* getter;
  void* setter;
};

// The root interface: the numbered-slot array and the two slot lookups.
class CInstanceBase {
 public:
  RValue* m_numberedSlots = nullptr;
  virtual ~CInstanceBase() = default;
  virtual RValue* GetSlotForRead(int32_t id) = 0;
  virtual RValue* GetOrCreateSlot(int32_t id) = 0;
};

class TdObjectBase : public CInstanceBase {
 public:
  TdObjectBase(uint32_t slotCount, uint32_t defaultMemberKind);
  ~TdObjectBase() override;
  // The member map points into the object's own storage: an object is never copied.
  TdObjectBase(const TdObjectBase&) = delete;
  TdObjectBase& operator=(const TdObjectBase&) = delete;

  // The ten virtual operations, in slot order (destructor above).
  RValue* GetSlotForRead(int32_t id) override;
  RValue* GetOrCreateSlot(int32_t id) override;
  virtual bool Mark(uint32_t* bitmap, int32_t bitCount);
  virtual bool MarkSelf(uint32_t* bitmap, int32_t bitCount);
  virtual void MarkChildren(uint32_t* bitmap, int32_t bitCount);
  virtual void Free(bool keepMap);
  virtual void ThreadFree(bool keepMap, GCReleaseList* list);
  virtual void FreeWeakRefs();
  virtual RValue* GetDisposeMethod();

  // Creation and recycling.
  static TdObjectBase* Alloc(uint32_t slotCount, uint32_t defaultMemberKind, int32_t kind, bool allocSlots);
  // Registers a newly constructed object with the collector.
  void Register();
  static void FreeObject(TdObjectBase* object, bool keepMap);
  static void FreeMembers(TdObjectBase* object, bool keepMap, GCReleaseList* list);
  static void ReleaseOnThread(TdObjectBase* object, bool keepMap, GCReleaseList* list);
  static void DeleteFreeLists();
  // Per-kind chains of objects released on the collector thread, spliced onto
  // the free lists by the main thread.
  static void SpliceReturnedObjects();
  static TdObjectBase* FreeListHead(int32_t kind);

  // Member access by variable id.
  MemberMap* CreateMemberMap();
  // Ends the member map (the members' value slots are the caller's to release first).
  void DestroyMemberMap();
  RValue* GetWriteSlot(int32_t id);
  // The member's slot, or null when the object has none (inline: every member read and
  // write of a script comes here).
  RValue* GetSlot(int32_t id) {
    if (m_numberedSlots && id >= 0 && static_cast<uint32_t>(id) < m_slotCount) return &m_numberedSlots[id];
    return m_members ? m_members->Get(id) : nullptr;
  }
  bool HasValue(const char* name);
  RValue* GetMemberByName(const char* name);
  RValue* GetOrAddMemberByName(const char* name);

  // Typed member setters (nothing happens on a non-extensible object).
  void AddString(const char* name, const char* text, uint32_t flags);
  void AddValue(const char* name, const RValue* value, uint32_t flags);
  void AddInt(const char* name, int32_t value, uint32_t flags);
  void AddReal(const char* name, double value, uint32_t flags);
  void AddObject(const char* name, TdObjectBase* object, uint32_t flags);
  void AddPointer(const char* name, void* pointer, uint32_t flags);
  void AddInt64(const char* name, int64_t value, uint32_t flags);
  void AddBool(const char* name, int32_t value, uint32_t flags);

  void AddWeakRef(CWeakRef* weakRef);

  // Writes a variable by id (builtin instance variables through their setters; rollback checks).
  // Defined with the variable access routines.
  bool SetVariable(int32_t id, int32_t arrayIndex, RValue* value);

  // Makes an engine object script-visible: default property hooks, the class name, and (with a cell) the
  // class prototype of native properties, built once and kept in the cell.
  static void InitNativePrototype(TdObjectBase* object, GCCachedObject* cell, const char* className,
                                  const char* prototypeName, const NativePropertyRow* rows, int32_t count);

  bool IsExtensible() const { return (m_flags & kObjFlagExtensible) != 0; }
  bool IsMethod() const { return m_kind == kObjMethod; }
  void SetPrototype(TdObjectBase* prototype);

  TdObjectBase* m_freeNext = nullptr;
  TdObjectBase* m_link = nullptr;
  TdObjectBase* m_prototype = nullptr;
  const char* m_className = nullptr;
  GetOwnPropertyHook m_getOwnProperty = nullptr;
  DeletePropertyHook m_deleteProperty = nullptr;
  DefinePropertyHook m_defineProperty = nullptr;
  // The member map, when the object has members: it lives in m_memberMapStorage below, so that a
  // member look-up reads the map's header from the object's own lines rather than from a block of
  // its own.
  MemberMap* m_members = nullptr;
  alignas(MemberMap) unsigned char m_memberMapStorage[sizeof(MemberMap)];
  CWeakRef** m_weakRefs = nullptr;
  uint32_t m_weakRefCount = 0;
  uint32_t m_slotCount = 0;
  uint32_t m_flags = kObjFlagExtensible;
  uint32_t m_slotCapacity = 0;
  uint32_t m_markStamp = 0;
  int32_t m_generation = 0;
  uint32_t m_creationStamp = 0;
  int32_t m_gcSlot = -1;
  // The remembered sets (a bit per generation) the collector has put the object in, as of the
  // collector's stamp m_rememberedStamp: a bit holds while its set has lost no entry since.
  uint32_t m_rememberedStamp = 0;
  uint32_t m_rememberedIn = 0;
  int32_t m_kind = kObjStruct;
  uint32_t m_defaultMemberKind = kKindUnset;

 protected:
  // Releases member values and maps; shared by the destructor and FreeMembers.
  void ReleaseAllMembers();
  // Pushes prototype, member, numbered-slot and weak-reference children on the mark stack.
  void PushChildren();
};

// Value slots of object members: a recycled chain first, then a pool of 16-byte cells.
// Changes whenever a member's value slot may stop belonging to a live struct (a member removed, a
// struct's members freed on the main thread, a Locals struct made): slot pointers a caller keeps
// for a struct it holds stay good while the stamp is the same.
extern std::atomic<uint32_t> g_MemberSlotStamp;
// (The collector thread frees objects too: every advance counts, so that no stamp comes back.)
inline void MemberSlotStamp_Advance() { g_MemberSlotStamp.fetch_add(1, std::memory_order_relaxed); }
RValue* RValue_AllocSlot();
void RValue_RecycleSlot(RValue* slot, GCReleaseList* list);
uint64_t RValue_GetSlotPoolFreeBytes();
int64_t RValue_RecycledSlotCount();
// Moves a release list's recycled chain onto the global chain.
void RValue_SpliceRecycledSlots(GCReleaseList* list);

// The hooks of later runtime layers that the object model calls (property
// lookup for "dispose", method calls, indexed reads of native properties).
struct ObjectRuntimeHooks {
  // Looks the name up along the prototype chain through the property hooks; out receives a value
  // of its own (raw storage in, released by the caller).
  void (*getProperty)(TdObjectBase* object, RValue* out, const char* name);
  // Calls a callable value as a method with self and other = object, no arguments.
  void (*callMethodAsSelf)(const RValue* method, TdObjectBase* object);
};
extern ObjectRuntimeHooks g_ObjectHooks;

// A growable list of instance pointers with unique entries.
struct InstanceList {
  TdObjectBase** items = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
};
int32_t InstanceList_AddUnique(InstanceList* list, TdObjectBase* instance);
