// GameData_Container: checks the FORM container, walks its chunks and runs the first pass.
#include "data/GameData_Container.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "core/Console.h"
#include "data/GameData_Bind.h"
#include "data/GameData_Code.h"
#include "data/GameData_Header.h"
#include "data/GameFolders.h"

namespace {

GameDataState g_state;
GameDataFirstPassHooks g_hooks;

constexpr uint32_t kTagSTRG = GameData_Tag("STRG");
constexpr uint32_t kTagGEN7 = GameData_Tag("GEN7");
constexpr uint32_t kTagGEN8 = GameData_Tag("GEN8");
constexpr uint32_t kTagGENL = GameData_Tag("GENL");
constexpr uint32_t kTagCODE = GameData_Tag("CODE");
constexpr uint32_t kTagVARI = GameData_Tag("VARI");
constexpr uint32_t kTagEXTN = GameData_Tag("EXTN");

// A header chunk with data comes before the end of the file or the first chunk that runs past
// it (the walk reports such a chunk itself).
bool HasHeaderChunk(const GameDataImage& image) {
  for (uint64_t pos = kGameDataFormHeaderBytes; image.size - pos >= kGameDataChunkHeaderBytes;) {
    const uint32_t tag = GameData_ReadU32(image.base + pos);
    const uint32_t size = GameData_ReadU32(image.base + pos + 4);
    if (size > image.size - pos - kGameDataChunkHeaderBytes) return true;
    if (size != 0 && (tag == kTagGEN7 || tag == kTagGEN8 || tag == kTagGENL)) return true;
    pos += kGameDataChunkHeaderBytes + uint64_t(size);
  }
  return false;
}

constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
inline bool WordHasZero(uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; }

// A word of a text with valid of its bytes first: the bytes past them set, so that they hold no 0.
constexpr uint64_t PastTheText(int64_t valid) { return valid >= 8 ? 0 : valid <= 0 ? ~0ull : ~0ull << (8 * valid); }

// PastTheText of the three words of a text of up to 24 bytes, by its length.
constexpr uint64_t kShortTextBytes = 24;
constexpr auto kShortTextMasks = [] {
  struct Table {
    uint64_t words[kShortTextBytes + 1][3] = {};
  } t;
  for (int64_t l = 0; l <= int64_t(kShortTextBytes); ++l)
    for (int64_t k = 0; k < 3; ++k) t.words[l][k] = PastTheText(l - 8 * k);
  return t;
}();

// Whether a string entry's text holds a 0. Texts up to 64 bytes are looked at eight bytes at a
// time in place: the last word ends at the text's end, and a text under eight bytes is read in
// the word that ends there, its bytes before the text masked off (behindOk: the eight bytes
// before the text's end lie in the image, as they do when the entry does not start in its
// first four bytes).
inline bool HasNul(const uint8_t* text, uint32_t length, bool behindOk) {
  constexpr uint32_t kInPlaceBytes = 64;
  if (length > kInPlaceBytes) return std::memchr(text, 0, length) != nullptr;
  if (length >= 8) {
    for (uint32_t i = 0; i + 8 <= length; i += 8)
      if (WordHasZero(GameData_ReadU64(text + i))) return true;
    return WordHasZero(GameData_ReadU64(text + length - 8));
  }
  if (length == 0) return false;
  if (behindOk) return WordHasZero(GameData_ReadU64(text + length - 8) | ((1ull << ((8 - length) * 8)) - 1));
  for (uint32_t i = 0; i < length; ++i)
    if (text[i] == 0) return true;
  return false;
}

bool FirstPassChunk(const GameDataChunk& c) {
  const ChunkData chunk(c.tag, c.data, c.size, g_state.image);
  switch (c.tag) {
    case kTagSTRG:
      LoadConsole->Output("ID_STRG\n");
      return GameData_ReadStrings(chunk, &g_state.stringCount, &g_state.stringTable);
    case kTagGEN7:
    case kTagGEN8:
    case kTagGENL:
      LoadConsole->Output("Get Header Information\n");
      g_state.header = c.data;
      g_state.headerSize = c.size;
      if (!GameData_HeaderFirstPass(chunk)) return false;
      // The save area is named after the game, and resolution needs it from here on.
      GameFolders_SetSaveName(GameData_Header().gameName,
                              (GameData_Header().windowFlags & kWindowFlagRoamingSaves) != 0);
      LoadConsole->Output("InitQVLFunctions\n");
      if (g_hooks.registerBuiltins) g_hooks.registerBuiltins();
      return true;
    case kTagCODE:
      LoadConsole->Output("Code_Load()\n");
      g_state.codeChunkPresent = true;
      return true;
    case kTagVARI: {
      LoadConsole->Output("VARI_Load()\n");
      // A VARI_Load false for a chunk too short to carry variables is not a damaged file.
      const uint32_t errorsBefore = GameData_LoadErrorCount();
      VARI_Load(c.data, c.size, g_state.image);
      if (GameData_LoadErrorCount() != errorsBefore) return false;
      g_state.variableReferences = c.data;
      g_state.variableReferenceCount = c.size / 4;
      return true;
    }
    case kTagEXTN:
      // A refused extension chunk stops the load like any damaged chunk.
      return g_hooks.extensions == nullptr || g_hooks.extensions(c.data, c.size, g_state.image);
    default:
      return true;
  }
}

// Chunk tags are four letters or digits.
bool TagIsText(uint32_t tag) {
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(tag >> (8 * i));
    if (!std::isalnum(c)) return false;
  }
  return true;
}

}  // namespace

