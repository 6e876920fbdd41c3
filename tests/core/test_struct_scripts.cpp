// Compiled scripts written with the script header against the struct runtime: bound methods, new with
// statics and parent constructors, typeof and instanceof, literals, throw and catch, the handler of
// uncaught exceptions, weak references and what survives verified collections.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Method.h"
#include "core/Console.h"
#include "core/Function_Struct.h"
#include "core/GC_Cached.h"
#include "core/JS_Exception.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Value_Text.h"
#include "core/Variable_Names.h"
#include "gc_fixture.h"
#include "script/Script.h"
#include "script_values.h"
#include "script_world.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace struct_scripts_test {

using script::Arg;
using script::Value;
using testing_core::ErrorOf;

// The scripts and the tests share these handles, so a test can put st_a on a struct and have a
// script read the same member. The handles from "ref" down to "stacktrace" spell member names that
// the runtime itself fills in, so their texts must match exactly.
script::Variable v_a("st_a");
script::Variable v_b("st_b");
script::Variable v_fn("st_fn");
script::Variable v_ref("ref");
script::Variable v_message("message");
script::Variable v_longMessage("longMessage");
script::Variable v_script("script");
script::Variable v_line("line");
script::Variable v_stacktrace("stacktrace");
// st_kept and st_kept_handler hold objects across collections in the last test, and st_disposed is
// a running sum that the dispose script adds to.
script::GlobalVariable g_kept("st_kept");
script::GlobalVariable g_keptHandler("st_kept_handler");
script::GlobalVariable g_disposed("st_disposed");

// The builtins are reached by name, as a compiled script reaches them. test_fail raises an error
// whose text carries its argument: 3 gives "test failure 3", the text that the handler script and
// several tests look for.
script::Function f_new("@@NewQVLObject@@");
script::Function f_array("@@NewQVLArray@@");
script::Function f_object("@@NewObject@@");
script::Function f_this("@@This@@");
script::Function f_other("@@Other@@");
script::Function f_null("@@Null@@");
script::Function f_nullObject("@@NullObject@@");
script::Function f_getInstance("@@GetInstance@@");
script::Function f_copyStatic("@@CopyStatic@@");
script::Function f_typeof("@@typeof@@");
script::Function f_instanceof("@@instanceof@@");
script::Function f_throw("@@throw@@");
script::Function f_handler("exception_unhandled_handler");
script::Function f_print("$PRINT");
script::Function f_fail("$FAIL");
script::Function f_testFail("test_fail");

// The object pointer goes straight on to script::Member, so the value must hold a struct. Check
// Object() for null first where the value may be something else.
Value Member(const Value& object, const script::Variable& v) { return script::Member(object.Object(), v).Get(); }

// ---- the test scripts ----

// function StParent(a) constructor { st_a = a; }
QVL_SCRIPT(st_parent) {
  QVL_FRAME;
  QVL_LINE(1);
  // self is whatever struct the caller passes. When st_child chains to this script it passes its
  // own self, so st_a lands on the child.
  script::Member(self, v_a) = Arg(argc, argv, 0);
  return result;
}

// function StChild(a, b) : StParent(a) constructor { st_b = b; }
QVL_SCRIPT(st_child) {
  QVL_FRAME;
  QVL_LINE(1);
  // This ties the statics of StChild to those of StParent, which is what lets instanceof accept a
  // child as a StParent. It stands before the parent's body, as the header of a constructor runs
  // before its own statements.
  script::Call(self, other, f_copyStatic, QVL_ENTRY(st_parent).Id());
  // The parent runs as an ordinary script call on the same self, not through new, so no second
  // struct is made. For new StChild(1, "two") this sets st_a to 1, and the child's own body then
  // sets st_b to "two".
  script::CallScript(qvl_Script_st_parent, self, other, Arg(argc, argv, 0));
  QVL_LINE(2);
  script::Member(self, v_b) = Arg(argc, argv, 1);
  return result;
}

// function StLoop() : StLoop() constructor {} — a chain that names itself.
QVL_SCRIPT(st_loop) {
  QVL_FRAME;
  QVL_LINE(1);
  // The script hands its own id to the static copy, so parent and child statics are one object.
  // Linking them as they stand would make that object its own prototype, and a walk along the
  // chain would not end.
  script::Call(self, other, f_copyStatic, QVL_ENTRY(st_loop).Id());
  return result;
}

// function StFresh() constructor {} — only ever constructed through its script id.
QVL_SCRIPT(st_fresh) {
  QVL_FRAME;
  return result;
}

// function st_plain() { return st_a; } — not a constructor.
QVL_SCRIPT(st_plain) {
  QVL_FRAME;
  QVL_LINE(1);
  // A self without st_a gives an unset value here and no error. The bound method test relies on
  // that to see that an unbound method ran on the holder struct.
  return script::Return(result, script::Member(self, v_a));
}

// function st_other_a() { return other.st_a; }
QVL_SCRIPT(st_other_a) {
  QVL_FRAME;
  QVL_LINE(1);
  // Reading through other shows whether binding a method changes more than self: the bound struct
  // holds 42 in st_a, the other side 7.
  return script::Return(result, script::Member(other, v_a));
}

// return new StChild(argument0, argument1), by the constructor's script id.
QVL_SCRIPT(st_new_child) {
  QVL_FRAME;
  QVL_LINE(1);
  const Value made = script::Call(self, other, f_new, QVL_ENTRY(st_child).Id(), Arg(argc, argv, 0), Arg(argc, argv, 1));
  return script::Return(result, made);
}

// holder.st_fn = method; return holder.st_fn();  (a method stored in another struct and called from there)
QVL_SCRIPT(st_call_member) {
  QVL_FRAME;
  Value holder = script::Call(self, other, f_object);
  QVL_LINE(1);
  // The method value is stored as it is. If it carries a bound self, that self must still win over
  // the holder in the call below.
  script::Member(holder.Object(), v_fn) = Arg(argc, argv, 0);
  QVL_LINE(2);
  // The holder is passed as self and the script's own self as other, which is how holder.st_fn()
  // calls an unbound method.
  return script::Return(result, script::CallValue(holder.Object(), self, script::Member(holder.Object(), v_fn)));
}

