// Methods, type tests and weak references: the is_* and typeof tables, conversions, instanceof and
// is_instanceof, method values with their bound self and the cached identity of unbound ones,
// method_call's ranges, and weak references before and after a full collection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Code_Args.h"
#include "core/gc_fixture.h"
#include "struct_builtins_fixture.h"

namespace {

using script::Arg;
using script::Value;
using testing_core::ErrorOf;

// Exercises the type tests, conversions, instanceof, method and weak reference builtins in the way
// compiled scripts reach them. The handles name builtins, variables and globals, and the small
// scripts below serve as constructors, getters and argument echoes whose results show which self
// and which arguments a call received. The fixture loads the two constructors, and tests call
// builtins through the handles or, where the argument count varies, through Code_CallBuiltin with
// a pointer array. The last test runs in a collector world of its own and uses globals to decide
// what survives.
script::Function f_isReal("is_real");
script::Function f_isString("is_string");
script::Function f_isArray("is_array");
script::Function f_isPtr("is_ptr");
script::Function f_isUndefined("is_undefined");
script::Function f_isInt32("is_int32");
script::Function f_isInt64("is_int64");
script::Function f_isBool("is_bool");
script::Function f_isNumeric("is_numeric");
script::Function f_isStruct("is_struct");
script::Function f_isMethod("is_method");
script::Function f_isCallable("is_callable");
script::Function f_isNan("is_nan");
script::Function f_isInfinity("is_infinity");
script::Function f_real("real");
script::Function f_bool("bool");
script::Function f_int64("int64");
script::Function f_ptr("ptr");
script::Function f_typeof("typeof");
script::Function f_instanceof("instanceof");
script::Function f_isInstanceof("is_instanceof");
script::Function f_method("method");
script::Function f_methodCall("method_call");
script::Function f_methodGetIndex("method_get_index");
script::Function f_methodGetSelf("method_get_self");
script::Function f_weakCreate("weak_ref_create");
script::Function f_weakAlive("weak_ref_alive");
script::Function f_weakAnyAlive("weak_ref_any_alive");
script::Function f_tdAsm("tdAsm");
script::Function f_new("@@NewQVLObject@@");
script::Function f_object("@@NewObject@@");
script::Function f_copyStatic("@@CopyStatic@@");
script::Function f_structGet("struct_get");

script::Variable v_a("lib_a");
// The member of a weak reference that holds its target; it reads undefined once the target was
// collected.
script::Variable v_ref("ref");
// Carries the weak reference from lib_watch to lib_watched_alive, so the test itself need not hold
// it.
script::GlobalVariable g_weak("lib_weak");
// Keeps an object reachable through a full collection.
script::GlobalVariable g_kept("lib_kept");

// function Foo() constructor { lib_a = 1; }   (its slot is named "Foo")
QVL_SCRIPT(lib_foo) {
  QVL_FRAME;
  QVL_LINE(1);
  script::Member(self, v_a) = 1;
  return result;
}

// function LibBar() : Foo() constructor {}
QVL_SCRIPT(lib_bar) {
  QVL_FRAME;
  QVL_LINE(1);
  // The parent's id goes to the static copy first, then the parent's body runs on the same self,
  // so an object of LibBar also gets lib_a = 1. is_instanceof is expected to count such an object
  // as a Foo.
  script::Call(self, other, f_copyStatic, QVL_ENTRY(lib_foo).Id());
  script::CallScript(qvl_Script_lib_foo, self, other);
  return result;
}

// function lib_get_a() { return lib_a; }
QVL_SCRIPT(lib_get_a) {
  QVL_FRAME;
  QVL_LINE(1);
  // Reads lib_a from the self it runs on, which is how the tests tell a bound self from the
  // caller's.
  return script::Return(result, script::Member(self, v_a));
}

// function lib_args() { return [argument0, argument1, ...]; }
QVL_SCRIPT(lib_args) {
  QVL_FRAME;
  Value array = Value::Undefined();
  RValue_MakeArray(array.Raw());
  // The array has one element per argument received, in order; with argc 0 it stays empty.
  for (int32_t i = 0; i < argc; ++i) script::At(array, i) = Arg(argc, argv, i);
  return script::Return(result, array);
}

// global.lib_weak = weak_ref_create(argument0);
QVL_SCRIPT(lib_watch) {
  QVL_FRAME;
  QVL_LINE(1);
  script::Global(g_weak) = script::Call(self, other, f_weakCreate, Arg(argc, argv, 0));
  return result;
}

// return weak_ref_alive(global.lib_weak);
QVL_SCRIPT(lib_watched_alive) {
  QVL_FRAME;
  QVL_LINE(1);
  return script::Return(result, script::Call(self, other, f_weakAlive, script::Global(g_weak)));
}

class MethodBuiltinsTest : public testing_library::StructBuiltinsTest {
 protected:
  void Load() override {
    // lib_foo is registered under the name "Foo", while the null name leaves lib_bar with its own,
    // so instanceof has to strip the prefix there.
    testing_library::LoadLibraryScripts({{"qvl_Script_lib_foo", "Foo", true}, {"qvl_Script_lib_bar", nullptr, true}});
  }
  // The argument order is that of the builtin: self first, then the function, which may be an id
  // or a method.
  Value Method(const Value& self, const Value& function) { return Call(f_method, {self, function}); }
  static Value Id(const script::ScriptEntry& entry) { return Value(entry.Id()); }
  static std::vector<double> Numbers(const Value& array) {
    std::vector<double> out;
    // Anything but an array also gives an empty list, so a test that must tell undefined from no
    // arguments has to check the kind.
    if (array.Kind() != kKindArray) return out;
    for (int32_t i = 0; i < array.Raw()->pRefArray->m_length; ++i)
      out.push_back(RValue_ToReal(array.Raw()->pRefArray->GetItem(i)));
    return out;
  }
  Value WeakRef(TdObjectBase* target) { return Call(f_weakCreate, {StructValue(target)}); }
};

// ---- type tests ----

TEST_F(MethodBuiltinsTest, EveryTypeTestAgainstEveryKind) {
  testing_core::TestWorld world;
  TdObjectBase* instance = world.Create(world.AddObject("obj_lib_kinds"));
  // This order is shared with `names` and with the columns of trueFor; a test added here needs a
  // new column in each row.
  const script::Function* tests[] = {&f_isReal,  &f_isString,  &f_isArray,   &f_isPtr,    &f_isUndefined, &f_isInt32,
                                     &f_isInt64, &f_isBool,    &f_isNumeric, &f_isStruct, &f_isMethod,    &f_isCallable};
  const char* names = "real string array ptr undefined int32 int64 bool numeric struct method callable";
  // Every value runs through all twelve tests, so a kind accepted by one test too many shows up as
  // well. The callable column asks whether a number names a builtin or a script: 1.5 counts as
  // builtin 1, while -1 and an id without a script do not.
  struct Case {
    const char* what;
    Value value;
    // For int32 the string ".....1..1..1" has ones at 5, 8 and 11: int32, numeric and callable.
    const char* trueFor;  // one letter per test above, in order: '1' true, '.' false
  } cases[] = {
      {"1.5: builtin 1", Value(1.5), "1.......1..1"},
      {"0: builtin 0", Value(0), "1.......1..1"},
      {"-1", Value(-1), "1.......1..."},
      {"a script id", Id(QVL_ENTRY(lib_get_a)), "1.......1..1"},
      {"no script at this id", Value(kFirstScriptFunctionId + 99999), "1.......1..."},
      {"string", Value("1"), ".1.........."},
      {"array", Array({}), "..1........."},
      {"ptr", Raw(kKindPtr, 8), "...1........"},
      {"undefined", Value::Undefined(), "....1......."},
      {"int32", Value::Int32(2), ".....1..1..1"},
      {"int64", Value::Int64(-2), "......1.1..."},
      {"bool true: builtin 1", Value(true), ".......11..1"},
      {"ref", Raw(kKindRef, 100001), "........1..."},
      {"struct", StructValue(NewStruct()), ".........1.."},
      {"method", script::Method(qvl_Script_lib_get_a), ".........111"},
      {"weak reference", WeakRef(caller_), ".........1.."},
      {"instance", StructValue(instance), "............"},
      {"struct value without object", StructValue(nullptr), "............"},
      {"null", Raw(kKindNull), "............"},
  };
  for (const Case& c : cases) {
    for (size_t t = 0; t < std::size(tests); ++t) {
      const Value r = Call(*tests[t], {c.value});
      // The kind is checked apart from the value, since a plain number 1 or 0 could pass the check
      // below.
      EXPECT_EQ(r.Kind(), kKindBool);
      EXPECT_EQ(r.Bool(), c.trueFor[t] == '1') << c.what << " / test " << t << " of: " << names;
    }
  }
}

// Values that cannot be read as a number count as NaN here, such as "abc", an array or a struct;
// "0x1F" is read as hexadecimal. Neither test may leave an error or a changed error flag behind.
TEST_F(MethodBuiltinsTest, NanAndInfinityReadQuietly) {
  struct Case {
    const char* what;
    Value value;
    bool nan;
    bool infinity;
  } cases[] = {
      {"abc", Value("abc"), true, false},
      {"'12'", Value("12"), false, false},
      {"' 0x1F'", Value("0x1F"), false, false},
      {"''", Value(""), true, false},
      {"[]", Array({}), true, false},
      {"undefined", Value::Undefined(), true, false},
      {"struct", StructValue(NewStruct()), true, false},
      {"NaN", Value(std::nan("")), true, false},
      {"1", Value(1), false, false},
      {"inf", Value(HUGE_VAL), false, true},
      {"-inf", Value(-HUGE_VAL), false, true},
      {"int64", Value::Int64(5), false, false},
      {"bool", Value(false), false, false},
      {"ptr", Raw(kKindPtr, 16), false, false},
  };
  for (const Case& c : cases) {
    g_bErrorHappened = false;
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Call(f_isNan, {c.value}).Bool(), c.nan) << c.what; }), "") << c.what;
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Call(f_isInfinity, {c.value}).Bool(), c.infinity) << c.what; }), "") << c.what;
    EXPECT_FALSE(g_bErrorHappened) << c.what << ": the flags come back as they were";
    EXPECT_FALSE(g_bErrorsSuppressed) << c.what;
  }
  EXPECT_EQ(ErrorOf([&] { Call(f_isInfinity, {Value("x")}); }), "") << "is_infinity('x') raises nothing";
}

