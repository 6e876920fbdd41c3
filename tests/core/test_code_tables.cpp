// The tables behind compiled scripts: builtin functions and variables, variable names, the
// compiled-code registry and its binding, code entries and the scripts table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Code_Class.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Code_Neighbours.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "error_fixture.h"
#include "script/Script.h"

namespace {

using testing_core::ErrorOf;

// The tests compare these routines by address and do not call them. Their bodies differ, which
// keeps the addresses distinct even where a linker merges identical functions, so a record can be
// matched to the routine it was given.
void RoutineA(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_InitReal(r, 1); }
void RoutineB(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_InitReal(r, 2); }
void RoutineC(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_InitReal(r, 3); }

// ---- builtin functions ----

TEST(FunctionTable, AddFindGetAndReplace) {
  // The function table is shared by the whole process and is not cleared between tests, so every
  // expected id is counted from the size found here rather than from 0.
  const int32_t base = Function_Count();
  Function_Add("ft_alpha", RoutineA, 2, false);
  Function_Add("ft_beta", RoutineB, -1, true);
  Function_Add("ft_alpha", RoutineB, 0, false);  // a second record of the name
  // All three calls append: base holds ft_alpha with RoutineA, base + 1 holds ft_beta, and base +
  // 2 holds ft_alpha with RoutineB. A repeated name does not overwrite the earlier record.
  ASSERT_EQ(Function_Count(), base + 3);

  int32_t id = 0;
  EXPECT_TRUE(Function_Find("ft_alpha", &id));
  EXPECT_EQ(id, base) << "the first record of a name";
  EXPECT_TRUE(Function_Find("ft_beta", &id));
  EXPECT_EQ(id, base + 1);
  for (const char* missing : {"", static_cast<const char*>(nullptr), "ft_gamma", "FT_ALPHA"}) {
    // Set to 0 before each lookup so that the -1 seen afterwards must have been written by the
    // failed call. The last name differs from a registered one in case only, so matching is
    // case-sensitive.
    id = 0;
    EXPECT_FALSE(Function_Find(missing, &id)) << (missing ? missing : "null");
    EXPECT_EQ(id, -1);
  }

  const char* name = nullptr;
  BuiltinRoutine routine = nullptr;
  int32_t argc = 99;
  Function_Get(base + 1, &name, &routine, &argc);
  EXPECT_STREQ(name, "ft_beta");
  EXPECT_EQ(routine, RoutineB);
  EXPECT_EQ(argc, -1);
  // One id below the table and the first one past its end. The name pointer starts as "kept", so
  // an output written for an id without a record would show.
  for (int32_t outside : {-1, Function_Count()}) {
    const char* untouchedName = "kept";
    Function_Get(outside, &untouchedName, &routine, &argc);
    EXPECT_STREQ(untouchedName, "kept");
  }

  // The result is the id of the record that was changed, found by the same first-match rule as
  // Function_Find, or -1 when no record has the name.
  EXPECT_EQ(Function_ReplaceRoutine("ft_alpha", RoutineC), base);
  EXPECT_EQ(Function_Record(base)->routine, RoutineC);
  EXPECT_EQ(Function_Record(base + 2)->routine, RoutineB) << "only the first record is replaced";
  EXPECT_EQ(Function_ReplaceRoutine("ft_none", RoutineC), -1);
}

TEST(FunctionTable, GrowthKeepsEveryRecord) {
  const int32_t base = Function_Count();
  // The table keeps the registrar's text, not a copy: the names live as long as the process.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < 600; ++i) n.push_back("ft_grow_" + std::to_string(i));
    return n;
  }();
  // Registration starts only once the vector is complete. Growing it would move the strings, and a
  // short text can be stored inside the string object itself, so pointers taken earlier could be
  // left dangling.
  for (const std::string& n : names) Function_Add(n.c_str(), RoutineA, 0, false);
  // Samples ids base + 0, + 97 and so on up to + 582, so records from before and after the table's
  // growth are both looked up.
  for (int i = 0; i < 600; i += 97) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(names[i].c_str(), &id));
    EXPECT_EQ(id, base + i);
  }
}

TEST(FunctionTable, ExtensionsComeBetweenScriptsAndBuiltins) {
  const CodeNeighbours saved = g_CodeNeighbours;
  // The hook answers with an index among the extensions' functions, or -1 for no match.
  // Function_Find adds kFirstExtensionFunctionId to it, so 4 becomes that constant + 4, and the
  // builtin registered under the same name below is not reached.
  g_CodeNeighbours.extensionFindFunction = [](const char* n) { return std::strcmp(n, "ft_ext") == 0 ? 4 : -1; };
  Function_Add("ft_ext", RoutineA, 0, false);
  int32_t id = -1;
  EXPECT_TRUE(Function_Find("ft_ext", &id));
  EXPECT_EQ(id, kFirstExtensionFunctionId + 4);
  // The hooks are global, so they must be put back before another test looks a function up. EXPECT
  // checks carry on after a failure, so this line is still reached; an ASSERT above it could
  // return early and leave the lambda installed.
  g_CodeNeighbours = saved;
}

