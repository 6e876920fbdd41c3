// Code_Neighbours: what script calls, with-blocks and variable access need of instances, rooms,
// the struct runtime, the bytecode interpreter, extensions, the debugger link and rollback.
//
// The struct runtime fills its entries when it starts (StructRuntime_Install), the interpreter its
// own (VM_Install); instances and rooms, extensions, the debugger link and rollback fill theirs
// when they are built. An entry not filled behaves as if there were no room, no object, no
// instance and no rollback session, and method objects run their native routine or compiled function directly.
#pragma once
#include <cstdint>

#include "core/Object_Class.h"

class CCode;
class CScriptRef;

// Instance flags that script calls test.
constexpr uint32_t kInstanceFlagRemoved = 0x1;
constexpr uint32_t kInstanceFlagDeactivated = 0x2;
constexpr uint32_t kInstanceFlagManaged = 0x200000;
constexpr uint32_t kInstanceFlagMarkedForDestroy = 0x100000;
// Removed, deactivated or marked for destroy: absent for with-blocks and target access.
constexpr uint32_t kInstanceAbsentMask = kInstanceFlagRemoved | kInstanceFlagDeactivated | kInstanceFlagMarkedForDestroy;
// A lookup by instance id accepts deactivated instances.
constexpr uint32_t kInstanceGoneMask = kInstanceFlagRemoved | kInstanceFlagMarkedForDestroy;

// Special target ids.
constexpr int32_t kTargetSelf = -1;
constexpr int32_t kTargetOther = -2;
constexpr int32_t kTargetAll = -3;
constexpr int32_t kTargetNoone = -4;
constexpr int32_t kTargetGlobal = -5;
constexpr int32_t kTargetSelfAlias = -6;
constexpr int32_t kTargetLocal = -7;
constexpr int32_t kTargetStructPayload = -9;
constexpr int32_t kFirstInstanceId = 100000;  // ids below it (and from 0) are object indexes

// Receives each instance of a walk; returning false stops the walk.
using InstanceVisitor = bool (*)(TdObjectBase* instance, void* user);

struct CodeNeighbours {
  // ---- instances and rooms ----
  // Filled by the objects subsystem (Objects_InstallNeighbours, run by Object_Init) with its object
  // table, instance lists and room lists (also objectIsManaged below); the other entries keep their stand-ins
  // until the struct runtime, extensions, the debugger link and rollback fill them.
  // The current room's active list in list order (nothing when no room is current).
  void (*forEachActiveInstance)(InstanceVisitor visit, void* user);
  bool (*objectExists)(int32_t objectIndex);
  // The object's list of instances of it and its descendants, in list order.
  void (*forEachInstanceOfObject)(int32_t objectIndex, InstanceVisitor visit, void* user);
  // The pending lists of this frame: instances whose object changed, whose activation changed.
  void (*forEachChangedObjectInstance)(InstanceVisitor visit, void* user);
  void (*forEachActivationChangeInstance)(InstanceVisitor visit, void* user);
  // True when the instance's object is objectIndex or descends from it.
  bool (*instanceIsOf)(const TdObjectBase* instance, int32_t objectIndex);
  TdObjectBase* (*findInstance)(int32_t id);  // the instance-id map; null when none
  uint32_t (*instanceFlags)(const TdObjectBase* instance);
  int32_t (*instanceId)(const TdObjectBase* instance);
  int32_t (*instanceObjectIndex)(const TdObjectBase* instance);
  const char* (*objectName)(int32_t objectIndex);  // null when the object does not exist or has no name
  int32_t (*roomChange)();                          // the room-change word (-1 none, -100 game end, ...)
  // The objects a target id names, in the instance iterator's order: self, other, the global object,
  // the room's active list for all, an object's instances with its descendants' and those of this
  // frame's pending lists that are of it, an instance id's instance. Deactivated instances in the
  // room's deactivated list are not walked. visit returns false to stop.
  void (*forEachTargetObject)(int32_t target, TdObjectBase* self, TdObjectBase* other, InstanceVisitor visit,
                              void* user);

  // ---- struct runtime ----
  // Runs a method object (bound self, bytecode script, native routine or compiled function);
  // 0 done, 2 a script exception is propagating.
  int32_t (*executeMethod)(TdObjectBase* self, TdObjectBase* other, RValue* result, CScriptRef* method,
                           int32_t argc, RValue* args);
  TdObjectBase* (*baseObjectPrototype)();  // the struct runtime's "Object" prototype, made once
  GetOwnPropertyHook structGetOwnProperty;  // the default get-own-property hook of structs
  // Gives the native-function prototype its "toString" member and property hook.
  void (*decorateNativeFunctionPrototype)(TdObjectBase* prototype);

  // ---- bytecode interpreter ----
  // Filled by the interpreter (VM_Install, at start-up); null until then, when no code entry
  // holds bytecode and no bytecode runs.
  // Runs the entry's bytecode; it takes Code_Execute's arguments in Code_Execute's order and gives
  // its answer (true), so that the entry passes them on as they are and the call is its last step.
  bool (*runBytecode)(TdObjectBase* self, TdObjectBase* other, CCode* code, RValue* result, int32_t argc);
  TdObjectBase* (*bytecodeSelf)();     // self of the running bytecode, null outside the interpreter
  TdObjectBase* (*bytecodeStatics)();  // statics of the running code entry, null outside the interpreter
  // Gives a code entry that bound no compiled function the game data's bytecode at its code index
  // (nothing when the game data holds none there), and takes it back when the entry goes.
  void (*bindBytecode)(CCode* code);
  void (*releaseBytecode)(CCode* code);

  // ---- extensions and debugger link ----
  int32_t (*extensionFindFunction)(const char* name);  // -1 when no extension has it
  // Calls extension function k (its function id less 500000) with argc values that it only reads,
  // the result preset to undefined; false, with nothing called, when k names no defined native
  // function. Filled by the extension packages (Extension_Install, in the runner's start-up).
  bool (*extensionCallFunction)(TdObjectBase* self, TdObjectBase* other, int32_t k, int32_t argc, RValue* args,
                                RValue* result);
  // The name scripts call extension function k by, null when k names no defined native function.
  const char* (*extensionFunctionName)(int32_t k);
  bool (*debuggerWaitRequested)();                      // the command line asked to wait and it is not connected
  void (*debuggerUpdate)();

  // ---- rollback ----
  // Filled by the rollback registrar (Rollback_RegisterFunctions): the managed-object guard's depth
  // and reason (rollback mode itself is g_rollback_mode, read on every member write).
  int32_t (*rollbackReadOnlyDepth)();
  const char* (*rollbackReason)();
  bool (*objectIsManaged)(int32_t objectIndex);
};

extern CodeNeighbours g_CodeNeighbours;
const CodeNeighbours& CodeNeighbours_Defaults();
