// SoundWriter: SOND records, AUDO entries and the WAVE images they carry.
#include "datapack/SoundWriter.h"

#include <algorithm>
#include <cstring>

namespace datapack {

namespace {

// Assembling single bytes works at any alignment and on any host byte order; the caller must make
// sure that four bytes are there.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Appends the least significant byte first, whatever the host's byte order.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

}  // namespace

// The sounds with data of one group (all groups' when group is -1), and each sound's entry in it.
static std::vector<const SoundInfo*> GroupEntries(const std::vector<std::optional<SoundInfo>>& sounds, int32_t group,
                                          std::vector<int32_t>* entryOf) {
  // The pointers refer into sounds, so the result is valid only while that vector is unchanged.
  std::vector<const SoundInfo*> withData;
  for (size_t i = 0; i < sounds.size(); ++i) {
    if (!sounds[i] || sounds[i]->data.empty() || (group >= 0 && sounds[i]->group != group)) continue;
    // The size before the push is the entry's index. entryOf is indexed by sound, so it must be as
    // long as sounds; skipped sounds keep the value they had.
    if (entryOf != nullptr) (*entryOf)[i] = int32_t(withData.size());
    withData.push_back(&*sounds[i]);
  }
  return withData;
}

void WriteSounds(Chunk& sond, Chunk& audo, const std::vector<std::optional<SoundInfo>>& sounds, bool groupFiles) {
  // AUDO first: each sound with data takes the next entry of its table.
  std::vector<int32_t> entryOf(sounds.size(), 0);
  std::vector<const SoundInfo*> withData;
  if (!groupFiles) {
    withData = GroupEntries(sounds, -1, &entryOf);
  } else {
    // Starts at 1 so that group 0 is gathered even when there are no sounds.
    int32_t groups = 1;
    for (const auto& s : sounds)
      if (s) groups = std::max(groups, s->group + 1);
    // The higher groups are walked too, because their sounds need an index within their own group,
    // but only group 0's list goes into this AUDO. Sounds of groups 0, 1, 0, 1 get the entries 0,
    // 0, 1, 1.
    for (int32_t g = 0; g < groups; ++g) {
      std::vector<const SoundInfo*> entries = GroupEntries(sounds, g, &entryOf);
      if (g == 0) withData = std::move(entries);
    }
  }
  audo.U32(uint32_t(withData.size()));
  std::vector<uint32_t> entrySlots;
  for (size_t i = 0; i < withData.size(); ++i) entrySlots.push_back(audo.Reserve32());
  for (size_t i = 0; i < withData.size(); ++i) {
    audo.PatchOffset(entrySlots[i], audo.Here());
    // The length is that of the data alone; the padding that aligns the next entry is not counted.
    audo.U32(uint32_t(withData[i]->data.size()));
    audo.Bytes(withData[i]->data.data(), withData[i]->data.size());
    while (audo.Size() % 4 != 0) audo.U8(0);
  }

  sond.U32(uint32_t(sounds.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < sounds.size(); ++i) slots.push_back(sond.Reserve32());
  for (size_t i = 0; i < sounds.size(); ++i) {
    if (!sounds[i]) continue;  // the slot keeps offset 0
    const SoundInfo& s = *sounds[i];
    sond.PatchOffset(slots[i], sond.Here());
    sond.String(s.name);
    sond.S32(s.kind);
    sond.U32(0);
    sond.StringOrNull(s.fileName);
    sond.U32(0);
    sond.F32(s.volume);
    sond.U32(0);
    sond.S32(s.group);
    // An explicit index replaces the computed one in the record but does not move the data in
    // AUDO.
    sond.S32(s.audoIndex ? *s.audoIndex : entryOf[i]);
  }
}

void WriteAudioGroups(Chunk& agrp, const std::vector<std::string>& names) {
  agrp.U32(uint32_t(names.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < names.size(); ++i) slots.push_back(agrp.Reserve32());
  for (size_t i = 0; i < names.size(); ++i) {
    agrp.PatchOffset(slots[i], agrp.Here());
    agrp.String(names[i]);
  }
}

// Uses the same selection as WriteSounds with groupFiles, so the entry order here matches the
// indices written into the SOND records.
std::vector<uint8_t> MakeAudioGroupFile(const std::vector<std::optional<SoundInfo>>& sounds, int32_t group) {
  const std::vector<const SoundInfo*> entries = GroupEntries(sounds, group, nullptr);
  std::vector<uint8_t> body;
  Put32(body, uint32_t(entries.size()));
  const size_t table = body.size();
  // Room for the offset table is made first, as the entries follow it and their offsets are known
  // only while they are appended.
  body.resize(body.size() + 4 * entries.size());
  constexpr uint32_t kBodyStart = 16;  // FORM, size, AUDO, chunk size
  for (size_t i = 0; i < entries.size(); ++i) {
    // The body is built without its 16-byte header, which is added here. With entries of 5 and 3
    // bytes the body starts at 12 bytes, so the first offset is 28. That entry ends at 21, is
    // padded to 24, and the second offset is 40.
    const uint32_t offset = kBodyStart + uint32_t(body.size());
    for (int b = 0; b < 4; ++b) body[table + 4 * i + size_t(b)] = uint8_t(offset >> (8 * b));
    Put32(body, uint32_t(entries[i]->data.size()));
    body.insert(body.end(), entries[i]->data.begin(), entries[i]->data.end());
    while (body.size() % 4 != 0) body.push_back(0);
  }
  std::vector<uint8_t> file{'F', 'O', 'R', 'M'};
  // The size leaves out "FORM" and itself; the 8 covers the AUDO tag and its size word.
  Put32(file, uint32_t(8 + body.size()));
  file.insert(file.end(), {'A', 'U', 'D', 'O'});
  Put32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// samples holds the values of both channels when stereo, so its length already includes the
// channel count. bits is expected to be 8 or 16.
std::vector<uint8_t> MakeWav(int32_t channels, int32_t bits, int32_t rate, const std::vector<int16_t>& samples) {
  const uint32_t bytesPerSample = uint32_t(bits / 8);
  const uint32_t dataBytes = uint32_t(samples.size()) * bytesPerSample;
  std::vector<uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // 36 is what follows this word before the samples: "WAVE" (4), the format chunk (8 + 16) and the
  // header of the data chunk (8).
  Put32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  // 1 is the WAVE format code for uncompressed PCM.
  Put16(out, 1);
  Put16(out, uint16_t(channels));
  Put32(out, uint32_t(rate));
  // Bytes per second, then bytes per frame over all channels: 16-bit stereo at 44100 Hz gives
  // 176400 and 4.
  Put32(out, uint32_t(rate) * uint32_t(channels) * bytesPerSample);
  Put16(out, uint16_t(uint32_t(channels) * bytesPerSample));
  Put16(out, uint16_t(bits));
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, dataBytes);
  for (int16_t s : samples) {
    // 8-bit WAVE samples are unsigned with silence at 128: -32768 becomes 0, 0 becomes 128 and
    // 32767 becomes 255.
    if (bits == 8) out.push_back(uint8_t((s >> 8) + 128));
    else Put16(out, uint16_t(s));
  }
  return out;
}

// Walks the chunks until the data chunk, passing over unknown ones; what follows the data is not
// looked at.
bool CheckWav(const std::vector<uint8_t>& image, std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  if (image.size() < 12 || std::memcmp(image.data(), "RIFF", 4) != 0 || std::memcmp(image.data() + 8, "WAVE", 4) != 0)
    return fail("is not a RIFF/WAVE file");
  bool haveFormat = false;
  size_t pos = 12;
  // Needs a whole 8-byte chunk header, so a shorter tail ends the walk.
  while (pos + 8 <= image.size()) {
    const uint8_t* chunk = image.data() + pos;
    const uint64_t size = Le32(chunk + 4);
    // The loop condition keeps the subtraction from wrapping, and comparing with the bytes left
    // avoids adding to a size read from the file.
    if (size > image.size() - pos - 8) return fail("has a chunk that runs past the end of the file");
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The fields read below end at chunk + 24, which is 16 bytes past the chunk header.
      if (size < 16) return fail("has a format chunk that is too short");
      if (Le16(chunk + 8) != 1) return fail("is not PCM (only 8-bit and 16-bit PCM WAVE files are packed)");
      const uint16_t channels = Le16(chunk + 10);
      const uint16_t bits = Le16(chunk + 22);
      if (channels != 1 && channels != 2) return fail("has neither one nor two channels");
      if (bits != 8 && bits != 16) return fail("has samples of neither 8 nor 16 bits");
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return fail("has its data before its format chunk");
      return true;
    }
    // RIFF pads chunks to an even length without counting the pad byte: a size of 5 moves on by
    // 14.
    pos += 8 + size + (size & 1);
  }
  return fail(haveFormat ? "has no data chunk" : "has no format chunk");
}

bool CheckOgg(const std::vector<uint8_t>& bytes, std::string* why) {
  // The first page: "OggS", version, flags, granule (8), serial, sequence, checksum, segment count,
  // the segment table, then the identification packet "\x01vorbis".
  if (bytes.size() < 27 || std::memcmp(bytes.data(), "OggS", 4) != 0) {
    *why = "is not Ogg data";
    return false;
  }
  // The page header has 27 bytes, the last being the number of segments, with one table byte for
  // each. With one segment the packet starts at 28.
  const size_t packet = 27 + size_t(bytes[26]);
  // The length is tested first, so the type byte and the six letters are read within the buffer.
  if (bytes.size() < packet + 7 || bytes[packet] != 1 || std::memcmp(&bytes[packet + 1], "vorbis", 6) != 0) {
    *why = "is not Ogg Vorbis data";
    return false;
  }
  return true;
}

}  // namespace datapack
