// Compiled scripts written with the script header: binding, calls by id, method value and
// builtin, builtin hiding, with-blocks, statics, error call stacks and try/catch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Code_Class.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "gc_fixture.h"
#include "script/Script.h"
#include "script_world.h"

namespace {

using script::Value;
using testing_core::ErrorOf;

// What "test_kinds" answers for the kinds of its first three arguments and the count passed.
double ExpectedKinds(RValueKind k0, RValueKind k1, RValueKind k2, int32_t argc) {
  // Packs four observations into one number by giving each its own decimal places, so one
  // comparison covers them all. Kinds 0, 5, 5 with a count of 1 give 0 + 500 + 50000 + 0.1 =
  // 50500.1.
  return double(k0) + 100.0 * double(k1) + 10000.0 * double(k2) + argc / 10.0;
}

script::Variable v_hp("hp");
script::Variable v_count("ct_count");
script::Variable v_items("ct_items");
script::GlobalVariable g_adder("ct_adder");
script::GlobalVariable g_loaded("ct_loaded");
script::Function f_test_add("test_add");
script::Function f_test_call_first("test_call_first");
script::Function f_test_shadowed("test_shadowed");
script::Function f_test_fail("test_fail");
// No function is registered under this name, so its id stays -1 after loading. The tests of
// invalid callees rely on that.
script::Function f_missing("ct_no_such_function");
script::Function f_test_numbers("test_numbers");  // added by the test that calls it
// Two records of one name bind to one id.
script::Variable v_dupA("ct_shared_name");
script::Variable v_dupB("ct_shared_name");

// ---- the test scripts ----

QVL_SCRIPT(ct_add) {
  QVL_FRAME;
  QVL_LINE(1);
  return script::Return(result, script::Arg(argc, argv, 0) + script::Arg(argc, argv, 1));
}

// Returns the hp of whichever object it runs on, so the result tells whether a method used its
// bound self or the caller's.
QVL_SCRIPT(ct_self_hp) {
  QVL_FRAME;
  QVL_LINE(1);
  return script::Return(result, script::Member(self, v_hp));
}

// static count = 0; count += 1; return count;
QVL_SCRIPT(ct_counter) {
  QVL_FRAME;
  // The count is a member of the statics object that belongs to this script's entry, not a local,
  // so it lasts from one call to the next.
  script::Member count(script::Statics(QVL_ENTRY(ct_counter)), v_count);
  QVL_LINE(2);
  // Only the first call finds the member unset. Without this condition each call would start over
  // and return 1.
  if (count.IsUnset()) count = 0;
  QVL_LINE(3);
  count += 1;
  return script::Return(result, count);
}

QVL_SCRIPT(ct_inner) {
  QVL_FRAME;
  QVL_LINE(3);
  // The argument comes back in the error text, here as "test failure 7", which shows that the
  // message seen at the top came from this call.
  script::Call(self, other, f_test_fail, 7);
  return result;
}

QVL_SCRIPT(ct_middle) {
  QVL_FRAME;
  QVL_LINE(5);
  // Calls the compiled function directly, while ct_outer goes through a method value. The expected
  // call stack thus covers both ways of entering a script.
  script::CallScript(qvl_Script_ct_inner, self, other);
  return result;
}

QVL_SCRIPT(ct_outer) {
  QVL_FRAME;
  QVL_LINE(6);
  Value middle = script::Method(qvl_Script_ct_middle);
  QVL_LINE(7);
  script::CallValue(self, other, middle);
  return result;
}

// var acc = 0; with (argument0) acc = acc * 10 + hp; return acc;
QVL_SCRIPT(ct_with_digits) {
  QVL_FRAME;
  Value acc = 0;
  QVL_LINE(2);
  // Inside the block self is the visited instance, while acc stays the local declared outside it
  // and collects over all visits. With no target the body does not run and acc stays 0.
  QVL_WITH(script::Arg(argc, argv, 0)) {
    QVL_LINE(3);
    // Appends one decimal digit per visit, so the result shows the order as well as the set of
    // instances. Visiting hp 3, 2, 1 gives 3, then 32, then 321.
    acc = acc * 10 + script::Member(self, v_hp);
  }
  return script::Return(result, acc);
}

// with (argument0) { hp = other.hp; } — other is the caller's self inside the block.
QVL_SCRIPT(ct_with_copy_hp) {
  QVL_FRAME;
  QVL_WITH(script::Arg(argc, argv, 0)) {
    QVL_LINE(2);
    script::Member(self, v_hp) = script::Member(other, v_hp);
  }
  return result;
}

QVL_SCRIPT(ct_shadow) {
  QVL_FRAME;
  // The builtin test_shadowed answers "builtin", so this text tells which of the two ran.
  return script::Return(result, Value::Const("script"));
}

QVL_SCRIPT(ct_make) {
  QVL_FRAME;
  QVL_LINE(1);
  // Writes to the object it runs on. The loader registers this script as a constructor, so that
  // object stands for the one being built.
  script::Member(self, v_hp) = script::Arg(argc, argv, 0);
  return result;
}

// try { test_fail(argument0) } catch (e) { return "caught" } return "not caught";
QVL_SCRIPT(ct_try) {
  QVL_FRAME;
  // Set before the try, so a body that ends without an error leaves this answer. Both lambdas
  // capture by reference, which lets the handler replace it.
  Value outcome = Value::Const("not caught");
  script::TryCatch(
      [&] {
        QVL_LINE(2);
        // Raises the error one script call deeper instead of here, so the catch also has to unwind
        // the frame of ct_inner.
        script::CallScript(qvl_Script_ct_inner, self, other);
      },
      [&](const Value&) {
        QVL_LINE(4);
        outcome = Value::Const("caught");
      });
  return script::Return(result, outcome);
}

// function (a, b, c) { a += "!"; return [argument_count, a, c]; } as a count, a text and a kind.
QVL_SCRIPT(ct_args) {
  QVL_FRAME;
  // Holds the script's own copies of the arguments, padded with undefined up to three. Code that
  // assigns to a parameter needs this; reading through script::Arg is enough where nothing is
  // written.
  script::Arguments args(argc, argv, 3);
  QVL_LINE(1);
  // Changes the copy. Writing to the passed value instead would turn the caller's "hi" into "hi!".
  args[0] += Value::Const("!");
  Value out = script::NewStruct();
  // This is the count after padding: a call with one argument still gives 3.
  script::Member(out.Object(), v_count) = args.Count();
  script::Member(out.Object(), v_items) = args[0];
  // Stores the kind as a plain number, because the parameter may be undefined and then has no
  // value worth returning.
  script::Member(out.Object(), v_hp) = Value(static_cast<double>(args[2].Kind()));
  return script::Return(result, out);
}

QVL_GLOBAL_SCRIPT(ct_globals) {
  QVL_FRAME;
  QVL_LINE(1);
  // Stores the method in a global, where later calls and collections find it without any C++
  // variable holding it.
  script::Global(g_adder) = script::Method(qvl_Script_ct_add);
  QVL_LINE(2);
  // Lets the code run more than once against the same global object: a second run counts on from
  // the old value instead of resetting it.
  if (script::Global(g_loaded).IsUnset()) script::Global(g_loaded) = 0;
  QVL_LINE(3);
  script::Global(g_loaded) += 1;
  return result;
}

// self.hp += 1
QVL_EVENT(obj_ct, Step, 0) {
  QVL_FRAME;
  QVL_LINE(1);
  // Loading lists this code as qvl_Object_obj_ct_Step_0, a name built from the three macro
  // arguments. Renaming the object or event here breaks the lookup in the test that runs it.
  script::Member(self, v_hp) += 1;
}

// self.ct_bits = (argument0 & 12) | (1 << 4); return test_add(self.ct_bits, argument0 div 3, -argument0, ~argument0, !argument0);
QVL_FUNCTION(test_add);
// The two macros declare the records fn_test_add and var_ct_bits that ct_logic uses, in place of
// the objects written out at the top.
QVL_VARIABLE(ct_bits);
QVL_SCRIPT(ct_logic) {
  QVL_FRAME;
  // The argument is only read, so a reference will do and no copy is made.
  const Value& a = script::Arg(argc, argv, 0);
  QVL_LINE(1);
  script::Member(self, var_ct_bits) = (a & 12) | (Value(1) << 4);
  QVL_LINE(2);
  // The first argument reads back the member written one line above, so a lost write shows in the
  // sum. For 13 the arguments are 28, 4, -13, -14 and false, which add up to 5.
  return script::Return(result, script::Call(self, other, fn_test_add, script::Member(self, var_ct_bits),
                                             script::Div(a, 3), -a, ~a, !a));
}

// ---- fixture ----

const testing_core::TestBuiltins& Load() {
  // The first entry registers ct_shadow under a name that a builtin already has. The second keeps
  // the name of ct_make and flags it as a constructor.
  return testing_core::LoadTestScripts(
      {{"qvl_Script_ct_shadow", "test_shadowed", false}, {"qvl_Script_ct_make", nullptr, true}});
}

// Gives each test the loaded scripts, the indices of the test builtins and a fresh struct as the
// caller. The loaded scripts, their globals and their statics can carry over between tests in one
// process, so expectations on them must allow for earlier use.
class ScriptContractTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    // Comes before Load, because loading already runs the global-init script.
    ObjectModel_InstallValueSeams();
    builtins_ = &Load();
    // Tests compare the current self with null after a call. Since a frame puts back the value it
    // found, that works only if it starts as null.
    g_pCurrentSelf = nullptr;
    caller_ = NewStruct();
  }
  static TdObjectBase* NewStruct() { return TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false); }
  // Goes through the same member proxy as the scripts, so C++ and script code see one and the same
  // hp.
  static void SetHp(TdObjectBase* object, double hp) { script::Member(object, v_hp) = hp; }
  static double Hp(TdObjectBase* object) { return script::Member(object, v_hp).Get().Real(); }
  static int32_t ScriptId(const script::ScriptEntry& entry) { return entry.Id(); }

  const testing_core::TestBuiltins* builtins_ = nullptr;
  TdObjectBase* caller_ = nullptr;
};

