// Collector checks for builtins that return new arrays: such a result is in no object until a store
// puts it there, so it must not become a root of the young collections by itself (a frame's
// temporaries would live on until an older collection), and once compiled code stores it into an
// older struct the store's barrier must keep it through every collection that struct survives.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/GC_State.h"
#include "core/Object_Types.h"
#include "core/gc_fixture.h"
#include "script/Script.h"

namespace testing_core {

// make(self) calls the builtin with self as the calling object and returns its result; check reads
// the kept result back. Runs in a collector world of its own.
inline void ExpectResultArraysLiveWhileHeld(const std::function<script::Value(TdObjectBase* self)>& make,
                                            const std::function<void(const script::Value& kept)>& check) {
  GCWorld gc;
  gc.Enter(true);
  struct Leave {
    GCWorld* gc;
    ~Leave() { EXPECT_EQ(gc->Leave(), 0); }
  } leave{&gc};
  TdObjectBase* global = GC_GetGlobalObject();
  GC_SetAllocationGeneration(3);
  TdObjectBase* holder = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  GC_SetAllocationGeneration(0);
  global->AddObject("gc_result_holder", holder, 0);
  static script::Variable v_kept("gc_result_kept");
  auto watch = [&](const script::Value& v, const char* name) {
    auto* w = new CWeakRef(v.Raw()->pRefArray);
    global->AddObject(name, w, 0);
    return w;
  };
  for (int32_t generations : {0, 1, 2, 3}) {
    SCOPED_TRACE("collected generations 0 to " + std::to_string(generations));
    CWeakRef *kept, *dropped;
    {
      // The builtin runs with the older struct as self and on top of the holder stack, as in its methods.
      script::HolderBracket bracket(holder);
      const script::Value stored = make(holder);
      const script::Value temporary = make(holder);
      ASSERT_EQ(stored.Kind(), kKindArray);
      ASSERT_EQ(temporary.Kind(), kKindArray);
      kept = watch(stored, "gc_result_watch_kept");
      dropped = watch(temporary, "gc_result_watch_dropped");
      script::Member(holder, v_kept) = stored;
      EXPECT_EQ(GC_Generation(0)->rememberedSet->Find(temporary.Raw()->pRefArray), nullptr);
    }
    GC_Collect(generations);
    ASSERT_NE(kept->m_target, nullptr);
    const script::Value held = script::Member(holder, v_kept).Get();
    EXPECT_EQ(kept->m_target, held.Raw()->pRefArray);
    check(held);
    EXPECT_EQ(dropped->m_target, nullptr);
    std::string failure;
    EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
    // The struct lets go: the next collection that reaches the array's generation frees it.
    script::Member(holder, v_kept) = script::Value(0);
    GC_Collect(3);
    EXPECT_EQ(kept->m_target, nullptr);
  }
}

}  // namespace testing_core
