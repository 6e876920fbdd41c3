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
  std::vector<uint8_t> data;  // the WAVE image or Ogg Vorbis data; empty: no AUDO entry
  // The record's kind word: 0, 101 and 104 and up play a WAVE image; 1 to 100 stream an Ogg
  // Vorbis file beside the game, 102 keeps Ogg Vorbis data compressed, 103 decodes it on load.
  int32_t kind = 0;
  float volume = 1.0f;
  int32_t group = 0;
  // The AUDO index written; by default the sound's own entry (0 for a sound without data).
  std::optional<int32_t> audoIndex = std::nullopt;
  // A streamed sound's Ogg Vorbis file, copied beside the game data under fileName.
  std::vector<uint8_t> streamFile = {};
};

// SOND: a count, the record offsets (0 for a null slot) and the records. AUDO: a count, the
// entry offsets and the entries (a byte length and the bytes), one per sound with data, in order.
// With groupFiles, the data of a sound of a group above 0 goes to its group's file instead (see
// MakeAudioGroupFile), and each sound's AUDO index counts within its own group.
void WriteSounds(Chunk& sond, Chunk& audo, const std::vector<std::optional<SoundInfo>>& sounds,
                 bool groupFiles = false);

// AGRP: a count, the record offsets and one record per group holding the offset of its name.
void WriteAudioGroups(Chunk& agrp, const std::vector<std::string>& names);
// The file "audiogroup%d.dat" of a group: "FORM", the size of the rest, then the tag "AUDO", its
// size and its table of the group's sound data (offsets count from the start of the file).
std::vector<uint8_t> MakeAudioGroupFile(const std::vector<std::optional<SoundInfo>>& sounds, int32_t group);

// A 16-bit (or 8-bit) PCM WAVE image of interleaved samples (8-bit samples are taken from the high
// byte of each value).
std::vector<uint8_t> MakeWav(int32_t channels, int32_t bits, int32_t rate, const std::vector<int16_t>& samples);
// True for a WAVE image of 8-bit or 16-bit PCM, mono or stereo, with its data chunk inside it;
// otherwise false with the reason.
bool CheckWav(const std::vector<uint8_t>& image, std::string* why);
// True for bytes that open as an Ogg stream (its first page's capture pattern "OggS" and the
// Vorbis identification header); otherwise false with the reason.
bool CheckOgg(const std::vector<uint8_t>& bytes, std::string* why);

}  // namespace datapack
