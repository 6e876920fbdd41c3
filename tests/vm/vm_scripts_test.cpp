// Bytecode scripts made in the test process and run through Code_Execute: what an error leaves
// behind on its way out of the interpreter, and the calls between bytecode and the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Array_Class.h"
#include "core/Array_Class.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Function_Struct.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Neighbours.h"
#include "core/DebugMarks.h"
#include "core/GC_Main.h"
#include "core/JS_Exception.h"
#include "script/Script.h"
#include "core/Object_Types.h"
#include "core/Object_Class.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "library/Function_Variable.h"
#include "vm/VM_Callstack.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Frame.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Values.h"
#include "vm_assembled.h"
#include "vm_scripts.h"

namespace {
namespace scripts_test {

class VMScriptsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vmtest::LoadStrings({"x", "text"}, &Image(), &Strings()); }
  static void TearDownTestSuite() { GameData_FreeLoadState(); }
  static std::vector<uint8_t>& Image() {
    static std::vector<uint8_t> image;
    return image;
  }
  static std::vector<std::string>& Strings() {
    static std::vector<std::string> strings;
    return strings;
  }
  void SetUp() override {
    testing_core::ResetErrorState();
    VM_Install();
    ObjectModel_InstallValueSeams();
    symbols_.strings = Strings();
    BuiltinVar_ClearTable();
    BuiltinVar_MarkInstanceBoundary();
    BuiltinVar_Add("argument", nullptr, nullptr, false);
    for (int i = 0; i < 16; ++i) BuiltinVar_Add(("argument" + std::to_string(i)).c_str(), nullptr, nullptr, false);
    for (const char* name : {"argument0", "argument1", "argument2"}) symbols_.variables[name] = BuiltinVar_Find(name);
    for (const char* name : {"vs_text", "vs_n"}) symbols_.variables[name] = Variable_FindOrAddName(name);
    self_ = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    GC_PushRoot(self_);
    Code_InitString(self_->GetOrCreateSlot(symbols_.variables["vs_text"]), "held");
  }
  void TearDown() override {
    GC_PopRoots(1);
    BuiltinVar_Free();
  }

  // Runs script i of the loaded scripts with self_; the value it returns or the error's text.
  vmtest::Outcome Run(vmtest::AssembledScripts& scripts, int32_t i) {
    vmtest::Outcome out;
    RValue_InitUndefined(&out.value);
    try {
      Code_Execute(self_, self_, scripts.Code(i), &out.value, 0);
    } catch (const TdQVLException& ex) {
      out.error = ex.Details() != nullptr ? ex.Details()->message : "(no text)";
    }
    return out;
  }
  // The builtin under the name (added on first use), known to the assembler by that name.
  void UseBuiltin(const char* name, BuiltinRoutine routine, int32_t argumentCount) {
    int32_t id = -1;
    if (!Function_Find(name, &id)) Function_Add(name, routine, argumentCount, true);
    Function_Find(name, &id);
    symbols_.functions[name] = id;
  }
  int32_t HeldReferences() { return self_->GetSlot(symbols_.variables["vs_text"])->pRefString->m_refCount; }

  vmasm::Symbols symbols_;
  TdObjectBase* self_ = nullptr;
};

// An error raised inside a callee leaves both activations' levels: the copies of self's string
// that each level held (values, and string items pushed from the table) are given back, whatever
// raised it: a conversion, an operator, a call naming no script, a builtin, an underflow (whose
// instruction took none of the items), a breakpoint with no instruction to run; the same when
// errors are suppressed and the error only ends the code.
TEST_F(VMScriptsTest, ErrorsReleaseTheItemsOfEveryLevel) {
  const struct {
    const char* what;
    const char* failing;  // leaves one value on success
    const char* error;
  } cases[] = {
      {"conversion", " push.s \"x\"\n conv.s.d\n conv.d.v\n", "unable to convert string \"x\" to float"},
      {"operator", " push.i.e 1\n push.i.e 0\n div.i.i\n conv.i.v\n", "DoDiv :: Divide by zero"},
      {"operator on values", " push.v self.$vs_text$\n push.i.e 1\n conv.i.v\n sub.v.v\n", "unable to convert string \"held\""},
      {"no such script", " push.v self.$vs_text$\n push.i 123456\n conv.i.v\n call.i 499999 argc=2\n",
       "call to non-existent script"},
      {"in a with-block", " push.i.e -1\n pushenv p\nb:\n push.s \"x\"\n conv.s.d\n popz.d\np:\n popenv b\n"
       " push.i.e 1\n conv.i.v\n", "unable to convert string \"x\" to float"},
      {"underflow", " popz.s\n set.v.v eq\n", "Stack underflow: set at offset"},
      {"underflow of a call", " popz.s\n call.i qvl_Script_inner argc=2\n", "Stack underflow: call at offset"},
      {"breakpoint", " break 0\n", "has no instruction to run"},
  };
  for (const bool suppressed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(suppressed ? "errors suppressed" : "errors raised");
      vmtest::AssembledScripts scripts;
      ASSERT_TRUE(scripts.Load(std::string(".function qvl_Script_outer\n"
                                           " push.v self.$vs_text$\n push.s \"text\"\n push.v self.$vs_text$\n"
                                           " call.i qvl_Script_inner argc=1\n popz.v\n popz.s\n ret.v\n"
                                           ".function qvl_Script_inner args=1\n"
                                           " push.v self.$vs_text$\n push.s \"x\"\n") +
                                   c.failing + " popz.v\n popz.s\n ret.v\n",
                               symbols_));
      // Each case is measured on its own (one that leaks leaves the count raised for the next).
      const int32_t held = HeldReferences();
      g_bErrorsSuppressed = suppressed;
      g_bErrorHappened = false;
      vmtest::Outcome out = Run(scripts, 0);
      g_bErrorsSuppressed = false;
      if (suppressed) {
        EXPECT_EQ(out.error, "");
        EXPECT_TRUE(g_bErrorHappened);
      } else {
        EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
      }
      RValue_FreeIfManaged(&out.value);
      EXPECT_EQ(HeldReferences(), held);
    }
  }
}

// A builtin for the calls: the sum of its arguments' numbers and how many it got x 1000.
void SumBuiltin(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  double sum = 0;
  for (int32_t i = 0; i < argc; ++i)
    if (RValue_GetKind(&args[i]) == kKindNumber) sum += args[i].val;
  RValue_InitReal(result, sum + 1000 * argc);
}

int32_t SumBuiltinIndex() {
  int32_t id = -1;
  if (!Function_Find("vs_sum", &id)) {
    Function_Add("vs_sum", SumBuiltin, -1, true);
    Function_Find("vs_sum", &id);
  }
  return id;
}

// A method object over script k, bound to self when given.
void SetMethod(RValue* slot, int32_t k, TdObjectBase* bound) {
  auto* method = new CScriptRef();
  method->m_script = Script_Get(k);
  if (bound != nullptr) {
    method->m_boundSelf.pObj = bound;
    method->m_boundSelf.flags = 0;
    method->m_boundSelf.kind = kKindStruct;
  }
  RValue_FreeIfManaged(slot);
  slot->pObj = method;
  slot->flags = 0;
  slot->kind = kKindStruct;
}

