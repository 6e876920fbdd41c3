// The text elements' fixture: elements made through the public entry as a game makes them, their
// methods called by name, their members read, and the shader builtins swapped for recorders that
// write each uniform down by shader and name before the call goes through.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Code_Function.h"
#include "layout_fixture.h"

namespace testing_textlib {
namespace element {

using script::Target;
using script::Value;

// Fixture whose uniform recording runs through static state: StartRecording swaps the shader
// builtins for recorders, each recorder notes the current shader or appends to Log, and Find,
// Count and Writes read that log. A test that wants the writes of one draw alone clears Log before
// it. TearDown puts the builtins back.
class ElementTest : public layout::LayoutTest {
 public:
  void SetUp() override {
    LayoutTest::SetUp();
    Lib(qvl_Script_zavadizi_flush_everything);
  }
  void TearDown() override {
    StopRecording();
    // A failed draw may leave its surface target set.
    for (int i = 0; i < 8 && Call("surface_get_target").Real() >= 0; ++i) Call("surface_reset_target");
    // Both flags are globals, so an error raised on purpose in one test would otherwise still be
    // set in the next.
    g_bErrorsSuppressed = false;
    g_bErrorHappened = false;
    LayoutTest::TearDown();
  }

  // zavadizi(text) and zavadizi(text, id).
  static Value Z(const Value& text) { return Lib(qvl_Script_zavadizi, text); }
  static Value Z(const Value& text, const Value& id) { return Lib(qvl_Script_zavadizi, text, id); }
  // new __zavadizi_class_element(text, id)
  static Value NewElement(const Value& text, const Value& id) {
    return Call("@@NewQVLObject@@", {Call("variable_global_get", {"__zavadizi_class_element"}), text, id});
  }

  // element.method(args...)
  template <class... A>
  Value M(const Value& object, const script::Variable& method, const A&... args) {
    // Each argument is converted to a Value here, so tests can pass plain numbers, strings and
    // bools.
    return zavadizi::CallMemberWith(self_, object, method, Value(args)...);
  }
  static Value Get(const Value& object, const script::Variable& member) { return Target(object, member).Get(); }
  static void Set(const Value& object, const script::Variable& member, const Value& v) { Target(object, member) = v; }

  static Value CacheState() { return Lib(qvl_Script___zavadizi_get_cache_state); }
  static Value LibState() { return Lib(qvl_Script___zavadizi_get_state); }
  static int Length(const Value& array) { return int(Call("array_length", {array}).Real()); }
  // Compares identity, not contents. Two values that hold no object are not the same, so a pair of
  // undefined results fails the check.
  static bool Same(const Value& a, const Value& b) { return a.Object() != nullptr && a.Object() == b.Object(); }

  // ---- the uniform log ----

