// The audio builtins as compiled scripts use them on packed sounds and the test device: voice ids,
// stealing, soft stops and their events, fades on the test clock, pitch limits, falloff as rendered
// amplitudes, emitters, the optional arguments of the play builtins, bus and effect members with
// their errors, and the answers with "-noaudio".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/Audio_Effect.h"
#include "core/Code_Args.h"
#include "core/JS_Exception.h"
#include "data/Http_Request.h"
#include "sound_fixture.h"
#include "vm/DebugOverlay.h"

namespace {
namespace sound_builtins_test {

using script::Value;
using testing_sound::Arg;
using testing_sound::SoundTest;

QVL_FUNCTION(audio_play_sound);
QVL_FUNCTION(audio_play_sound_on);
QVL_FUNCTION(audio_play_sound_ext);
QVL_FUNCTION(audio_stop_sound);
QVL_FUNCTION(audio_bus_create);
QVL_FUNCTION(audio_effect_create);
QVL_FUNCTION(audio_emitter_create);
QVL_FUNCTION(audio_emitter_position);
QVL_FUNCTION(audio_emitter_falloff);
QVL_FUNCTION(audio_falloff_set_model);
// A struct literal, as compiled code makes one.
script::Function fn_new_struct("@@NewObject@@");
QVL_VARIABLE(effects);
QVL_VARIABLE(cutoff);
QVL_VARIABLE(gain);
QVL_VARIABLE(bypass);


// snd_play(sound, priority): a sound played once, without position.
QVL_SCRIPT(snd_play) {
  QVL_FRAME;
  return script::Return(result, script::Call(self, other, fn_audio_play_sound, script::Arg(argc, argv, 0),
                                             script::Arg(argc, argv, 1), false));
}

// snd_play_args(...): audio_play_sound with exactly the arguments the script was given.
QVL_SCRIPT(snd_play_args) {
  QVL_FRAME;
  Value r = Value::Undefined();
  Code_CallBuiltin(self, other, r.Raw(), argc, fn_audio_play_sound.id, argv);
  return script::Return(result, r);
}

// snd_on_emitter(x, ref, max, model): a new emitter at (x, 0, 0) with the falloff, the model set,
// and the hum played on it.
QVL_SCRIPT(snd_on_emitter) {
  QVL_FRAME;
  Value e = script::Call(self, other, fn_audio_emitter_create);
  script::Call(self, other, fn_audio_emitter_position, e, script::Arg(argc, argv, 0), 0.0, 0.0);
  script::Call(self, other, fn_audio_emitter_falloff, e, script::Arg(argc, argv, 1), script::Arg(argc, argv, 2), 1.0);
  script::Call(self, other, fn_audio_falloff_set_model, script::Arg(argc, argv, 3));
  return script::Return(result, script::Call(self, other, fn_audio_play_sound_on, e, 1.0, true, 1.0));
}

// snd_ext(sound, gain, pitch, offset): audio_play_sound_ext with a struct of those members.
QVL_SCRIPT(snd_ext) {
  QVL_FRAME;
  Value params = script::Call(self, other, fn_new_struct, "sound", script::Arg(argc, argv, 0), "gain",
                              script::Arg(argc, argv, 1), "pitch", script::Arg(argc, argv, 2), "offset",
                              script::Arg(argc, argv, 3), "priority", 3.0);
  return script::Return(result, script::Call(self, other, fn_audio_play_sound_ext, params));
}

// snd_bus_misuse(k): misuse k of a new bus's effects member (0 to 4); any other k places a low-pass
// filter in slot 2, sets gain -3 and bypass on, and returns 100 when slot 2 reads back the filter, plus
// the gain, plus 10 for bypass on, plus 1000 when the whole member reads as an array.
QVL_SCRIPT(snd_bus_misuse) {
  QVL_FRAME;
  Value bus = script::Call(self, other, fn_audio_bus_create);
  Value filter = script::Call(self, other, fn_audio_effect_create, 4.0);
  const Value k = script::Arg(argc, argv, 0);
  if (k == 0.0) script::Target(bus, var_effects) = filter;
  if (k == 1.0) script::Target(bus, var_effects, 8) = filter;
  if (k == 2.0) Value v = script::Target(bus, var_effects, -1);
  if (k == 3.0) script::Target(bus, var_effects, 0) = 5.0;
  if (k == 4.0) script::Target(bus, var_effects, 0) = bus;
  script::Target(bus, var_effects, 2) = filter;
  script::Target(bus, var_gain) = -3.0;
  script::Target(bus, var_bypass) = 1.0;
  Value slot2 = script::Target(bus, var_effects, 2);
  Value all = script::Target(bus, var_effects);
  const bool same = slot2.Object() == filter.Object();
  return script::Return(result, Value(same ? 100.0 : 0.0) + script::Target(bus, var_gain).Get() +
                                    (script::Target(bus, var_bypass).Get() == true ? Value(10.0) : Value(0.0)) +
                                    Value(RValue_GetKind(all.Raw()) == kKindArray ? 1000.0 : 0.0));
}

// snd_cutoff(cutoff): a low-pass filter made with that cutoff; its cutoff as read back.
QVL_SCRIPT(snd_cutoff) {
  QVL_FRAME;
  Value options = script::Call(self, other, fn_new_struct, "cutoff", script::Arg(argc, argv, 0));
  Value filter = script::Call(self, other, fn_audio_effect_create, 4.0, options);
  return script::Return(result, script::Target(filter, var_cutoff).Get());
}

// Runs the compiled script as compiled code calls it, with the arguments.
Value RunScript(CompiledFunction script, std::vector<Arg> args = {}) {
  std::vector<RValue*> pointers;
  for (Arg& a : args) pointers.push_back(&a.v);
  Value result = Value::Undefined();
  script(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), pointers.data());
  return result;
}

using SoundBuiltinsTest = SoundTest;

// The first voice of a process: the child runs in a process of its own.
void FirstPlaysAndExit() {
  const double a = RunScript(qvl_Script_snd_play, {0, 1}).Real();
  const double b = RunScript(qvl_Script_snd_play, {0, 1}).Real();
  std::fprintf(stderr, "ids=%.0f,%.0f\n", a, b);
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_F(SoundBuiltinsTest, VoiceIdsStartAt400001AndKeepGrowingAcrossChannelCounts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FirstPlaysAndExit(), ::testing::ExitedWithCode(0), "ids=400001,400002");
  const double first = RunScript(qvl_Script_snd_play, {0, 1}).Real();
  EXPECT_GE(first, 400001);
  EXPECT_EQ(RunScript(qvl_Script_snd_play, {0, 1}).Real(), first + 1);
  Call("audio_channel_num", {5});
  EXPECT_TRUE(Printed("Audio setting channel count to 6\n"));
  EXPECT_EQ(Audio_GetSourceCount(), 6);
  EXPECT_EQ(RunScript(qvl_Script_snd_play, {0, 1}).Real(), first + 2);
  debug.text.clear();
  Call("audio_channel_num", {5});  // 6 again: nothing happens
  EXPECT_EQ(debug.text, "");
  Call("audio_channel_num", {1});
  EXPECT_EQ(Audio_GetSourceCount(), 4);
  // Every playback not yet reported ends as stopped at the next tick.
  Tick();
  auto id = [&](double k) { return std::to_string(int(first + k)); };
  // In the order of their sources' names.
  std::vector<std::string> events = PlaybackEvents();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{id(0) + "/0/1", id(1) + "/0/1", id(2) + "/0/1"}));
  EXPECT_EQ(RunScript(qvl_Script_snd_play, {1, 1}).Real(), first + 3);
}

