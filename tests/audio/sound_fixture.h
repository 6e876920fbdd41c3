// Sound tests as scripts see them: the objects fixture with the audio and data-structure builtins,
// audio started on the thread-less test device under a hand-driven clock, sounds packed with the
// writer and read by the SOND and AUDO readers, a capturing debug console, and helpers that run a
// frame tick, render device blocks and collect the playback events.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "audio/AL.h"
#include "audio/ALC_Device.h"
#include "audio/Audio_Bus.h"
#include "audio/Audio_Main.h"
#include "audio/EndOfPlayback.h"
#include "audio/Function_Sound.h"
#include "audio/Mixer.h"
#include "audio_fixture.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Function_Struct.h"
#include "core/JS_Property.h"
#include "data/Options_Main.h"
#include "datapack/SoundWriter.h"
#include "library/Function_Data_Structures.h"
#include "library/Function_Json.h"
#include "objects/objects_fixture.h"
#include "platform/audio_device.h"

namespace testing_sound {

// A value that releases itself, for builtin calls from the test.
struct Arg {
  RValue v;
  Arg(double d) { RValue_InitReal(&v, d); }       // NOLINT: numbers as scripts pass them
  Arg(int d) { RValue_InitReal(&v, d); }          // NOLINT
  Arg(const char* s) { Code_InitString(&v, s); }  // NOLINT
  Arg(const RValue& r) { RValue_InitCopy(&v, &r); }  // NOLINT
  Arg(const Arg& o) { RValue_InitCopy(&v, &o.v); }
  ~Arg() { RValue_Free(&v); }
  static Arg Undefined() {
    Arg a(0.0);
    RValue_InitUndefined(&a.v);
    return a;
  }
};

// 16-bit samples of one value (32767 x v) for a number of frames.
inline std::vector<int16_t> Constant(double v, int32_t frames, int32_t channels = 1) {
  return std::vector<int16_t>(size_t(frames) * size_t(channels), int16_t(std::lround(32767 * v)));
}

// The default sounds: 0 a tenth of a second at 0.5, 1 one second at 0.5, 2 none, 3 two seconds of
// stereo at 0.25 sharing sound 0's name.
inline std::vector<std::optional<datapack::SoundInfo>> DefaultSounds() {
  std::vector<std::optional<datapack::SoundInfo>> sounds(4);
  sounds[0] = datapack::SoundInfo{"snd_click", "click.wav", datapack::MakeWav(1, 16, 48000, Constant(0.5, 4800))};
  sounds[1] = datapack::SoundInfo{"snd_hum", "hum.wav", datapack::MakeWav(1, 16, 48000, Constant(0.5, 48000))};
  sounds[3] = datapack::SoundInfo{"snd_click", "wide.wav", datapack::MakeWav(2, 16, 48000, Constant(0.25, 96000, 2))};
  sounds[3]->kind = 104;
  return sounds;
}

class SoundTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      InitDSFunctions();
      InitSoundFunctions();
      InitStructFunctions();  // the struct runtime: members of plain structs as scripts make them
      return true;
    }();
    (void)registered;
    ObjectsTest::SetUp();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug;
    testing_audio::InstallManualClock();
    plat::AudioDevice_SetOps(&plat::AudioDevice_TestOps());
    plat::AudioDevice_TestConfigure(testing_audio::Spec(DeviceRate(), 2), false);
    Json_InstallBuiltins();
    Options_Get().audioGroupsEnabled = true;
    Audio_SetSwitchedOff(SwitchedOff());
    ALC_ResetInit();
    (void)alGetError();
    Audio_Init();
    // The voice limit outlives a shut-down: an earlier test's channel count is undone.
    Audio_SetChannelCount(128);
    debug.text.clear();
    Mixer_SetLastMixTime(0);
    Audio_SetTickTime(0);
    LoadSounds(DefaultSounds());
  }
  void TearDown() override {
    Audio_Shutdown();
    EndOfPlayback().Clear();
    EndOfPlayback().Update();
    Async_ClearList();
    Audio_SetSwitchedOff(false);
    Options_Get().audioGroupsEnabled = false;
    g_AsyncNeighbours = AsyncNeighbours_Defaults();
    g_JsonBuiltins = JsonBuiltins_Defaults();
    plat::AudioDevice_SetOps(nullptr);
    plat::AudioDevice_TestConfigure(testing_audio::Spec(48000, 2), false);
    plat::Clock_SetOps(nullptr);
    Timing_Init();
    DebugConsole = savedDebug_;
    ObjectsTest::TearDown();
  }
  virtual bool SwitchedOff() const { return false; }
  virtual int32_t DeviceRate() const { return 48000; }

  // Packs the sounds as SOND and AUDO and reads them as the chunk dispatch does, then prepares
  // them as the game preparation does.
  bool LoadSounds(const std::vector<std::optional<datapack::SoundInfo>>& sounds) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "sounds";
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::Chunk& sond = form.Add("SOND");
    datapack::WriteSounds(sond, form.Add("AUDO"), sounds);
    form.AddStrings();
    soundImage_ = form.Build();
    return ReadSoundImage();
  }
  bool ReadSoundImage() {
    const uint32_t errors = GameData_LoadErrorCount();
    uint32_t size = 0;
    const GameDataImage image{soundImage_.data(), soundImage_.size()};
    uint8_t* sond = testing_objects::ChunkAt(soundImage_, "SOND", &size);
    Audio_Load(sond, size, image);
    if (GameData_LoadErrorCount() != errors) return false;
    uint8_t* audo = testing_objects::ChunkAt(soundImage_, "AUDO", &size);
    Audio_WAVs(audo, size, image, 0);
    if (GameData_LoadErrorCount() != errors) return false;
    Audio_PrepareSounds();
    return true;
  }

  // Calls a builtin the way compiled scripts do.
  static RValue CallValue(const char* name, std::vector<Arg>& args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue*> pointers;
    for (Arg& a : args) pointers.push_back(&a.v);
    RValue result;
    RValue_InitUndefined(&result);
    Code_CallBuiltin(nullptr, nullptr, &result, static_cast<int32_t>(pointers.size()), id, pointers.data());
    return result;
  }
  static double Call(const char* name, std::vector<Arg> args = {}) {
    RValue r = CallValue(name, args);
    // Results that are no number (undefined, strings, structs, arrays) read as NaN.
    const uint32_t k = RValue_GetKind(&r);
    const double d = k == kKindNumber || k == kKindBool || k == kKindInt32 ? RValue_ToReal(&r) : std::nan("");
    RValue_Free(&r);
    return d;
  }
  static uint32_t KindOf(const char* name, std::vector<Arg> args = {}) {
    RValue r = CallValue(name, args);
    const uint32_t kind = RValue_GetKind(&r);
    RValue_Free(&r);
    return kind;
  }
  static std::string ErrorOf(const char* name, std::vector<Arg> args = {}) {
    return testing_core::ErrorOf([&] { Call(name, args); });
  }

  // One frame's audio: the tick after the clock moved on by ms.
  static void Tick(double ms = 0) {
    testing_audio::ManualClock::counter += int64_t(ms * 1000);
    Audio_Tick();
  }
  // A block of the test device, as floats.
  static std::vector<float> Render(int32_t frames) {
    const uint8_t* bytes = plat::AudioDevice_TestRender(frames);
    std::vector<float> out(size_t(frames) * 2);
    if (bytes != nullptr) std::memcpy(out.data(), bytes, out.size() * sizeof(float));
    return out;
  }
  // The largest absolute sample of a block.
  static float Peak(const std::vector<float>& block) {
    float p = 0;
    for (float s : block) p = std::max(p, std::fabs(s));
    return p;
  }
  static CNoise* Voice(double id) { return Audio_GetVoice(int32_t(id)); }
  // The gain last pushed to the voice's source.
  static float SourceGain(double voiceId) {
    CNoise* v = Voice(voiceId);
    ALsource* s = v != nullptr ? AL_FindSource(CurrentALContext(), v->Source()) : nullptr;
    return s != nullptr ? s->gain : -1;
  }

  // The Audio Playback Ended events posted so far, as "voice/sound/was_stopped".
  static std::vector<std::string> PlaybackEvents() {
    static std::vector<std::string> events;
    events.clear();
    Async_ProcessList([](int32_t event, int32_t map) {
      if (event != kEventAudioPlaybackEnded) return;
      std::map<std::string, std::string> e;
      g_AsyncNeighbours.forEachEntry(
          map, [](void* user, const char* k, bool, const char* v) { (*static_cast<std::map<std::string, std::string>*>(user))[k] = v; },
          &e);
      events.push_back(e["sound_id"] + "/" + e["asset_id"] + "/" + e["was_stopped"]);
    });
    return events;
  }

  bool Printed(const std::string& text) const { return debug.text.find(text) != std::string::npos; }

  testing_core::CaptureConsole debug;
  std::vector<uint8_t> soundImage_;

 private:
  tagIConsole* savedDebug_ = nullptr;
};

}  // namespace testing_sound