// try { throw argument0; } catch (e) { return e; }
QVL_SCRIPT(st_throw_catch) {
  QVL_FRAME;
  // It is declared outside the try block because both the catch lambda and the return need it. It
  // stays unset if nothing was thrown, so a test that expects an exception struct fails on the
  // null object.
  Value caught;
  script::TryCatch(
      [&] {
        QVL_LINE(1);
        script::Throw(Arg(argc, argv, 0));
      },
      [&](const Value& e) { caught = e; });
  return script::Return(result, caught);
}

// The same throw through the struct runtime's throw builtin.
QVL_SCRIPT(st_builtin_throw_catch) {
  QVL_FRAME;
  Value caught;
  script::TryCatch(
      [&] {
        QVL_LINE(1);
        // This differs from script::Throw for plain structs: the builtin turns { st_a : 1 } into
        // its text inside an exception, while script::Throw delivers the struct itself.
        script::Call(self, other, f_throw, Arg(argc, argv, 0));
      },
      [&](const Value& e) { caught = e; });
  return script::Return(result, caught);
}

// try { test_fail(argument0); } catch (e) { throw e; }
QVL_SCRIPT(st_fail_rethrow) {
  QVL_FRAME;
  script::TryCatch(
      [&] {
        QVL_LINE(4);
        script::Call(self, other, f_testFail, Arg(argc, argv, 0));
      },
      [&](const Value& e) {
        QVL_LINE(6);
        script::Throw(e);
      });
  return result;
}

// try { st_fail_rethrow(argument0); } catch (e) { return e; }
QVL_SCRIPT(st_catch_rethrown) {
  QVL_FRAME;
  Value caught;
  script::TryCatch(
      [&] {
        QVL_LINE(2);
        script::CallScript(qvl_Script_st_fail_rethrow, self, other, Arg(argc, argv, 0));
      },
      [&](const Value& e) { caught = e; });
  return script::Return(result, caught);
}

// The uncaught-exception handler: exit code 7 for the expected message, 9 otherwise.
QVL_SCRIPT(st_handler) {
  QVL_FRAME;
  QVL_LINE(1);
  const Value e = Arg(argc, argv, 0);
  // The null check must come first, since Member would otherwise read through the null pointer of
  // a value that is no struct. Such a value gives 9.
  const bool expected = e.Object() != nullptr && Member(e, v_message) == Value("test failure 3");
  // Both codes differ from 1, the exit code without a handler, so the death tests can tell which
  // path ended the process.
  return script::Return(result, expected ? 7 : 9);
}

// function dispose() { global.st_disposed += st_a; }
QVL_SCRIPT(st_dispose) {
  QVL_FRAME;
  QVL_LINE(1);
  // Adding instead of assigning makes a repeated dispose visible: one run on st_a = 5 leaves 5,
  // two would leave 10.
  script::Global(g_disposed) += script::Member(self, v_a);
  return result;
}

// ---- fixture ----

const testing_core::TestBuiltins& Load() {
  // The scripts listed with true are the ones used as constructors. st_plain is not among them,
  // and new refuses it for that reason, so a new constructor script must be added here.
  return testing_core::LoadTestScripts({{"qvl_Script_st_parent", nullptr, true},
                                        {"qvl_Script_st_child", nullptr, true},
                                        {"qvl_Script_st_loop", nullptr, true},
                                        {"qvl_Script_st_fresh", nullptr, true}});
}

// Gives each test loaded scripts, an installed struct runtime, a fresh caller struct and no
// current self. The helpers run builtins on behalf of that caller. The exception handler lives in
// the runtime and not in the fixture, so it has to be cleared at the end of a test.
class StructScriptTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    ObjectModel_InstallValueSeams();
    Load();
    StructRuntime_Install();
    // Globals that new makes for scripts hold method values of an earlier scripts table.
    for (const char* name : {"st_child", "st_fresh"})
      if (RValue* slot = GC_GetGlobalObject()->GetMemberByName(name)) RValue_InitUnset(slot);
    // The current self is a global that outlives a test. It starts as null so that the checks
    // after calls can tell whether a call put it back.
    g_pCurrentSelf = nullptr;
    caller_ = NewStruct();
  }
  void TearDown() override {
    // Passing undefined clears the handler. Without this, the handler test, which expects
    // undefined from its first install, would get back one left by an earlier test.
    script::Call(caller_, caller_, f_handler, Value::Undefined());
    ErrorTest::TearDown();
  }
  static TdObjectBase* NewStruct() { return TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false); }
  static Value StructValue(TdObjectBase* object) { return testing_core::StructValue(object); }
  static std::string Text(const Value& v) { return testing_core::ValueText(v); }
  Value Call(const script::Function& f, std::initializer_list<Value> args) {
    return testing_core::CallBuiltinAs(caller_, f, args);
  }
  // Members print in the order of the member map's entries.
  static bool TextIsOneOf(const Value& v, std::initializer_list<const char*> texts) {
    // The member order is not fixed, so callers list each order they accept, such as st_a before
    // st_b and st_b before st_a.
    const std::string text = Text(v);
    for (const char* t : texts)
      if (text == t) return true;
    return false;
  }
  Value TypeOf(const Value& v) { return Call(f_typeof, {v}); }
  // The arguments change places here: the builtin takes the function first and the value second,
  // while callers of this helper write them in the order of the script operator.
  bool InstanceOf(const Value& value, const Value& function) { return Call(f_instanceof, {function, value}).Bool(); }

  TdObjectBase* caller_ = nullptr;
};

// ---- methods ----