TEST(FunctionTable, NoOpLeavesTheResultUndefined) {
  RValue r;
  RValue_InitUndefined(&r);
  Code_NoOp(&r, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(RValue_GetKind(&r), kKindUndefined);
}

// ---- builtin variables ----

int g_messageBoxes = 0;
std::string g_lastMessageBox;
// Stands in for the real message box: it counts the call and copies the text, so that a test can
// check both after the call has returned.
void CountMessageBox(const char*, const char* text, bool topmost) {
  ++g_messageBoxes;
  g_lastMessageBox = text;
  EXPECT_TRUE(topmost);
}
int NoDialog(const char*, bool) { return plat::kErrorDialogIgnore; }
constexpr plat::DialogOps kCountingDialogs = {CountMessageBox, NoDialog};

// Encodes its arguments in the result: index 5 with no object gives 5, and with an object 1005. A
// test can thus tell from the value alone which arguments reached the getter.
bool GetIndexAndObject(CInstance* object, int32_t index, RValue* result) {
  RValue_InitReal(result, index + (object != nullptr ? 1000 : 0));
  return true;
}
RValue g_lastSet;
bool Remember(CInstance*, int32_t, RValue* value) {
  g_lastSet = *value;
  return true;
}

// Each test starts with an empty table, so the first variable added has index 0 and expected ids
// can be written as plain numbers. The base fixture is set up first and torn down last, around the
// table's own lifetime.
class BuiltinVarTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    BuiltinVar_ClearTable();
  }
  void TearDown() override {
    BuiltinVar_Free();
    ErrorTest::TearDown();
  }
};

TEST_F(BuiltinVarTest, AddFindGetAndSet) {
  BuiltinVar_Add("bv_x", GetIndexAndObject, Remember, false);
  BuiltinVar_Add("bv_fixed", GetIndexAndObject, nullptr, false);
  EXPECT_EQ(BuiltinVar_Count(), 2);
  EXPECT_EQ(BuiltinVar_Find("bv_x"), 0);
  EXPECT_EQ(BuiltinVar_Find("bv_fixed"), 1);
  EXPECT_EQ(BuiltinVar_Find("bv_none"), -1);
  // Both variables were added with the same last argument, so the difference comes from the
  // setter: a null one makes the variable read-only.
  EXPECT_EQ(BuiltinVar_Record(0)->settable, 1);
  EXPECT_EQ(BuiltinVar_Record(1)->settable, 0);
  EXPECT_STREQ(BuiltinVar_GetName(1), "bv_fixed");
  // With two variables added, -1 lies below the table, 2 is the first index without a record, and
  // 500 lies past the last index a full table can have, which is 499.
  for (int32_t outside : {-1, 2, 500})
    EXPECT_STREQ(BuiltinVar_GetName(outside), "<unknown built-in variable>") << outside;

  RValue r;
  RValue_InitUndefined(&r);
  EXPECT_TRUE(BuiltinVar_Get(nullptr, 0, 5, &r));
  EXPECT_EQ(r.val, 5.0);
  for (int32_t id : {10000, 2, 499, -1}) {
    // A real value is put in first, so the unset kind found after the failed get can only come
    // from the call itself.
    RValue_InitReal(&r, 1.0);
    EXPECT_FALSE(BuiltinVar_Get(nullptr, id, 0, &r)) << id;
    EXPECT_EQ(RValue_GetKind(&r), kKindUnset) << "the result is made unset first";
  }

  RValue v;
  RValue_InitReal(&v, 7.0);
  EXPECT_TRUE(BuiltinVar_Set(nullptr, 0, 0, &v));
  EXPECT_EQ(g_lastSet.val, 7.0);
  // Two different failures: an id without a variable makes the set return false, while a known
  // variable without a setter raises an error that names it.
  EXPECT_FALSE(BuiltinVar_Set(nullptr, 10000, 0, &v));
  EXPECT_EQ(ErrorOf([&] { BuiltinVar_Set(nullptr, 1, 0, &v); }), "unable to set built in variable bv_fixed\n");

  // The name routines see builtin variables.
  EXPECT_EQ(Variable_FindOrAddName("bv_fixed"), 1);
}

// Fills the table exactly to its limit, which must raise no message, then adds one more. The
// refused variable shows one message box, leaves the count as it was and cannot be found, while
// the first and later entries keep their indexes.
TEST_F(BuiltinVarTest, TheFiveHundredAndFirstVariableIsRefused) {
  plat::Dialog_SetOps(&kCountingDialogs);
  g_messageBoxes = 0;
  std::vector<std::string> names;
  for (int i = 0; i < kMaxBuiltinVariables; ++i) names.push_back("bv_many_" + std::to_string(i));
  for (const std::string& n : names) BuiltinVar_Add(n.c_str(), GetIndexAndObject, nullptr, false);
  EXPECT_EQ(g_messageBoxes, 0);
  BuiltinVar_Add("bv_one_too_many", GetIndexAndObject, nullptr, false);
  EXPECT_EQ(g_messageBoxes, 1);
  EXPECT_EQ(g_lastMessageBox, "INTERNAL ERROR: Adding too many variables");
  EXPECT_EQ(BuiltinVar_Count(), kMaxBuiltinVariables);
  EXPECT_EQ(BuiltinVar_Find("bv_one_too_many"), -1);
  EXPECT_EQ(BuiltinVar_Find("bv_many_499"), 499);
  EXPECT_EQ(BuiltinVar_Find("bv_many_123"), 123);
}