TEST_F(ScriptContractTest, NamesAreBoundAtLoad) {
  EXPECT_EQ(f_test_add.Id(), builtins_->add);
  EXPECT_EQ(f_test_call_first.Id(), builtins_->callFirst);
  EXPECT_EQ(f_missing.Id(), -1) << "an unknown called name stays -1";
  EXPECT_GE(v_hp.Id(), kFirstUserVariableId);
  EXPECT_GE(g_adder.Id(), kFirstUserVariableId);
  EXPECT_EQ(v_dupA.Id(), v_dupB.Id());
  EXPECT_STREQ(Variable_GetName(v_hp.Id()), "hp");
  EXPECT_EQ(Variable_FindSlot("hp"), v_hp.Id()) << "a bound name reaches the same member by name";

  // Script ids: 100000 + the script's slot, which is its code index.
  const int32_t addIndex = CompiledCode_FindCodeIndex("qvl_Script_ct_add");
  // Stops the test when the name is not found, since the id computed below would mean nothing with
  // a negative index.
  ASSERT_GE(addIndex, 0);
  EXPECT_EQ(ScriptId(QVL_ENTRY(ct_add)), kFirstScriptFunctionId + addIndex);
  // Code is looked up with the qvl_Script_ prefix, but a script by its bare name. Both must lead
  // to the same slot.
  EXPECT_EQ(Script_FindIdByName("ct_add"), ScriptId(QVL_ENTRY(ct_add)));
  EXPECT_STREQ(Script_GetName(ScriptId(QVL_ENTRY(ct_add))), "ct_add");
}

TEST_F(ScriptContractTest, GlobalInitCodeRanOnPrepare) {
  Value loaded = script::Global(g_loaded);
  // Only a lower bound holds, because the global is shared: the compound assignment test, for one,
  // leaves 10 in it.
  EXPECT_GE(loaded.Real(), 1.0);
  Value adder = script::Global(g_adder);
  Value sum = script::CallValue(caller_, caller_, adder, 4, 5);
  EXPECT_EQ(sum.Real(), 9.0);
}

