// Layer effects without a device: effect-type descriptions, the FEDS reader, the lookup order of
// effect types, and the fx_* and layer_*fx builtins called as compiled scripts call them, on
// effects made by a constructor script; the effect step.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/JS_Property.h"
#include "core/Script_Main.h"
#include "objects/objects_fixture.h"
#include "room/Effect_Function.h"
#include "room/Effect_Manager.h"
#include "room/Effect_Type.h"
#include "room/Layer_Functions.h"
#include "room/Room_Draw.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"
#include "script/Script.h"

QVL_SCRIPT(effect_count) {
  QVL_FRAME;
  return result;
}

// A layer script that keeps the instance it runs as.
namespace {
CInstance* g_layerScriptSelf = nullptr;
}  // namespace
QVL_SCRIPT(fx_layer_note_self) {
  QVL_FRAME;
  g_layerScriptSelf = static_cast<CInstance*>(self);
  return result;
}

namespace {
namespace effect_builtins_test {

using script::Value;
using testing_core::ErrorOf;

int32_t g_steps = 0;
int32_t g_cleanups = 0;

constexpr const char* kCountDescription = R"({"name": "effect_count", "type": "effect", "parameters": [
  {"name": "colour", "type": "float", "elements": 3, "defaults": [1, 0.5]},
  {"name": "pairs", "type": "int", "elements": 2, "arraysize": 2, "defaults": [1, 2, 3, 4, 5]},
  {"name": "on", "type": "bool", "elements": 1, "default": true},
  {"name": "pattern", "type": "sampler", "elements": 1, "default": "no_such_sprite"}
]})";

class EffectsTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    testing_core::LoadTestScripts({{"qvl_Script_effect_count", "effect_count", true}});
    LoadHeader();
    // Once for the executable: other suites may have registered the layer builtins already.
    int32_t id = -1;
    if (!Function_Find("layer_create", &id)) Layer_RegisterBuiltins();
    if (!Function_Find("fx_create", &id)) Effect_RegisterBuiltins();
    Layer_InitPools();
    Layer_ResetIds();
    Layer_SetTargetRoom(-1);
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
    g_steps = g_cleanups = 0;
  }
  void TearDown() override {
    EffectsManager::Clear();
    EffectType_ClearRegistry();
    Layer_DestroyAll(room_);
    DebugConsole = savedDebug_;
    ObjectsTest::TearDown();
    GameData_ResetHeader();
  }

  void LoadHeader() {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "effects";
    datapack::WriteHeader(form.Add("GEN8"), header);
    form.AddStrings();
    images_.push_back(form.Build());
    std::vector<uint8_t>& image = images_.back();
    uint32_t size = 0;
    uint8_t* gen8 = testing_objects::ChunkAt(image, "GEN8", &size);
    ASSERT_TRUE(GEN8_Load(gen8, size, GameDataImage{image.data(), image.size()}));
  }

  // A FEDS chunk of the entries (null: an empty slot) read by the runner's reader.
  bool LoadEffects(const std::vector<std::optional<datapack::EffectTypeInfo>>& entries) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::WriteEffects(form.Add("FEDS"), entries);
    form.AddStrings();
    images_.push_back(form.Build());
    std::vector<uint8_t>& image = images_.back();
    uint32_t size = 0;
    uint8_t* feds = testing_objects::ChunkAt(image, "FEDS", &size);
    return EffectType_Load(feds, size, GameDataImage{image.data(), image.size()});
  }

  static Value Call(const char* name, std::initializer_list<Value> args = {}) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue*> pointers;
    for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
    Value result;
    Code_CallBuiltin(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), id, pointers.data());
    return result;
  }
  // Numbers of an array as "a b c"; strings as they are; "-" for a value that is no array.
  static std::string Items(const Value& v) {
    if (v.Kind() != kKindArray) return "-";
    std::string out;
    RefDynamicArrayOfRValue* a = v.Raw()->pRefArray;
    for (int32_t i = 0; i < a->GetLength(); ++i) {
      const RValue* item = a->GetItem(i);
      out += i ? " " : "";
      if (RValue_GetKind(item) == kKindString) out += RValue_GetStringText(item);
      else {
        char text[32];
        std::snprintf(text, sizeof text, "%g", RValue_ToReal(item));
        out += text;
      }
    }
    return out;
  }
  std::string Console() {
    std::string text = debug_.text;
    debug_.text.clear();
    return text;
  }
  // An effect of the counting type with native "step" and "cleanup" members that count their calls.
  Value CountingEffect() {
    if (EffectType_Find("effect_count") == nullptr) {
      EXPECT_TRUE(LoadEffects({datapack::EffectTypeInfo{"effect_count", kCountDescription}}));
    }
    Value fx = Call("fx_create", {"effect_count"});
    EXPECT_EQ(fx.Kind(), kKindStruct);
    if (TdObjectBase* hosted = EffectInstance_GetHostedObject(fx.Raw())) {
      hosted->AddObject("step", JS_NewNativeFunction([](RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++g_steps; }, 0, false),
                        kPropMethod);
      hosted->AddObject("cleanup",
                        JS_NewNativeFunction([](RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++g_cleanups; }, 0, false),
                        kPropMethod);
    }
    return fx;
  }

  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
  std::list<std::vector<uint8_t>> images_;
};

