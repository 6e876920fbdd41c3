// WAV images into buffers: the chunk walk, the format checks and what a loaded buffer holds.
#include <string>

#include "audio_fixture.h"

namespace {
namespace wav_test {

using testing_audio::AudioTest;

// Appends the low 16 bits with the low byte first, as RIFF files store numbers; higher bits are
// dropped. 22050 is 0x5622 and becomes the bytes 0x22, 0x56.
void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8 & 0xFF));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
// The size field holds the body's own length and leaves the pad byte out: "abc" gives size 3 but
// takes 8 + 3 + 1 = 12 bytes, so a reader must round up to find the next chunk.
std::string Chunk(const char* tag, const std::string& body, bool pad = true) {
  std::string s(tag, 4);
  Put32(&s, static_cast<uint32_t>(body.size()));
  s += body;
  if (pad && body.size() % 2 == 1) s.push_back('\0');
  return s;
}
// Byte rate and block size are derived from the other arguments: mono, 22050, 16 bits gives 44100
// and 2. The `extra` filler bytes make the chunk longer than the 16 bytes of fields.
std::string Fmt(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits, uint32_t extra = 0) {
  std::string b;
  Put16(&b, tag);
  Put16(&b, channels);
  Put32(&b, rate);
  Put32(&b, rate * channels * bits / 8);
  Put16(&b, channels * bits / 8);
  Put16(&b, bits);
  b.append(extra, '\x7F');
  return Chunk("fmt ", b);
}
// The RIFF size counts "WAVE" and the chunks but not the 8 bytes before them, hence the 4.
std::string Riff(const std::string& chunks) {
  std::string s = "RIFF";
  Put32(&s, static_cast<uint32_t>(chunks.size() + 4));
  return s + "WAVE" + chunks;
}

struct Case {
  const char* name;
  std::string image;
  bool loads;
  int32_t format;
  uint32_t frames;
};

TEST_F(AudioTest, WavImagesLoadOrFailAsTheirChunksSay) {
  // Eight bytes are 4 mono 16-bit frames; six bytes are 3 stereo 8-bit frames.
  const std::string pcm16(8, '\x10'), pcm8(6, '\x80');
  std::string huge = Chunk("data", pcm16);
  // Index 4, after the tag, is the lowest size byte: 8 becomes 0x40, which is 64.
  huge[4] = '\x40';  // the data chunk claims more bytes than the image holds
  const Case cases[] = {
      {"mono 16-bit", Riff(Fmt(1, 1, 22050, 16) + Chunk("data", pcm16)), true, AL_FORMAT_MONO16, 4},
      {"stereo 8-bit with a longer fmt", Riff(Fmt(1, 2, 8000, 8, 2) + Chunk("data", pcm8)), true, AL_FORMAT_STEREO8,
       3},
      {"odd LIST before data", Riff(Fmt(1, 1, 22050, 16) + Chunk("LIST", "abc") + Chunk("data", pcm16)), true,
       AL_FORMAT_MONO16, 4},
      {"data before fmt", Riff(Chunk("data", pcm16) + Fmt(1, 1, 22050, 16)), false, 0, 0},
      {"IEEE float tag 3", Riff(Fmt(3, 1, 22050, 32) + Chunk("data", pcm16)), false, 0, 0},
      {"24-bit", Riff(Fmt(1, 1, 22050, 24) + Chunk("data", std::string(6, '\0'))), false, 0, 0},
      {"3 channels", Riff(Fmt(1, 3, 22050, 16) + Chunk("data", std::string(6, '\0'))), false, 0, 0},
      {"chunk past the end", Riff(Fmt(1, 1, 22050, 16) + huge), false, 0, 0},
      {"rate 0", Riff(Fmt(1, 1, 0, 16) + Chunk("data", pcm16)), false, 0, 0},
      {"short fmt", Riff(Chunk("fmt ", std::string(14, '\1')) + Chunk("data", pcm16)), false, 0, 0},
      {"no data chunk", Riff(Fmt(1, 1, 22050, 16)), false, 0, 0},
      {"odd data size for 16-bit", Riff(Fmt(1, 1, 22050, 16) + Chunk("data", "abc")), false, 0, 0},
      {"not RIFF", "RIFX" + Riff(Fmt(1, 1, 22050, 16) + Chunk("data", pcm16)).substr(4), false, 0, 0},
      {"not WAVE", Riff("").substr(0, 8) + "AVI ", false, 0, 0},
      {"too short", "RIFF", false, 0, 0},
  };
  // In each image that loads, the data chunk comes last and has an even size, so no pad byte
  // follows it and the samples must end exactly where the image ends.
  for (const Case& c : cases) {
    const uint32_t id = WAV_LoadBuffer(c.image.data(), static_cast<int64_t>(c.image.size()));
    EXPECT_EQ(id != 0, c.loads) << c.name;
    if (id == 0) continue;
    ALbuffer* b = AL_FindBuffer(CurrentALContext(), id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->format, c.format) << c.name;
    EXPECT_EQ(b->frameCount, c.frames) << c.name;
    EXPECT_EQ(b->loopEnd, c.frames) << c.name;
    // The samples are read in place from the image.
    EXPECT_EQ(b->data + b->size, reinterpret_cast<const uint8_t*>(c.image.data()) + c.image.size()) << c.name;
  }
  EXPECT_EQ(alGetError(), AL_NO_ERROR);  // the loader reads and clears what it caused
}

// Buffer ids are handed out in sequence, so the gap between two ids generated around the failed
// load shows that it took one, and that buffer still exists afterwards.
TEST_F(AudioTest, A24BitWavFailsAfterGeneratingItsBuffer) {
  uint32_t before = 0, after = 0;
  alGenBuffers(1, &before);
  const std::string image = Riff(Fmt(1, 1, 22050, 24) + Chunk("data", std::string(6, '\0')));
  EXPECT_EQ(WAV_LoadBuffer(image.data(), static_cast<int64_t>(image.size())), 0u);
  alGenBuffers(1, &after);
  EXPECT_EQ(after, before + 2);
  EXPECT_TRUE(alIsBuffer(before + 1));
}

TEST_F(AudioTest, AWavBufferPlaysItsSamples) {
  std::string pcm;
  Put16(&pcm, 16384);  // 0.5
  Put16(&pcm, 0xC000);  // -0.5
  const std::string image = Riff(Fmt(1, 1, 48000, 16) + Chunk("data", pcm));
  const uint32_t id = WAV_LoadBuffer(image.data(), static_cast<int64_t>(image.size()));
  alSourcef(Play(id), AL_GAIN, 1);
  // The output is interleaved stereo, so indices 0, 2 and 4 are the first channel of frames 0, 1
  // and 2. The clip has two frames, which leaves frame 2 silent.
  const std::vector<float> out = Render(4);
  EXPECT_FLOAT_EQ(out[0], 0.5f * 0.70710677f);
  EXPECT_FLOAT_EQ(out[2], -0.5f * 0.70710677f);
  EXPECT_EQ(out[4], 0);
}

}  // namespace wav_test
}  // namespace