bool GameData_IsForm(const uint8_t* image, size_t size) {
  if (!image || size < 4) return false;
  return std::memcmp(image, "FORM", 4) == 0 || std::memcmp(image, "MROF", 4) == 0;
}

bool GameData_CheckFormSize(const uint8_t* image, size_t size) {
  if (!image || size < kGameDataFormHeaderBytes) {
    GameData_ReportLoadError("Error on load\nGame data of %llu bytes is too short for its FORM header\n",
                             (unsigned long long)size);
    return false;
  }
  const uint32_t formSize = GameData_ReadU32(image + 4);
  if (uint64_t(size) != uint64_t(formSize) + kGameDataFormHeaderBytes) {
    GameData_ReportLoadError("Error attempting to load wad file with unexpected size %d szFORM %d\n", int(size),
                             int(formSize));
    return false;
  }
  return true;
}

bool GameData_WalkChunks(const GameDataImage& image, const std::function<bool(const GameDataChunk&)>& visit) {
  uint64_t pos = kGameDataFormHeaderBytes;
  GameDataChunk previous;  // headerOffset 0: none yet
  while (pos < image.size) {
    if (image.size - pos < kGameDataChunkHeaderBytes) {
      GameData_ReportLoadError("Error on load\nChunk header at offset %llu is cut off by the end of the file (%llu bytes)\n",
                               (unsigned long long)pos, (unsigned long long)image.size);
      return false;
    }
    GameDataChunk c;
    c.tag = GameData_ReadU32(image.base + pos);
    c.size = GameData_ReadU32(image.base + pos + 4);
    c.headerOffset = pos;
    // A header whose tag is no tag lies inside some chunk's data: the size field of the chunk
    // before it lied, and that chunk is named, not the bytes found where its end should be.
    if (!TagIsText(c.tag)) {
      if (previous.headerOffset == 0)
        GameData_ReportLoadError("Error on load\nThe chunk header at offset %llu holds no chunk tag\n",
                                 (unsigned long long)pos);
      else
        GameData_ReportLoadError(
            "Error on load\nChunk %s at offset %llu: data size %u does not end at a chunk header (no chunk tag at offset %llu)\n",
            GameData_TagText(previous.tag).text, (unsigned long long)previous.headerOffset, previous.size,
            (unsigned long long)pos);
      return false;
    }
    if (c.size > image.size - pos - kGameDataChunkHeaderBytes) {
      GameData_ReportLoadError(
          "Error on load\nChunk %s at offset %llu: data size %u runs past the end of the file (%llu bytes)\n",
          GameData_TagText(c.tag).text, (unsigned long long)pos, c.size, (unsigned long long)image.size);
      return false;
    }
    c.data = image.base + pos + kGameDataChunkHeaderBytes;
    if (c.size != 0 && !visit(c)) return false;
    previous = c;
    pos += kGameDataChunkHeaderBytes + uint64_t(c.size);
  }
  return true;
}