TEST_F(ScriptContractTest, ScriptsRunByIdByMethodValueAndThroughBuiltins) {
  const int32_t id = ScriptId(QVL_ENTRY(ct_add));
  struct Case {
    const char* how;
    Value callee;
  } cases[] = {
      {"script id as a number", Value(id)},
      {"unbound method value", script::Method(qvl_Script_ct_add)},
  };
  for (const Case& c : cases) {
    Value sum = script::CallValue(caller_, caller_, c.callee, 2, 3);
    // The kind is checked as well as the sum, so neither way of calling may change the type of the
    // result.
    EXPECT_EQ(sum.Kind(), kKindNumber) << c.how;
    EXPECT_EQ(sum.Real(), 5.0) << c.how;
  }

  // A builtin that calls its first argument with the rest.
  Value viaBuiltin = script::Call(caller_, caller_, f_test_call_first, script::Method(qvl_Script_ct_add), 10, 20);
  EXPECT_EQ(viaBuiltin.Real(), 30.0);
  // Here the callee is a bare script id, which the builtin must accept just like the method above.
  Value viaBuiltinId = script::Call(caller_, caller_, f_test_call_first, id, 1, 1);
  EXPECT_EQ(viaBuiltinId.Real(), 2.0);

  // Script_Execute by id sets the current arguments for the call and restores them.
  Value a = 6, b = 7;
  RValue values[2] = {*a.Raw(), *b.Raw()};
  // Refers to the local array by pointer, so the array has to stay alive until the call returns.
  ScriptArguments arguments{2, values};
  Value r;
  EXPECT_TRUE(Script_Execute(id, caller_, caller_, 2, r.Raw(), &arguments));
  EXPECT_EQ(r.Real(), 13.0);
  EXPECT_EQ(g_pCurrentArgs, nullptr);
  // Slots count from 0, so the script count gives the first id past the last script. Such an id
  // makes the call return false; it raises no error here.
  EXPECT_FALSE(Script_Execute(kFirstScriptFunctionId + Script_Count(), caller_, caller_, 0, r.Raw(), &arguments));
}

TEST_F(ScriptContractTest, BuiltinCallsCopyArgumentsAndNameTheBuiltin) {
  // Mixes an int, a double and an Int32 value: 1 + 2.5 + 3 = 6.5.
  Value sum = script::Call(caller_, caller_, f_test_add, 1, 2.5, Value::Int32(3));
  EXPECT_EQ(sum.Real(), 6.5);
  EXPECT_EQ(g_pCurrentBuiltin, nullptr) << "restored after the call";
  // The report of a failing builtin unwinds through the builtin scope too.
  EXPECT_EQ(ErrorOf([&] { script::Call(caller_, caller_, f_test_fail, 3); }), "test failure 3");
  EXPECT_EQ(g_pCurrentBuiltin, nullptr);
}

TEST_F(ScriptContractTest, MissingArgumentsUpToTheRegisteredCountAreUndefined) {
  // Arguments 1 and 2 are missing: the routine reads undefined there, not what follows the copy,
  // and still sees the count that was passed.
  Value r;
  Value first = 1.5;
  RValue* args[] = {first.Raw()};
  // Only one pointer is handed over, so a routine reading three arguments depends on the call to
  // supply the other two.
  Code_CallBuiltin(caller_, caller_, r.Raw(), 1, builtins_->kinds, args);
  EXPECT_DOUBLE_EQ(r.Real(), ExpectedKinds(kKindNumber, kKindUndefined, kKindUndefined, 1));
  // More than the registered count stay as passed.
  Value a = "x", b = 2, c = 3, d = 4;
  RValue* four[] = {a.Raw(), b.Raw(), c.Raw(), d.Raw()};
  Code_CallBuiltin(caller_, caller_, r.Raw(), 4, builtins_->kinds, four);
  // The fourth argument appears only in the count, since test_kinds reports the kinds of the first
  // three.
  EXPECT_DOUBLE_EQ(r.Real(), ExpectedKinds(kKindString, kKindNumber, kKindNumber, 4));
}

TEST_F(ScriptContractTest, CompiledCallsHandTheRoutineTheirOwnCopies) {
  // Built from the known index, so this record needs no binding by name when scripts are loaded.
  const NameIdRecord kinds{"test_kinds", builtins_->kinds};
  // Fewer than the registered count: padded with undefined, as through Code_CallBuiltin.
  EXPECT_DOUBLE_EQ(script::Call(caller_, caller_, kinds, 1.5).Real(),
                   ExpectedKinds(kKindNumber, kKindUndefined, kKindUndefined, 1));
  // Enough arguments: the routine reads the call's copies of a Value, a bool, a literal's string.
  Value text = "kept";
  EXPECT_DOUBLE_EQ(script::Call(caller_, caller_, kinds, text, true, "t", 4).Real(),
                   ExpectedKinds(kKindString, kKindBool, kKindString, 4));
  // A routine that clears its arguments in place clears the copies only: the caller's value keeps
  // its text and its one reference.
  static const int32_t clears = [] {
    // Read before the add, when the count equals the index the new builtin will get. The enclosing
    // static runs this once per process, so repeating the test does not register the name again.
    const int32_t index = Function_Count();
    Function_Add("test_clears", [](RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
      for (int32_t i = 0; i < argc; ++i) RValue_InitUndefined(&args[i]);
    }, 1, false);
    return index;
  }();
  // Passes two arguments to a builtin registered with one. The routine goes by the passed count
  // and overwrites both copies.
  script::Call(caller_, caller_, NameIdRecord{"test_clears", clears}, text, text);
  // With a passed count of 0 the routine's loop does nothing, even though the call may have made
  // room for the registered argument.
  script::Call(caller_, caller_, NameIdRecord{"test_clears", clears});
  EXPECT_STREQ(text.Text(), "kept");
  // A count above 1 would mean that a reference taken for the copies was lost when the routine
  // overwrote them.
  EXPECT_EQ(text.Raw()->pRefString->m_refCount, 1);
}

