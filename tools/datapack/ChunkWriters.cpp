// ChunkWriters: byte records of the header, options, languages, tags, scripts and code-id chunks.
#include <stdexcept>

#include "datapack/Chunks.h"

namespace datapack {

// Gives the index, in 32-bit words from the header's start, of the room order count. WriteHeader
// checks its own output against it, so a field added there for a new version needs a matching step
// here.
uint32_t RoomOrderWord(uint8_t version) {
  if (version < 8) return 11;
  if (version <= 9) return 25;
  if (version == 10) return 26;
  if (version == 11) return 28;
  if (version == 12) return 30;
  if (version == 13) return 31;
  return 32;
}

void WriteHeader(Chunk& c, const HeaderInfo& h) {
  const uint8_t v = h.version;
  const uint32_t start = c.Size();
  c.U32(uint32_t(h.quiet) | uint32_t(v) << 8);
  c.StringOrNull(h.versionName);
  c.StringOrNull(h.configName);
  c.U32(h.lastInstanceId);
  c.U32(h.lastTileId);
  c.U32(h.gameId);
  c.Zeros(16);
  c.StringOrNull(h.gameName);
  if (v < 8) {
    // Word 11 is the room order count; the indexes follow it.
    c.U32(uint32_t(h.roomOrder.size()));
    for (uint32_t room : h.roomOrder) c.U32(room);
    return;
  }
  c.S32(h.secondGeneration);
  c.Zeros(12);
  c.U32(h.windowWidth);
  c.U32(h.windowHeight);
  c.U32(h.windowFlags);
  c.Zeros(28);
  // 25 words precede these version gates. A string reference adds one and a U64 two, so version 12
  // reaches 25 + 1 + 2 + 2 = 30.
  if (v >= 10) c.StringOrNull(h.displayName);
  if (v >= 11) c.U64(h.unusedValue);
  if (v >= 12) c.U64(h.featureFlags);
  if (v >= 13) c.U32(h.word30);
  if (v >= 14) c.U32(h.word31);
  // Catches the fields above and RoomOrderWord drifting apart. Version 15 needs 32 words, so 128
  // bytes must have been written; subtracting start allows for a chunk that already held data.
  if (c.Size() - start != RoomOrderWord(v) * 4) throw std::logic_error("header word layout");
  c.U32(uint32_t(h.roomOrder.size()));
  for (uint32_t room : h.roomOrder) c.U32(room);
}

namespace {

// Old-form u32 fields carrying option bits: {byte offset, bit}.
constexpr struct {
  uint32_t offset;
  uint32_t bit;
} kOldFields[] = {
    {0, 0},   {4, 1},   {8, 2},   {12, 3},  {16, 4},  {24, 5},   {28, 6},   {52, 8},   {60, 9},   {64, 10},  {68, 11},
    {72, 12}, {76, 13}, {80, 14}, {88, 15}, {92, 16}, {108, 17}, {112, 18}, {116, 20}, {128, 21}, {132, 22}, {136, 23},
};
// Byte length of the fixed old-form block, and so where the constant count starts.
constexpr uint32_t kOldFormConstantsAt = 140;
// The old form starts with option bit 0 as a 0 or 1 word, so a first word with the top bit set
// cannot be mistaken for it.
constexpr uint32_t kNewFormMarker = 0x80000000u;

void WriteConstants(Chunk& c, const OptionsInfo& o) {
  c.U32(uint32_t(o.constants.size()));
  for (const auto& [name, value] : o.constants) {
    c.StringOrNull(name);
    c.StringOrNull(value);
  }
}

}  // namespace

void WriteOptions(Chunk& c, const OptionsInfo& o) {
  if (o.newForm) {
    c.U32(kNewFormMarker);
    c.U32(o.formVersion);
    c.U64(o.optionBits);
    c.U32(o.storedNumber);
    c.U32(o.windowColour);
    c.Zeros(12);
    c.U32(o.storedNumber2);
    c.U32(o.storedNumber3);
    c.Zeros(8);
    c.U32(o.storedFileOffset);
    c.U32(o.storedFlag ? 1 : 0);
    WriteConstants(c, o);
    return;
  }
  const uint32_t start = c.Size();
  // The whole block must exist before the patches below, which overwrite words in place; offsets
  // that no patch names stay zero.
  c.Zeros(kOldFormConstantsAt);
  // Spreads the option word over separate 0 or 1 words. ShowCursor, bit 4, lands at offset 16;
  // bits 7, 19 and 24 upwards have no table entry and are lost in this form.
  for (const auto& f : kOldFields) c.Patch32(start + f.offset, uint32_t(o.optionBits >> f.bit) & 1u);
  c.Patch32(start + 20, o.storedNumber);
  c.Patch32(start + 32, o.windowColour);
  c.Patch32(start + 56, o.storedNumber2);
  c.Patch32(start + 84, o.storedNumber3);
  c.Patch32(start + 104, o.storedFileOffset);
  c.Patch32(start + 124, o.storedFlag ? 1 : 0);
  WriteConstants(c, o);
}

void WriteLanguages(Chunk& c, const LanguagesInfo& info) {
  c.U32(0);
  c.U32(uint32_t(info.languages.size()));
  c.U32(uint32_t(info.entries.size()));
  for (const std::string& e : info.entries) c.String(e);
  for (const LanguageInfo& lang : info.languages) {
    // Texts match entries by position, with no key stored, so a missing one would shift those
    // after it. The throw can leave the chunk partly written.
    if (lang.texts.size() != info.entries.size())
      throw std::invalid_argument("language \"" + lang.name + "\" needs one text per entry");
    c.String(lang.name);
    c.String(lang.secondText);
    for (const std::string& t : lang.texts) c.String(t);
  }
}

void WriteTags(Chunk& c, const TagsInfo& info) {
  c.U32(info.version);
  c.U32(uint32_t(info.tags.size()));
  for (const std::string& t : info.tags) c.String(t);
  c.U32(uint32_t(info.assets.size()));
  std::vector<uint32_t> slots;
  // All slots are reserved before the first record so that the offsets form one unbroken table;
  // records vary in length, so each place is known only once its turn comes.
  for (size_t i = 0; i < info.assets.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < info.assets.size(); ++i) {
    c.PatchOffset(slots[i], c.Here());
    c.U32(info.assets[i].key);
    c.U32(uint32_t(info.assets[i].tags.size()));
    for (const std::string& t : info.assets[i].tags) c.String(t);
  }
}

namespace {

std::string Base64(std::string_view data) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t b0 = uint8_t(data[i]);
    const uint32_t b1 = i + 1 < data.size() ? uint8_t(data[i + 1]) : 0;
    const uint32_t b2 = i + 2 < data.size() ? uint8_t(data[i + 2]) : 0;
    const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    // The length test decides on padding, since a real zero byte must still be encoded. A lone
    // byte 0x41 makes v 0x410000, which gives "QQ==".
    out += i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// A list: count, then one offset per entry, each patched when write(i) starts that entry.
template <class Write>
void WriteOffsetList(Chunk& c, size_t n, Write write) {
  c.U32(uint32_t(n));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < n; ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < n; ++i) {
    c.PatchOffset(slots[i], c.Here());
    // The entry's offset is already fixed, so write may append anything, including a nested
    // WriteOffsetList, which has slots of its own.
    write(i);
  }
}

}  // namespace

