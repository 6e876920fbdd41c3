// Sequences played from scripts, as docs/writing-a-game.md shows them: its chart of four moments is
// packed as the page gives it and played by the runner, the head kept on a clock that jumps by the
// speed scale (every moment fires) or by a head position (the moments jumped over do not); a
// manifest naming a script that the game does not have in a moment, an event or "functions" is
// refused by datapack with the key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/runner_games.h"
#include "script/Script.h"
#include "testing/document_blocks.h"

namespace {
namespace sequence_scripts_test {

using script::Value;

QVL_FUNCTION(layer_create);
QVL_FUNCTION(layer_sequence_create);
QVL_FUNCTION(layer_sequence_get_headpos);
QVL_FUNCTION(layer_sequence_headpos);
QVL_FUNCTION(layer_sequence_speedscale);
QVL_FUNCTION(asset_get_index);
QVL_FUNCTION(game_end);
QVL_VARIABLE(chart);
QVL_VARIABLE(seqdoc_steps);

// How the conductor keeps the head on its clock, which jumps 90 frames ahead at step 10 (a machine
// that fell behind the music) unless kSteady.
enum class Keep { kSteady, kSpeedScale, kHeadPosition };
Keep g_keep = Keep::kSteady;
int g_notes = 0;
constexpr int kJumpStep = 10, kJump = 90, kLastStep = 140;

// A moment of seq_chart: self is the sequence instance.
QVL_SCRIPT(rhy_spawn_note) {
  QVL_FRAME;
  ++g_notes;
  return result;
}

QVL_EVENT(obj_conductor, Create, 0) {
  QVL_FRAME;
  const Value layer = script::Call(self, other, fn_layer_create, 0, "lay_notes");
  script::Member(self, var_chart) = script::Call(self, other, fn_layer_sequence_create, layer, 0, 0,
                                                 script::Call(self, other, fn_asset_get_index, "seq_chart"));
  script::Member(self, var_seqdoc_steps) = 0;
}

// Begin Step: the page's recipe, with the clock in sequence frames in place of the music's position.
QVL_EVENT(obj_conductor, Step, 1) {
  QVL_FRAME;
  const int step = int(script::Member(self, var_seqdoc_steps).Get().Real());
  script::Member(self, var_seqdoc_steps) = step + 1;
  const Value chart = script::Member(self, var_chart);
  const Value head = script::Call(self, other, fn_layer_sequence_get_headpos, chart);
  if (step == kLastStep) {
    std::fprintf(stderr, "notes %d, head %g\n", g_notes, head.Real());
    script::Call(self, other, fn_game_end);
    return;
  }
  const double clock = step + (g_keep != Keep::kSteady && step >= kJumpStep ? kJump : 0);
  if (g_keep == Keep::kHeadPosition) {
    if (step == kJumpStep) script::Call(self, other, fn_layer_sequence_headpos, chart, clock);
    return;
  }
  const Value behind = Value(clock) + 1 - head;
  script::Call(self, other, fn_layer_sequence_speedscale, chart, behind.Real() > 0 ? behind : Value(0));
}

// The document's first ```json block holding "seq_chart", as it stands.
std::string DocumentExample() { return testing_docs::DocumentBlock("```json", "seq_chart"); }

std::string Manifest(const std::string& body) {
  return R"({"header": {"version": 17, "name": "chart"}, )" + body + "}";
}

// body with its n-th `from` (counting from 0) replaced by `to`.
std::string Replaced(std::string body, const std::string& from, const std::string& to, int n) {
  size_t at = body.find(from);
  for (int i = 0; i < n && at != std::string::npos; ++i) at = body.find(from, at + 1);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) body.replace(at, from.size(), to);
  return body;
}

class SequenceScriptsTest : public testing_runner::RunnerFolderTest {
 protected:
  SequenceScriptsTest() : RunnerFolderTest("sequence_scripts_") {}
  void SetUp() override {
    RunnerFolderTest::SetUp();
    list_ = (dir_ / "code_list.txt").string();
    ASSERT_EQ(testing_runner::RunRunner({"-codelist", list_}), 0);
  }
  // datapack on the manifest, as a user packs it: its exit code and what it wrote on standard error.
  std::pair<int, std::string> Pack(const std::string& manifest) {
    const std::string in = (dir_ / "chart.json").string();
    std::ofstream(in, std::ios::binary) << manifest;
    return testing_runner::PackWithCodeList(in, Game(), list_);
  }
  std::string Game() const { return (dir_ / "chart.win").string(); }
  std::string list_;
};

using SequenceScriptsDeathTest = SequenceScriptsTest;

TEST_F(SequenceScriptsDeathTest, TheDocumentsChartFiresEveryMomentTheHeadCrosses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string example = DocumentExample();
  ASSERT_NE(example.find("\"sequences\""), std::string::npos) << "no sequence example in docs/writing-a-game.md";
  const auto [code, errors] = Pack(Manifest(example));
  ASSERT_EQ(code, 0) << errors;
  EXPECT_EQ(errors, "");
  const struct {
    const char* what;
    Keep keep;
    const char* expect;
  } rows[] = {
      {"a steady clock", Keep::kSteady, "notes 4, head 140\n"},
      {"a jump caught up by the speed scale fires the moments it crosses", Keep::kSpeedScale, "notes 4, head 230\n"},
      {"a jump made by the head position fires none of the moments it jumps over", Keep::kHeadPosition,
       "notes 1, head 230\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_keep = row.keep;
    EXPECT_EXIT(std::exit(testing_runner::RunRunnerWithoutWindow({"-game", Game()})), ::testing::ExitedWithCode(0),
                row.expect);
  }
}

// A name in a moment or an event of a sequence, or in "functions", that is no script of the game,
// no extension function and no builtin is refused with its key; a builtin's name is taken.
TEST_F(SequenceScriptsTest, AFunctionNameTheGameDoesNotHaveIsRefusedWithItsKey) {
  const std::string example = DocumentExample();
  ASSERT_NE(example.find("\"sequences\""), std::string::npos);
  const std::string events = R"("sequences": [{"name": "seq_chart", "events": [{"event": 3, "function": "rhy_chart_stp"}],)";
  const struct {
    std::string body;
    const char* expect;
  } rows[] = {
      {Replaced(example, "\"rhy_spawn_note\"", "\"rhy_spawn_nte\"", 2),
       "datapack: sequences[0].moments[1].channels[0].function: no script, extension function or builtin named "
       "\"rhy_spawn_nte\"\n"},
      {Replaced(example, R"("sequences": [{"name": "seq_chart",)", events, 0),
       "datapack: sequences[0].events[0].function: no script, extension function or builtin named \"rhy_chart_stp\"\n"},
      {R"("functions": ["show_debug_message", "rhy_spawn_nte"], )" + example,
       "datapack: functions[1]: no script, extension function or builtin named \"rhy_spawn_nte\"\n"},
      {Replaced(example, "\"rhy_spawn_note\"", "\"show_debug_message\"", 3), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    std::filesystem::remove(Game());
    const auto [code, errors] = Pack(Manifest(row.body));
    EXPECT_EQ(code, row.expect[0] == '\0' ? 0 : 1);
    EXPECT_EQ(errors, row.expect);
    EXPECT_EQ(std::filesystem::exists(Game()), row.expect[0] == '\0');
  }
}

}  // namespace sequence_scripts_test
}  // namespace
