// Options_Main: resets the game options and reads the OPTN chunk in its old and new forms.
#include "data/Options_Main.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "data/IniFile.h"
#include "data/LoadSave.h"

namespace {

// Holds the process-wide option records and fills them from "options.ini" and the OPTN chunk.
// Options_LoadChunk checks the chunk, gathers its constants, turns either form into one word of
// option bits, and only then changes g_options and the switches other modules read. The ini
// readers fill g_ini and consult g_commandLine first, so the command-line flags must be set before
// they run. The sleep margin is not kept here but passed straight to Timing_SetSleepMargin, so the
// last caller wins.
GameOptions g_options;
OptionsCommandLine g_commandLine;
IniOptions g_ini;

constexpr uint32_t kNewFormMarker = 0x80000000u;
constexpr uint32_t kNewFormVersion = 2;
constexpr uint32_t kNewFormConstantsAt = 60;
constexpr uint32_t kOldFormConstantsAt = 140;
constexpr uint8_t kVersionFiveOptionFrom = 5;

bool Bit(uint32_t bits, uint32_t bit) { return (bits >> bit) & 1u; }

// The C rule for integers: optional sign and leading digits; no digits reads 0.
int32_t TextToInt(const char* text) {
  // Missing text reads as 0. Larger numbers are clamped rather than wrapped: "3000000000" gives
  // 2147483647, and "-5x" gives -5.
  if (!text) return 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int32_t(v);
}

// Decimal, or hexadecimal with the prefix 0x; the value is a 32-bit colour.
uint32_t TextToColour(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  // Colours are cut to their low 32 bits instead of clamped as in TextToInt, because a set alpha
  // byte exceeds INT_MAX: "4294967295" and "-1" both give 0xFFFFFFFF.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return uint32_t(std::strtoull(text + 2, nullptr, 16));
  return uint32_t(std::strtoll(text, nullptr, 10));
}

bool Is(const char* name, const char* wanted) { return name && std::strcmp(name, wanted) == 0; }

void ApplyOptionBits(GameOptions& o, uint32_t bits, uint32_t storedMask) {
  o.fullScreen = Bit(bits, OptionBit::FullScreen) && !GameData_InAWindow();
  o.audioGroupsEnabled = Bit(bits, OptionBit::AudioGroups);
  o.showCursor = Bit(bits, OptionBit::ShowCursor);
  o.altEnterSwitch = Bit(bits, OptionBit::AltEnterSwitch);
  o.pauseInBackground = Bit(bits, OptionBit::PauseInBackground);
  o.errorsAbort = Bit(bits, OptionBit::ErrorsAbort);
  // Bits outside storedMask keep their earlier value, so below bytecode version 5 bit 23 stays as
  // it was whatever the chunk holds.
  o.storedBits = (o.storedBits & ~storedMask) | (bits & storedMask);
}

// Both pointers are borrowed and may be null; ApplyConstants copies the text it keeps into
// strings.
struct Constant {
  const char* name;
  const char* value;
};

bool ReadConstants(const ChunkData& chunk, uint32_t at, std::vector<Constant>* out) {
  uint32_t count = 0;
  if (!chunk.Count(at, 8, "constant", &count)) return false;
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The count takes 4 bytes and each entry 8, a name reference then a value reference. With the
    // table at 60, entry 0 is at 64 and entry 1 at 72. The 64-bit sum keeps a large index from
    // wrapping.
    const uint64_t pos = at + 4 + uint64_t(i) * 8;
    if (!chunk.Text(chunk.U32(pos), "constant name", &(*out)[i].name)) return false;
    if (!chunk.Text(chunk.U32(pos + 4), "constant value", &(*out)[i].value)) return false;
  }
  return true;
}

