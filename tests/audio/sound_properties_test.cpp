// Sound and voice properties and the rest of the builtins' engine: pause and resume, loop points,
// track positions, listener masks, the listener's maps, positional plays, bus routing of emitters,
// and the order of the frame tick's first steps.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "data/Http_Request.h"
#include "sound_fixture.h"

namespace {
namespace sound_properties_test {

using testing_sound::Arg;
using testing_sound::SoundTest;

using SoundPropertiesTest = SoundTest;

// Drives the audio engine through its builtins and checks the effect at several depths: what other
// builtins report, the AL source behind a voice, the listener fields of the current context, and
// the peak of rendered samples. Most tests play sound 1, which lasts one second, and pass the
// voice or emitter id they get back into later calls. Where a builtin answers with a map id, MapOf
// copies that map's entries into a std::map, so a test can look up keys or compare the whole
// content.
std::map<std::string, std::string> MapOf(double id) {
  std::map<std::string, std::string> entries;
  // The callback captures nothing, so that it can be passed as a plain function pointer; the
  // target map reaches it through the user pointer.
  g_AsyncNeighbours.forEachEntry(
      int32_t(id), [](void* user, const char* k, bool, const char* v) {
        (*static_cast<std::map<std::string, std::string>*>(user))[k] = v;
      },
      &entries);
  return entries;
}

TEST_F(SoundPropertiesTest, PauseAndResumeAVoiceOrEveryVoiceOfASound) {
  const double a = Call("audio_play_sound", {1, 0, false});
  const double b = Call("audio_play_sound", {1, 0, false});
  // A sound id pauses both voices of the sound, while a voice id, as in the resume of a below,
  // touches that voice alone.
  Call("audio_pause_sound", {1});
  EXPECT_EQ(Call("audio_is_paused", {a}), 1);
  EXPECT_EQ(Call("audio_is_paused", {1}), 1);
  EXPECT_EQ(Call("audio_is_playing", {b}), 1) << "a paused voice still counts as playing";
  // Both voices are paused, so the output must be exactly zero and not just quiet.
  EXPECT_EQ(Peak(Render(256)), 0.0f);
  Call("audio_resume_sound", {a});
  EXPECT_EQ(Call("audio_is_paused", {a}), 0);
  // b is still paused after a was resumed, which shows that the resume did not spread to the other
  // voice of the sound.
  EXPECT_EQ(Call("audio_is_paused", {b}), 1);
  Call("audio_resume_all");
  EXPECT_EQ(Call("audio_is_paused", {1}), 0);
  Call("audio_pause_all");
  EXPECT_EQ(Call("audio_is_paused", {b}), 1);
  EXPECT_EQ(Call("audio_exists", {a}), 1);
  EXPECT_EQ(Call("audio_exists", {2}), 0);  // the null record
  EXPECT_EQ(Call("audio_exists", {499999}), 0);
}

// Loop points are limited when they are set, against the sound's length and against each other, so
// the getters return the limited value and not the one passed in.
TEST_F(SoundPropertiesTest, LoopPointsOfSoundsAndVoices) {
  Call("audio_sound_loop_start", {1, 0.5});
  EXPECT_EQ(Call("audio_sound_get_loop_start", {1}), 0.5);
  Call("audio_sound_loop_end", {1, 0.25});  // above 0 but below the start: the start
  EXPECT_EQ(Call("audio_sound_get_loop_end", {1}), 0.5);
  Call("audio_sound_loop_end", {1, 0});  // 0: the end of the sound
  EXPECT_EQ(Call("audio_sound_get_loop_end", {1}), 0);
  Call("audio_sound_loop_end", {1, 5});  // at most the sound's length
  EXPECT_EQ(Call("audio_sound_get_loop_end", {1}), 1);
  Call("audio_sound_loop_start", {1, 9});  // at most the effective end
  EXPECT_EQ(Call("audio_sound_get_loop_start", {1}), 1);
  // The end is still 1 from above, so the next voice starts with the points 0.25 and 1.
  Call("audio_sound_loop_start", {1, 0.25});
  // New voices take the sound's points; a voice's own change stays its own.
  const double v = Call("audio_play_sound", {1, 0, true});
  EXPECT_EQ(Call("audio_sound_get_loop_start", {v}), 0.25);
  EXPECT_EQ(Call("audio_sound_get_loop", {v}), 1);
  EXPECT_EQ(Call("audio_sound_get_loop", {1}), 0) << "a sound id has no loop flag";
  Call("audio_sound_loop", {v, false});
  EXPECT_EQ(Call("audio_sound_get_loop", {v}), 0);
  Call("audio_sound_loop_end", {v, 0.75});
  EXPECT_EQ(Call("audio_sound_get_loop_end", {v}), 0.75);
  // The voice's end moved to 0.75 while the sound keeps 1, so the voice holds its own copy of the
  // points.
  EXPECT_EQ(Call("audio_sound_get_loop_end", {1}), 1);
  // The loop flag has to reach the AL source as well; the getter alone would not show that.
  ALsource* s = AL_FindSource(CurrentALContext(), Voice(v)->Source());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->looping, 0);
}

TEST_F(SoundPropertiesTest, TrackPositionsOfSoundsAndVoices) {
  Call("audio_sound_set_track_position", {1, 1.0});  // at the length: unchanged
  EXPECT_EQ(Call("audio_sound_get_track_position", {1}), 0);
  Call("audio_sound_set_track_position", {1, -3});  // negative: 0
  Call("audio_sound_set_track_position", {1, 0.5});
  EXPECT_EQ(Call("audio_sound_get_track_position", {1}), 0.5);
  // A play without an offset starts at the stored position.
  const double v = Call("audio_play_sound", {1, 0, false});
  // A playing voice's position is compared with a tolerance of 0.0001 s, while the position stored
  // on a sound is compared exactly.
  EXPECT_NEAR(Call("audio_sound_get_track_position", {v}), 0.5, 1e-4);
  Call("audio_sound_set_track_position", {v, 0.25});
  EXPECT_NEAR(Call("audio_sound_get_track_position", {v}), 0.25, 1e-4);
  EXPECT_EQ(Call("audio_sound_get_track_position", {250000}), 0) << "a queue without a voice";
}

TEST_F(SoundPropertiesTest, ListenerMasksOfVoicesAndEmitters) {
  Call("audio_set_listener_mask", {6});
  EXPECT_EQ(Call("audio_get_listener_mask"), 6);
  const double plain = Call("audio_play_sound", {1, 0, false});
  EXPECT_EQ(Call("audio_sound_get_listener_mask", {plain}), 1) << "plays without an emitter use mask 1";
  const double e = Call("audio_emitter_create");
  // A new emitter starts with the mask given to audio_set_listener_mask, and a voice played on it
  // takes the emitter's mask.
  EXPECT_EQ(Call("audio_emitter_get_listener_mask", {e}), 6);
  const double on = Call("audio_play_sound_on", {e, 1, false, 0});
  EXPECT_EQ(Call("audio_sound_get_listener_mask", {on}), 6);
  // A new emitter mask also reaches the voice already playing on it, down to its AL source.
  Call("audio_emitter_set_listener_mask", {e, 3});
  EXPECT_EQ(Call("audio_sound_get_listener_mask", {on}), 3);
  EXPECT_EQ(AL_FindSource(CurrentALContext(), Voice(on)->Source())->listenerMask, 3u);
  Call("audio_sound_set_listener_mask", {plain, 2});
  EXPECT_EQ(Call("audio_sound_get_listener_mask", {plain}), 2);
  // A voice whose mask shares no bit with the output's is not heard.
  Call("audio_stop_all");
  // The voices started above must be gone from the output before the check for exact silence
  // below.
  Tick();
  Tick();
  Tick();
  // The last argument is the voice's mask. 2 & 1 is 0, so nothing is heard, even though
  // audio_set_listener_mask was given 6, which contains bit 2: the output still answers to bit 1,
  // as the change of the mask to 1 shows.
  const double silent = Call("audio_play_sound", {1, 0, false, 1, 0, 1, 2});
  ASSERT_NE(silent, -1);
  Render(256);
  EXPECT_EQ(Peak(Render(256)), 0.0f);
  Call("audio_sound_set_listener_mask", {silent, 1});
  // The first block after the change is thrown away, and only the second one is measured.
  Render(256);
  EXPECT_GT(Peak(Render(256)), 0.1f);
}

TEST_F(SoundPropertiesTest, TheListenerItsMapsAndTheMasterGain) {
  Call("audio_listener_position", {1, 2, 3});
  Call("audio_listener_velocity", {4, 5, 6});
  Call("audio_listener_orientation", {0, 0, -1, 0, 1, 0});
  Call("audio_listener_set_position", {1, 9, 9, 9});  // no listener 1: nothing
  // The values arrive as text, so they are compared as strings. The twelve entries are four
  // vectors of three: position, velocity, look-at and up.
  const std::map<std::string, std::string> data = MapOf(Call("audio_listener_get_data", {0}));
  EXPECT_EQ(data.at("x"), "1");
  EXPECT_EQ(data.at("vz"), "6");
  EXPECT_EQ(data.at("lookat_z"), "-1");
  EXPECT_EQ(data.at("up_y"), "1");
  EXPECT_EQ(data.size(), 12u);
  const std::map<std::string, std::string> info = MapOf(Call("audio_get_listener_info", {0}));
  EXPECT_EQ(info, (std::map<std::string, std::string>{{"index", "0"}, {"mask", "1"}, {"name", "default"}}));
  Tick();  // the listener is pushed every tick
  EXPECT_EQ(CurrentALContext()->listenerPosition[2], 3.0f);
  EXPECT_EQ(CurrentALContext()->listenerAt[2], -1.0f);
  // A negative gain is stored as 0.
  Call("audio_master_gain", {-1});
  EXPECT_EQ(Call("audio_get_master_gain", {0}), 0);
  Call("audio_set_master_gain", {0, 0.5});
  EXPECT_EQ(Call("audio_get_master_gain", {0}), 0.5);
  // There is no Tick since the gain was set, so the builtin itself must write it to the context;
  // the listener's vectors, in contrast, are checked after a Tick.
  EXPECT_EQ(CurrentALContext()->listenerGain, 0.5f);
  // There is no listener 1, so its gain reads as 0.
  EXPECT_EQ(Call("audio_get_master_gain", {1}), 0);
}

TEST_F(SoundPropertiesTest, PositionalPlaysAndBusRouting) {
  Call("audio_falloff_set_model", {2});
  // After the sound id come the position (300, 0, 0), the reference distance 100 and the maximum
  // distance 1000, which are checked on the source below.
  const double v = Call("audio_play_sound_at", {1, 300, 0, 0, 100, 1000, 1, false, 0});
  ASSERT_NE(v, -1);
  ALsource* s = AL_FindSource(CurrentALContext(), Voice(v)->Source());
  EXPECT_EQ(s->position[0], 300.0f);
  EXPECT_EQ(s->referenceDistance, 100.0f);
  EXPECT_EQ(s->maxDistance, 1000.0f);
  // Not relative: the position is a point in the world, not an offset from the listener.
  EXPECT_EQ(s->relative, 0);
  EXPECT_EQ(s->distanceModel, AL_INVERSE_DISTANCE_CLAMPED);
  // Emitters on buses.
  std::vector<Arg> none;
  // CallValue hands its result to the caller, who must free it. busValue is freed last because bus
  // points at its object and the calls below pass it again.
  RValue busValue = CallValue("audio_bus_create", none);
  ASSERT_EQ(RValue_GetKind(&busValue), uint32_t(kKindStruct));
  auto* bus = static_cast<AudioBus*>(busValue.pObj);
  // The two initialisers run from left to right, so e0 gets id 0 and e1 gets id 1.
  const double e0 = Call("audio_emitter_create"), e1 = Call("audio_emitter_create");
  // e1 is attached before e0, yet the list below gives 0 and then 1: it is ordered by emitter id,
  // not by time of attachment.
  Call("audio_emitter_bus", {e1, busValue});
  Call("audio_emitter_bus", {e0, busValue});
  const double on = Call("audio_play_sound_on", {e1, 1, false, 0});
  EXPECT_EQ(AL_FindSource(CurrentALContext(), Voice(on)->Source())->bus, bus);
  std::vector<Arg> busArg = {busValue};
  RValue list = CallValue("audio_bus_get_emitters", busArg);
  ASSERT_EQ(RValue_GetKind(&list), uint32_t(kKindArray));
  ASSERT_EQ(list.pRefArray->m_length, 2);
  EXPECT_EQ(list.pRefArray->m_items[0].val, 0);
  EXPECT_EQ(list.pRefArray->m_items[1].val, 1);
  RValue_Free(&list);
  std::vector<Arg> emitterArg = {e1};
  RValue current = CallValue("audio_emitter_get_bus", emitterArg);
  EXPECT_EQ(current.pObj, bus);
  RValue_Free(&current);
  // Clearing a bus sends its emitters back to the main bus instead of leaving them without one,
  // and the voice already playing on e1 moves along.
  Call("audio_bus_clear_emitters", {busValue});
  EXPECT_EQ(Audio_GetEmitter(1)->bus, Audio_MainBus());
  EXPECT_EQ(AL_FindSource(CurrentALContext(), Voice(on)->Source())->bus, Audio_MainBus());
  RValue empty = CallValue("audio_bus_get_emitters", busArg);
  EXPECT_EQ(empty.pRefArray->m_length, 0);
  RValue_Free(&empty);
  RValue_Free(&busValue);
}

TEST_F(SoundPropertiesTest, TheFirstTickSetsTheLastMixTimeAndLaterOnesOnlyTheTickTime) {
  // Tick takes milliseconds and the clock counts microseconds, so Tick(10) moves the tick time by
  // exactly 10000.
  Tick(5);
  const int64_t first = Timing_GetMicroseconds();
  EXPECT_EQ(Mixer_GetLastMixTime(), first);
  EXPECT_EQ(Audio_GetTickTime(), first);
  Tick(10);
  EXPECT_EQ(Mixer_GetLastMixTime(), first);
  EXPECT_EQ(Audio_GetTickTime(), first + 10000);
  // Group 0 counts as loaded without any load call and has a gain of 1.
  EXPECT_EQ(Call("audio_group_get_gain", {0}), 1);
  EXPECT_EQ(Call("audio_group_is_loaded", {0}), 1);
  EXPECT_EQ(Call("audio_group_is_loaded", {1}), 0);
}

// A relaunch inside the process shuts audio down and starts it again: a new device and context.
TEST_F(SoundPropertiesTest, AudioStartsAgainAfterItsShutDown) {
  const double before = Call("audio_play_sound", {1, 0, false});
  ASSERT_NE(before, -1);
  Audio_Shutdown();
  EXPECT_EQ(CurrentALContext(), nullptr);
  EXPECT_FALSE(Audio_IsEnabled());
  Audio_Init();
  ASSERT_NE(CurrentALContext(), nullptr);
  // The fixture still holds the image bytes, so the sounds can be read again for the new device
  // without building a new image.
  ASSERT_TRUE(ReadSoundImage());
  const double after = Call("audio_play_sound", {1, 0, false});
  // The counter for voice ids survives the shutdown, so the id held from before is not handed out
  // again to the new voice.
  EXPECT_EQ(after, before + 1);
  Render(256);
  EXPECT_GT(Peak(Render(256)), 0.1f);
}

}  // namespace sound_properties_test
}  // namespace
