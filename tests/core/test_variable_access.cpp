// Variable access by object, target id and struct value, the global object's variables, and
// the texts of their failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture_console.h"
#include "core/Array_Class.h"
#include "core/Console.h"
#include "core/Code_Function.h"
#include "core/Object_Types.h"
#include "core/Variable_Access.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "core/Variable_TextIds.h"
#include "script_world.h"

namespace {

using testing_core::ErrorOf;
using testing_core::TestInstance;
using testing_core::TestWorld;

// No test stores 42 in a member, so reading 42 shows that the value came through a builtin getter.
bool GetFortyTwo(CInstance*, int32_t, RValue* result) {
  RValue_InitReal(result, 42);
  return true;
}
bool SetNothing(CInstance*, int32_t, RValue*) { return true; }
// The last value and instance the recording builtin's setter was given.
double g_recorded = -1;
CInstance* g_recordedOn = nullptr;
// Returning true reports the write as done. The value and instance are kept so a test can check
// that the setter was reached, and for which instance.
bool SetRecorded(CInstance* instance, int32_t, RValue* value) {
  g_recorded = RValue_ToReal(value);
  g_recordedOn = instance;
  return true;
}

// Each test gets a small world of three objects, its own global object, a fresh builtin table and
// a console that captures text. The global pointers it replaces are saved in SetUp and put back in
// TearDown.
class VariableAccessTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    ObjectModel_InstallValueSeams();
    // Emptying the table first makes the boundary below depend only on the entries added here.
    BuiltinVar_ClearTable();
    BuiltinVar_Add("va_inst_rw", GetFortyTwo, SetNothing, false);
    // A null setter makes the builtin read-only, and writes to it fail with an error.
    BuiltinVar_Add("va_inst_ro", GetFortyTwo, nullptr, false);
    BuiltinVar_Add("va_inst_recorded", GetFortyTwo, SetRecorded, false);
    // Order matters: builtins added before this call belong to instances, and those added after it
    // are global. Moving an entry across it changes how it is looked up.
    BuiltinVar_MarkInstanceBoundary();
    BuiltinVar_Add("va_global_ro", GetFortyTwo, nullptr, false);
    hp_ = Variable_FindOrAddName("va_hp");
    list_ = Variable_FindOrAddName("va_list");
    world_ = std::make_unique<TestWorld>();
    savedGlobal_ = GC_GetGlobalObject();
    global_ = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    GC_SetGlobalObject(global_);
    // Objects get their indexes in the order they are added: obj_parent 0, obj_child 1, obj_lonely
    // 2. Some expected messages and the rollback test rely on these numbers.
    parent_ = world_->AddObject("obj_parent");
    child_ = world_->AddObject("obj_child", parent_);
    lonely_ = world_->AddObject("obj_lonely");
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
  }
  void TearDown() override {
    // DebugConsole points at a member of the fixture, so it must be restored before the fixture
    // goes away.
    DebugConsole = savedDebug_;
    world_.reset();
    // The rollback test switches this global on. Left set, it would affect the writes of later
    // tests.
    g_rollback_mode = false;
    GC_SetGlobalObject(savedGlobal_);
    BuiltinVar_Free();
    ErrorTest::TearDown();
  }

  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;

  // Stores straight into the slot, past SetVariable and so past builtin setters and the rollback
  // checks. It prepares state and does not test writing.
  static void Set(TdObjectBase* o, int32_t id, double v) { RValue_InitReal(o->GetOrCreateSlot(id), v); }
  // -1 stands for "no such slot", so tests that expect -1 are checking that nothing was written.
  // Real test values must differ from it.
  static double Get(TdObjectBase* o, int32_t id) {
    RValue* slot = o->GetSlot(id);
    return slot != nullptr ? slot->val : -1.0;
  }
  static RValue Number(double d) {
    RValue v;
    RValue_InitReal(&v, d);
    return v;
  }
  // Wraps an object pointer as a struct value by hand, which lets an instance or plain struct be
  // passed where a script would pass a target.
  static RValue StructValue(TdObjectBase* o) {
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = kKindStruct;
    return v;
  }

  std::unique_ptr<TestWorld> world_;
  int32_t parent_ = 0, child_ = 0, lonely_ = 0;
  int32_t hp_ = 0, list_ = 0;
  TdObjectBase* global_ = nullptr;
  TdObjectBase* savedGlobal_ = nullptr;
};

