// Code_Method: running method objects (bytecode script, native routine or compiled function, with bound
// self), accessor getters and setters, the "Arguments" object, plain objects with the base object
// prototype, native function objects, instanceof, and the shared method prototype.
//
// Every out parameter here holds an owned value whose old contents are released first. Call results:
// 0 the call ran, 1 the callee is not a method (nothing ran), 2 it ran and a script exception is propagating.
#pragma once
#include <cstdint>

#include "core/Code_Budget.h"
#include "core/Code_Calls.h"
#include "core/JS_Property.h"
#include "core/Object_Types.h"

class CScript;

constexpr int32_t kCallRan = 0;
constexpr int32_t kCallNotAMethod = 1;
constexpr int32_t kCallThrowing = 2;

// The method object of a struct value, null for anything else.
CScriptRef* Code_MethodOf(const RValue* value);

// args is a contiguous array of argc values; the callee only reads them.
int32_t Code_ExecuteMethod(TdObjectBase* self, TdObjectBase* other, RValue* result, CScriptRef* method, int32_t argc,
                           RValue* args);
// A method that is a compiled function and nothing else, which CompiledMethodCalls runs.
inline bool Code_IsCompiledMethod(const CScriptRef* method) {
  return method->m_script == nullptr && method->m_native == nullptr && method->m_compiled != nullptr;
}

// Runs one compiled method (Code_IsCompiledMethod) many times in a row, as Code_ExecuteMethod
// runs it, with the arguments given as argc pointers that the callee only reads (a sort's
// comparator): no argument block is built, and the holder-stack entry for the call's self is
// taken once for all the calls. The bound self is read on every call, since a call may rebind it.
class CompiledMethodCalls {
 public:
  CompiledMethodCalls(TdObjectBase* self, TdObjectBase* other, CScriptRef* method)
      : m_method(method), m_function(method->m_compiled), m_self(self), m_other(other) {
    GC_PushRoot(self);
    m_holder = g_GCHolderStack.count - 1;
  }
  ~CompiledMethodCalls() { GC_PopRoots(1); }
  CompiledMethodCalls(const CompiledMethodCalls&) = delete;
  CompiledMethodCalls& operator=(const CompiledMethodCalls&) = delete;

  // result is an owned value; its old contents are released first.
  void Run(RValue* result, int32_t argc, RValue** argv) {
    Code_CheckBudget();
    TdObjectBase* self = m_self;
    const RValue& bound = m_method->m_boundSelf;
    if (RValue_GetKind(&bound) == kKindStruct && bound.pObj != nullptr) self = bound.pObj;
    RValue_FreeIfManaged(result);
    RValue_InitUndefined(result);
    // Every call leaves the holder stack as it found it, so the entry is still the top.
    g_GCHolderStack.items[m_holder] = self;
    m_function(self, m_other, result, argc, argv);
  }

 private:
  CScriptRef* m_method;
  CompiledFunction m_function;
  TdObjectBase* m_self;
  TdObjectBase* m_other;
  int32_t m_holder;
};

int32_t Code_CallMethodValue(TdObjectBase* self, TdObjectBase* other, RValue* result, const RValue* callee,
                             int32_t argc, RValue* args);
int32_t Code_CallMethodValueAsSelf(TdObjectBase* self, RValue* result, const RValue* callee, int32_t argc,
                                   RValue* args);

// Accessor objects (ObjectKind 2): member 0 the getter, member 1 the setter, each a kind-11 value whose
// payload is a method object; an unset slot means none.
constexpr int32_t kAccessorGetter = 0;
constexpr int32_t kAccessorSetter = 1;
bool JS_IsAccessorValue(const RValue* value);
void JS_GetAccessorValue(TdObjectBase* self, RValue* result, const RValue* accessor);
void JS_SetAccessorValue(TdObjectBase* self, const RValue* value, const RValue* accessor);

void JS_MakeArgumentsObject(RValue* out, CScriptRef* method, int32_t argc, RValue* args, bool strict);

// A struct of class "Object" whose prototype is the base object prototype.
void JS_NewObject(RValue* out);
// A struct of class "Object" without prototype and with a "toString" of its own.
TdObjectBase* JS_NewBaseObject();
// The base object prototype, made on first use: the one prototype of every plain struct, whoever builds
// it (a literal, parsed JSON, an info builtin, an extension, a clone, a restored rollback state).
TdObjectBase* JS_GetBaseObjectPrototype();
// Makes a freshly built engine object a plain script struct: extensible, the default property hooks,
// class name "Object" and the base object prototype (with its "toString"), as a struct literal has.
void Struct_InitObject(TdObjectBase* object);
// A method object of class "Function" with a native routine, "length" = argc and instanceof support;
// constructible ones build plain objects for the bytecode new.
CScriptRef* JS_NewNativeFunction(NativeRoutine routine, int32_t argc, bool constructible);
// instanceof of value against the function: 1 yes, 0 no, 2 the function has no prototype object.
int32_t JS_HasInstance(TdObjectBase* function, const RValue* value);

// The "[[Method]]" struct every new method object starts with as prototype, made on first use.
TdObjectBase* Code_GetSharedMethodPrototype();
// The "toString" routine of method prototypes: "function" and the method's name.
void Code_MethodToStringRoutine(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// What the struct runtime needs of the bytecode interpreter. The defaults stand for no interpreter: there
// are no bytecode frames and no bytecode script to run.
struct StructInterpreterHooks {
  // Runs a method's bytecode script: locals linked to the method's scope, the arguments object when the
  // code asks for one, the profiler block, and the release of locals that nothing captured.
  void (*runMethodScript)(CScriptRef* method, TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc,
                          RValue* args);
  // Walks the bytecode frames outward for the newest try record with a catch or finally address and
  // resumes that frame there; returns the frame, or null after restoring the interpreter's context.
  void* (*resumeAtTry)();
  // The try hooks of the running bytecode frame; they do nothing when it has no try list.
  void (*tryHook)(int32_t catchAddress, int32_t finallyAddress);
  void (*tryUnhook)();
};
extern StructInterpreterHooks g_StructInterpreter;
const StructInterpreterHooks& StructInterpreter_Defaults();