TEST_F(BuiltinVarTest, FreeForgetsNamesAndDeclarationFlags) {
  BuiltinVar_Add("bv_gone", GetIndexAndObject, nullptr, false);
  // The boundary takes the number of variables registered so far, here 1, so a variable added
  // after this call would have an index at or above it.
  BuiltinVar_MarkInstanceBoundary();
  EXPECT_EQ(BuiltinVar_InstanceBoundary(), 1);
  Variable_Global_Init();
  int32_t length = 0;
  ASSERT_NE(Variable_GlobalFlags(&length), nullptr);
  EXPECT_EQ(length, kGlobalDeclarationFlagCount);
  BuiltinVar_Free();
  EXPECT_EQ(BuiltinVar_Count(), 0);
  EXPECT_EQ(BuiltinVar_Find("bv_gone"), -1);
  // Once the flags are gone the length must be written as 0 too. The variable still holds the
  // earlier count, so a call that returned null without touching it would fail the next check.
  EXPECT_EQ(Variable_GlobalFlags(&length), nullptr);
  EXPECT_EQ(length, 0);
}

// ---- variable names ----

class VariableNamesTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    BuiltinVar_ClearTable();
    // This variable takes index 0. It lets the tests check that a builtin name keeps its small
    // index, while user names get ids from kFirstUserVariableId upwards.
    BuiltinVar_Add("bv_builtin", GetIndexAndObject, nullptr, false);
    Variable_InitNameTables(4, 4);
  }
  void TearDown() override {
    // The bytecode format is global state and one test lowers it to 14, so it is put back here
    // even when that test stops early.
    Variable_SetBytecodeFormat(kFirstNewBytecodeFormat);
    BuiltinVar_Free();
    ErrorTest::TearDown();
  }
};

TEST_F(VariableNamesTest, MemberNamesTakePositionsInOrder) {
  EXPECT_EQ(Variable_FindOrAddName("vn_a"), kFirstUserVariableId);
  EXPECT_EQ(Variable_FindOrAddName("vn_b"), kFirstUserVariableId + 1);
  EXPECT_EQ(Variable_FindOrAddName("vn_a"), kFirstUserVariableId);
  EXPECT_EQ(Variable_FindOrAddName("bv_builtin"), 0) << "a builtin variable keeps its index";
  EXPECT_EQ(Variable_FindSlot("vn_b"), kFirstUserVariableId + 1);
  EXPECT_EQ(Variable_FindSlot("bv_builtin"), -1) << "the map holds member names only";
  EXPECT_EQ(Variable_FindSlot("vn_none"), -1);
  EXPECT_STREQ(Variable_GetName(kFirstUserVariableId + 1), "vn_b");
  EXPECT_STREQ(Variable_GetName(0), "bv_builtin");
  EXPECT_STREQ(Variable_GetName(kFirstUserVariableId + 50), "<unknown variable>");
  // Enters a second name for a position already taken by vn_b. Both names then map to the same id,
  // and no new position is used.
  Variable_EnterCompiledName("vn_alias", kFirstUserVariableId + 1);
  EXPECT_EQ(Variable_FindSlot("vn_alias"), kFirstUserVariableId + 1);
  // Kinds 0, 1, 2 and 4 all resolve the member name to one id, so the kind does not select
  // separate name lists here. Kind 3 does not find it but does find the builtin variable, as the
  // check after the loop shows, and -6 gives -1.
  struct {
    int32_t kind;
    int32_t id;
  } kinds[] = {{0, kFirstUserVariableId}, {1, kFirstUserVariableId}, {2, kFirstUserVariableId},
               {4, kFirstUserVariableId}, {3, -1},                    {-6, -1}};
  for (const auto& k : kinds) EXPECT_EQ(Variable_FindIdByKind("vn_a", k.kind), k.id) << k.kind;
  EXPECT_EQ(Variable_FindIdByKind("bv_builtin", 3), 0);
}

// Member and global names draw on one run of numbers: vn_member gets position 0, vn_global
// position 1 and vn_later position 2. The global's position is skipped in the member table, so an
// id never stands for one name of each sort.
TEST_F(VariableNamesTest, GlobalNamesNeverShareAnIdWithMemberNames) {
  Variable_FindOrAddName("vn_member");                       // member position 0
  const int32_t g = Variable_FindOrAddGlobalName("vn_global");  // past both tables
  EXPECT_EQ(g, kFirstUserVariableId + 1);
  EXPECT_EQ(Variable_FindOrAddGlobalName("vn_global"), g);
  EXPECT_EQ(Variable_FindOrAddGlobalName("bv_builtin"), 0);
  EXPECT_EQ(Variable_FindOrAddGlobalName("vn_member"), kFirstUserVariableId) << "a member name keeps its id";
  // A later member name must not be given the global's position.
  EXPECT_EQ(Variable_FindOrAddName("vn_later"), kFirstUserVariableId + 2);

  // The format decides which table turns an id into a name. Under 14 the id finds vn_global; under
  // the newer format only member names are consulted, and position 1 was skipped there, so the id
  // has no name.
  Variable_SetBytecodeFormat(14);
  EXPECT_STREQ(Variable_GetName(g), "vn_global") << "older formats name ids from the global-name table";
  Variable_SetBytecodeFormat(kFirstNewBytecodeFormat);
  EXPECT_STREQ(Variable_GetName(g), "<unknown variable>");
}