// Kind 20 has no name of its own and gives "unknown"; a weak reference is a struct to typeof,
// although instanceof tells them apart.
TEST_F(MethodBuiltinsTest, TypeofNamesTheKind) {
  struct Case {
    Value value;
    const char* name;
  } cases[] = {
      {Value(5), "number"},
      {Value("s"), "string"},
      {Array({1}), "array"},
      {Raw(kKindPtr), "ptr"},
      {Raw(kKindVec3), "vec3"},
      {Value::Undefined(), "undefined"},
      {StructValue(NewStruct()), "struct"},
      {script::Method(qvl_Script_lib_get_a), "method"},
      {Value::Int32(1), "int32"},
      {Raw(kKindVec4), "vec4"},
      {Raw(kKindVec44), "vec44"},
      {Value::Int64(1), "int64"},
      {Raw(kKindAccessor), "accessor"},
      {Raw(kKindNull), "null"},
      {Value(false), "bool"},
      {Raw(kKindIterator), "iterator"},
      {Raw(kKindRef, 100000), "ref"},
      {Raw(20), "unknown"},
      {WeakRef(caller_), "struct"},
  };
  for (const Case& c : cases) {
    const Value name = Call(f_typeof, {c.value});
    EXPECT_EQ(name.Kind(), kKindString);
    EXPECT_STREQ(name.Text(), c.name) << "kind " << c.value.Kind();
  }
  EXPECT_STREQ(Call(f_typeof, {Method(Value::Undefined(), Id(QVL_ENTRY(lib_get_a)))}).Text(), "method");
  // A default Value is unset, which is distinct from undefined: undefined has a name, while an
  // unset argument raises an error.
  EXPECT_EQ(ErrorOf([&] { Call(f_typeof, {Value()}); }), "typeof : argument is unset");
}

