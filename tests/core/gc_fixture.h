// Collector test set-up: each test runs in an object world of its own (global object, container, empty
// table) and leaves it with the shut-down sequence; objects registered by earlier tests are set aside meanwhile.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Array_Class.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/GC_State.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Variable_Names.h"
#include "error_fixture.h"

// Torture mode (RUNNER_GC_TORTURE=1) turns every collection step into a full, verified
// collection: the incremental, generational and deferred states some tests check never
// exist under it, so those tests skip themselves and say which state they need.
#define SKIP_UNDER_GC_TORTURE(needs)                                                   \
  do {                                                                                  \
    if (GC_TortureMode()) GTEST_SKIP() << "torture mode collects in full at every step; " \
                                       << "this test needs " << (needs);                \
  } while (0)

namespace testing_core {

// Takes every registered object out of the collector's reach (other tests' objects
// must neither be freed nor verified by collector tests) and puts it back later.
class GCWorld {
 public:
  void Enter(bool withGlobals) {
    GC_WaitForThread();
    for (int32_t g = 0; g < kGCGenerationCount; ++g) {
      remembered_[g].clear();
      GC_Generation(g)->rememberedSet->ForEach([&](GCPointerSet::Entry& e) {
        remembered_[g].push_back(const_cast<TdObjectBase*>(static_cast<const TdObjectBase*>(e.key)));
      });
    }
    GC_Reset();  // ends any collection in progress, empties the remembered sets
    saved_.clear();
    for (int32_t s = 0; s < g_GC.tableCapacity; ++s) {
      TdObjectBase* o = g_GC.table[s];
      if (!o) continue;
      saved_.push_back({o, o->m_generation});
      GC_ReleaseSlot(s);
      o->m_gcSlot = -1;
    }
    for (int32_t g = 0; g < kGCGenerationCount; ++g) {
      GCGeneration* gen = GC_Generation(g);
      gen->lowestSlot = 0x7FFFFFFF;
      gen->highestSlot = -1;
    }
    global_ = GC_GetGlobalObject();
    container_ = g_ObjectContainer;
    GC_SetGlobalObject(nullptr);
    g_ObjectContainer = nullptr;
    settings_ = {g_GC.enabled, g_GC.headless, g_GC.threadedFreeRequested, g_GC.budgetMicros, GC_TortureMode()};
    if (withGlobals) GC_InitGlobals(0);
  }

  // Shuts the world down; returns the number of its objects that survived.
  int32_t Leave() {
    g_GC.enabled = true;
    g_GC.headless = false;
    GC_SetTortureMode(false);
    GC_SetExtraRootsHook(nullptr);
    GC_SetGameRunning(false);
    GC_Shutdown();
    GC_CollectNow();
    GC_Reset();
    const int32_t survivors = g_GC.liveCount;
    for (const Saved& s : saved_) {
      const int32_t slot = GC_AddObject(s.object);
      s.object->m_gcSlot = slot;
      s.object->m_generation = s.generation;
      s.object->m_flags &= ~kObjFlagRemembered;
      GCGeneration::AddSlot(GC_Generation(s.generation), slot);
    }
    saved_.clear();
    for (int32_t g = 0; g < kGCGenerationCount; ++g) {
      for (TdObjectBase* o : remembered_[g]) GC_RememberYoung(g, o);
      remembered_[g].clear();
    }
    GC_SetGlobalObject(global_);
    g_ObjectContainer = container_;
    g_GC.enabled = settings_.enabled;
    g_GC.headless = settings_.headless;
    g_GC.threadedFreeRequested = settings_.threadedFree;
    g_GC.threadedFree = settings_.threadedFree;
    g_GC.budgetMicros = settings_.budget;
    GC_SetTortureMode(settings_.torture);
    return survivors;
  }

 private:
  struct Saved {
    TdObjectBase* object;
    int32_t generation;
  };
  struct Settings {
    bool enabled, headless, threadedFree;
    int64_t budget;
    bool torture;
  };
  std::vector<Saved> saved_;
  std::vector<TdObjectBase*> remembered_[kGCGenerationCount];
  TdObjectBase* global_ = nullptr;
  GCObjectContainer* container_ = nullptr;
  Settings settings_{};
};

// Collects debug-console text.
class RecordingConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char* fmt, ...) override __attribute__((format(printf, 2, 3))) {
    char buffer[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof(buffer), fmt, ap);
    va_end(ap);
    text += buffer;
  }
  std::string text;
};

class GCTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    ObjectModel_InstallValueSeams();
    g_pCurrentSelf = nullptr;
    savedHooks_ = g_ObjectHooks;
    savedDebug_ = DebugConsole;
    DebugConsole = &console_;
    world_.Enter(true);
  }
  void TearDown() override {
    EXPECT_EQ(world_.Leave(), 0) << "the shut-down sequence left objects of the test registered";
    DebugConsole = savedDebug_;
    g_ObjectHooks = savedHooks_;
    ErrorTest::TearDown();
  }

  // A fresh world in the middle of a test (for tables of independent cases).
  void RestartWorld() {
    EXPECT_EQ(world_.Leave(), 0);
    world_.Enter(true);
  }

  static TdObjectBase* Global() { return GC_GetGlobalObject(); }

  static TdObjectBase* NewStruct(int32_t generation = 0) {
    const int32_t saved = GC_GetAllocationGeneration();
    GC_SetAllocationGeneration(generation);
    TdObjectBase* o = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    GC_SetAllocationGeneration(saved);
    return o;
  }

  // holder.name = child, through the write barrier.
  static void Link(TdObjectBase* holder, const char* name, TdObjectBase* child) { holder->AddObject(name, child, 0); }
  static void Unlink(TdObjectBase* holder, const char* name) { holder->AddReal(name, 0.0, 0); }

  // A new array stored in holder.name (the array's count is that one value).
  static RefDynamicArrayOfRValue* NewArrayIn(TdObjectBase* holder, const char* name) {
    RValue v;
    RValue_InitUndefined(&v);
    GC_PushRoot(holder);
    RValue_MakeArray(&v);
    GC_PopRoots(1);
    holder->AddValue(name, &v, 0);
    RValue_Free(&v);
    return holder->GetMemberByName(name)->pRefArray;
  }

  static RValue* Item(RefDynamicArrayOfRValue* array, int32_t index) {
    if (index >= array->m_length) array->Grow(index + 1);
    RValue* item = array->GetItem(index);
    RValue_FreeIfManaged(item);
    return item;
  }
  static void SetItem(RefDynamicArrayOfRValue* array, int32_t index, TdObjectBase* o) {
    RValue* item = Item(array, index);
    item->pObj = o;
    item->flags = 0;
    item->kind = kKindStruct;
    GC_WriteBarrier(array, o);
  }
  static void SetItemArray(RefDynamicArrayOfRValue* array, int32_t index, RefDynamicArrayOfRValue* inner) {
    RValue* item = Item(array, index);
    item->pRefArray = inner;
    item->flags = 0;
    item->kind = kKindArray;
    inner->IncRef();
    GC_WriteBarrier(array, inner);
  }
  static void SetItemString(RefDynamicArrayOfRValue* array, int32_t index, const char* text) {
    Code_InitString(Item(array, index), text);
  }

  // A weak reference to the object, kept alive by the global object: its target
  // turns null exactly when the collector frees the object.
  CWeakRef* Watch(TdObjectBase* o) {
    auto* w = new CWeakRef(o);
    const std::string name = "gc_test_watch_" + std::to_string(watchCount_++);
    Link(Global(), name.c_str(), w);
    return w;
  }
  static bool Alive(const CWeakRef* w) { return w->m_target != nullptr; }

  static bool OnFreeList(TdObjectBase* o, int32_t kind) {
    for (TdObjectBase* f = TdObjectBase::FreeListHead(kind); f; f = f->m_freeNext)
      if (f == o) return true;
    return false;
  }

  // Waits until the collector thread has finished its posted work (bounded by a minute, far above
  // what it takes on a busy machine).
  static bool WaitThreadIdle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!GC_ThreadIdle() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    return GC_ThreadIdle();
  }

  static bool Marked(const TdObjectBase* o) { return o->m_markStamp == GC_CollectionNumber(); }

  static void ExpectHeapValid() {
    std::string failure;
    EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
  }

  RecordingConsole console_;
  GCWorld world_;

 private:
  ObjectRuntimeHooks savedHooks_{};
  tagIConsole* savedDebug_ = nullptr;
  int watchCount_ = 0;
};

}  // namespace testing_core