TEST_F(StructScriptTest, ABoundMethodKeepsItsSelfWhoeverCallsIt) {
  // Each struct holds its own number in st_a: 42 for the bound one, 1 for the caller and 2 for the
  // stranger. The number that comes back therefore names the self that ran.
  TdObjectBase* bound = NewStruct();
  script::Member(bound, v_a) = 42;
  script::Member(caller_, v_a) = 1;
  TdObjectBase* stranger = NewStruct();
  script::Member(stranger, v_a) = 2;
  const Value method = script::Method(qvl_Script_st_plain, bound);
  const Value unbound = script::Method(qvl_Script_st_plain);

  EXPECT_EQ(script::CallValue(caller_, caller_, method).Real(), 42.0) << "a plain value call";
  EXPECT_EQ(script::CallValue(stranger, caller_, method).Real(), 42.0) << "another self";
  EXPECT_EQ(script::CallScript(qvl_Script_st_call_member, caller_, caller_, method).Real(), 42.0)
      << "stored in another struct and called from there";
  EXPECT_EQ(script::CallScript(qvl_Script_st_call_member, caller_, caller_, unbound).Kind(), kKindUnset)
      << "unbound: the holder struct, which has no st_a, is self";
  Value r = Value::Undefined();
  EXPECT_EQ(Code_CallMethodValue(stranger, caller_, r.Raw(), method.Raw(), 0, nullptr), kCallRan);
  EXPECT_EQ(r.Real(), 42.0) << "through the method executor";
  // The same call with the unbound method now runs on the stranger, so r changes from 42 to 2.
  // That also shows the result was written anew.
  EXPECT_EQ(Code_CallMethodValue(stranger, caller_, r.Raw(), unbound.Raw(), 0, nullptr), kCallRan);
  EXPECT_EQ(r.Real(), 2.0);

  // Bound self changes self only: other stays the caller's.
  TdObjectBase* otherSide = NewStruct();
  // The 7 belongs to this struct alone. A call that replaced other by the bound self would give
  // 42, and one that used the caller would give 1.
  script::Member(otherSide, v_a) = 7;
  const Value readsOther = script::Method(qvl_Script_st_other_a, bound);
  EXPECT_EQ(script::CallValue(stranger, otherSide, readsOther).Real(), 7.0);
  EXPECT_EQ(Code_CallMethodValue(stranger, otherSide, r.Raw(), readsOther.Raw(), 0, nullptr), kCallRan);
  EXPECT_EQ(r.Real(), 7.0);

  // A number is no method, and the executor says so through its return code instead of raising an
  // error, so the caller has to look at the code.
  EXPECT_EQ(Code_CallMethodValue(caller_, caller_, r.Raw(), Value(3).Raw(), 0, nullptr), kCallNotAMethod);
  // The calls ran on several selves, and the current self must be back to the null that SetUp gave
  // it.
  EXPECT_EQ(g_pCurrentSelf, nullptr);
}

TEST_F(StructScriptTest, MethodValuesPrintAsFunctions) {
  Value made = Value::Undefined();
  // Builtins and scripts share one index space here: the id of typeof gives a method around a
  // native routine, and the id of st_plain further down gives one around a compiled script.
  Code_MethodFromFunctionIndex(made.Raw(), caller_, caller_, f_typeof.Id());
  auto* native = static_cast<CScriptRef*>(made.Object());
  ASSERT_NE(native, nullptr);
  EXPECT_STREQ(native->m_className, "Function");
  EXPECT_EQ(native->m_hasInstance, JS_HasInstance);
  EXPECT_EQ(made.Object()->GetMemberByName("length")->val, 1.0) << "the declared argument count";
  // The routine behind the value really runs: typeof applied to 5 answers "number".
  EXPECT_STREQ(script::CallValue(caller_, caller_, made, 5).Text(), "number") << "native functions run their routine";

  Value named = Value::Undefined();
  Code_MethodFromFunctionIndex(named.Raw(), caller_, caller_, QVL_ENTRY(st_plain).Id());
  EXPECT_EQ(Text(named), "function st_plain");
  // A method made from the compiled function alone prints without a name, while the one made from
  // the script's index above prints "function st_plain".
  EXPECT_EQ(Text(script::Method(qvl_Script_st_plain)), "function");
}

// ---- construction ----

TEST_F(StructScriptTest, NewLinksTheStructToItsStaticsAndChainsTheParent) {
  // Construction goes through a script, so new gets the constructor as a script id with its
  // arguments after it, as compiled code passes them.
  const Value child = script::CallScript(qvl_Script_st_new_child, caller_, caller_, 1, Value::Const("two"));
  ASSERT_NE(child.Object(), nullptr);
  EXPECT_EQ(Member(child, v_a).Real(), 1.0) << "the parent constructor ran on the new struct";
  EXPECT_STREQ(Member(child, v_b).Text(), "two");
  EXPECT_STREQ(child.Object()->m_className, "Object");

  // The statics belong to the script id and not to a single struct, so every lookup for the same
  // id must lead to the object that the constructed structs point at.
  TdObjectBase* childStatics = Code_GetFunctionStatics(QVL_ENTRY(st_child).Id());
  TdObjectBase* parentStatics = Code_GetFunctionStatics(QVL_ENTRY(st_parent).Id());
  ASSERT_NE(childStatics, nullptr);
  EXPECT_EQ(child.Object()->m_prototype, childStatics);
  EXPECT_EQ(childStatics->m_prototype, parentStatics) << "the parent's statics follow the child's";
  // This closes the chain: child struct, statics of StChild, statics of StParent, base object
  // prototype. The text check below depends on it, since toString is found at its end.
  EXPECT_EQ(parentStatics->m_prototype, JS_GetBaseObjectPrototype());
  EXPECT_TRUE(TextIsOneOf(child, {"{ st_a : 1, st_b : \"two\" }", "{ st_b : \"two\", st_a : 1 }"}))
      << "text through the base object's toString: " << Text(child);

  // A method value constructs the same way, and its own result is not what new gives.
  const Value ctor = script::Method(qvl_Script_st_child);
  // The constructor's arguments follow the method value, so 5 goes to st_a through the parent and
  // 6 to st_b.
  const Value second = Call(f_new, {ctor, 5, 6});
  EXPECT_NE(second.Object(), child.Object());
  EXPECT_EQ(second.Object()->m_prototype, childStatics);
  EXPECT_EQ(Member(second, v_b).Real(), 6.0);
  // The constructor runs with the new struct as self, but that struct must not be stored in the
  // method value. Otherwise the next new with the same value would run on the earlier struct.
  EXPECT_EQ(RValue_GetKind(&static_cast<CScriptRef*>(ctor.Object())->m_boundSelf), kKindUnset)
      << "an unbound constructor stays unbound";
}

// SetUp resets the global st_fresh, so the first new here has to make it whatever ran before. The
// test then follows one global slot through two constructions.
TEST_F(StructScriptTest, NewByScriptIdMakesTheGlobalOnceAndReusesIt) {
  TdObjectBase* global = GC_GetGlobalObject();
  const Value first = Call(f_new, {Value(QVL_ENTRY(st_fresh).Id())});
  ASSERT_TRUE(global->HasValue("st_fresh"));
  // The copy keeps the method object made by the first new, so that the slot can be compared with
  // it after the second.
  const Value stored = Value(*global->GetMemberByName("st_fresh"));
  ASSERT_NE(Code_MethodOf(stored.Raw()), nullptr) << "a method value named after the script";
  const Value second = Call(f_new, {Value(QVL_ENTRY(st_fresh).Id())});
  EXPECT_EQ(global->GetMemberByName("st_fresh")->pObj, stored.Object()) << "the second new reuses the global";
  EXPECT_NE(first.Object(), second.Object());
  // Two separate structs share one prototype, because both take it from the statics of the same
  // script.
  EXPECT_EQ(first.Object()->m_prototype, second.Object()->m_prototype);
}