TEST_F(MethodBuiltinsTest, Conversions) {
  EXPECT_EQ(Call(f_real, {Value(2.5)}).Real(), 2.5);
  const Value fromText = Call(f_real, {Value("12")});
  EXPECT_EQ(fromText.Kind(), kKindNumber);
  EXPECT_EQ(fromText.Real(), 12.0);
  // A bool becomes a plain number kind, rather than passing through unchanged.
  EXPECT_EQ(Call(f_real, {Value(true)}).Kind(), kKindNumber);
  EXPECT_EQ(Call(f_real, {Value::Int64(7)}).Real(), 7.0);
  EXPECT_NE(ErrorOf([&] { Call(f_real, {Value("abc")}); }), "") << "an unparsable string is reported";
  // The limit is above 0.5: 0.6 is true while 0.5 itself is false.
  const Value b = Call(f_bool, {Value(0.6)});
  EXPECT_EQ(b.Kind(), kKindBool);
  EXPECT_TRUE(b.Bool());
  EXPECT_FALSE(Call(f_bool, {Value(0.5)}).Bool());
  // The fraction is cut off, not rounded: 3.7 gives 3.
  const Value i = Call(f_int64, {Value(3.7)});
  EXPECT_EQ(i.Kind(), kKindInt64);
  EXPECT_EQ(i.Raw()->v64, 3);
  const Value p = Call(f_ptr, {Value(4096)});
  EXPECT_EQ(p.Kind(), kKindPtr);
  EXPECT_EQ(p.Raw()->v64, 4096);
  EXPECT_EQ(Call(f_tdAsm, {Value("mov")}).Kind(), kKindUndefined);
}