void ApplyConstants(GameOptions& o, const std::vector<Constant>& constants) {
  // The sleep margin and draw colour apply at once (the margin overriding the command line
  // and "options.ini") and are not kept in the lists.
  size_t remaining = constants.size();
  for (const Constant& c : constants) {
    if (Is(c.name, "@@SleepMargin")) {
      Timing_SetSleepMargin(TextToInt(c.value));
      --remaining;
    } else if (Is(c.name, "@@DrawColour")) {
      o.drawColour = o.defaultDrawColour = TextToColour(c.value);
      --remaining;
    }
  }
  o.constantNames.clear();
  o.constantValues.clear();
  o.constantNames.reserve(remaining);
  o.constantValues.reserve(remaining);
  for (const Constant& c : constants) {
    if (Is(c.name, "@@SleepMargin") || Is(c.name, "@@DrawColour")) continue;
    if (Is(c.name, "@@VersionMajor")) o.versionMajor = TextToInt(c.value);
    else if (Is(c.name, "@@VersionMinor")) o.versionMinor = TextToInt(c.value);
    else if (Is(c.name, "@@VersionBuild")) o.versionBuild = TextToInt(c.value);
    else if (Is(c.name, "@@VersionRevision")) o.versionRevision = TextToInt(c.value);
    else {
      // Both lists grow together, so one index finds a name and its value. Repeated names are all
      // kept, while for a repeated version constant the last one wins.
      o.constantNames.emplace_back(c.name ? c.name : "");
      o.constantValues.emplace_back(c.value ? c.value : "");
    }
  }
}

}  // namespace

GameOptions& Options_Get() { return g_options; }

void Options_Reset() {
  GameOptions& o = g_options;
  // A fresh record supplies the member initialisers, so defaults are written in one place. Audio
  // groups, collision compatibility, file access, copy-on-write and the window and draw colours
  // are left as they are.
  const GameOptions start;
  o.fullScreen = start.fullScreen;
  o.showCursor = start.showCursor;
  o.altEnterSwitch = start.altEnterSwitch;
  o.pauseInBackground = start.pauseInBackground;
  o.errorsAbort = start.errorsAbort;
  // The error reporter reads its own copy of this option, so it has to be reset along with the
  // record.
  g_bAbortOnEveryError = o.errorsAbort;
  o.versionMajor = o.versionMinor = o.versionBuild = o.versionRevision = 0;
  o.constantNames.clear();
  o.constantValues.clear();
  o.storedBits = start.storedBits;
  o.storedNumber = start.storedNumber;
  o.storedNumber2 = start.storedNumber2;
  o.storedNumber3 = start.storedNumber3;
  o.storedFileOffset = start.storedFileOffset;
  o.storedFlag = start.storedFlag;
}

bool Options_LoadChunk(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("OPTN"), data, size, image);
  if (!chunk.Has(0, 4, "form marker")) return false;
  const bool versionFive = GameData_Header().bytecodeVersion >= kVersionFiveOptionFrom;
  uint32_t storedMask = kStoredOptionBits;
  if (!versionFive) storedMask &= ~(1u << OptionBit::VersionFiveOption);
  GameOptions& o = g_options;
  std::vector<Constant> constants;

  // The old form has its full-screen field at offset 0, so the top bit of that word tells the
  // forms apart: 1 there means old form with full screen on.
  if (chunk.U32(0) & kNewFormMarker) {
    if (!chunk.Has(4, 4, "form version")) return false;
    if (chunk.U32(4) != kNewFormVersion) return false;
    if (!chunk.Has(0, kNewFormConstantsAt, "option fields")) return false;
    // Constants are read before any option is assigned, so a chunk with a bad table returns false
    // with g_options untouched. The old form keeps the same order.
    if (!ReadConstants(chunk, kNewFormConstantsAt, &constants)) return false;
    // Only the low 32 bits of the 64-bit option word carry options.
    const uint32_t bits = uint32_t(chunk.U64(8));
    ApplyOptionBits(o, bits, storedMask);
    o.collisionCompatibility = Bit(bits, OptionBit::CollisionCompatibility);
    o.unrestrictedFileAccess = Bit(bits, OptionBit::UnrestrictedFileAccess);
    o.arrayCopyOnWrite = Bit(bits, OptionBit::ArrayCopyOnWrite);
    o.storedNumber = chunk.U32(16);
    // The stored alpha is replaced by full opacity: 0x000000FF becomes 0xFF0000FF, opaque red.
    o.windowColour = chunk.U32(20) | 0xFF000000u;
    o.windowColourSet = true;
    o.storedNumber2 = chunk.U32(36);
    o.storedNumber3 = chunk.U32(40);
    o.storedFileOffset = chunk.U32(52);
    o.storedFlag = chunk.U32(56) != 0;
  } else {
    if (!chunk.Has(0, kOldFormConstantsAt, "option fields")) return false;
    if (!ReadConstants(chunk, kOldFormConstantsAt, &constants)) return false;
    uint32_t bits = 0;
    // Any non-zero field sets its bit, whatever the number: 7 at offset 60 sets bit 9, the
    // Alt+Enter switch.
    for (const OldOptionField& f : kOldOptionFields)
      if (chunk.U32(f.offset) != 0) bits |= 1u << f.bit;
    // The old form has no collision, file-access or copy-on-write fields: those keep their
    // values. Stored bits 24 and 25 have no old field either, so they become false.
    ApplyOptionBits(o, bits, storedMask);
    o.storedNumber = chunk.U32(20);
    o.windowColour = chunk.U32(32) | 0xFF000000u;
    o.windowColourSet = true;
    o.storedNumber2 = chunk.U32(56);
    o.storedNumber3 = chunk.U32(84);
    o.storedFileOffset = chunk.U32(104);
    o.storedFlag = chunk.U32(124) != 0;
  }
  ApplyConstants(o, constants);
  // The consumers that exist read these through their own switches.
  g_bAbortOnEveryError = o.errorsAbort;
  LoadSave_UnrestrictedFiles = o.unrestrictedFileAccess;
  g_ArrayCopyOnWrite = o.arrayCopyOnWrite;
  return true;
}

