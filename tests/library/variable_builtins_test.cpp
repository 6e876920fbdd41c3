// The variable and struct builtins on structs (and on test instances through the instance seam):
// globals by name, exists, get and set through prototypes and builtin variables, set_pre and set_post,
// member names and counts, removal, access by variable id and struct_foreach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "struct_builtins_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace variable_builtins_test {

using script::Arg;
using script::Value;
using testing_core::ErrorOf;

script::Function f_globalExists("variable_global_exists");
script::Function f_globalGet("variable_global_get");
script::Function f_globalSet("variable_global_set");
script::Function f_instanceExists("variable_instance_exists");
script::Function f_structExists("variable_struct_exists");
script::Function f_exists("struct_exists");
script::Function f_instanceGet("variable_instance_get");
script::Function f_structGet("variable_struct_get");
script::Function f_arrayLength("array_length");
script::Function f_instanceSet("variable_instance_set");
script::Function f_structSet("variable_struct_set");
script::Function f_set("struct_set");
script::Function f_setPre("variable_struct_set_pre");
script::Function f_setPost("variable_struct_set_post");
script::Function f_getNames("struct_get_names");
script::Function f_instanceGetNames("variable_instance_get_names");
script::Function f_namesCount("struct_names_count");
script::Function f_remove("struct_remove");
script::Function f_structRemove("variable_struct_remove");
script::Function f_hash("variable_get_hash");
script::Function f_getFromHash("struct_get_from_hash");
script::Function f_setFromHash("struct_set_from_hash");
script::Function f_foreach("struct_foreach");
script::Function f_staticSet("static_set");
script::Function f_object("@@NewObject@@");

script::Variable v_a("lib_a");
script::Variable v_b("lib_b");
script::Variable v_n("lib_n");
script::Variable v_depth("lib_depth");
script::GlobalVariable g_log("lib_log");
script::GlobalVariable g_sum("lib_sum");
script::GlobalVariable g_walked("lib_walked");
script::GlobalVariable g_calls("lib_calls");

// variable_global_set("lib_score", argument0); return variable_global_get("lib_score");
QVL_SCRIPT(lib_global_round_trip) {
  QVL_FRAME;
  QVL_LINE(1);
  script::Call(self, other, f_globalSet, Value::Const("lib_score"), Arg(argc, argv, 0));
  QVL_LINE(2);
  return script::Return(result, script::Call(self, other, f_globalGet, Value::Const("lib_score")));
}

// function (name, value) { global.lib_log += name + ";"; global.lib_sum += value; }
QVL_SCRIPT(lib_log_member) {
  QVL_FRAME;
  QVL_LINE(1);
  script::Global(g_log) += Arg(argc, argv, 0) + Value::Const(";");
  QVL_LINE(2);
  script::Global(g_sum) += Arg(argc, argv, 1);
  return result;
}

// function (name, value) { global.lib_calls++; on the first call: struct_remove(global.lib_walked, "lib_b") and
// twenty new members, which move the member map under the walk. }
QVL_SCRIPT(lib_change_walked) {
  QVL_FRAME;
  QVL_LINE(1);
  ++script::Global(g_calls);
  if (script::Global(g_calls).Get() == Value(1)) {
    const Value walked = script::Global(g_walked);
    QVL_LINE(2);
    script::Call(self, other, f_remove, walked, Value::Const("lib_b"));
    for (int i = 0; i < 20; ++i) {
      QVL_LINE(3);
      const std::string name = "lib_added_" + std::to_string(i);
      script::Call(self, other, f_set, walked, Value(name.c_str()), i);
    }
  }
  return result;
}

// return variable_struct_get(argument0, argument1);
QVL_SCRIPT(lib_get_by_name) {
  QVL_FRAME;
  QVL_LINE(1);
  return script::Return(result, script::Call(self, other, f_structGet, Arg(argc, argv, 0), Arg(argc, argv, 1)));
}

