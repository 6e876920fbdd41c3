// A small stand-in for rooms, objects and instances behind the script-call neighbours, and
// the one-time load of the test executable's compiled scripts (names bound, scripts table
// filled with one slot per code index, global-init code run).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Code_Neighbours.h"
#include "core/Function_Struct.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Variable_BuiltIn.h"
#include "error_fixture.h"

namespace testing_core {

// An instance as the contract sees one: ObjectKind 1 with an id, an object and flags.
class TestInstance : public TdObjectBase {
 public:
  TestInstance(int32_t instanceId, int32_t objectIndex) : TdObjectBase(0, kKindUnset), id(instanceId), object(objectIndex) {
    Register();
    m_kind = kObjInstance;
  }
  void Free(bool keepMap) override {
    FreeWeakRefs();
    FreeMembers(this, keepMap, nullptr);
    delete this;
  }
  void ThreadFree(bool keepMap, GCReleaseList* list) override {
    FreeMembers(this, keepMap, list);
    delete this;
  }

  int32_t id;
  int32_t object;
  uint32_t flags = 0;
};

// Objects with parents, their all-instances lists, the room's active list and the two
// pending lists of a frame. Installed into the neighbours while it lives.
class TestWorld {
 public:
  struct Object {
    std::string name;
    int32_t parent = -1;
    std::vector<TestInstance*> instances;  // of it and its descendants, in creation order
  };

  TestWorld() : m_saved(g_CodeNeighbours) {
    s_current = this;
    CodeNeighbours& n = g_CodeNeighbours;
    n.forEachActiveInstance = [](InstanceVisitor visit, void* user) { Walk(s_current->active, visit, user); };
    n.objectExists = [](int32_t k) { return k >= 0 && k < static_cast<int32_t>(s_current->objects.size()); };
    n.forEachInstanceOfObject = [](int32_t k, InstanceVisitor visit, void* user) {
      if (k >= 0 && k < static_cast<int32_t>(s_current->objects.size())) Walk(s_current->objects[k].instances, visit, user);
    };
    n.forEachChangedObjectInstance = [](InstanceVisitor visit, void* user) { Walk(s_current->changed, visit, user); };
    n.forEachActivationChangeInstance = [](InstanceVisitor visit, void* user) {
      Walk(s_current->activation, visit, user);
    };
    n.instanceIsOf = [](const TdObjectBase* i, int32_t k) {
      for (int32_t o = static_cast<const TestInstance*>(i)->object; o >= 0; o = s_current->objects[o].parent)
        if (o == k) return true;
      return false;
    };
    n.findInstance = [](int32_t id) -> TdObjectBase* {
      for (TestInstance* i : s_current->all)
        if (i->id == id) return i;
      return nullptr;
    };
    n.instanceFlags = [](const TdObjectBase* i) { return static_cast<const TestInstance*>(i)->flags; };
    n.instanceId = [](const TdObjectBase* i) {
      return i->m_kind == kObjInstance ? static_cast<const TestInstance*>(i)->id : -1;
    };
    n.instanceObjectIndex = [](const TdObjectBase* i) { return static_cast<const TestInstance*>(i)->object; };
    n.objectName = [](int32_t k) -> const char* {
      return (k >= 0 && k < static_cast<int32_t>(s_current->objects.size())) ? s_current->objects[k].name.c_str()
                                                                                 : nullptr;
    };
    m_savedObjectName = g_ErrorNeighbours.objectName;
    g_ErrorNeighbours.objectName = [](int32_t k) -> const char* {
      const char* name = g_CodeNeighbours.objectName(k);
      return name != nullptr ? name : "<undefined>";
    };
  }
  ~TestWorld() {
    g_CodeNeighbours = m_saved;
    g_ErrorNeighbours.objectName = m_savedObjectName;
    for (TestInstance* i : all) {
      // Freed here rather than by the collector: out of its sets first.
      GCObjectContainer::Remove(i);
      GC_RemoveFromGenerations(i);
      GC_DropQueuedMark(i);
      TdObjectBase::FreeObject(i, false);
    }
    s_current = nullptr;
  }
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  int32_t AddObject(const char* name, int32_t parent = -1) {
    objects.push_back(Object{name, parent, {}});
    return static_cast<int32_t>(objects.size()) - 1;
  }
  // A new instance of the object, in the room's active list and its objects' lists; the
  // object container (when there is one) keeps it alive as the room would.
  TestInstance* Create(int32_t objectIndex) {
    auto* i = new TestInstance(m_nextId++, objectIndex);
    GCObjectContainer::Add(i);
    all.push_back(i);
    active.push_back(i);
    for (int32_t o = objectIndex; o >= 0; o = objects[o].parent) objects[o].instances.push_back(i);
    return i;
  }

  std::vector<Object> objects;
  std::vector<TestInstance*> all;
  std::vector<TestInstance*> active;
  std::vector<TestInstance*> changed;
  std::vector<TestInstance*> activation;

 private:
  static void Walk(const std::vector<TestInstance*>& list, InstanceVisitor visit, void* user) {
    for (TestInstance* i : list)
      if (!visit(i, user)) return;
  }