TEST_F(EffectsTest, DescriptionsFillTypesAsWritten) {
  struct Case {
    const char* json;
    int32_t kind;
    const char* program;
    std::string parameters;  // name:type:elements:arraysize:defaults|...
  } cases[] = {
      {R"({"name": "glow", "type": "Filter"})", 0, "glow_shader", ""},
      {R"({"name": "glow", "type": "filter", "displayname": "Glow"})", 1, "glow_shader", ""},
      {R"({"name": "wave", "type": "effect"})", 2, "wave", ""},
      {R"({"name": "nameless"})", 0, "nameless_shader", ""},
      {R"({"name": "p", "type": "filter", "parameters": [{"name": "colour", "type": "float", "elements": 3, "defaults": [1, 0.5]}]})",
       1, "p_shader", "colour:1:3:0:1 0.5 0|"},
      {R"({"name": "p", "parameters": [{"name": "grid", "type": "int", "elements": 2, "arraysize": 4, "default": [1, 2.9, -3]}]})",
       0, "p_shader", "grid:2:2:4:1 2 -3 0 0 0 0 0|"},
      {R"({"name": "p", "parameters": [{"name": "x", "type": "float", "elements": 1, "default": 2, "defaults": 3}]})", 0,
       "p_shader", "x:1:1:0:2|"},
      {R"({"name": "p", "parameters": [{"name": "x", "type": "float", "elements": 2, "default": 2}]})", 0, "p_shader",
       "x:1:2:0:none|"},
      {R"({"name": "p", "parameters": [7, {"name": "b", "type": "bool", "elements": 1, "default": 0}, "x"]})", 0,
       "p_shader", "b:3:1:0:0|"},
      {R"({"name": "p", "parameters": [{"name": "s", "type": "sampler", "elements": 1, "default": "spr", "options": "filter|x|repeat"}]})",
       0, "p_shader", "s:4:1:0:spr repeat filter|"},
      {R"({"name": "p", "parameters": [{"name": "v", "type": "vec2"}]})", 0, "p_shader", "v:0:0:0:none|"},
      // Counts no block can hold: no defaults (and a console line), never a huge or negative block.
      {R"({"name": "big", "parameters": [{"name": "h", "type": "float", "elements": 2000000000, "arraysize": 4, "defaults": [1]}]})",
       0, "big_shader", "h:1:2000000000:4:none|"},
      {R"({"name": "neg", "parameters": [{"name": "n", "type": "int", "elements": -3, "defaults": [1], "min": [0]}]})", 0,
       "neg_shader", "n:2:-3:0:none|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EffectType type;
    EffectType_ParseInfo(&type, c.json);
    EXPECT_EQ(type.kind, c.kind);
    EXPECT_EQ(type.programName, c.program);
    std::string params;
    for (const EffectParameter& p : type.parameters) {
      params += p.name + ":" + std::to_string(p.type) + ":" + std::to_string(p.elements) + ":" +
                std::to_string(p.arraySize) + ":";
      if (!p.hasDefaults) params += "none";
      for (int32_t i = 0; p.hasDefaults && i < p.defaults.count; ++i) {
        params += i ? " " : "";
        char text[32] = "";
        if (p.type == kEffectParamFloat) std::snprintf(text, sizeof text, "%g", double(p.defaults.floats[size_t(i)]));
        if (p.type == kEffectParamInt) std::snprintf(text, sizeof text, "%d", p.defaults.ints[size_t(i)]);
        if (p.type == kEffectParamBool) std::snprintf(text, sizeof text, "%d", p.defaults.bools[size_t(i)]);
        params += p.type == kEffectParamSampler ? p.defaults.texts[size_t(i)] : std::string(text);
      }
      if (p.repeat) params += " repeat";
      if (p.filter) params += " filter";
      params += "|";
    }
    EXPECT_EQ(params, c.parameters);
  }
  EXPECT_EQ(Console(),
            "Malformed parameter in filter/effect p\nMalformed parameter in filter/effect p\n"
            "Parameter h of filter/effect big claims 8000000000 values: no defaults or range\n"
            "Parameter n of filter/effect neg claims -3 values: no defaults or range\n");
  // Ranges convert numbers only.
  EffectType ranged;
  EffectType_ParseInfo(&ranged, R"({"parameters": [{"name": "r", "type": "float", "elements": 1, "min": -1, "max": [4, 5]},
                                                   {"name": "b", "type": "bool", "elements": 1, "min": true}]})");
  ASSERT_EQ(ranged.parameters.size(), 2u);
  EXPECT_EQ(ranged.parameters[0].min.floats, std::vector<float>{-1});
  EXPECT_EQ(ranged.parameters[0].max.floats, std::vector<float>{4});
  EXPECT_EQ(ranged.parameters[1].min.bools, std::vector<uint8_t>{0});
  // Broken JSON: a script error at run time, an empty type either way.
  EffectType broken;
  EXPECT_EQ(ErrorOf([&] { EffectType_ParseInfo(&broken, "{\"name\": "); }), "JSON parse error");
  EXPECT_EQ(broken.kind, 0);
  EXPECT_TRUE(broken.name.empty());
}

