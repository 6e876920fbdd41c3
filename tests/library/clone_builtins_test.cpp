// variable_clone, static_get and static_set: scalars, depth, nested arrays and structs with shared and
// cyclic references, methods re-bound to the copy, the deepest nesting, statics, and clones that survive
// verified collections.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/gc_fixture.h"
#include "struct_builtins_fixture.h"

namespace {

using script::Arg;
using script::Value;
using testing_core::ErrorOf;

// Tests cloning and the reading and replacing of statics, mostly by comparing object and array
// pointers to tell a copy from a shared reference. The LibNode constructor builds the main
// subject: a struct that refers to itself, holds one array under two members and carries a method
// bound to itself. The fixture wraps the builtins and the access to members and items. The last
// test repeats a clone inside a script while the collector runs at each frame end, passing values
// through two globals.
script::Function f_clone("variable_clone");
script::Function f_staticGet("static_get");
script::Function f_staticSet("static_set");
script::Function f_new("@@NewQVLObject@@");
script::Function f_object("@@NewObject@@");
script::Function f_instanceof("instanceof");

script::Variable v_a("lib_a");
script::Variable v_me("lib_me");
script::Variable v_greet("lib_greet");
script::Variable v_list("lib_list");
script::Variable v_also("lib_also");
script::Variable v_other("lib_other");
script::Variable v_gone("lib_gone");
script::GlobalVariable g_source("lib_clone_source");
script::GlobalVariable g_copy("lib_clone_copy");

// function lib_cl_get_a() { return lib_a; }
QVL_SCRIPT(lib_cl_get_a) {
  QVL_FRAME;
  QVL_LINE(1);
  // Reads from whichever struct the method is bound to, so its result shows whether a clone's
  // method follows the copy or the source.
  return script::Return(result, script::Member(self, v_a));
}

// function LibNode(a) constructor { lib_a = a; lib_me = self; lib_greet = function() { return lib_a; };
//                                   lib_list = [a]; lib_also = lib_list; }
QVL_SCRIPT(lib_cl_node) {
  QVL_FRAME;
  QVL_LINE(1);
  script::Member(self, v_a) = Arg(argc, argv, 0);
  QVL_LINE(2);
  // Wraps self in a value by hand. Storing it in the struct's own member creates the cycle that
  // the clone must reproduce.
  RValue me;
  me.pObj = self;
  me.flags = 0;
  me.kind = kKindStruct;
  script::Member(self, v_me) = Value(me);
  QVL_LINE(3);
  // Bound to self, unlike the method made from the same function without a struct in the class
  // test below.
  script::Member(self, v_greet) = script::Method(qvl_Script_lib_cl_get_a, self);
  QVL_LINE(4);
  Value list = Value::Undefined();
  RValue_MakeArray(list.Raw());
  script::At(list, 0) = Arg(argc, argv, 0);
  script::Member(self, v_list) = list;
  QVL_LINE(5);
  // Both members refer to one array, so a clone that copied each member on its own would end up
  // with two.
  script::Member(self, v_also) = script::Member(self, v_list);
  return result;
}

// global.lib_clone_copy = variable_clone(global.lib_clone_source);
QVL_SCRIPT(lib_cl_clone_global) {
  QVL_FRAME;
  QVL_LINE(1);
  script::Global(g_copy) = script::Call(self, other, f_clone, script::Global(g_source));
  return result;
}

class CloneBuiltinsTest : public testing_library::StructBuiltinsTest {
 protected:
  // Registers the constructor under the script name LibNode, the name instanceof reports for nodes
  // and their clones.
  void Load() override { testing_library::LoadLibraryScripts({{"qvl_Script_lib_cl_node", "LibNode", true}}); }
  Value Clone(const Value& v) { return Call(f_clone, {v}); }
  Value Clone(const Value& v, const Value& depth) { return Call(f_clone, {v, depth}); }
  static Value Member(const Value& object, const script::Variable& v) { return script::Member(object.Object(), v).Get(); }
  // Gives null for a value that is not an array. Two such values compare equal, so tests first
  // check that a clone is an array or differs from its source.
  static RefDynamicArrayOfRValue* ArrayOf(const Value& v) { return v.Kind() == kKindArray ? v.Raw()->pRefArray : nullptr; }
  // Does no checking: the value must be an array and the index must exist.
  static Value Item(const Value& array, int32_t i) { return Value(*array.Raw()->pRefArray->GetItem(i)); }
  Value NewNode(double a) { return Call(f_new, {script::Method(qvl_Script_lib_cl_node), a}); }
};

TEST_F(CloneBuiltinsTest, ValuesWithoutContentsAreCopied) {
  int marker = 0;
  struct Case {
    const char* what;
    Value value;
  } cases[] = {
      {"number", Value(5)},           {"int32", Value::Int32(-3)},        {"int64", Value::Int64(1LL << 40)},
      {"bool", Value(true)},          {"undefined", Value::Undefined()},  {"ref", Raw(kKindRef, 100004)},
      {"ptr", Raw(kKindPtr, reinterpret_cast<int64_t>(&marker))},
  };
  for (const Case& c : cases) {
    const Value copy = Clone(c.value);
    EXPECT_EQ(copy.Kind(), c.value.Kind()) << c.what;
    // Compares the raw 64 bits, which also covers the kinds that hold a pointer or a reference
    // instead of a number.
    EXPECT_EQ(copy.Raw()->v64, c.value.Raw()->v64) << c.what;
  }
  const Value text("a");
  const Value copy = Clone(text);
  EXPECT_STREQ(copy.Text(), "a");
  EXPECT_EQ(copy.Raw()->pRefString, text.Raw()->pRefString) << "the text is shared by its count";
  // Kinds that cannot be copied produce nothing: the result stays undefined.
  for (uint32_t kind : {uint32_t{kKindNull}, uint32_t{kKindVec3}, uint32_t{kKindAccessor}, uint32_t{kKindIterator}, 20u})
    EXPECT_EQ(Clone(Raw(kind)).Kind(), kKindUndefined) << "kind " << kind;
  // A default Value is an unset string, not undefined, and cloning it raises an error, while
  // Value::Undefined() above clones normally.
  EXPECT_EQ(ErrorOf([&] { Clone(Value()); }), "STRING argument is unset");
  EXPECT_EQ(Call(f_clone, {}).Kind(), kKindUndefined);
}

TEST_F(CloneBuiltinsTest, NestedArraysAreCopiedDownToTheDepth) {
  const Value inner = Array({2, 3});
  const Value source = Array({1, inner});
  const Value copy = Clone(source);
  ASSERT_NE(ArrayOf(copy), nullptr);
  EXPECT_NE(ArrayOf(copy), ArrayOf(source));
  // Without a depth argument the nested array is copied too, so the element refers to new storage.
  EXPECT_NE(ArrayOf(Item(copy, 1)), ArrayOf(inner)) << "a new inner array";
  EXPECT_EQ(Text(copy), "[ 1,[ 2,3 ] ]");
  EXPECT_EQ(ArrayOf(copy)->m_length, 2);
  // Changing the copy's inner array leaves the source as it was.
  Value copiedInner = Item(copy, 1);
  script::At(copiedInner, 0) = 99;
  EXPECT_EQ(Text(source), "[ 1,[ 2,3 ] ]");

  const Value shallow = Clone(source, 1);
  EXPECT_NE(ArrayOf(shallow), ArrayOf(source));
  EXPECT_EQ(ArrayOf(Item(shallow, 1)), ArrayOf(inner)) << "depth 1: the inner array itself";
  // Zero, negative and NaN depths copy no level, so the result is the source array itself.
  for (const Value& depth : {Value(0), Value(-3), Value(std::nan(""))})
    EXPECT_EQ(ArrayOf(Clone(source, depth)), ArrayOf(source)) << "depth " << depth.Real();
  // 0.5 is above zero and is not truncated to 0, so the outer array is still copied.
  EXPECT_EQ(ArrayOf(Clone(source, 0.5)) == ArrayOf(source), false) << "a part of a level still copies it";

  // One array twice, and an array that holds itself.
  const Value twice = Array({inner, inner});
  // Both elements refer to inner. The copy must hold one new array twice, not two new arrays.
  const Value copyTwice = Clone(twice);
  EXPECT_EQ(ArrayOf(Item(copyTwice, 0)), ArrayOf(Item(copyTwice, 1)));
  EXPECT_NE(ArrayOf(Item(copyTwice, 0)), ArrayOf(inner));
  Value loop = Array({1});
  script::At(loop, 1) = loop;
  // A new array takes its owner from the running self, so one is set for the owner check below. It
  // is reset right after the clone so that later code does not see it.
  g_pCurrentSelf = caller_;
  const Value copyLoop = Clone(loop);
  g_pCurrentSelf = nullptr;
  EXPECT_NE(ArrayOf(copyLoop), ArrayOf(loop));
  EXPECT_EQ(ArrayOf(Item(copyLoop, 1)), ArrayOf(copyLoop)) << "the copy holds itself";
  EXPECT_EQ(ArrayOf(copyLoop)->m_owner, caller_) << "owned as arrays the running code makes";
}

TEST_F(CloneBuiltinsTest, StructsKeepTheirCyclesSharedArraysAndClass) {
  const Value node = NewNode(1);
  const Value copy = Clone(node);
  ASSERT_NE(copy.Object(), nullptr);
  EXPECT_NE(copy.Object(), node.Object());
  EXPECT_EQ(Member(copy, v_me).Object(), copy.Object()) << "s.me = s clones into c.me = c";
  EXPECT_EQ(ArrayOf(Member(copy, v_list)), ArrayOf(Member(copy, v_also))) << "one array in two members stays one";
  EXPECT_NE(ArrayOf(Member(copy, v_list)), ArrayOf(Member(node, v_list)));
  // The prototype is shared, not cloned, so the copy keeps its class and the same statics.
  EXPECT_EQ(copy.Object()->m_prototype, node.Object()->m_prototype) << "the same statics";
  EXPECT_STREQ(copy.Object()->m_className, node.Object()->m_className);
  EXPECT_STREQ(Call(f_instanceof, {copy}).Text(), "LibNode");

  // Its own method follows the copy; a method bound to another struct, or unbound, stays shared.
  script::Member(copy.Object(), v_a) = 5;
  // Only the copy's lib_a was changed to 5. Getting 5 here and 1 from the node proves that the
  // cloned method is bound to the copy.
  EXPECT_EQ(script::CallValue(caller_, caller_, Member(copy, v_greet)).Real(), 5.0);
  EXPECT_EQ(script::CallValue(caller_, caller_, Member(node, v_greet)).Real(), 1.0);
  EXPECT_NE(Member(copy, v_greet).Object(), Member(node, v_greet).Object());
  const Value elsewhere = NewNode(7);
  // Gives the node a method that belongs to another struct. Cloning must not bind it to the copy,
  // so calling it later still reads 7 from elsewhere.
  script::Member(node.Object(), v_other) = Member(elsewhere, v_greet);
  const Value unbound = script::Method(qvl_Script_lib_cl_get_a);
  script::Member(node.Object(), v_gone) = unbound;
  const Value second = Clone(node);
  EXPECT_EQ(Member(second, v_other).Object(), Member(elsewhere, v_greet).Object());
  EXPECT_EQ(Member(second, v_gone).Object(), unbound.Object());
  EXPECT_EQ(script::CallValue(caller_, caller_, Member(second, v_other)).Real(), 7.0);

  // Depth 1: the struct is new, the arrays it holds are shared; a cycle to itself is still the copy.
  const Value shallow = Clone(node, 1);
  EXPECT_EQ(ArrayOf(Member(shallow, v_list)), ArrayOf(Member(node, v_list)));
  // At depth 1 the reference back to the node still becomes the copy, because the node has already
  // been copied when its member is reached.
  EXPECT_EQ(Member(shallow, v_me).Object(), shallow.Object());
  EXPECT_EQ(Clone(node, 0).Object(), node.Object());
}

TEST_F(CloneBuiltinsTest, StructsInArraysAndArraysInStructsShareTheirCopies) {
  const Value s = Call(f_object, {Value::Const("lib_a"), Value("x")});
  // The struct appears three times on two levels, so its copy must be shared across the nested
  // array as well as within the outer one.
  const Value outer = Array({s, Array({s}), s});
  const Value copy = Clone(outer);
  TdObjectBase* copied = Item(copy, 0).Object();
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, s.Object());
  EXPECT_EQ(Item(copy, 2).Object(), copied);
  EXPECT_EQ(Item(Item(copy, 1), 0).Object(), copied);
  EXPECT_STREQ(Member(Item(copy, 0), v_a).Text(), "x");
  // A struct whose missing member was once read (an unset slot) clones without that member.
  (void)script::Member(s.Object(), v_gone).Get();
  const Value again = Clone(s);
  EXPECT_STREQ(Member(again, v_a).Text(), "x");
  // Looks for the slot itself, since reading the member again would create an unset one and hide
  // the difference.
  EXPECT_EQ(again.Object()->GetSlot(v_gone.Id()), nullptr);
  // A struct value without an object is copied as it is.
  const Value none = Clone(StructValue(nullptr));
  EXPECT_EQ(none.Kind(), kKindStruct);
  EXPECT_EQ(none.Object(), nullptr);
}

