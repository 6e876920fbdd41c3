// Gamepad_Mapping: parsing mapping texts, the database list, lookup by GUID, mapping texts
// back, and the values of the standard controls through a mapping.
#include "input/Gamepad_Mapping.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/LoadSave.h"

namespace {

// A text's position is its key number, the index into a mapping's entries, so the order must agree
// with the kKey constants. The first 16 also become a mapped joystick's buttons 0 to 15 in
// ApplyMapping. Each whole stick axis is followed directly by its "+" and "-" halves, which the
// value lookup reaches as key + 1 and key + 2.
constexpr const char* kKeyTexts[kGamepadMappingKeyCount] = {
    "a",      "b",      "x",      "y",         "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide",  "start",  "leftstick", "rightstick", "dpup",     "dpdown",        "dpleft",      "dpright",
    "leftx",  "+leftx", "-leftx", "lefty",     "+lefty",       "-lefty",        "rightx",      "+rightx",
    "-rightx", "righty", "+righty", "-righty", "back"};

// Head of a linked list that owns its mappings; the one added last stands first.
GamepadMapping* g_database = nullptr;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Equal texts, case ignored (ASCII).
bool SameText(std::string_view a, std::string_view b) {
  // The equal lengths let the loop index b with a's positions.
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (Lower(a[k]) != Lower(b[k])) return false;
  return true;
}

int32_t FindKey(std::string_view key) {
  for (int32_t k = 0; k < kGamepadMappingKeyCount; ++k)
    if (SameText(key, kKeyTexts[k])) return k;
  return -1;
}

int32_t PlatformOf(std::string_view value) {
  if (SameText(value, "mac os x")) return kGamepadPlatformMac;
  if (SameText(value, "linux")) return kGamepadPlatformLinux;
  if (SameText(value, "android")) return kGamepadPlatformAndroid;
  return kGamepadPlatformWindows;  // "windows" and every unknown name
}

// PlatformOf reads each of these texts back to the same constant, since it ignores case and takes
// Windows as its default.
const char* PlatformText(int32_t platform) {
  switch (platform) {
    case kGamepadPlatformMac: return "Mac OS X";
    case kGamepadPlatformAndroid: return "android";
    case kGamepadPlatformLinux: return "linux";
    default: return "Windows";
  }
}

// A decimal integer with an optional sign at pos, as far as it goes (0 when there are no
// digits); never reads past the value's end. Values beyond the int32 range are clamped.
int32_t ReadNumber(std::string_view v, size_t* pos) {
  size_t p = *pos;
  bool negative = false;
  if (p < v.size() && (v[p] == '+' || v[p] == '-')) negative = v[p++] == '-';
  int64_t n = 0;
  bool digits = false;
  while (p < v.size() && v[p] >= '0' && v[p] <= '9') {
    n = n * 10 + (v[p++] - '0');
    // Holding n at 2147483648 keeps the next multiplication within 64 bits however many digits
    // follow. The held value also tells the return lines to clamp; for "-2147483648" it gives
    // INT32_MIN, which is exact.
    if (n > INT32_MAX) n = int64_t(INT32_MAX) + 1;
    digits = true;
  }
  if (!digits) return 0;  // the sign alone is not stepped over
  *pos = p;
  if (negative) return n > INT32_MAX ? INT32_MIN : int32_t(-n);
  return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

// One key's value; the entry stays unbound when the value does not name an input.
void ParseValue(GamepadMappingEntry* e, std::string_view value) {
  *e = GamepadMappingEntry{};
  // The value must not be empty, because its first character is read unchecked;
  // GamepadMapping_Parse skips empty values before calling.
  size_t p = 0;
  int32_t flags = 0;
  if (value[p] == '+') flags = kMappingPositiveHalf, ++p;
  else if (value[p] == '-') flags = kMappingNegativeHalf, ++p;
  // A sign with nothing after it leaves p at the end; the '\0' then takes the same path as an
  // unknown letter.
  const char letter = p < value.size() ? value[p] : '\0';
  if (letter != 'a' && letter != 'b' && letter != 'h') {
    OutputConsole->Output("Unable to parse gamepad mapping value - %.*s", int(value.size()), value.data());
    return;
  }
  ++p;
  // Leaves p on the first character after the digits, where the suffix tests below look: for
  // "h0.4" the index is 0 and p stands on the '.'.
  const int32_t index = ReadNumber(value, &p);
  // A negative index names no input.
  if (index < 0) return;
  GamepadMappingEntry bound;
  bound.index = index;
  bound.flags = flags;
  if (letter == 'a') {
    bound.type = kMappingAxis;
    if (p < value.size() && value[p] == '~') bound.flags |= kMappingInverted;
  } else if (letter == 'b') {
    bound.type = kMappingButton;
  } else {
    bound.type = kMappingHat;
    // Without a ".mask" part the mask stays 0 and matches no direction; "h0.4" gives mask 4, which
    // is down.
    bound.hatMask = 0;
    if (p < value.size() && value[p] == '.') {
      ++p;
      bound.hatMask = ReadNumber(value, &p);
    }
  }
  *e = bound;
}

void AppendNumber(std::string* out, int32_t n) {
  // The longest int32 text, "-2147483648", needs 12 bytes with its terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", n);
  *out += buffer;
}

bool IsStickKey(int32_t key) {
  return key == kKeyLeftX || key == kKeyLeftY || key == kKeyRightX || key == kKeyRightY;
}
bool IsMinusKey(int32_t key) {
  return key == kKeyMinusLeftX || key == kKeyMinusLeftY || key == kKeyMinusRightX || key == kKeyMinusRightY;
}

}  // namespace

// A key outside the table gives null, so callers can't print the result unchecked.
const char* GamepadMapping_KeyText(int32_t key) {
  return key >= 0 && key < kGamepadMappingKeyCount ? kKeyTexts[key] : nullptr;
}

// Null texts become empty ones, since a std::string must not be built from a null pointer.
GamepadMapping::GamepadMapping(const char* guidText, const char* nameText)
    : guid(guidText != nullptr ? guidText : ""), name(nameText != nullptr ? nameText : "") {}

std::string GamepadMapping::ToString() const {
  std::string out;
  out.reserve(guid.size() + name.size() + 256);
  out += guid;
  out += ',';
  out += name;
  out += ",platform:";
  out += PlatformText(platform);
  out += ',';
  for (int32_t k = 0; k < kGamepadMappingKeyCount; ++k) {
    const GamepadMappingEntry& e = entries[k];
    if (e.type == kMappingUnbound) continue;
    out += kKeyTexts[k];
    out += ':';
    out += e.type == kMappingAxis ? 'a' : e.type == kMappingButton ? 'b' : 'h';
    AppendNumber(&out, e.index);
    if (e.type == kMappingHat) {
      out += '.';
      AppendNumber(&out, e.hatMask);
    }
    // The text therefore ends in a comma; GamepadMapping_Parse meets an empty last pair there and
    // stops.
    out += ',';
  }
  return out;
}

// The caller owns the result until it passes it to GamepadMapping_Add. Only a null text or one
// with fewer than two commas gives null; a pair that can't be read costs just its own key.
GamepadMapping* GamepadMapping_Parse(const char* text) {
  if (text == nullptr) return nullptr;
  const std::string_view all(text);
  const size_t firstComma = all.find(',');
  if (firstComma == std::string_view::npos) return nullptr;
  const size_t secondComma = all.find(',', firstComma + 1);
  if (secondComma == std::string_view::npos) return nullptr;
  // The pieces are copied into strings because a view into the middle of the text has no
  // terminator of its own.
  auto* m = new GamepadMapping(std::string(all.substr(0, firstComma)).c_str(),
                               std::string(all.substr(firstComma + 1, secondComma - firstComma - 1)).c_str());
  size_t start = secondComma + 1;
  // start equals the size after a trailing comma, giving one empty pair that ends the loop at the
  // colon test. Without that comma start ends up one past the size.
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view pair = all.substr(start, end - start);
    start = end + 1;
    const size_t colon = pair.find(':');
    if (colon == std::string_view::npos) break;  // the pairs after it are ignored
    const std::string_view key = pair.substr(0, colon);
    const std::string_view value = pair.substr(colon + 1);
    // Handled before the empty-value test, so "platform:" with nothing after it selects Windows.
    if (SameText(key, "platform")) {
      m->platform = PlatformOf(value);
      continue;
    }
    if (value.empty()) continue;
    const int32_t k = FindKey(key);
    if (k < 0) continue;
    // For a repeated key the last pair counts: ParseValue resets the entry first, so an unreadable
    // later value also undoes an earlier good one.
    ParseValue(&m->entries[k], value);
  }
  return m;
}