// A builtin with a number entry: compiled calls passing that many numbers (C++ numbers, or Values
// holding reals) reach the entry; any other argument, another count, the profiler collecting or a
// replaced routine reach the routine. Both record which ran and what they got. The calls are made by
// a plain record, which reads the builtin table, and by a compiled unit's function record, which
// keeps the entry itself and must forget it when the table changes.
TEST_F(ScriptContractTest, NumbersReachABuiltinsNumberEntry) {
  // Static, because the routine and the number entry are lambdas without captures and must still
  // be able to write here.
  static std::string ran;
  static const int32_t index = [] {
    const int32_t i = Function_Count();
    Function_AddWithNumbers(
        "test_numbers",
        [](RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
          ran = "routine " + std::to_string(argc);
          // Guards the read of the second argument. With three arguments only the first two count,
          // so 1, 2, 3 gives -1.
          RValue_AssignReal(result, argc > 1 ? RValue_ToReal(&args[0]) - RValue_ToReal(&args[1]) : -1);
        },
        NumberRoutine<double, double>([](RValue* result, CInstance* self, CInstance*, double a, double b) {
          ran = self != nullptr ? "entry" : "entry without self";
          RValue_AssignReal(result, a - b);
        }));
    return i;
  }();
  // The count was not passed at registration; it follows from the two double parameters of the
  // number entry.
  EXPECT_EQ(Function_Record(index)->argumentCount, 2);
  const NameIdRecord plain{"test_numbers", index};
  // Bound as loading binds a compiled script's names, which forgets kept entries.
  f_test_numbers.id = index;
  CompiledCode_ForgetNumberEntries();
  // Runs once for each kind of record, so it must leave the profiler marks and the builtin table
  // as it found them.
  const auto check = [&](const auto& numbers) {
    const Value real = 2.5;
    const auto call = [&](const auto&... args) {
      // Cleared before each call, so a call that reaches neither routine nor entry cannot pass on
      // the text left by the one before.
      ran.clear();
      return script::Call(caller_, caller_, numbers, args...).Real();
    };
    // The int and the float are both turned into doubles on the way to the entry: 10 - 2.5 = 7.5.
    EXPECT_DOUBLE_EQ(call(10, 2.5f), 7.5);
    EXPECT_EQ(ran, "entry");
    EXPECT_DOUBLE_EQ(call(real, 0.5), 2);
    EXPECT_EQ(ran, "entry") << "a Value holding a real";
    EXPECT_DOUBLE_EQ(call(Value::Int32(7), 1), 6);
    EXPECT_EQ(ran, "routine 2") << "a number kind other than a real";
    call(true, 1);
    EXPECT_EQ(ran, "routine 2") << "a bool";
    call(1, 2, 3);
    EXPECT_EQ(ran, "routine 3") << "another count";
    Value direct;
    RValue args[2];
    RValue_InitReal(&args[0], 4);
    RValue_InitReal(&args[1], 1);
    RValue* pointers[2] = {&args[0], &args[1]};
    ran.clear();
    // Takes arguments as pointers to values, which is the form the interpreter uses. This path
    // runs the routine even though both arguments are reals.
    Code_CallBuiltin(caller_, caller_, direct.Raw(), 2, index, pointers);
    EXPECT_EQ(ran, "routine 2") << "the interpreter's call";
    EXPECT_DOUBLE_EQ(direct.Real(), 3);
    // While the profiler collects, the routine's call makes the block.
    const DebugMarks saved = g_DebugMarks;
    // The begin callback has no captures, so the counter must be static. The assignment below
    // resets it, because a static's initialiser runs only once.
    static int32_t blocks = 0;
    blocks = 0;
    // Writing the flag by hand tells nobody about the change. An entry kept by a function record
    // from the calls above would still be used if it were not forgotten before the next call.
    g_DebugMarks.collecting = true;
    g_DebugMarks.begin = [](uint32_t, uint32_t) { ++blocks; };
    g_DebugMarks.end = [] {};
    CompiledCode_ForgetNumberEntries();  // the flag was written directly
    call(1, 2);
    g_DebugMarks = saved;
    // Needed again after the marks are put back, so that the calls below start from the restored
    // settings.
    CompiledCode_ForgetNumberEntries();
    EXPECT_EQ(ran, "routine 2");
    // Exactly one call was made while collecting, so anything but 1 means a block was missed or
    // made twice.
    EXPECT_EQ(blocks, 1);
    // A replaced routine takes every call.
    const BuiltinFunction record = *Function_Record(index);
    // Replacing keeps the index. No entries are forgotten by hand after it, so a record that kept
    // the old entry must learn of the change through the replacement itself.
    ASSERT_EQ(Function_ReplaceRoutine("test_numbers", [](RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
      ran = "replaced";
      RValue_AssignReal(result, 0);
    }), index);
    call(1, 2);
    EXPECT_EQ(ran, "replaced");
    // Copies the whole record back, which returns the number entry along with the routine and
    // leaves the table ready for the second record.
    g_BuiltinRecords[index] = record;
    CompiledCode_ForgetNumberEntries();  // the record was written directly
    call(1, 2);
    EXPECT_EQ(ran, "entry") << "the entry back with the routine";
  };
  {
    SCOPED_TRACE("a plain record");
    check(plain);
  }
  {
    SCOPED_TRACE("a function record");
    check(f_test_numbers);
  }
}

TEST_F(ScriptContractTest, AScriptWithTheNameOfABuiltinHidesIt) {
  int32_t id = -1;
  // The lookup by name must give the script's id and no longer the builtin's index.
  ASSERT_TRUE(Function_Find("test_shadowed", &id));
  EXPECT_EQ(id, ScriptId(QVL_ENTRY(ct_shadow)));
  EXPECT_EQ(f_test_shadowed.Id(), id);
  Value r = script::Call(caller_, caller_, f_test_shadowed);
  EXPECT_STREQ(r.Text(), "script");
  EXPECT_STREQ(script::Call(caller_, caller_, f_test_shadowed, 1, "x").Text(), "script") << "with arguments too";
  // Calls with numbers only can take the separate path of number entries, so hiding is checked for
  // them on their own.
  EXPECT_STREQ(script::Call(caller_, caller_, f_test_shadowed, 1, 2).Text(), "script") << "with numbers too";
  // The builtin itself is still there by index.
  Value direct;
  // The argument array may be null here because the count is 0.
  Code_CallBuiltin(caller_, caller_, direct.Raw(), 0, builtins_->shadowed, nullptr);
  EXPECT_STREQ(direct.Text(), "builtin");
}