TEST_F(VariableNamesTest, LoaderIdsComeFromTheGlobalListFirst) {
  Variable_AddLoaderGlobalName("vn_first_global");
  Variable_AddLoaderGlobalName("vn_second_global");
  Variable_AddLoaderGlobalName("vn_first_global");
  EXPECT_EQ(Variable_FindOrAddId("vn_second_global"), 1) << "bytecode globals count from 0";
  EXPECT_EQ(Variable_FindOrAddId("vn_first_global"), 0) << "a repeated name keeps its first position";
  // The builtin's id is 0, just like that of vn_first_global above. An id from this routine
  // therefore does not by itself tell a loader global from a builtin variable.
  EXPECT_EQ(Variable_FindOrAddId("bv_builtin"), 0);
  EXPECT_EQ(Variable_FindOrAddId("vn_fresh"), kFirstUserVariableId);
  EXPECT_EQ(Variable_FindOrAddId("vn_fresh"), kFirstUserVariableId);
}

TEST_F(VariableNamesTest, DeclarationFlagsAndCodeLocals) {
  Variable_Global_Init();
  EXPECT_FALSE(Variable_IsDeclaredGlobal(kFirstUserVariableId));
  // Flags are indexed from kFirstUserVariableId, so flags[1] answers for that id + 1. The ids
  // tried below also include one past the three flags and one under the first user id, and both
  // count as not declared.
  const uint8_t flags[3] = {0, 1, 0};
  Variable_SetGlobalFlags(flags, 3);
  EXPECT_TRUE(Variable_IsDeclaredGlobal(kFirstUserVariableId + 1));
  EXPECT_FALSE(Variable_IsDeclaredGlobal(kFirstUserVariableId + 3));
  EXPECT_FALSE(Variable_IsDeclaredGlobal(5));

  const char* locals[] = {"i", "j"};
  const CodeLocalsEntry entries[] = {{"code_a", 2, locals}, {"code_b", 0, nullptr}};
  Variable_LoadCodeLocals(entries, 2);
  const CodeLocalsEntry* a = Variable_FindCodeLocals("code_a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->localCount, 2);
  EXPECT_STREQ(a->localNames[1], "j");
  EXPECT_NE(a->localNames[1], locals[1]) << "the table keeps copies";
  EXPECT_EQ(Variable_FindCodeLocals("code_c"), nullptr);
  // Loading an empty list replaces the earlier one instead of adding to it, so code_a is
  // forgotten.
  Variable_LoadCodeLocals(nullptr, 0);
  EXPECT_EQ(Variable_FindCodeLocals("code_a"), nullptr);
}

// ---- binding of the compiled names ----

TEST_F(VariableNamesTest, BindingGivesEveryRecordItsId) {
  NameIdRecord global1{"cb_global", -1};
  NameIdRecord member{"cb_member", -1};
  NameIdRecord builtinName{"bv_builtin", -1};
  // The globals come first in the list, then the instance variables. The null ends it and is not
  // part of the counts set below, 1 and 3, which cover a global, a member and a builtin name.
  NameIdRecord* variables[] = {&global1, &member, &builtinName, nullptr};
  NameIdRecord knownFunction{"cb_function", 0};
  NameIdRecord unknownFunction{"cb_unknown_function", 0};
  NameIdRecord* functions[] = {&knownFunction, &unknownFunction, nullptr};
  NameIdRecord scriptRecord{"qvl_Script_cb_unloaded", 100007};
  ScriptTableEntry scripts[] = {{"qvl_Script_cb_unloaded", nullptr, &scriptRecord, nullptr}};
  // Taken before the function is added: this count is the index the new record gets, and therefore
  // the id that binding must write.
  const int32_t functionIndex = Function_Count();
  Function_Add("cb_function", RoutineA, 0, false);

  CompiledScriptInfo info{};
  info.globalVariableCount = 1;
  info.instanceVariableCount = 3;
  info.scriptCount = 1;
  info.variableNames = variables;
  info.functionNames = functions;
  info.scripts = scripts;
  // Globals are bound in a step of their own, ahead of the members. Here that gives cb_global the
  // first user id and leaves cb_member the next one; running the steps the other way round would
  // change the numbering.
  Code_BindGlobalVariableNames(&info);
  EXPECT_EQ(global1.id, kFirstUserVariableId);
  EXPECT_EQ(member.id, -1) << "members wait for the second step";
  Code_BindCompiledNames(&info);
  EXPECT_EQ(global1.id, kFirstUserVariableId);
  EXPECT_EQ(member.id, kFirstUserVariableId + 1);
  EXPECT_EQ(builtinName.id, 0);
  EXPECT_EQ(Variable_FindSlot("cb_member"), member.id) << "compiled members are known by name";
  EXPECT_EQ(Variable_FindSlot("cb_global"), global1.id);
  EXPECT_EQ(knownFunction.id, functionIndex);
  EXPECT_EQ(unknownFunction.id, -1);
  EXPECT_EQ(scriptRecord.id, 100007) << "a script that is not loaded keeps its table id";
}

// ---- the compiled-code registry ----

script::GlobalVariable r_globalB("reg_global_b");
script::GlobalVariable r_globalA("reg_global_a");
script::Variable r_memberAsGlobal("reg_global_a");  // a global wherever it is registered as one
script::Variable r_member("reg_member");
// Two objects with one name, as happens when several source files use the same function. The
// function table must list the name once.
script::Function r_function1("reg_function");
script::Function r_function2("reg_function");

QVL_SCRIPT(reg_script) { return result; }
int g_globalInitRuns = 0;
QVL_GLOBAL_SCRIPT(reg_globals) {
  ++g_globalInitRuns;
  return result;
}
QVL_EVENT(obj_reg, Create, 0) {}

// Walks a table up to its closing null and returns the last position of the name, or -1. The
// number of matches goes out separately, because the position alone would not reveal a name listed
// twice.
int32_t PositionOf(NameIdRecord* const* table, const char* name, int* occurrences) {
  int32_t position = -1;
  *occurrences = 0;
  for (int32_t i = 0; table[i] != nullptr; ++i)
    if (std::strcmp(table[i]->name, name) == 0) {
      ++*occurrences;
      position = i;
    }
  return position;
}

TEST(CompiledCodeRegistry, TablesAreOrderedAndHoldEachNameOnce) {
  const CompiledScriptInfo& t = CompiledCode_Tables();
  int n = 0;
  const int32_t a = PositionOf(t.variableNames, "reg_global_a", &n);
  EXPECT_EQ(n, 1);
  const int32_t b = PositionOf(t.variableNames, "reg_global_b", &n);
  EXPECT_EQ(n, 1);
  const int32_t m = PositionOf(t.variableNames, "reg_member", &n);
  EXPECT_EQ(n, 1);
  EXPECT_LT(a, b) << "sorted by name";
  EXPECT_LT(a, t.globalVariableCount);
  EXPECT_LT(b, t.globalVariableCount);
  EXPECT_GE(m, t.globalVariableCount) << "globals come first";
  PositionOf(t.functionNames, "reg_function", &n);
  EXPECT_EQ(n, 1);
  // The comparison is strict, so this checks two things at once: the entries are in ascending
  // order and no function name appears twice.
  for (int32_t i = 1; i < t.scriptCount; ++i)
    EXPECT_LT(std::strcmp(t.scripts[i - 1].functionName, t.scripts[i].functionName), 0);
  const int32_t script = CompiledCode_FindCodeIndex("qvl_Script_reg_script");
  ASSERT_GE(script, 0);
  EXPECT_EQ(t.scripts[script].function, qvl_Script_reg_script);
  EXPECT_EQ(t.scripts[script].nameRecord, &QVL_ENTRY(reg_script).record);
  const int32_t event = CompiledCode_FindCodeIndex("qvl_Object_obj_reg_Create_0");
  ASSERT_GE(event, 0);
  EXPECT_EQ(t.scripts[event].nameRecord, nullptr);
  EXPECT_EQ(CompiledCode_FindCodeIndex("qvl_Script_reg_none"), -1);
  EXPECT_EQ(t.stackTraceHead, &g_pStackTraceHead);

  // A script's name starts with one of the two script prefixes. The event name, the prefix cut one
  // letter short and null are all refused.
  struct {
    const char* name;
    bool script;
  } names[] = {{"qvl_Script_x", true},        {"qvl_GlobalScript_f", true}, {"qvl_Object_o_Step_0", false},
               {"qvl_Scrip", false},          {nullptr, false}};
  for (const auto& c : names) EXPECT_EQ(CompiledCode_IsScriptName(c.name), c.script) << (c.name ? c.name : "null");
}

// ---- code entries ----

class CodeEntryTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    // Static, because its address is handed to the code module, which would otherwise be left with
    // a pointer into a finished stack frame once the test is over.
    static CompiledScriptInfo info;
    Code_InitCompiledScriptInfo(&info);
    info_ = &info;
  }
  const CompiledScriptInfo* info_ = nullptr;
};

