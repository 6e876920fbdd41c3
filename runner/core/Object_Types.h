// Script object classes on the object base: method values, weak references and the engine-held object container.
#pragma once
#include <cstdint>

#include "core/Code_Frames.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"

class CScript;
class CInstance;

using CompiledFunction = RValue* (*)(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc,
                                     RValue** args);
using NativeRoutine = BuiltinRoutine;
// instanceof: 1 yes, 0 no, 2 the function has no prototype object.
using HasInstanceHook = int32_t (*)(TdObjectBase* function, const RValue* value);
// new through the bytecode: builds the result for the function's arguments.
using ConstructHook = void (*)(RValue* result, TdObjectBase* function, TdObjectBase* other, int32_t argc, RValue* args);

// A method or function value (ObjectKind 3). A call runs the script, else the
// native routine, else the compiled function, whichever is set first.
class CScriptRef : public TdObjectBase {
 public:
  explicit CScriptRef(uint32_t slotCount = 0);
  ~CScriptRef() override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;

  CScript* m_script = nullptr;
  NativeRoutine m_native = nullptr;
  CompiledFunction m_compiled = nullptr;
  RValue m_scope;      // unset unless a locals scope is linked
  RValue m_boundSelf;  // unset when unbound
  TdObjectBase* m_statics = nullptr;
  HasInstanceHook m_hasInstance = nullptr;
  ConstructHook m_construct = nullptr;
  const char* m_name = nullptr;  // not owned
  int32_t m_extension = -1;      // the extension function it runs (its id less 500000), -1 when none
};

// The prototype shared by every new method object; made on first use by the
// struct runtime, null until then.
extern TdObjectBase* (*g_GetSharedMethodPrototype)();

// A weak reference (ObjectKind 6); its target becomes null when the target is freed.
class CWeakRef : public TdObjectBase {
 public:
  explicit CWeakRef(TdObjectBase* target);
  ~CWeakRef() override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;
  void FreeWeakRefs() override;

  // The "ref" member: a struct value of the target, or undefined once it is gone.
  void GetRef(RValue* out) const;

  TdObjectBase* m_target = nullptr;
};

// weak.ref as a member read finds it, read in place: for a weak reference with no member of its own
// under the name, whose prototype holds the weak references' "ref" property there (its getter, no
// owner), `out` (an unset
// or undefined value) gets what that property's getter gives (the target as a struct value, or
// undefined once it is gone), the read's access flags are cleared and the barrier the getter's
// result takes under the prototype is run, as the read does. False, with nothing done, for anything
// else (which the caller reads as it always does).
bool WeakRef_ReadRef(const RValue* value, int32_t id, RValue* out);

// Objects the engine holds outside every script value; the collector keeps them alive.
class GCObjectContainer : public TdObjectBase {
 public:
  GCObjectContainer();
  ~GCObjectContainer() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  static void Add(TdObjectBase* object);
  static void Remove(TdObjectBase* object);
  static bool Contains(TdObjectBase* object);

  GCPointerSet* m_set = nullptr;
};

// The one container (null before the game data loads and after shut-down).
extern GCObjectContainer* g_ObjectContainer;
// Called by Remove for instances, before they leave the container (physics bodies).
extern void (*g_OnContainerRemoveInstance)(TdObjectBase* instance);
