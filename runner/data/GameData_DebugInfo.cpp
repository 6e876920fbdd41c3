// GameData_DebugInfo: reads the debug-information file's DBGI, SCPT and INST chunks.
#include "data/GameData_DebugInfo.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Console.h"
#include "data/GameData_Container.h"
#include "data/GameData_Image.h"

namespace {

struct DebugInfo {
  std::vector<uint8_t> image;
  bool tables = false;
  uint32_t entryCount = 0;  // N
  const uint8_t* entryIndexes = nullptr;
  uint32_t recordCount = 0;  // M
  const uint8_t* recordOffsets = nullptr;
  std::vector<const char*> sources;  // per code index, into the image; null for none
  std::vector<std::string> instanceNames;
};

DebugInfo g_debug;

constexpr uint32_t kTagDBGI = GameData_Tag("DBGI");
constexpr uint32_t kTagSCPT = GameData_Tag("SCPT");
constexpr uint32_t kTagINST = GameData_Tag("INST");

bool ReadDBGI(const ChunkData& chunk, DebugInfo& d) {
  uint32_t n = 0, m = 0;
  if (!chunk.Count(0, 4, "entry index", &n)) return false;
  const uint64_t recordsAt = 4 + uint64_t(n) * 4;
  if (!chunk.Count(recordsAt, 4, "debug record", &m)) return false;
  const GameDataImage& image = chunk.image();
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t offset = chunk.U32(recordsAt + 4 + uint64_t(i) * 4);
    if (offset == 0) continue;
    uint8_t* rec = nullptr;
    if (!chunk.Record(offset, 4, "debug record", &rec)) return false;
    // The line table is read in place as words.
    if (offset % 4 != 0) return chunk.Fail("debug record %u at offset %u is not on a word boundary\n", i, offset);
    if (!image.Holds(uint64_t(offset) + 4, uint64_t(GameData_ReadU32(rec)) * 4))
      return chunk.Fail("debug record %u at offset %u runs past the end of the file\n", i, offset);
  }
  d.entryCount = n;
  d.entryIndexes = chunk.data() + 4;
  d.recordCount = m;
  d.recordOffsets = chunk.data() + recordsAt + 4;
  return true;
}

// One offset per code index; a record is the code's source text: u32 byte count n, the n bytes, a
// NUL (then zeros to a multiple of 4 bytes, not read).
bool ReadSCPT(const ChunkData& chunk, DebugInfo& d) {
  uint32_t n = 0;
  if (!chunk.Count(0, 4, "source text", &n)) return false;
  const GameDataImage& image = chunk.image();
  std::vector<const char*> sources(n, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t offset = chunk.U32(4 + uint64_t(i) * 4);
    if (offset == 0) continue;
    uint8_t* rec = nullptr;
    if (!chunk.Record(offset, 4, "source text", &rec)) return false;
    const uint32_t length = GameData_ReadU32(rec);
    if (!image.Holds(uint64_t(offset) + 4, uint64_t(length) + 1))
      return chunk.Fail("source text %u at offset %u (%u bytes) runs past the end of the file\n", i, offset, length);
    if (rec[4 + uint64_t(length)] != 0) return chunk.Fail("source text %u at offset %u is not terminated\n", i, offset);
    sources[i] = reinterpret_cast<const char*>(rec + 4);
  }
  d.sources = std::move(sources);
  return true;
}

bool ReadINST(const ChunkData& chunk, DebugInfo& d) {
  if (!chunk.Has(0, 4, "instance count")) return false;
  const uint32_t count = chunk.U32(0);
  std::vector<std::string> names;
  uint64_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (!chunk.Has(at, 4, "instance code name")) return false;
    const uint32_t length = chunk.U32(at);
    const uint64_t padded = (uint64_t(length) + 1 + 3) & ~uint64_t(3);
    if (!chunk.Has(at + 4, padded, "instance code name")) return false;
    const char* text = reinterpret_cast<const char*>(chunk.data() + at + 4);
    if (text[length] != 0) return chunk.Fail("instance code name %u is not terminated\n", i);
    names.emplace_back(text, length);
    at += 4 + padded;
  }
  d.instanceNames = std::move(names);
  return true;
}

}  // namespace

