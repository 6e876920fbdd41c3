// End-of-playback events as the scripts receive them: maps of event 80 drained from the
// asynchronous list after the frame tick's update, for sounds that end, are stopped, are stopped
// after their source was reused, and are cut off when the sources are rebuilt.
#include "audio_fixture.h"

namespace {
namespace end_of_playback_test {

using testing_audio::AudioTest;

class EndOfPlaybackTest : public AudioTest {
 protected:
  // A voice playing a 100-frame sound on a source of its own.
  uint32_t Voice(int32_t voiceId, int32_t soundId, uint32_t source = 0) {
    if (source == 0) source = Audio_GetSourceName(nextSource_++);
    alSourcei(source, AL_BUFFER, static_cast<int32_t>(Constant(0.5f, 100)));
    alSourcePlay(source);
    EndOfPlayback().AddPlayback(SourceIndex(source), voiceId, soundId);
    return source;
  }
  int32_t nextSource_ = 0;
  static std::string Describe(const EventMap& e) {
    return e.at("event") + ":" + e.at("sound_id") + "/" + e.at("asset_id") + "/" + e.at("was_stopped");
  }
  static std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const EventMap& e : PlaybackEvents()) out.push_back(Describe(e));
    return out;
  }
  using Strings = std::vector<std::string>;
};

TEST_F(EndOfPlaybackTest, ASoundThatPlaysToItsEndGivesOneEventAtTheNextTick) {
  Voice(400001, 3);
  Render(64);
  EXPECT_EQ(Events(), Strings{});
  Render(64);  // the mixer stops the source
  EXPECT_EQ(Events(), Strings{"80:400001/3/0"});
  Render(64);
  EXPECT_EQ(Events(), Strings{});
}

TEST_F(EndOfPlaybackTest, AStoppedVoiceGivesOneEventEvenWhenItsSourceEndsLater) {
  const uint32_t source = Voice(400002, 5);
  EndOfPlayback().MarkStopped(SourceIndex(source));  // a fading stop: still playing
  EXPECT_EQ(Events(), Strings{"80:400002/5/1"});
  Render(128);
  EXPECT_EQ(State(source), AL_STOPPED);
  EXPECT_EQ(Events(), Strings{});
  EndOfPlayback().MarkStopped(SourceIndex(source));  // nothing left to stop
  EXPECT_EQ(Events(), Strings{});
}

TEST_F(EndOfPlaybackTest, AReusedSourceKeepsTheOldEndAndTheNewStopApart) {
  const uint32_t source = Voice(400003, 7);
  Render(128);  // ends by itself
  Voice(400004, 8, source);  // the source goes to a new voice before the next tick
  EndOfPlayback().MarkStopped(SourceIndex(source));
  EXPECT_EQ(Events(), (Strings{"80:400003/7/0", "80:400004/8/1"}));
}

TEST_F(EndOfPlaybackTest, RebuildingTheSourcesEndsEveryPlaybackAsStopped) {
  const uint32_t a = Voice(400005, 1);
  Voice(400006, 2);
  alSourcef(a, AL_PITCH, 4);
  Render(64);  // a ends by itself, unreported yet
  EndOfPlayback().Clear();
  EXPECT_EQ(Events(), (Strings{"80:400005/1/1", "80:400006/2/1"}));
  Render(64);  // the other source's end finds no playback any more
  EXPECT_EQ(Events(), Strings{});
}

TEST_F(EndOfPlaybackTest, SourcesWithoutRegisteredPlaybacksGiveNoEvent) {
  uint32_t queueVoice = 0;
  alGenSources(1, &queueVoice);
  alSourcei(queueVoice, AL_BUFFER, static_cast<int32_t>(Constant(0.5f, 10)));
  alSourcePlay(queueVoice);
  Render(64);
  EXPECT_EQ(State(queueVoice), AL_STOPPED);
  EXPECT_EQ(Events(), Strings{});
}

}  // namespace end_of_playback_test
}  // namespace
