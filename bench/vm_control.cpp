// Control flow in the interpreter against the same work in Lua 5.4 run by liblua5.4 in the same
// process: recursive fib(30) through in-VM script calls, a loop summing 1 to 50,000,000 in locals,
// and 20,000,000 updates of a struct member; the ratios are printed at the end (goal: at most 1.5x
// Lua's time for fib and the loop, 2.5x for the members). Also a runtime error raised 2,000,000
// in-VM calls deep against one raised 100 deep (goal: at most 2): its report and call stack cost
// what is shown, not the depth.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Script_Main.h"
#include "core/Array_Class.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "bytecode_scripts.h"
#include "ratio_reporter.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vmasm/Assembler.h"

namespace {

// The bytecode: fib, the three entries the rows run.
const char* const kAssembly =
    ".function qvl_Script_fib args=1\n"
    " push.v arg.$argument0$\n push.i.e 2\n conv.i.v\n set.v.v lt\n bf recurse\n"
    " push.v arg.$argument0$\n ret.v\n"
    "recurse:\n"
    " push.v arg.$argument0$\n push.i.e 1\n conv.i.v\n sub.v.v\n call.i qvl_Script_fib argc=1\n"
    " push.v arg.$argument0$\n push.i.e 2\n conv.i.v\n sub.v.v\n call.i qvl_Script_fib argc=1\n"
    " add.v.v\n ret.v\n"
    ".function qvl_Script_fib30\n push.i.e 30\n conv.i.v\n call.i qvl_Script_fib argc=1\n ret.v\n"
    ".function qvl_Script_sum\n"
    " push.i.e 0\n conv.i.v\n pop.v.v local.$s$\n push.i.e 1\n conv.i.v\n pop.v.v local.$i$\n"
    "top:\n push.l.v $i$\n push.i 50000000\n conv.i.v\n set.v.v le\n bf end\n"
    " push.l.v $s$\n push.l.v $i$\n add.v.v\n pop.v.v local.$s$\n"
    " push.l.v $i$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v local.$i$\n b top\n"
    "end:\n push.l.v $s$\n ret.v\n"
    ".function qvl_Script_members\n"
    " push.i.e 0\n conv.i.v\n pop.v.v self.$x$\n push.i.e 0\n conv.i.v\n pop.v.v local.$i$\n"
    "mtop:\n push.l.v $i$\n push.i 20000000\n conv.i.v\n set.v.v lt\n bf mend\n"
    " push.v self.$x$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v self.$x$\n"
    " push.l.v $i$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v local.$i$\n b mtop\n"
    "mend:\n push.v self.$x$\n ret.v\n"
    // Calls itself until self.depth is down to 0, then runs the error row's loop.
    ".function qvl_Script_deep\n"
    " push.v self.$depth$\n push.i.e 1\n conv.i.v\n sub.v.v\n pop.v.v self.$depth$\n"
    " push.v self.$depth$\n push.i.e 0\n conv.i.v\n set.v.v gt\n bf bottom\n"
    " call.i qvl_Script_deep argc=0\n ret.v\n"
    "bottom:\n call.i bench_raise_errors argc=0\n ret.v\n";

// The error row's loop, at the bottom of the recursion: each iteration raises a runtime error and
// catches it as the code that runs scripts does, so the row times the error (its report, its call
// stack) and neither the recursion nor its unwinding.
benchmark::State* g_errorState = nullptr;
void RaiseErrors(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  for (auto _ : *g_errorState) {
    try {
      Code_ReportError("bench error");
    } catch (const TdQVLException& e) {
      benchmark::DoNotOptimize(e.Details()->stacktrace.size());
    }
  }
  RValue_InitReal(result, 0);
}

const char* const kLua =
    "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
    "function sum() local s = 0 for i = 1, 50000000 do s = s + i end return s end\n"
    "function members() local t = {x = 0} for i = 1, 20000000 do t.x = t.x + 1 end return t.x end\n";

struct Setup {
  Setup() {
    MemoryManager::Start();
    VM_Install();
    ObjectModel_InstallValueSeams();
    BuiltinVar_Add("argument0", nullptr, nullptr, false);
    vmasm::Symbols symbols;
    symbols.variables["argument0"] = BuiltinVar_Find("argument0");
    for (const char* name : {"s", "i", "x", "depth"}) symbols.variables[name] = Variable_FindOrAddName(name);
    Function_Add("bench_raise_errors", RaiseErrors, 0, false);
    Function_Find("bench_raise_errors", &symbols.functions["bench_raise_errors"]);
    scripts.Load(kAssembly, symbols,
                 {"qvl_Script_fib", "qvl_Script_fib30", "qvl_Script_sum", "qvl_Script_members", "qvl_Script_deep"});
    Error_SetMainThread();
    g_bExceptionsEnabled = true;
    self = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    GC_PushRoot(self);
    lua = luaL_newstate();
    luaL_openlibs(lua);
    if (luaL_dostring(lua, kLua) != LUA_OK) std::fprintf(stderr, "lua: %s\n", lua_tostring(lua, -1));
  }
  bytecode_bench::Scripts scripts;
  TdObjectBase* self = nullptr;
  lua_State* lua = nullptr;
};

Setup& TheSetup() {
  static Setup* s = new Setup();
  return *s;
}

double RunBytecode(int32_t script) {
  Setup& s = TheSetup();
  RValue result;
  RValue_InitUndefined(&result);
  Code_Execute(s.self, s.self, Script_Get(script)->m_code, &result, 0);
  return result.val;
}

double RunLua(const char* function, int argument) {
  lua_State* L = TheSetup().lua;
  lua_getglobal(L, function);
  int args = 0;
  if (argument >= 0) {
    lua_pushinteger(L, argument);
    args = 1;
  }
  lua_call(L, args, 1);
  const double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}

void Check(double got, double want, const char* what) {
  if (got != want) std::fprintf(stderr, "%s gave %.17g, not %.17g\n", what, got, want);
}

void BM_Fib30(benchmark::State& state) {
  for (auto _ : state) Check(RunBytecode(1), 832040, "fib(30)");
}
void BM_Fib30LuaByHand(benchmark::State& state) {
  for (auto _ : state) Check(RunLua("fib", 30), 832040, "Lua fib(30)");
}
void BM_Sum(benchmark::State& state) {
  for (auto _ : state) Check(RunBytecode(2), 1250000025000000.0, "sum");
}
void BM_SumLuaByHand(benchmark::State& state) {
  for (auto _ : state) Check(RunLua("sum", -1), 1250000025000000.0, "Lua sum");
}
void BM_Members(benchmark::State& state) {
  for (auto _ : state) Check(RunBytecode(3), 20000000, "members");
}
void BM_MembersLuaByHand(benchmark::State& state) {
  for (auto _ : state) Check(RunLua("members", -1), 20000000, "Lua members");
}

// An error raised state.range(0) in-VM calls deep (the VM stack holds a little over 2,000,000 calls
// of this script).
void BM_ErrorAtDepth(benchmark::State& state) {
  Setup& s = TheSetup();
  RValue_InitReal(s.self->GetOrCreateSlot(Variable_FindOrAddName("depth")), double(state.range(0)));
  g_errorState = &state;
  RunBytecode(4);
  g_errorState = nullptr;
}

BENCHMARK(BM_ErrorAtDepth)->Arg(100)->Arg(2000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fib30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fib30LuaByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumLuaByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Members)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MembersLuaByHand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const struct {
    const char* row;
    const char* anchor;
    const char* what;
    double goal;
  } ratios[] = {
      {"BM_Fib30", "BM_Fib30LuaByHand", "fib(30)", 1.5},
      {"BM_Sum", "BM_SumLuaByHand", "sum of 1 to 50,000,000", 1.5},
      {"BM_Members", "BM_MembersLuaByHand", "20,000,000 member updates", 2.5},
  };
  for (const auto& r : ratios)
    if (const auto ratio = reporter.Ratio(r.row, r.anchor))
      PrintRatio(std::string(r.what) + ": bytecode / Lua 5.4", *ratio, r.goal);
  if (const auto ratio = reporter.Ratio("BM_ErrorAtDepth/2000000", "BM_ErrorAtDepth/100"))
    PrintRatio("an error 2,000,000 calls deep / 100 calls deep", *ratio, 2);
  benchmark::Shutdown();
  return 0;
}