TEST_F(SoundBuiltinsTest, AFullVoiceTableStealsOnlyForAHigherPriority) {
  std::vector<double> ids;
  for (int i = 0; i < 128; ++i) ids.push_back(RunScript(qvl_Script_snd_play, {1, 5}).Real());
  EXPECT_NE(ids.back(), -1);
  EXPECT_EQ(Audio_VoiceCount(), 128);
  EXPECT_EQ(RunScript(qvl_Script_snd_play, {1, 5}).Real(), -1);  // strictly lower priority needed
  const double stealer = RunScript(qvl_Script_snd_play, {1, 6}).Real();
  EXPECT_EQ(stealer, ids.back() + 1);
  EXPECT_EQ(Call("audio_is_playing", {ids[0]}), 0);  // the first priority-5 voice in table order
  EXPECT_EQ(Call("audio_is_playing", {ids[1]}), 1);
  EXPECT_EQ(Voice(stealer)->sourceIndex, 0);
  // A soft-stopped voice is stolen before any other.
  Call("audio_stop_sound", {ids[70]});
  EXPECT_EQ(Voice(ids[70]), nullptr);
  const double next = RunScript(qvl_Script_snd_play, {1, 0}).Real();
  EXPECT_EQ(Voice(next)->sourceIndex, 70);
}