// ---- instanceof ----

TEST_F(MethodBuiltinsTest, InstanceofNamesTheClass) {
  testing_core::TestWorld world;
  TdObjectBase* instance = world.Create(world.AddObject("obj_lib_named"));
  const Value foo = Call(f_new, {script::Method(qvl_Script_lib_foo)});
  const Value bar = Call(f_new, {script::Method(qvl_Script_lib_bar)});
  // Builds a struct whose prototype has the given class name, because that is where instanceof
  // finds it; the struct's own class counts when there is no prototype.
  auto withPrototypeNamed = [](const char* name) {
    TdObjectBase* prototype = NewStruct();
    prototype->m_className = name;
    TdObjectBase* s = NewStruct();
    s->SetPrototype(prototype);
    return StructValue(s);
  };
  TdObjectBase* own = NewStruct();
  own->m_className = "OwnClass";
  // A name with the full prefix loses it (qvl_Script_lib_bar gives "lib_bar"), "qvl_Script" alone
  // stays, and "___struct___42" reads as "struct". Methods, weak references, instances and the
  // global object have fixed names of their own.
  struct Case {
    const char* what;
    Value value;
    const char* name;  // null: undefined
  } cases[] = {
      {"made by the constructor Foo", foo, "Foo"},
      {"a compiled script's prefix goes", bar, "lib_bar"},
      {"a struct literal", Call(f_object, {}), "Object"},
      {"an anonymous struct class", withPrototypeNamed("___struct___42"), "struct"},
      {"only part of the prefix", withPrototypeNamed("qvl_Script"), "qvl_Script"},
      {"its own class without prototype", StructValue(own), "OwnClass"},
      {"no class at all", StructValue(NewStruct()), "<unknown>"},
      {"the global object", StructValue(GC_GetGlobalObject()), "global"},
      {"a method", script::Method(qvl_Script_lib_get_a), "function"},
      {"a weak reference", WeakRef(caller_), "weakref"},
      {"an instance", StructValue(instance), "instance"},
      {"a number", Value(5), nullptr},
      {"a string", Value("Foo"), nullptr},
      {"a struct value without object", StructValue(nullptr), nullptr},
  };
  for (const Case& c : cases) {
    const Value name = Call(f_instanceof, {c.value});
    if (c.name == nullptr) {
      EXPECT_EQ(name.Kind(), kKindUndefined) << c.what;
    } else {
      EXPECT_STREQ(name.Text(), c.name) << c.what;
    }
  }
  EXPECT_EQ(ErrorOf([&] { Call(f_instanceof, {foo, foo}); }), "too many arguments to instanceof");
}