// The text memo keeps a few texts per set: far more names than it has entries, asked for in turns
// (each set's texts evicting and moving one another), still get the ids of the name table, and a
// name never entered gets none.
TEST_F(VariableAccessTest, NameIdsOfTextsStayRightWhenTheMemoOverflows) {
  std::vector<std::string> names;
  std::vector<int32_t> ids;
  // Even numbers give short names and odd ones long names, so both sizes are filled with 1500
  // entries each.
  for (int i = 0; i < 3000; ++i) {
    // Short names and long ones (each size has a memo of its own).
    names.push_back(i % 2 == 0 ? "va_memo_" + std::to_string(i)
                               : "va_memo_long_name_" + std::string(40, 'x') + ":" + std::to_string(i));
    ids.push_back(Variable_FindOrAddName(names.back().c_str()));
  }
  // The three rounds step by 1, 2 and 3, which changes the order in which texts push one another
  // out. For example, the second round asks for short names alone.
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < names.size(); i += size_t(round) + 1)
      ASSERT_EQ(Variable_FindIdOfText(names[i].c_str(), int32_t(names[i].size())), ids[i]) << names[i];
  const std::string unknown = "va_memo_never_entered";
  // A lookup by text reports an unknown name as -1, unlike Variable_FindOrAddName, which would
  // enter it.
  EXPECT_EQ(Variable_FindIdOfText(unknown.c_str(), int32_t(unknown.size())), -1);
}

TEST_F(VariableAccessTest, ReadsByTargetId) {
  TestInstance* first = world_->Create(parent_);
  TestInstance* second = world_->Create(child_);
  // Each holder gets a different value, so the number that is read identifies the object it came
  // from.
  Set(first, hp_, 1);
  Set(second, hp_, 2);
  Set(global_, hp_, 9);
  struct Case {
    const char* what;
    int32_t target;
    double expected;
    uint32_t kind;
  } cases[] = {
      {"all: the first eligible instance", kTargetAll, 1, kKindNumber},
      {"global", kTargetGlobal, 9, kKindNumber},
      {"instance id", second->id, 2, kKindNumber},
      {"parent object: its first instance", parent_, 1, kKindNumber},
      {"child object", child_, 2, kKindNumber},
      {"noone", kTargetNoone, 0, kKindUndefined},
  };
  for (const Case& c : cases) {
    // The result starts at -5, which no case expects, so a read that wrote nothing would be
    // noticed.
    RValue r = Number(-5);
    EXPECT_TRUE(Variable_GetFromInstanceId(c.target, hp_, kNoArrayIndex, &r, false, false)) << c.what;
    EXPECT_EQ(RValue_GetKind(&r), c.kind) << c.what;
    // The "noone" case succeeds with an undefined result, whose val carries no meaning, so the
    // number is compared only for number results.
    if (c.kind == kKindNumber) {
      EXPECT_EQ(r.val, c.expected) << c.what;
    }
  }
  // With the first instance deactivated, the same read has to move on to the second one, which
  // holds 2.
  first->flags = kInstanceFlagDeactivated;
  RValue r = Number(0);
  EXPECT_TRUE(Variable_GetFromInstanceId(kTargetAll, hp_, kNoArrayIndex, &r, false, false));
  EXPECT_EQ(r.val, 2.0) << "deactivated instances are skipped";
}

TEST_F(VariableAccessTest, MissingInstancesLeaveTheResultUntouched) {
  TestInstance* gone = world_->Create(lonely_);
  // The removed flag makes the instance ineligible even though its id is still known to the test.
  gone->flags = kInstanceFlagRemoved;
  struct Case {
    const char* what;
    int32_t target;
  } cases[] = {{"object without instances", parent_}, {"destroyed instance", gone->id}, {"unknown id", 100555}};
  for (const Case& c : cases) {
    RValue r = Number(77);
    // The read returns true and raises no error although nothing was found, so a caller cannot
    // learn from the return value that its result was not written.
    EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(Variable_GetFromInstanceId(c.target, hp_, kNoArrayIndex, &r, false, false)); }),
              "")
        << c.what;
    EXPECT_EQ(r.val, 77.0) << c.what;
  }
  // The bytecode path reports the object's name instead.
  RValue r = Number(0);
  debug_.text.clear();
  EXPECT_EQ(ErrorOf([&] { Variable_GetOrReport(parent_, hp_, kNoArrayIndex, &r); }),
            "Unable to find any instance for object index '0' name 'obj_parent'");
  // Besides raising the error, the reporting path sets this global flag, which callers can test
  // afterwards.
  EXPECT_TRUE(g_bVariableNoInstance);
}

