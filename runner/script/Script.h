// Script: the header compiled scripts include: a 16-byte Value, the frame guard, proxies for
// members, builtin variables, targets and array elements, call helpers, with-blocks, statics
// and try/catch, each a thin layer over the runtime-core routine it names.
//
// Rules the layer keeps so that a script reads like the script and behaves like compiled code:
// - every write into an object is bracketed by the collector's holder stack (push, write, pop),
//   and every bracket is closed on every exit, exceptions included;
// - C++ arithmetic literals become numbers (never int32); bool stays bool;
// - nothing is allocated that the named routine does not allocate itself;
// - script objects are never kept in C++ statics: only name records are static.
//
// A compiled unit declares its names as static records (Variable, GlobalVariable, Function)
// and defines its functions with QVL_SCRIPT, QVL_GLOBAL_SCRIPT and QVL_EVENT; the records and
// entries register themselves in the compiled-code tables when the unit starts.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Code_With.h"
#include "core/GC_Main.h"
#include "core/JS_Exception.h"
#include "core/Object_Class.h"
#include "core/Value.h"
#include "core/Value_Logic.h"
#include "core/Value_Operators.h"
#include "core/Variable_Access.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
// The engine's named constants (c_white, vk_left, fa_center, ...), in script::constants.
#include "script/Constants.h"

// Direct data-structure access (grid cells, map and list entries) without an argument array.
#include "library/DS_FastPaths.h"
// Direct buffer_write and buffer_read: numbers in standard buffers inline, the rest as the builtins.
#include "data/Buffer_FastPaths.h"
// The world matrix saved, multiplied and restored as the matrix builtins do it, without their arrays.
#include "gfx/Matrix_FastPaths.h"

namespace script {

// ---------------------------------------------------------------------------------------------
// Value: owns one RValue; copies take references, destruction releases.

class Value {
 public:
  // Locals start unset.
  Value() {
    RValue_InitUnset(&m_v);
    m_v.flags = 0;
  }
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  Value(T number) {  // NOLINT: literals convert implicitly, always to a number
    RValue_InitReal(&m_v, static_cast<double>(number));
  }
  Value(bool b) { RValue_InitBool(&m_v, b); }  // NOLINT
  // A copy of the text (Const for text that outlives every value, such as literals).
  Value(const char* text) { Code_InitString(&m_v, text); }  // NOLINT
  Value(const RValue& v) { RValue_InitCopy(&m_v, &v); }     // NOLINT
  Value(const Value& other) { RValue_InitCopy(&m_v, &other.m_v); }
  Value(Value&& other) noexcept : m_v(other.m_v) {
    RValue_InitUnset(&other.m_v);
    other.m_v.flags = 0;
  }
  ~Value() { RValue_FreeIfManaged(&m_v); }

  Value& operator=(const Value& other) {
    RValue_Assign(&m_v, &other.m_v);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      RValue_FreeIfManaged(&m_v);
      m_v = other.m_v;
      RValue_InitUnset(&other.m_v);
      other.m_v.flags = 0;
    }
    return *this;
  }

  static Value Const(const char* text) {
    RValue v;
    Code_InitStringConst(&v, text);
    return Adopt(v);
  }
  static Value Undefined() {
    RValue v;
    RValue_InitUndefined(&v);
    return Adopt(v);
  }
  static Value Int32(int32_t i) {
    RValue v;
    RValue_InitInt32(&v, i);
    return Adopt(v);
  }
  static Value Int64(int64_t i) {
    RValue v;
    RValue_InitInt64(&v, i);
    return Adopt(v);
  }
  // Takes over a value that holds its own references (raw storage filled by a routine).
  // Field by field: a routine that just filled the raw storage wrote it so, and one wide copy of
  // it would wait for those narrow stores to land.
  static Value Adopt(const RValue& owned) {
    Value v(AdoptTag{});
    v.m_v.v64 = owned.v64;
    v.m_v.flags = owned.flags;
    v.m_v.kind = owned.kind;
    return v;
  }

  RValue* Raw() { return &m_v; }
  const RValue* Raw() const { return &m_v; }
  uint32_t Kind() const { return RValue_GetKind(&m_v); }
  TdObjectBase* Object() const { return RValue_AsObject(&m_v); }

  double Real() const { return RValue_AsReal(&m_v); }
  int32_t ToInt32() const { return RValue_ToInt32(&m_v); }
  int64_t ToInt64() const { return RValue_ToInt64(&m_v); }
  bool Bool() const { return RValue_ToBool(&m_v); }
  explicit operator bool() const { return RValue_ToBool(&m_v); }
  const char* Text() const { return RValue_GetStringText(&m_v); }

  Value& operator+=(const Value& b) {
    RValue_AddAssign(&m_v, &b.m_v);
    return *this;
  }
  Value& operator-=(const Value& b) {
    RValue_SubAssign(&m_v, &b.m_v);
    return *this;
  }
  Value& operator*=(const Value& b) {
    RValue_MulAssign(&m_v, &b.m_v);
    return *this;
  }
  Value& operator/=(const Value& b) {
    RValue_DivAssign(&m_v, &b.m_v);
    return *this;
  }
  Value& operator%=(const Value& b) {
    RValue_ModAssign(&m_v, &b.m_v);
    return *this;
  }
  Value& operator&=(const Value& b) {
    RValue_AndAssign(&m_v, &b.m_v);
    return *this;
  }
  Value& operator|=(const Value& b) {
    RValue_OrAssign(&m_v, &b.m_v);
    return *this;
  }
  Value& operator^=(const Value& b) {
    RValue_XorAssign(&m_v, &b.m_v);
    return *this;
  }
  Value& operator<<=(const Value& b) {
    RValue_ShlAssign(&m_v, &b.m_v);
    return *this;
  }
  Value& operator>>=(const Value& b) {
    RValue_ShrAssign(&m_v, &b.m_v);
    return *this;
  }
  Value& operator++() {
    RValue_Increment(&m_v);
    return *this;
  }
  Value& operator--() {
    RValue_Decrement(&m_v);
    return *this;
  }
  Value operator++(int) {
    Value old(*this);
    RValue_Increment(&m_v);
    return old;
  }
  Value operator--(int) {
    Value old(*this);
    RValue_Decrement(&m_v);
    return old;
  }