TEST_F(ScriptContractTest, InvalidCalleesReportTheExactTexts) {
  struct Case {
    const char* what;
    Value callee;
    const char* message;
  } cases[] = {
      {"negative id", Value(-1), "attempting to call invalid function with script index -1"},
      {"id past the scripts", Value(kFirstScriptFunctionId + 99999),
       "attempting to call invalid function with script index 199999"},
      {"between builtins and scripts", Value(50000), "attempting to call invalid function with script index 50000"},
      // The Part's text, then what was called.
      {"string", Value("ct_add"), "argument is not a method, unable to call (the value called is the string \"ct_add\")"},
      {"undefined", Value::Undefined(), "argument is not a method, unable to call (the value called is undefined)"},
  };
  // A number is taken as a function id and appears in the message; 100000 + 99999 gives 199999.
  // Other kinds are rejected for what they are: "ct_add" names a loaded script, yet a string is
  // not looked up.
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { script::CallValue(caller_, caller_, c.callee); }), c.message) << c.what;
  // An unbound function record goes the same way, naming the function.
  const char* unbound = "attempting to call invalid function with script index -1: ct_no_such_function names no "
                        "builtin, extension function or script of this game";
  EXPECT_EQ(ErrorOf([&] { script::Call(caller_, caller_, f_missing); }), unbound);
  EXPECT_EQ(ErrorOf([&] { script::Call(caller_, caller_, f_missing, 1, "x"); }), unbound) << "with arguments too";
}

TEST_F(ScriptContractTest, BoundMethodsRunWithTheirSelf) {
  TdObjectBase* bound = NewStruct();
  SetHp(bound, 42);
  SetHp(caller_, 5);
  Value method = script::Method(qvl_Script_ct_self_hp, bound);
  // The caller passes itself with hp 5, but the object bound to the method takes its place and 42
  // comes back.
  EXPECT_EQ(script::CallValue(caller_, caller_, method).Real(), 42.0);
  Value unbound = script::Method(qvl_Script_ct_self_hp);
  EXPECT_EQ(script::CallValue(caller_, caller_, unbound).Real(), 5.0);
  EXPECT_EQ(g_pCurrentSelf, nullptr) << "the frame guard restored the current self";
}

TEST_F(ScriptContractTest, MethodsOfConstructorsAndTheirStatics) {
  Value ctor = script::Method(qvl_Script_ct_make);
  auto* method = static_cast<CScriptRef*>(ctor.Object());
  ASSERT_NE(method, nullptr);
  EXPECT_NE(method->m_flags & kObjFlagConstructor, 0u);
  ASSERT_NE(method->m_statics, nullptr);
  EXPECT_STREQ(method->m_statics->m_className, "qvl_Script_ct_make");
  // The statics hung on the method and those found by script id must be one object, or static
  // variables would differ by the way of calling.
  EXPECT_EQ(method->m_statics, Code_GetFunctionStatics(ScriptId(QVL_ENTRY(ct_make))));
  Value plain = script::Method(qvl_Script_ct_add);
  EXPECT_EQ(plain.Object()->m_flags & kObjFlagConstructor, 0u);

  RValue text;
  RValue_InitUndefined(&text);
  Code_MethodToString(&text, method);
  // The method has no name yet, so the text is the bare word; once m_name is set, the name follows
  // it.
  EXPECT_STREQ(RValue_GetStringText(&text), "function");
  method->m_name = "ct_make";
  Code_MethodToString(&text, method);
  EXPECT_STREQ(RValue_GetStringText(&text), "function ct_make");
  // A raw RValue has no owner that releases its string, unlike a Value, so it is freed by hand.
  RValue_FreeIfManaged(&text);
}

TEST_F(ScriptContractTest, StaticsAreInitialisedOnce) {
  std::vector<double> counts;
  for (int i = 0; i < 3; ++i) counts.push_back(script::CallScript(qvl_Script_ct_counter, caller_, caller_).Real());
  ASSERT_EQ(counts.size(), 3u);
  // Earlier tests in the same process may have counted already: the values still step by one.
  EXPECT_EQ(counts[1], counts[0] + 1);
  EXPECT_EQ(counts[2], counts[0] + 2);
  TdObjectBase* statics = Code_GetFunctionStatics(ScriptId(QVL_ENTRY(ct_counter)));
  ASSERT_NE(statics, nullptr);
  // The lookup by id and the one a running script uses must give the same object.
  EXPECT_EQ(statics, script::Statics(QVL_ENTRY(ct_counter)));
  EXPECT_STREQ(statics->m_className, "qvl_Script_ct_counter");
  EXPECT_EQ(Code_GetFunctionStatics(99999), nullptr) << "ids below 100000 have no statics";
}

TEST_F(ScriptContractTest, AnErrorInANestedCallPrintsEveryFrameInnermostFirst) {
  std::vector<std::string> stack;
  std::string message;
  // If nothing is thrown, message and stack stay empty and the comparisons after the catch fail.
  try {
    script::CallScript(qvl_Script_ct_outer, caller_, caller_);
  } catch (const TdQVLException& e) {
    // Stops here when the exception carries no details, since the next two lines read them.
    ASSERT_NE(e.Details(), nullptr);
    stack = e.Details()->stacktrace;
    message = e.Details()->message;
  }
  EXPECT_EQ(message, "test failure 7");
  EXPECT_EQ(stack, (std::vector<std::string>{"qvl_Script_ct_inner (line 3)", "qvl_Script_ct_middle (line 5)",
                                             "qvl_Script_ct_outer (line 7)"}));
  EXPECT_EQ(g_pStackTraceHead, nullptr) << "every frame was popped on the way out";
  EXPECT_EQ(g_pCurrentSelf, nullptr);
}

TEST_F(ScriptContractTest, TryCatchResumesInTheCatchingFrame) {
  StackTraceFrame outer;
  // Puts a known frame below the script, so the test can tell a stack cut back to the catching
  // frame from one emptied altogether.
  StackTrace_Push(&outer, "test", 9);
  Value r = script::CallScript(qvl_Script_ct_try, caller_, caller_);
  EXPECT_STREQ(r.Text(), "caught");
  EXPECT_EQ(g_pStackTraceHead, &outer);
  // The frame is a local of this test and must be off the stack before it goes out of scope.
  StackTrace_Pop(&outer);
}