// Takes ownership. Adding in front makes a newer mapping win over an older one with the same GUID,
// while the older one stays allocated and pointers to it stay valid. A mapping must be added only
// once, or the list would loop.
void GamepadMapping_Add(GamepadMapping* mapping) {
  mapping->ownedByDatabase = true;
  mapping->next = g_database;
  g_database = mapping;
}

// The data needs no terminator, as size bounds every read; a NUL inside it ends a line just as CR
// and LF do.
int32_t GamepadMapping_AddLines(const char* data, int32_t size) {
  if (data == nullptr || size <= 0) return 0;
  int32_t count = 0;
  std::string line;
  const char* const end = data + size;
  for (const char* p = data; p < end;) {
    const char* q = p;
    while (q < end && *q != '\r' && *q != '\n' && *q != '\0') ++q;
    // Blank lines (and the empty text between a CR and its LF) are no mappings.
    if (q > p && *p != '#') {
      line.assign(p, size_t(q - p));
      GamepadMapping* m = GamepadMapping_Parse(line.c_str());
      if (m != nullptr) {
        GamepadMapping_Add(m);
        ++count;
      } else {
        DebugConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
      }
    }
    p = q;
    while (p < end && (*p == '\r' || *p == '\n' || *p == '\0')) ++p;
  }
  return count;
}