TEST_F(StructScriptTest, NewReportsWhatCannotConstruct) {
  struct Case {
    const char* what;
    Value constructor;
    const char* message;
  } cases[] = {
      {"a method that is no constructor", script::Method(qvl_Script_st_plain),
       "target function for 'new' must be a constructor"},
      {"a builtin index", Value(3), "Trying to construct something that isn't a function"},
      {"a plain struct", StructValue(NewStruct()), "Trying to construct something that isn't a function"},
  };
  // ErrorOf gives the text of the error raised, so each case compares the whole message. A call
  // that raised nothing would fail the comparison as well.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Call(f_new, {c.constructor}); }), c.message) << c.what;

  // An unset constructor is a ReferenceError, which no bytecode handler catches.
  const std::string message = ErrorOf([&] { Call(f_new, {Value()}); });
  // A search backwards from position 0 can match at the start alone, so 0 means that the message
  // begins with this text. The parts after it are looked for with find, as they stand among other
  // report text.
  EXPECT_EQ(message.rfind("Unable to find a handler for exception ", 0), 0u) << message;
  EXPECT_NE(message.find("Trying to find a constructor which does not exist"), std::string::npos) << message;
  EXPECT_NE(message.find("ReferenceError"), std::string::npos) << message;
}

TEST_F(StructScriptTest, AConstructorNamedAsItsOwnParentMakesNoLoop) {
  const Value made = Call(f_new, {script::Method(qvl_Script_st_loop)});
  TdObjectBase* statics = made.Object()->m_prototype;
  ASSERT_NE(statics, nullptr);
  // The static copy was asked to link the statics to themselves. They must come out with some
  // other prototype, or none.
  EXPECT_NE(statics->m_prototype, statics);
  // An instanceof with this constructor must still come to an end, and it answers false for a
  // struct the constructor did not make.
  EXPECT_FALSE(InstanceOf(StructValue(NewStruct()), script::Method(qvl_Script_st_loop)));
}

// ---- typeof and instanceof ----

TEST_F(StructScriptTest, TypeOfNamesEveryKind) {
  // An array has no type name of its own in this typeof and gives "[[unknown]]". Null and a struct
  // value without an object both give "object", and unset gives the same "undefined" as undefined
  // itself.
  const Value array = Call(f_array, {});
  struct Case {
    Value value;
    const char* type;
  } cases[] = {
      {Value(1.5), "number"},
      {Value::Int32(1), "number"},
      {Value::Int64(1), "number"},
      {Value("s"), "string"},
      {Value::Undefined(), "undefined"},
      {Value(), "undefined"},
      {script::Method(qvl_Script_st_plain), "function"},
      {StructValue(NewStruct()), "object"},
      {StructValue(nullptr), "object"},
      {Call(f_null, {}), "object"},
      {Value(true), "boolean"},
      {array, "[[unknown]]"},
  };
  // Several rows share a type text, so the kind is printed to show which row failed.
  for (const Case& c : cases) EXPECT_STREQ(TypeOf(c.value).Text(), c.type) << "kind " << c.value.Kind();
}

TEST_F(StructScriptTest, InstanceOfFollowsTheStaticsChain) {
  const Value child = script::CallScript(qvl_Script_st_new_child, caller_, caller_, 1, 2);
  const Value parent = Call(f_new, {script::Method(qvl_Script_st_parent), 3});
  // These method values are made here and had no part in the construction. The match must
  // therefore come from the statics of the script, not from the identity of the method value.
  const Value childCtor = script::Method(qvl_Script_st_child);
  const Value parentCtor = script::Method(qvl_Script_st_parent);
  EXPECT_TRUE(InstanceOf(child, childCtor));
  EXPECT_TRUE(InstanceOf(child, parentCtor));
  EXPECT_TRUE(InstanceOf(parent, parentCtor));
  // The parent's chain starts at the statics of StParent and runs on to the base prototype, so it
  // does not meet those of StChild.
  EXPECT_FALSE(InstanceOf(parent, childCtor));
  EXPECT_FALSE(InstanceOf(StructValue(NewStruct()), parentCtor));
  EXPECT_FALSE(InstanceOf(Value(4), parentCtor)) << "a value that is no struct is no instance";
  // The answer is a real boolean value, not a number that happens to be 1.
  EXPECT_EQ(Call(f_instanceof, {parentCtor, child}).Kind(), kKindBool);

  struct Case {
    const char* what;
    Value function;
    Value value;
    const char* message;
  } errors[] = {
      {"plain struct on the right", StructValue(NewStruct()), child,
       "Trying to find instances of something which isn't a function (2)"},
      {"number on the right", Value(1), child, "Trying to look for instances of something which isn't an object"},
  };
  for (const Case& c : errors)
    EXPECT_EQ(ErrorOf([&] { Call(f_instanceof, {c.function, c.value}); }), c.message) << c.what;
  // The builtin takes the function first, so the unset second argument is the left side of the
  // operator. The next check leaves the first argument unset and gets the message for the right
  // side.
  EXPECT_NE(ErrorOf([&] { Call(f_instanceof, {parentCtor, Value()}); }).find("lhs of instanceof does not exist"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { Call(f_instanceof, {Value(), child}); }).find("rhs of instanceof does not exist"),
            std::string::npos);
}

// ---- literals and references ----