 private:
  struct AdoptTag {};
  explicit Value(AdoptTag) {}
  RValue m_v;
};
static_assert(sizeof(Value) == sizeof(RValue));
static_assert(std::is_standard_layout_v<Value>);

// A runtime value seen as a Value without taking a reference (the runtime keeps owning it).
inline const Value& View(const RValue* v) { return *reinterpret_cast<const Value*>(v); }

// The new value is built in raw storage, so a raised operation leaves nothing to release twice.
#define QVL_BINARY_OPERATOR(op, routine)                     \
  inline Value operator op(const Value& a, const Value& b) { \
    RValue r;                                                \
    routine(&r, a.Raw(), b.Raw());                           \
    return Value::Adopt(r);                                  \
  }
QVL_BINARY_OPERATOR(+, RValue_Add)
QVL_BINARY_OPERATOR(-, RValue_Sub)
QVL_BINARY_OPERATOR(*, RValue_Mul)
QVL_BINARY_OPERATOR(/, RValue_Div)
QVL_BINARY_OPERATOR(&, RValue_And)
QVL_BINARY_OPERATOR(|, RValue_Or)
QVL_BINARY_OPERATOR(^, RValue_Xor)
QVL_BINARY_OPERATOR(<<, RValue_Shl)
QVL_BINARY_OPERATOR(>>, RValue_Shr)
#undef QVL_BINARY_OPERATOR

// a div b: the integer quotient (C++ has no operator for it).
inline Value Div(const Value& a, const Value& b) {
  RValue r;
  RValue_IntDiv(&r, a.Raw(), b.Raw());
  return Value::Adopt(r);
}

#define QVL_UNARY_OPERATOR(op, routine)    \
  inline Value operator op(const Value& a) { \
    RValue r;                              \
    routine(&r, a.Raw());                  \
    return Value::Adopt(r);                \
  }
QVL_UNARY_OPERATOR(-, RValue_Neg)
QVL_UNARY_OPERATOR(~, RValue_BitNot)
QVL_UNARY_OPERATOR(!, RValue_LogicalNot)  // a bool value
#undef QVL_UNARY_OPERATOR

// The language has no operator that makes a new value for %: a copy, then %=.
inline Value operator%(const Value& a, const Value& b) {
  Value r(a);
  r %= b;
  return r;
}

inline bool operator==(const Value& a, const Value& b) { return RValue_Equal(a.Raw(), b.Raw()); }
inline bool operator!=(const Value& a, const Value& b) { return RValue_NotEqual(a.Raw(), b.Raw()); }
inline bool operator<(const Value& a, const Value& b) { return RValue_Less(a.Raw(), b.Raw()); }
inline bool operator<=(const Value& a, const Value& b) { return RValue_LessEqual(a.Raw(), b.Raw()); }
inline bool operator>(const Value& a, const Value& b) { return RValue_Greater(a.Raw(), b.Raw()); }
inline bool operator>=(const Value& a, const Value& b) { return RValue_GreaterEqual(a.Raw(), b.Raw()); }

// ---------------------------------------------------------------------------------------------
// Name records: static objects of a compiled unit, bound to ids when the game data loads.

class NameRecord : public NameIdRecord {
 public:
  NameRecord(const char* name, CompiledNameKind kind) : NameIdRecord{name, -1} { CompiledCode_AddName(this, kind); }
  NameRecord(const NameRecord&) = delete;
  NameRecord& operator=(const NameRecord&) = delete;
  int32_t Id() const { return id; }
};
// An instance variable or struct member (or a builtin variable, which binds to its index).
class Variable : public NameRecord {
 public:
  explicit Variable(const char* name) : NameRecord(name, CompiledNameKind::Variable) {}
};
class GlobalVariable : public NameRecord {
 public:
  explicit GlobalVariable(const char* name) : NameRecord(name, CompiledNameKind::GlobalVariable) {}
};
// A called function: a builtin index, or a script id when a script of that name hides the builtin.
// The record also keeps the builtin's number entry once a call has looked it up (FunctionNameRecord).
class Function : public FunctionNameRecord {
 public:
  // unit: the source file that declares the name (the declaring one by default), for the loader's
  // line about a name that binds to nothing.
  explicit Function(const char* name, const char* unit = __builtin_FILE())
      : FunctionNameRecord{{name, -1}, false, {}, unit} {
    CompiledCode_AddFunctionName(this);
  }
  Function(const Function&) = delete;
  Function& operator=(const Function&) = delete;
  int32_t Id() const { return id; }
};

// One line per name a unit uses, the record named after it: QVL_FUNCTION(ds_list_create) declares
// fn_ds_list_create, QVL_VARIABLE(x) var_x (also for builtin variables), QVL_GLOBAL_VARIABLE(score)
// global_score.
#define QVL_FUNCTION(name) [[maybe_unused]] static ::script::Function fn_##name(#name)
#define QVL_VARIABLE(name) [[maybe_unused]] static ::script::Variable var_##name(#name)
#define QVL_GLOBAL_VARIABLE(name) [[maybe_unused]] static ::script::GlobalVariable global_##name(#name)

// The registration of a compiled function; its record holds the script's id once bound.
class ScriptEntry {
 public:
  // unit: the source file that defines the entry (the defining one by default).
  ScriptEntry(const char* functionName, CompiledFunction function, bool named, const char* unit = __builtin_FILE())
      : record{functionName, 0} {
    CompiledCode_AddScript(functionName, function, named ? &record : nullptr, unit);
  }
  ScriptEntry(const char* functionName, CompiledEvent event, const char* unit = __builtin_FILE())
      : record{functionName, 0} {
    CompiledCode_AddEvent(functionName, event, unit);
  }
  ScriptEntry(const ScriptEntry&) = delete;
  ScriptEntry& operator=(const ScriptEntry&) = delete;
  int32_t Id() const { return record.id; }
  const char* Name() const { return record.name; }