int32_t GamepadMapping_LoadFile(const char* name) {
  int32_t size = 0;
  void* data = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size) : nullptr;
  // The bundled file is read only when no saved one could be; the two are not merged.
  if (data == nullptr && LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, &size);
  if (data == nullptr) return 0;
  const int32_t count = GamepadMapping_AddLines(static_cast<const char*>(data), size);
  // The mappings hold copies of their texts, so the buffer can go once the lines are parsed.
  MemoryManager::Free(data);
  return count;
}

GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  char text[33];
  for (int k = 0; k < 16; ++k) {
    // High half first, so byte 0x5e becomes "5e", as in the mapping texts.
    text[2 * k] = kHex[guid[k] >> 4];
    text[2 * k + 1] = kHex[guid[k] & 15];
  }
  text[32] = '\0';
  // The newest match wins; entries for other platforms are passed over even when their GUID is
  // equal.
  for (GamepadMapping* m = g_database; m != nullptr; m = m->next)
    if (m->platform == kGamepadPlatformCurrent && SameText(m->guid, text)) return m;
  return nullptr;
}

GamepadMapping* GamepadMapping_Database() { return g_database; }

// Pointers obtained from GamepadMapping_FindByGUID or GamepadMapping_Database dangle after this.
void GamepadMapping_FreeDatabase() {
  while (g_database != nullptr) {
    GamepadMapping* next = g_database->next;
    delete g_database;
    g_database = next;
  }
}

// Deletes only a mapping that was never added to the database; the list keeps ownership of the
// others.
void GamepadMapping_Release(GamepadMapping* mapping) {
  if (mapping != nullptr && !mapping->ownedByDatabase) delete mapping;
}