// Mended: a broken description in the game data is reported on the debug console and leaves an
// empty type; the load goes on (the reader never raises).
TEST_F(EffectsTest, TheReaderKeepsTheLastOfEachNameAndAnEmptyTypeForABrokenDescription) {
  ASSERT_TRUE(LoadEffects({datapack::EffectTypeInfo{"glow", R"({"name": "glow", "type": "effect"})"}, std::nullopt,
                           datapack::EffectTypeInfo{"bad", "{\"name\": \"bad\", "},
                           datapack::EffectTypeInfo{"glow", R"({"name": "glow", "type": "filter"})"}}));
  EXPECT_EQ(EffectType_RegistryCount(), 2);
  ASSERT_NE(EffectType_Find("glow"), nullptr);
  EXPECT_EQ(EffectType_Find("glow")->kind, kEffectKindFilter);
  ASSERT_NE(EffectType_Find("bad"), nullptr);
  EXPECT_EQ(EffectType_Find("bad")->kind, kEffectKindNone);
  EXPECT_TRUE(EffectType_Find("bad")->name.empty());
  EXPECT_EQ(Console(), "JSON parse error\n");
  // A count that claims more entries than the chunk holds fails the load instead.
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::Chunk& feds = form.Add("FEDS");
  feds.U32(1);
  feds.U32(1000);
  form.AddStrings();
  std::vector<uint8_t> image = form.Build();
  uint32_t size = 0;
  uint8_t* data = testing_objects::ChunkAt(image, "FEDS", &size);
  EXPECT_FALSE(EffectType_Load(data, size, GameDataImage{image.data(), image.size()}));
}