TEST_F(MethodBuiltinsTest, IsInstanceofFollowsThePrototypeChain) {
  testing_core::TestWorld world;
  // The object carries the same name as the constructor, so is_instanceof is expected to match the
  // instance by that name.
  TdObjectBase* instance = world.Create(world.AddObject("Foo"));
  const Value foo = Call(f_new, {script::Method(qvl_Script_lib_foo)});
  const Value bar = Call(f_new, {script::Method(qvl_Script_lib_bar)});
  TdObjectBase* own = NewStruct();
  // The same class name set on the struct itself, without a prototype, must not count, although
  // instanceof would report it.
  own->m_className = "Foo";
  const Value fooMethod = script::Method(qvl_Script_lib_foo);
  const Value barMethod = script::Method(qvl_Script_lib_bar);
  // The constructor may be a method or a script id. bar matches both constructors since its chain
  // leads to Foo, while foo does not match the child. An id that names no script, or a builtin,
  // gives false rather than an error.
  struct Case {
    const char* what;
    Value value;
    Value constructor;
    bool is;
  } cases[] = {
      {"made by Foo", foo, fooMethod, true},
      {"by the script id", foo, Id(QVL_ENTRY(lib_foo)), true},
      {"a child of Foo", bar, fooMethod, true},
      {"made by the child", bar, barMethod, true},
      {"not made by the child", foo, barMethod, false},
      {"its own class is not looked at", StructValue(own), fooMethod, false},
      {"an instance of the object of that name", StructValue(instance), fooMethod, true},
      {"a plain struct", StructValue(NewStruct()), fooMethod, false},
      {"-1 names nothing", foo, Value(-1), false},
      {"bit 24 names nothing", foo, Value(static_cast<double>(kFirstScriptFunctionId | (1 << 24))), false},
      {"a native function has no script", foo, Method(Value::Undefined(), Value(f_typeof.Id())), false},
      {"a number value", Value(3), fooMethod, false},
  };
  for (const Case& c : cases) {
    const Value r = Call(f_isInstanceof, {c.value, c.constructor});
    EXPECT_EQ(r.Kind(), kKindBool) << c.what;
    EXPECT_EQ(r.Bool(), c.is) << c.what;
  }
}

// ---- methods ----