TEST_F(SoundBuiltinsTest, ASoftStopSilencesAtOnceAndEndsTwoTicksLater) {
  const double v = RunScript(qvl_Script_snd_play, {1, 1}).Real();
  Render(256);
  EXPECT_GT(Peak(Render(256)), 0.1f);
  Call("audio_stop_sound", {v});
  EXPECT_EQ(SourceGain(v), -1);  // no longer found by its id
  CNoise* voice = Audio_VoiceAt(0);
  EXPECT_EQ(voice->stopCounter, 1);
  Tick();
  EXPECT_EQ(PlaybackEvents(), (std::vector<std::string>{std::to_string(int(v)) + "/1/1"}));
  EXPECT_TRUE(voice->active);
  Tick();
  EXPECT_FALSE(voice->active);  // the source stopped on the second tick
  Render(256);
  Tick();
  EXPECT_EQ(PlaybackEvents().size(), 0u);  // no second event when the source ends
}

TEST_F(SoundBuiltinsTest, AStoppedVoiceGivesOneEventWithWasStopped) {
  const double v = RunScript(qvl_Script_snd_play, {1, 1}).Real();
  Call("audio_stop_sound", {v});
  Tick();
  EXPECT_EQ(PlaybackEvents(), (std::vector<std::string>{std::to_string(int(v)) + "/1/1"}));
  Tick();
  Tick();
  EXPECT_EQ(PlaybackEvents().size(), 0u);
  // A sound that plays to its end: was_stopped 0.
  const double w = RunScript(qvl_Script_snd_play, {0, 1}).Real();
  for (int i = 0; i < 6; ++i) Render(1024);
  Tick();
  EXPECT_EQ(PlaybackEvents(), (std::vector<std::string>{std::to_string(int(w)) + "/0/0"}));
}

TEST_F(SoundBuiltinsTest, GainFadesFollowTheClockAndPitchIsClamped) {
  const double v = RunScript(qvl_Script_snd_play, {1, 1}).Real();
  Call("audio_sound_gain", {1, 0.2, 0});  // time 0: the sound's voices at once
  EXPECT_FLOAT_EQ(SourceGain(v), 0.2f);
  Call("audio_sound_gain", {v, 0, 500});
  Tick(250);
  EXPECT_NEAR(SourceGain(v), 0.1f, 1e-4);
  Tick(250);
  EXPECT_FLOAT_EQ(SourceGain(v), 0.0f);
  EXPECT_EQ(Call("audio_sound_get_gain", {v}), 0);
  Call("audio_sound_gain", {v, -2, 0});
  EXPECT_EQ(Call("audio_sound_get_gain", {v}), 0);
  Call("audio_sound_pitch", {1, 0});
  EXPECT_FLOAT_EQ(float(Call("audio_sound_get_pitch", {1})), 0.0039f);
  Call("audio_sound_pitch", {v, 1000});
  EXPECT_EQ(Call("audio_sound_get_pitch", {v}), 256);
  float pitch = 0;
  alGetSourcef(Voice(v)->Source(), AL_PITCH, &pitch);
  EXPECT_FLOAT_EQ(pitch, 0.0039f * 256);
}

class FalloffTest : public SoundTest {
 protected:
  // Both channels of the last frame of the second block of a voice on an emitter at (x, 0, 0).
  float Heard(double x, double ref, double max, int model) {
    const double v = RunScript(qvl_Script_snd_on_emitter, {x, ref, max, model}).Real();
    EXPECT_NE(v, -1);
    Tick();
    Render(512);
    const std::vector<float> block = Render(512);
    Call("audio_stop_all");
    Tick();
    Tick();
    Tick();
    return block[511 * 2] + block[511 * 2 + 1];
  }
};