TEST_F(CodeEntryTest, EntriesBindTheirScriptTableEntry) {
  struct {
    const char* function;
    int32_t scriptFlag;
  } cases[] = {{"qvl_Script_reg_script", 1}, {"qvl_GlobalScript_reg_globals", 1}, {"qvl_Object_obj_reg_Create_0", 0}};
  const int32_t listed = Code_EntryCount();
  for (const auto& c : cases) {
    const int32_t index = CompiledCode_FindCodeIndex(c.function);
    // The constructor puts the entry in the list and the destructor takes it out at the end of
    // each pass. That is why the count is listed + 1 every time and not one higher with each case.
    CCode code(index, 0);
    EXPECT_EQ(code.m_entry, &info_->scripts[index]) << c.function;
    EXPECT_STREQ(code.m_functionName, c.function);
    EXPECT_EQ(code.m_scriptFlag, c.scriptFlag) << c.function;
    EXPECT_EQ(code.m_kind, 1);
    EXPECT_EQ(RValue_GetKind(&code.m_value), kKindUnset);
    EXPECT_EQ(Code_EntryCount(), listed + 1);
    EXPECT_EQ(Code_FindByCodeIndex(index), &code);
  }
  EXPECT_EQ(Code_EntryCount(), listed) << "destroyed entries leave the list";

  CCode past(info_->scriptCount + 5, 0);
  EXPECT_EQ(past.m_entry, nullptr) << "an index past the table binds nothing";
  EXPECT_STREQ(past.m_functionName, "");
  CCode unlisted(-1, 2);
  EXPECT_EQ(unlisted.m_notLinked, 1);
  EXPECT_EQ(unlisted.m_kind, kCodeKindConstant);
  // Only `past` adds to the count: an entry that binds nothing is still linked, while `unlisted`
  // stays out of the list.
  EXPECT_EQ(Code_EntryCount(), listed + 1);
}