TEST_F(ScriptContractTest, ObjectEventsAndScriptsRunFromCodeEntries) {
  testing_core::TestWorld world;
  TdObjectBase* instance = world.Create(world.AddObject("obj_ct"));
  SetHp(instance, 1);
  CCode event(CompiledCode_FindCodeIndex("qvl_Object_obj_ct_Step_0"), 0);
  // The lookup gives no usable entry when the name is wrong, so the test stops before running the
  // event.
  ASSERT_NE(event.m_entry, nullptr);
  EXPECT_EQ(event.m_scriptFlag, 0);
  Value r;
  EXPECT_TRUE(Code_ExecuteOrReport(instance, instance, &event, r.Raw(), 0));
  EXPECT_EQ(Hp(instance), 2.0);

  CCode scriptCode(CompiledCode_FindCodeIndex("qvl_Script_ct_self_hp"), 0);
  EXPECT_EQ(scriptCode.m_scriptFlag, 1);
  EXPECT_TRUE(Code_Execute(instance, instance, &scriptCode, r.Raw(), 0));
  // The script reads the hp that the event raised from 1 to 2, so both code entries worked on the
  // same instance.
  EXPECT_EQ(r.Real(), 2.0) << "a script entry runs with a result";

  g_bOldExec = true;
  Code_Execute(instance, instance, &event, r.Raw(), 0);
  // Reset right away, because the flag is global and would keep later tests from running any code.
  g_bOldExec = false;
  EXPECT_EQ(Hp(instance), 2.0) << "-oldexec runs no code";

  // A constant has no compiled code, hence the index -1. Running it hands back the value stored in
  // m_value.
  CCode constant(-1, 2);
  EXPECT_EQ(constant.m_kind, kCodeKindConstant);
  RValue_InitReal(&constant.m_value, 8);
  Code_Execute(instance, instance, &constant, r.Raw(), 0);
  EXPECT_EQ(r.Real(), 8.0);
}

TEST_F(ScriptContractTest, WithBlocksVisitInstancesLastFirst) {
  testing_core::TestWorld world;
  const int32_t obj = world.AddObject("obj_with");
  TdObjectBase* a = world.Create(obj);
  TdObjectBase* b = world.Create(obj);
  TdObjectBase* c = world.Create(obj);
  SetHp(a, 1);
  SetHp(b, 2);
  SetHp(c, 3);
  EXPECT_EQ(script::CallScript(qvl_Script_ct_with_digits, caller_, caller_, obj).Real(), 321.0);
  // The world holds just these three instances, so targeting all of them gives the same digits as
  // targeting their object.
  EXPECT_EQ(script::CallScript(qvl_Script_ct_with_digits, caller_, caller_, kTargetAll).Real(), 321.0);
  Value single = script::CallScript(qvl_Script_ct_with_digits, caller_, caller_,
                                    static_cast<double>(static_cast<testing_core::TestInstance*>(b)->id));
  // An instance id narrows the block to b alone, so the digits are just its hp.
  EXPECT_EQ(single.Real(), 2.0);
  // The body never runs, so the script returns the 0 that acc started with.
  EXPECT_EQ(script::CallScript(qvl_Script_ct_with_digits, caller_, caller_, kTargetNoone).Real(), 0.0);

  SetHp(caller_, 9);
  // Instances start with 1, 2 and 3 and the caller with 9. Finding 9 in them shows that other was
  // the caller inside the block.
  script::CallScript(qvl_Script_ct_with_copy_hp, caller_, caller_, obj);
  EXPECT_EQ(Hp(a), 9.0);
  EXPECT_EQ(Hp(c), 9.0);
}

TEST_F(ScriptContractTest, ProxiesBracketEveryWrite) {
  testing_core::TestWorld world;
  TdObjectBase* instance = world.Create(world.AddObject("obj_proxy"));
  TdObjectBase* sentinel = NewStruct();
  // Marks the top of the root stack. Proxies push and pop roots around a write, so any other top
  // afterwards means that a push was left without its pop.
  GC_PushRoot(sentinel);

  script::Member items(instance, v_items);
  // Writing index 2 first makes the array grow to three elements at once, which leaves element 1
  // filled in but never assigned.
  items[2] = 5;
  items[0] = Value::Const("x");
  items[2] += 1;
  EXPECT_EQ(items[2].Get().Real(), 6.0);
  EXPECT_STREQ(items[0].Get().Text(), "x");
  EXPECT_EQ(items[1].Get().Real(), 0.0) << "elements made by growth read as 0";
  // Element 1 held a plain 0 until now and is replaced by an array, which grows in turn to reach
  // its own index 1.
  items[1][1] = 7;  // nested arrays are made on demand
  EXPECT_EQ(items[1][1].Get().Real(), 7.0);

  const Value target(static_cast<double>(static_cast<testing_core::TestInstance*>(instance)->id));
  script::Target(target, v_hp) = 12;
  EXPECT_EQ(script::Target(target, v_hp).Get().Real(), 12.0);
  EXPECT_EQ(Hp(instance), 12.0);
  // Reads and writes one global through two proxies in a single statement. The value stays the
  // same; what matters is that the root stack is still balanced.
  script::Global(g_loaded) = script::Global(g_loaded);

  EXPECT_EQ(GC_TopRoot(), sentinel) << "every bracket was closed";
  EXPECT_EQ(ErrorOf([&] { items[-1] = 1; }), "index out of bounds request -1 maximum size is 3");
  // The size needed is the index plus one, 2147483648, which no longer fits in 32 signed bits. The
  // message must show it without wrapping.
  EXPECT_EQ(ErrorOf([&] { items[2147483647] = 1; }), "array size 2147483648 is too large");
  // A compound assignment reads before it writes, yet it has to report the same error as the plain
  // one.
  EXPECT_EQ(ErrorOf([&] { items[2147483647] += 1; }), "array size 2147483648 is too large");
  EXPECT_EQ(GC_TopRoot(), sentinel) << "closed on the error path too";
  GC_PopRoots(1);
}