// A compiled script's read of obj.v with no instance of obj succeeds with its result as it was (unset
// in a script), and the console says so at the read, naming the object and the variable, once per
// object and variable.
TEST_F(VariableAccessTest, AReadThroughAnObjectWithNoInstanceIsSaidOnce) {
  RValue target = Number(parent_);
  // The same object and variable are read three times, yet the console text checked below holds
  // the message once.
  for (int step = 0; step < 3; ++step) {
    RValue r;
    // An unset start stands for a fresh script variable. The read leaves it as it is, which is the
    // "gives unset" of the message.
    RValue_InitUnset(&r);
    EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(Variable_GetByTarget(&target, list_, kNoArrayIndex, &r, false, false)); }), "");
    EXPECT_EQ(RValue_GetKind(&r), kKindUnset);
  }
  EXPECT_EQ(debug_.text, "Reading obj_parent." + std::string(Variable_GetName(list_)) +
                             ": there is no instance of obj_parent (object index 0), so the read gives unset\n");
  // A write through the object is no read: nothing is said.
  debug_.text.clear();
  // hp_ has not been read through obj_parent in this test, so the silence does not come from an
  // earlier message about the same pair.
  RValue r = Number(1);
  EXPECT_TRUE(Variable_GetFromInstanceId(parent_, hp_, kNoArrayIndex, &r, true, false));
  EXPECT_EQ(debug_.text, "");
}

TEST_F(VariableAccessTest, FailedReadsReportWhatFailed) {
  TestInstance* instance = world_->Create(lonely_);
  RValue three;
  RValue_InitReal(&three, 3);
  // Writing index 2 to a missing member creates an array just long enough to hold it, so index 5
  // lies outside its length of 3.
  instance->SetVariable(list_, 2, &three);  // a member array of length 3
  RValue r = Number(0);
  char expected[128];
  // The message gives the index and length, then the object index and variable id, and then the
  // variable id and index once more.
  std::snprintf(expected, sizeof(expected), "Variable Index [5] out of range [3] - %d.%d(%d,%d)", lonely_, list_, list_, 5);
  RValue target = StructValue(instance);
  EXPECT_EQ(ErrorOf([&] { Variable_GetByTarget(&target, list_, 5, &r, false, false); }), expected);

  TdObjectBase* plain = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  // A struct without the member is an error on this path, whereas Variable_GetFromObject merely
  // returns false.
  RValue plainValue = StructValue(plain);
  // The struct is named by what it is, not by where it lies in memory.
  EXPECT_EQ(ErrorOf([&] { Variable_GetByTarget(&plainValue, hp_, kNoArrayIndex, &r, false, false); }),
            "Unable to get variable va_hp from struct: it has no such member\n");

  std::snprintf(expected, sizeof(expected), "Variable Get -7 (%d, %d)", hp_, kNoArrayIndex);
  // The local target cannot be resolved through an instance id, so the error carries the raw
  // target number -7.
  EXPECT_EQ(ErrorOf([&] { Variable_GetFromInstanceId(kTargetLocal, hp_, kNoArrayIndex, &r, false, false); }), expected);
  std::snprintf(expected, sizeof(expected), "Variable Get -3 (%d, %d)", hp_, kNoArrayIndex);
  instance->flags = kInstanceFlagRemoved;
  // With its sole instance removed, reading from "all" is an error. Reading through one object
  // without instances instead leaves the result as it was.
  EXPECT_EQ(ErrorOf([&] { Variable_GetFromInstanceId(kTargetAll, hp_, kNoArrayIndex, &r, false, false); }), expected);
}