// Function values called from bytecode (call.v): script and builtin indexes, method objects with
// and without a bound self, fewer and more arguments than declared; each leaves one value, shown
// by the stack being empty under it when the caller returns it. The errors by their texts.
TEST_F(VMScriptsTest, FunctionValuesAreCalled) {
  const int32_t sum = SumBuiltinIndex();
  symbols_.variables["vs_m"] = Variable_FindOrAddName("vs_m");
  symbols_.variables["vs_bound"] = Variable_FindOrAddName("vs_bound");
  const std::string scripts =
      ".function qvl_Script_second args=2\n push.v arg.$argument1$\n ret.v\n"
      ".function qvl_Script_n\n push.v self.$vs_n$\n ret.v\n"
      ".function qvl_Script_third args=1\n push.v arg.$argument2$\n ret.v\n";
  const std::string self = " push.i.e -1\n conv.i.v\n";
  const struct {
    const char* what;
    std::string body;  // leaves one value
    double expect;     // NaN: undefined
    const char* error;
  } cases[] = {
      {"a script index, two arguments", " push.i.e 2\n conv.i.v\n push.i.e 1\n conv.i.v\n" + self +
       " push.i 100000\n conv.i.v\n call.v argc=2\n", 2, ""},
      {"fewer arguments: the second undefined", " push.i.e 1\n conv.i.v\n" + self +
       " push.i 100000\n conv.i.v\n call.v argc=1\n", std::nan(""), ""},
      {"more arguments than declared", " push.i.e 9\n conv.i.v\n push.i.e 8\n conv.i.v\n push.i.e 7\n conv.i.v\n" + self +
       " push.i 100002\n conv.i.v\n call.v argc=3\n", 9, ""},
      {"a builtin index", " push.i.e 5\n conv.i.v\n push.i.e 4\n conv.i.v\n" + self + " push.i " +
       std::to_string(sum) + "\n conv.i.v\n call.v argc=2\n", 2009, ""},
      {"a builtin, no arguments", self + " push.i " + std::to_string(sum) + "\n conv.i.v\n call.v argc=0\n", 0, ""},
      {"a method object: self is the self value", self + " push.v self.$vs_m$\n call.v argc=0\n", 5, ""},
      {"a bound method: its own self", self + " push.v self.$vs_bound$\n call.v argc=0\n", 6, ""},
      {"an index naming nothing", self + " push.i 77777\n conv.i.v\n call.v argc=0\n", 0,
       "attempting to call invalid function with script index 77777"},
      {"an index naming nothing, with an argument",
       " push.v self.$vs_text$\n" + self + " push.i 77777\n conv.i.v\n call.v argc=1\n", 0,
       "attempting to call invalid function with script index 77777"},
      {"a string", " push.i.e 1\n conv.i.v\n" + self + " push.s \"x\"\n conv.s.v\n call.v argc=1\n", 0,
       "Invalid callv target #2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vmtest::AssembledScripts loaded;
    ASSERT_TRUE(loaded.Load(scripts + ".function qvl_Script_caller\n" + c.body + " ret.v\n", symbols_));
    TdObjectBase* other = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    GC_PushRoot(other);
    RValue_InitReal(self_->GetOrCreateSlot(symbols_.variables["vs_n"]), 5);
    RValue_InitReal(other->GetOrCreateSlot(symbols_.variables["vs_n"]), 6);
    SetMethod(self_->GetOrCreateSlot(symbols_.variables["vs_m"]), 1, nullptr);
    SetMethod(self_->GetOrCreateSlot(symbols_.variables["vs_bound"]), 1, other);
    const int32_t held = HeldReferences();
    vmtest::Outcome out = Run(loaded, 3);
    GC_PopRoots(1);
    if (c.error[0] != '\0') {
      EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
      // With errors suppressed the call gives undefined and the code goes on.
      g_bErrorsSuppressed = true;
      vmtest::Outcome quiet = Run(loaded, 3);
      g_bErrorsSuppressed = false;
      g_bErrorHappened = false;
      EXPECT_EQ(quiet.error, "");
      EXPECT_EQ(RValue_GetKind(&quiet.value), kKindUndefined);
      RValue_FreeIfManaged(&quiet.value);
      EXPECT_EQ(HeldReferences(), held);
      continue;
    }
    ASSERT_EQ(out.error, "");
    if (std::isnan(c.expect)) {
      EXPECT_EQ(RValue_GetKind(&out.value), kKindUndefined);
    } else {
      ASSERT_EQ(RValue_GetKind(&out.value), kKindNumber);
      EXPECT_EQ(out.value.val, c.expect);
    }
  }
}

// A bytecode method run from native code (the struct runtime's method call) gets its arguments,
// its self, and a result; a bytecode constructor's statics stand as self's prototype while it
// runs and the previous prototype comes back after.
TEST_F(VMScriptsTest, BytecodeMethodsRunFromNativeCode) {
  vmtest::AssembledScripts loaded;
  loaded.MarkConstructor("qvl_Script_make");
  ASSERT_TRUE(loaded.Load(".function qvl_Script_sum args=2\n push.v arg.$argument0$\n push.v arg.$argument1$\n add.v.v\n"
                          " push.v self.$vs_n$\n add.v.v\n ret.v\n"
                          ".function qvl_Script_make\n push.i.e 3\n conv.i.v\n pop.v.v self.$vs_n$\n"
                          " push.i.e 1\n conv.i.v\n ret.v\n"
                          ".function qvl_Script_caller\n push.i.e -1\n conv.i.v\n push.i 100001\n conv.i.v\n"
                          " call.v argc=0\n ret.v\n",
                          symbols_));
  RValue_InitReal(self_->GetOrCreateSlot(symbols_.variables["vs_n"]), 100);
  RValue method;
  SetMethod(&method, 0, nullptr);
  RValue args[2];
  RValue_InitReal(&args[0], 1);
  RValue_InitReal(&args[1], 20);
  RValue result;
  RValue_InitUndefined(&result);
  EXPECT_EQ(Code_ExecuteMethod(self_, self_, &result, static_cast<CScriptRef*>(method.pObj), 2, args), kCallRan);
  ASSERT_EQ(RValue_GetKind(&result), kKindNumber);
  EXPECT_EQ(result.val, 121);
  // The constructor, called as a function value on self.
  TdObjectBase* before = self_->m_prototype;
  const vmtest::Outcome out = Run(loaded, 2);
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(self_->GetSlot(symbols_.variables["vs_n"])->val, 3);
  EXPECT_EQ(self_->m_prototype, before);
}

// Code that reads its arguments as an object (flag 1 of its entry) finds the "Arguments" object of
// the call in its Locals struct's member 0, whoever runs it as a method: compiled code through a
// function value, bytecode through call.v, an accessor's getter and setter. The object holds the
// arguments the call passes (a call of the method padded to its length of 3 with undefined), with
// the method as its callee. The same code without the flag gets none: its read is an error.
TEST_F(VMScriptsTest, ArgumentsObjectsAreMadeForCodeThatReadsThem) {
  symbols_.variables["vs_args"] = 0;  // the Locals struct's member 0
  for (const char* name : {"vs_m", "vs_seen"}) symbols_.variables[name] = Variable_FindOrAddName(name);
  vmtest::AssembledScripts loaded;
  ASSERT_TRUE(loaded.Load(".function qvl_Script_reads\n push.v local.$vs_args$\n pop.v.v self.$vs_seen$\n"
                          " push.v self.$vs_seen$\n ret.v\n"
                          ".function qvl_Script_caller\n push.s \"text\"\n conv.s.v\n push.i.e 1\n conv.i.v\n"
                          " push.i.e -1\n conv.i.v\n push.v self.$vs_m$\n call.v argc=2\n ret.v\n",
                          symbols_));
  // Compiled code's value calls run method objects as the runner's struct runtime runs them.
  struct StructRuntime {
    CodeNeighbours saved = g_CodeNeighbours;
    StructRuntime() { g_CodeNeighbours.executeMethod = Code_ExecuteMethod; }
    ~StructRuntime() { g_CodeNeighbours = saved; }
  } structRuntime;
  RValue* slot = self_->GetOrCreateSlot(symbols_.variables["vs_m"]);
  SetMethod(slot, 0, nullptr);
  auto* method = static_cast<CScriptRef*>(slot->pObj);
  method->AddReal("length", 3, 0);
  const script::Value methodValue(script::View(slot));
  const script::Value accessor = [&] {
    script::Value made = script::Value::Undefined();
    const RValue pair[2] = {*methodValue.Raw(), *methodValue.Raw()};  // setter, getter
    F_NewProperty(made.Raw(), nullptr, nullptr, 2, const_cast<RValue*>(pair));
    return made;
  }();
  // Each caller runs the method once; the error's text, empty when it ran.
  const auto raised = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const TdQVLException& ex) {
      return ex.Details() != nullptr ? ex.Details()->message : "(no text)";
    }
    return "";
  };
  const struct {
    const char* what;
    std::function<std::string()> call;
    std::vector<std::string> arguments;  // each element as text; "u" for undefined
  } rows[] = {
      {"compiled code, a function value",
       [&] { return raised([&] { script::CallValue(self_, self_, methodValue, 1, "text"); }); }, {"1", "text", "u"}},
      {"bytecode, call.v", [&] { return Run(loaded, 1).error; }, {"1", "text", "u"}},
      {"an accessor's getter",
       [&] {
         return raised([&] {
           script::Value got = script::Value::Undefined();
           JS_GetAccessorValue(self_, got.Raw(), accessor.Raw());
         });
       },
       {}},
      {"an accessor's setter",
       [&] { return raised([&] { JS_SetAccessorValue(self_, script::Value(7).Raw(), accessor.Raw()); }); }, {"7"}},
  };
  const auto property = [](TdObjectBase* object, const char* name) {
    script::Value v = script::Value::Undefined();
    JS_GetPropertyValue(object, v.Raw(), name);
    return v;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    loaded.Code(0)->m_codeFlags = kCodeFlagArgumentsObject;
    RValue_FreeIfManaged(self_->GetOrCreateSlot(symbols_.variables["vs_seen"]));
    RValue_InitUndefined(self_->GetOrCreateSlot(symbols_.variables["vs_seen"]));
    ASSERT_EQ(row.call(), "");
    const RValue* seen = self_->GetSlot(symbols_.variables["vs_seen"]);
    ASSERT_EQ(RValue_GetKind(seen), kKindStruct);
    TdObjectBase* arguments = seen->pObj;
    EXPECT_STREQ(arguments->m_className, "Arguments");
    EXPECT_EQ(property(arguments, "length").Real(), double(row.arguments.size()));
    for (size_t i = 0; i < row.arguments.size(); ++i) {
      const script::Value element = property(arguments, std::to_string(i).c_str());
      if (row.arguments[i] == "u")
        EXPECT_EQ(element.Kind(), kKindUndefined) << i;
      else if (element.Kind() == kKindString)
        EXPECT_STREQ(element.Text(), row.arguments[i].c_str()) << i;
      else
        EXPECT_EQ(element.Real(), std::stod(row.arguments[i])) << i;
    }
    EXPECT_EQ(property(arguments, "callee").Object(), method);

    // Without the flag the Locals struct's member 0 holds nothing.
    loaded.Code(0)->m_codeFlags = 0;
    const std::string error = row.call();
    EXPECT_NE(error.find("not set before reading it"), std::string::npos) << error;
  }
}

// Native code calling a bytecode method hands it copies of its arguments; the callee
// replacing one and then failing leaves the caller's copy holding the replacement, which the
// caller frees: the value it gave was let go once, by the replacement, and no more.
TEST_F(VMScriptsTest, AnArgumentReplacedBeforeAnErrorIsFreedOnce) {
  vmtest::AssembledScripts loaded;
  ASSERT_TRUE(loaded.Load(".function qvl_Script_replace args=1\n push.s \"text\"\n conv.s.v\n pop.v.v arg.$argument0$\n"
                          " push.s \"x\"\n conv.s.d\n conv.d.v\n ret.v\n",
                          symbols_));
  RValue method;
  SetMethod(&method, 0, nullptr);
  RValue copy;
  RValue_InitCopy(&copy, self_->GetSlot(symbols_.variables["vs_text"]));
  RValue result;
  RValue_InitUndefined(&result);
  std::string error;
  try {
    Code_ExecuteMethod(self_, self_, &result, static_cast<CScriptRef*>(method.pObj), 1, &copy);
  } catch (const TdQVLException& ex) {
    error = ex.Details() != nullptr ? ex.Details()->message : "(no text)";
  }
  EXPECT_NE(error.find("unable to convert string \"x\" to float"), std::string::npos) << error;
  RValue_FreeIfManaged(&copy);
  EXPECT_EQ(HeldReferences(), 1);
  EXPECT_STREQ(self_->GetSlot(symbols_.variables["vs_text"])->pRefString->Text(), "held");
  RValue_FreeIfManaged(&result);
  RValue_FreeIfManaged(&method);
}