void WriteExtensions(Chunk& c, const std::vector<ExtensionInfo>& extensions) {
  c.U32(uint32_t(extensions.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < extensions.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < extensions.size(); ++i) {
    const ExtensionInfo& e = extensions[i];
    c.PatchOffset(slots[i], c.Here());
    c.StringOrNull(e.folder);
    c.StringOrNull(e.name);
    c.StringOrNull(e.version);
    c.U32(0);  // info
    // The two list offsets sit side by side in the record, but the options list starts where the
    // variable-length files list ends, so its slot is patched later.
    const uint32_t files = c.Reserve32();
    const uint32_t options = c.Reserve32();
    c.PatchOffset(files, c.Here());
    WriteOffsetList(c, e.files.size(), [&](size_t f) {
      const ExtensionFileInfo& file = e.files[f];
      c.StringOrNull(file.name);
      c.StringOrNull(file.finalFunction);
      c.StringOrNull(file.initFunction);
      c.S32(file.kind);
      WriteOffsetList(c, file.functions.size(), [&](size_t k) {
        const ExtensionFunctionInfo& fn = file.functions[k];
        c.StringOrNull(fn.name);
        c.S32(fn.id);
        c.S32(fn.kind);
        c.S32(fn.resultType);
        c.StringOrNull(fn.externalName);
        c.U32(uint32_t(fn.argTypes.size()));
        for (int32_t t : fn.argTypes) c.S32(t);
      });
    });
    c.PatchOffset(options, c.Here());
    WriteOffsetList(c, e.options.size(), [&](size_t o) {
      c.StringOrNull(e.options[o].name);
      c.StringOrNull(Base64(e.options[o].value));
      c.S32(e.options[o].type);
    });
  }
}

void WriteScripts(Chunk& c, const std::vector<std::optional<ScriptInfo>>& scripts) {
  c.U32(uint32_t(scripts.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < scripts.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < scripts.size(); ++i) {
    // The reserved slot remains, so later scripts keep their index in the table.
    if (!scripts[i]) continue;
    const ScriptInfo& s = *scripts[i];
    // Bit 31 of the stored word marks a constructor: index 5 becomes 0x80000005. An index already
    // using that bit could not be told from a constructor's.
    if (s.codeIndex & 0x80000000u) throw std::invalid_argument("script code index uses the constructor bit");
    c.PatchOffset(slots[i], c.Here());
    c.StringOrNull(s.name);
    c.U32(s.codeIndex | (s.constructor ? 0x80000000u : 0u));
  }
}

void WriteEffects(Chunk& c, const std::vector<std::optional<EffectTypeInfo>>& effects) {
  c.U32(1);  // a format word; the runner does not read it
  c.U32(uint32_t(effects.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < effects.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < effects.size(); ++i) {
    if (!effects[i]) continue;
    c.PatchOffset(slots[i], c.Here());
    c.String(effects[i]->name);
    c.String(effects[i]->description);
  }
}

// The ids follow the count directly, in the given order, with no offset table.
void WriteCodeIds(Chunk& c, const std::vector<uint32_t>& ids) {
  c.U32(uint32_t(ids.size()));
  for (uint32_t id : ids) c.U32(id);
}

}  // namespace datapack