  // One uniform write: "s" or "m" (the standard or the MSDF shader), the uniform's name, its values.
  struct Write {
    std::string shader, name;
    std::vector<double> values;
  };
  static std::vector<Write>& Log() {
    static std::vector<Write> log;
    return log;
  }
  static double& CurrentShader() {
    static double shader = -1;
    return shader;
  }
  // (shader, handle) to the uniform's name, for the names the library looks up.
  static std::map<std::pair<double, double>, std::string>& HandleNames() {
    static std::map<std::pair<double, double>, std::string> names;
    return names;
  }
  static void StartRecording();
  static void StopRecording();
  // The writes of the log as "s:u_fTime" and the like.
  static std::vector<std::string> Writes() {
    std::vector<std::string> out;
    for (const Write& w : Log()) out.push_back(w.shader + ":" + w.name);
    return out;
  }
  // Gives the earliest matching write, or null if there is none. The pointer goes into Log's
  // vector, so clearing the log or recording another write can leave it dangling.
  static const Write* Find(const std::string& shader, const std::string& name) {
    for (const Write& w : Log())
      if (w.shader == shader && w.name == name) return &w;
    return nullptr;
  }
  static int Count(const std::string& shader, const std::string& name) {
    int n = 0;
    for (const Write& w : Log()) n += w.shader == shader && w.name == name;
    return n;
  }
};

namespace detail {

struct Recorded {
  const char* name;
  // Stays null until the first StartRecording, which is how StopRecording knows there is nothing
  // to put back.
  BuiltinRoutine original = nullptr;
};
// An entry's position is the N of its Recorder, so a new name here also needs a Recorder in the
// same place in Recorders().
inline Recorded g_recorded[] = {{"shader_set"}, {"shader_reset"}, {"shader_set_uniform_f"}, {"shader_set_uniform_i"},
                                {"shader_set_uniform_f_array"}};

// A builtin routine is a plain function pointer and can't carry data, so the table index is
// compiled in as N.
template <int N>
void Recorder(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  const Recorded& r = g_recorded[N];
  const std::string name = r.name;
  if (name == "shader_set") ElementTest::CurrentShader() = argc > 0 ? RValue_AsReal(&args[0]) : -1;
  if (name == "shader_reset") ElementTest::CurrentShader() = -1;
  // rfind from position 0 tests for a prefix, which covers the three uniform setters.
  if (name.rfind("shader_set_uniform", 0) == 0 && argc > 0) {
    const double shader = ElementTest::CurrentShader();
    ElementTest::Write w;
    w.shader = shader == 2 ? "s" : shader == 5 ? "m" : "?";
    // The shader is part of the key because the same handle number may name different uniforms in
    // the two shaders.
    const auto found = ElementTest::HandleNames().find({shader, RValue_AsReal(&args[0])});
    w.name = found != ElementTest::HandleNames().end() ? found->second : "?";
    if (name == "shader_set_uniform_f_array") {
      // The array form is unpacked to one value per element, so an array of six logs six values,
      // just as six separate arguments would.
      Value array = script::View(&args[1]);
      const int32_t n = ElementTest::Length(array);
      for (int32_t i = 0; i < n; ++i) w.values.push_back(script::At(array, i).Get().Real());
    } else {
      for (int32_t i = 1; i < argc; ++i) w.values.push_back(RValue_AsReal(&args[i]));
    }
    ElementTest::Log().push_back(w);
  }
  // The real builtin still runs with the same arguments, so pixels can be checked while recording.
  r.original(result, self, other, argc, args);
}
inline const BuiltinRoutine* Recorders() {
  static const BuiltinRoutine routines[] = {Recorder<0>, Recorder<1>, Recorder<2>, Recorder<3>, Recorder<4>};
  return routines;
}

}  // namespace detail

inline void ElementTest::StartRecording() {
  // The names are looked up once and kept for later tests in the process.
  if (HandleNames().empty()) {
    const char* names[] = {"u_fTime", "u_vColourBlend", "u_fBlinkState", "u_vGradient", "u_vSkew", "u_vFlash",
                           "u_vRegionActive", "u_vRegionColour", "u_aDataFields", "u_aBezier",
                           "u_iTypewriterUseLines", "u_iTypewriterMethod", "u_iTypewriterCharMax",
                           "u_fTypewriterWindowArray", "u_fTypewriterSmoothness", "u_vTypewriterStartPos",
                           "u_vTypewriterStartScale", "u_fTypewriterStartRotation", "u_fTypewriterAlphaDuration",
                           "u_vShadowOffsetAndSoftness", "u_vShadowColour", "u_vBorderColour", "u_fBorderThickness",
                           "u_vOutputSize", "u_vTexel", "u_fMSDFRange", "u_fMSDFThicknessOffset", "u_fSecondDraw"};
    for (double shader : {2.0, 5.0})
      for (const char* n : names) {
        const double handle = Call("shader_get_uniform", {shader, n}).Real();
        // A negative handle means this shader has no such uniform, so names used by only one
        // shader can share the list.
        if (handle >= 0) HandleNames()[{shader, handle}] = n;
      }
  }
  Log().clear();
  for (size_t i = 0; i < std::size(detail::g_recorded); ++i) {
    const BuiltinRoutine original = ReplaceBuiltin(detail::g_recorded[i].name, detail::Recorders()[i]);
    ASSERT_NE(original, nullptr) << detail::g_recorded[i].name;
    // On a second start without a stop, the routine handed back is the recorder itself. Storing it
    // as the original would make the recorder call itself without end.
    if (original != detail::Recorders()[i]) detail::g_recorded[i].original = original;
  }
}

// The stored originals are kept, so calling this twice, or without a start, does no harm. The log
// is left as it was.
inline void ElementTest::StopRecording() {
  for (detail::Recorded& r : detail::g_recorded)
    if (r.original != nullptr) Function_ReplaceRoutine(r.name, r.original);
}

}  // namespace element
}  // namespace testing_textlib