TEST_F(VariableAccessTest, ObjectReadsFollowPrototypesAndBuiltins) {
  TdObjectBase* proto = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  TdObjectBase* object = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  object->SetPrototype(proto);
  Set(proto, hp_, 4);
  RValue r = Number(0);
  EXPECT_TRUE(Variable_GetFromObject(object, hp_, kNoArrayIndex, &r, false, false));
  // The object has no slot of its own for hp_, so the 4 comes from its prototype.
  EXPECT_EQ(r.val, 4.0);
  EXPECT_FALSE(Variable_GetFromObject(object, list_, kNoArrayIndex, &r, false, false));
  // A failed read overwrites the result with unset, so the 4 from the read before does not linger.
  EXPECT_EQ(RValue_GetKind(&r), kKindUnset);

  // Write mode makes the missing member an array on the object itself and hands out the element.
  EXPECT_TRUE(Variable_GetFromObject(object, list_, 1, &r, true, true));
  // The result is a pointer to the element and not a copy of it, so the caller can write through
  // it.
  EXPECT_EQ(RValue_GetKind(&r), kKindPtr);
  ASSERT_NE(object->GetSlot(list_), nullptr);
  EXPECT_EQ(RValue_GetKind(object->GetSlot(list_)), kKindArray);
  // Writing must not follow the prototype chain as reading does, or other objects that share the
  // prototype would see the new array.
  EXPECT_EQ(proto->GetSlot(list_), nullptr);

  // Builtin instance variables are reached through instances only, below the boundary.
  TestInstance* instance = world_->Create(lonely_);
  const int32_t inst = BuiltinVar_Find("va_inst_rw");
  const int32_t glob = BuiltinVar_Find("va_global_ro");
  // The instance has no slot for this id. The getter answers because the id lies below the
  // instance boundary.
  EXPECT_TRUE(Variable_GetFromObject(instance, inst, kNoArrayIndex, &r, false, false));
  EXPECT_EQ(r.val, 42.0);
  EXPECT_FALSE(Variable_GetFromObject(instance, glob, kNoArrayIndex, &r, false, false))
      << "a global builtin through an instance is a (missing) member";
  // The id is an instance builtin, but a plain struct is no instance, so the lookup finds only a
  // missing member.
  EXPECT_FALSE(Variable_GetFromObject(object, inst, kNoArrayIndex, &r, false, false));
}

TEST_F(VariableAccessTest, WritesReachEveryEligibleInstanceOfTheTarget) {
  TestInstance* p = world_->Create(parent_);
  TestInstance* c = world_->Create(child_);
  TestInstance* off = world_->Create(child_);
  off->flags = kInstanceFlagDeactivated;
  // Activated this frame: still waiting in the activation-change list, not yet in the object's list.
  auto* pending = new TestInstance(100900, child_);
  // The instance is put by hand into the world's full list and its activation list, without
  // passing through Create.
  world_->all.push_back(pending);
  world_->activation.push_back(pending);
  TestInstance* other = world_->Create(lonely_);

  RValue five = Number(5);
  // A write to a parent object also reaches instances of its children and those still waiting for
  // activation, so p, c and pending get 5. The deactivated one is skipped.
  EXPECT_TRUE(Variable_SetOnInstanceId(parent_, hp_, kNoArrayIndex, &five));
  EXPECT_EQ(Get(p, hp_), 5.0);
  EXPECT_EQ(Get(c, hp_), 5.0);
  EXPECT_EQ(Get(pending, hp_), 5.0);
  EXPECT_EQ(Get(off, hp_), -1.0);
  EXPECT_EQ(Get(other, hp_), -1.0);

  RValue six = Number(6);
  EXPECT_TRUE(Variable_SetOnInstanceId(kTargetAll, hp_, kNoArrayIndex, &six));
  // obj_lonely is unrelated to obj_parent, so its instance kept no value from the first write and
  // is reached only by "all".
  EXPECT_EQ(Get(other, hp_), 6.0);
  EXPECT_EQ(Get(off, hp_), -1.0);
  // A struct value names one instance directly, with no search by object.
  RValue target = StructValue(c);
  RValue seven = Number(7);
  Variable_SetByTarget(&target, hp_, kNoArrayIndex, &seven);
  EXPECT_EQ(Get(c, hp_), 7.0);
  // This function refuses the global target by returning false. Global writes go through
  // Variable_SetGlobal.
  EXPECT_FALSE(Variable_SetOnInstanceId(kTargetGlobal, hp_, kNoArrayIndex, &seven));

  // A builtin instance variable written through an instance id reaches its setter, not a member
  // slot of the same id; a read-only one is refused.
  const int32_t recorded = BuiltinVar_Find("va_inst_recorded");
  RValue eight = Number(8);
  const RValue byId = Number(double(other->id));
  // The two targets cover both ways to name an instance: by its numeric id and by a struct value.
  const std::pair<const RValue*, TestInstance*> targets[] = {{&byId, other}, {&target, c}};
  for (const auto& [by, instance] : targets) {
    // Reset before each write, so the second target cannot pass on the 8 recorded for the first.
    g_recorded = -1;
    Variable_SetByTarget(by, recorded, kNoArrayIndex, &eight);
    EXPECT_EQ(g_recorded, 8.0);
    EXPECT_EQ(g_recordedOn, reinterpret_cast<CInstance*>(instance));
    EXPECT_EQ(instance->GetSlot(recorded), nullptr);
  }
  EXPECT_EQ(ErrorOf([&] { Variable_SetOnInstanceId(other->id, BuiltinVar_Find("va_inst_ro"), kNoArrayIndex, &eight); }),
            "unable to set built in variable va_inst_ro\n");
  // The refused write must not fall back to creating an ordinary member under the builtin's id.
  EXPECT_EQ(other->GetSlot(BuiltinVar_Find("va_inst_ro")), nullptr);
}