std::string DebugInfo_FileNameFor(const char* gameFile) {
  if (!gameFile) return {};
  const char* dot = std::strrchr(gameFile, '.');
  // Only a dot in the file's own name starts an extension: "/games/v1.2/data" has none.
  const char* slash = std::strrchr(gameFile, '/');
  const char* backslash = std::strrchr(gameFile, '\\');
  if (!slash || (backslash && backslash > slash)) slash = backslash;
  if (!dot || (slash && dot < slash)) return {};
  return std::string(gameFile, dot) + ".tddebug";
}

bool DebugInfo_Load(const uint8_t* bytes, size_t size, const char* fileName) {
  DebugInfo_Free();
  if (!bytes || size == 0) return false;
  DebugInfo& d = g_debug;
  d.image.assign(bytes, bytes + size);
  const char* shown = fileName != nullptr ? fileName : "";
  // The file is optional: a damaged one is said on the console and gives no tables; the game plays.
  const auto refuse = [shown](const char* what) {
    DebugConsole->Output("The debug file %s is damaged and gives no line tables or source texts: %s", shown, what);
    return false;
  };
  if (size < kGameDataFormHeaderBytes || uint64_t(size) != uint64_t(GameData_ReadU32(bytes + 4)) + 8) {
    char what[128];
    std::snprintf(what, sizeof what, "its size %zu does not match its header\n", size);
    return refuse(what);
  }
  GameDataImage image{d.image.data(), d.image.size()};
  DebugInfo tables;
  GameDataLoadErrorCapture errors;
  const bool walked = GameData_WalkChunks(image, [&](const GameDataChunk& c) {
    LoadConsole->Output("Process Chunk: %s   %d\n", GameData_TagText(c.tag).text, int(c.size));
    const ChunkData chunk(c.tag, c.data, c.size, image);
    switch (c.tag) {
      case kTagDBGI: return ReadDBGI(chunk, tables);
      case kTagSCPT: return ReadSCPT(chunk, tables);
      case kTagINST: return ReadINST(chunk, tables);
      default: return true;
    }
  });
  if (!walked || errors.Any()) {
    // The reports begin with the load error's heading, which this is not.
    const char* what = errors.First();
    static const char kHeading[] = "Error on load\n";
    if (std::strncmp(what, kHeading, sizeof kHeading - 1) == 0) what += sizeof kHeading - 1;
    return refuse(*what != 0 ? what : "its chunks cannot be read\n");
  }
  // The tables point into d.image, which stays where it is.
  tables.image = std::move(d.image);
  d = std::move(tables);
  d.tables = true;
  return true;
}

void DebugInfo_Free() { g_debug = DebugInfo{}; }

const uint8_t* DebugInfo_FindForCode(int32_t codeIndex) {
  const DebugInfo& d = g_debug;
  if (!d.tables || codeIndex < 0 || uint32_t(codeIndex) >= d.entryCount) return nullptr;
  const uint32_t entry = GameData_ReadU32(d.entryIndexes + uint64_t(codeIndex) * 4);
  if (entry >= d.recordCount) return nullptr;
  const uint32_t offset = GameData_ReadU32(d.recordOffsets + uint64_t(entry) * 4);
  return offset ? d.image.data() + offset : nullptr;
}

const uint8_t* DebugInfo_Image() { return g_debug.image.empty() ? nullptr : g_debug.image.data(); }
size_t DebugInfo_Size() { return g_debug.image.size(); }
bool DebugInfo_HasTables() { return g_debug.tables; }
const char* DebugInfo_SourceForCode(int32_t codeIndex) {
  return codeIndex >= 0 && size_t(codeIndex) < g_debug.sources.size() ? g_debug.sources[size_t(codeIndex)] : nullptr;
}
uint32_t DebugInfo_InstanceCount() { return uint32_t(g_debug.instanceNames.size()); }
const char* DebugInfo_InstanceCodeName(uint32_t i) {
  return i < g_debug.instanceNames.size() ? g_debug.instanceNames[i].c_str() : nullptr;
}
