// SoundWriter: the sound records (SOND) and the embedded sound data (AUDO) of a game, and the WAVE
// images the packer accepts for them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datapack/FormWriter.h"

namespace datapack {

struct SoundInfo {
  std::string name;
  std::string fileName;       // written as the record's file name; empty: 0
  std::vector<uint8_t> data;  // the WAVE image; empty: no AUDO entry
  int32_t kind = 0;           // the record's kind word (0, 101 and 104 and up play a WAVE image)
  float volume = 1.0f;
  int32_t group = 0;
  // The AUDO index written; by default the sound's own entry (0 for a sound without data).
  std::optional<int32_t> audoIndex;
};

// SOND: a count, the record offsets (0 for a null slot) and the records. AUDO: a count, the
// entry offsets and the entries (a byte length and the bytes), one per sound with data, in order.
void WriteSounds(Chunk& sond, Chunk& audo, const std::vector<std::optional<SoundInfo>>& sounds);

// A 16-bit (or 8-bit) PCM WAVE image of interleaved samples (8-bit samples are taken from the high
// byte of each value).
std::vector<uint8_t> MakeWav(int32_t channels, int32_t bits, int32_t rate, const std::vector<int16_t>& samples);
// True for a WAVE image of 8-bit or 16-bit PCM, mono or stereo, with its data chunk inside it;
// otherwise false with the reason.
bool CheckWav(const std::vector<uint8_t>& image, std::string* why);

}  // namespace datapack