TEST_F(EffectsTest, TypesComeFromTheRegistryThenInfoGlobalsThenTheName) {
  // A global "<name>_info" string describes the type, printed once when first looked up.
  RValue* info = GC_GetGlobalObject()->GetOrAddMemberByName("fx_warp_info");
  Code_InitString(info, R"({"name": "fx_warp", "type": "effect"})");
  EffectType* warp = EffectsManager::GetEffectType("fx_warp");
  EXPECT_EQ(warp->kind, kEffectKindEffect);
  EXPECT_EQ(Console(), "Info string found for filter/effect \"fx_warp\":\n{\"name\": \"fx_warp\", \"type\": \"effect\"}\n");
  EXPECT_EQ(EffectsManager::GetEffectType("fx_warp"), warp);
  EXPECT_EQ(Console(), "");
  RValue_FreeIfManaged(info);
  RValue_InitUnset(info);

  const struct {
    const char* name;
    int32_t kind;
    const char* program;
  } madeUp[] = {{"effect_ripple", 2, "effect_ripple"}, {"_effect_x", 2, "_effect_x"}, {"blur", 1, "blur_shader"},
                {"Effect_caps", 1, "Effect_caps_shader"}};
  for (const auto& m : madeUp) {
    const EffectType* t = EffectsManager::GetEffectType(m.name);
    EXPECT_EQ(t->kind, m.kind) << m.name;
    EXPECT_EQ(t->programName, m.program) << m.name;
    EXPECT_EQ(t->displayName, m.name);
  }
  // Nothing serves them: fx_create answers -1 and the made-up type stays registered.
  EXPECT_EQ(Call("fx_create", {"shine"}).Real(), -1);
  ASSERT_NE(EffectType_Find("shine"), nullptr);
  EXPECT_EQ(EffectType_Find("shine")->programName, "shine_shader");
  EXPECT_EQ(Call("fx_create", {"effect_missing"}).Real(), -1);
  // A described type of kind 0 ("Filter") gives no instance either.
  ASSERT_TRUE(LoadEffects({datapack::EffectTypeInfo{"capital", R"({"name": "capital", "type": "Filter"})"}}));
  EXPECT_EQ(Call("fx_create", {"capital"}).Real(), -1);
}

TEST_F(EffectsTest, ParametersAreReadAndWrittenThroughTheFxBuiltins) {
  Value fx = CountingEffect();
  ASSERT_EQ(fx.Kind(), kKindStruct);
  EXPECT_STREQ(Call("fx_get_name", {fx}).Text(), "effect_count");
  EXPECT_EQ(Items(Call("fx_get_parameter_names", {fx})), "colour pairs on pattern");
  // Defaults as the type gives them: arrays for more than one value, int32 for bools, -1 for a
  // sampler whose sprite does not exist.
  EXPECT_EQ(Items(Call("fx_get_parameter", {fx, "colour"})), "1 0.5 0");
  EXPECT_EQ(Items(Call("fx_get_parameter", {fx, "pairs"})), "1 2 3 4");
  EXPECT_EQ(Call("fx_get_parameter", {fx, "on"}).Kind(), kKindInt32);
  EXPECT_EQ(Call("fx_get_parameter", {fx, "on"}).Real(), 1);
  EXPECT_EQ(Call("fx_get_parameter", {fx, "pattern"}).Real(), -1);
  EXPECT_EQ(Call("fx_get_parameter", {fx, "nope"}).Real(), -1);

  Call("fx_set_parameter", {fx, "colour", 1, 0, 0});
  EXPECT_EQ(Items(Call("fx_get_parameter", {fx, "colour"})), "1 0 0");
  Call("fx_set_parameter", {fx, "colour", 1});
  EXPECT_EQ(Call("fx_get_parameter", {fx, "colour"}).Real(), 1);
  Call("fx_set_parameter", {fx, "nope", 1});
  EXPECT_EQ(Call("fx_get_parameter", {fx, "nope"}).Real(), -1);

  // The parameter struct: changed and handed back; members that are no parameters are ignored.
  Value params = Call("fx_get_parameters", {fx});
  ASSERT_EQ(params.Kind(), kKindStruct);
  EXPECT_STREQ(params.Raw()->pObj->m_className, "EffectParameterObject");
  EXPECT_STREQ(params.Raw()->pObj->m_prototype->m_className, "[[EffectParameterObject]]");
  Code_InitString(params.Raw()->pObj->GetOrAddMemberByName("pattern"), "changed");
  RValue_InitReal(params.Raw()->pObj->GetOrAddMemberByName("stranger"), 5);
  Call("fx_set_parameters", {fx, params});
  EXPECT_STREQ(Call("fx_get_parameter", {fx, "pattern"}).Text(), "changed");
  TdObjectBase* hosted = EffectInstance_GetHostedObject(fx.Raw());
  EXPECT_FALSE(hosted->HasValue("stranger"));

  EXPECT_EQ(Call("fx_get_single_layer", {fx}).Real(), 0);
  Call("fx_set_single_layer", {fx, true});
  EXPECT_EQ(Call("fx_get_single_layer", {fx}).Real(), 1);
  EXPECT_EQ(Console(), "");
}