class VariableBuiltinsTest : public testing_library::StructBuiltinsTest {
 protected:
  Value NewObject(std::initializer_list<Value> pairs) { return Call(f_object, pairs); }
  static std::vector<std::string> Strings(const Value& array) {
    std::vector<std::string> out;
    if (array.Kind() != kKindArray) return out;
    for (int32_t i = 0; i < array.Raw()->pRefArray->m_length; ++i)
      out.push_back(RValue_GetStringText(array.Raw()->pRefArray->GetItem(i)));
    return out;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(VariableBuiltinsTest, GlobalsByName) {
  EXPECT_EQ(script::CallScript(qvl_Script_lib_global_round_trip, caller_, caller_, 3).Real(), 3.0);
  EXPECT_TRUE(Call(f_globalExists, {Value("lib_score")}).Bool());
  EXPECT_EQ(Call(f_globalExists, {Value("lib_score")}).Kind(), kKindBool);
  EXPECT_EQ(Call(f_globalGet, {Value("nothing_here")}).Kind(), kKindUndefined);
  EXPECT_FALSE(Call(f_globalExists, {Value("nothing_here")}).Bool());
  EXPECT_FALSE(Call(f_globalExists, {Value("nothing_here")}).Bool()) << "asking adds no name";
  // A builtin variable of instances is no global; one of the game goes through its getter and setter.
  EXPECT_EQ(Call(f_globalGet, {Value("lib_depth")}).Kind(), kKindUndefined);
  EXPECT_FALSE(Call(f_globalExists, {Value("lib_depth")}).Bool());
  Call(f_globalSet, {Value("lib_depth"), 9});
  EXPECT_FALSE(Call(f_globalExists, {Value("lib_depth")}).Bool()) << "ignored";
  testing_library::g_gameSpeed = 30;
  EXPECT_EQ(Call(f_globalGet, {Value("lib_speed")}).Real(), 30.0);
  EXPECT_TRUE(Call(f_globalExists, {Value("lib_speed")}).Bool());
  Call(f_globalSet, {Value("lib_speed"), 60});
  EXPECT_EQ(testing_library::g_gameSpeed, 60.0);
  // A global that holds undefined exists.
  Call(f_globalSet, {Value("lib_empty"), Value::Undefined()});
  EXPECT_TRUE(Call(f_globalExists, {Value("lib_empty")}).Bool());
}

TEST_F(VariableBuiltinsTest, ExistsGetAndSetOnStructsAndTheirPrototypes) {
  const Value base = NewObject({Value::Const("lib_a"), 1});
  const Value s = NewObject({Value::Const("lib_b"), Value::Undefined()});
  Call(f_staticSet, {s, base});
  (void)script::Member(s.Object(), v_n).Get();  // a read of a missing member leaves an unset slot behind
  struct Case {
    const char* name;
    bool exists;
    Value value;
  } cases[] = {
      {"lib_a", true, 1},                   // only the prototype has it
      {"lib_b", true, Value::Undefined()},  // holds undefined: still a member
      {"lib_n", false, Value::Undefined()}, // only read, never written
      {"never_used_name", false, Value::Undefined()},
  };
  for (const script::Function* exists : {&f_instanceExists, &f_structExists, &f_exists}) {
    for (const Case& c : cases) {
      EXPECT_EQ(Call(*exists, {s, Value(c.name)}).Bool(), c.exists) << c.name;
      const Value got = Call(f_structGet, {s, Value(c.name)});
      EXPECT_EQ(got.Kind(), c.value.Kind()) << c.name;
      if (c.value.Kind() == kKindNumber) {
        EXPECT_EQ(got.Real(), c.value.Real()) << c.name;
      }
    }
  }
  EXPECT_FALSE(Call(f_exists, {Value(kTargetNoone), Value("lib_a")}).Bool());
  EXPECT_EQ(Call(f_structGet, {Value(kTargetNoone), Value("lib_a")}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(f_structGet, {StructValue(nullptr), Value("lib_a")}).Kind(), kKindUndefined);

  // Set writes the struct's own member (the prototype keeps its value) and adds new names.
  for (const script::Function* set : {&f_instanceSet, &f_structSet, &f_set}) Call(*set, {s, Value("lib_a"), 5});
  EXPECT_EQ(script::Member(s.Object(), v_a).Get().Real(), 5.0);
  EXPECT_EQ(script::Member(base.Object(), v_a).Get().Real(), 1.0);
  Call(f_set, {s, Value("lib_brand_new"), Value("x")});
  EXPECT_STREQ(Call(f_structGet, {s, Value("lib_brand_new")}).Text(), "x");
  Call(f_set, {Value(kTargetNoone), Value("lib_a"), 7});  // no target: nothing happens
  EXPECT_EQ(script::Member(s.Object(), v_a).Get().Real(), 5.0);
  // Self names the caller struct.
  Call(f_set, {Value(kTargetSelf), Value("lib_a"), 8});
  EXPECT_EQ(script::Member(caller_, v_a).Get().Real(), 8.0);
  EXPECT_EQ(Call(f_instanceGet, {Value(kTargetSelf), Value("lib_a")}).Real(), 8.0);

  for (const script::Function* set : {&f_instanceSet, &f_structSet, &f_set})
    EXPECT_EQ(ErrorOf([&] { Call(*set, {s, Value("@@x"), 1}); }),
              "illegal to use internal names (names that start with @@)");
  EXPECT_EQ(ErrorOf([&] { Call(f_setPost, {s, Value("@@x"), 1}); }),
            "illegal to use internal names (names that start with @@)");
  EXPECT_FALSE(Call(f_exists, {s, Value("@@x")}).Bool());
}

// The by-name routines remember recent short names: a name must answer by its own text, whichever
// string holds it, and a text whose bytes change under the same address (as a freed text's block does
// when a new string takes it) must answer for its new name.
TEST_F(VariableBuiltinsTest, ANameAnswersByItsTextWhicheverStringHoldsIt) {
  const Value s = NewObject({Value::Const("lib_a"), 1, Value::Const("lib_b"), Value::Const("b")});
  Call(f_set, {s, 5, 7});  // a number names the member "5"
  Call(f_set, {s, Value("lib_a_name_longer_than_any_remembered_text"), 9});
  Call(f_set, {s, Value("lib_name_of_31_characters_herea"), 31});
  Call(f_set, {s, Value("lib_middle_a_of_the_name"), 1.5});
  Call(f_set, {s, Value("lib_name_of_32_characters_here_b"), 32});
  TdObjectBase* global = GC_GetGlobalObject();
  ASSERT_NE(global, nullptr);
  Call(f_globalSet, {Value("lib_g_known"), Value("g")});
  char text[64] = {};
  const auto over = [&](const char* name) {
    std::strcpy(text, name);
    return Value::Const(text);
  };
  struct Case {
    const char* name;
    Value target;
    Value expected;
  } cases[] = {
      {"lib_a", s, 1},
      {"lib_b", s, Value("b")},  // same length, same address: the other member
      {"lib_c", s, Value::Undefined()},
      {"lib_a", s, 1},
      {"5", s, 7},
      {"6", s, Value::Undefined()},
      {"lib_a_name_longer_than_any_remembered_text", s, 9},
      {"lib_a_name_longer_than_any_remembered_texT", s, Value::Undefined()},
      {"lib_middle_a_of_the_name", s, 1.5},  // the same first and last bytes as the next
      {"lib_middle_b_of_the_name", s, Value::Undefined()},
      {"lib_middle_a_of_the_name", s, 1.5},
      {"lib_name_of_31_characters_herea", s, 31},
      {"lib_name_of_31_characters_hereb", s, Value::Undefined()},
      {"lib_name_of_32_characters_here_b", s, 32},
      {"lib_name_of_32_characters_here_c", s, Value::Undefined()},
      {"lib_speed", StructValue(global), Value::Undefined()},  // a game builtin's name: no member of a struct
      {"lib_speed", s, Value::Undefined()},
      {"lib_g_known", StructValue(global), Value("g")},
      {"lib_a", Value(kTargetNoone), Value::Undefined()},
      {"lib_a", s, 1},
  };
  const auto expect = [](const Value& got, const Case& c, const char* how) {
    ASSERT_EQ(got.Kind(), c.expected.Kind()) << c.name << " " << how;
    if (c.expected.Kind() == kKindNumber) {
      EXPECT_EQ(got.Real(), c.expected.Real()) << c.name << " " << how;
    }
    if (c.expected.Kind() == kKindString) {
      EXPECT_STREQ(got.Text(), c.expected.Text()) << c.name << " " << how;
    }
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const Value copy(c.name);
      expect(script::CallScript(qvl_Script_lib_get_by_name, caller_, caller_, c.target, over(c.name)), c, "over");
      expect(script::CallScript(qvl_Script_lib_get_by_name, caller_, caller_, c.target, copy), c, "copy");
      expect(Call(f_structGet, {c.target, copy}), c, "copy again");
      expect(Call(f_structGet, {c.target, Value(c.name)}), c, "new copy");
      EXPECT_EQ(Call(f_exists, {c.target, over(c.name)}).Bool(), c.expected.Kind() != kKindUndefined) << c.name;
    }
  }
  EXPECT_EQ(Call(f_structGet, {s, 5}).Real(), 7.0);

  // A name unknown at its first look-up is found once a set has added it, through the same string.
  const Value later("lib_added_later");
  EXPECT_EQ(Call(f_structGet, {s, later}).Kind(), kKindUndefined);
  EXPECT_FALSE(Call(f_exists, {s, later}).Bool());
  Call(f_set, {s, later, 3});
  EXPECT_EQ(Call(f_structGet, {s, later}).Real(), 3.0);
  EXPECT_EQ(Call(f_setPost, {s, over("lib_added_later"), 4}).Real(), 3.0);
  EXPECT_EQ(Call(f_setPre, {s, over("lib_b"), 5}).Real(), 5.0);
  EXPECT_EQ(script::Member(s.Object(), v_b).Get().Real(), 5.0);
  EXPECT_EQ(Call(f_structGet, {s, later}).Real(), 4.0);

  // Internal names are refused at every call, not only the first.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(ErrorOf([&] { Call(f_set, {s, over("@@x"), 1}); }),
              "illegal to use internal names (names that start with @@)");
}

TEST_F(VariableBuiltinsTest, SetPreGivesTheNewValueAndSetPostTheOldOne) {
  const Value s = NewObject({Value::Const("lib_n"), 4});
  EXPECT_EQ(Call(f_setPost, {s, Value("lib_n"), 5}).Real(), 4.0);
  EXPECT_EQ(script::Member(s.Object(), v_n).Get().Real(), 5.0);
  EXPECT_EQ(Call(f_setPre, {s, Value("lib_n"), 6}).Real(), 6.0);
  EXPECT_EQ(script::Member(s.Object(), v_n).Get().Real(), 6.0);
  // A member made by the call had no value before: undefined, never an unset value.
  const Value before = Call(f_setPost, {s, Value("lib_fresh_post"), 1});
  EXPECT_EQ(before.Kind(), kKindUndefined);
  EXPECT_EQ(Call(f_structGet, {s, Value("lib_fresh_post")}).Real(), 1.0);
  // The global object takes the variable-write path.
  TdObjectBase* global = GC_GetGlobalObject();
  Call(f_setPre, {StructValue(global), Value("lib_g_post"), Value("a")});
  EXPECT_STREQ(Call(f_setPost, {StructValue(global), Value("lib_g_post"), Value("b")}).Text(), "a");
  EXPECT_STREQ(Call(f_globalGet, {Value("lib_g_post")}).Text(), "b");
  // A string taken from the member it replaces stays valid in the result.
  const Value text = NewObject({Value::Const("lib_n"), Value("old text")});
  EXPECT_STREQ(Call(f_setPost, {text, Value("lib_n"), Value("new text")}).Text(), "old text");
}

TEST_F(VariableBuiltinsTest, NamesAndCounts) {
  const Value s = NewObject({Value::Const("lib_a"), 1, Value::Const("lib_b"), 2});
  const std::vector<std::string> names = Strings(Call(f_getNames, {s}));
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"lib_a", "lib_b"}));
  // Member-map order: the order the names were found in is the order struct_foreach walks.
  EXPECT_EQ(Strings(Call(f_instanceGetNames, {s})), names);
  EXPECT_EQ(Call(f_namesCount, {s}).Real(), 2.0);
  EXPECT_EQ(Call(f_getNames, {Value(kTargetNoone)}).Kind(), kKindArray);
  EXPECT_TRUE(Strings(Call(f_getNames, {Value(kTargetNoone)})).empty());
  EXPECT_EQ(Call(f_namesCount, {Value(kTargetNoone)}).Real(), -1.0);
  const Value empty = StructValue(NewStruct());
  EXPECT_TRUE(Strings(Call(f_getNames, {empty})).empty()) << "no member map";
  EXPECT_EQ(Call(f_namesCount, {empty}).Real(), 0.0);
  // A member under an id that names nothing is counted but not listed.
  Call(f_setFromHash, {s, 987654321, 3});
  EXPECT_EQ(Call(f_namesCount, {s}).Real(), 3.0);
  EXPECT_EQ(Sorted(Strings(Call(f_getNames, {s}))), (std::vector<std::string>{"lib_a", "lib_b"}));

  // The values walk: what struct_get gives for each listed name, in the names' order (a member named
  // like a builtin variable, one inherited name and the unlisted id included).
  const Value base = NewObject({Value::Const("lib_depth"), 40});
  const Value t = NewObject({Value::Const("lib_b"), Value("text"), Value::Const("x"), 5, Value::Const("lib_a"), s});
  Call(f_staticSet, {t, base});
  Call(f_setFromHash, {t, 987654321, 3});
  const std::vector<std::string> listed = Strings(Call(f_getNames, {t}));
  ASSERT_EQ(listed.size(), 3u);
  for (const Value& target : {t, Value(kTargetNoone), empty}) {
    Value values = Value::Undefined();
    Variable_Struct_GetValues(caller_, caller_, target.Raw(), values.Raw());
    ASSERT_EQ(values.Kind(), kKindArray);
    const std::vector<std::string> names = Strings(Call(f_getNames, {target}));
    ASSERT_EQ(Call(f_arrayLength, {values}).Real(), double(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(script::At(values, int32_t(i)).Get(), Call(f_structGet, {target, Value(names[i].c_str())})) << names[i];
  }
}

TEST_F(VariableBuiltinsTest, RemoveTakesTheMemberOutOfTheMap) {
  const Value base = NewObject({Value::Const("lib_a"), 10});
  const Value s = NewObject({Value::Const("lib_a"), 1, Value::Const("lib_b"), Value("text")});
  Call(f_staticSet, {s, base});
  Call(f_remove, {s, Value("lib_b")});
  EXPECT_FALSE(Call(f_exists, {s, Value("lib_b")}).Bool());
  EXPECT_EQ(Call(f_namesCount, {s}).Real(), 1.0);
  Call(f_structRemove, {s, Value("lib_a")});
  EXPECT_TRUE(Call(f_exists, {s, Value("lib_a")}).Bool()) << "the prototype still has it";
  EXPECT_EQ(Call(f_structGet, {s, Value("lib_a")}).Real(), 10.0);
  EXPECT_EQ(Call(f_namesCount, {s}).Real(), 0.0);
  // Absent members, unknown names and missing targets do nothing.
  Call(f_remove, {s, Value("lib_a")});
  Call(f_remove, {s, Value("never_used_either")});
  Call(f_remove, {Value(kTargetNoone), Value("lib_a")});
  Call(f_remove, {StructValue(NewStruct()), Value("lib_a")});
  EXPECT_EQ(Call(f_structGet, {base, Value("lib_a")}).Real(), 10.0);
  // A removed member can come back.
  Call(f_set, {s, Value("lib_b"), 3});
  EXPECT_EQ(Call(f_structGet, {s, Value("lib_b")}).Real(), 3.0);
}

TEST_F(VariableBuiltinsTest, AccessByVariableId) {
  const Value s = NewObject({Value::Const("lib_a"), 1});
  const Value id = Call(f_hash, {Value("lib_a")});
  EXPECT_EQ(id.Kind(), kKindNumber);
  EXPECT_EQ(id.Real(), static_cast<double>(v_a.Id()));
  EXPECT_EQ(Call(f_getFromHash, {s, id}).Real(), 1.0);
  Call(f_setFromHash, {s, id, 2});
  EXPECT_EQ(script::Member(s.Object(), v_a).Get().Real(), 2.0);
  EXPECT_EQ(Call(f_setFromHash, {s, id, 2}).Kind(), kKindUndefined);
  // A new name gets an id at once, and keeps it.
  const Value fresh = Call(f_hash, {Value("lib_hash_only")});
  EXPECT_GE(fresh.Real(), 100000.0);
  EXPECT_EQ(Call(f_hash, {Value("lib_hash_only")}).Real(), fresh.Real());
  EXPECT_EQ(Call(f_getFromHash, {s, fresh}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(f_getFromHash, {Value(kTargetNoone), id}).Kind(), kKindUndefined);
  // Negative ids share the hash of other members' ids; they are refused.
  const Value aliased = Value(static_cast<double>(v_a.Id()) - 2147483648.0);
  Call(f_setFromHash, {s, aliased, 99});
  EXPECT_EQ(Call(f_getFromHash, {s, aliased}).Kind(), kKindUndefined);
  EXPECT_EQ(script::Member(s.Object(), v_a).Get().Real(), 2.0);
  EXPECT_EQ(Call(f_namesCount, {s}).Real(), 1.0);
}

TEST_F(VariableBuiltinsTest, ForeachCallsTheFunctionOncePerMember) {
  const Value s = NewObject({Value::Const("lib_a"), 1, Value::Const("lib_b"), 2});
  const std::vector<std::string> names = Strings(Call(f_getNames, {s}));
  for (const Value& callable : {script::Method(qvl_Script_lib_log_member), Value(QVL_ENTRY(lib_log_member).Id())}) {
    script::Global(g_log) = Value::Const("");
    script::Global(g_sum) = 0;
    EXPECT_EQ(Call(f_foreach, {s, callable}).Kind(), kKindUndefined);
    EXPECT_EQ(std::string(script::Global(g_log).Get().Text()), names[0] + ";" + names[1] + ";") << "member-map order";
    EXPECT_EQ(script::Global(g_sum).Get().Real(), 3.0);
  }
  script::Global(g_sum) = 0;
  Call(f_foreach, {StructValue(NewStruct()), script::Method(qvl_Script_lib_log_member)});
  EXPECT_EQ(script::Global(g_sum).Get().Real(), 0.0) << "no members, no calls";

  for (const Value& bad : {Value(5), Value("s"), Array({}), Value::Undefined()})
    EXPECT_EQ(ErrorOf([&] { Call(f_foreach, {bad, script::Method(qvl_Script_lib_log_member)}); }),
              "struct_foreach :: argument 0 should be of type struct");
  EXPECT_EQ(ErrorOf([&] { Call(f_foreach, {s, Value("not callable")}); }),
            "struct_foreach :: argument 1 is neither a method or a function");
}

TEST_F(VariableBuiltinsTest, ForeachSurvivesACallbackThatChangesTheStruct) {
  const Value s = NewObject({Value::Const("lib_a"), 1, Value::Const("lib_b"), 2});
  script::Global(g_walked) = s;
  script::Global(g_calls) = 0;
  Call(f_foreach, {s, script::Method(qvl_Script_lib_change_walked)});
  const double calls = script::Global(g_calls).Get().Real();
  EXPECT_GE(calls, 1.0);
  EXPECT_LE(calls, 1.0 + 1 + 20) << "each live member at most once per position";
  EXPECT_FALSE(Call(f_exists, {s, Value("lib_b")}).Bool());
  EXPECT_EQ(Call(f_namesCount, {s}).Real(), 21.0);
}

TEST_F(VariableBuiltinsTest, InstanceTargetsGoThroughTheInstanceIteration) {
  testing_core::TestWorld world;
  const int32_t parent = world.AddObject("obj_lib_parent");
  const int32_t child = world.AddObject("obj_lib_child", parent);
  testing_core::TestInstance* first = world.Create(parent);
  testing_core::TestInstance* second = world.Create(child);
  testing_core::TestInstance* gone = world.Create(child);
  script::Member(second, v_a) = 2;
  script::Member(gone, v_b) = 3;
  gone->flags = kInstanceFlagMarkedForDestroy;
  testing_library::g_instanceDepth[second] = 7;

  struct Case {
    const char* what;
    Value target;
    const char* name;
    bool exists;
  } cases[] = {
      {"all: the second instance has it", Value(kTargetAll), "lib_a", true},
      {"an object index finds it in a descendant", Value(parent), "lib_a", true},
      {"by instance id", Value(second->id), "lib_a", true},
      {"the first one lacks it", Value(first->id), "lib_a", false},
      {"only a dying instance has it", Value(kTargetAll), "lib_b", false},
      {"a builtin variable through its getter", Value(second->id), "lib_depth", true},
      {"an instance as a struct value", StructValue(second), "lib_a", true},
      {"an object without instances", Value(world.AddObject("obj_lib_empty")), "lib_a", false},
      {"no such object", Value(99), "lib_a", false},
      {"noone", Value(kTargetNoone), "lib_a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(f_instanceExists, {c.target, Value(c.name)}).Bool(), c.exists) << c.what;

  // Get and set use the first object only.
  EXPECT_EQ(Call(f_instanceGet, {Value(parent), Value("lib_a")}).Kind(), kKindUndefined) << "the first lacks it";
  EXPECT_EQ(Call(f_instanceGet, {Value(child), Value("lib_a")}).Real(), 2.0);
  EXPECT_EQ(Call(f_instanceGet, {Value(second->id), Value("lib_depth")}).Real(), 7.0);
  Call(f_instanceSet, {Value(second->id), Value("lib_depth"), 11});
  EXPECT_EQ(testing_library::g_instanceDepth[second], 11.0) << "through the setter";
  EXPECT_EQ(script::Member(second, v_depth).IsUnset(), true) << "no member was made";
  Call(f_instanceSet, {Value(kTargetAll), Value("lib_n"), 4});
  EXPECT_EQ(script::Member(first, v_n).Get().Real(), 4.0);
  EXPECT_TRUE(script::Member(second, v_n).IsUnset());
  EXPECT_EQ(Call(f_namesCount, {Value(first->id)}).Real(), 1.0);
  EXPECT_EQ(Strings(Call(f_getNames, {Value(first->id)})), (std::vector<std::string>{"lib_n"}));
}

}  // namespace variable_builtins_test
}  // namespace
