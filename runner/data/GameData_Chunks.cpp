// GameData_Chunks: the chunk dispatch table, the second pass over the image, and the chunks it keeps inline.
#include "data/GameData_Chunks.h"

#include <optional>

#include "core/Console.h"
#include "core/Script_Main.h"
#include "core/Variable_Names.h"
#include "data/GameData_Bind.h"
#include "data/GameData_Container.h"
#include "data/GameData_DebugInfo.h"
#include "data/GameData_Header.h"
#include "data/Language_Manager.h"
#include "data/Options_Main.h"
#include "data/Tags_Manager.h"

namespace {

struct InlineState {
  std::vector<uint32_t> globalInit;
  std::vector<uint32_t> gameEnd;
  uint8_t* texturePages = nullptr;
  std::vector<const char*> features;
  CodeEntryList codeEntries;
  const uint8_t* codeImage = nullptr;  // the image the code entries were read from
  std::vector<KeptChunk> kept;
};
InlineState g_inline;
GameDataProcessHooks g_processHooks;

constexpr uint32_t kTPageEntryBytes = 22;  // eleven i16 fields, used in place by their owners

bool ReadNothing(uint8_t*, uint32_t, const GameDataImage&) { return true; }

bool ReadGLOB(uint8_t* data, uint32_t size, const GameDataImage& image) {
  if (!GameData_ReadCodeIds(ChunkData(GameData_Tag("GLOB"), data, size, image), &g_inline.globalInit)) return false;
  GameData_BindGlobalInit(g_inline.globalInit);
  return true;
}

bool ReadQVEN(uint8_t* data, uint32_t size, const GameDataImage& image) {
  return GameData_ReadCodeIds(ChunkData(GameData_Tag("QVEN"), data, size, image), &g_inline.gameEnd);
}

bool ReadTPAG(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("TPAG"), data, size, image);
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "texture page entry", &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* rec = nullptr;
    if (!chunk.Record(chunk.U32(4 + uint64_t(i) * 4), kTPageEntryBytes, "texture page entry", &rec)) return false;
  }
  g_inline.texturePages = data;
  return true;
}

bool ReadFEAT(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("FEAT"), data, size, image);
  uint32_t count = 0;
  if (!chunk.Count(0, 4, "feature", &count)) return false;
  std::vector<const char*> features(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!chunk.Text(chunk.U32(4 + uint64_t(i) * 4), "feature name", &features[i])) return false;
  g_inline.features = std::move(features);  // a second FEAT replaces the first
  return true;
}

bool ReadNINE(uint8_t*, uint32_t, const GameDataImage&) {
  DebugConsole->Output("Nine-slice resource type not handled yet\n");
  return true;
}

// The entries must name the compiled code at their indexes; old bytecode is renumbered in place,
// new bytecode is left as it is.
bool ReadCODE(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("CODE"), data, size, image);
  const bool newFormat = GameData_Header().newBytecodeFormat;
  if (!GameData_ReadCodeEntries(chunk, newFormat, &g_inline.codeEntries)) return false;
  g_inline.codeImage = image.base;
  if (!GameData_BindCodeEntries(chunk, g_inline.codeEntries)) return false;
  if (!newFormat)
    for (const CodeEntryRecord& e : g_inline.codeEntries)
      if (!GameData_RemapOldBytecode(chunk, e)) return false;
  return true;
}

struct ReaderEntry {
  uint32_t tag;
  GameDataChunkReader reader;
};

// Every tag that the runner knows, with the reader it starts with.
constexpr ReaderEntry kDefaultReaders[] = {
    {GameData_Tag("GEN8"), GEN8_Load},          {GameData_Tag("GLOB"), ReadGLOB},
    {GameData_Tag("FUNC"), FUNC_Load},          {GameData_Tag("BGND"), GameData_KeepChunk},
    {GameData_Tag("SOND"), GameData_KeepChunk}, {GameData_Tag("CODE"), ReadCODE},
    {GameData_Tag("NINE"), ReadNINE},           {GameData_Tag("TPAG"), ReadTPAG},
    {GameData_Tag("LANG"), Language_Load},      {GameData_Tag("STRG"), ReadNothing},
    {GameData_Tag("VARI"), ReadNothing},        {GameData_Tag("DAFL"), ReadNothing},
    {GameData_Tag("EXTN"), ReadNothing},        {GameData_Tag("HELP"), ReadNothing},
    {GameData_Tag("RASP"), ReadNothing},        {GameData_Tag("PSPS"), ReadNothing},
    {GameData_Tag("STAT"), ReadNothing},        {GameData_Tag("PATH"), GameData_KeepChunk},
    {GameData_Tag("EMBI"), GameData_KeepChunk}, {GameData_Tag("PSEM"), GameData_KeepChunk},
    {GameData_Tag("ROOM"), GameData_KeepChunk}, {GameData_Tag("QVEN"), ReadQVEN},
    {GameData_Tag("TGIN"), GameData_KeepChunk}, {GameData_Tag("TMLN"), GameData_KeepChunk},
    {GameData_Tag("SEQN"), GameData_KeepChunk}, {GameData_Tag("OPTN"), Options_LoadChunk},
    {GameData_Tag("AUDO"), GameData_KeepChunk}, {GameData_Tag("AGRP"), GameData_KeepChunk},
    {GameData_Tag("SHDR"), GameData_KeepChunk}, {GameData_Tag("TXTR"), GameData_KeepChunk},
    {GameData_Tag("FEDS"), GameData_KeepChunk}, {GameData_Tag("TAGS"), Tags_LoadChunk},
    {GameData_Tag("PSYS"), GameData_KeepChunk}, {GameData_Tag("FEAT"), ReadFEAT},
    {GameData_Tag("OBJT"), GameData_KeepChunk}, {GameData_Tag("FONT"), GameData_KeepChunk},
    {GameData_Tag("SCPT"), GameData_LoadScripts},          {GameData_Tag("SPRT"), GameData_KeepChunk},
    {GameData_Tag("ACRV"), GameData_KeepChunk},
};