TEST_F(StructScriptTest, StructAndArrayLiterals) {
  // The arguments come in pairs of name and value: st_a with 1, then st_b with "x".
  const Value object = Call(f_object, {Value::Const("st_a"), 1, Value::Const("st_b"), Value::Const("x")});
  ASSERT_NE(object.Object(), nullptr);
  EXPECT_STREQ(object.Object()->m_className, "Object");
  EXPECT_EQ(object.Object()->m_prototype, JS_GetBaseObjectPrototype());
  EXPECT_EQ(object.Object()->GetMemberByName("st_a")->flags, kPropAll);
  EXPECT_TRUE(TextIsOneOf(object, {"{ st_a : 1, st_b : \"x\" }", "{ st_b : \"x\", st_a : 1 }"})) << Text(object);

  const Value empty = Call(f_array, {});
  ASSERT_EQ(empty.Kind(), kKindArray);
  EXPECT_EQ(empty.Raw()->pRefArray->m_length, 0);
  EXPECT_EQ(empty.Raw()->pRefArray->m_refCount, 2) << "the literal's count starts one above its value";
  // A current self other than null is set on purpose. With null before and after, a call that
  // merely cleared it would look the same as one that restored it.
  g_pCurrentSelf = caller_;
  const Value array = Call(f_array, {1, Value::Const("b"), object});
  EXPECT_EQ(g_pCurrentSelf, caller_) << "the current self comes back";
  g_pCurrentSelf = nullptr;
  RefDynamicArrayOfRValue* items = array.Raw()->pRefArray;
  ASSERT_EQ(items->m_length, 3);
  EXPECT_EQ(items->GetItem(0)->val, 1.0);
  EXPECT_STREQ(RValue_GetStringText(items->GetItem(1)), "b");
  // The struct is held by reference: the array element points at the very object that was passed
  // in.
  EXPECT_EQ(items->GetItem(2)->pObj, object.Object());
  EXPECT_EQ(items->m_owner, nullptr) << "a literal belongs to no one until it is stored";
}

TEST_F(StructScriptTest, SelfOtherNullAndInstanceReferences) {
  testing_core::TestWorld world;
  const int32_t obj = world.AddObject("obj_st");
  testing_core::TestInstance* instance = world.Create(obj);
  TdObjectBase* other = NewStruct();
  Value r = Value::Undefined();
  // The builtin is called directly so that self and other can be two different structs, which
  // tells This and Other apart.
  Code_CallBuiltin(caller_, other, r.Raw(), 0, f_this.Id(), nullptr);
  EXPECT_EQ(r.Object(), caller_);
  Code_CallBuiltin(caller_, other, r.Raw(), 0, f_other.Id(), nullptr);
  EXPECT_EQ(r.Object(), other);
  EXPECT_EQ(Call(f_null, {}).Kind(), kKindNull);
  const Value nullObject = Call(f_nullObject, {});
  EXPECT_EQ(nullObject.Kind(), kKindStruct);
  EXPECT_EQ(nullObject.Object(), nullptr);
  // The same instance is reached by its own id and by the index of its object, as it is the one
  // instance created here. The self target gives the caller, which is a plain struct.
  EXPECT_EQ(Call(f_getInstance, {Value(instance->id)}).Object(), instance);
  EXPECT_EQ(Call(f_getInstance, {Value(obj)}).Object(), instance);
  EXPECT_EQ(Call(f_getInstance, {Value(kTargetSelf)}).Object(), caller_);
  // No instance gives a struct value with a null object, as NullObject does. It is not the kind
  // that Null gives, so code that checks the kind alone will not notice it.
  const Value none = Call(f_getInstance, {Value(kTargetNoone)});
  EXPECT_EQ(none.Kind(), kKindStruct);
  EXPECT_EQ(none.Object(), nullptr);
}

// ---- throw and catch ----

TEST_F(StructScriptTest, AThrownStructIsCaughtAsItself) {
  const Value thrown = Call(f_object, {Value::Const("st_a"), 5});
  const Value caught = script::CallScript(qvl_Script_st_throw_catch, caller_, caller_, thrown);
  EXPECT_EQ(caught.Object(), thrown.Object());
  // Once the script has returned, no script frame may be left on the trace list, or a later error
  // would report frames that no longer exist.
  EXPECT_EQ(g_pStackTraceHead, nullptr);
  EXPECT_EQ(g_pCurrentSelf, nullptr);
}

TEST_F(StructScriptTest, AnyOtherThrownValueIsCaughtAsAnExceptionWithoutHandler) {
  struct Case {
    Value thrown;
    const char* message;
  } cases[] = {
      {Value(42), "Unable to find a handler for exception 42\n"},
      {Value(0.5), "Unable to find a handler for exception 0.5\n"},
      {Value::Int32(7), "Unable to find a handler for exception 7\n"},
      {Value("boom %s"), "Unable to find a handler for exception boom %s\n"},
      {Value::Undefined(), "Unable to find a handler for exception undefined\n"},
      {Value(true), "Unable to find a handler for exception true\n"},
  };
  for (const Case& c : cases) {
    // Both ways to throw must give the same exception for values that are no struct, so each case
    // runs through both scripts.
    for (CompiledFunction fn : {qvl_Script_st_throw_catch, qvl_Script_st_builtin_throw_catch}) {
      const Value caught = script::CallScript(fn, caller_, caller_, c.thrown);
      ASSERT_NE(caught.Object(), nullptr) << c.message;
      EXPECT_STREQ(caught.Object()->m_className, "TdQVLException");
      // The text is the thrown value with a fixed start and a newline at the end. "boom %s" must
      // keep its percent sign, which shows that the value is not read as a format.
      EXPECT_STREQ(Member(caught, v_message).Text(), c.message);
    }
  }
  // The throw builtin hands a plain struct over as its text, as the uncaught path prints it.
  const Value literal = Call(f_object, {Value::Const("st_a"), 1});
  const Value caught = script::CallScript(qvl_Script_st_builtin_throw_catch, caller_, caller_, literal);
  EXPECT_STREQ(Member(caught, v_message).Text(), "Unable to find a handler for exception { st_a : 1 }\n");
  // After a catch the pending flag is still set while the propagating flag is down. The pending
  // flag alone therefore does not mean that a throw is on its way.
  EXPECT_TRUE(g_JSExceptionPending);
  EXPECT_FALSE(g_JSExceptionPropagating);
}