TEST_F(ScriptContractTest, ScriptsWorkOnCopiesOfTheirArguments) {
  const Value text = "hi";
  Value out = script::CallScript(qvl_Script_ct_args, caller_, caller_, text);
  // Stops the test if no struct came back, since the checks below read its members.
  ASSERT_NE(out.Object(), nullptr);
  EXPECT_EQ(script::Member(out.Object(), v_count).Get().Real(), 3.0) << "padded to the declared count";
  EXPECT_STREQ(script::Member(out.Object(), v_items).Get().Text(), "hi!");
  EXPECT_EQ(script::Member(out.Object(), v_hp).Get().Real(), static_cast<double>(kKindUndefined));
  EXPECT_STREQ(text.Text(), "hi") << "the caller's value is untouched";
}

bool GetRoomSpeed(CInstance*, int32_t index, RValue* result) {
  // Gives a fixed 30 without an index and otherwise the index itself, which shows that the index
  // reached the getter.
  RValue_InitReal(result, index == kNoArrayIndex ? 30.0 : index);
  return true;
}
double g_setRoomSpeed = 0;
bool SetRoomSpeed(CInstance*, int32_t, RValue* value) {
  // Only records the value. The getter does not read it, so setting 60 does not change what the
  // next read returns.
  g_setRoomSpeed = RValue_ToReal(value);
  return true;
}

TEST_F(ScriptContractTest, BuiltinVariablesThroughTheirProxy) {
  BuiltinVar_ClearTable();
  BuiltinVar_Add("ct_room_speed", GetRoomSpeed, SetRoomSpeed, false);
  // The null setter makes this variable read-only, which the failing assignment below depends on.
  BuiltinVar_Add("ct_fps", GetRoomSpeed, nullptr, false);
  // The lookup has to follow the add, since the record keeps the index found at this moment.
  const NameIdRecord speed{"ct_room_speed", BuiltinVar_Find("ct_room_speed")};
  const NameIdRecord fps{"ct_fps", BuiltinVar_Find("ct_fps")};
  TdObjectBase* sentinel = NewStruct();
  GC_PushRoot(sentinel);
  EXPECT_EQ(script::Builtin(caller_, speed).Get().Real(), 30.0);
  EXPECT_EQ(script::Builtin(caller_, speed)[4].Get().Real(), 4.0);
  script::Builtin(caller_, speed) = 60;
  EXPECT_EQ(g_setRoomSpeed, 60.0);
  script::Builtin(caller_, speed) += 5;
  // The getter still answers 30 after the write of 60, so adding 5 sends 35 to the setter, not 65.
  EXPECT_EQ(g_setRoomSpeed, 35.0);
  EXPECT_EQ(ErrorOf([&] { script::Builtin(caller_, fps) = 1; }), "unable to set built in variable ct_fps\n");
  EXPECT_EQ(GC_TopRoot(), sentinel) << "every bracket was closed";
  GC_PopRoots(1);
  BuiltinVar_Free();
}

TEST_F(ScriptContractTest, ValuesKeepTheKindsTheOperatorsGive) {
  EXPECT_EQ(Value(3).Kind(), kKindNumber) << "C++ literals become numbers";
  EXPECT_EQ(Value(int64_t(3)).Kind(), kKindNumber);
  EXPECT_EQ(Value(true).Kind(), kKindBool);
  EXPECT_EQ(Value().Kind(), kKindUnset);
  EXPECT_EQ((Value::Int32(7) + 1).Kind(), kKindNumber) << "a number operand makes a number";
  EXPECT_EQ((Value::Int32(7) + Value::Int32(1)).Kind(), kKindInt32);
  EXPECT_EQ((Value(3) * Value("ab")).Kind(), kKindString);
  EXPECT_STREQ((Value(3) * Value("ab")).Text(), "ababab");
  // Equality of numbers allows a small difference: these two are a millionth apart and count as
  // equal.
  EXPECT_TRUE(Value(1) == Value(1.000001));
  // Undefined is not treated as 0: it differs from 0 and, as the next line shows, does not sort
  // below it either.
  EXPECT_TRUE(Value::Undefined() != Value(0));
  EXPECT_FALSE(Value::Undefined() < Value(0));
  Value s = "left";
  Value copy = s;
  // The copy was made from the same text, so appending has to leave the original string as it is.
  copy += Value::Const("+right");
  EXPECT_STREQ(s.Text(), "left");
  EXPECT_STREQ(copy.Text(), "left+right");
  EXPECT_EQ(ErrorOf([] { Value u = Value::Undefined(); u += 1; }),
            "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)");
  // Two bytes repeated 2147483647 times make 4294967294, more than a signed 32-bit length can
  // hold. The message shows the true product, so it is worked out in a wider type.
  EXPECT_EQ(ErrorOf([] { Value(2147483647) * Value("ab"); }), "string of 4294967294 bytes is too long");
}

TEST_F(ScriptContractTest, UnaryBitwiseShiftAndDivisionOperators) {
  // 13: bits (13 & 12) | 16 = 28; 13 div 3 = 4; -13; ~13 = -14; !13 = false.
  EXPECT_EQ(script::CallScript(qvl_Script_ct_logic, caller_, caller_, 13).Real(), 28.0 + 4 - 13 - 14 + 0);
  EXPECT_EQ(script::Member(caller_, v_hp).Get().Kind(), kKindUnset) << "only ct_bits was written";
  EXPECT_EQ((!Value(0)).Kind(), kKindBool);
  EXPECT_TRUE(!Value::Undefined());
  EXPECT_EQ((-Value::Int32(5)).Kind(), kKindInt32);
  EXPECT_EQ((Value::Int32(6) & Value::Int32(3)).Kind(), kKindInt32);
  // The wider right operand decides the kind here: an Int32 shifted by an Int64 gives an Int64.
  EXPECT_EQ((Value::Int32(6) >> Value::Int64(1)).Kind(), kKindInt64);
  // Integer division drops the fraction, so 7 div 2 is 3.
  EXPECT_EQ(script::Div(Value::Int32(7), Value::Int32(2)).ToInt32(), 3);
  Value v = 5;
  v <<= 2;
  v ^= 1;
  v >>= 1;
  // In steps: 5 shifted left by 2 is 20, xor 1 makes 21, and shifting right by 1 drops the last
  // bit and leaves 10.
  EXPECT_EQ(v.Real(), 10.0);
  // The divisor is not zero itself, but integer division first cuts 0.25 down to 0.
  EXPECT_EQ(ErrorOf([] { script::Div(Value(1), Value(0.25)); }), "DoRem :: Divide by zero");
}

