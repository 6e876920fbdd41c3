// Variable_Access: variable reads and writes by object, target id and struct value, and their reports.
#include "core/Variable_Access.h"

#include <cstring>
#include <unordered_set>

#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"

bool g_bVariableNoInstance = false;
TdObjectBase* g_pCurrentMemberHolder = nullptr;

namespace {

constexpr uint32_t kFirstWriteFlags = kPropEnumerable | kPropConfigurable | kPropWritable;
constexpr const char kScriptClassPrefix[] = "qvl_Script_";
constexpr const char kStructClassPrefix[] = "___struct___";

// Self and statics of the running bytecode; none before the interpreter is installed.
TdObjectBase* BytecodeSelf() {
  return g_CodeNeighbours.bytecodeSelf != nullptr ? g_CodeNeighbours.bytecodeSelf() : nullptr;
}
TdObjectBase* BytecodeStatics() {
  return g_CodeNeighbours.bytecodeStatics != nullptr ? g_CodeNeighbours.bytecodeStatics() : nullptr;
}

bool Absent(TdObjectBase* instance) { return (g_CodeNeighbours.instanceFlags(instance) & kInstanceAbsentMask) != 0; }
bool Gone(TdObjectBase* instance) { return (g_CodeNeighbours.instanceFlags(instance) & kInstanceGoneMask) != 0; }

bool IsInstance(const TdObjectBase* object) { return object != nullptr && object->m_kind == kObjInstance; }

bool IsBuiltinInstanceVariable(const TdObjectBase* object, int32_t id) {
  return id >= 0 && id < BuiltinVar_InstanceBoundary() && IsInstance(object);
}

CInstance* AsInstanceArgument(TdObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

// ---- instance walks ----

struct FirstOf {
  TdObjectBase* found = nullptr;
  int32_t objectIndex = -1;  // -1: any instance
};

bool TakeFirstEligible(TdObjectBase* instance, void* user) {
  auto* f = static_cast<FirstOf*>(user);
  if (Absent(instance)) return true;
  if (f->objectIndex >= 0 && !g_CodeNeighbours.instanceIsOf(instance, f->objectIndex)) return true;
  f->found = instance;
  return false;
}

TdObjectBase* FirstEligibleActive() {
  FirstOf f;
  g_CodeNeighbours.forEachActiveInstance(TakeFirstEligible, &f);
  return f.found;
}

// The object's own list first, then the pending lists of this frame.
TdObjectBase* FirstEligibleOfObject(int32_t objectIndex) {
  FirstOf own;
  g_CodeNeighbours.forEachInstanceOfObject(objectIndex, TakeFirstEligible, &own);
  if (own.found != nullptr) return own.found;
  FirstOf pending;
  pending.objectIndex = objectIndex;
  g_CodeNeighbours.forEachChangedObjectInstance(TakeFirstEligible, &pending);
  if (pending.found == nullptr) g_CodeNeighbours.forEachActivationChangeInstance(TakeFirstEligible, &pending);
  return pending.found;
}

// Calls write for every eligible instance a target names; false for targets that name none.
template <class Write>
bool ForEachTargetInstance(int32_t target, Write write, bool* anyInstance) {
  struct Walk {
    Write* write;
    int32_t objectIndex;
    bool any;
    static bool Own(TdObjectBase* instance, void* user) {
      auto* w = static_cast<Walk*>(user);
      w->any = true;
      if (!Absent(instance)) (*w->write)(instance);
      return true;
    }
    static bool Pending(TdObjectBase* instance, void* user) {
      auto* w = static_cast<Walk*>(user);
      if (!g_CodeNeighbours.instanceIsOf(instance, w->objectIndex)) return true;
      w->any = true;
      if (!Absent(instance)) (*w->write)(instance);
      return true;
    }
  };
  Walk walk{&write, target, false};
  *anyInstance = false;
  if (target == kTargetAll) {
    g_CodeNeighbours.forEachActiveInstance(Walk::Own, &walk);
  } else if (target >= kFirstInstanceId) {
    TdObjectBase* instance = g_CodeNeighbours.findInstance(target);
    walk.any = instance != nullptr;
    if (instance != nullptr && !Gone(instance)) write(instance);
  } else if (target >= 0) {
    g_CodeNeighbours.forEachInstanceOfObject(target, Walk::Own, &walk);
    g_CodeNeighbours.forEachChangedObjectInstance(Walk::Pending, &walk);
    g_CodeNeighbours.forEachActivationChangeInstance(Walk::Pending, &walk);
  } else {
    return false;
  }
  *anyInstance = walk.any;
  return true;
}

// ---- reports ----

const char* ObjectNameForReport(int32_t objectIndex) { return g_ErrorNeighbours.objectName(objectIndex); }

// The index error first, then the no-instance flag; returns false when neither applies.
bool ReportIndexOrNoInstance(int32_t indexTarget, int32_t noInstanceTarget, int32_t id, int32_t arrayIndex) {
  if (g_ArrayIndexError.failed) {
    Code_ReportError("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayIndexError.index,
                     g_ArrayIndexError.length, indexTarget, id, id, arrayIndex);
    return true;
  }
  if (g_bVariableNoInstance) {
    Code_ReportError("Unable to find any instance for object index '%d' name '%s'", noInstanceTarget,
                     ObjectNameForReport(noInstanceTarget));
    return true;
  }
  return false;
}

void ReportVariableGet(int32_t target, int32_t id, int32_t arrayIndex) {
  if (ReportIndexOrNoInstance(target, target, id, arrayIndex)) return;
  if (target == kTargetSelf)
    if (TdObjectBase* running = BytecodeSelf()) target = g_CodeNeighbours.instanceId(running);
  Code_ReportError("Variable Get %d (%d, %d)", target, id, arrayIndex);
}

// The object and variable pairs already said, bounded so that no game can grow it without end.
std::unordered_set<uint64_t> g_saidNoInstanceReads;
constexpr size_t kMostSaidNoInstanceReads = 4096;

[[gnu::cold, gnu::noinline]] void ReportReadWithNoInstance(int32_t objectIndex, int32_t id, const RValue* result) {
  const uint64_t key = (uint64_t(uint32_t(objectIndex)) << 32) | uint32_t(id);
  if (g_saidNoInstanceReads.count(key) != 0) return;
  if (g_saidNoInstanceReads.size() < kMostSaidNoInstanceReads) g_saidNoInstanceReads.insert(key);
  const char* object = ObjectNameForReport(objectIndex);
  if (object == nullptr) object = "(null)";
  if (RValue_GetKind(result) == kKindUnset)
    DebugConsole->Output("Reading %s.%s: there is no instance of %s (object index %d), so the read gives unset\n",
                         object, Variable_GetName(id), object, objectIndex);
  else
    DebugConsole->Output("Reading %s.%s: there is no instance of %s (object index %d), so the read leaves its result as "
                         "it was (a %s)\n",
                         object, Variable_GetName(id), object, objectIndex, RValue_KindName(result));
}

void ClearAccessState() {
  g_ArrayIndexError.failed = false;
  g_bVariableNoInstance = false;
}

// ---- reads without reports ----

bool GetFromInstanceId(int32_t target, int32_t id, int32_t arrayIndex, RValue* result, bool write, bool grow) {
  if (target == kTargetAll) {
    TdObjectBase* instance = FirstEligibleActive();
    return instance != nullptr && Variable_GetFromObject(instance, id, arrayIndex, result, write, grow);
  }
  if (target == kTargetGlobal) {
    TdObjectBase* global = GC_GetGlobalObject();
    return global != nullptr && Variable_GetFromObject(global, id, arrayIndex, result, write, grow);
  }
  if (target >= kFirstInstanceId) {
    TdObjectBase* instance = g_CodeNeighbours.findInstance(target);
    if (instance == nullptr || Gone(instance)) return true;
    return Variable_GetFromObject(instance, id, arrayIndex, result, write, grow);
  }
  if (target >= 0) return Variable_GetFromObjectIndexOrNone(target, id, arrayIndex, result, write, grow);
  if (target == kTargetNoone) {
    RValue_FreeIfManaged(result);
    RValue_InitUndefined(result);
    return true;
  }
  return false;
}

// The bytecode form: no usable instance sets the no-instance flag and fails.
bool GetFromTargetId(int32_t target, int32_t id, int32_t arrayIndex, RValue* result, bool write, bool grow) {
  g_bVariableNoInstance = false;
  TdObjectBase* instance = nullptr;
  if (target == kTargetAll) {
    instance = FirstEligibleActive();
  } else if (target >= kFirstInstanceId) {
    instance = g_CodeNeighbours.findInstance(target);
    if (instance != nullptr && Gone(instance)) instance = nullptr;
  } else if (target >= 0) {
    return Variable_GetFromObjectIndex(target, id, arrayIndex, result, write, grow);
  } else {
    return false;
  }
  if (instance == nullptr) {
    g_bVariableNoInstance = true;
    return false;
  }
  return Variable_GetFromObject(instance, id, arrayIndex, result, write, grow);
}

// ---- writes ----

bool RollbackRefusesWrite(TdObjectBase* object, int32_t id, const RValue* value) {
  if (!g_rollback_mode || !IsInstance(object)) return false;
  const int32_t objectIndex = g_CodeNeighbours.instanceObjectIndex(object);
  if (!g_CodeNeighbours.objectIsManaged(objectIndex)) return false;
  // The object's name is looked up only for a report: a managed instance's Step writes every frame.
  if (g_CodeNeighbours.rollbackReadOnlyDepth() > 0) {
    Code_ReportError("Writing to variable '%s' in managed object '%s' which is read-only. %s", Variable_GetName(id),
                     ObjectNameForReport(objectIndex), g_CodeNeighbours.rollbackReason());
    return true;
  }
  if (value != nullptr && RValue_GetKind(value) == kKindRef) {
    TdObjectBase* referenced = g_CodeNeighbours.findInstance(value->v32);
    if (referenced != nullptr && (g_CodeNeighbours.instanceFlags(referenced) & kInstanceFlagManaged) == 0) {
      Code_ReportError("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                       ObjectNameForReport(g_CodeNeighbours.instanceObjectIndex(referenced)), Variable_GetName(id),
                       ObjectNameForReport(objectIndex));
      return true;
    }
  }
  return false;
}

// A user-variable write on one instance, as compiled code does it.
void WriteMember(TdObjectBase* object, int32_t id, int32_t arrayIndex, RValue* value) {
  // A builtin instance variable (another instance's direction, x, alarm) goes to its setter: a member
  // slot of that id would shadow nothing the builtin reads.
  if (IsBuiltinInstanceVariable(object, id)) {
    object->SetVariable(id, arrayIndex, value);
    return;
  }
  GCHolderScope holder(object);
  Code_SetValueIndexed(object->GetOrCreateSlot(id), value, object, arrayIndex);
}

class MemberHolderScope {
 public:
  explicit MemberHolderScope(TdObjectBase* holder) : m_saved(g_pCurrentMemberHolder), m_root(holder) {
    g_pCurrentMemberHolder = holder;
  }
  ~MemberHolderScope() { g_pCurrentMemberHolder = m_saved; }
  MemberHolderScope(const MemberHolderScope&) = delete;
  MemberHolderScope& operator=(const MemberHolderScope&) = delete;

 private:
  TdObjectBase* m_saved;
  GCHolderScope m_root;  // the holder is the barrier holder of the nested writes
};

bool IsNumberTarget(uint32_t kind) {
  return kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 || kind == kKindBool;
}

}  // namespace

bool g_rollback_mode = false;

// ---- all paths ----

bool Variable_GetFromObject(TdObjectBase* object, int32_t id, int32_t arrayIndex, RValue* result, bool write,
                            bool grow) {
  RValue_FreeIfManaged(result);
  RValue_InitUnset(result);
  result->flags = 0;
  if (IsBuiltinInstanceVariable(object, id)) {
    const BuiltinVariable* v = BuiltinVar_Record(id);
    return v != nullptr && v->getter != nullptr && v->getter(AsInstanceArgument(object), arrayIndex, result);
  }
  TdObjectBase* holder = object;
  RValue* slot = object->GetSlot(id);
  if (slot == nullptr) {
    TdObjectBase* p = object->m_prototype != nullptr ? object->m_prototype : BytecodeStatics();
    for (; p != nullptr && slot == nullptr; p = p->m_prototype) {
      slot = p->GetSlot(id);
      if (slot != nullptr) holder = p;
    }
  }
  MemberHolderScope scope(slot != nullptr ? holder : object);
  if (slot == nullptr) {
    if (!write) return false;
    slot = object->GetOrCreateSlot(id);
    RValue_MakeArray(slot);
  }
  return Code_GetValueIndexed(result, slot, object, arrayIndex, write, grow);
}

bool TdObjectBase::SetVariable(int32_t id, int32_t arrayIndex, RValue* value) {
  if (RollbackRefusesWrite(this, id, value)) return false;
  if (IsBuiltinInstanceVariable(this, id)) {
    const BuiltinVariable* v = BuiltinVar_Record(id);
    if (v == nullptr || !v->settable) {
      Code_ReportError("unable to set built in variable %s\n", BuiltinVar_GetName(id));
      return false;
    }
    return v->setter(AsInstanceArgument(this), arrayIndex, value);
  }
  GCHolderScope holder(this);
  if (GetSlot(id) == nullptr && m_prototype != nullptr) {
    RValue* inherited = m_prototype->GetSlot(id);
    if (inherited != nullptr && RValue_GetKind(inherited) == kKindStruct && inherited->pObj != nullptr &&
        inherited->pObj->m_kind == kObjNativeProperty) {
      Code_SetValueIndexed(inherited, value, this, arrayIndex);
      return true;
    }
  }
  Code_SetValueIndexed(GetOrCreateSlot(id), value, this, arrayIndex);
  return true;
}

RValue* Variable_GetSlotForWrite(TdObjectBase* object, int32_t id, const RValue* value) {
  // Only instances can be managed: structs and globals take the write at once.
  if (object->m_kind == kObjInstance && RollbackRefusesWrite(object, id, value)) return nullptr;
  return object->GetOrCreateSlot(id);
}

// ---- compiled code ----

namespace {
// What a read failed on, for its report: an instance's object, a constructed struct's constructor, and
// "struct" for a plain one (a literal, json_parse's) whatever class name it carries.
const char* ReadTargetName(TdObjectBase* object) {
  if (object != nullptr && object->m_kind == kObjStruct &&
      (object->m_className == nullptr || std::strcmp(object->m_className, "Object") == 0))
    return "struct";
  return Code_GetObjectTypeName(object);
}

// A failed read of a struct's or an instance's member.
void ReportObjectReadFailed(TdObjectBase* object, int32_t id, int32_t arrayIndex) {
  const int32_t indexTarget = IsInstance(object) ? g_CodeNeighbours.instanceObjectIndex(object) : -1;
  if (!ReportIndexOrNoInstance(indexTarget, -1, id, arrayIndex))
    Code_ReportError("Unable to get variable %s from %s: it has no such member\n", Variable_GetName(id),
                     ReadTargetName(object));
}
}  // namespace

bool Variable_GetByTarget(const RValue* target, int32_t id, int32_t arrayIndex, RValue* result, bool write,
                          bool grow) {
  ClearAccessState();
  if (RValue_GetKind(target) == kKindStruct && target->pObj != nullptr) {
    TdObjectBase* object = target->pObj;
    if (Variable_GetFromObject(object, id, arrayIndex, result, write, grow)) return true;
    ReportObjectReadFailed(object, id, arrayIndex);
    return false;
  }
  // A value that names nothing (an unset variable's) has no instance id to convert to.
  if (Code_IsNoTarget(target)) {
    Code_ReportNoTarget(target, nullptr, id, MemberUse::kRead);
    return false;
  }
  const int32_t t = RValue_ToInt32(target);
  if (GetFromInstanceId(t, id, arrayIndex, result, write, grow)) return true;
  if (!ReportIndexOrNoInstance(t, t, id, arrayIndex))
    Code_ReportError("Unable to get variable %s from %s: it has no such member\n", Variable_GetName(id),
                     ReadTargetName(BytecodeSelf()));
  return false;
}

bool Variable_GetNativeProperty(TdObjectBase* object, TdObjectBase* holder, RValue* slot, int32_t id, RValue* result) {
  ClearAccessState();
  RValue_FreeIfManaged(result);
  RValue_InitUnset(result);
  result->flags = 0;
  bool read;
  {
    MemberHolderScope scope(holder);
    read = Code_GetValueIndexed(result, slot, object, kNoArrayIndex, false, false);
  }
  if (!read) ReportObjectReadFailed(object, id, kNoArrayIndex);
  return read;
}

bool Variable_GetFromInstanceId(int32_t target, int32_t id, int32_t arrayIndex, RValue* result, bool write,
                                bool grow) {
  ClearAccessState();
  if (GetFromInstanceId(target, id, arrayIndex, result, write, grow)) return true;
  ReportVariableGet(target, id, arrayIndex);
  return false;
}

bool Variable_GetFromObjectIndexOrNone(int32_t objectIndex, int32_t id, int32_t arrayIndex, RValue* result,
                                       bool write, bool grow) {
  TdObjectBase* instance = FirstEligibleOfObject(objectIndex);
  if (instance == nullptr) {
    // The read succeeds with the result as it was, which a game may rely on; the console says so
    // where it happens, once per object and variable, rather than leaving a later use to fail far
    // away.
    if (!write) ReportReadWithNoInstance(objectIndex, id, result);
    return true;
  }
  return Variable_GetFromObject(instance, id, arrayIndex, result, write, grow);
}

void Variable_SetByTarget(const RValue* target, int32_t id, int32_t arrayIndex, RValue* value) {
  if (RValue_GetKind(target) == kKindStruct && target->pObj != nullptr) {
    target->pObj->SetVariable(id, arrayIndex, value);
    return;
  }
  if (Code_IsNoTarget(target)) {
    Code_ReportNoTarget(target, nullptr, id, MemberUse::kSet);
    return;
  }
  Variable_SetOnInstanceId(RValue_ToInt32(target), id, arrayIndex, value);
}

bool Variable_SetOnInstanceId(int32_t target, int32_t id, int32_t arrayIndex, RValue* value) {
  bool any = false;
  return ForEachTargetInstance(
      target, [&](TdObjectBase* instance) { WriteMember(instance, id, arrayIndex, value); }, &any);
}

void Variable_GetByTargetSelfOther(const RValue* target, int32_t id, int32_t arrayIndex, RValue* result,
                                   TdObjectBase* self, TdObjectBase* other) {
  const uint32_t kind = RValue_GetKind(target);
  if (kind == kKindStruct && target->pObj != nullptr) {
    ClearAccessState();
    Variable_GetFromObject(target->pObj, id, arrayIndex, result, false, false);
    return;
  }
  if (!IsNumberTarget(kind)) return;
  int32_t t = RValue_ToInt32(target);
  if (t == kTargetOther && other != nullptr) t = g_CodeNeighbours.instanceId(other);
  else if (t == kTargetSelf && self != nullptr) t = g_CodeNeighbours.instanceId(self);
  Variable_GetOrReport(t, id, arrayIndex, result);
}

void Variable_GetOrReport(int32_t target, int32_t id, int32_t arrayIndex, RValue* result) {
  ClearAccessState();
  if (!GetFromTargetId(target, id, arrayIndex, result, false, false)) ReportVariableGet(target, id, arrayIndex);
}

// ---- bytecode ----

bool Variable_GetFromTargetId(int32_t target, int32_t id, int32_t arrayIndex, RValue* result, bool write, bool grow) {
  return GetFromTargetId(target, id, arrayIndex, result, write, grow);
}

bool Variable_GetFromObjectIndex(int32_t objectIndex, int32_t id, int32_t arrayIndex, RValue* result, bool write,
                                 bool grow) {
  g_bVariableNoInstance = false;
  TdObjectBase* instance = FirstEligibleOfObject(objectIndex);
  if (instance == nullptr) {
    g_bVariableNoInstance = true;
    return false;
  }
  return Variable_GetFromObject(instance, id, arrayIndex, result, write, grow);
}

bool Variable_SetOnTargetId(int32_t target, int32_t id, int32_t arrayIndex, RValue* value) {
  bool any = false;
  bool written = false;
  const bool named = ForEachTargetInstance(
      target,
      [&](TdObjectBase* instance) {
        written = true;
        instance->SetVariable(id, arrayIndex, value);
      },
      &any);
  if (!named) return false;
  if (target == kTargetAll && !written) {
    Code_ReportError("Unable to find any instance for object index '%d'", target);
  } else if (target >= kFirstInstanceId && !any) {
    Code_ReportError("Unable to find any instance for object index '%d'", target);
  } else if (target >= 0 && target < kFirstInstanceId && !any) {
    const char* name = g_CodeNeighbours.objectExists(target) ? ObjectNameForReport(target) : "(null)";
    Code_ReportError("Unable to find any instance for object index '%d' name '%s'", target, name);
  }
  return true;
}

bool Variable_GetGlobal(int32_t id, int32_t arrayIndex, RValue* result, bool write, bool grow) {
  TdObjectBase* global = GC_GetGlobalObject();
  if (global == nullptr) return false;
  RValue* slot = global->GetOrCreateSlot(id);
  MemberHolderScope scope(global);
  if (write && RValue_GetKind(slot) != kKindArray) RValue_MakeArray(slot);
  bool ok = Code_GetValueIndexed(result, slot, global, arrayIndex, write, grow);
  if (RValue_GetKind(result) == kKindUnset) {
    int32_t function = -1;
    if (Function_Find(Variable_GetName(id), &function) && function >= 0 && function < Function_Count()) {
      Code_InitMethodObject(result);
      static_cast<CScriptRef*>(result->pObj)->m_native = Function_Record(function)->routine;
      ok = true;
    }
  }
  return ok;
}

void Variable_SetGlobal(int32_t id, int32_t arrayIndex, RValue* value) {
  TdObjectBase* global = GC_GetGlobalObject();
  if (global == nullptr) return;
  GCHolderScope holder(global);
  RValue* slot = global->GetOrCreateSlot(id);
  const bool wasUnset = RValue_GetKind(slot) == kKindUnset;
  const uint32_t flags = slot->flags;
  Code_SetValueIndexed(slot, value, global, arrayIndex);
  slot->flags = wasUnset ? kFirstWriteFlags : flags;
}

// ---- type names ----

TdObjectBase* Code_ResolveInstance(int32_t target, TdObjectBase* self, TdObjectBase* other) {
  TdObjectBase* first = nullptr;
  g_CodeNeighbours.forEachTargetObject(target, self, other, [](TdObjectBase* o, void* u) {
    *static_cast<TdObjectBase**>(u) = o;
    return false;
  }, &first);
  return first;
}

const char* Code_GetInstanceTypeName(TdObjectBase* self, TdObjectBase* other, int32_t target) {
  if (target == kTargetGlobal) return "global";
  TdObjectBase* object = Code_ResolveInstance(target, self, other);
  if (object == nullptr) {
    g_bVariableNoInstance = true;
    return "<unknown_object>";
  }
  return Code_GetObjectTypeName(object);
}

const char* Code_GetObjectTypeName(TdObjectBase* object) {
  if (object == nullptr) return "<unknown_object>";
  if (object == GC_GetGlobalObject()) return "global";
  switch (object->m_kind) {
    case kObjInstance: {
      const char* name = g_CodeNeighbours.objectName(g_CodeNeighbours.instanceObjectIndex(object));
      return name != nullptr ? name : "<unknown_object>";
    }
    case kObjAccessor:
      return "accessor";
    case kObjMethod:
      return "function";
    default:
      break;
  }
  const char* name = object->m_className;
  if (name == nullptr) return "<unknown_object>";
  if (std::strncmp(name, kStructClassPrefix, sizeof(kStructClassPrefix) - 1) == 0) return "struct";
  if (std::strncmp(name, kScriptClassPrefix, sizeof(kScriptClassPrefix) - 1) == 0)
    name += sizeof(kScriptClassPrefix) - 1;
  return name;
}