// break's array operations write and read a nested array through pointer values; the statics
// test and mark; the errors by their texts.
TEST_F(VMScriptsTest, BreakOperationsReachNestedArraysAndStatics) {
  symbols_.variables["vs_arr"] = Variable_FindOrAddName("vs_arr");
  const std::string store = " push.i.e 7\n conv.i.v\n push.v self.$vs_arr$\n push.i.e 1\n pushac\n push.i.e 2\n popaf\n";
  const struct {
    const char* what;
    std::string body;  // leaves one value
    double expect;
    const char* error;
  } cases[] = {
      {"a[1][2] = 7, read back", store + " push.v self.$vs_arr$\n push.i.e 1\n pushaf\n push.i.e 2\n pushaf\n", 7, ""},
      {"the outer array grew", store + " push.v self.$vs_arr$\n push.i.e 0\n pushaf\n", 0, ""},
      {"statics: not yet, then set", " isstaticok\n setstatic\n isstaticok\n push.i.e 10\n mul.i.i\n add.i.i\n conv.i.v\n", 10, ""},
      {"owner and the array-reference save", " push.i.e -1\n setowner\n savearef\n restorearef\n push.i.e 3\n conv.i.v\n", 3, ""},
      {"reading past the end", " push.v self.$vs_arr$\n push.i.e 50\n pushaf\n", 0, "out of range"},
      {"pushac on a number", " push.i.e 1\n conv.i.v\n push.i.e 0\n pushac\n", 0, "variable is not an array"},
      {"pushac below 0", " push.v self.$vs_arr$\n push.i.e -2\n pushac\n", 0, "Variable Index [-2] out of range [1]"},
      {"popaf without a pointer", " push.i.e 7\n conv.i.v\n push.i.e 7\n conv.i.v\n push.i.e 2\n popaf\n push.i.e 1\n conv.i.v\n", 0,
       "Array setup incorrect"},
      {"an unknown sub-operation", " break -11\n push.i.e 1\n conv.i.v\n", 0, "Unhandled break instruction fffffff5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vmtest::AssembledScripts loaded;
    ASSERT_TRUE(loaded.Load(".function qvl_Script_arrays\n" + c.body + " ret.v\n", symbols_));
    RValue* slot = self_->GetOrCreateSlot(symbols_.variables["vs_arr"]);
    RValue_FreeIfManaged(slot);
    RValue_MakeArray(slot);
    slot->pRefArray->Grow(1);
    vmtest::Outcome out = Run(loaded, 0);
    if (c.error[0] != '\0') {
      EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
      continue;
    }
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(RValue_GetKind(&out.value), kKindNumber);
    EXPECT_EQ(out.value.val, c.expect);
    RValue_FreeIfManaged(&out.value);
  }
}

// A breakpoint pauses through the debugger's seam, runs the instruction it displaced, and is
// written again.
int g_pauses = 0;
uint8_t* g_breakAt = nullptr;
uint32_t g_displaced = 0;
TEST_F(VMScriptsTest, BreakpointsRunTheDisplacedInstruction) {
  vmtest::AssembledScripts loaded;
  ASSERT_TRUE(loaded.Load(".function qvl_Script_paused\n push.i.e 5\n break 0\n ret.v\n", symbols_));
  g_displaced = vmasm::Assemble(" conv.i.v\n").Words()[0];
  g_breakAt = loaded.Bytes() + loaded.Offset(0) + 4;
  g_pauses = 0;
  g_VMBreakpointNeighbours.pause = [](VMFrame*) { ++g_pauses; };
  g_VMBreakpointNeighbours.restoreWords = [] { std::memcpy(g_breakAt, &g_displaced, 4); };
  g_VMBreakpointNeighbours.replaceWords = [] {
    const uint32_t word = kBreakWordMinimum | 0x00FF0000u;
    std::memcpy(g_breakAt, &word, 4);
  };
  const vmtest::Outcome out = Run(loaded, 0);
  g_VMBreakpointNeighbours = {};
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(RValue_GetKind(&out.value), kKindNumber);
  EXPECT_EQ(out.value.val, 5);
  EXPECT_EQ(g_pauses, 1);
  uint32_t after;
  std::memcpy(&after, g_breakAt, 4);
  EXPECT_EQ(after, 0xFFFF0000u);
}

vmtest::AssembledScripts* g_loaded = nullptr;
TdObjectBase* g_thrown = nullptr;

// Compiled code that throws a struct, as a compiled throw statement does.
void CompiledThrow(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
  RValue v;
  v.pObj = g_thrown;
  v.flags = 0;
  v.kind = kKindStruct;
  Code_ThrowValue(&v);
}
// Native code running bytecode script 1 in an activation of its own, with its one argument.
void RunScriptOne(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  RValue copy;
  RValue_InitUndefined(&copy);
  if (argc > 0) RValue_InitCopy(&copy, &args[0]);
  struct Restore {
    RValue* args = g_pCurrentArgs;
    int32_t count = g_CurrentArgCount;
    RValue* copy;
    ~Restore() {
      g_pCurrentArgs = args;
      g_CurrentArgCount = count;
      RValue_FreeIfManaged(copy);
    }
  } restore{g_pCurrentArgs, g_CurrentArgCount, &copy};
  g_pCurrentArgs = &copy;
  g_CurrentArgCount = 1;
  Code_Execute(reinterpret_cast<TdObjectBase*>(self), reinterpret_cast<TdObjectBase*>(self), g_loaded->Code(1), result, 1);
}

// try/catch across frames: a bytecode try catches what a bytecode callee, a nested activation or
// compiled code throws, freeing what the unwound calls held; a compiled try catches what bytecode
// throws.
TEST_F(VMScriptsTest, TryCatchAcrossFrames) {
  int32_t id = -1;
  if (!Function_Find("@@try_hook@@", &id)) InitStructFunctions();
  if (!Function_Find("vs_compiled_throw", &id)) {
    Function_Add("vs_compiled_throw", CompiledThrow, 0, true);
    Function_Add("vs_run_script_one", RunScriptOne, 1, true);
  }
  g_thrown = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  GC_PushRoot(g_thrown);
  for (const char* name : {"@@try_hook@@", "@@try_unhook@@", "@@throw@@", "@@finish_catch@@", "vs_compiled_throw",
                           "vs_run_script_one"}) {
    Function_Find(name, &id);
    symbols_.functions[name] = id;
  }
  // The try opens at offset 0 with its catch at 88 (every offset below is counted in bytes); what
  // runs inside holds a copy of self's string while the callee throws.
  const auto guarded = [](const std::string& inside) {
    return ".function qvl_Script_guarded\n"
           " push.i.e -1\n conv.i.v\n push.i 88\n conv.i.v\n call.i @@try_hook@@ argc=2\n popz.v\n"  // 0-28
           " push.v self.$vs_text$\n push.i.e 4\n conv.i.v\n" +  // 32-44
           inside +                                                // 48: 8 bytes
           " popz.v\n popz.v\n call.i @@try_unhook@@ argc=0\n popz.v\n"  // 56-72
           " push.i.e 1\n conv.i.v\n ret.v\n"                          // 76-84
           " call.i @@try_unhook@@ argc=0\n popz.v\n call.i @@finish_catch@@ argc=0\n popz.v\n ret.v\n"  // 88
           ".function qvl_Script_thrower args=1\n push.v arg.$argument0$\n call.i @@throw@@ argc=1\n popz.v\n"
           " push.i.e 0\n conv.i.v\n ret.v\n";
  };
  {
    SCOPED_TRACE("a bytecode callee throws");
    vmtest::AssembledScripts loaded;
    ASSERT_TRUE(loaded.Load(guarded(" call.i qvl_Script_thrower argc=1\n"), symbols_));
    const vmtest::Outcome out = Run(loaded, 0);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(RValue_GetKind(&out.value), kKindNumber);
    EXPECT_EQ(out.value.val, 4);
    EXPECT_EQ(HeldReferences(), 1);
  }
  {
    SCOPED_TRACE("a nested activation throws");
    vmtest::AssembledScripts loaded;
    ASSERT_TRUE(loaded.Load(guarded(" call.i vs_run_script_one argc=1\n"), symbols_));
    g_loaded = &loaded;
    const vmtest::Outcome out = Run(loaded, 0);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(RValue_GetKind(&out.value), kKindNumber);
    EXPECT_EQ(out.value.val, 4);
    EXPECT_EQ(HeldReferences(), 1);
  }
  {
    SCOPED_TRACE("compiled code throws");
    vmtest::AssembledScripts loaded;
    ASSERT_TRUE(loaded.Load(guarded(" call.i vs_compiled_throw argc=1\n"), symbols_));
    const vmtest::Outcome out = Run(loaded, 0);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(RValue_GetKind(&out.value), kKindStruct);
    EXPECT_EQ(out.value.pObj, g_thrown);
    EXPECT_EQ(HeldReferences(), 1);
  }
  {
    SCOPED_TRACE("a compiled try catches bytecode's throw");
    vmtest::AssembledScripts loaded;
    ASSERT_TRUE(loaded.Load(guarded(" call.i qvl_Script_thrower argc=1\n"), symbols_));
    RValue four;
    RValue_InitReal(&four, 4);
    g_pCurrentArgs = &four;
    g_CurrentArgCount = 1;
    std::string caught;
    script::TryCatch([&] {
      RValue result;
      RValue_InitUndefined(&result);
      Code_Execute(self_, self_, loaded.Code(1), &result, 1);
    }, [&](const script::Value& v) { caught = v.Raw()->kind == kKindStruct ? "struct" : "other"; });
    g_pCurrentArgs = nullptr;
    g_CurrentArgCount = 0;
    EXPECT_EQ(caught, "struct");
  }
  GC_PopRoots(1);
}

// Compiled code (one stack-trace frame, at its line 4) running bytecode script 1.
void NativeFrame(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
  StackTraceFrame frame;
  StackTrace_Push(&frame, "qvl_Script_native", 4);
  struct Pop {
    StackTraceFrame* f;
    ~Pop() { StackTrace_Pop(f); }
  } pop{&frame};
  Code_Execute(reinterpret_cast<TdObjectBase*>(self), reinterpret_cast<TdObjectBase*>(self), g_loaded->Code(1), result, 0);
}

// debug_get_callstack from bytecode inside an in-VM call inside compiled code inside bytecode:
// every level, innermost first, then the number 0; a depth cuts the list.
TEST_F(VMScriptsTest, TheCallstackCoversMixedFrames) {
  int32_t id = -1;
  if (!Function_Find("debug_get_callstack", &id)) InitCallstackFunctions();
  if (!Function_Find("vs_native_frame", &id)) Function_Add("vs_native_frame", NativeFrame, 0, true);
  for (const char* name : {"debug_get_callstack", "vs_native_frame"}) {
    Function_Find(name, &id);
    symbols_.functions[name] = id;
  }
  const struct {
    int depth;
    std::vector<std::string> expect;
  } cases[] = {
      {10, {"qvl_Script_c", "qvl_Script_b", "qvl_Script_native:5", "qvl_Script_a"}},
      {2, {"qvl_Script_c", "qvl_Script_b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    vmtest::AssembledScripts loaded;
    g_loaded = &loaded;
    ASSERT_TRUE(loaded.Load(".function qvl_Script_a\n call.i vs_native_frame argc=0\n ret.v\n"
                            ".function qvl_Script_b\n push.i " + std::to_string(c.depth) +
                            "\n conv.i.v\n call.i qvl_Script_c argc=1\n ret.v\n"
                            ".function qvl_Script_c args=1\n push.v arg.$argument0$\n call.i debug_get_callstack argc=1\n ret.v\n",
                            symbols_));
    vmtest::Outcome out = Run(loaded, 0);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(RValue_GetKind(&out.value), kKindArray);
    RefDynamicArrayOfRValue* array = out.value.pRefArray;
    ASSERT_EQ(array->GetLength(), int32_t(c.expect.size()) + 1);
    for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_STREQ(RValue_GetStringText(array->GetItem(int32_t(i))), c.expect[i].c_str());
    EXPECT_EQ(RValue_GetKind(array->GetItem(int32_t(c.expect.size()))), kKindNumber);
    EXPECT_EQ(array->GetItem(int32_t(c.expect.size()))->val, 0);
    RValue_FreeIfManaged(&out.value);
  }
}

// An error deep in a recursion shows the innermost and the outermost frames of its call stack
// with one line for those left out between; debug_get_callstack(n) gives the innermost n alone,
// whatever the depth.
TEST_F(VMScriptsTest, DeepCallStacksShowTheirEndsAndCountTheRest) {
  int32_t id = -1;
  if (!Function_Find("debug_get_callstack", &id)) InitCallstackFunctions();
  Function_Find("debug_get_callstack", &id);
  symbols_.functions["debug_get_callstack"] = id;
  // rec(n) calls rec(n - 1) down to rec(0), which divides by zero (or, with argument1 set, gives
  // debug_get_callstack(argument1)); top is the outermost frame.
  const std::string recursion =
      ".function qvl_Script_top args=2\n push.v arg.$argument1$\n push.v arg.$argument0$\n call.i qvl_Script_rec argc=2\n"
      " ret.v\n"
      ".function qvl_Script_rec args=2\n push.v arg.$argument0$\n push.i.e 0\n conv.i.v\n set.v.v gt\n bf bottom\n"
      " push.v arg.$argument1$\n push.v arg.$argument0$\n push.i.e 1\n conv.i.v\n sub.v.v\n call.i qvl_Script_rec argc=2\n"
      " ret.v\n"
      "bottom:\n push.v arg.$argument1$\n push.i.e 0\n conv.i.v\n set.v.v gt\n bf divide\n"
      " push.v arg.$argument1$\n call.i debug_get_callstack argc=1\n ret.v\n"
      "divide:\n push.i.e 1\n push.i.e 0\n div.i.i\n ret.i\n";
  vmtest::AssembledScripts loaded;
  ASSERT_TRUE(loaded.Load(recursion, symbols_));
  const auto run = [&](int32_t frames, int32_t callstack, RValue* result) -> std::vector<std::string> {
    RValue args[2];
    RValue_InitReal(&args[0], frames - 2);  // top and rec(0) are frames too
    RValue_InitReal(&args[1], callstack);
    g_pCurrentArgs = args;
    g_CurrentArgCount = 2;
    std::vector<std::string> stack;
    try {
      Code_Execute(self_, self_, loaded.Code(0), result, 2);
    } catch (const TdQVLException& ex) {
      if (ex.Details() != nullptr) stack = ex.Details()->stacktrace;
    }
    g_pCurrentArgs = nullptr;
    g_CurrentArgCount = 0;
    return stack;
  };
  const struct {
    int32_t frames;
    const char* leftOut;  // "" when every frame is shown
  } cases[] = {
      {50, ""},
      {kShownInnerFrames + kShownOuterFrames, ""},
      {kShownInnerFrames + kShownOuterFrames + 1, "... 1 frame left out ..."},
      {20000, "... 19900 frames left out ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    RValue result;
    RValue_InitUndefined(&result);
    const std::vector<std::string> stack = run(c.frames, 0, &result);
    const bool gap = c.leftOut[0] != '\0';
    const int32_t shown = gap ? kShownInnerFrames + kShownOuterFrames : c.frames;
    ASSERT_EQ(int32_t(stack.size()), shown + (gap ? 1 : 0));
    EXPECT_EQ(stack.back(), "qvl_Script_top");
    for (int32_t i = 0; i + 1 < int32_t(stack.size()); ++i) {
      if (gap && i == kShownInnerFrames)
        EXPECT_EQ(stack[size_t(i)], c.leftOut);
      else
        EXPECT_EQ(stack[size_t(i)], "qvl_Script_rec") << i;
    }
  }
  // debug_get_callstack(n) at depth 20,000: the innermost n and the number 0.
  RValue result;
  RValue_InitUndefined(&result);
  EXPECT_TRUE(run(20000, 30, &result).empty());
  ASSERT_EQ(RValue_GetKind(&result), kKindArray);
  ASSERT_EQ(result.pRefArray->GetLength(), 31);
  for (int32_t i = 0; i < 30; ++i) EXPECT_STREQ(RValue_GetStringText(result.pRefArray->GetItem(i)), "qvl_Script_rec");
  EXPECT_EQ(result.pRefArray->GetItem(30)->val, 0);
  RValue_FreeIfManaged(&result);
}

// A bytecode entry that compiled code runs, and that runs from its start to its return without a
// handler, is no level of the call stack once it returned: the caller's activation is the innermost
// again, and the value came back.
TEST_F(VMScriptsTest, AnEntryRunFromCompiledCodeLeavesItsCallerInnermost) {
  int32_t id = -1;
  if (!Function_Find("debug_get_callstack", &id)) InitCallstackFunctions();
  if (!Function_Find("vs_native_frame", &id)) Function_Add("vs_native_frame", NativeFrame, 0, true);
  for (const char* name : {"debug_get_callstack", "vs_native_frame"}) {
    Function_Find(name, &id);
    symbols_.functions[name] = id;
  }
  vmtest::AssembledScripts loaded;
  g_loaded = &loaded;
  ASSERT_TRUE(loaded.Load(".function qvl_Script_a\n call.i vs_native_frame argc=0\n push.i 10\n conv.i.v\n"
                          " call.i debug_get_callstack argc=1\n ret.v\n"
                          ".function qvl_Script_b\n push.i 7\n conv.i.v\n ret.v\n",
                          symbols_));
  vmtest::Outcome out = Run(loaded, 0);
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(RValue_GetKind(&out.value), kKindArray);
  RefDynamicArrayOfRValue* array = out.value.pRefArray;
  ASSERT_EQ(array->GetLength(), 2);
  EXPECT_STREQ(RValue_GetStringText(array->GetItem(0)), "qvl_Script_a");
  EXPECT_EQ(array->GetItem(1)->val, 0);
  RValue_FreeIfManaged(&out.value);
  EXPECT_EQ(g_pCurrentVMFrame, nullptr);
  // The entry on its own hands its value out.
  RValue seven;
  RValue_InitUndefined(&seven);
  Code_Execute(self_, self_, loaded.Code(1), &seven, 0);
  EXPECT_EQ(RValue_GetKind(&seven), kKindNumber);
  EXPECT_EQ(seven.val, 7.0);
}

// Scope -13 above depth 0: a method called with a captured scope reads an argument of the
// enclosing function through its Locals struct's outer-scope link (member 0, then member 1, then
// the argument); a depth with no struct there is an error.
TEST_F(VMScriptsTest, EnclosingArgumentsAreReadThroughTheOuterScope) {
  symbols_.variables["vs_m"] = Variable_FindOrAddName("vs_m");
  symbols_.variables["vs_enc1"] = 0x102;  // argument 2, depth 1
  symbols_.variables["vs_enc2"] = 0x200;  // argument 0, depth 2
  auto newStruct = [] {
    TdObjectBase* o = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    GC_PushRoot(o);
    return o;
  };
  auto link = [](TdObjectBase* holder, int32_t member, TdObjectBase* object) {
    RValue* slot = holder->GetOrCreateSlot(member);
    slot->pObj = object;
    slot->flags = 0;
    slot->kind = kKindStruct;
  };
  TdObjectBase* scope = newStruct();
  TdObjectBase* frame = newStruct();
  TdObjectBase* arguments = newStruct();
  link(scope, 0, frame);
  link(frame, 1, arguments);
  RValue_InitReal(arguments->GetOrCreateSlot(2), 42);
  const struct {
    const char* variable;
    double expect;
    const char* error;
  } cases[] = {
      {"vs_enc1", 42, ""},
      {"vs_enc2", 0, "Variable scope -13 reaches an enclosing function (depth 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    vmtest::AssembledScripts loaded;
    ASSERT_TRUE(loaded.Load(std::string(".function qvl_Script_inner\n push.v outer.$") + c.variable + "$\n ret.v\n"
                            ".function qvl_Script_caller\n push.i.e -1\n conv.i.v\n push.v self.$vs_m$\n call.v argc=0\n ret.v\n",
                            symbols_));
    RValue* slot = self_->GetOrCreateSlot(symbols_.variables["vs_m"]);
    SetMethod(slot, 0, nullptr);
    auto* method = static_cast<CScriptRef*>(slot->pObj);
    method->m_scope.pObj = scope;
    method->m_scope.flags = 0;
    method->m_scope.kind = kKindStruct;
    const vmtest::Outcome out = Run(loaded, 1);
    if (c.error[0] != '\0') {
      EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
      continue;
    }
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(RValue_GetKind(&out.value), kKindNumber);
    EXPECT_EQ(out.value.val, c.expect);
  }
  GC_PopRoots(3);
}

// push.ds reads the strings an expression from the debugger came with; an index past them is an
// error, and without them every index is.
TEST_F(VMScriptsTest, DebuggerStringsArePushed) {
  const char* const sent[] = {"alpha", "beta", "gamma"};
  const struct {
    int32_t count;
    const char* expect;  // the string, or a part of the error
    bool error;
  } cases[] = {
      {3, "gamma", false},
      {2, "push.ds: string 2 is not one of the 2 strings the debugger sent", true},
      {0, "push.ds: string 2 is not one of the 0 strings the debugger sent", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    vmtest::AssembledScripts loaded;
    // "text" is string 2 of the game's table (after the game's name and "x").
    ASSERT_TRUE(loaded.Load(".function qvl_Script_ds\n push.ds \"text\"\n conv.ds.v\n ret.v\n", symbols_));
    VM_SetDebuggerStrings(c.count > 0 ? sent : nullptr, c.count);
    vmtest::Outcome out = Run(loaded, 0);
    VM_SetDebuggerStrings(nullptr, 0);
    if (c.error) {
      EXPECT_NE(out.error.find(c.expect), std::string::npos) << out.error;
      continue;
    }
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(RValue_GetKind(&out.value), kKindString);
    EXPECT_STREQ(RValue_GetStringText(&out.value), c.expect);
    RValue_FreeIfManaged(&out.value);
  }
}

// The debug loop (a debugger attached): a pending step stops at the first instruction whose test
// says so, which then runs through the breakpoint's pause; every 20,000 instructions the
// debugger's link is served when half a second has passed since it last was.
int g_stepTests = 0, g_stepPauses = 0, g_updates = 0;
int64_t g_fakeNow = 0;
bool g_stepping = false;
int32_t g_stepDepth = 0;
TEST_F(VMScriptsTest, TheDebugLoopStepsAndServesTheDebugger) {
  vmtest::AssembledScripts loaded;
  // 10,000 rounds of seven instructions.
  ASSERT_TRUE(loaded.Load(".function qvl_Script_count\n push.i 10000\ntop:\n push.i.e 1\n sub.i.i\n dup.i\n push.i.e 0\n"
                          " set.i.i gt\n bt top\n conv.i.v\n ret.v\n",
                          symbols_));
  g_stepTests = g_stepPauses = g_updates = 0;
  g_fakeNow = 0;
  g_VMDebuggerLastServed = 0;
  g_stepping = true;
  const CodeNeighbours savedCode = g_CodeNeighbours;
  g_CodeNeighbours.debuggerUpdate = [] { ++g_updates; };
  g_VMStepPending = true;
  g_VMDebugNeighbours.stepTest = [](int32_t, int32_t depth) {
    g_stepDepth = depth;
    return ++g_stepTests == 3;  // the third instruction stops
  };
  g_VMDebugNeighbours.endStep = [] { g_stepping = false; };  // the loop clears g_VMStepPending
  g_VMDebugNeighbours.clock = [] { return g_fakeNow += 400000; };  // 0.4 s a look
  g_VMBreakpointNeighbours.pause = [](VMFrame*) { ++g_stepPauses; };
  g_bVMDebuggerAttached = true;
  const vmtest::Outcome out = Run(loaded, 0);
  g_bVMDebuggerAttached = false;
  g_VMDebugNeighbours = {};
  g_VMBreakpointNeighbours = {};
  g_CodeNeighbours = savedCode;
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(RValue_GetKind(&out.value), kKindNumber);
  EXPECT_EQ(out.value.val, 0);
  EXPECT_EQ(g_stepTests, 3);
  EXPECT_EQ(g_stepPauses, 1);
  EXPECT_EQ(g_stepDepth, 1);
  // 70,003 instructions: three looks at the clock, 0.4 s apart; only the second finds more than
  // half a second since the link was last served (at 0), the third 0.4 s after that serving.
  EXPECT_EQ(g_updates, 1);
}

// The native stack where a builtin runs, by the argument it is given (the recursion level).
uintptr_t g_nativeDepth[32] = {};
void NoteNativeDepth(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  volatile char here = 0;
  const int32_t level = argc > 0 ? Code_GetArgInt32(args, 0) : 0;
  if (level >= 0 && level < 32) g_nativeDepth[level] = reinterpret_cast<uintptr_t>(&here);
  RValue_InitUndefined(result);
}

// Recursive bytecode stays inside one activation: fib(25) gives 75025, and a builtin called at
// recursion levels 10 and 20 runs at the same native stack depth.
TEST_F(VMScriptsTest, RecursionNeedsNoNativeStack) {
  UseBuiltin("vs_note_depth", NoteNativeDepth, 1);
  vmtest::AssembledScripts loaded;
  ASSERT_TRUE(loaded.Load(".function qvl_Script_fib args=1\n"
                          " push.v arg.$argument0$\n push.i.e 2\n conv.i.v\n set.v.v lt\n bf recurse\n"
                          " push.v arg.$argument0$\n ret.v\n"
                          "recurse:\n"
                          " push.v arg.$argument0$\n push.i.e 1\n conv.i.v\n sub.v.v\n call.i qvl_Script_fib argc=1\n"
                          " push.v arg.$argument0$\n push.i.e 2\n conv.i.v\n sub.v.v\n call.i qvl_Script_fib argc=1\n"
                          " add.v.v\n ret.v\n"
                          ".function qvl_Script_down args=1\n"
                          " push.v arg.$argument0$\n call.i vs_note_depth argc=1\n popz.v\n"
                          " push.v arg.$argument0$\n push.i.e 20\n conv.i.v\n set.v.v ge\n bt stop\n"
                          " push.v arg.$argument0$\n push.i.e 1\n conv.i.v\n add.v.v\n call.i qvl_Script_down argc=1\n ret.v\n"
                          "stop:\n push.v arg.$argument0$\n ret.v\n"
                          ".function qvl_Script_fib25\n push.i.e 25\n conv.i.v\n call.i qvl_Script_fib argc=1\n ret.v\n"
                          ".function qvl_Script_from0\n push.i.e 0\n conv.i.v\n call.i qvl_Script_down argc=1\n ret.v\n",
                          symbols_));
  vmtest::Outcome fib = Run(loaded, 2);
  ASSERT_EQ(fib.error, "");
  EXPECT_EQ(fib.value.val, 75025);
  vmtest::Outcome down = Run(loaded, 3);
  ASSERT_EQ(down.error, "");
  EXPECT_EQ(down.value.val, 20);
  ASSERT_NE(g_nativeDepth[10], 0u);
  EXPECT_EQ(g_nativeDepth[10], g_nativeDepth[20]);
}

// The block size a builtin sees at the bottom of a recursion (vs_note_block).
int32_t g_blockSize = 0;
void NoteBlock(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  g_blockSize = g_pCurrentVMFrame->stackSize;
  RValue_InitUndefined(result);
}

// 100,000 levels of a finite recursion return through every level, and the stack block they
// outgrew doubled each time (a block of 32 KB times a power of two; fixed steps would copy the
// whole stack each 16 KB). A script that calls itself without end stops with a script error naming
// it, raised or, with errors suppressed, ending the code; each level's argument (a copy of self's
// string) is given back either way and the stack block goes back to the pool.
TEST_F(VMScriptsTest, DeepRecursionGrowsTheStackAndRunawayRecursionStops) {
  UseBuiltin("vs_note_block", NoteBlock, 0);
  vmtest::AssembledScripts loaded;
  ASSERT_TRUE(loaded.Load(".function qvl_Script_depth args=1\n"
                          " push.v arg.$argument0$\n push.i.e 0\n conv.i.v\n set.v.v le\n bf deeper\n"
                          " call.i vs_note_block argc=0\n popz.v\n push.i.e 0\n conv.i.v\n ret.v\n"
                          "deeper:\n"
                          " push.v arg.$argument0$\n push.i.e 1\n conv.i.v\n sub.v.v\n call.i qvl_Script_depth argc=1\n"
                          " push.i.e 1\n conv.i.v\n add.v.v\n ret.v\n"
                          ".function qvl_Script_forever args=1\n"
                          " push.v self.$vs_text$\n call.i qvl_Script_forever argc=1\n ret.v\n"
                          ".function qvl_Script_deep\n push.i 100000\n conv.i.v\n call.i qvl_Script_depth argc=1\n ret.v\n"
                          ".function qvl_Script_runaway\n push.v self.$vs_text$\n call.i qvl_Script_forever argc=1\n ret.v\n",
                          symbols_));
  const int32_t blocks = VM_StackBlocksInUse();
  vmtest::Outcome deep = Run(loaded, 2);
  ASSERT_EQ(deep.error, "");
  EXPECT_EQ(deep.value.val, 100000);
  EXPECT_GT(g_blockSize, 100000 * int32_t(sizeof(VMCallRecord)));
  EXPECT_EQ(g_blockSize % kVMStackBlockBytes, 0);
  EXPECT_EQ(__builtin_popcount(uint32_t(g_blockSize / kVMStackBlockBytes)), 1) << g_blockSize;
  EXPECT_EQ(VM_StackBlocksInUse(), blocks);

  const int32_t held = HeldReferences();
  vmtest::Outcome runaway = Run(loaded, 3);
  EXPECT_NE(runaway.error.find("Stack overflow: qvl_Script_forever called "), std::string::npos) << runaway.error;
  EXPECT_NE(runaway.error.find("calls deep, past the VM stack's limit of 256 MB"), std::string::npos) << runaway.error;
  EXPECT_EQ(HeldReferences(), held);
  g_bErrorsSuppressed = true;
  g_bErrorHappened = false;
  vmtest::Outcome quiet = Run(loaded, 3);
  g_bErrorsSuppressed = false;
  EXPECT_EQ(quiet.error, "");
  EXPECT_TRUE(g_bErrorHappened);
  RValue_FreeIfManaged(&quiet.value);
  EXPECT_EQ(HeldReferences(), held);
  EXPECT_EQ(VM_StackBlocksInUse(), blocks);
  // The interpreter runs on as before.
  vmtest::Outcome again = Run(loaded, 2);
  EXPECT_EQ(again.value.val, 100000);
}

// A narrow ret in a callee hands its caller a 16-byte value: int32 and int64 items as numbers (so
// the loose comparison finds them equal to the number 7), a bool as a bool.
TEST_F(VMScriptsTest, NarrowReturnsReachTheCallerAsValues) {
  const struct {
    const char* push;
    const char* type;
    uint32_t kind;
  } cases[] = {
      {" push.i 7\n", "i", kKindNumber}, {" push.i.e 7\n", "i", kKindNumber}, {" push.l 7\n", "l", kKindNumber},
      {" push.d 7.0\n", "d", kKindNumber}, {" push.f 7.0\n", "f", kKindNumber}, {" push.b true\n", "b", kKindBool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.push) + " ret." + c.type);
    vmtest::AssembledScripts loaded;
    ASSERT_TRUE(loaded.Load(std::string(".function qvl_Script_caller\n call.i qvl_Script_narrow argc=0\n ret.v\n"
                                        ".function qvl_Script_loose\n call.i qvl_Script_narrow argc=0\n"
                                        " push.d 7.0\n conv.d.v\n set.v.v jseq\n conv.b.v\n ret.v\n"
                                        ".function qvl_Script_narrow\n") +
                                c.push + " ret." + c.type + "\n",
                            symbols_));
    vmtest::Outcome out = Run(loaded, 0);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(RValue_GetKind(&out.value), c.kind);
    EXPECT_EQ(out.value.val, c.kind == kKindBool ? 1.0 : 7.0);
    if (c.kind == kKindNumber) {
      vmtest::Outcome loose = Run(loaded, 1);
      ASSERT_EQ(loose.error, "");
      EXPECT_EQ(loose.value.val, 1.0);
    }
  }
}

// A with-block over a value below the literal -9, pushed in either form (push.i.e -9, push.i -9),
// runs its body with the struct the value holds as self; an undefined value skips the body.
TEST_F(VMScriptsTest, WithBlocksTakeTheValueBelowEitherFormOfMinusNine) {
  symbols_.variables["vs_target"] = Variable_FindOrAddName("vs_target");
  TdObjectBase* target = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  GC_PushRoot(target);
  RValue* const slot = self_->GetOrCreateSlot(symbols_.variables["vs_target"]);
  slot->pObj = target;
  slot->flags = 0;
  slot->kind = kKindStruct;
  const int32_t n = symbols_.variables["vs_n"];
  for (const char* minusNine : {" push.i.e -9\n", " push.i -9\n"}) {
    for (const bool undefined : {false, true}) {
      SCOPED_TRACE(std::string(minusNine) + (undefined ? "over undefined" : "over a struct"));
      RValue_InitReal(target->GetOrCreateSlot(n), 0);
      RValue_InitReal(self_->GetOrCreateSlot(n), 0);
      vmtest::AssembledScripts loaded;
      ASSERT_TRUE(loaded.Load(std::string(".function qvl_Script_with\n") +
                                  (undefined ? " push.v arg.$argument2$\n" : " push.v self.$vs_target$\n") + minusNine +
                                  " pushenv p\nb:\n push.i.e 3\n conv.i.v\n pop.v.v self.$vs_n$\np:\n popenv b\n"
                                  " push.i.e 1\n conv.i.v\n ret.v\n",
                              symbols_));
      vmtest::Outcome out = Run(loaded, 0);
      ASSERT_EQ(out.error, "");
      EXPECT_EQ(out.value.val, 1.0);
      EXPECT_EQ(target->GetOrCreateSlot(n)->val, undefined ? 0.0 : 3.0);
      EXPECT_EQ(self_->GetOrCreateSlot(n)->val, 0.0);
    }
  }
  RValue_InitUndefined(self_->GetOrCreateSlot(symbols_.variables["vs_target"]));
  GC_PopRoots(1);
}

// A branch whose target is the end of the code block ends the code there: an in-VM callee gives 0
// as when it runs off the end, the outermost code leaves the result untouched; the branch not
// taken goes on as usual.
TEST_F(VMScriptsTest, BranchesToTheBlocksEndEndTheCode) {
  vmtest::AssembledScripts nested;
  ASSERT_TRUE(nested.Load(".function qvl_Script_both\n"
                          " push.i.e 1\n conv.i.v\n call.i qvl_Script_tail argc=1\n"
                          " push.i.e 0\n conv.i.v\n call.i qvl_Script_tail argc=1\n add.v.v\n"
                          " push.i.e 3\n conv.i.v\n call.i qvl_Script_tail argc=1\n add.v.v\n ret.v\n"
                          ".function qvl_Script_tail args=1\n"
                          " push.v arg.$argument0$\n push.i.e 0\n conv.i.v\n set.v.v gt\n bt out\n"
                          " push.i.e 5\n conv.i.v\n ret.v\n"
                          "out:\n",
                          symbols_));
  const vmtest::Outcome both = Run(nested, 0);
  ASSERT_EQ(both.error, "");
  EXPECT_EQ(both.value.val, 5);
  vmtest::AssembledScripts outer;
  ASSERT_TRUE(outer.Load(".function qvl_Script_jumps\n push.i.e 1\n bt out\n push.i.e 5\n conv.i.v\n ret.v\n"
                         "out:\n",
                         symbols_));
  const vmtest::Outcome jumps = Run(outer, 0);
  ASSERT_EQ(jumps.error, "");
  EXPECT_EQ(RValue_GetKind(&jumps.value), uint32_t(kKindUndefined));
}

RValue* CompiledNine(TdObjectBase*, TdObjectBase*, RValue* result, int32_t argc, RValue**) {
  RValue_InitReal(result, 9 + argc);
  return result;
}

// Methods cross both ways: compiled code's new of a bytecode constructor builds the struct, and
// bytecode calls a method whose code is a compiled function.
TEST_F(VMScriptsTest, ConstructorsAndMethodsCrossBetweenCompiledCodeAndBytecode) {
  int32_t id = -1;
  if (!Function_Find("@@try_hook@@", &id)) InitStructFunctions();
  ASSERT_TRUE(Function_Find("@@NewQVLObject@@", &id));
  symbols_.variables["vs_m"] = Variable_FindOrAddName("vs_m");
  vmtest::AssembledScripts loaded;
  loaded.MarkConstructor("qvl_Script_make");
  ASSERT_TRUE(loaded.Load(".function qvl_Script_make args=1\n push.v arg.$argument0$\n pop.v.v self.$vs_n$\n exit.i\n"
                          ".function qvl_Script_caller\n push.i.e 1\n conv.i.v\n push.i.e -1\n conv.i.v\n"
                          " push.v self.$vs_m$\n call.v argc=1\n ret.v\n",
                          symbols_));
  RValue args[2];
  SetMethod(&args[0], 0, nullptr);
  args[0].pObj->m_flags |= kObjFlagConstructor;
  GC_PushRoot(args[0].pObj);
  RValue_InitReal(&args[1], 3);
  RValue made;
  RValue_InitUndefined(&made);
  Function_Record(id)->routine(&made, reinterpret_cast<CInstance*>(self_), reinterpret_cast<CInstance*>(self_), 2, args);
  GC_PopRoots(1);
  ASSERT_EQ(RValue_GetKind(&made), kKindStruct);
  ASSERT_NE(made.pObj, self_);
  const RValue* n = made.pObj->GetSlot(symbols_.variables["vs_n"]);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->val, 3);

  RValue* slot = self_->GetOrCreateSlot(symbols_.variables["vs_m"]);
  RValue_FreeIfManaged(slot);
  auto* method = new CScriptRef();
  method->m_compiled = CompiledNine;
  slot->pObj = method;
  slot->flags = 0;
  slot->kind = kKindStruct;
  const vmtest::Outcome out = Run(loaded, 1);
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(RValue_GetKind(&out.value), kKindNumber);
  EXPECT_EQ(out.value.val, 10);
}

// Three objects a with-block over "object 0" visits (the instance lists' stand-in).
TdObjectBase* g_withObjects[3] = {};

// An error inside a with-block over three objects (its record in the list form, 40 bytes) releases
// the items below the record and those of the calling level: self's string is held once again.
TEST_F(VMScriptsTest, AnErrorInsideAListFormWithBlockReleasesTheItemsBelowIt) {
  const CodeNeighbours saved = g_CodeNeighbours;
  g_CodeNeighbours.objectExists = [](int32_t) { return true; };
  g_CodeNeighbours.forEachInstanceOfObject = [](int32_t, InstanceVisitor visit, void* user) {
    for (TdObjectBase* o : g_withObjects) visit(o, user);
  };
  g_CodeNeighbours.forEachChangedObjectInstance = [](InstanceVisitor, void*) {};
  g_CodeNeighbours.forEachActivationChangeInstance = [](InstanceVisitor, void*) {};
  g_CodeNeighbours.instanceFlags = [](const TdObjectBase*) { return uint32_t(0); };
  for (TdObjectBase*& o : g_withObjects) {
    o = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    GC_PushRoot(o);
  }
  vmtest::AssembledScripts loaded;
  ASSERT_TRUE(loaded.Load(".function qvl_Script_outer\n push.v self.$vs_text$\n call.i qvl_Script_inner argc=0\n popz.v\n"
                          " popz.v\n push.i.e 1\n conv.i.v\n ret.v\n"
                          ".function qvl_Script_inner\n push.v self.$vs_text$\n push.i.e 0\n pushenv p\nb:\n"
                          " push.s \"x\"\n conv.s.d\n popz.d\np:\n popenv b\n ret.v\n",
                          symbols_));
  const vmtest::Outcome out = Run(loaded, 0);
  EXPECT_NE(out.error.find("unable to convert string \"x\" to float"), std::string::npos) << out.error;
  EXPECT_EQ(HeldReferences(), 1);
  GC_PopRoots(3);
  g_CodeNeighbours = saved;
}

// In-VM script calls are profiler blocks of kind 1 with the callee's code index, closed by their
// returns, by running off the end and by an error's unwinding alike.
std::vector<std::pair<uint32_t, uint32_t>> g_blocks;
int g_blockEnds = 0;
TEST_F(VMScriptsTest, InVMCallsAreProfilerBlocks) {
  vmtest::AssembledScripts loaded;
  // The leaf is last in the block: it runs off the block's end.
  ASSERT_TRUE(loaded.Load(".function qvl_Script_failing\n push.s \"x\"\n conv.s.d\n conv.d.v\n ret.v\n"
                          ".function qvl_Script_caller\n call.i qvl_Script_leaf argc=0\n popz.v\n"
                          " call.i qvl_Script_leaf argc=0\n popz.v\n call.i qvl_Script_failing argc=0\n ret.v\n"
                          ".function qvl_Script_leaf\n push.i.e 1\n popz.i\n",
                          symbols_));
  loaded.Code(2)->m_codeIndex = 40;
  loaded.Code(0)->m_codeIndex = 41;
  g_blocks.clear();
  g_blockEnds = 0;
  const DebugMarks saved = g_DebugMarks;
  g_DebugMarks.collecting = true;
  g_DebugMarks.begin = [](uint32_t kind, uint32_t id) { g_blocks.emplace_back(kind, id); };
  g_DebugMarks.end = [] { ++g_blockEnds; };
  const vmtest::Outcome out = Run(loaded, 1);
  g_DebugMarks = saved;
  EXPECT_NE(out.error.find("unable to convert string"), std::string::npos) << out.error;
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  for (const auto& b : g_blocks)
    if (b.first == 1 && (b.second == 40 || b.second == 41)) calls.push_back(b);
  const std::vector<std::pair<uint32_t, uint32_t>> expect = {{1, 40}, {1, 40}, {1, 41}};
  EXPECT_EQ(calls, expect);
  EXPECT_EQ(g_blockEnds, int(g_blocks.size()));
}

// Builtins on the running code's Locals struct: vs_drop_local(name) removes the member as
// variable_struct_remove does, vs_read_local(name) gives the number the struct holds under the name.
void DropLocal(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue target;
  target.pObj = g_pCurrentVMFrame->locals;
  target.flags = 0;
  target.kind = kKindStruct;
  if (target.pObj != nullptr) Variable_Struct_Remove(target.pObj, target.pObj, &target, &args[0]);
  RValue_InitUndefined(result);
}

void ReadLocal(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  TdObjectBase* locals = g_pCurrentVMFrame->locals;
  const RValue* held = locals != nullptr ? locals->GetSlot(Variable_FindOrAddName(Code_GetArgString(args, 0))) : nullptr;
  if (held != nullptr && RValue_GetKind(held) == kKindNumber)
    RValue_InitReal(result, held->val);
  else
    RValue_InitUndefined(result);
}

// vs_write_x(value) writes the local x of the running code by name, as a debugger's paused frame
// write does.
void WriteX(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  TdObjectBase* locals = VM_FrameLocals(g_pCurrentVMFrame);
  RValue* slot = locals->GetOrCreateSlot(Variable_FindOrAddName("x"));
  RValue_FreeIfManaged(slot);
  RValue_InitReal(slot, args[0].val);
  RValue_InitUndefined(result);
}

// The loop keeps the value slots of the locals it reads and writes: a local written by name
// between the loop's reads is read back, a local removed from the
// Locals struct and written again is the struct's new member for the loop and for name look-ups
// alike, a local removed and then read is an error, and calls whose Locals structs come and go
// between the caller's reads (recursion, one callee after another) leave every level its own, the
// same loop run at every level of a recursion, before and after each call, included.
TEST_F(VMScriptsTest, TheLoopsLocalsAreTheLocalsStructsMembers) {
  int32_t drop = -1, read = -1;
  if (!Function_Find("vs_drop_local", &drop)) Function_Add("vs_drop_local", DropLocal, 1, true);
  if (!Function_Find("vs_read_local", &read)) Function_Add("vs_read_local", ReadLocal, 1, true);
  Function_Find("vs_drop_local", &drop);
  Function_Find("vs_read_local", &read);
  int32_t write = -1;
  if (!Function_Find("vs_write_x", &write)) Function_Add("vs_write_x", WriteX, 1, true);
  Function_Find("vs_write_x", &write);
  symbols_.functions["vs_write_x"] = write;
  symbols_.functions["vs_drop_local"] = drop;
  symbols_.functions["vs_read_local"] = read;
  for (const char* name : {"x", "vs_s", "vs_i", "vs_n"}) symbols_.variables[name] = Variable_FindOrAddName(name);
  const std::string x = " push.s \"x\"\n conv.s.v\n";
  vmtest::AssembledScripts loaded;
  ASSERT_TRUE(loaded.Load(
      ".function qvl_Script_dropped\n"
      " push.i.e 1\n conv.i.v\n pop.v.v local.$x$\n push.l.v $x$\n popz.v\n" + x +
          " call.i vs_drop_local argc=1\n popz.v\n"
          " push.i.e 2\n conv.i.v\n pop.v.v local.$x$\n push.l.v $x$\n push.l.v $x$\n push.i.e 3\n conv.i.v\n"
          " add.v.v\n pop.v.v local.$x$\n" + x + " call.i vs_read_local argc=1\n add.v.v\n ret.v\n"
      ".function qvl_Script_dropThenRead\n"
      " push.i.e 1\n conv.i.v\n pop.v.v local.$x$\n push.l.v $x$\n popz.v\n" + x +
          " call.i vs_drop_local argc=1\n popz.v\n push.l.v $x$\n ret.v\n"
      ".function qvl_Script_depth args=1\n"
      " push.v arg.$argument0$\n pop.v.v local.$vs_s$\n"
      " push.v arg.$argument0$\n push.i.e 0\n conv.i.v\n set.v.v gt\n bf leaf\n"
      " push.l.v $vs_s$\n push.v arg.$argument0$\n push.i.e 1\n conv.i.v\n sub.v.v\n call.i qvl_Script_depth argc=1\n"
      " add.v.v\n pop.v.v local.$vs_s$\n"
      "leaf:\n push.l.v $vs_s$\n ret.v\n"
      ".function qvl_Script_loop\n"
      " push.i.e 0\n conv.i.v\n pop.v.v local.$vs_s$\n push.i.e 0\n conv.i.v\n pop.v.v local.$vs_i$\n"
      "top:\n push.l.v $vs_i$\n push.i.e 6\n conv.i.v\n set.v.v lt\n bf done\n"
      " push.l.v $vs_s$\n push.l.v $vs_i$\n call.i qvl_Script_depth argc=1\n add.v.v\n pop.v.v local.$vs_s$\n"
      " push.l.v $vs_i$\n call.i qvl_Script_depth argc=1\n popz.v\n"
      " push.l.v $vs_i$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v local.$vs_i$\n b top\n"
      "done:\n push.l.v $vs_s$\n ret.v\n"
      ".function qvl_Script_written\n"
      " push.i.e 1\n conv.i.v\n pop.v.v local.$x$\n push.l.v $x$\n popz.v\n"
      " push.i.e 5\n conv.i.v\n call.i vs_write_x argc=1\n popz.v\n"
      " push.l.v $x$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v local.$x$\n push.l.v $x$\n ret.v\n"
      // s gets 0 + 1 + 2 from the loop, then while n > 0: n - 1, the level below's s, and the
      // loop's 3 again: 3, 9, 21, 45, 93 for n = 0 to 4
      ".function qvl_Script_levels args=1\n"
      " push.i.e 0\n conv.i.v\n pop.v.v local.$vs_s$\n push.v arg.$argument0$\n pop.v.v local.$vs_n$\n"
      "l_again:\n push.i.e 0\n conv.i.v\n pop.v.v local.$vs_i$\n"
      "l_top:\n push.l.v $vs_i$\n push.i.e 3\n conv.i.v\n set.v.v lt\n bf l_done\n"
      " push.l.v $vs_s$\n push.l.v $vs_i$\n add.v.v\n pop.v.v local.$vs_s$\n"
      " push.l.v $vs_i$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v local.$vs_i$\n b l_top\n"
      "l_done:\n push.l.v $vs_n$\n push.i.e 0\n conv.i.v\n set.v.v gt\n bf l_leaf\n"
      " push.l.v $vs_n$\n push.i.e 1\n conv.i.v\n sub.v.v\n pop.v.v local.$vs_n$\n"
      " push.l.v $vs_s$\n push.l.v $vs_n$\n call.i qvl_Script_levels argc=1\n add.v.v\n pop.v.v local.$vs_s$\n b l_again\n"
      "l_leaf:\n push.l.v $vs_s$\n ret.v\n"
      ".function qvl_Script_levels4\n push.i.e 4\n conv.i.v\n call.i qvl_Script_levels argc=1\n ret.v\n",
      symbols_));
  vmtest::Outcome dropped = Run(loaded, 0);
  ASSERT_EQ(dropped.error, "");
  EXPECT_EQ(dropped.value.val, 7);  // x read as 2 by the loop, then 2 + 3 read through the struct
  EXPECT_NE(Run(loaded, 1).error.find("not set before reading"), std::string::npos);
  vmtest::Outcome loop = Run(loaded, 3);
  ASSERT_EQ(loop.error, "");
  EXPECT_EQ(loop.value.val, 35);  // the sums n(n+1)/2 for n = 0..5 added
  vmtest::Outcome written = Run(loaded, 4);
  ASSERT_EQ(written.error, "");
  EXPECT_EQ(written.value.val, 6);
  vmtest::Outcome levels = Run(loaded, 6);
  ASSERT_EQ(levels.error, "");
  EXPECT_EQ(levels.value.val, 93);
}

// The fast loop's in-place forms against the handlers (the debug loop runs every instruction
// through its handler): an in-VM callee's ret.v of each kind of value, dup.v of a pair with and
// without references, and argument reads that switch between ids within one activation give the
// same value, or the same error, in both loops, and leave self's string with one reference.
TEST_F(VMScriptsTest, FastFormsMatchTheHandlers) {
  const std::string callee =
      ".function qvl_Script_number args=1\n push.v arg.$argument0$\n push.i.e 1\n conv.i.v\n add.v.v\n ret.v\n"
      ".function qvl_Script_text\n push.v self.$vs_text$\n ret.v\n"
      ".function qvl_Script_missing args=2\n push.v arg.$argument1$\n ret.v\n"
      ".function qvl_Script_args args=3\n push.v arg.$argument1$\n push.i.e 10\n conv.i.v\n mul.v.v\n"
      " push.v arg.$argument0$\n add.v.v\n push.v arg.$argument2$\n add.v.v\n push.v arg.$argument1$\n sub.v.v\n ret.v\n";
  const struct {
    const char* what;
    const char* body;  // the first script, which leaves one value to return
    double number;     // its number when it gives one
    const char* text;  // or its text, or the error's (when error is set)
    bool error;
  } cases[] = {
      {"a number returned", " push.i.e 4\n conv.i.v\n call.i qvl_Script_number argc=1\n", 5, nullptr, false},
      {"a string returned", " call.i qvl_Script_text argc=0\n", 0, "held", false},
      {"a string returned and added", " call.i qvl_Script_text argc=0\n push.s \"text\"\n conv.s.v\n add.v.v\n", 0,
       "heldtext", false},
      {"an argument not passed returned", " push.i.e 4\n conv.i.v\n call.i qvl_Script_missing argc=1\n", 0, nullptr,
       false},
      {"a return in a loop of calls",
       " push.i.e 0\n conv.i.v\n push.i.e 1\n conv.i.v\n call.i qvl_Script_number argc=1\n add.v.v\n"
       " push.i.e 2\n conv.i.v\n call.i qvl_Script_number argc=1\n add.v.v\n",
       5, nullptr, false},
      {"arguments read by turns",
       " push.i.e 3\n conv.i.v\n push.i.e 2\n conv.i.v\n push.i.e 1\n conv.i.v\n call.i qvl_Script_args argc=3\n",
       22, nullptr, false},
      {"a pair of numbers", " push.i.e 2\n conv.i.v\n push.i.e 3\n conv.i.v\n dup.v low=1\n mul.v.v\n popz.v\n sub.v.v\n",
       -1, nullptr, false},
      {"a pair with a string",
       " push.v self.$vs_text$\n push.i.e 3\n conv.i.v\n dup.v low=1\n popz.v\n popz.v\n popz.v\n", 0, "held", false},
      {"a pair of strings", " push.v self.$vs_text$\n push.v self.$vs_text$\n dup.v low=1\n add.v.v\n popz.v\n add.v.v\n",
       0, "heldheld", false},
      {"an error returned into", " call.i qvl_Script_text argc=0\n push.i.e 1\n conv.i.v\n sub.v.v\n", 0,
       "unable to convert string \"held\"", true},
      // dup.v of a pair, an operator on the copies and the drop of its result, as one step
      {"operators on a copied pair dropped",
       " push.i.e 2\n conv.i.v\n push.i.e 3\n conv.i.v\n dup.v low=1\n add.v.v\n popz.v\n dup.v low=1\n sub.v.v\n"
       " popz.v\n dup.v low=1\n mul.v.v\n popz.v\n dup.v low=1\n set.v.v lt\n popz.b\n dup.v low=1\n set.v.v ge\n"
       " popz.i\n sub.v.v\n",
       -1, nullptr, false},
      {"operators on a copied pair of strings dropped",
       " push.v self.$vs_text$\n push.v self.$vs_text$\n dup.v low=1\n add.v.v\n popz.v\n dup.v low=1\n set.v.v eq\n"
       " popz.b\n dup.v low=1\n set.v.v lt\n popz.i\n add.v.v\n",
       0, "heldheld", false},
      {"the same operator on a copied pair dropped again and again",
       " push.i.e 2\n conv.i.v\n push.i.e 3\n conv.i.v\n dup.v low=1\n add.v.v\n popz.v\n dup.v low=1\n add.v.v\n"
       " popz.v\n dup.v low=1\n mul.v.v\n popz.v\n dup.v low=1\n mul.v.v\n popz.v\n dup.v low=1\n set.v.v lt\n"
       " popz.b\n dup.v low=1\n set.v.v ge\n popz.i\n dup.v low=1\n set.v.v eq\n popz.b\n sub.v.v\n",
       -1, nullptr, false},
      {"a string repeated", " push.i.e 3\n conv.i.v\n push.v self.$vs_text$\n mul.v.v\n", 0, "heldheldheld", false},
      {"a string repeated no times", " push.i.e -2\n conv.i.v\n push.v self.$vs_text$\n mul.v.v\n", 0, "", false},
      {"a string repeated past the longest text",
       " push.i 600000000\n conv.i.v\n push.v self.$vs_text$\n mul.v.v\n", 0, "string of 2400000000 bytes is too long",
       true},
      {"a string repeated on a copied pair dropped",
       " push.i.e 2\n conv.i.v\n push.v self.$vs_text$\n dup.v low=1\n mul.v.v\n popz.v\n dup.v low=1\n mul.v.v\n"
       " popz.v\n mul.v.v\n",
       0, "heldheld", false},
      {"a string repeated past the longest text on a copied pair dropped",
       " push.i 600000000\n conv.i.v\n push.v self.$vs_text$\n dup.v low=1\n mul.v.v\n popz.v\n popz.v\n popz.v\n"
       " push.i.e 1\n conv.i.v\n",
       0, "string of 2400000000 bytes is too long", true},
      {"strings added on a copied pair dropped again",
       " push.v self.$vs_text$\n push.s \"text\"\n conv.s.v\n dup.v low=1\n add.v.v\n popz.v\n dup.v low=1\n add.v.v\n"
       " popz.v\n add.v.v\n",
       0, "heldtext", false},
      {"an operator on a copied pair with a string dropped",
       " push.v self.$vs_text$\n push.i.e 1\n conv.i.v\n dup.v low=1\n sub.v.v\n popz.v\n popz.v\n", 0,
       "unable to convert string \"held\"", true},
      // runs over locals: a comparison with a constant and its branch on true or on false, a local
      // with a constant added or taken away, two locals into a third
      {"local runs counting down",
       " push.i.e 10\n conv.i.v\n pop.v.v local.$vs_i$\n push.i.e 0\n conv.i.v\n pop.v.v local.$vs_s$\n"
       "top:\n push.l.v $vs_i$\n push.i.e 0\n conv.i.v\n set.v.v le\n bt done\n"
       " push.l.v $vs_s$\n push.l.v $vs_i$\n add.v.v\n pop.v.v local.$vs_s$\n"
       " push.l.v $vs_i$\n push.i.e 1\n conv.i.v\n sub.v.v\n pop.v.v local.$vs_i$\n b top\n"
       "done:\n push.l.v $vs_s$\n",
       55, nullptr, false},
      {"local runs multiplying",
       " push.i.e 1\n conv.i.v\n pop.v.v local.$vs_s$\n push.i.e 5\n conv.i.v\n pop.v.v local.$vs_i$\n"
       "top:\n push.l.v $vs_i$\n push.i 0\n conv.i.v\n set.v.v gt\n bf done\n"
       " push.l.v $vs_s$\n push.l.v $vs_i$\n mul.v.v\n pop.v.v local.$vs_s$\n"
       " push.l.v $vs_i$\n push.i 100001\n conv.i.v\n add.v.v\n pop.v.v local.$vs_i$\n"
       " push.l.v $vs_i$\n push.i 100002\n conv.i.v\n sub.v.v\n pop.v.v local.$vs_i$\n b top\n"
       "done:\n push.l.v $vs_s$\n push.l.v $vs_i$\n sub.v.v\n pop.v.v local.$vs_x$\n push.l.v $vs_x$\n",
       120, nullptr, false},
      {"local runs of two locals ending loops",
       " push.i.e 5\n conv.i.v\n pop.v.v local.$vs_i$\n push.i.e 0\n conv.i.v\n pop.v.v local.$vs_s$\n"
       "a_top:\n push.l.v $vs_i$\n push.i.e 0\n conv.i.v\n set.v.v gt\n bf a_done\n"
       " push.l.v $vs_i$\n push.i.e 1\n conv.i.v\n sub.v.v\n pop.v.v local.$vs_i$\n"
       " push.l.v $vs_s$\n push.l.v $vs_i$\n add.v.v\n pop.v.v local.$vs_s$\n b a_top\n"
       "a_done:\n push.i.e 3\n conv.i.v\n pop.v.v local.$vs_i$\n push.i.e 2\n conv.i.v\n pop.v.v local.$vs_x$\n"
       "m_top:\n push.l.v $vs_i$\n push.i.e 0\n conv.i.v\n set.v.v gt\n bf m_done\n"
       " push.l.v $vs_i$\n push.i.e 1\n conv.i.v\n sub.v.v\n pop.v.v local.$vs_i$\n"
       " push.l.v $vs_x$\n push.l.v $vs_x$\n mul.v.v\n pop.v.v local.$vs_x$\n b m_top\n"
       "m_done:\n push.i.e 4\n conv.i.v\n pop.v.v local.$vs_i$\n"
       "s_top:\n push.l.v $vs_i$\n push.i.e 0\n conv.i.v\n set.v.v gt\n bf s_done\n"
       " push.l.v $vs_s$\n push.l.v $vs_i$\n sub.v.v\n pop.v.v local.$vs_s$\n"
       " push.l.v $vs_i$\n push.i.e 1\n conv.i.v\n sub.v.v\n pop.v.v local.$vs_i$\n b s_top\n"
       "s_done:\n push.l.v $vs_s$\n push.l.v $vs_x$\n add.v.v\n",
       10 - 10 + 256, nullptr, false},
      {"local runs into a local holding a string",
       " push.s \"text\"\n conv.s.v\n pop.v.v local.$vs_s$\n push.v self.$vs_text$\n pop.v.v local.$vs_x$\n"
       " push.l.v $vs_s$\n push.l.v $vs_x$\n add.v.v\n pop.v.v local.$vs_s$\n"
       " push.l.v $vs_s$\n push.l.v $vs_x$\n add.v.v\n pop.v.v local.$vs_s$\n push.l.v $vs_s$\n",
       0, "textheldheld", false},
      {"a comparison of a pair and its branch",
       " push.i.e 2\n conv.i.v\n push.i.e 3\n conv.i.v\n set.v.v ge\n bt wrong\n push.i.e 4\n conv.i.v\n"
       " push.i.e 4\n conv.i.v\n set.v.v eq\n bf wrong\n push.i.e 7\n conv.i.v\n b out\n"
       "wrong:\n push.i.e 8\n conv.i.v\nout:\n",
       7, nullptr, false},
  };
  for (const char* name : {"vs_s", "vs_i", "vs_x"}) symbols_.variables[name] = Variable_FindOrAddName(name);
  const bool attached = g_bVMDebuggerAttached;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vmtest::AssembledScripts scripts;
    ASSERT_TRUE(scripts.Load(std::string(".function qvl_Script_caller\n") + c.body + " ret.v\n" + callee, symbols_));
    for (const bool debugLoop : {false, true}) {
      SCOPED_TRACE(debugLoop ? "debug loop" : "fast loop");
      g_bVMDebuggerAttached = debugLoop;
      vmtest::Outcome out = Run(scripts, 0);
      g_bVMDebuggerAttached = attached;
      if (c.error) {
        EXPECT_NE(out.error.find(c.text), std::string::npos) << out.error;
      } else if (c.text != nullptr) {
        ASSERT_EQ(out.error, "");
        ASSERT_EQ(RValue_GetKind(&out.value), kKindString);
        EXPECT_STREQ(RValue_GetStringText(&out.value), c.text);
      } else if (std::strcmp(c.what, "an argument not passed returned") == 0) {
        ASSERT_EQ(out.error, "");
        EXPECT_EQ(RValue_GetKind(&out.value), kKindUndefined);
      } else {
        ASSERT_EQ(out.error, "");
        ASSERT_EQ(RValue_GetKind(&out.value), kKindNumber);
        EXPECT_EQ(out.value.val, c.number);
      }
      RValue_FreeIfManaged(&out.value);
      EXPECT_EQ(HeldReferences(), 1);
    }
  }
}

int g_localLoopPumps = 0;
// A loop of local runs, its last statement going back through b: each round's conditional branch
// and jump back count, and every 4,096th branch drains the window messages, in both loops.
TEST_F(VMScriptsTest, LocalLoopsCountTheirBranches) {
  for (const char* name : {"vs_i"}) symbols_.variables[name] = Variable_FindOrAddName(name);
  vmtest::AssembledScripts scripts;
  ASSERT_TRUE(scripts.Load(".function qvl_Script_loop\n push.i.e 0\n conv.i.v\n pop.v.v local.$vs_i$\n"
                           "top:\n push.l.v $vs_i$\n push.i 10000\n conv.i.v\n set.v.v lt\n bf done\n"
                           " push.l.v $vs_i$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v local.$vs_i$\n b top\n"
                           "done:\n push.l.v $vs_i$\n ret.v\n",
                           symbols_));
  const bool attached = g_bVMDebuggerAttached;
  void (*const pump)() = g_VMProcessMessages;
  for (const bool debugLoop : {false, true}) {
    SCOPED_TRACE(debugLoop ? "debug loop" : "fast loop");
    g_bVMDebuggerAttached = debugLoop;
    g_VMProcessMessages = [] { ++g_localLoopPumps; };
    g_VMBranchCount = 0;
    g_localLoopPumps = 0;
    vmtest::Outcome out = Run(scripts, 0);
    g_VMProcessMessages = pump;
    g_bVMDebuggerAttached = attached;
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.value.val, 10000);
    EXPECT_EQ(g_VMBranchCount, 20001u);  // 10,001 conditional branches and 10,000 jumps back
    EXPECT_EQ(g_localLoopPumps, 4);      // at branches 4,096, 8,192, 12,288 and 16,384
  }
}

// A comparison and its branch on true or on false, of a pair of numbers and of a local against a
// constant: taken exactly when the comparison's truth (epsilon, NaN and infinity rules included)
// matches the branch's sense, in both loops.
TEST_F(VMScriptsTest, ComparisonBranchesFollowTheComparison) {
  symbols_.variables["vs_i"] = Variable_FindOrAddName("vs_i");
  const char* const kinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
  const double nan = std::nan(""), inf = HUGE_VAL;
  const double lefts[] = {1, 2, 0.5, 1 + 1e-7, 1 - 1e-7, 1.5, nan, inf, -inf};
  const double rights[] = {1, 2, -1};  // the local run's constants are int32s
  const std::vector<std::pair<double, double>> pairs = {{nan, nan}, {inf, inf}, {-inf, inf}, {1, nan}, {inf, 1e308}};
  const auto text = [](double d) {
    char buffer[40];
    std::snprintf(buffer, sizeof(buffer), "%.17g", d);
    return std::string(buffer);
  };
  // The branch to `label` and the two ends: 2 when it was taken, else 1.
  const auto ends = [](const std::string& branch, const char* label) {
    return branch + " " + label + "\n push.i.e 1\n conv.i.v\n ret.v\n" + label + ":\n push.i.e 2\n conv.i.v\n ret.v\n";
  };
  const bool attached = g_bVMDebuggerAttached;
  for (uint32_t kind = 1; kind <= 6; ++kind) {
    for (const bool onTrue : {true, false}) {
      const std::string branch = std::string(" set.v.v ") + kinds[kind - 1] + (onTrue ? "\n bt" : "\n bf");
      std::vector<std::pair<double, double>> all = pairs;
      for (const double a : lefts)
        for (const double b : rights) all.emplace_back(a, b);
      for (const auto& [a, b] : all) {
        SCOPED_TRACE(text(a) + " " + kinds[kind - 1] + " " + text(b) + (onTrue ? " bt" : " bf"));
        const double want = VM_CompareNumbers(kind, a, b) == onTrue ? 2 : 1;
        std::string body = ".function qvl_Script_pair\n push.d " + text(a) + "\n conv.d.v\n push.d " + text(b) +
                           "\n conv.d.v\n" + ends(branch, "pair_taken");
        if (b == std::floor(b) && std::fabs(b) < 2147483648.0)
          body += ".function qvl_Script_local\n push.d " + text(a) + "\n conv.d.v\n pop.v.v local.$vs_i$\n"
                  " push.l.v $vs_i$\n push.i " + text(b) + "\n conv.i.v\n" + ends(branch, "local_taken");
        vmtest::AssembledScripts scripts;
        ASSERT_TRUE(scripts.Load(body, symbols_));
        for (const bool debugLoop : {false, true}) {
          SCOPED_TRACE(debugLoop ? "debug loop" : "fast loop");
          g_bVMDebuggerAttached = debugLoop;
          for (int32_t script = 0; script < (body.find("qvl_Script_local") != std::string::npos ? 2 : 1); ++script) {
            vmtest::Outcome out = Run(scripts, script);
            EXPECT_EQ(out.error, "");
            EXPECT_EQ(out.value.val, want) << (script == 0 ? "pair" : "local");
          }
          g_bVMDebuggerAttached = attached;
        }
      }
    }
  }
}

}  // namespace scripts_test
}  // namespace