// Getter and setter share this value, unlike the room speed pair, so a chain of compound
// assignments builds on its own results.
double g_ctSpeed = 0;
bool GetCtSpeed(CInstance*, int32_t, RValue* result) {
  RValue_InitReal(result, g_ctSpeed);
  return true;
}
bool SetCtSpeed(CInstance*, int32_t, RValue* value) {
  g_ctSpeed = RValue_ToReal(value);
  return true;
}

// Every compound assignment, increment and decrement, on a local and on every proxy.
TEST_F(ScriptContractTest, EveryProxyTakesEveryCompoundAssignment) {
  testing_core::TestWorld world;
  TdObjectBase* instance = world.Create(world.AddObject("obj_compound"));
  BuiltinVar_ClearTable();
  BuiltinVar_Add("ct_speed", GetCtSpeed, SetCtSpeed, false);
  const NameIdRecord speed{"ct_speed", BuiltinVar_Find("ct_speed")};
  TdObjectBase* sentinel = NewStruct();
  GC_PushRoot(sentinel);

  // x = 12; x += 4; x -= 1; x *= 2; x /= 4; x %= 5; x |= 4; x &= 7; x ^= 3; x <<= 2; x >>= 1;
  // ++x; --x; then x++ and x-- give the value before the step.
  auto run = [](auto&& x) {
    // x refers to the local or proxy itself, not to a copy of its value, so each step below is a
    // read and write of the variable behind it.
    std::vector<double> seen;
    x = 12;
    x += 4;
    x -= 1;
    x *= 2;
    // Values so far are 12, 16, 15 and 30. The division keeps its fraction, so 30 / 4 is 7.5.
    x /= 4;
    seen.push_back(Value(x).Real());  // 7.5
    // The remainder keeps the fraction too: 7.5 % 5 is 2.5.
    x %= 5;
    // Bitwise steps work on whole numbers, so 2.5 counts as 2 and becomes 6. The mask 7 leaves 6,
    // and xor 3 gives 5.
    x |= 4;
    x &= 7;
    x ^= 3;
    seen.push_back(Value(x).Real());  // 5
    x <<= 2;
    x >>= 1;
    ++x;
    --x;
    seen.push_back(Value(x).Real());  // 10
    // Gives 10 and leaves 11 behind. The next step gives 11 and leaves 10, the value read last.
    seen.push_back(Value(x++).Real());
    seen.push_back(Value(x--).Real());
    seen.push_back(Value(x).Real());
    return seen;
  };
  const std::vector<double> want = {7.5, 5, 10, 10, 11, 10};
  const Value target(static_cast<double>(static_cast<testing_core::TestInstance*>(instance)->id));
  Value local;
  EXPECT_EQ(run(local), want) << "local";
  EXPECT_EQ(run(script::Member(instance, v_hp)), want) << "member";
  EXPECT_EQ(run(script::Global(g_loaded)), want) << "global";
  EXPECT_EQ(run(script::Member(instance, v_items)[3]), want) << "array element";
  // The line above filled this array up to index 3, so element 1 exists as a plain value and has
  // to turn into an array first.
  EXPECT_EQ(run(script::Member(instance, v_items)[1][2]), want) << "nested element";
  EXPECT_EQ(run(script::Builtin(caller_, speed)), want) << "builtin variable";
  // Read past the proxy, straight from the variable behind the setter, so the last write must
  // really have arrived there.
  EXPECT_EQ(g_ctSpeed, 10.0);
  EXPECT_EQ(run(script::Target(target, v_count)), want) << "other target";
  EXPECT_EQ(script::Member(instance, v_count).Get().Real(), 10.0);
  EXPECT_EQ(GC_TopRoot(), sentinel) << "every bracket was closed";
  GC_PopRoots(1);
  BuiltinVar_Free();
}

// Frames end with a collection step; in torture mode each is a full collection followed by a
// heap verification. What scripts keep in globals, statics and instances must survive them.
TEST_F(ScriptContractTest, ScriptStateSurvivesVerifiedCollectionsBetweenFrames) {
  testing_core::GCWorld gcWorld;
  gcWorld.Enter(true);
  GC_SetTortureMode(true);
  {
    Load();  // the global-init code runs again into the new global object
    auto endFrame = [] { GC_Collect(-1); };
    endFrame();
    // Fetched after a full collection, so until this point only the global kept the method alive.
    Value adder = script::Global(g_adder);
    EXPECT_EQ(script::CallValue(caller_, caller_, adder, 20, 22).Real(), 42.0);

    std::vector<double> counts;
    for (int i = 0; i < 3; ++i) {
      counts.push_back(script::CallScript(qvl_Script_ct_counter, caller_, caller_).Real());
      endFrame();
    }
    // Exact values can be expected here, unlike in StaticsAreInitialisedOnce, because the new
    // container starts with no counter.
    EXPECT_EQ(counts, (std::vector<double>{1, 2, 3})) << "the statics object lives in the container";

    testing_core::TestWorld world;
    const int32_t obj = world.AddObject("obj_gc");
    TdObjectBase* a = world.Create(obj);
    TdObjectBase* b = world.Create(obj);
    SetHp(a, 1);
    SetHp(b, 2);
    // After the assignment below, the way to this struct leads from instance a through its items
    // to the method and its bound self. A collection that skips one of these links would free it.
    TdObjectBase* bound = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    SetHp(bound, 7);
    script::Member(a, v_items) = script::Method(qvl_Script_ct_self_hp, bound);  // only a holds the method
    endFrame();
    // With two instances the later one comes first: hp 2, then hp 1, gives 21.
    EXPECT_EQ(script::CallScript(qvl_Script_ct_with_digits, caller_, caller_, obj).Real(), 21.0);
    EXPECT_EQ(script::CallValue(caller_, caller_, script::Member(a, v_items).Get()).Real(), 7.0);
    endFrame();
    std::string failure;
    EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
  }
  // The block has ended by now, so its Values and its world were destroyed while the collector's
  // world was still entered. Leaving earlier would pull the heap from under them.
  GC_SetTortureMode(false);
  gcWorld.Leave();
}

}  // namespace