TEST_F(FalloffTest, FalloffModelsAsRenderedAmplitudes) {
  // Model 0 attenuates nothing: each distance's own unattenuated amplitude.
  const float at50 = Heard(50, 100, 1000, 0), at300 = Heard(300, 100, 1000, 0), at5000 = Heard(5000, 100, 1000, 0);
  ASSERT_GT(at300, 0.1f);
  EXPECT_NEAR(Heard(50, 100, 1000, 2) / at50, 1.0, 1e-3);
  EXPECT_NEAR(Heard(300, 100, 1000, 2) / at300, 100.0 / 300.0, 1e-3);
  EXPECT_NEAR(Heard(5000, 100, 1000, 2) / at5000, 100.0 / 1000.0, 1e-3);
  EXPECT_EQ(Heard(1000, 100, 1000, 7), 0.0f);  // at the falloff max: silent
  EXPECT_EQ(Heard(2000, 100, 1000, 7), 0.0f);
  debug.text.clear();
  const float unknown = Heard(300, 100, 1000, 9);
  EXPECT_TRUE(Printed("Attempting to set audio falloff to unknown model\n"));
  EXPECT_TRUE(Printed("Audio falloff is an unknown model\n"));
  EXPECT_NEAR(unknown / at300, 1.0, 1e-3);  // unattenuated
  EXPECT_EQ(CurrentALContext()->distanceModel, AL_INVERSE_DISTANCE_FADE);  // the context keeps model 7
  EXPECT_EQ(Audio_GetFalloffModel(), 9);
}

TEST_F(SoundBuiltinsTest, EmittersAreReusedAndTheTableGrowsByEight) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Call("audio_emitter_create"), i);
  Call("audio_emitter_gain", {3, 0.5});
  Call("audio_emitter_position", {3, 1, 2, 3});
  Call("audio_emitter_free", {3});
  EXPECT_EQ(Call("audio_emitter_exists", {3}), 0);
  EXPECT_EQ(Call("audio_emitter_create"), 3);
  EXPECT_EQ(Call("audio_emitter_get_gain", {3}), 1);
  EXPECT_EQ(Call("audio_emitter_get_x", {3}), 0);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(Call("audio_emitter_create"), i);
  EXPECT_EQ(Call("audio_emitter_create"), 8);
  int32_t last = 0, length = 0;
  EXPECT_EQ(Audio_CountEmitters(&last, &length), 9);
  EXPECT_EQ(length, 16);
  Call("audio_emitter_gain", {2, -2});
  EXPECT_EQ(Call("audio_emitter_get_gain", {2}), 0);
  Call("audio_emitter_pitch", {40, -1});  // ignored before the lookup: no error
  EXPECT_EQ(ErrorOf("audio_emitter_pitch", {40, 1}), "Audio emitter with index 40 does not exist!\n");
  // A voice that finished on an emitter leaves its list at the next tick; the next voice takes its entry.
  const double v = Call("audio_play_sound_on", {2, 0, false, 1});
  CEmitter* e = Audio_GetEmitter(2);
  ASSERT_EQ(e->voices.size(), 1u);
  for (int i = 0; i < 6; ++i) Render(1024);
  Tick();
  EXPECT_EQ(e->voices[0], nullptr);
  EXPECT_NE(Call("audio_play_sound_on", {2, 0, false, 1}), v);
  EXPECT_EQ(e->voices.size(), 1u);
  EXPECT_NE(e->voices[0], nullptr);
}