TEST_F(EffectsTest, EveryFxBuiltinNamesItselfInItsErrors) {
  Value fx = CountingEffect();
  const struct {
    const char* name;
    std::vector<Value> args;
    const char* error;
  } cases[] = {
      {"fx_create", {}, "fx_create() - wrong number of arguments"},
      {"fx_get_name", {1}, "fx_get_name() - parameter should be an FX object"},
      {"fx_get_parameter", {1, "colour"}, "fx_get_parameter() - first parameter should be an FX object"},
      {"fx_get_parameter", {fx}, "fx_get_parameter() - wrong number of arguments"},
      {"fx_get_parameter_names", {"x"}, "fx_get_parameter_names() - parameter should be an FX object"},
      {"fx_get_parameters", {Value()}, "fx_get_parameters() - parameter should be an FX object"},
      {"fx_get_single_layer", {2}, "fx_get_single_layer() - parameter should be an FX object"},
      {"fx_set_parameter", {fx, "colour"}, "fx_set_parameter() - wrong number of arguments"},
      {"fx_set_parameter", {3, "colour", 1}, "fx_set_parameter() - first parameter should be an FX object"},
      {"fx_set_parameters", {3, fx}, "fx_set_parameters() - first parameter should be an FX object"},
      {"fx_set_parameters", {fx, 3}, "fx_set_parameters() - second parameter should be a parameter struct"},
      {"fx_set_single_layer", {3, true}, "fx_set_single_layer() - first parameter should be an FX object"},
      {"layer_set_fx", {"fx_layer", 3}, "layer_set_fx() - second parameter should be an FX object"},
      {"layer_set_fx", {"fx_layer"}, "layer_set_fx() - wrong number of arguments"},
      {"layer_get_fx", {}, "layer_get_fx() - wrong number of arguments"},
      {"layer_clear_fx", {1, 2}, "layer_clear_fx() - wrong number of arguments"},
      {"layer_enable_fx", {1}, "layer_enable_fx() - wrong number of arguments"},
      {"layer_fx_is_enabled", {}, "layer_fx_is_enabled() - wrong number of arguments"},
  };
  Layer_Create(room_, 10, "fx_layer");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value result;
    EXPECT_EQ(ErrorOf([&] {
                int32_t id = -1;
                ASSERT_TRUE(Function_Find(c.name, &id));
                std::vector<RValue*> pointers;
                for (const Value& v : c.args) pointers.push_back(const_cast<RValue*>(v.Raw()));
                Code_CallBuiltin(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), id, pointers.data());
              }),
              c.error);
  }
}