std::vector<ReaderEntry>& Readers() {
  static std::vector<ReaderEntry> readers(std::begin(kDefaultReaders), std::end(kDefaultReaders));
  return readers;
}

ReaderEntry* FindReader(uint32_t tag) {
  for (ReaderEntry& e : Readers())
    if (e.tag == tag) return &e;
  return nullptr;
}

// The keeping reader needs the tag, which readers are not given: the dispatcher notes it.
uint32_t g_currentTag = 0;

}  // namespace

void GameData_SetChunkReader(uint32_t tag, GameDataChunkReader reader) {
  if (ReaderEntry* e = FindReader(tag)) e->reader = reader;
  else Readers().push_back({tag, reader});
}

GameDataChunkReader GameData_GetChunkReader(uint32_t tag) {
  const ReaderEntry* e = FindReader(tag);
  return e ? e->reader : nullptr;
}

void GameData_ResetChunkReaders() { Readers().assign(std::begin(kDefaultReaders), std::end(kDefaultReaders)); }

bool GameData_KeepChunk(uint8_t* data, uint32_t size, const GameDataImage&) {
  g_inline.kept.push_back({g_currentTag, data, size});
  return true;
}

const std::vector<KeptChunk>& GameData_KeptChunks() { return g_inline.kept; }

void GameData_SetProcessHooks(const GameDataProcessHooks& hooks) { g_processHooks = hooks; }

bool GameData_ProcessChunks(uint8_t* image, size_t size) {
  LoadConsole->Output("initialise everything! %p, %u\n", static_cast<void*>(image), unsigned(size));
  Options_Reset();
  g_inline = InlineState{};
  // These tables point into the image they were read from: a new image without LANG or
  // TAGS must not leave them pointing into the previous one.
  Language_Free();
  Tags_Free();
  if (g_processHooks.beforeChunks) g_processHooks.beforeChunks();
  GameData_BindBeforeChunks();
  if (!image) {
    GameData_BindAfterChunks();
    return false;
  }

  GameDataState& state = GameData_State();
  state.image = GameDataImage{image, size};
  bool result = true;
  // The pass's budget covers the after seam too: what it computes from the records read (a room's
  // particle systems) is charged to the same allowance.
  std::optional<GameDataReadBudget> budget;
  // A size that does not match the FORM header fails the load instead of loading nothing.
  if (!GameData_CheckFormSize(image, size)) {
    result = false;
  } else if (size > kGameDataFormHeaderBytes) {
    const uint32_t agrp = GameData_Tag("AGRP");
    budget.emplace(state.image);
    result = GameData_WalkChunks(state.image, [&](const GameDataChunk& c) {
      const GameDataTagText name = GameData_TagText(c.tag);
      LoadConsole->Output("Process Chunk: %s   %u  (%4.2fMB)\n", name.text, c.size,
                          double(float(c.size) * (1.0f / 1048576.0f)));
      const ReaderEntry* entry = FindReader(c.tag);
      if (!entry) {
        DebugConsole->Output("unknown Chunk %s:%d\n", name.text, int32_t(c.tag));
        result = false;
        return true;
      }
      // Audio groups are read only when the options chunk, earlier in the file, enabled them.
      if (c.tag == agrp && !Options_Get().audioGroupsEnabled) return true;
      const uint32_t errorsBefore = GameData_LoadErrorCount();
      g_currentTag = c.tag;
      if (entry->reader) entry->reader(c.data, c.size, state.image);
      return GameData_LoadErrorCount() == errorsBefore;
    }) && result;
  }
  result = result && GameData_CheckCodeReferences(g_inline.codeEntries);
  if (g_processHooks.afterChunks) g_processHooks.afterChunks();
  budget.reset();
  GameData_BindAfterChunks();
  // Names of the first pass that the tables still hold outlive the load as copies (the tables
  // were remade above, so a whole load leaves none).
  Variable_OwnLoadedNames();
  return result;
}

bool LoadGameData() {
  LoadConsole->Output("LoadGameData()\n");
  const GameDataState& state = GameData_State();
  return GameData_ProcessChunks(state.image.base, state.image.size);
}

const std::vector<uint32_t>& GameData_GlobalInitCodes() { return g_inline.globalInit; }
const std::vector<uint32_t>& GameData_GameEndCodes() { return g_inline.gameEnd; }
uint8_t* GameData_TexturePages() { return g_inline.texturePages; }
const std::vector<const char*>& GameData_Features() { return g_inline.features; }
const CodeEntryList& GameData_CodeEntries() { return g_inline.codeEntries; }
const uint8_t* GameData_CodeImage() { return g_inline.codeImage; }

void GameData_FreeLoadState() {
  GameData_ResetState();
  GameData_ResetVariableCounts();
  g_inline = InlineState{};
  // Script names point into the image; names the variable tables borrowed from it become copies.
  Variable_OwnLoadedNames();
  Script_Init();
  Script_SetGlobalInitCode(nullptr, 0);
  Language_Free();
  Tags_Free();
  DebugInfo_Free();
}
