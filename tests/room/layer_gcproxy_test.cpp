// The collector proxy of layers: a method or effect held only by a layer survives collections
// while the layer lives, runs as the layer's begin script, and is collected once the layer is gone.
#include <gtest/gtest.h>

#include <memory>

#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/gc_fixture.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Camera_Class.h"
#include "room/Effect_Manager.h"
#include "room/Layer_Functions.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"

namespace {
namespace layer_gcproxy_test {

// The native callbacks below capture nothing, so they report through these globals. SetUp zeroes
// g_runs, while g_self is cleared by the one test that reads it.
int32_t g_runs = 0;
CInstance* g_self = nullptr;

class LayerProxyTest : public testing_core::GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    int32_t id = -1;
    // The lookup doubles as a check for earlier registration, so a later test that finds the name
    // skips this step.
    if (!Function_Find("layer_script_begin", &id)) Layer_RegisterBuiltins();
    Layer_InitPools();
    Layer_ResetIds();
    Layer_SetTargetRoom(-1);
    savedRoom_ = Run_Room;
    room_ = std::make_unique<CRoom>();
    Run_Room = room_.get();
    g_runs = 0;
  }
  void TearDown() override {
    // Layers go while their room still exists, and Run_Room is restored before the reset so that
    // it never points at a freed room.
    Layer_DestroyAll(room_.get());
    Run_Room = savedRoom_;
    room_.reset();
    GCTest::TearDown();
  }
  // Fills the fields by hand and roots nothing, so the object's lifetime still depends on its
  // other holders.
  static void StructValue(RValue* v, TdObjectBase* o) {
    v->pObj = o;
    v->flags = 0;
    v->kind = kKindStruct;
  }

  std::unique_ptr<CRoom> room_;
  CRoom* savedRoom_ = nullptr;
};

TEST_F(LayerProxyTest, AMethodHeldOnlyByALayerLivesAsLongAsTheLayer) {
  CLayer* layer = Layer_Create(room_.get(), 10, "scripted");
  ASSERT_NE(layer, nullptr);
  CScriptRef* method = JS_NewNativeFunction([](RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++g_runs; }, 0, false);
  CWeakRef* watch = Watch(method);
  RValue layerId, value;
  RValue_InitReal(&layerId, layer->id);
  StructValue(&value, method);
  RValue* args[] = {&layerId, &value};
  RValue result;
  RValue_InitUndefined(&result);
  int32_t builtin = -1;
  ASSERT_TRUE(Function_Find("layer_script_begin", &builtin));
  // Going through the builtin, with the layer id first and the method second, tests that the call
  // itself gives the layer its gcProxy.
  Code_CallBuiltin(nullptr, nullptr, &result, 2, builtin, args);
  ASSERT_NE(layer->gcProxy, nullptr);

  GC_CollectNow();
  GC_CollectNow();
  ASSERT_TRUE(Alive(watch)) << "the layer's proxy keeps its begin script";
  Layer_RunScript(layer->id, layer->beginScript, kEventDraw, 0);
  EXPECT_EQ(g_runs, 1);

  // TearDown repeats this call on the same room, so it must accept one already emptied. From here
  // only watch may be used, not layer or method.
  Layer_DestroyAll(room_.get());
  GC_CollectNow();
  GC_CollectNow();
  EXPECT_FALSE(Alive(watch)) << "collected once its layer is gone";
}

TEST_F(LayerProxyTest, AMethodScriptRunsWithTheCameraScriptRunnerAsSelf) {
  g_CM.RoomStart();
  ASSERT_NE(g_CM.ScriptRunner(), nullptr);
  CLayer* layer = Layer_Create(room_.get(), 10, "scripted");
  CScriptRef* method = JS_NewNativeFunction([](RValue*, CInstance* self, CInstance*, int32_t, RValue*) { g_self = self; },
                                            0, false);
  // This method is never stored on the layer, so an explicit root holds it until the matching pop.
  GC_PushRoot(method);
  RValue value;
  StructValue(&value, method);
  // If the callback never ran, g_self would stay null and fail the comparison, because the runner
  // was asserted non-null.
  g_self = nullptr;
  Layer_RunScript(layer->id, value, kEventDraw, 0);
  EXPECT_EQ(g_self, g_CM.ScriptRunner());
  GC_PopRoots(1);
  g_CM.Clear();
}

TEST_F(LayerProxyTest, AnEffectHeldOnlyByALayerKeepsItsHostedObject) {
  CLayer* layer = Layer_Create(room_.get(), 10, "fx");
  TdObjectBase* hosted = NewStruct();
  // Keeps the struct rooted until the instance that hosts it exists; after the pop, the instance
  // is its holder.
  GC_PushRoot(hosted);
  auto type = std::make_shared<EffectType>();
  auto* instance = new EffectInstance(hosted, type);
  GC_PopRoots(1);
  CWeakRef* watchInstance = Watch(instance);
  CWeakRef* watchHosted = Watch(hosted);
  RValue value;
  StructValue(&value, instance);
  layer->SetEffect(&value);
  room_->AddEffectLayer(layer->id);
  GC_CollectNow();
  GC_CollectNow();
  EXPECT_TRUE(Alive(watchInstance));
  EXPECT_TRUE(Alive(watchHosted)) << "the instance marks its hosted object";

  RValue undefined;
  RValue_InitUndefined(&undefined);
  // Replacing the effect must release both objects while the layer itself lives on, unlike the
  // first test, which destroys the layer.
  layer->SetEffect(&undefined);
  GC_CollectNow();
  GC_CollectNow();
  EXPECT_FALSE(Alive(watchInstance));
  EXPECT_FALSE(Alive(watchHosted));
}

}  // namespace layer_gcproxy_test
}  // namespace