TEST_F(VariableAccessTest, BytecodeWritesReportTargetsWithoutInstances) {
  RValue one = Number(1);
  // The fourth object added gets index 3, the number expected in its message below.
  const int32_t unusedObject = world_->AddObject("obj_unused");
  struct Case {
    int32_t target;
    const char* message;
  } cases[] = {
      {kTargetAll, "Unable to find any instance for object index '-3'"},
      {100555, "Unable to find any instance for object index '100555'"},
      {unusedObject, "Unable to find any instance for object index '3' name 'obj_unused'"},
      {4000, "Unable to find any instance for object index '4000' name '(null)'"},
  };
  // The messages depend on the target: "all" and an instance id appear as a bare number, while an
  // object index also gets a name. Index 4000 belongs to no object, so its name prints as (null).
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { Variable_SetOnTargetId(c.target, hp_, kNoArrayIndex, &one); }), c.message) << c.target;

  // Through SetVariable: builtin setters apply.
  TestInstance* instance = world_->Create(lonely_);
  EXPECT_EQ(ErrorOf([&] { Variable_SetOnTargetId(instance->id, BuiltinVar_Find("va_inst_ro"), kNoArrayIndex, &one); }),
            "unable to set built in variable va_inst_ro\n");
  // An ordinary variable on the same instance is written without an error, so the failure before
  // it comes from the missing setter and not from the target.
  EXPECT_EQ(ErrorOf([&] { Variable_SetOnTargetId(instance->id, hp_, kNoArrayIndex, &one); }), "");
  EXPECT_EQ(Get(instance, hp_), 1.0);
}

TEST_F(VariableAccessTest, RollbackRefusesWritesToManagedInstances) {
  TestInstance* managed = world_->Create(lonely_);
  TestInstance* unmanaged = world_->Create(parent_);
  // The callbacks capture nothing, so depth has to be static. It is assigned separately because a
  // static initialiser would run once and a repeated test would start with the old value.
  static int depth;
  depth = 1;
  g_rollback_mode = true;
  g_CodeNeighbours.rollbackReadOnlyDepth = [] { return depth; };
  g_CodeNeighbours.rollbackReason = [] { return "No error"; };
  // Index 2 is obj_lonely, so its instance counts as managed and that of obj_parent does not.
  g_CodeNeighbours.objectIsManaged = [](int32_t k) { return k == 2; };
  RValue one = Number(1);
  // With depth 1 the managed object is read-only, and the error ends with the text from
  // rollbackReason.
  EXPECT_EQ(ErrorOf([&] { managed->SetVariable(hp_, kNoArrayIndex, &one); }),
            "Writing to variable 'va_hp' in managed object 'obj_lonely' which is read-only. No error");
  // Depth 0 lifts the read-only state, which leaves the reference check as the one reason for the
  // next refusal.
  depth = 0;
  RValue ref;
  // A reference value carries the instance id, from which the check finds the object that owns the
  // instance.
  ref.v64 = unmanaged->id;
  ref.flags = 0;
  ref.kind = kKindRef;
  EXPECT_EQ(ErrorOf([&] { managed->SetVariable(hp_, kNoArrayIndex, &ref); }),
            "Writing reference to unmanaged object 'obj_parent' to variable 'va_hp' in managed object 'obj_lonely'.");
  // Both refusals must come before the store, so the slot does not exist yet.
  EXPECT_EQ(Get(managed, hp_), -1.0);
  // The same write with a plain number succeeds, as it holds no reference and depth is 0.
  EXPECT_TRUE(managed->SetVariable(hp_, kNoArrayIndex, &one));
  EXPECT_EQ(Get(managed, hp_), 1.0);
}