// Entries leave the list in whatever order their owners free them: the oldest first (a timeline's
// moments, objects in index order), the newest first, or from the middle; the walk and the count
// stay those of the entries still alive.
TEST_F(CodeEntryTest, EntriesLeaveTheListInAnyOrder) {
  constexpr int32_t kEntries = 6;
  const int32_t listed = Code_EntryCount();
  const CCode* const before = Code_FirstEntry();
  const struct {
    const char* order;
    std::vector<int32_t> freed;  // positions in creation order
  } cases[] = {
      {"oldest first", {0, 1, 2, 3, 4, 5}},
      {"newest first", {5, 4, 3, 2, 1, 0}},
      {"middle, then the ends", {2, 3, 0, 5, 1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    std::vector<CCode*> made;
    // Made with plain new, so that the test alone decides the order in which the entries are
    // destroyed.
    for (int32_t i = 0; i < kEntries; ++i) made.push_back(new CCode(i, 0));
    std::vector<bool> alive(kEntries, true);
    for (int32_t position : c.freed) {
      delete made[size_t(position)];
      // The expected list is rebuilt from these marks after each deletion. Once position 2 is
      // freed in the last case, for example, the walk must give 5, 4, 3, 1, 0 and then reach
      // `before`.
      alive[size_t(position)] = false;
      // The list, newest first, holds exactly the entries still alive, then those made before.
      std::vector<const CCode*> expected;
      for (int32_t i = kEntries - 1; i >= 0; --i)
        if (alive[size_t(i)]) expected.push_back(made[size_t(i)]);
      std::vector<const CCode*> walked;
      const CCode* at = Code_FirstEntry();
      for (const CCode* previous = nullptr; at != nullptr && at != before; previous = at, at = at->m_next) {
        EXPECT_EQ(at->m_prev, previous) << "linked both ways";
        walked.push_back(at);
      }
      EXPECT_EQ(at, before) << "the entries made before are still listed after these";
      EXPECT_EQ(walked, expected);
      EXPECT_EQ(Code_EntryCount(), listed + int32_t(expected.size()));
    }
    EXPECT_EQ(Code_FirstEntry(), before);
    // The first entry made linked itself in front of `before`. When the last of them leaves, that
    // back link has to be cleared, or it would point at freed memory. With nothing listed earlier
    // there is no entry to check.
    if (before != nullptr) {
      EXPECT_EQ(before->m_prev, nullptr);
    }
  }
}

TEST_F(CodeEntryTest, TheCodeTableGrowsToTheRecordCountThenByHalf) {
  // The table is global, so entries added earlier are dropped first; otherwise the indexes would
  // not start at 0 and the capacities would not start from an empty table.
  Code_FreeTable();
  const int32_t records = 4;
  Code_SetCodeRecordCount(records);
  std::vector<int32_t> capacities;
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Code_AddEntry(i == 2 ? -1 : 0, 0), i);
    capacities.push_back(Code_TableCapacity());
  }
  // The first entry allocates the 4 announced records at once and the next three fit. The fifth
  // finds the table full and grows it by half, 4 + 2 = 6, which also holds the sixth. The entry at
  // index 2 takes a slot although it stays null.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 4, 4, 4, 6, 6}));
  EXPECT_EQ(Code_GetEntry(2), nullptr) << "code index -1 makes no entry";
  ASSERT_NE(Code_GetEntry(0), nullptr);
  EXPECT_EQ(Code_GetEntry(0)->m_codeIndex, 0);
  EXPECT_EQ(Code_GetEntry(6), nullptr);
  EXPECT_EQ(Code_GetEntry(-1), nullptr);
  Code_FreeTable();
  Code_SetCodeRecordCount(0);
  EXPECT_EQ(Code_AddEntry(0, 0), 0) << "a table without records still grows";
  Code_FreeTable();
}

// ---- the scripts table ----

class ScriptTableTest : public CodeEntryTest {
 protected:
  // Empties the scripts table and restores the default hooks, since both are global and tests in
  // this group change them.
  void TearDown() override {
    Script_Init();
    g_CodeNeighbours = CodeNeighbours_Defaults();
    CodeEntryTest::TearDown();
  }
  // Loads and prepares in one go. The slots are a copy that lasts only for this call, while the
  // texts they point to belong to the caller and outlive it.
  static void Load(std::vector<ScriptLoadRecord> slots) {
    Script_Load(slots.data(), static_cast<int32_t>(slots.size()));
    Script_Prepare();
  }
};