TEST_F(MethodBuiltinsTest, UnboundScriptMethodsAreMadeOnceAndBoundOnesEveryTime) {
  const Value id = Id(QVL_ENTRY(lib_get_a));
  // Without a self the method depends on nothing but the script, so one object can serve every
  // request and identity can be compared.
  const Value unbound = Method(Value::Undefined(), id);
  ASSERT_NE(Code_MethodOf(unbound.Raw()), nullptr);
  EXPECT_EQ(Method(Value::Undefined(), id).Object(), unbound.Object()) << "the same object every time";
  EXPECT_STREQ(unbound.Object()->m_className, "method");
  EXPECT_STREQ(Code_MethodOf(unbound.Raw())->m_name, "lib_get_a");
  EXPECT_EQ(unbound.Object()->m_prototype, Code_GetSharedMethodPrototype());
  EXPECT_EQ(Call(f_methodGetSelf, {unbound}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(f_methodGetIndex, {unbound}).Real(), id.Real());
  // The argument readers and value calls make the same cached method of a script id.
  const RValue* callable = Code_GetArgCallable(id.Raw(), 0, nullptr, nullptr);
  ASSERT_NE(callable, nullptr);
  EXPECT_EQ(callable->pObj, unbound.Object());

  TdObjectBase* s = NewStruct();
  script::Member(s, v_a) = 42;
  const Value bound = Method(StructValue(s), id);
  // `bound` is still held here, so the new object cannot share its address by reuse.
  EXPECT_NE(Method(StructValue(s), id).Object(), bound.Object()) << "a new object each time";
  EXPECT_NE(bound.Object(), unbound.Object());
  EXPECT_EQ(Call(f_methodGetSelf, {bound}).Object(), s);
  EXPECT_EQ(Call(f_methodGetIndex, {bound}).Real(), id.Real());
  TdObjectBase* stranger = NewStruct();
  script::Member(stranger, v_a) = 7;
  // Called on an object with lib_a = 7, the bound method reads 42 from s, and the unbound one
  // below reads 7 from the caller.
  EXPECT_EQ(script::CallValue(stranger, stranger, bound).Real(), 42.0) << "keeps its self whoever calls it";
  EXPECT_EQ(script::CallValue(stranger, stranger, unbound).Real(), 7.0) << "runs on the caller";

  // Binding a method value again makes a new method of its script.
  const Value rebound = Method(StructValue(stranger), bound);
  EXPECT_NE(rebound.Object(), bound.Object());
  // Called on s, whose lib_a is 42, it gives 7: the new self replaces the old one in the new
  // method.
  EXPECT_EQ(script::CallValue(s, s, rebound).Real(), 7.0);
  EXPECT_EQ(Call(f_methodGetSelf, {bound}).Object(), s) << "the original keeps its self";

  // Builtins give a new native function each time, bound or not.
  const Value builtin = Value(f_typeof.Id());
  const Value native = Method(Value::Undefined(), builtin);
  ASSERT_NE(Code_MethodOf(native.Raw()), nullptr);
  EXPECT_NE(Method(Value::Undefined(), builtin).Object(), native.Object());
  EXPECT_STREQ(script::CallValue(caller_, caller_, native, 5).Text(), "number");
  EXPECT_EQ(Call(f_methodGetIndex, {native}).Real(), builtin.Real());
  EXPECT_EQ(Call(f_methodGetSelf, {Method(StructValue(s), builtin)}).Object(), s);
  // A method object without a script is handed back unchanged.
  EXPECT_EQ(Method(StructValue(s), native).Object(), native.Object());
}

TEST_F(MethodBuiltinsTest, MethodSelvesAndFunctionsThatNameNothing) {
  testing_core::TestWorld world;
  testing_core::TestInstance* instance = world.Create(world.AddObject("obj_lib_self"));
  script::Member(instance, v_a) = 3;
  const Value id = Id(QVL_ENTRY(lib_get_a));
  // A numeric self is looked up as an instance id and the method runs on that instance, where
  // lib_a is 3.
  const Value onInstance = Method(Value(instance->id), id);
  EXPECT_EQ(script::CallValue(caller_, caller_, onInstance).Real(), 3.0);
  const Value self = Call(f_methodGetSelf, {onInstance});
  EXPECT_EQ(self.Kind(), kKindNumber) << "an instance gives its id";
  EXPECT_EQ(self.Real(), instance->id);
  EXPECT_EQ(Call(f_methodGetSelf, {Method(Value(kTargetSelf), id)}).Object(), caller_) << "self is the caller";

  // A self that finds no instance is an error, unlike a number that names no code, which gives
  // undefined further down.
  EXPECT_EQ(ErrorOf([&] { Method(Value(kTargetNoone), id); }), "Unable to find instance for id -4");
  EXPECT_EQ(ErrorOf([&] { Method(Value(instance->id + 50), id); }),
            "Unable to find instance for id " + std::to_string(instance->id + 50));
  const Value noSelf = Method(Value(-16), id);
  EXPECT_NE(Code_MethodOf(noSelf.Raw()), nullptr) << "-16 gives an unbound method";
  EXPECT_EQ(Call(f_methodGetSelf, {noSelf}).Kind(), kKindUndefined);

  struct Case {
    const char* what;
    Value function;
  } nothing[] = {
      {"-1", Value(-1)},
      {"bit 24", Value(static_cast<double>(kFirstScriptFunctionId | (1 << 24)))},
      {"another negative", Value(-5)},
      {"a code index without script", Value(kFirstScriptFunctionId - 1)},
      {"a script id without script", Value(kFirstScriptFunctionId + 99999)},
  };
  // Checked with and without a self, since unbound script methods come from a cache and bound ones
  // do not.
  for (const Case& c : nothing) {
    EXPECT_EQ(Method(Value::Undefined(), c.function).Kind(), kKindUndefined) << c.what;
    EXPECT_EQ(Method(StructValue(caller_), c.function).Kind(), kKindUndefined) << c.what;
  }
  // A value that is neither a number nor a method names no code: refused, naming the builtin.
  for (const Value& function : {StructValue(NewStruct()), Value("lib_get_a"), Value::Undefined()})
    EXPECT_EQ(ErrorOf([&] { Method(Value::Undefined(), function); }), "method :: argument 1 is neither a method or a function");
  EXPECT_EQ(Call(f_methodGetIndex, {StructValue(NewStruct())}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(f_methodGetSelf, {Value(3)}).Kind(), kKindUndefined);
}

TEST_F(MethodBuiltinsTest, MethodCallPassesARangeOfTheArray) {
  // lib_args returns what it was called with, so the result shows which elements were passed and
  // in which order.
  const Value f = script::Method(qvl_Script_lib_args);
  const Value items = Array({1, 2, 3});
  // The offset picks the first element, counted from the end when negative. A negative count walks
  // backwards: offset -1, count -2 on 1, 2, 3 starts at index 2 and passes 3, 2. Both are cut to
  // the array: 2 and -5 stop at the first element and pass 3, 2, 1, and offset -5 starts at index
  // 0.
  struct Case {
    std::vector<Value> extra;  // offset, count
    // With offset 3 and count -2 the walk covers indexes 3 and 2; 3 lies past the end, which
    // leaves the value 3.
    std::vector<double> args;
  } cases[] = {
      {{}, {1, 2, 3}},
      {{1}, {2, 3}},
      {{-1, -2}, {3, 2}},
      {{0, -1}, {1}},
      {{2, -5}, {3, 2, 1}},
      {{1, -2}, {2, 1}},
      {{3, -2}, {3}},  // the offset is the end: that position is left out
      {{5}, {}},
      {{-5}, {1, 2, 3}},
      {{1, 1}, {2}},
      {{0, 0}, {}},
      {{1, 10}, {2, 3}},
  };
  for (const Case& c : cases) {
    // The optional offset and count are appended after the method and the array, so the argument
    // count tells the builtin which were given.
    std::vector<const RValue*> pointers{f.Raw(), items.Raw()};
    for (const Value& e : c.extra) pointers.push_back(e.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), f_methodCall.Id(),
                     const_cast<RValue**>(pointers.data()));
    EXPECT_EQ(Numbers(result), c.args) << "offset/count " << c.extra.size();
  }
  EXPECT_EQ(Numbers(Call(f_methodCall, {Id(QVL_ENTRY(lib_args)), Array({})})), std::vector<double>{});
  EXPECT_EQ(Call(f_methodCall, {f}).Kind(), kKindUndefined) << "fewer than two arguments: no call";
  EXPECT_EQ(ErrorOf([&] { Call(f_methodCall, {f, Value(5)}); }), "method_call : argument 1 must be an array");
  EXPECT_EQ(ErrorOf([&] { Call(f_methodCall, {Value("f"), items}); }), "argument is not a method, unable to call (the value called is the string \"f\")");
  // Runs with the builtin's self.
  script::Member(caller_, v_a) = 9;
  // The unbound getter finds the 9 just stored on caller_.
  EXPECT_EQ(Call(f_methodCall, {script::Method(qvl_Script_lib_get_a), Array({})}).Real(), 9.0);
}

// ---- weak references ----

TEST_F(MethodBuiltinsTest, WeakReferenceBuiltins) {
  TdObjectBase* target = NewStruct();
  const Value weak = WeakRef(target);
  ASSERT_EQ(weak.Kind(), kKindStruct);
  EXPECT_STREQ(weak.Object()->m_className, "WeakRef");
  EXPECT_EQ(script::Member(weak.Object(), v_ref).Get().Object(), target);
  EXPECT_TRUE(Call(f_weakAlive, {weak}).Bool());
  // A value that is no weak reference gives undefined, not false, so "dead" and "not a reference"
  // stay distinct.
  EXPECT_EQ(Call(f_weakAlive, {Value(5)}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(f_weakAlive, {StructValue(target)}).Kind(), kKindUndefined);
  EXPECT_TRUE(Call(f_weakAlive, {WeakRef(weak.Object())}).Bool()) << "any object may be watched";

  EXPECT_EQ(ErrorOf([&] { Call(f_weakCreate, {}); }), "incorrect number of arguments to weak_ref_create");
  EXPECT_EQ(ErrorOf([&] { Call(f_weakCreate, {weak, weak}); }), "incorrect number of arguments to weak_ref_create");
  EXPECT_EQ(ErrorOf([&] { Call(f_weakCreate, {Value(5)}); }), "invalid argument passed to weak_ref_create");
  EXPECT_EQ(ErrorOf([&] { Call(f_weakCreate, {StructValue(nullptr)}); }), "invalid argument passed to weak_ref_create");
  EXPECT_EQ(ErrorOf([&] { Call(f_weakAlive, {}); }), "incorrect number of arguments to weak_ref_alive");

  TdObjectBase* doomed = NewStruct();
  const Value dead = WeakRef(doomed);
  // The object is freed by hand instead of through a collection. Any mark queued for it is dropped
  // first, so the collector is not left with a pointer to freed memory.
  GC_DropQueuedMark(doomed);
  TdObjectBase::FreeObject(doomed, false);
  EXPECT_FALSE(Call(f_weakAlive, {dead}).Bool());

  // Arguments are the array, then optional offset and count. One live target in the range is
  // enough for true; an element that is no reference or an empty range gives undefined. A negative
  // offset is added to the count: with two elements, -1 leaves one element from index 0, and with
  // a count of 1 it leaves none.
  struct Case {
    const char* what;
    std::vector<Value> args;
    const char* answer;  // "true", "false" or "undefined"
  } cases[] = {
      {"alive", {Array({weak})}, "true"},
      {"a non-reference spoils it", {Array({weak, Value(5)})}, "undefined"},
      {"offset at the end", {Array({weak}), 1}, "undefined"},
      {"dead", {Array({dead})}, "false"},
      {"one of two", {Array({dead, weak})}, "true"},
      {"from offset 1", {Array({dead, weak}), 1}, "true"},
      {"the first only", {Array({dead, weak}), 0, 1}, "false"},
      {"negative offset shortens the count", {Array({weak, dead}), -1}, "true"},
      {"negative offset, length 1: nothing left", {Array({weak, dead}), -1, 1}, "undefined"},
      {"zero length", {Array({weak}), 0, 0}, "undefined"},
      {"length past the end", {Array({dead, weak}), 1, 10}, "true"},
  };
  for (const Case& c : cases) {
    std::vector<const RValue*> pointers;
    for (const Value& a : c.args) pointers.push_back(a.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), f_weakAnyAlive.Id(),
                     const_cast<RValue**>(pointers.data()));
    // Folds the result to text first, so that undefined is not mistaken for false.
    const std::string answer = result.Kind() == kKindUndefined ? "undefined" : (result.Bool() ? "true" : "false");
    EXPECT_EQ(answer, c.answer) << c.what;
  }
  EXPECT_EQ(ErrorOf([&] { Call(f_weakAnyAlive, {}); }), "incorrect number of arguments to weak_ref_any_alive");
  EXPECT_EQ(ErrorOf([&] { Call(f_weakAnyAlive, {Array({weak}), 0, 1, 2}); }),
            "incorrect number of arguments to weak_ref_any_alive");
  EXPECT_EQ(ErrorOf([&] { Call(f_weakAnyAlive, {weak}); }), "first argument to weak_ref_any_alive is not an array");
  // An empty array is refused, whereas a range that selects nothing gives undefined.
  EXPECT_EQ(ErrorOf([&] { Call(f_weakAnyAlive, {Array({})}); }), "array passed to weak_ref_any_alive is invalid");
}

TEST_F(MethodBuiltinsTest, AWeakReferenceReportsItsTargetGoneAfterAFullCollection) {
  testing_core::GCWorld gcWorld;
  gcWorld.Enter(true);
  {
    Load();
    TdObjectBase* self = NewStruct();
    script::Global(g_kept) = StructValue(self);  // the script's self stays reachable
    {
      // Made in a block of its own so that no Value of the test refers to the target when the
      // collection runs.
      const Value target = Call(f_object, {Value::Const("lib_a"), 1});
      script::CallScript(qvl_Script_lib_watch, self, self, target);
    }
    const Value keptTarget = Call(f_object, {});
    // From here the global holds keptTarget, which makes it the counterpart that must survive.
    script::Global(g_kept) = keptTarget;
    const Value keptWeak = CallAs(self, f_weakCreate, {keptTarget});
    // Checked before the collection, so that the false below is known to come from it.
    EXPECT_TRUE(script::CallScript(qvl_Script_lib_watched_alive, self, self).Bool());
    GC_Collect(4);
    EXPECT_FALSE(script::CallScript(qvl_Script_lib_watched_alive, self, self).Bool()) << "only the weak reference held it";
    EXPECT_EQ(script::Member(script::Global(g_weak).Get().Object(), v_ref).Get().Kind(), kKindUndefined);
    EXPECT_EQ(script::Call(self, self, f_weakAnyAlive, Array({script::Global(g_weak).Get(), keptWeak})).Bool(), true);
    EXPECT_TRUE(CallAs(self, f_weakAlive, {keptWeak}).Bool()) << "a global holds this target";
    // The unbound-method cache is kept alive by the object container.
    const Value unbound = CallAs(self, f_method, {Value::Undefined(), Id(QVL_ENTRY(lib_get_a))});
    TdObjectBase* cached = unbound.Object();
    // A collection runs between the two requests, so equal objects mean that the cache entry
    // outlived it.
    GC_Collect(4);
    EXPECT_EQ(CallAs(self, f_method, {Value::Undefined(), Id(QVL_ENTRY(lib_get_a))}).Object(), cached);
    std::string failure;
    EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
  }
  // The block above has ended, so the Values made in this world are destroyed before it is left.
  gcWorld.Leave();
  Load();
}

}  // namespace