TEST_F(StructScriptTest, RunnerErrorsAreCaughtAsExceptionStructsAndRethrownAsThemselves) {
  // The 3 travels inward to test_fail, which raises the error. st_fail_rethrow catches it and
  // throws it on, and st_catch_rethrown returns what arrives.
  const Value caught = script::CallScript(qvl_Script_st_catch_rethrown, caller_, caller_, 3);
  ASSERT_NE(caught.Object(), nullptr);
  EXPECT_STREQ(caught.Object()->m_className, "TdQVLException");
  EXPECT_STREQ(caught.Object()->m_prototype->m_className, "[[TdQVLException]]");
  EXPECT_STREQ(Member(caught, v_message).Text(), "test failure 3");
  EXPECT_STREQ(Member(caught, v_script).Text(), "qvl_Script_st_fail_rethrow");
  EXPECT_EQ(Member(caught, v_line).Real(), 0.0);
  EXPECT_NE(std::string(Member(caught, v_longMessage).Text()).find("test failure 3"), std::string::npos);
  const Value stack = Member(caught, v_stacktrace);
  ASSERT_EQ(stack.Kind(), kKindArray);
  // The innermost script comes first in the trace, followed by the script that called it.
  ASSERT_EQ(stack.Raw()->pRefArray->m_length, 2);
  EXPECT_STREQ(RValue_GetStringText(stack.Raw()->pRefArray->GetItem(0)), "qvl_Script_st_fail_rethrow (line 4)");
  EXPECT_STREQ(RValue_GetStringText(stack.Raw()->pRefArray->GetItem(1)), "qvl_Script_st_catch_rethrown (line 2)");
  EXPECT_STREQ(TypeOf(caught).Text(), "object");
  EXPECT_EQ(Text(caught).rfind("{ ", 0), 0u) << Text(caught);
  EXPECT_NE(Text(caught).find("message : \"test failure 3\""), std::string::npos) << Text(caught);

  // Thrown again through the throw builtin it stays the same struct, with its report details.
  const Value again = script::CallScript(qvl_Script_st_builtin_throw_catch, caller_, caller_, caught);
  // A plain struct given to the throw builtin becomes text, but an exception struct passes through
  // unchanged, so the same object comes back.
  EXPECT_EQ(again.Object(), caught.Object());
  // A C++ catch is used because the report details hang on the exception object and cannot be read
  // from the struct that a script catches.
  try {
    script::Call(caller_, caller_, f_throw, caught);
    ADD_FAILURE() << "the throw returned";
  } catch (const TdQVLException& e) {
    ASSERT_NE(e.Details(), nullptr);
    EXPECT_EQ(e.Details()->message, "test failure 3");
    // There are still two entries: the second throw started outside the scripts and added no frame
    // to the trace of the first.
    EXPECT_EQ(e.Details()->stacktrace.size(), 2u);
  }
}

TEST_F(StructScriptTest, ScriptTextsArePrintedAsDataNeverAsFormats) {
  testing_core::RecordingConsole console;
  // The recording console is local to this test, so the global pointer has to go back before the
  // test ends, or later output would reach a destroyed object.
  tagIConsole* saved = DebugConsole;
  DebugConsole = &console;
  Call(f_print, {Value("100% %s %n %d")});
  Call(f_print, {Call(f_object, {Value::Const("st_a"), 1})});
  DebugConsole = saved;
  // The two prints stand side by side, since print adds no newline of its own.
  EXPECT_EQ(console.text, "100% %s %n %d{ st_a : 1 }");
  // The same holds for the error path: a message made of format signs comes back letter for
  // letter.
  EXPECT_EQ(ErrorOf([&] { Call(f_fail, {Value("%s%n%d")}); }), "%s%n%d");
}

// ---- the handler of uncaught exceptions ----

TEST_F(StructScriptTest, TheHandlerBuiltinInstallsAndReturnsThePreviousHandler) {
  const Value first = script::Method(qvl_Script_st_handler);
  const Value second = script::Method(qvl_Script_st_plain);
  // Each call returns the handler that was in place before it: undefined, then the first, then the
  // second, then undefined again once the handler has been cleared.
  EXPECT_EQ(Call(f_handler, {first}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(f_handler, {second}).Object(), first.Object());
  EXPECT_EQ(Call(f_handler, {Value::Undefined()}).Object(), second.Object());
  EXPECT_EQ(Call(f_handler, {Value::Undefined()}).Kind(), kKindUndefined) << "undefined cleared it";

  // A script id becomes a method value for the script.
  Call(f_handler, {Value(QVL_ENTRY(st_handler).Id())});
  const Value byId = Call(f_handler, {Value::Undefined()});
  ASSERT_NE(Code_MethodOf(byId.Raw()), nullptr);
  EXPECT_EQ(Code_MethodOf(byId.Raw())->m_compiled, qvl_Script_st_handler);

  // A script with this name exists, yet its name as text is refused. A method value or a function
  // index is needed.
  EXPECT_EQ(ErrorOf([&] { Call(f_handler, {Value("st_handler")}); }), "argument needs to be callable");
  EXPECT_EQ(ErrorOf([&] { Call(f_handler, {Value(-1)}); }), "attempting to call invalid function with script index -1");
  EXPECT_EQ(Call(f_handler, {Value::Undefined()}).Kind(), kKindUndefined) << "the failed calls installed nothing";
}

TEST_F(StructScriptTest, TheHandlerRunsWithTheGlobalObjectAndTheExceptionValue) {
  Call(f_handler, {script::Method(qvl_Script_st_handler)});
  const Value caught = script::CallScript(qvl_Script_st_catch_rethrown, caller_, caller_, 3);
  // The result starts at 1 so that the 7 below can come from the handler alone.
  Value result = 1;
  // True means that a handler ran and supplied an exit code. False covers both an absent handler
  // and one that threw, as the two later checks show.
  EXPECT_TRUE(g_ErrorNeighbours.runUnhandledHandler(caught.Raw(), result.Raw()));
  EXPECT_EQ(result.Real(), 7.0);
  Call(f_handler, {Value::Undefined()});
  EXPECT_FALSE(g_ErrorNeighbours.runUnhandledHandler(caught.Raw(), result.Raw())) << "no handler set";
  // A handler that throws gives no exit code.
  Call(f_handler, {Value(f_testFail.Id())});
  EXPECT_FALSE(g_ErrorNeighbours.runUnhandledHandler(caught.Raw(), result.Raw()));
}

// Death tests run in a fresh child process. The scripts are loaded there only: loading binds the compiled
// names once per process, and the parent runs its death tests before the tests that reset the name tables.
class StructScriptDeathTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    // In this style the child runs the test program again from the start, so it does not inherit
    // scripts or handlers from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ErrorTest::SetUp();
  }
  // Call this inside the statement of EXPECT_EXIT, where it runs in the child. The returned struct
  // serves as both self and other for the calls there.
  static TdObjectBase* StartScripts() {
    ObjectModel_InstallValueSeams();
    Load();
    StructRuntime_Install();
    plat::Dialog_SetOps(nullptr);  // the stderr dialog: the report is what the child prints
    return TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  }
};