TEST_F(VariableAccessTest, GlobalVariables) {
  RValue one = Number(1);
  Variable_SetGlobal(hp_, kNoArrayIndex, &one);
  EXPECT_EQ(global_->GetSlot(hp_)->flags, 7u) << "a first write gets flags 7";
  // 2 differs from the initial 7, so flags that were reset on a later write would show up.
  global_->GetSlot(hp_)->flags = 2;
  Variable_SetGlobal(hp_, kNoArrayIndex, &one);
  EXPECT_EQ(global_->GetSlot(hp_)->flags, 2u) << "later writes keep the flags";
  RValue r = Number(0);
  EXPECT_TRUE(Variable_GetGlobal(hp_, kNoArrayIndex, &r, false, false));
  EXPECT_EQ(r.val, 1.0);

  // An unset global named like a builtin function reads as a method value of it.
  Function_Add("va_builtin_fn", [](RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_InitReal(result, 11);
  }, 0, false);
  const int32_t fn = Variable_FindOrAddName("va_builtin_fn");
  // No global of this name was ever set. The read falls back to the function table and wraps the
  // entry in a method object.
  EXPECT_TRUE(Variable_GetGlobal(fn, kNoArrayIndex, &r, false, false));
  ASSERT_EQ(RValue_GetKind(&r), kKindStruct);
  ASSERT_EQ(r.pObj->m_kind, kObjMethod);
  RValue called;
  RValue_InitUndefined(&called);
  // Calling the value and getting 11 proves that the method is bound to the function registered
  // above.
  Code_CallValue(global_, global_, &called, 0, &r, nullptr);
  EXPECT_EQ(called.val, 11.0);
  // Either a false return or an unset result is accepted. The check fails only if the read claims
  // success and also delivers a value.
  EXPECT_FALSE(Variable_GetGlobal(Variable_FindOrAddName("va_not_a_function"), kNoArrayIndex, &r, false, false) &&
               RValue_GetKind(&r) != kKindUnset);
}

TEST_F(VariableAccessTest, SelfAndOtherTargetsReadThroughTheirIds) {
  TestInstance* self = world_->Create(lonely_);
  // Both instances belong to the same object, so an object index could not tell them apart. The
  // differing values show which one was read.
  TestInstance* other = world_->Create(lonely_);
  Set(self, hp_, 1);
  Set(other, hp_, 2);
  struct Case {
    double target;
    double expected;
  } cases[] = {{kTargetSelf, 1}, {kTargetOther, 2}, {static_cast<double>(other->id), 2}};
  for (const Case& c : cases) {
    RValue target = Number(c.target);
    RValue r = Number(0);
    // The self and other targets stand for the two instances passed at the end, while the third
    // case gives an ordinary instance id.
    Variable_GetByTargetSelfOther(&target, hp_, kNoArrayIndex, &r, self, other);
    EXPECT_EQ(r.val, c.expected) << c.target;
  }
}

TEST_F(VariableAccessTest, TypeNamesOfTargets) {
  TestInstance* instance = world_->Create(child_);
  RValue method;
  RValue_InitUndefined(&method);
  Code_InitMethodObject(&method);
  TdObjectBase* scriptStruct = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  // The name shown to users drops the script prefix, so "qvl_Script_Point" becomes "Point".
  scriptStruct->m_className = "qvl_Script_Point";
  TdObjectBase* literal = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  // Struct literals have generated names, and the number at the end is of no use in a message, so
  // the type name is just "struct".
  literal->m_className = "___struct___17";
  struct Case {
    TdObjectBase* self;
    int32_t target;
    const char* name;
  } cases[] = {
      {instance, kTargetSelf, "obj_child"},    {nullptr, instance->id, "obj_child"}, {nullptr, parent_, "obj_child"},
      {method.pObj, kTargetSelf, "function"}, {scriptStruct, kTargetSelf, "Point"}, {literal, kTargetSelf, "struct"},
  };
  for (const Case& c : cases) {
    // The flag is global and stays set once raised, so it is cleared before each case.
    g_bVariableNoInstance = false;
    // The name is that of the instance found, not of the object asked for: parent_ gives
    // "obj_child" because the one instance below it is a child.
    EXPECT_STREQ(Code_GetInstanceTypeName(c.self, nullptr, c.target), c.name) << c.target;
    EXPECT_FALSE(g_bVariableNoInstance);
  }
  EXPECT_STREQ(Code_GetInstanceTypeName(nullptr, nullptr, lonely_), "<unknown_object>");
  // When an object has no instance, a placeholder name is returned and the flag tells the caller
  // why.
  EXPECT_TRUE(g_bVariableNoInstance);
}

}  // namespace