// Marks the axes the mapping uses, so that ApplyMapping can append the rest after the standard
// ones: with a0 and a1 bound on a four-axis joystick, axes 2 and 3 follow. Indices beyond the
// joystick's axes are ignored.
void GamepadMapping_MarkAxes(const GamepadMapping* mapping, uint8_t* marks, int32_t length) {
  // A negative length would turn into a huge size_t.
  std::memset(marks, 0, size_t(length > 0 ? length : 0));
  for (const GamepadMappingEntry& e : mapping->entries)
    if (e.type == kMappingAxis && e.index >= 0 && e.index < length) marks[e.index] = 1;
}

// The same for buttons; an entry bound to a hat marks nothing in either array.
void GamepadMapping_MarkButtons(const GamepadMapping* mapping, uint8_t* marks, int32_t length) {
  std::memset(marks, 0, size_t(length > 0 ? length : 0));
  for (const GamepadMappingEntry& e : mapping->entries)
    if (e.type == kMappingButton && e.index >= 0 && e.index < length) marks[e.index] = 1;
}

// The first candidate that is bound and applies to the current input decides the value; when none
// does, the result is 0. A stick key tries its two halves before the whole axis. With "+leftx:+a0"
// and "-leftx:-a0" and the axis at -0.5, the "+" half is passed over and the "-" half returns
// -0.5.
float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int32_t key, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount) {
  if (mapping == nullptr || key < 0 || key >= kGamepadMappingKeyCount) return 0.0f;
  int32_t candidates[3] = {key, -1, -1};
  if (IsStickKey(key)) {
    candidates[0] = key + 1;  // "+" half
    candidates[1] = key + 2;  // "-" half
    candidates[2] = key;
  }
  for (int32_t c : candidates) {
    if (c < 0) continue;
    const GamepadMappingEntry& e = mapping->entries[c];
    if (e.type == kMappingUnbound) continue;
    // The output range of the control: -1 to 1 for a whole stick axis, -1 to 0 for a "-" half, 0
    // to 1 otherwise. d below is the position within it, from 0 to 1.
    float low = 0.0f, high = 1.0f;
    if (IsStickKey(c)) low = -1.0f;
    else if (IsMinusKey(c)) low = -1.0f, high = 0.0f;
    float d = 0.0f;
    switch (e.type) {
      case kMappingAxis: {
        if (e.index >= axisCount) break;
        const float v = axes[e.index];
        if ((e.flags & kMappingPositiveHalf) != 0) {
          // This continue belongs to the candidate loop, not the switch: the other half gets its
          // turn.
          if (v < 0.0f) continue;
          d = v;
        } else if ((e.flags & kMappingNegativeHalf) != 0) {
          if (v > 0.0f) continue;
          if (IsMinusKey(c)) return v;
          d = v + 1.0f;  // the half's travel from -1 to 0
        } else {
          // A full axis maps -1..1 to 0..1. For "leftx:a0" at 0.5, d is 0.75 and the result 0.5
          // again; for a trigger key an axis resting at -1 gives 0.
          d = (v + 1.0f) / 2.0f;
        }
        break;
      }
      case kMappingButton:
        d = e.index < buttonCount ? buttons[e.index] : 0.0f;
        break;
      case kMappingHat:
        d = e.index < hatCount && (hats[e.index] & e.hatMask) != 0 ? 1.0f : 0.0f;
        break;
      default:
        DebugConsole->Output("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n", e.type);
        continue;
    }
    return low + (high - low) * d;
  }
  return 0.0f;
}

void GamepadMapping_LoadAtStart() {
  // The order of loading sets the precedence, because each addition goes to the front of the list.
  GamepadMapping_AddLines(kGamepadMappingBuiltin, kGamepadMappingBuiltinSize);
  // A game can ship or save its own mappings, which win over the built-in ones.
  GamepadMapping_LoadFile("gamecontrollerdb.txt");
  // Added last, so it wins over both the file and the built-in mappings for the same GUID and
  // platform.
  if (const char* config = std::getenv("SDL_GAMECONTROLLERCONFIG"); config != nullptr) {
    if (GamepadMapping* m = GamepadMapping_Parse(config)) GamepadMapping_Add(m);
  }
}