TEST_F(StructScriptDeathTest, AnUncaughtExceptionExitsWithTheHandlersResult) {
  EXPECT_EXIT(
      {
        TdObjectBase* caller = StartScripts();
        script::Call(caller, caller, f_handler, script::Method(qvl_Script_st_handler));
        try {
          script::CallScript(qvl_Script_st_fail_rethrow, caller, caller, 3);
        } catch (const TdQVLException& e) {
          // The process has to end in this call. If it came back, the statement would run to its
          // end and EXPECT_EXIT would fail.
          Code_UnhandledException(e);
        }
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(
      {
        TdObjectBase* caller = StartScripts();
        try {
          // This child installs no handler, and the one set in the first case went with its own
          // process. The exit code is therefore 1, and the report on stderr must contain the
          // message.
          script::CallScript(qvl_Script_st_fail_rethrow, caller, caller, 3);
        } catch (const TdQVLException& e) {
          Code_UnhandledException(e);
        }
      },
      ::testing::ExitedWithCode(1), "test failure 3");
}

// ---- weak references ----

TEST_F(StructScriptTest, AWeakReferenceReadsItsTargetThroughRef) {
  TdObjectBase* target = NewStruct();
  auto* weak = new CWeakRef(target);
  EXPECT_STREQ(weak->m_className, "WeakRef");
  ASSERT_NE(weak->m_prototype, nullptr);
  // ref is a property of the shared class prototype, not a value stored in the weak reference. The
  // read runs a getter that makes a struct value for the target.
  const Value ref = script::Member(weak, v_ref);
  EXPECT_EQ(ref.Kind(), kKindStruct);
  EXPECT_EQ(ref.Object(), target);
  EXPECT_EQ(ref.Raw()->flags, 0u);
  const Value weakValue = StructValue(weak);
  // A property has no elements, so even index 0 is an error and does not fall back to the plain
  // value.
  EXPECT_EQ(ErrorOf([&] { script::Target(weakValue, v_ref, 0).Get(); }),
            "trying to index a property which is not an array");
  EXPECT_EQ(weak->m_prototype, (new CWeakRef(nullptr))->m_prototype) << "one class prototype for all";

  // The target is freed by hand on the next line. Its queued mark must go first, or the collector
  // would be left with a pointer to freed memory.
  GC_DropQueuedMark(target);
  TdObjectBase::FreeObject(target, false);
  // The weak reference must not hand out the old pointer, and it answers undefined instead of a
  // struct value with a null object.
  EXPECT_EQ(script::Member(weak, v_ref).Get().Kind(), kKindUndefined) << "gone with its target";
}

// ---- member reads through a target ----

// A native property's getter that answers with the struct it runs on.
RValue* SelfGetter(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue**) {
  // The result may already hold a counted value, which has to be released before its fields are
  // overwritten.
  RValue_FreeIfManaged(result);
  result->pObj = self;
  result->flags = 0;
  result->kind = kKindStruct;
  return result;
}

// A read of a struct's member through a target gives what the read routine gives, wherever the member
// is found: a number, a text, a struct or an array of the struct's own; a member of its prototype; a
// native property of a class prototype (a weak reference's ref, one bound to no owner that runs on
// the struct read, one with no getter, reported as the routine reports it); no member at all (the
// same report).
TEST_F(StructScriptTest, AStructTargetReadsWhatTheReadRoutineReads) {
  TdObjectBase* parent = NewStruct();
  TdObjectBase* object = NewStruct();
  TdObjectBase* child = NewStruct();
  object->SetPrototype(parent);
  script::Member(object, v_a) = 5;
  script::Member(object, v_b) = Value::Const("text");
  script::Member(object, v_fn) = StructValue(child);
  script::Member(object, v_line)[1] = 3;  // an array made by the write, owned by no instance
  script::Member(parent, v_message) = 7;
  auto* weak = new CWeakRef(child);
  const Value objectValue = StructValue(object);
  const Value weakValue = StructValue(weak);
  TdObjectBase* classPrototype = NewStruct();
  const std::pair<const script::Variable*, void*> properties[] = {{&v_stacktrace, reinterpret_cast<void*>(SelfGetter)},
                                                                  {&v_longMessage, nullptr}};
  for (const auto& [variable, getter] : properties) {
    RValue* slot = classPrototype->GetWriteSlot(variable->Id());
    // With no owner, the getter runs on whatever struct is being read. The first pair has
    // SelfGetter, which exposes that struct, and the second has no getter at all, so reading it
    // must fail.
    slot->pObj = Code_NewProperty(nullptr, getter, nullptr);
    slot->flags = 0;
    slot->kind = kKindStruct;
  }
  TdObjectBase* classed = NewStruct();
  classed->SetPrototype(classPrototype);
  const Value classedValue = StructValue(classed);

  struct Case {
    const Value* target;
    const script::Variable* variable;
  };
  const Case cases[] = {{&objectValue, &v_a},       {&objectValue, &v_b},    {&objectValue, &v_fn},
                        {&objectValue, &v_line},    {&objectValue, &v_message}, {&weakValue, &v_ref},
                        {&objectValue, &v_script},  {&classedValue, &v_stacktrace}, {&classedValue, &v_longMessage}};
  // A read may put its holder among the roots while it works. The top is noted here, and each read
  // must bring it back to the same place, also when it ends in an error.
  TdObjectBase* top = GC_TopRoot();
  for (const Case& c : cases) {
    SCOPED_TRACE(Variable_GetName(c.variable->Id()));
    Value expected;
    // The runtime's read routine supplies the expected value and error text, and the read through
    // script::Target is then held against both. Without an error both texts are empty.
    const std::string expectedError = ErrorOf(
        [&] { Variable_GetByTarget(c.target->Raw(), c.variable->Id(), kNoArrayIndex, expected.Raw(), false, false); });
    Value got;
    const std::string error = ErrorOf([&] { got = script::Target(*c.target, *c.variable).Get(); });
    EXPECT_EQ(error, expectedError);
    EXPECT_EQ(got.Kind(), expected.Kind());
    // A read that failed leaves both values unset, and there is no text worth comparing.
    if (expected.Kind() != kKindUnset) {
      EXPECT_EQ(Text(got), Text(expected));
    }
    if (expected.Kind() == kKindStruct || expected.Kind() == kKindArray) {
      // Equal texts could come from a copy. Comparing the raw bits shows that both reads gave the
      // same object or array.
      EXPECT_EQ(got.Raw()->v64, expected.Raw()->v64);
    }
    EXPECT_EQ(GC_TopRoot(), top) << "the holder bracket is closed";
  }
  // The loop shows that the two reads agree, which they would also do if both were wrong in the
  // same way. The checks from here on pin the expected answers themselves.
  EXPECT_EQ(script::Target(weakValue, v_ref).Get().Object(), child);
  EXPECT_EQ(script::Target(objectValue, v_message).Get().Real(), 7.0) << "the prototype's member";
  EXPECT_NE(ErrorOf([&] { script::Target(objectValue, v_script).Get(); }), "") << "no member is reported";
  EXPECT_EQ(script::Target(classedValue, v_stacktrace).Get().Object(), classed) << "runs on the struct read";
  EXPECT_NE(ErrorOf([&] { script::Target(classedValue, v_longMessage).Get(); }), "") << "no getter is reported";

  // The first read of an array nobody owns makes the running self its owner, as the routine does.
  g_pCurrentSelf = caller_;
  script::Member(object, v_longMessage)[0] = 1;
  RValue* slot = object->GetSlot(v_longMessage.Id());
  ASSERT_EQ(RValue_GetKind(slot), kKindArray);
  // The owner is cleared by hand so that the next read meets an array without one, whatever the
  // write above has set.
  slot->pRefArray->m_owner = nullptr;
  // The value is dropped on purpose: the read is made for its side effect on the array's owner.
  script::Target(objectValue, v_longMessage).Get();
  EXPECT_EQ(slot->pRefArray->m_owner, caller_);
  g_pCurrentSelf = nullptr;
}

// ---- collections ----

TEST_F(StructScriptTest, StructsFreedOnTheMainThreadRunTheirDisposeMethodOnce) {
  testing_core::GCWorld gcWorld;
  gcWorld.Enter(true);
  {
    Load();
    // The free must happen on this thread, inside GC_Collect, so that the dispose method has run
    // by the time the sum is checked.
    GC_SetThreadedFreeRequested(false);
    script::Global(g_disposed) = 0;
    // Nothing keeps the returned struct, so it is garbage as soon as this statement ends. Its st_a
    // of 5 is what dispose adds to the global.
    Call(f_object, {Value::Const("st_a"), 5, Value::Const("dispose"), script::Method(qvl_Script_st_dispose)});
    // A dispose member that is no method is looked up and let go without a call.
    Call(f_object, {Value::Const("dispose"), Value("not a method")});
    // More than one collection gives a wrong second dispose the chance to show: the sum would then
    // be 10 and not 5.
    for (int i = 0; i < 3; ++i) GC_Collect(4);
    EXPECT_EQ(script::Global(g_disposed).Get().Real(), 5.0);
    std::string failure;
    EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
  }
  // The values of the test lived in the inner block and are gone by now, so none of them outlives
  // the world it was made in.
  gcWorld.Leave();
  Load();
}

// Frames end with a collection; in torture mode each is a full collection and a heap verification.
TEST_F(StructScriptTest, ConstructedStructsHandlersAndPrototypesSurviveVerifiedCollections) {
  testing_core::GCWorld gcWorld;
  gcWorld.Enter(true);
  GC_SetTortureMode(true);
  {
    Load();
    auto endFrame = [] { GC_Collect(-1); };
    // The global is what keeps the struct alive through the frames below, as the value returned by
    // the script is gone after this statement.
    script::Global(g_kept) = script::CallScript(qvl_Script_st_new_child, caller_, caller_, 1, 2);
    script::Call(caller_, caller_, f_handler, script::Method(qvl_Script_st_handler));
    // The weak reference is itself kept by a global, but its target depends on st_kept. If the
    // struct were lost, ref would read as undefined.
    script::Global(g_keptHandler) = StructValue(new CWeakRef(script::Global(g_kept).Get().Object()));
    endFrame();
    endFrame();

    const Value kept = script::Global(g_kept);
    EXPECT_TRUE(InstanceOf(kept, script::Method(qvl_Script_st_parent)));
    EXPECT_TRUE(TextIsOneOf(kept, {"{ st_a : 1, st_b : 2 }", "{ st_b : 2, st_a : 1 }"})) << Text(kept);
    EXPECT_EQ(Text(script::Method(qvl_Script_st_plain)), "function");
    // Equal pointers show that the collections neither freed the target nor cut the weak reference
    // off from it.
    EXPECT_EQ(script::Member(script::Global(g_keptHandler).Get().Object(), v_ref).Get().Object(), kept.Object());
    const Value caught = script::CallScript(qvl_Script_st_catch_rethrown, caller_, caller_, 3);
    Value exitCode = 1;
    // No variable of the test holds the handler's method value, so it lives on because the runtime
    // keeps it reachable for the collector.
    EXPECT_TRUE(g_ErrorNeighbours.runUnhandledHandler(caught.Raw(), exitCode.Raw())) << "the handler was kept";
    EXPECT_EQ(exitCode.Real(), 7.0);
    // The handler is cleared before the last frame, so that this frame can also collect a method
    // that was in use until now, and the heap is verified after that.
    script::Call(caller_, caller_, f_handler, Value::Undefined());
    endFrame();
    std::string failure;
    EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
  }
  // Torture mode is a global setting and would otherwise slow down and verify each later frame in
  // the process.
  GC_SetTortureMode(false);
  gcWorld.Leave();
  // The world shut down and was collected: the runtime forgot what it cached there, and what it makes
  // again is registered with the collector.
  EXPECT_EQ(Script_GetNativeFunctionPrototype(), nullptr);
  EXPECT_TRUE(GC_HoldsObject(JS_GetBaseObjectPrototype()));
  EXPECT_TRUE(GC_HoldsObject(Code_GetSharedMethodPrototype()));
  EXPECT_TRUE(GC_HoldsObject(Code_GetFunctionStatics(QVL_ENTRY(st_child).Id())));
  EXPECT_TRUE(GC_HoldsObject((new CWeakRef(nullptr))->m_prototype));
  // The native function prototype was null after the shutdown. Loading the scripts again brings it
  // back, so it is checked after this call and not with the others above.
  Load();
  EXPECT_TRUE(GC_HoldsObject(Script_GetNativeFunctionPrototype()));
}

}  // namespace struct_scripts_test
}  // namespace