GameDataState& GameData_State() { return g_state; }

bool GameData_ReadStrings(const ChunkData& chunk, uint32_t* count, uint8_t** offsets) {
  *count = 0;
  *offsets = nullptr;
  uint32_t n = 0;
  if (!chunk.Count(0, 4, "string", &n)) return false;
  const GameDataImage& image = chunk.image();
  struct Span {
    uint64_t begin, end;  // [length word, one past the NUL)
    uint32_t index;
  };
  // Entries in file order (the usual layout) are checked against their predecessor as they are
  // read; the spans are only gathered and sorted once an entry comes out of order.
  std::vector<Span> spans;
  Span previous{0, 0, 0};
  bool inOrder = true;
  // The first overlap of two neighbours in file order: told once every entry has been checked.
  bool overlap = false;
  Span overlapping{0, 0, 0}, overlapped{0, 0, 0};
  // The usual layout first: entries one after another in file order, each well-formed, checked
  // with no more than that takes. The first entry that is not so (damaged, out of order, or
  // reaching into its neighbour) and every entry after it go through the checks below, which
  // tell what is wrong.
  uint32_t i = 0;
  {
    const uint8_t* base = image.base;
    const uint64_t size = image.size;
    const uint8_t* table = chunk.data() + 4;
    constexpr uint64_t kShortText = kShortTextBytes;  // texts up to this long are looked at in three words
    uint64_t previousEnd = 1;            // offset 0 is no entry
    for (; i < n; ++i) {
      const uint64_t offset = GameData_ReadU32(table + uint64_t(i) * 4);
      if (offset < previousEnd || size < offset + 4 + kShortText) break;
      const uint64_t length = GameData_ReadU32(base + offset);
      const uint8_t* text = base + offset + 4;
      if (length > size - offset - 5 || text[length] != 0) break;
      if (length <= kShortText) {
        const uint64_t* past = kShortTextMasks.words[length];
        const uint64_t w0 = GameData_ReadU64(text) | past[0];
        const uint64_t w1 = GameData_ReadU64(text + 8) | past[1];
        const uint64_t w2 = GameData_ReadU64(text + 16) | past[2];
        if ((((w0 - kOnes) & ~w0) | ((w1 - kOnes) & ~w1) | ((w2 - kOnes) & ~w2)) & kHighs) break;
      } else if (HasNul(text, uint32_t(length), true)) {
        break;
      }
      previous = Span{offset, offset + 4 + length + 1, i};
      previousEnd = previous.end;
    }
  }
  for (; i < n; ++i) {
    const uint32_t offset = chunk.U32(4 + uint64_t(i) * 4);
    uint8_t* entry = nullptr;
    if (!chunk.Record(offset, 4, "string entry", &entry)) return false;
    // The text and its NUL must lie in the file, and the NUL must be where the length says.
    const uint32_t length = GameData_ReadU32(entry);
    if (!image.Holds(uint64_t(offset) + 4, uint64_t(length) + 1) || entry[4 + uint64_t(length)] != 0)
      return chunk.Fail("string %u at offset %u: %u bytes and its end do not lie in the file\n", i, offset, length);
    // Readers take the text up to its first NUL: one inside the text would cut it short.
    if (HasNul(entry + 4, length, offset >= 4)) {
      const void* nul = std::memchr(entry + 4, 0, length);
      return chunk.Fail("string %u at offset %u: a NUL byte %llu bytes into the text ends it before its length of %u\n",
                        i, offset, (unsigned long long)(static_cast<const uint8_t*>(nul) - (entry + 4)), length);
    }
    const uint64_t begin = offset, end = uint64_t(offset) + 4 + length + 1;
    if (inOrder) {
      if (i == 0 || begin >= previous.begin) {
        if (i > 0 && !overlap && begin < previous.end) {
          overlap = true;
          overlapping = Span{begin, end, i};
          overlapped = previous;
        }
        previous = Span{begin, end, i};
        continue;
      }
      inOrder = false;
      overlap = false;  // the sorted spans below find it
      spans.reserve(n);
      for (uint32_t k = 0; k < i; ++k) {
        const uint32_t at = chunk.U32(4 + uint64_t(k) * 4);
        spans.push_back({at, uint64_t(at) + 4 + GameData_ReadU32(image.base + at) + 1, k});
      }
    }
    spans.push_back(Span{begin, end, i});
  }
  if (overlap)
    return chunk.Fail("string %u at offset %llu overlaps string %u at offset %llu\n", overlapping.index,
                      (unsigned long long)overlapping.begin, overlapped.index, (unsigned long long)overlapped.begin);
  // Entries are laid out one after another; two that overlap mean a length or an offset is wrong.
  const auto before = [](const Span& a, const Span& b) { return a.begin < b.begin; };
  if (!std::is_sorted(spans.begin(), spans.end(), before)) std::sort(spans.begin(), spans.end(), before);
  for (size_t k = 1; k < spans.size(); ++k)
    if (spans[k].begin < spans[k - 1].end)
      return chunk.Fail("string %u at offset %llu overlaps string %u at offset %llu\n", spans[k].index,
                        (unsigned long long)spans[k].begin, spans[k - 1].index, (unsigned long long)spans[k - 1].begin);
  *count = n;
  *offsets = chunk.data() + 4;
  return true;
}