TEST_F(ScriptTableTest, LookupsByNameIdAndIndex) {
  Load({{true, "qvl_Script_st_a", 0},
        {false, nullptr, 0},
        {true, "st_b", 1},
        {true, "st_a", 2},
        {true, nullptr, 3}});
  struct {
    const char* name;
    int32_t id;
  } byName[] = {{"st_a", 100003}, {"qvl_Script_st_a", 100000}, {"st_b", 100002}, {"qvl_Script_st_b", 100002},
                {"st_none", -1}};
  for (const auto& c : byName) EXPECT_EQ(Script_FindIdByName(c.name), c.id) << c.name;
  EXPECT_EQ(Script_FindIndex("st_a"), 3) << "the later script of a name wins";
  EXPECT_EQ(Script_FindIndex("qvl_Script_st_b"), -1) << "exact names only";

  struct {
    int32_t indexOrId;
    const char* name;
    bool exists;
  } byId[] = {{0, "st_a", true},          {100000, "st_a", true},       {1, "<undefined>", false},
              {100002, "st_b", true},     {4, "<undefined>", true},     {100005, "<undefined>", false},
              {-1, "<undefined>", false}};
  for (const auto& c : byId) {
    EXPECT_STREQ(Script_GetName(c.indexOrId), c.name) << c.indexOrId;
    EXPECT_EQ(Script_Exists(c.indexOrId), c.exists) << c.indexOrId;
  }
  EXPECT_EQ(Script_Get(5), nullptr);
}

// The table is filled a batch of slots at a time: empty slots on either side of a batch's edge
// stay empty, and every script keeps its own slot's name and code word.
TEST_F(ScriptTableTest, ManySlotsKeepTheirPlacesAcrossBatches) {
  std::vector<std::string> texts;
  std::vector<ScriptLoadRecord> slots;
  for (int i = 0; i < 200; ++i) texts.push_back("st_batch_" + std::to_string(i));
  for (int i = 0; i < 200; ++i) {
    // Besides every fifth slot, slots 63 and 64 are empty side by side, 127 is empty just before a
    // filled 128, and the last slot is empty. The code word 1000 + i differs in each slot, so a
    // shifted script would show.
    const bool empty = i % 5 == 0 || i == 63 || i == 64 || i == 127 || i == 199;
    slots.push_back({!empty, empty ? nullptr : texts[size_t(i)].c_str(), uint32_t(1000 + i)});
  }
  Load(slots);
  ASSERT_EQ(Script_Count(), 200);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    CScript* script = Script_Get(i);
    if (!slots[size_t(i)].present) {
      EXPECT_EQ(script, nullptr);
      continue;
    }
    ASSERT_NE(script, nullptr);
    EXPECT_STREQ(script->m_name, texts[size_t(i)].c_str());
    EXPECT_EQ(script->m_codeIndex, 1000 + i);
  }
}

// Names looked up together give what Script_FindIndex gives one by one, by the walk (a few names
// against many scripts) and by the index.
TEST_F(ScriptTableTest, NamesLookedUpTogetherMatchSingleLookups) {
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back("st_many_" + std::to_string(i));
  texts.push_back("st_many_7");  // a later script of one name wins
  texts.push_back("");
  texts.push_back("other_script");  // first bytes no other name has, one of them past 127
  // The literal is split because a hex escape takes in every hex digit that follows: written as
  // one piece, the c of "cran" would be read as part of the second escape.
  texts.push_back("\xC3\xA9" "cran");
  std::vector<ScriptLoadRecord> slots;
  for (size_t i = 0; i < texts.size(); ++i) slots.push_back({true, texts[i].c_str(), uint32_t(i)});
  slots.push_back({false, nullptr, 0});
  slots.push_back({true, nullptr, 0});
  // Includes a repeated name, null, the empty name, a mere prefix of real names, and
  // "st_many_400", which no script has although slot 400 exists: that slot holds the second
  // "st_many_7".
  const std::vector<const char*> names = {"st_many_7", "st_many_399", "st_many_", "st_many_7", nullptr,
                                          "st_many_0", "", "st_none", "st_many_400", "st_many_12",
                                          "other_script", "\xC3\xA9" "cran", "x_none"};
  for (const char* stage : {"walk", "index"}) {
    Load(slots);
    if (std::string(stage) == "index") Script_FindIndex("st_many_1");  // builds the index
    std::vector<int32_t> together(names.size());
    // Called before the single lookups below, because those build the index. Loading again at the
    // start of each stage discards it, so the first stage does take the walk.
    Script_FindIndexes(names.data(), int32_t(names.size()), together.data());
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(together[i], Script_FindIndex(names[i])) << stage << " " << (names[i] ? names[i] : "null");
    EXPECT_EQ(together[0], 400) << stage;
  }
}