TEST_F(EffectsTest, LayersTakeEffectsAndSwitchThemAtTheNextStep) {
  Value fx = CountingEffect();
  CLayer* a = Layer_Create(room_, 10, "a");
  CLayer* b = Layer_Create(room_, 20, "b");
  CLayer* hidden = Layer_Create(room_, 30, "hidden");
  hidden->visible = false;
  EXPECT_EQ(Call("layer_get_fx", {"a"}).Real(), -1);
  for (const char* name : {"a", "b", "hidden"}) Call("layer_set_fx", {name, fx});
  Call("layer_set_fx", {"nowhere", fx});  // a layer that does not exist: nothing
  EXPECT_EQ(room_->m_effectLayers, (std::vector<int32_t>{a->id, b->id, hidden->id}));
  EXPECT_EQ(Call("layer_get_fx", {a->id}).Raw()->pObj, fx.Raw()->pObj);
  EXPECT_NE(a->gcProxy, nullptr) << "a struct in the effect gives the layer its collector proxy";

  // Two visible layers share the instance: one step per frame.
  EffectsManager::Step(nullptr);
  EffectsManager::Step(nullptr);
  EXPECT_EQ(g_steps, 2);

  Call("layer_enable_fx", {"a", false});
  Call("layer_enable_fx", {"b", false});
  EXPECT_EQ(Call("layer_fx_is_enabled", {"a"}).Real(), 0);
  EXPECT_TRUE(a->effectEnabled) << "applied until the next step";
  EffectsManager::Step(nullptr);
  EXPECT_FALSE(a->effectEnabled);
  EXPECT_EQ(g_steps, 2) << "disabled and invisible layers are not stepped";
  EXPECT_EQ(Call("layer_fx_is_enabled", {"no such layer"}).Real(), 1);

  Call("layer_clear_fx", {"a"});
  EXPECT_EQ(a->effect.kind & kRValueKindMask, kKindUndefined);
  EXPECT_EQ(room_->m_effectLayers, (std::vector<int32_t>{hidden->id, b->id}));

  // Room start and end calls reach every effect layer, visible or not.
  EffectsManager::CallLayerMethods("cleanup", room_, false);
  EXPECT_EQ(g_cleanups, 2);
  EffectsManager::CallLayerMethods("cleanup", room_, true);
  EXPECT_EQ(g_cleanups, 3);
  // An effect struct's dispose runs its own cleanup.
  EffectsManager::CallMethod(EffectInstance_GetHostedObject(fx.Raw()), "@@Dispose@@", 0, nullptr);
  EXPECT_EQ(g_cleanups, 4);
}

// The script runners (the effects' and the layer scripts') are never in their object's instance
// lists. Dropped while the collector runs, they keep no link to that object: the collector frees them
// later, after the object table may have gone (as at the game's end).
TEST_F(EffectsTest, DroppedScriptRunnersOutliveTheObjectTable) {
  ASSERT_TRUE(LoadObjects({Object("obj_fx_plain")}));  // and the internal object the runners take
  const bool collector = GC_IsEnabled();
  GC_SetEnabled(true);
  EffectsManager::Init();
  CInstance* effects = EffectsManager::ScriptRunner();
  ASSERT_NE(effects, nullptr);
  EXPECT_NE(effects->m_pObject, nullptr);
  CLayer* layer = Layer_Create(room_, 0, "scripted");
  RValue script;
  RValue_InitReal(&script, Script_FindIndex("qvl_Script_fx_layer_note_self"));
  g_layerScriptSelf = nullptr;
  Layer_RunScript(layer->id, script, kEventDraw, 0);
  CInstance* layers = g_layerScriptSelf;
  ASSERT_NE(layers, nullptr);
  EXPECT_NE(layers->m_pObject, nullptr);

  EffectsManager::Clear();
  Layer_FreeScriptRunner();
  // Both wait for the collector, unlinked.
  EXPECT_EQ(effects->m_pObject, nullptr);
  EXPECT_EQ(layers->m_pObject, nullptr);
  Object_FreeEventLists();
  Object_FreeAll();
  GC_Collect(4);  // frees them, touching no freed object (the asan preset checks)
  std::string failure;
  EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
  GC_SetEnabled(collector);
}

// Made while the collector ran and dropped with it off: freed at once and out of every table the
// collector keeps.
TEST_F(EffectsTest, AScriptRunnerDroppedWithTheCollectorOffLeavesNoCollectorTableHoldingIt) {
  ASSERT_TRUE(LoadObjects({Object("obj_fx_plain")}));
  const bool collector = GC_IsEnabled();
  GC_SetEnabled(true);
  EffectsManager::Init();
  ASSERT_NE(EffectsManager::ScriptRunner(), nullptr);
  GC_SetEnabled(false);
  EffectsManager::Clear();
  std::string failure;
  EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
  GC_SetEnabled(collector);
}

}  // namespace effect_builtins_test
}  // namespace