const char* GameData_GetString(uint32_t index, uint32_t* length) {
  if (!g_state.stringTable || index >= g_state.stringCount) return nullptr;
  const uint32_t offset = GameData_ReadU32(g_state.stringTable + uint64_t(index) * 4);
  const uint8_t* entry = g_state.image.base + offset;
  if (length) *length = GameData_ReadU32(entry);
  return reinterpret_cast<const char*>(entry + 4);
}

void GameData_SetFirstPassHooks(const GameDataFirstPassHooks& hooks) { g_hooks = hooks; }

bool GameData_FirstPass(uint8_t* image, size_t size) {
  const uint32_t codeCount = g_state.codeCount;  // the loader's, from the compiled scripts
  g_state = GameDataState{};
  g_state.codeCount = codeCount;
  GameData_ResetHeader();
  GameData_ResetVariableCounts();
  g_state.image.base = image;
  g_state.image.size = image ? size : 0;
  if (!GameData_CheckFormSize(image, size)) return false;
  // Without a header there is no bytecode version, no builtin and no game name to load with;
  // said first, as the chunks before it would otherwise be misread without their version.
  if (!HasHeaderChunk(g_state.image)) {
    GameData_ReportLoadError("Error on load\nThe game file has no header chunk (GEN8)\n");
    return false;
  }
  const uint32_t errorsBefore = GameData_LoadErrorCount();
  const bool walked = GameData_WalkChunks(g_state.image, FirstPassChunk);
  return walked && GameData_LoadErrorCount() == errorsBefore;
}

bool GameData_Contains(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return g_state.image.base && b >= g_state.image.base && b < g_state.image.base + g_state.image.size;
}

void GameData_ResetState() {
  g_state = GameDataState{};
  GameData_ResetHeader();
}