OptionsCommandLine& Options_CommandLine() { return g_commandLine; }
IniOptions& Options_Ini() { return g_ini; }

namespace {

const char* IniValue(IniFile& ini, const char* section, const char* key) {
  // Null means the key is absent and the setting keeps its value. A key without a value gives "",
  // which the callers read as 0.
  IniKey* k = ini.FindKey(section, key);
  return k ? (k->value ? k->value : "") : nullptr;
}

// Orientation keys: exactly "True" is 1, exactly "False" is 0, anything else its integer != 0.
void ReadOrientation(IniFile& ini, const char* key, int32_t* out) {
  // The match is case-sensitive, so "true" has no digits and gives 0, while "2" gives 1.
  const char* v = IniValue(ini, "DEFAULT", key);
  if (!v) return;
  if (std::strcmp(v, "True") == 0) *out = 1;
  else if (std::strcmp(v, "False") == 0) *out = 0;
  else *out = TextToInt(v) != 0;
}

}  // namespace

void OptionsIni_ReadWindows(IniFile& ini) {
  // PreGraphicsInitFile (a native library to call before graphics start) is the extensions'
  // (Extension_PreGraphicsInit, called once the file is read).
  if (!g_commandLine.multiVB && !g_commandLine.noVB) {
    if (const char* v = IniValue(ini, "Windows", "VertexBufferMethod")) {
      const int32_t method = TextToInt(v);
      // Numbers outside the enum's 0 to 2 are dropped and the earlier method stays. Text without
      // digits reads as 0 and selects Shared.
      if (method >= 0 && method <= 2) g_ini.vertexBufferMethod = VertexBufferMethod(method);
    }
  }
  if (!g_commandLine.manualVSync)
    if (const char* v = IniValue(ini, "Windows", "AlternateSyncMethod")) g_ini.manualVSync = TextToInt(v) != 0;
  if (!g_commandLine.sleepMargin)
    if (const char* v = IniValue(ini, "Windows", "SleepMargin")) Timing_SetSleepMargin(std::max(TextToInt(v), 0));
}

void OptionsIni_Read(IniFile& ini) {
  OptionsIni_ReadWindows(ini);
  ReadOrientation(ini, "OrientLandscape", &g_ini.orientLandscape);
  ReadOrientation(ini, "OrientLandscapeFlipped", &g_ini.orientLandscapeFlipped);
  ReadOrientation(ini, "OrientPortrait", &g_ini.orientPortrait);
  ReadOrientation(ini, "OrientPortraitFlipped", &g_ini.orientPortraitFlipped);
  // Or-ing lets the key only switch debugging on; "Debug=0" does not undo a value that is already
  // true. Trace works the same way.
  if (const char* v = IniValue(ini, "DEFAULT", "Debug")) g_ini.debug |= TextToInt(v) != 0;
  if (const char* v = IniValue(ini, "DEFAULT", "Trace")) g_ini.trace |= TextToInt(v) != 0;
}
