// Code_Neighbours: the defaults of every entry, in force until its subsystem fills it.
#include "core/Code_Neighbours.h"

#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"

namespace {

constexpr const char* kSourcePath = "core/Code_Neighbours.cpp";
constexpr int32_t kInlinePointers = 16;

// Never calls the visitor, so a walk over it ends without having been stopped. It stands in for
// the active list and both pending lists.
void NoInstances(InstanceVisitor, void*) {}
bool NoObject(int32_t) { return false; }
void NoObjectInstances(int32_t, InstanceVisitor, void*) {}
bool NotOf(const TdObjectBase*, int32_t) { return false; }
TdObjectBase* NoInstance(int32_t) { return nullptr; }
uint32_t NoFlags(const TdObjectBase*) { return 0; }
int32_t NoId(const TdObjectBase*) { return -1; }
const char* NoName(int32_t) { return nullptr; }
int32_t NoRoomChange() { return -1; }

// The walk of a target through the entries above, for tables that fill only those.
void WalkTargetThroughEntries(int32_t target, TdObjectBase* self, TdObjectBase* other, InstanceVisitor visit,
                              void* user) {
  struct Walk {
    InstanceVisitor visit;
    void* user;
    int32_t objectIndex;
    // The list entries return nothing, so a visitor's wish to stop is remembered here for the code
    // that would start the next list.
    bool stopped = false;
    static bool All(TdObjectBase* o, void* w) {
      auto* walk = static_cast<Walk*>(w);
      walk->stopped = !walk->visit(o, walk->user);
      return !walk->stopped;
    }
    static bool Matching(TdObjectBase* o, void* w) {
      auto* walk = static_cast<Walk*>(w);
      // An instance of another object answers true, which means go on; only a match reaches the
      // visitor, through All, which also records a stop.
      return !g_CodeNeighbours.instanceIsOf(o, walk->objectIndex) || All(o, w);
    }
  };
  Walk walk{visit, user, target};
  switch (target) {
    case kTargetSelf:
      if (self != nullptr) visit(self, user);
      return;
    case kTargetOther:
      if (other != nullptr) visit(other, user);
      return;
    case kTargetGlobal:
      if (TdObjectBase* global = GC_GetGlobalObject()) visit(global, user);
      return;
    case kTargetAll:
      g_CodeNeighbours.forEachActiveInstance(Walk::All, &walk);
      return;
    default:
      break;
  }
  // 100000 is the first instance id and 99999 the last possible object index, so the two ranges
  // cannot be confused.
  if (target >= kFirstInstanceId) {
    if (TdObjectBase* instance = g_CodeNeighbours.findInstance(target)) visit(instance, user);
    return;
  }
  // Special ids without a case above end here: kTargetNoone, which is -4, visits nothing.
  if (target < 0 || !g_CodeNeighbours.objectExists(target)) return;
  g_CodeNeighbours.forEachInstanceOfObject(target, Walk::All, &walk);
  // The pending lists mix instances of different objects, hence the Matching filter; the list
  // before them is already limited to the object. Each further list is walked only if the visitor
  // has not stopped.
  if (!walk.stopped) g_CodeNeighbours.forEachChangedObjectInstance(Walk::Matching, &walk);
  if (!walk.stopped) g_CodeNeighbours.forEachActivationChangeInstance(Walk::Matching, &walk);
}

// Until the struct runtime starts, a method object runs its bound self, native routine or
// compiled function; bytecode scripts need the interpreter.
int32_t RunNativeOrCompiled(TdObjectBase* self, TdObjectBase* other, RValue* result, CScriptRef* method, int32_t argc,
                            RValue* args) {
  // The same rule as in Code_ExecuteMethod: a bound self replaces the caller's, and other is left
  // alone.
  if (RValue_GetKind(&method->m_boundSelf) == kKindStruct && method->m_boundSelf.pObj != nullptr)
    self = method->m_boundSelf.pObj;
  if (method->m_native != nullptr) {
    // Holds self for the collector during the call. It is pushed after the bound self is settled,
    // so the object actually used is the one held, and each push is paired with one pop.
    GC_PushRoot(self);
    method->m_native(result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
    GC_PopRoots(1);
  } else if (method->m_extension >= 0) {
    GC_PushRoot(self);
    g_CodeNeighbours.extensionCallFunction(self, other, method->m_extension, argc, args, result);
    GC_PopRoots(1);
  } else if (method->m_compiled != nullptr) {
    RValue* inlinePointers[kInlinePointers];
    // Up to 16 pointers fit on the stack; 17 or more take a heap block, and comparing pointers
    // with inlinePointers later tells whether there is one to free.
    RValue** pointers = argc <= kInlinePointers
                            ? inlinePointers
                            : static_cast<RValue**>(MemoryManager::Alloc(sizeof(RValue*) * uint64_t(argc), kSourcePath,
                                                                         __LINE__, false));
    for (int32_t i = 0; i < argc; ++i) pointers[i] = &args[i];
    GC_PushRoot(self);
    // A C++ exception from the compiled function must not leave the root entry or the heap block
    // behind, so both are undone before it is passed on unchanged.
    try {
      method->m_compiled(self, other, result, argc, pointers);
    } catch (...) {
      GC_PopRoots(1);
      if (pointers != inlinePointers) MemoryManager::Free(pointers);
      throw;
    }
    GC_PopRoots(1);
    if (pointers != inlinePointers) MemoryManager::Free(pointers);
  }
  return 0;
}

TdObjectBase* NoPrototype() { return nullptr; }
void NoDecoration(TdObjectBase*) {}
int32_t NoExtension(const char*) { return -1; }
bool NoExtensionCall(TdObjectBase*, TdObjectBase*, int32_t, int32_t, RValue*, RValue*) { return false; }
const char* NoExtensionName(int32_t) { return nullptr; }
bool NoWait() { return false; }
void NoUpdate() {}
int32_t NoDepth() { return 0; }
const char* NoReason() { return "No error"; }

// The values are matched to the members by position, so this list must follow the order of
// declaration in CodeNeighbours. Several entries share a type, such as instanceId and
// instanceObjectIndex, so the compiler would not notice two of them being swapped.
constexpr CodeNeighbours kDefaults = {
    NoInstances,  NoObject,   NoObjectInstances, NoInstances, NoInstances, NotOf,        NoInstance,
    NoFlags,      NoId,       NoId,              NoName,      NoRoomChange, WalkTargetThroughEntries,
    RunNativeOrCompiled,       NoPrototype,
    nullptr,      NoDecoration, nullptr,         nullptr,     nullptr,     nullptr,      nullptr,
    NoExtension,  NoExtensionCall, NoExtensionName, NoWait,
    NoUpdate,     NoDepth,           NoReason,    NoObject,
};

}  // namespace

// A modifiable copy, so that subsystems can replace single entries while kDefaults keeps the
// originals. Its initial value is a constant, so the table is already usable while other globals
// are being constructed.
CodeNeighbours g_CodeNeighbours = kDefaults;
const CodeNeighbours& CodeNeighbours_Defaults() { return kDefaults; }