  NameIdRecord record;
};

#define QVL_SCRIPT_SIGNATURE(fn) \
  RValue* fn(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc, RValue** argv)

// Defines qvl_Script_<name> and registers it; QVL_ENTRY(name) names its entry (id, statics).
#define QVL_SCRIPT(name)                                                                                    \
  QVL_SCRIPT_SIGNATURE(qvl_Script_##name);                                                                  \
  [[maybe_unused]] static ::script::ScriptEntry qvl_entry_##name("qvl_Script_" #name, qvl_Script_##name, true); \
  QVL_SCRIPT_SIGNATURE(qvl_Script_##name)
// A script file's global script has an entry of its own name, so that the file may hold a script of
// the file's name.
#define QVL_GLOBAL_SCRIPT(file)                                                                               \
  QVL_SCRIPT_SIGNATURE(qvl_GlobalScript_##file);                                                              \
  [[maybe_unused]] static ::script::ScriptEntry qvl_global_entry_##file("qvl_GlobalScript_" #file,            \
                                                                        qvl_GlobalScript_##file, false);      \
  QVL_SCRIPT_SIGNATURE(qvl_GlobalScript_##file)
// Defines qvl_Object_<object>_<event>_<n> (self, other) and registers it.
#define QVL_EVENT(object, event, n)                                                                           \
  void qvl_Object_##object##_##event##_##n(TdObjectBase* self, TdObjectBase* other);                          \
  [[maybe_unused]] static ::script::ScriptEntry qvl_entry_##object##_##event##_##n(                          \
      "qvl_Object_" #object "_" #event "_" #n, qvl_Object_##object##_##event##_##n);                          \
  void qvl_Object_##object##_##event##_##n(TdObjectBase* self, TdObjectBase* other)
#define QVL_ENTRY(name) qvl_entry_##name

// ---------------------------------------------------------------------------------------------
// Frame guard: stack-trace frame, current self and line for one running compiled function.

class Frame {
 public:
  Frame(const char* name, TdObjectBase* self) {
    Code_SaveCurrentSelf(&m_savedSelf);
    // No line until QVL_LINE gives one: the report and the stack lines then name the function alone.
    StackTrace_Push(&m_frame, name, kNoLine);
    g_pCurrentSelf = self;
  }
  ~Frame() {
    StackTrace_Pop(&m_frame);
    Code_RestoreCurrentSelf(&m_savedSelf);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  void Line(int32_t line) { m_frame.line = line; }

 private:
  static constexpr int32_t kNoLine = -1;
  StackTraceFrame m_frame;
  TdObjectBase* m_savedSelf;
};

// Opens the frame of the enclosing compiled function (named by the function itself).
#define QVL_FRAME ::script::Frame qvl_frame(__func__, self)
// Sets the line of the statement that follows.
#define QVL_LINE(n) qvl_frame.Line(n)

// ---------------------------------------------------------------------------------------------
// Holder-stack brackets.

// Pops what it pushed, on every exit.
class HolderBracket {
 public:
  HolderBracket() = default;
  explicit HolderBracket(TdObjectBase* holder) { Push(holder); }
  ~HolderBracket() {
    if (m_pushed > 0) GC_PopRoots(m_pushed);
  }
  HolderBracket(const HolderBracket&) = delete;
  HolderBracket& operator=(const HolderBracket&) = delete;
  void Push(TdObjectBase* holder) {
    GC_PushRoot(holder);
    ++m_pushed;
  }
  void Pushed() { ++m_pushed; }  // a routine pushed one itself

 private:
  int32_t m_pushed = 0;
};

// ---------------------------------------------------------------------------------------------
// Compound assignments, increments and decrements of a proxied place. The proxy provides
// Get(), Update(operator, value) and Step(operator): one read-modify-write of the place each.

using InPlaceOperator = RValue* (*)(RValue*, const RValue*);
using StepOperator = RValue* (*)(RValue*);

template <class Proxy>
class CompoundAssignments {
 public:
  const Proxy& operator+=(const Value& v) const { return Self().Update(RValue_AddAssign, v); }
  const Proxy& operator-=(const Value& v) const { return Self().Update(RValue_SubAssign, v); }
  const Proxy& operator*=(const Value& v) const { return Self().Update(RValue_MulAssign, v); }
  const Proxy& operator/=(const Value& v) const { return Self().Update(RValue_DivAssign, v); }
  const Proxy& operator%=(const Value& v) const { return Self().Update(RValue_ModAssign, v); }
  const Proxy& operator&=(const Value& v) const { return Self().Update(RValue_AndAssign, v); }
  const Proxy& operator|=(const Value& v) const { return Self().Update(RValue_OrAssign, v); }
  const Proxy& operator^=(const Value& v) const { return Self().Update(RValue_XorAssign, v); }
  const Proxy& operator<<=(const Value& v) const { return Self().Update(RValue_ShlAssign, v); }
  const Proxy& operator>>=(const Value& v) const { return Self().Update(RValue_ShrAssign, v); }
  const Proxy& operator++() const { return Self().Step(RValue_Increment); }
  const Proxy& operator--() const { return Self().Step(RValue_Decrement); }
  // x++ and x--: the value before the step.
  Value operator++(int) const {
    Value old = Self().Get();
    Self().Step(RValue_Increment);
    return old;
  }
  Value operator--(int) const {
    Value old = Self().Get();
    Self().Step(RValue_Decrement);
    return old;
  }

 private:
  const Proxy& Self() const { return static_cast<const Proxy&>(*this); }
};

// ---------------------------------------------------------------------------------------------
// Array elements: value[i], element[i][j]; resolved when read or written.

class Element : public CompoundAssignments<Element> {
 public:
  Element(RValue* container, TdObjectBase* holder, int32_t index)
      : m_container(container), m_parent(nullptr), m_holder(holder), m_index(index) {}
  Element(const Element* parent, int32_t index)
      : m_container(nullptr), m_parent(parent), m_holder(nullptr), m_index(index) {}

  Value Get() const { return Value(*ResolveForRead()); }
  operator Value() const { return Get(); }  // NOLINT

  const Element& operator=(const Value& v) const {
    HolderBracket bracket;
    RValue* element = ResolveForWrite(&bracket);
    RValue_Assign(element, v.Raw());
    return *this;
  }
  const Element& operator=(const Element& e) const { return *this = e.Get(); }
  Element operator[](int32_t index) const { return Element(this, index); }

 private:
  friend class CompoundAssignments<Element>;
  RValue* Container() const { return m_parent != nullptr ? m_parent->ResolveForRead() : m_container; }
  RValue* ResolveForRead() const { return Code_ArrayGetForRead(Container(), m_index); }
  // The holder, then every array on the way, stays on the holder stack until the write is done.
  RValue* ResolveForWrite(HolderBracket* bracket) const {
    RValue* container;
    if (m_parent != nullptr) {
      container = m_parent->ResolveForWrite(bracket);
    } else {
      if (m_holder != nullptr) bracket->Push(m_holder);
      container = m_container;
    }
    RValue* element = Code_ArrayGetForWriteRooted(container, m_index);
    bracket->Pushed();
    return element;
  }
  const Element& Update(InPlaceOperator op, const Value& v) const {
    HolderBracket bracket;
    op(ResolveForWrite(&bracket), v.Raw());
    return *this;
  }
  const Element& Step(StepOperator op) const {
    HolderBracket bracket;
    op(ResolveForWrite(&bracket));
    return *this;
  }

  RValue* m_container;
  const Element* m_parent;
  TdObjectBase* m_holder;
  int32_t m_index;
};

inline Element At(Value& array, int32_t index) { return Element(array.Raw(), nullptr, index); }

// ---------------------------------------------------------------------------------------------
// Members of an object by variable id (self.x, other.x, struct.x, global.x).

class Member : public CompoundAssignments<Member> {
 public:
  Member(TdObjectBase* object, const NameIdRecord& variable) : m_object(object), m_id(variable.id) {}
  // A copy names the same place (assignment writes through it, below).
  Member(const Member&) = default;

  // An own member that holds no struct is read in place, as the object's read routine would find it
  // first; anything else (a member of a prototype, a missing one, a struct that may be a native
  // property) goes through that routine.
  // A struct that is no native property is what that routine would hand back too.
  Value Get() const {
    if (const RValue* slot = PlainSlot()) return Value(*slot);
    return Value(*Code_GetVarSlot(m_object, m_id));
  }
  // The own member Get reads in place, for a read that takes no copy of its value; null where Get
  // takes the object's read routine.
  const RValue* PlainSlot() const {
    const MemberMap* members = m_object->m_members;
    if (members == nullptr) return nullptr;
    const RValue* slot = members->Get(m_id);
    if (slot == nullptr || (RValue_GetKind(slot) == kKindStruct && slot->pObj != nullptr &&
                            slot->pObj->m_kind == kObjNativeProperty))
      return nullptr;
    return slot;
  }
  operator Value() const { return Get(); }  // NOLINT

  // Writes go through the managed-instance checks of rollback; a refused write (reported) changes
  // nothing.
  const Member& operator=(const Value& v) const {
    HolderBracket bracket(m_object);
    if (RValue* slot = SlotForWrite(v.Raw())) RValue_Assign(slot, v.Raw());
    return *this;
  }
  const Member& operator=(const Member& m) const { return *this = m.Get(); }

  Element operator[](int32_t index) const { return Element(Code_GetOwnVarSlot(m_object, m_id), m_object, index); }
  // True when the member holds no value yet (statics initialise on this).
  bool IsUnset() const { return RValue_GetKind(Code_GetOwnVarSlot(m_object, m_id)) == kKindUnset; }
  TdObjectBase* Holder() const { return m_object; }
  int32_t Id() const { return m_id; }

 private:
  friend class CompoundAssignments<Member>;
  const Member& Update(InPlaceOperator op, const Value& v) const {
    HolderBracket bracket(m_object);
    if (RValue* slot = SlotForWrite(v.Raw())) op(slot, v.Raw());
    return *this;
  }
  const Member& Step(StepOperator op) const {
    HolderBracket bracket(m_object);
    if (RValue* slot = SlotForWrite(nullptr)) op(slot);
    return *this;
  }
  // Instances meet the rollback checks only while a rollback session runs; every other write takes
  // its slot at once.
  RValue* SlotForWrite(const RValue* v) const {
    if (g_rollback_mode && m_object->m_kind == kObjInstance)
      return Variable_GetSlotForWrite(m_object, m_id, v);
    return Code_GetOwnVarSlot(m_object, m_id);
  }

  TdObjectBase* m_object;
  int32_t m_id;
};

inline Member Global(const NameIdRecord& variable) { return Member(GC_GetGlobalObject(), variable); }

// ---------------------------------------------------------------------------------------------
// Builtin variables by index, with the running self (x, room_speed, view_xview[i]).

class Builtin : public CompoundAssignments<Builtin> {
 public:
  Builtin(TdObjectBase* self, const NameIdRecord& variable, int32_t arrayIndex = kNoArrayIndex)
      : m_self(self), m_id(variable.id), m_index(arrayIndex) {}

  Value Get() const {
    RValue r;
    RValue_InitUnset(&r);
    r.flags = 0;
    Value v = Value::Adopt(r);
    BuiltinVar_Get(Instance(), m_id, m_index, v.Raw());
    return v;
  }
  operator Value() const { return Get(); }  // NOLINT

  const Builtin& operator=(const Value& v) const {
    HolderBracket bracket(m_self);
    // Setters take the value by pointer only because of the table's type; they do not change it.
    BuiltinVar_Set(Instance(), m_id, m_index, const_cast<RValue*>(v.Raw()));
    return *this;
  }
  const Builtin& operator=(const Builtin& b) const { return *this = b.Get(); }
  Builtin operator[](int32_t index) const { return Builtin(m_self, m_id, index); }

 private:
  friend class CompoundAssignments<Builtin>;
  // The variable is read, changed as a value and written back through its setter.
  const Builtin& Update(InPlaceOperator op, const Value& v) const {
    Value current = Get();
    op(current.Raw(), v.Raw());
    return *this = current;
  }
  const Builtin& Step(StepOperator op) const {
    Value current = Get();
    op(current.Raw());
    return *this = current;
  }
  Builtin(TdObjectBase* self, int32_t id, int32_t index) : m_self(self), m_id(id), m_index(index) {}
  CInstance* Instance() const { return reinterpret_cast<CInstance*>(m_self); }

  TdObjectBase* m_self;
  int32_t m_id;
  int32_t m_index;
};

// ---------------------------------------------------------------------------------------------
// Variables of other objects named by a target (an instance id, object index, all, or a struct).

class Target : public CompoundAssignments<Target> {
  // The variable the target value was read from: its id (-1: none), the id of the variable that
  // held it in turn, whether the outermost is a global, whether more variables lie before those.
  struct From {
    int32_t id = -1;
    int32_t parent = -1;
    bool global = false;
    bool deeper = false;
  };

 public:
  // A struct target is held as it stands: struct values hold no count, and the value the target
  // was made from keeps the struct for as long as the statement that names the target runs.
  Target(const Value& target, const NameIdRecord& variable, int32_t arrayIndex = kNoArrayIndex)
      : m_target(Hold(target)), m_id(variable.id), m_index(arrayIndex) {}
  // A target read from a variable (global.table.add, self's table.add, global.a.b.c) keeps that
  // variable's name for the error of a target that names nothing.
  Target(const Member& target, const NameIdRecord& variable, int32_t arrayIndex = kNoArrayIndex)
      : Target(target.Get(), variable, arrayIndex) {
    m_from = {target.Id(), -1, target.Holder() != nullptr && target.Holder() == GC_GetGlobalObject(), false};
  }
  Target(const Target& target, const NameIdRecord& variable, int32_t arrayIndex = kNoArrayIndex)
      : Target(target.Get(), variable, arrayIndex) {
    m_from = {target.m_id, target.m_from.id, target.m_from.parent < 0 && target.m_from.global,
              target.m_from.parent >= 0 || target.m_from.deeper};
  }

  // Reads that find nothing leave the value unset (the routine reports what it must).
  // A plain member of a struct (no instance, no index, found on the struct or its prototypes) is
  // copied here as the read routine copies it: under the struct that holds the member when the copy
  // stores a reference; a native property's getter runs as the read routine runs it.
  Value Get() const {
    const RValue* target = m_target.Raw();
    if (m_index == kNoArrayIndex && RValue_GetKind(target) == kKindStruct && target->pObj != nullptr &&
        target->pObj->m_kind != kObjInstance) {
      TdObjectBase* object = target->pObj;
      const RValue* slot = object->GetSlot(m_id);
      if (slot == nullptr)
        for (TdObjectBase* p = object->m_prototype; p != nullptr && slot == nullptr; p = p->m_prototype)
          if ((slot = p->GetSlot(m_id)) != nullptr) object = p;
      if (slot != nullptr) {
        const uint32_t kind = RValue_GetKind(slot);
        if (kind != kKindStruct && kind != kKindArray) {
          g_ArrayIndexError.failed = false;
          g_bVariableNoInstance = false;
          return Value(*slot);
        }
        if (kind == kKindArray || slot->pObj == nullptr || slot->pObj->m_kind != kObjNativeProperty) {
          g_ArrayIndexError.failed = false;
          g_bVariableNoInstance = false;
          GC_PushRoot(object);
          Value v(*slot);
          GC_PopRoots(1);
          return v;
        }
        // A native property (a sequence instance's headPosition): its getter, with the member found.
        return ReadNativeProperty(target->pObj, object, slot);
      }
    }
    if (ReportedNoTarget(MemberUse::kRead)) [[unlikely]]
      return Value::Undefined();
    return ReadByTarget();
  }
  operator Value() const { return Get(); }  // NOLINT

  const Target& operator=(const Value& v) const {
    if (ReportedNoTarget(MemberUse::kSet)) [[unlikely]]
      return *this;
    Variable_SetByTarget(m_target.Raw(), m_id, m_index, const_cast<RValue*>(v.Raw()));
    return *this;
  }
  const Target& operator=(const Target& t) const { return *this = t.Get(); }
  Target operator[](int32_t index) const { return Target(m_target, m_id, index, m_from); }
  int32_t Id() const { return m_id; }

  // A target that names no struct or instance (an unset global's value, say) reports the use of its
  // member, naming the variable the target was read from; true when it did.
  bool ReportedNoTarget(MemberUse use) const {
    if (!Code_IsNoTarget(m_target.Raw())) [[likely]]
      return false;
    char from[256];
    Code_ReportNoTarget(m_target.Raw(), FromName(from, sizeof(from)), m_id, use);
    return true;
  }
  // The member's own name with the variable it was read from: "global.table.add", or "add" alone.
  const char* MemberName(char* text, size_t size) const {
    const char* member = Variable_GetName(m_id);
    char from[256];
    if (FromName(from, sizeof(from)) == nullptr) return member;
    std::snprintf(text, size, "%s.%s", from, member != nullptr ? member : "?");
    return text;
  }

 private:
  // The two reads by a routine build the value where the caller receives it (one named value, one
  // return): a copy of it right after the routine's narrow stores would wait for them to land.
  Value ReadNativeProperty(TdObjectBase* object, TdObjectBase* holder, const RValue* slot) const {
    Value v;
    Variable_GetNativeProperty(object, holder, const_cast<RValue*>(slot), m_id, v.Raw());
    return v;
  }
  Value ReadByTarget() const {
    Value v;
    Variable_GetByTarget(m_target.Raw(), m_id, m_index, v.Raw(), false, false);
    return v;
  }

  friend class CompoundAssignments<Target>;
  // Read, changed as a value, written back: every object the target names gets the result.
  const Target& Update(InPlaceOperator op, const Value& v) const {
    Value current = Get();
    op(current.Raw(), v.Raw());
    return *this = current;
  }
  const Target& Step(StepOperator op) const {
    Value current = Get();
    op(current.Raw());
    return *this = current;
  }
  Target(const Value& target, int32_t id, int32_t index, From from)
      : m_target(Hold(target)), m_id(id), m_index(index), m_from(from) {}
  static Value Hold(const Value& target) {
    return RValue_GetKind(target.Raw()) == kKindStruct ? Value::Adopt(*target.Raw()) : Value(target);
  }

  // "global.table", "table", "global.a.b", "....b.c"; null when the target was a value.
  const char* FromName(char* text, size_t size) const {
    if (m_from.id < 0) return nullptr;
    const char* name = Variable_GetName(m_from.id);
    const char* parent = m_from.parent >= 0 ? Variable_GetName(m_from.parent) : nullptr;
    std::snprintf(text, size, "%s%s%s%s%s", m_from.global ? "global." : "", m_from.deeper ? "..." : "",
                  parent != nullptr ? parent : "", parent != nullptr ? "." : "", name != nullptr ? name : "?");
    return text;
  }

  Value m_target;
  int32_t m_id;
  int32_t m_index;
  From m_from;
};

// ---------------------------------------------------------------------------------------------
// Arguments and results.

// Argument i of the call, or undefined past the passed count (noted, so that an error about the
// undefined value names the argument that was not given).
inline const Value& Arg(int32_t argc, RValue** argv, int32_t i) {
  static const RValue kUndefined = {{0.0}, 0, kKindUndefined};
  if (i >= 0 && i < argc) return View(argv[i]);
  if (i >= argc) Code_NoteMissingArgument(i, argc);
  return View(&kUndefined);
}

// The script's own copy of its arguments, padded with undefined to the declared count.
class Arguments {
 public:
  Arguments(int32_t argc, RValue** argv, int32_t declared) { Code_CopyArguments(&m_copy, argc, declared, argv); }
  ~Arguments() { Code_FreeArguments(&m_copy); }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  int32_t Count() const { return m_copy.count; }
  Value& operator[](int32_t i) { return *reinterpret_cast<Value*>(m_copy.Pointers()[i]); }

 private:
  ArgumentCopy m_copy;
};

inline RValue* Return(RValue* result, const Value& v) {
  RValue_Assign(result, v.Raw());
  return result;
}

// ---------------------------------------------------------------------------------------------
// Calls.

// Arguments are gathered in one full expression: a literal or proxy argument becomes a Value
// temporary that lives until the call has returned.
namespace detail {
template <class T>
decltype(auto) AsValue(const T& x) {
  if constexpr (std::is_same_v<T, Value>)
    return (x);
  else
    return Value(x);
}
inline const RValue* Pointer(const Value& v) { return v.Raw(); }
using ArgumentList = std::initializer_list<const RValue*>;
inline RValue** Pointers(ArgumentList args) { return const_cast<RValue**>(args.begin()); }
inline int32_t Count(ArgumentList args) { return static_cast<int32_t>(args.size()); }

inline Value CallFunction(TdObjectBase* self, TdObjectBase* other, const NameIdRecord& function, ArgumentList args) {
  Value result = Value::Undefined();
  if (!Code_CallFunctionId(self, other, result.Raw(), Count(args), function.id, Pointers(args)))
    Code_ReportUnboundCall(function.name, function.id);  // a name the game data binds to nothing
  return result;
}
inline Value CallValue(TdObjectBase* self, TdObjectBase* other, const Value& callee, ArgumentList args) {
  Value result = Value::Undefined();
  Code_CallValue(self, other, result.Raw(), Count(args), callee.Raw(), Pointers(args));
  return result;
}
inline Value CallScript(CompiledFunction script, TdObjectBase* self, TdObjectBase* other, ArgumentList args) {
  Value result = Value::Undefined();
  script(self, other, result.Raw(), Count(args), Pointers(args));
  return result;
}

// A builtin call gathers its arguments straight into the contiguous byte copy that the routine
// reads (Code_CallBuiltinCopiesFresh), with no pointer list and no second copy. Numbers are written
// into it directly; any other argument is copied from a Value that outlives the call (a Value
// argument itself, or the temporary made of anything else in the same full expression).
template <class T>
decltype(auto) Held(const T& x) {
  if constexpr (std::is_same_v<T, Value> || std::is_arithmetic_v<T>)
    return (x);
  else
    return Value(x);
}
inline RValue Bytes(const Value& v) {
  RValue r;
  r.v64 = v.Raw()->v64;
  r.flags = v.Raw()->flags;
  r.kind = v.Raw()->kind;
  return r;
}
inline RValue Bytes(bool b) {
  RValue r;
  RValue_InitBool(&r, b);
  return r;
}
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
RValue Bytes(T number) {
  RValue r;
  RValue_InitReal(&r, static_cast<double>(number));
  return r;
}
template <int32_t N>
struct ArgumentCopies {
  RValue values[N];
};
template <int32_t N>
Value CallBuiltinCopies(TdObjectBase* self, TdObjectBase* other, int32_t index, ArgumentCopies<N>&& copies) {
  Value result = Value::Undefined();
  Code_CallBuiltinCopiesFresh(self, other, result.Raw(), N, index, copies.values);
  return result;
}
// A builtin without arguments gets an empty copy (one undefined value that it does not read). The
// result is built in place: a routine writes it field by field, and a copy of the whole value right
// after would wait for those narrow stores to land.
inline Value CallBuiltinNone(TdObjectBase* self, TdObjectBase* other, int32_t index) {
  RValue none;
  RValue_InitUndefined(&none);
  Value result = Value::Undefined();
  Code_CallBuiltinCopiesFresh(self, other, result.Raw(), 0, index, &none);
  return result;
}
inline bool IsBuiltin(const NameIdRecord& function) {
  return static_cast<uint32_t>(function.id) < static_cast<uint32_t>(Function_Count());
}
// How the out-of-line calls below take an argument: a C++ number by value, so that a call site
// passes it in a register and needs no address of it (which it would make on its common path too).
template <class T>
using Passed = std::conditional_t<std::is_arithmetic_v<T>, T, const T&>;
// A call with arguments that names no builtin (a script hiding one, an unbound record): out of
// line, so that a builtin call site holds only the builtin call's own work.
template <class... A>
[[gnu::noinline]] Value CallNotBuiltin(TdObjectBase* self, TdObjectBase* other, const NameIdRecord& function,
                                       Passed<A>... args) {
  return CallFunction(self, other, function, {Pointer(AsValue(args))...});
}
// A builtin's number entry (see BuiltinFunction) takes arguments that are C++ numbers or Values
// holding reals; it is called only while the profiler is idle (the routine's call times it).
template <class T>
constexpr bool kNumberArgument = (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, Value>;
template <class T>
uint32_t KindOf(const T& x) {
  if constexpr (std::is_same_v<T, Value>)
    return x.Raw()->kind;
  else
    return kKindNumber;
}
template <class T>
double NumberOf(const T& x) {
  if constexpr (std::is_same_v<T, Value>)
    return x.Raw()->val;
  else
    return static_cast<double>(x);
}
template <class... A>
bool TakesNumbers(const BuiltinFunction& record, const A&... args) {
  static_assert(kKindNumber == 0);
  // One branch for the three tests (& in place of &&): the count and the profiler's flag are
  // read either way, and a branch of its own for each would be laid out as the unlikely way.
  return (record.numberCount == static_cast<int32_t>(sizeof...(A))) &
         (((KindOf(args) | ... | 0u) & kRValueKindMask) == kKindNumber) & !g_DebugMarks.collecting;
}
template <class... D>
Value CallNumbers(TdObjectBase* self, TdObjectBase* other, void (*numberRoutine)(), D... numbers) {
  Value result = Value::Undefined();
  reinterpret_cast<NumberRoutine<D...>>(numberRoutine)(result.Raw(), reinterpret_cast<CInstance*>(self),
                                                       reinterpret_cast<CInstance*>(other), numbers...);
  return result;
}
// The number entry kept in a function record for this many numbers takes the call: the slot holds
// one only for the builtin's own count, and only while the profiler is idle.
template <class... A>
bool TakesKeptNumbers(void (*entry)(), const A&... args) {
  return (entry != nullptr) & (((KindOf(args) | ... | 0u) & kRValueKindMask) == kKindNumber);
}
}  // namespace detail

// A builtin by its function record; a script hiding the builtin, an extension function or an
// unbound record goes through the call by id, which runs it or reports the invalid index. Numbers
// passed to a builtin with a number entry go to that entry.
template <class... A>
Value Call(TdObjectBase* self, TdObjectBase* other, const NameIdRecord& function, const A&... args) {
  constexpr int32_t n = static_cast<int32_t>(sizeof...(A));
  if constexpr (n > 0) {
    if (!detail::IsBuiltin(function)) [[unlikely]]
      return detail::CallNotBuiltin<A...>(self, other, function, args...);
    if constexpr ((detail::kNumberArgument<A> && ...)) {
      // Laid out as the straight path: a call of numbers is made most often to a builtin that
      // has a number entry, and a jump out and back around it costs as much as its checks.
      const BuiltinFunction& record = g_BuiltinRecords[function.id];
      if (detail::TakesNumbers(record, args...)) [[likely]]
        return detail::CallNumbers(self, other, record.numberRoutine, detail::NumberOf(args)...);
    }
    return detail::CallBuiltinCopies<n>(self, other, function.id,
                                        detail::ArgumentCopies<n>{{detail::Bytes(detail::Held(args))...}});
  } else {
    if (!detail::IsBuiltin(function)) [[unlikely]]
      return detail::CallFunction(self, other, function, {});
    return detail::CallBuiltinNone(self, other, function.id);
  }
}

namespace detail {
// The first call of numbers by a function record since the builtin table, the ids or the profiler's
// collecting flag last changed: the record keeps the number entry of the builtin it names (or none),
// and the call is made as by any record.
template <class... A>
[[gnu::noinline]] Value CallKeepingNumberEntry(TdObjectBase* self, TdObjectBase* other, const Function& function,
                                               Passed<A>... args) {
  CompiledCode_KeepNumberEntry(&function);
  return Call(self, other, static_cast<const NameIdRecord&>(function), args...);
}
}  // namespace detail

// A builtin by a compiled unit's function record: numbers passed to a builtin with a number entry
// go to the entry the record keeps for that many numbers, with no look-up in the builtin table;
// every other call goes as by any record, once the record knows whether the builtin has an entry.
template <class... A>
Value Call(TdObjectBase* self, TdObjectBase* other, const Function& function, const A&... args) {
  constexpr int32_t n = static_cast<int32_t>(sizeof...(A));
  if constexpr (n > 0 && n <= kKeptNumberEntryMax && (detail::kNumberArgument<A> && ...)) {
    void (*const entry)() = function.numberEntries[n - 1];
    if (detail::TakesKeptNumbers(entry, args...)) [[likely]]
      return detail::CallNumbers(self, other, entry, detail::NumberOf(args)...);
    if (!function.numberEntryKept) [[unlikely]]
      return detail::CallKeepingNumberEntry<A...>(self, other, function, args...);
    // The record knows the builtin's entry, which does not take this call (or none, or the profiler
    // collects): only the id is left to test.
    if (!detail::IsBuiltin(function)) [[unlikely]]
      return detail::CallNotBuiltin<A...>(self, other, function, args...);
    return detail::CallBuiltinCopies<n>(self, other, function.id,
                                        detail::ArgumentCopies<n>{{detail::Bytes(detail::Held(args))...}});
  } else {
    return Call(self, other, static_cast<const NameIdRecord&>(function), args...);
  }
}

// A function value (a method, or a number naming a builtin, a script or an extension function). A
// method bound to an object runs with that object as self; any other runs with the self given here.
// So a struct's method, `obj.method(args)` in a script, takes the struct as self, as methods that a
// constructor keeps unbound in its statics (the text library's) expect:
//   const Value draw = script::Target(element, var_draw);
//   script::CallValue(element.Object(), self, draw, x, y, typist);   // element.draw(x, y, typist)
template <class... A>
Value CallValue(TdObjectBase* self, TdObjectBase* other, const Value& callee, const A&... args) {
  return detail::CallValue(self, other, callee, {detail::Pointer(detail::AsValue(args))...});
}

namespace detail {
// A function value read from a variable that holds no method (nor a number, which the value call
// reports as an index): the error names the variable ("global.zavadizi") and what it holds.
inline bool IsCallableOrIndex(const Value& callee) {
  const uint32_t kind = RValue_GetKind(callee.Raw());
  return Code_IsCallable(callee.Raw()) || kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 ||
         kind == kKindBool;
}
inline bool ReportedNotMethod(const Value& callee, TdObjectBase* holder, int32_t id) {
  if (IsCallableOrIndex(callee)) return false;
  const char* name = Variable_GetName(id);
  char variable[256];
  std::snprintf(variable, sizeof(variable), "%s%s", holder != nullptr && holder == GC_GetGlobalObject() ? "global." : "",
                name != nullptr ? name : "?");
  Code_ReportNotMethod(callee.Raw(), variable);
  return true;
}
}  // namespace detail

// The same call of a variable's value (script::Global(global_f), Member(self, var_f),
// Target(s, var_f)): a value that is no method is reported with the variable's name.
template <class... A>
Value CallValue(TdObjectBase* self, TdObjectBase* other, const Member& callee, const A&... args) {
  const Value value = callee.Get();
  if (detail::ReportedNotMethod(value, callee.Holder(), callee.Id())) return Value::Undefined();
  return CallValue(self, other, value, args...);
}
// A method of a target that names nothing (global.table.add() with global.table unset) names the
// variable and the method.
template <class... A>
Value CallValue(TdObjectBase* self, TdObjectBase* other, const Target& callee, const A&... args) {
  if (callee.ReportedNoTarget(MemberUse::kCall)) return Value::Undefined();
  const Value value = callee.Get();
  if (!detail::IsCallableOrIndex(value)) [[unlikely]] {
    char name[512];
    const char* member = callee.MemberName(name, sizeof(name));
    Code_ReportNotMethod(value.Raw(), member != nullptr ? member : "?");
    return Value::Undefined();
  }
  return CallValue(self, other, value, args...);
}

// Another compiled script, called directly as compiled code calls it.
template <class... A>
Value CallScript(CompiledFunction script, TdObjectBase* self, TdObjectBase* other, const A&... args) {
  return detail::CallScript(script, self, other, {detail::Pointer(detail::AsValue(args))...});
}

// ---------------------------------------------------------------------------------------------
// Methods, structs and statics.

inline Value Method(CompiledFunction function, TdObjectBase* boundSelf = nullptr) {
  Value v = Value::Undefined();
  Code_CreateMethod(v.Raw(), function, boundSelf);
  return v;
}
inline Value NewStruct() {
  Value v = Value::Undefined();
  Code_CreateStruct(v.Raw());
  return v;
}
// The statics of a script function (its entry's id). A script that the game data does not hold has
// none: that is an error naming it and its library, and a stand-in struct is read instead.
inline TdObjectBase* Statics(const ScriptEntry& entry) {
  if (TdObjectBase* statics = Code_GetFunctionStatics(entry.Id())) [[likely]]
    return statics;
  return Code_MissingScriptStatics(entry.Name());
}

// ---------------------------------------------------------------------------------------------
// With-blocks: the body runs once per object the target names, with self and other switched.

class With {
 public:
  With(TdObjectBase*& self, TdObjectBase*& other, const Value& target) : m_self(self), m_other(other) {
    m_active = Code_WithBegin(&m_it, &self, &other, target.Raw()) > 0;
  }
  // Self and other come back on every exit, so that a catch in the same function sees its own.
  ~With() { Code_WithEnd(&m_it, &m_self, &m_other); }
  With(const With&) = delete;
  With& operator=(const With&) = delete;
  bool Active() const { return m_active; }
  void Advance() { m_active = Code_WithNext(&m_it, &m_self); }

 private:
  WithIterator m_it;
  TdObjectBase*& m_self;
  TdObjectBase*& m_other;
  bool m_active = false;
};

#define QVL_WITH(target) \
  for (::script::With qvl_with(self, other, (target)); qvl_with.Active(); qvl_with.Advance())

// ---------------------------------------------------------------------------------------------
// throw and try/catch: the handler receives the thrown value; frames, self, with-blocks and holder
// brackets inside the body have been closed by their guards.

// throw value: a struct reaches the catch block as itself; any other value is reported as an exception
// without a handler, which the catch block receives as the runner's exception struct.
inline void Throw(const Value& value) { Code_ThrowValue(value.Raw()); }

template <class Body, class Handler>
void TryCatch(Body&& body, Handler&& handler) {
  try {
    std::forward<Body>(body)();
  } catch (const TdQVLException& e) {
    Value thrown(e.Value());
    std::forward<Handler>(handler)(thrown);
  }
}

}  // namespace script