// Names bound together give what Function_Find gives one by one: scripts, then extensions, then
// the first builtin of a name, for short lists (each looked for in turn) and longer ones (one walk
// of the builtins).
TEST_F(ScriptTableTest, FunctionNamesFoundTogetherMatchSingleLookups) {
  const int32_t base = Function_Count();
  Function_Add("fe_builtin_a", RoutineA, 0, false);
  Function_Add("fe_builtin_b", RoutineA, 0, false);
  Function_Add("fe_builtin_a", RoutineB, 0, false);  // a later record of the name is never found
  Function_Add("fe_script", RoutineA, 0, false);     // hidden by the script of the name
  Function_Add("fe_ext", RoutineA, 0, false);        // hidden by the extension
  g_CodeNeighbours.extensionFindFunction = [](const char* n) { return std::strcmp(n, "fe_ext") == 0 ? 2 : -1; };
  Load({{true, "fe_other", 0}, {true, "fe_script", 1}});
  const std::vector<const char*> all = {"fe_builtin_b", "fe_builtin_a", "fe_script", "fe_ext", "fe_none",
                                        nullptr,        "",             "fe_builtin_a", "fe_builtin_b", "fe_other"};
  // The first three names make the short list and all ten the longer one, so both ways of
  // searching are held against the same single lookups.
  for (size_t n : {size_t(3), all.size()}) {
    std::vector<const char*> names(all.begin(), all.begin() + n);
    // Filled with 7, the value the single lookup's id also starts from, so the comparison covers
    // what is written for names that are not found.
    std::vector<int32_t> ids(n, 7);
    // Function_FindEach takes a plain array of bool, which std::vector<bool> cannot supply because
    // it packs its elements into bits.
    std::unique_ptr<bool[]> found(new bool[n]);
    Function_FindEach(names.data(), int32_t(n), ids.data(), found.get());
    for (size_t i = 0; i < n; ++i) {
      int32_t id = 7;
      const bool one = Function_Find(names[i], &id);
      EXPECT_EQ(found[i], one) << n << " " << (names[i] ? names[i] : "null");
      EXPECT_EQ(ids[i], id) << n << " " << (names[i] ? names[i] : "null");
    }
  }
  int32_t id = -1;
  ASSERT_TRUE(Function_Find("fe_builtin_a", &id));
  EXPECT_EQ(id, base);
  ASSERT_TRUE(Function_Find("fe_ext", &id));
  EXPECT_EQ(id, kFirstExtensionFunctionId + 2);
}

TEST_F(ScriptTableTest, ScriptsLinkToTheirCompiledEntries) {
  const int32_t index = CompiledCode_FindCodeIndex("qvl_Script_reg_script");
  // The code word carries the compiled index and, in its top bit, the constructor mark. The bit
  // has to be masked off before the index is used, or it would lie far past the table and link
  // nothing.
  Load({{true, "reg_script", static_cast<uint32_t>(index) | kScriptConstructorBit},
        {true, "reg_past", static_cast<uint32_t>(info_->scriptCount + 1)}});
  CScript* script = Script_Get(0);
  ASSERT_NE(script, nullptr);
  EXPECT_TRUE(script->IsConstructor());
  EXPECT_EQ(script->m_entry, &info_->scripts[index]) << "bit 31 is not part of the index";
  EXPECT_EQ(script->Function(), qvl_Script_reg_script);
  EXPECT_EQ(Script_Get(1)->m_entry, nullptr) << "an index past the table links nothing";
  EXPECT_EQ(Script_FindByFunction(qvl_Script_reg_script), script);
  EXPECT_EQ(Script_FindByCodeIndex(index), nullptr) << "compiled scripts have no code object";

  // A new table is not answered from the old one's cache.
  Load({{false, nullptr, 0}, {true, "reg_script", static_cast<uint32_t>(index)}});
  // The same function now belongs to slot 1, while slot 0, where the earlier search found it, is
  // empty.
  EXPECT_EQ(Script_FindByFunction(qvl_Script_reg_script), Script_Get(1));
  Script_Init();
  EXPECT_EQ(Script_FindByFunction(qvl_Script_reg_script), nullptr);
  EXPECT_EQ(Script_Count(), 0);
}

TEST_F(ScriptTableTest, PrepareRunsGlobalInitCodeUntilTheGameEnds) {
  const uint32_t code = static_cast<uint32_t>(CompiledCode_FindCodeIndex("qvl_GlobalScript_reg_globals"));
  // The same code is listed twice, and Script_Prepare runs each listing, so the counter reaches 2
  // even though no script is loaded.
  const uint32_t codes[] = {code, code};
  Script_SetGlobalInitCode(codes, 2);
  g_globalInitRuns = 0;
  Load({});
  EXPECT_EQ(g_globalInitRuns, 2);

  // Static, because the hooks are plain function pointers: a lambda converts to one only when it
  // captures nothing, and it can still use a static variable. It is assigned separately so that
  // each run of the test starts from -1.
  static int roomChange;
  roomChange = -1;
  g_CodeNeighbours.roomChange = [] { return roomChange; };
  g_CodeNeighbours.executeMethod = CodeNeighbours_Defaults().executeMethod;
  // The first run ends the game: the second one does not start.
  g_globalInitRuns = 0;
  static int polls;
  polls = 0;
  g_CodeNeighbours.debuggerWaitRequested = [] { return polls < 3; };
  // The first update already asks for the game to end, yet polling goes on until the wait request
  // turns false at 3. The initialisation code comes after the polling and then finds the game
  // ending.
  g_CodeNeighbours.debuggerUpdate = [] {
    ++polls;
    roomChange = kRoomChangeGameEnd;
  };
  Load({});
  EXPECT_EQ(polls, 3) << "the debugger link is polled until it stops asking to wait";
  EXPECT_EQ(g_globalInitRuns, 0) << "nothing runs once the game ends";
  // Removes the list so that a later Script_Prepare does not run this test's code again.
  Script_SetGlobalInitCode(nullptr, 0);
  EXPECT_NE(Script_GetNativeFunctionPrototype(), nullptr);
  EXPECT_STREQ(Script_GetNativeFunctionPrototype()->m_className, "[[Method]]");
}

}  // namespace
