// libFuzzer target over the leaderboard the arena's game-over screen reads: the bytes as a JSON text
// through json_parse (a text that does not parse goes as the string itself) into get_leaderboard,
// as the jam client hands it an answer, then a frame of the arena on the null devices in which the
// game-over screen's Draw GUI puts every row it kept through draw_text_zavadizi, the text library's
// parser and layout among it. The rows kept are two-element arrays of a text and a number, and
// neither the callback nor the frame raises a script error: a name from the service never picks a
// font or an effect of the library.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/arena_game.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "seed_folder.h"

namespace {

using arena_game::Call;
using script::Builtin;
using script::Member;
using script::Target;
using script::Value;

QVL_VARIABLE(lives);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(logged);
QVL_VARIABLE(alarm);
QVL_VARIABLE(leaderboard);
QVL_VARIABLE(board_request);

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

CInstance* g_gameover = nullptr;
// The id of the screen's own board request, which the answers are given under.
constexpr double kBoardRequest = 1;

// The arena started and its game over shown with the table: the last life lost while logged out
// (nothing is sent), then the login's flag set and the leaderboard request counted as sent.
void Start() {
  __lsan_disable();
  const bool started = arena_game::Start();
  __lsan_enable();
  if (!started) std::abort();
  std::atexit([] { Runner_Shutdown(); });
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  TdObjectBase* global = GC_GetGlobalObject();
  CInstance* player = arena_game::Find(arena::kObjPlayer);
  if (player == nullptr || arena_game::Find(arena::kObjOauth) == nullptr) std::abort();
  Builtin(player, var_lives) = 1;
  Member(player, var_invul_time) = 0;
  __lsan_disable();
  script::CallScript(qvl_Script_damage_player, global, global);
  __lsan_enable();
  g_gameover = arena_game::Find(arena::kObjGameOver);
  if (g_gameover == nullptr) std::abort();
  Target(arena::kObjOauth, var_logged) = true;
  Builtin(g_gameover, var_alarm)[0] = -1;
  Member(g_gameover, var_board_request) = kBoardRequest;
  // The first frame draws the table's headers, which builds the text library's lasting tables (the
  // parser's maps among them): they stay for the whole run.
  __lsan_disable();
  Run_Frame();
  __lsan_enable();
  if (g_bErrorOccurred) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The seeds go into the corpus folder; a file given alone is only run.
  const char* folder = FuzzSeedFolder(*argc, *argv);
  std::error_code error;
  if (folder != nullptr && std::filesystem::is_directory(folder, error)) {
    std::string rows;
    for (int i = 0; i < 30; ++i)
      rows += std::string(i > 0 ? ", " : "") + R"({"player": "p)" + std::to_string(i) + R"(", "value": )" +
              std::to_string(100 - i) + "}";
    const std::string seeds[] = {
        R"({"data": {"scores": [)" + rows + "]}}",
        R"({"data": {"scores": [{"player": "[scale,40]x", "value": 2}, {"player": "[fnt_gameover][c_red]a[/c]",)"
        R"( "value": 1.5}, {"player": "[[", "value": -3},)"
        R"( {"player": "\u0645\u0631\u062d\u0628\u0627 [wave]", "value": 0}]}})",
        R"({"data": {"scores": [{"player": 5, "value": 3}, {"player": "b", "value": "9"}, 4, [1, 2],)"
        R"( {"player": "c"}, {"value": 1}, {"player": null, "value": null}, {"player": "d", "value": true}]}})",
        R"({"data": {"scores": {"player": "a", "value": 3}}})",
        R"({"data": {"total": 3}})",
        R"({"data": 7})",
        R"([{"data": {"scores": []}}])",
        "not json [fnt_game]"};
    for (size_t k = 0; k < std::size(seeds); ++k) {
      const std::filesystem::path path = std::filesystem::path(folder) / ("seed-" + std::to_string(k));
      if (!std::filesystem::exists(path, error)) std::ofstream(path, std::ios::binary) << seeds[k];
    }
  }
  Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint64_t runs = 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TdObjectBase* global = GC_GetGlobalObject();
  // The values made here are gone before the frame: the collector does not see the C++ stack, as
  // no script's locals outlive its event.
  {
    Value answer = text.c_str();
    try {
      answer = Call("json_parse", {text.c_str()});
    } catch (const TdQVLException&) {
      // Not JSON: the callback is given the text itself.
    }
    g_bErrorOccurred = false;
    Member(g_gameover, var_leaderboard) = Call("array_create", {0});
    try {
      script::CallScript(qvl_Script_get_leaderboard, global, global, answer, kBoardRequest);
    } catch (const TdQVLException& e) {
      std::fprintf(stderr, "get_leaderboard raised: %s\n", e.what());
      std::abort();
    }
    const Value board = Member(g_gameover, var_leaderboard).Get();
    const int32_t rows = Call("array_length", {board}).ToInt32();
    for (int32_t i = 0; i < rows; ++i) {
      const Value row = Call("array_get", {board, i});
      if (!Call("is_array", {row}).Bool() || Call("array_length", {row}).ToInt32() != 2 ||
          !Call("is_string", {Call("array_get", {row, 0})}).Bool() ||
          !Call("is_numeric", {Call("array_get", {row, 1})}).Bool())
        std::abort();
    }
  }
  // The frame draws the table: a script error in it ends the game, which libFuzzer reports.
  Run_Frame();
  if (g_bErrorOccurred) std::abort();
  if (arena_game::Find(arena::kObjGameOver) != g_gameover) std::abort();
  if (++runs % 256 == 0) GC_Collect(4);
  return 0;
}
