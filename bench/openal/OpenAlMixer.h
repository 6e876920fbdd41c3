// The reference mixer of bench_audio_mix: OpenAL Soft's loopback device, loaded at run time, which
// renders the same looping voices at the same pitches and places into float stereo blocks on the
// calling thread. The library's own al* names are reached through dlsym only: the runner defines
// the same names, and those are what the rest of the benchmark calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace openal_mixer {

struct Voice {
  const int16_t* samples;  // mono 16-bit
  int32_t frames;
  int32_t rate;
  float x, y, z;  // position, the listener at the origin facing -z
  float pitch;
};

// Loads the library and opens a loopback device of float stereo at `rate` with a linear
// resampler; false with *problem set when that cannot be done here.
bool Open(int32_t rate, std::string* problem);
// Replaces the playing voices by these, each looping on its own source.
void Play(const std::vector<Voice>& voices);
// Renders `frames` frames of interleaved float stereo into out.
void Render(float* out, int32_t frames);

}  // namespace openal_mixer