// The optional arguments of audio_play_sound: read only for 4 to 7 arguments, undefined skipped.
TEST_F(SoundBuiltinsTest, TheOptionalArgumentsOfThePlayBuiltins) {
  struct Case {
    std::vector<Arg> args;
    double gain, offset, pitch, mask;
  };
  const Arg u = Arg::Undefined();
  std::vector<Case> cases = {
      {{1, 0, false, 0.5}, 0.5, 0, 1, 1},
      {{1, 0, false, -2}, 0, 0, 1, 1},
      {{1, 0, false, u, 0.5}, 1, 0.5, 1, 1},
      {{1, 0, false, 0.25, 0.5, 2}, 0.25, 0.5, 2, 1},
      {{1, 0, false, u, u, u, 6}, 1, 0, 1, 6},
      {{1, 0, false, 0.25, 0.5, 2, 6, 9}, 1, 0, 1, 1},  // eight arguments: none is read
      {{1, 0, false}, 1, 0, 1, 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const double v = RunScript(qvl_Script_snd_play_args, cases[i].args).Real();
    ASSERT_NE(v, -1) << i;
    EXPECT_FLOAT_EQ(float(Call("audio_sound_get_gain", {v})), float(cases[i].gain)) << i;
    EXPECT_NEAR(Call("audio_sound_get_track_position", {v}), cases[i].offset, 1e-4) << i;
    EXPECT_FLOAT_EQ(float(Call("audio_sound_get_pitch", {v})), float(cases[i].pitch)) << i;
    EXPECT_EQ(Call("audio_sound_get_listener_mask", {v}), cases[i].mask) << i;
  }
  EXPECT_EQ(ErrorOf("audio_play_sound", {1, 0}), "audio_play_sound requires at least 3 arguments");
  EXPECT_EQ(ErrorOf("audio_play_sound_on", {0, 1, false}), "audio_play_sound_on requires at least 4 arguments");
  EXPECT_EQ(ErrorOf("audio_play_sound_at", {1, 0, 0, 0, 1, 2, 3, false}),
            "audio_play_sound_at requires at least 9 arguments");
  EXPECT_EQ(ErrorOf("audio_effect_create"), "audio_effect_create requires at least 1 argument");
  EXPECT_EQ(KindOf("audio_effect_create", {11}), uint32_t(kKindUndefined));
}

TEST_F(SoundBuiltinsTest, PlayRequestsFromAStruct) {
  const double v = RunScript(qvl_Script_snd_ext, {1, -1, 2, 0.25}).Real();
  ASSERT_NE(v, -1);
  EXPECT_EQ(Call("audio_sound_get_gain", {v}), 0);
  EXPECT_EQ(Call("audio_sound_get_pitch", {v}), 2);
  EXPECT_NEAR(Call("audio_sound_get_track_position", {v}), 0.25, 1e-4);
  EXPECT_EQ(Voice(v)->priority, 3.0f);
  // A struct without a sound, and a value that is no struct: no sound.
  EXPECT_EQ(RunScript(qvl_Script_snd_ext, {Arg::Undefined(), 1, 1, 0}).Real(), -1);
  EXPECT_TRUE(Printed("Error: audio_play_sound_ext: no sound with index -1, at qvl_Script_snd_ext"));
  EXPECT_EQ(Call("audio_play_sound_ext", {1}), -1);
  EXPECT_EQ(Call("audio_play_sound", {2, 0, false}), -1);  // the null record
  EXPECT_TRUE(Printed("Error: audio_play_sound: no sound with index 2; the game's sounds are 0 to "));
  EXPECT_EQ(Call("audio_play_sound_on", {5, 1, false, 0}), -1);
  EXPECT_TRUE(Printed("Error: audio_play_sound_on: no audio emitter 5; audio_emitter_create gives emitters. (Said once.)\n"));
}

TEST_F(SoundBuiltinsTest, BusAndEffectMembersAndTheirErrors) {
  const double r = RunScript(qvl_Script_snd_bus_misuse, {9}).Real();
  EXPECT_EQ(r, 1000 + 100 + 0 + 10);  // array, same struct in slot 2, gain clamped to 0, bypass on
  const std::string wrongElement = "Elements in AudioBus.effects must be either an AudioEffect struct or undefined.";
  const std::string errors[] = {"Cannot overwrite AudioBus.effects - access elements by index.",
                                "Invalid index 8 for array of size 8.", "Invalid index -1 for array of size 8.",
                                wrongElement, wrongElement};
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(testing_core::ErrorOf([&] { RunScript(qvl_Script_snd_bus_misuse, {k}); }), errors[k]) << k;
  EXPECT_EQ(RunScript(qvl_Script_snd_cutoff, {30000}).Real(), 20000);
  EXPECT_EQ(RunScript(qvl_Script_snd_cutoff, {5}).Real(), 10);
  // Raw arguments that hold no bus count as none.
  EXPECT_EQ(KindOf("audio_bus_get_emitters", {3}), uint32_t(kKindArray));
  Call("audio_bus_clear_emitters", {"bus"});
  Call("audio_emitter_create");
  Call("audio_emitter_bus", {0, 7});
  EXPECT_EQ(KindOf("audio_effect_create", {2, 5}), uint32_t(kKindStruct)) << "options that are no struct: none";
  EXPECT_EQ(Audio_GetEmitter(0)->bus, Audio_MainBus());
}

class SoundOn32kTest : public SoundTest {
 protected:
  int32_t DeviceRate() const override { return 32000; }
};

TEST_F(SoundOn32kTest, AFilterCutoffIsClampedToHalfTheOutputRate) {
  EXPECT_EQ(RunScript(qvl_Script_snd_cutoff, {30000}).Real(), 16000);
}

class NoAudioTest : public SoundTest {
 protected:
  bool SwitchedOff() const override { return true; }
};

TEST_F(NoAudioTest, TheBuiltinsAnswerAsTheyDoWithoutAudio) {
  EXPECT_FALSE(Audio_IsEnabled());
  EXPECT_EQ(RunScript(qvl_Script_snd_play, {1, 0}).Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(KindOf("audio_exists", {1}), uint32_t(kKindUndefined));
  EXPECT_EQ(KindOf("audio_sound_is_playable", {1}), uint32_t(kKindNumber));
  EXPECT_EQ(Call("audio_sound_is_playable", {1}), 0);
  EXPECT_EQ(Call("audio_system_is_available"), 1);
  EXPECT_EQ(Call("audio_system_is_initialised"), 1);
  EXPECT_EQ(KindOf("audio_system"), uint32_t(kKindUndefined));
  // No count error either: the routine returns first.
  EXPECT_EQ(ErrorOf("audio_play_sound", {1}), "");
  // The start-up status event still says audio is available.
  AudioBuiltins_PostSystemStatus();
  static std::vector<std::string> seen;
  seen.clear();
  Async_ProcessList([](int32_t event, int32_t map) {
    if (event != 75) return;
    g_AsyncNeighbours.forEachEntry(
        map, [](void*, const char* k, bool, const char* v) { seen.push_back(std::string(k) + "=" + v); }, nullptr);
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"event_type=audio_system_status", "status=available"}));
}

TEST_F(SoundBuiltinsTest, SystemConversionsAndRetiredBuiltins) {
  EXPECT_EQ(Call("lin_to_db", {1}), 0);
  EXPECT_EQ(Call("db_to_lin", {0}), 1);
  EXPECT_NEAR(Call("db_to_lin", {-20}), 0.1, 1e-12);
  EXPECT_EQ(Call("audio_music_is_playing"), 0);
  EXPECT_TRUE(Printed("audio_music_is_playing :: deprecated function\n"));
  EXPECT_EQ(Call("audio_get_listener_count"), 1);
  EXPECT_EQ(Call("audio_get_listener_info", {1}), -1);
  EXPECT_EQ(Call("audio_listener_get_data", {1}), -1);
  // MCI_command drives no media device: every command answers "" (the README says so).
  for (const char* command : {"open x", "status cdaudio media present", "play mysound wait", "", "sysinfo all quantity"}) {
    std::vector<testing_sound::Arg> args = {command};
    RValue r = CallValue("MCI_command", args);
    EXPECT_EQ(RValue_GetKind(&r), uint32_t(kKindString)) << command;
    const char* text = RValue_GetStringText(&r);
    EXPECT_STREQ(text != nullptr ? text : "(none)", "") << command;
    RValue_Free(&r);
  }
  EXPECT_EQ(Call("audio_system"), 1);
  EXPECT_EQ(KindOf("audio_group_get_assets", {7}), uint32_t(kKindArray));
  EXPECT_EQ(Call("audio_sound_get_audio_group", {3}), 0);
  EXPECT_EQ(Call("audio_sound_get_audio_group", {2}), -1);
  DebugOverlayFlags = 0;
  Call("audio_debug", {1});
  EXPECT_EQ(DebugOverlayFlags, 0x40000010u);
  Call("audio_debug", {0});
  EXPECT_EQ(DebugOverlayFlags, 0x40000000u);
}

}  // namespace sound_builtins_test
}  // namespace
