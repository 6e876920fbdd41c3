// Every truncation and many single-byte changes of a full game image: loading refuses or reads, never reads past.
#include <cstring>

#include "GameDataTest.h"
#include "core/Memory_Manager.h"
#include "datapack/Manifest.h"

namespace {

// Header v14 (old code layouts) and v15 (new), every chunk this reader knows, chains included.
std::vector<uint8_t> FullImage(uint8_t version) {
  datapack::GameDescription game;
  game.header.version = version;
  game.header.gameName = "arena";
  game.header.displayName = "Arena";
  game.header.roomOrder = {0, 1};
  game.options = datapack::OptionsInfo{};
  game.options->newForm = version >= 15;
  game.options->constants = {{"@@SleepMargin", "10"}, {"k", "v"}};
  game.languages = datapack::LanguagesInfo{{"title"}, {{"English", "en", {"Arena"}}}};
  game.tags = datapack::TagsInfo{1, {"enemy"}, {{datapack::AssetKey(1, 0), {"enemy"}}}};
  datapack::CodeInfo code;
  datapack::CodeEntryInfo entry;
  entry.name = "qvl_Script_a";
  entry.code.Emit(0x13000000);
  entry.code.EmitVariable(0x45010000, 0xA0000000, 0);
  entry.code.EmitCall(0x4D020000, 0);
  entry.code.EmitVariable(0x45010000, 0xA0000000, 0);
  code.entries = {entry};
  code.variables = {{"hp", -1, 0}};
  code.functions = {"show_message"};
  code.codeLocals = {{"qvl_Script_a", {{0, "i"}}}};
  game.code = code;
  game.scripts = std::vector<std::optional<datapack::ScriptInfo>>{datapack::ScriptInfo{"a", 0, true}, std::nullopt};
  game.globalInit = std::vector<uint32_t>{0};
  game.gameEnd = std::vector<uint32_t>{};
  return datapack::BuildGameData(game);
}

class DamageSweepTest : public GameDataTest {
 protected:
  // Loads a damaged copy; the FORM size is kept consistent so the walk reaches the chunks.
  void LoadDamaged(std::vector<uint8_t> image) {
    if (image.size() >= 8) SetU32(image, 4, uint32_t(image.size() - 8));
    debug.text.clear();
    output.text.clear();
    if (FirstPass(std::move(image))) GameData_ProcessChunks(image_.data(), image_.size());
  }
};

TEST_F(DamageSweepTest, TruncatedImages) {
  for (uint8_t version : {14, 15}) {
    const std::vector<uint8_t> full = FullImage(version);
    for (size_t length = 0; length < full.size(); ++length) {
      Errors().clear();
      LoadDamaged(std::vector<uint8_t>(full.begin(), full.begin() + length));
      // Every cut loses part of a chunk, or the strings (stored last) that the header names.
      if (length <= 8) continue;
      EXPECT_FALSE(Errors().empty()) << "length " << length;
    }
  }
}

// Whether refused or read, a damaged image leaves nothing behind once the load state is freed: a
// second sweep over the same images, with every table already at its size, ends with the memory
// manager holding exactly the heap blocks it held after the first.
TEST_F(DamageSweepTest, ChangedBytes) {
  GameData_SetLoadErrorHandler(nullptr);
  auto sweep = [this] {
    uint32_t refused = 0;
    for (uint8_t version : {14, 15}) {
      const std::vector<uint8_t> full = FullImage(version);
      for (size_t at = 8; at < full.size(); ++at) {
        for (uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
          std::vector<uint8_t> image = full;
          image[at] = value;
          GameData_ClearLoadErrors();
          LoadDamaged(std::move(image));
          if (GameData_LoadErrorCount() > 0) ++refused;
          GameData_FreeLoadState();
        }
      }
    }
    return refused;
  };
  auto heldBlocks = [] { return MemoryManager::GetHeapFigures().blocks; };
  const uint32_t refused = sweep();
  EXPECT_GT(refused, 0u) << "the sweep reaches the refusals";
  const uint64_t blocks = heldBlocks();
  EXPECT_EQ(sweep(), refused) << "the same images are refused again";
  EXPECT_EQ(heldBlocks(), blocks) << "no load, refused or not, keeps a block";
}

TEST_F(DamageSweepTest, ChangedDebugFiles) {
  GameData_SetLoadErrorHandler(nullptr);
  datapack::DebugFileInfo info;
  info.entryIndexes = {0, 1};
  info.records = {std::vector<uint32_t>{1, 2}, std::nullopt};
  info.sources = {std::string("a = 1;\nb = 2;")};
  info.instanceCodeNames = {"qvl_RoomCC_rm_a_0", ""};
  const std::vector<uint8_t> full = datapack::BuildDebugFile(info);
  for (size_t at = 8; at < full.size(); ++at) {
    for (uint8_t value : {0x00, 0x7F, 0xFF}) {
      std::vector<uint8_t> file = full;
      file[at] = value;
      DebugInfo_Load(file.data(), file.size());
      for (int32_t code = -1; code < 3; ++code) {
        if (const uint8_t* rec = DebugInfo_FindForCode(code)) {
          const size_t offset = size_t(rec - DebugInfo_Image());
          ASSERT_LE(offset + 4 + size_t(GameData_ReadU32(rec)) * 4, DebugInfo_Size());
        }
      }
      for (uint32_t i = 0; i < DebugInfo_InstanceCount(); ++i)
        ASSERT_LT(std::strlen(DebugInfo_InstanceCodeName(i)), DebugInfo_Size());
      for (int32_t code = -1; code < 3; ++code) {
        if (const char* text = DebugInfo_SourceForCode(code)) {
          ASSERT_LT(size_t(text - reinterpret_cast<const char*>(DebugInfo_Image())) + std::strlen(text), DebugInfo_Size());
        }
      }
    }
  }
}

}  // namespace