TEST_F(CloneBuiltinsTest, TheDeepestNestingIsSharedInsteadOfExhaustingTheStack) {
  // A hundred levels beyond the limit, so that a shared tail remains to be found.
  const int32_t levels = kCloneMaxDepth + 100;
  Value source = Array({0});
  Value innermost = source;
  // Builds a chain from the outside in: each array is [number, next array], and the last one has a
  // single element. Writing through innermost reaches the array already linked into source.
  for (int32_t i = 1; i < levels; ++i) {
    Value next = Array({i});
    script::At(innermost, 1) = next;
    innermost = next;
  }
  // The depth argument is far above the chain's length, so only kCloneMaxDepth can end the
  // copying.
  const Value copy = Clone(source, 1e9);
  Value a = source;
  Value b = copy;
  int32_t copied = 0;
  // Walks source and copy in step until both refer to the same array, counting the levels that
  // were really copied.
  while (ArrayOf(a) != ArrayOf(b)) {
    ++copied;
    EXPECT_EQ(Item(a, 0).Real(), Item(b, 0).Real());
    // The last array has no element 1. Without this stop, a clone with no shared tail would make
    // the walk read past the end.
    if (ArrayOf(a)->m_length < 2) break;
    a = Item(a, 1);
    b = Item(b, 1);
  }
  EXPECT_EQ(copied, kCloneMaxDepth);
}