  static inline TestWorld* s_current = nullptr;
  CodeNeighbours m_saved;
  const char* (*m_savedObjectName)(int32_t) = nullptr;
  int32_t m_nextId = 100000;
};

// Builtins the test scripts call; registered once.
struct TestBuiltins {
  int32_t add = -1;       // "test_add": the sum of its arguments as a number
  int32_t callFirst = -1;  // "test_call_first": calls argument 0 with the rest
  int32_t shadowed = -1;  // "test_shadowed": a builtin that a script of the same name hides
  int32_t fail = -1;      // "test_fail": reports "test failure %d" with argument 0
  int32_t kinds = -1;     // "test_kinds": registered with 3 arguments; the kinds of arguments 0 to 2 as a
                          // number k0 + 100 k1 + 10000 k2, argc in the result's fraction (argc / 10)
};

// Script slots whose names differ from their function names, and constructors.
struct ScriptSlotOverride {
  const char* functionName;
  const char* slotName;  // null keeps the function name
  bool constructor;
};

// Loads the compiled scripts of the test executable: once per process the builtins are
// registered and the names bound; on every call the scripts table is filled again (slot i =
// code index i, events left empty, the given slot names and constructors applied) and
// prepared, which runs the global-init code of every qvl_GlobalScript_ entry.
inline const TestBuiltins& LoadTestScripts(std::initializer_list<ScriptSlotOverride> overrides = {}) {
  static TestBuiltins builtins;
  static CompiledScriptInfo info;
  static bool bound = false;
  if (!bound) {
    bound = true;
    InitStructFunctions();  // the internal builtins come first, as in the runner's first group
    builtins.add = Function_Count();
    Function_Add("test_add", [](RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
      double sum = 0;
      for (int32_t i = 0; i < argc; ++i) sum += RValue_ToReal(&args[i]);
      RValue_InitReal(result, sum);
    }, -1, false);
    builtins.callFirst = Function_Count();
    Function_Add("test_call_first", [](RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
      std::vector<RValue*> rest;
      for (int32_t i = 1; i < argc; ++i) rest.push_back(&args[i]);
      Code_CallValue(reinterpret_cast<TdObjectBase*>(self), reinterpret_cast<TdObjectBase*>(other), result,
                     argc - 1, &args[0], rest.data());
    }, -1, false);
    builtins.shadowed = Function_Count();
    Function_Add("test_shadowed", [](RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
      Code_SetString(result, "builtin");
    }, 0, false);
    builtins.fail = Function_Count();
    Function_Add("test_fail", [](RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
      Code_ReportError("test failure %d", RValue_ToInt32(&args[0]));
    }, 1, false);
    builtins.kinds = Function_Count();
    Function_Add("test_kinds", [](RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
      RValue_InitReal(result, RValue_GetKind(&args[0]) + 100.0 * RValue_GetKind(&args[1]) +
                                  10000.0 * RValue_GetKind(&args[2]) + argc / 10.0);
    }, 3, false);

    Code_InitCompiledScriptInfo(&info);
    if (GC_GetGlobalObject() == nullptr) {
      const int32_t slots = info.globalVariableCount > info.instanceVariableCount ? info.globalVariableCount
                                                                                  : info.instanceVariableCount;
      GC_SetGlobalObject(TdObjectBase::Alloc(static_cast<uint32_t>(slots), kKindUnset, kObjStruct, false));
    }
    Code_BindGlobalVariableNames(&info);
  }

  // A game loaded and freed since (the loader's tests) leaves the code records bound to its emptied
  // tables: they are this executable's again.
  if (Code_GetCompiledScriptInfo() != &info) Code_InitCompiledScriptInfo(&info);

  std::vector<ScriptLoadRecord> slots;
  std::vector<uint32_t> globalInit;
  for (int32_t i = 0; i < info.scriptCount; ++i) {
    const char* name = info.scripts[i].functionName;
    ScriptLoadRecord record{false, nullptr, static_cast<uint32_t>(i)};
    if (std::strncmp(name, kCompiledScriptPrefix, kCompiledScriptPrefixLength) == 0) {
      record.present = true;
      record.name = name;
      for (const ScriptSlotOverride& o : overrides) {
        if (std::strcmp(o.functionName, name) != 0) continue;
        if (o.slotName != nullptr) record.name = o.slotName;
        if (o.constructor) record.codeWord |= kScriptConstructorBit;
      }
    } else if (std::strncmp(name, "qvl_GlobalScript_", 17) == 0) {
      globalInit.push_back(static_cast<uint32_t>(i));
    }
    slots.push_back(record);
  }
  Script_Load(slots.data(), static_cast<int32_t>(slots.size()));
  static bool namesBound = false;
  if (!namesBound) {
    namesBound = true;
    Code_BindCompiledNames(&info);
  }
  Script_SetGlobalInitCode(globalInit.data(), static_cast<int32_t>(globalInit.size()));
  Script_Prepare();
  return builtins;
}

}  // namespace testing_core
