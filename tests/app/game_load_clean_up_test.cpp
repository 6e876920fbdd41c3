// game_load in a packed game the runner plays: the instances the load replaces go without their
// Clean Up event, so a list an instance makes in Create and destroys in Clean Up still exists for
// the loaded instance (which names it), in a second-generation game as in a first-generation one;
// Clean Up still runs when a second-generation game ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/runner_games.h"
#include "objects/Event_Class.h"
#include "platform/window.h"
#include "script/Script.h"

namespace {
namespace game_load_clean_up_test {

using script::Value;
using testing_runner::Note;
using testing_runner::NoteNumber;

QVL_FUNCTION(ds_list_create);
QVL_FUNCTION(ds_list_add);
QVL_FUNCTION(ds_list_destroy);
QVL_FUNCTION(ds_list_size);
QVL_FUNCTION(ds_exists);
QVL_FUNCTION(game_save);
QVL_FUNCTION(game_load);
QVL_FUNCTION(game_end);
QVL_VARIABLE(glc_list);

constexpr double kDsTypeList = 2;
int g_steps = 0;

QVL_EVENT(obj_glc, Create, 0) {
  QVL_FRAME;
  script::Member(self, var_glc_list) = script::Call(self, other, fn_ds_list_create);
  script::Call(self, other, fn_ds_list_add, script::Member(self, var_glc_list).Get(), 7);
}

QVL_EVENT(obj_glc, CleanUp, 0) {
  QVL_FRAME;
  const auto it = testing_runner::SeenNotes().find("clean up");
  Note("clean up", (it != testing_runner::SeenNotes().end() ? it->second + " " : "") + "step " + std::to_string(g_steps));
  script::Call(self, other, fn_ds_list_destroy, script::Member(self, var_glc_list).Get());
}

// Step 1 saves and asks for the load (applied at the start of step 2); step 2 reads the list the
// loaded instance names and ends the game.
QVL_EVENT(obj_glc, Step, 0) {
  QVL_FRAME;
  ++g_steps;
  if (g_steps == 1) {
    script::Call(self, other, fn_game_save, "glc.sav");
    script::Call(self, other, fn_game_load, "glc.sav");
  } else if (g_steps == 2) {
    const Value list = script::Member(self, var_glc_list);
    const Value exists = script::Call(self, other, fn_ds_exists, list, kDsTypeList);
    Note("list after the load", NoteNumber(exists.Real()) + " " +
                                    (exists.Real() != 0 ? NoteNumber(script::Call(self, other, fn_ds_list_size, list).Real())
                                                        : std::string("-")));
    script::Call(self, other, fn_game_end);
  }
}

void SecondGeneration(datapack::GameDescription&) {}
void FirstGeneration(datapack::GameDescription& game) { game.header.secondGeneration = 0; }

class GameLoadCleanUpTest : public testing_runner::RunnerFolderTest {
 protected:
  GameLoadCleanUpTest() : RunnerFolderTest("game_load_clean_up_") {}
};
using GameLoadCleanUpDeathTest = GameLoadCleanUpTest;

TEST_F(GameLoadCleanUpDeathTest, TheReplacedInstancesGoWithoutCleanUpAndWhatTheyMadeStays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A first-generation game runs no Clean Up at its end either.
  const struct {
    const char* what;
    void (*adjust)(datapack::GameDescription&);
    const char* cleanUp;  // null: none runs
  } rows[] = {{"second generation", SecondGeneration, "step 2"}, {"first generation", FirstGeneration, nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_steps = 0;
    testing_runner::SeenNotes().clear();
    datapack::ObjectInfo object = testing_runner::HandlerObject("obj_glc", {{kEventCreate, 0}, {kEventStep, 0}});
    object.events.push_back(datapack::ObjectEventInfo{
        kEventCleanUp, 0, uint32_t(CompiledCode_FindCodeIndex("qvl_Object_obj_glc_CleanUp_0")), true});
    const std::string game = Write("glc.win", testing_runner::OneObjectGame("game_load_clean_up", object, row.adjust));
    const std::string seen = (dir_ / "seen.txt").string();
    setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    setenv(testing_runner::kSeenVariable, seen.c_str(), 1);
    EXPECT_EXIT(
        {
          Runner_SetWindowLayer(&plat::Window_NullOps());
          std::exit(testing_runner::RunRunner({"-game", game, "-outputdebugstring"}));
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv(testing_runner::kSeenVariable);
    const std::map<std::string, std::string> notes = testing_runner::ReadSeen(seen);
    const testing_runner::SeenRow rows[] = {
        {"the loaded instance's list exists and holds its entry", "list after the load", "1 1"},
    };
    testing_runner::ExpectSeen(notes, rows);
    if (row.cleanUp != nullptr) {
      const testing_runner::SeenRow end[] = {{"Clean Up runs once, at the game's end", "clean up", row.cleanUp}};
      testing_runner::ExpectSeen(notes, end);
    } else {
      EXPECT_EQ(notes.count("clean up"), 0u) << notes.at("clean up");
    }
  }
}

}  // namespace game_load_clean_up_test
}  // namespace