TEST_F(CloneBuiltinsTest, Statics) {
  const Value node = NewNode(1);
  // The constructor has run once by now, so its statics exist and serve as the node's prototype.
  TdObjectBase* statics = Code_GetFunctionStatics(QVL_ENTRY(lib_cl_node).Id());
  ASSERT_NE(statics, nullptr);
  EXPECT_EQ(Call(f_staticGet, {node}).Object(), statics) << "a struct's prototype";
  // A function's id is accepted as well as a struct, and a second call returns the same statics
  // object.
  const Value byId = Call(f_staticGet, {Value(QVL_ENTRY(lib_cl_get_a).Id())});
  ASSERT_EQ(byId.Kind(), kKindStruct);
  EXPECT_EQ(Call(f_staticGet, {Value(QVL_ENTRY(lib_cl_get_a).Id())}).Object(), byId.Object()) << "made once";
  EXPECT_EQ(Call(f_staticGet, {StructValue(NewStruct())}).Kind(), kKindUndefined) << "no prototype";
  EXPECT_EQ(Call(f_staticGet, {Value(3)}).Kind(), kKindUndefined) << "a builtin has no statics";
  EXPECT_EQ(Call(f_staticGet, {StructValue(nullptr)}).Kind(), kKindUndefined);

  const Value s = StructValue(NewStruct());
  const Value t = Call(f_object, {Value::Const("lib_a"), 4});
  // static_set gives no result. Its effect shows in the prototype, through which s now finds lib_a
  // = 4.
  EXPECT_EQ(Call(f_staticSet, {s, t}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(f_staticGet, {s}).Object(), t.Object());
  EXPECT_EQ(Member(s, v_a).Real(), 4.0) << "members of the statics are found through it";
  // A chain back to the struct itself is refused.
  Call(f_staticSet, {t, s});
  // s already has t as its statics, so giving t the statics s would make a loop s, t, s. The call
  // raises no error and leaves t as it was.
  EXPECT_NE(t.Object()->m_prototype, s.Object());
  Call(f_staticSet, {s, s});
  EXPECT_EQ(Call(f_staticGet, {s}).Object(), t.Object());
  EXPECT_EQ(ErrorOf([&] { Call(f_staticSet, {Value(5), t}); }),
            "static_set argument 1 incorrect type (number) needs to be a struct");
  EXPECT_EQ(ErrorOf([&] { Call(f_staticSet, {s, Value("t")}); }),
            "static_set argument 2 incorrect type (string) needs to be a struct");
  // A missing second argument is reported as undefined, in the same message as a wrong type.
  EXPECT_EQ(ErrorOf([&] { Call(f_staticSet, {s}); }),
            "static_set argument 2 incorrect type (undefined) needs to be a struct");
}

// Frames end with a collection; in torture mode each is a full collection followed by a heap verification.
TEST_F(CloneBuiltinsTest, ClonesSurviveVerifiedCollections) {
  testing_core::GCWorld gcWorld;
  gcWorld.Enter(true);
  GC_SetTortureMode(true);
  {
    // Loaded again after entering the collector's world, and once more after leaving it. The inner
    // block ends before that, so its Values are released while the world still exists.
    Load();
    TdObjectBase* self = NewStruct();
    script::Global(g_source) = NewNode(3);
    GC_Collect(-1);
    // The clone is made inside a script so that the frame's end collects right after the copy is
    // stored in the global.
    script::CallScript(qvl_Script_lib_cl_clone_global, self, self);
    // Drops the source. Anything the copy still wrongly shared with it would now be unreachable
    // and go in the collections that follow.
    script::Global(g_source) = Value::Undefined();
    GC_Collect(-1);
    GC_Collect(-1);
    const Value copy = script::Global(g_copy);
    ASSERT_NE(copy.Object(), nullptr);
    EXPECT_EQ(Member(copy, v_me).Object(), copy.Object());
    EXPECT_EQ(ArrayOf(Member(copy, v_list)), ArrayOf(Member(copy, v_also)));
    EXPECT_EQ(Item(Member(copy, v_list), 0).Real(), 3.0);
    // The method, its bound struct and the member it reads must all have survived for this to give
    // 3.
    EXPECT_EQ(script::CallValue(self, self, Member(copy, v_greet)).Real(), 3.0);
    std::string failure;
    EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
  }
  GC_SetTortureMode(false);
  gcWorld.Leave();
  Load();
}

}  // namespace
