// Packed games run as a user runs them, whose compiled code calls names and values that are not
// there: the load lists a called name that binds to nothing, and each error names what it called
// (the function, the variable, the value it held) or whose member it used; an error in a global
// script is headed as the global script's; a struct kept in a variable is undefined after
// game_load, not the value it had before the load.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/Code_Info.h"
#include "datapack/Chunks.h"
#include "datapack/SoundWriter.h"
#include "objects/Event_Class.h"
#include "script/Script.h"

namespace {
namespace runner_errors_test {

using script::Value;

QVL_FUNCTION(draw_txet);        // a misspelt builtin: no builtin, script or extension function has it
QVL_FUNCTION(rerr_unlisted);    // a script compiled in below that the game data does not list
QVL_FUNCTION(show_debug_message);
QVL_FUNCTION(buffer_create);
QVL_FUNCTION(game_save_buffer);
QVL_FUNCTION(game_load_buffer);
QVL_FUNCTION(game_end);
QVL_FUNCTION(json_parse);
QVL_FUNCTION(audio_play_sound);
QVL_FUNCTION(audio_sound_gain);
QVL_FUNCTION(audio_sound_pitch);
QVL_GLOBAL_VARIABLE(rerr_missing);  // never set
QVL_GLOBAL_VARIABLE(rerr_table);    // never set: a score table the game forgot to make
QVL_GLOBAL_VARIABLE(rerr_shelf);
QVL_VARIABLE(rerr_box);
QVL_VARIABLE(score);
QVL_GLOBAL_VARIABLE(rerr_inventory);
QVL_GLOBAL_VARIABLE(rerr_count);
QVL_GLOBAL_VARIABLE(rerr_method);
QVL_VARIABLE(rerr_name);
QVL_VARIABLE(rerr_callback);
QVL_VARIABLE(rerr_bag);
QVL_VARIABLE(coins);
QVL_VARIABLE(add);
QVL_VARIABLE(rnk);
QVL_VARIABLE(rerr_steps);

QVL_SCRIPT(rerr_unlisted) {
  QVL_FRAME;
  return result;
}

// inventory.add(n), the example of docs/writing-a-game.md: the method's self is the struct.
QVL_SCRIPT(rerr_inventory_add) {
  QVL_FRAME;
  script::Member(self, var_coins) += script::Arg(argc, argv, 0);
  return script::Return(result, script::Member(self, var_coins));
}

// ---- calls of names that bind to nothing ----
QVL_EVENT(obj_rerr_misspelt, Create, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_draw_txet, 1, 2, "text");
}
QVL_EVENT(obj_rerr_unlisted, Create, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_rerr_unlisted);
}

// ---- calls of values that are no methods ----
QVL_EVENT(obj_rerr_unset_global, Create, 0) {
  QVL_FRAME;
  script::CallValue(self, other, script::Global(global_rerr_missing), "hello");
}
QVL_EVENT(obj_rerr_string_member, Create, 0) {
  QVL_FRAME;
  script::Member(self, var_rerr_name) = "draw_text";
  script::CallValue(self, other, script::Member(self, var_rerr_name));
}
QVL_EVENT(obj_rerr_struct_member, Create, 0) {
  QVL_FRAME;
  const Value box = script::NewStruct();
  script::Target(box, var_rerr_callback) = Value::Undefined();
  script::CallValue(box.Object(), self, script::Target(box, var_rerr_callback));
}
QVL_EVENT(obj_rerr_array_value, Create, 0) {
  QVL_FRAME;
  Value list = Value::Undefined();
  RValue_MakeArray(list.Raw());
  script::CallValue(self, other, list);
}

// ---- members of values that name nothing ----
// global.rerr_table.add(10), as the documents show a struct's method called.
QVL_EVENT(obj_rerr_method_of_unset_global, Create, 0) {
  QVL_FRAME;
  script::CallValue(script::Global(global_rerr_table).Get().Object(), self,
                    script::Target(script::Global(global_rerr_table), var_add), 10);
}
// rerr_box.add(10), an instance variable never set.
QVL_EVENT(obj_rerr_method_of_unset_member, Create, 0) {
  QVL_FRAME;
  script::CallValue(self, other, script::Target(script::Member(self, var_rerr_box), var_add), 10);
}
// A local holding the unset global's value: the local has no name the error could give.
QVL_EVENT(obj_rerr_method_of_unset_local, Create, 0) {
  QVL_FRAME;
  const Value table = script::Global(global_rerr_table);
  script::CallValue(table.Object(), self, script::Target(table, var_add), 10);
}
// global.rerr_shelf.rerr_box.add(10), the box undefined.
QVL_EVENT(obj_rerr_method_of_undefined_member, Create, 0) {
  QVL_FRAME;
  script::Global(global_rerr_shelf) = script::NewStruct();
  script::Target(script::Global(global_rerr_shelf), var_rerr_box) = Value::Undefined();
  script::CallValue(self, other,
                    script::Target(script::Target(script::Global(global_rerr_shelf), var_rerr_box), var_add), 10);
}
// global.rerr_shelf.add(10), a struct without the method.
QVL_EVENT(obj_rerr_missing_method, Create, 0) {
  QVL_FRAME;
  script::Global(global_rerr_shelf) = script::NewStruct();
  script::Target(script::Global(global_rerr_shelf), var_add) = Value::Undefined();
  script::CallValue(script::Global(global_rerr_shelf).Get().Object(), self,
                    script::Target(script::Global(global_rerr_shelf), var_add), 10);
}
// show_debug_message(global.rerr_table.score)
QVL_EVENT(obj_rerr_read_of_unset_global, Create, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_show_debug_message, script::Target(script::Global(global_rerr_table), var_score));
}
// global.rerr_table.score = 1
QVL_EVENT(obj_rerr_write_of_unset_global, Create, 0) {
  QVL_FRAME;
  script::Target(script::Global(global_rerr_table), var_score) = 1;
}
// global.rerr_table.score += 1, and an element: global.rerr_table.score[2] = 1
QVL_EVENT(obj_rerr_update_of_unset_global, Create, 0) {
  QVL_FRAME;
  script::Target(script::Global(global_rerr_table), var_score) += 1;
}
QVL_EVENT(obj_rerr_element_of_unset_global, Create, 0) {
  QVL_FRAME;
  script::Target(script::Global(global_rerr_table), var_score)[2] = 1;
}

// ---- mistakes the report names: a method called without its argument, a member a struct lacks ----
// inventory.add(): the method adds its argument, which was not given.
QVL_EVENT(obj_rerr_too_few, Create, 0) {
  QVL_FRAME;
  const Value inventory = script::NewStruct();
  script::Target(inventory, var_coins) = 0;
  script::Target(inventory, var_add) = script::Method(qvl_Script_rerr_inventory_add);
  script::CallValue(inventory.Object(), self, script::Target(inventory, var_add));
}
// The rank a server's JSON reply lacks, read in a Step event.
QVL_EVENT(obj_rerr_json_member, Step, 0) {
  QVL_FRAME;
  const Value reply = script::Call(self, other, fn_json_parse, "{\"score\": 3}");
  script::Call(self, other, fn_show_debug_message, script::Target(reply, var_rnk));
}

// ---- sound mistakes, made every step: each is told once ----
// Sound 0 is in audio group 1, which nothing loads; there is no sound 99 and no voice 123456.
QVL_EVENT(obj_rerr_sounds, Step, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_audio_play_sound, 99, 10, true);
  script::Call(self, other, fn_audio_play_sound, 0, 10, false);
  script::Call(self, other, fn_audio_sound_gain, 123456, 0.5, 0);
  script::Call(self, other, fn_audio_sound_pitch, 123456, 2);
  script::Member(self, var_rerr_steps) += 1;
  if (script::Member(self, var_rerr_steps).Get().Real() >= 3) script::Call(self, other, fn_game_end);
}
QVL_EVENT(obj_rerr_sounds, Create, 0) {
  QVL_FRAME;
  script::Member(self, var_rerr_steps) = 0;
}

// ---- a global script's error ----
// Other games of this executable run every compiled global script: this one fails only for its test.
bool g_setupFails = false;
QVL_GLOBAL_SCRIPT(rerr_setup) {
  QVL_FRAME;
  if (g_setupFails) script::CallValue(self, other, script::Global(global_rerr_missing));
  return result;
}

// ---- a struct made with a method, saved and loaded ----
// Create: a global struct with a method, a global number, a method in a global and a struct in an
// instance variable; saved into a buffer, changed, and the load queued.
QVL_EVENT(obj_rerr_save, Create, 0) {
  QVL_FRAME;
  const Value inventory = script::NewStruct();
  script::Target(inventory, var_coins) = 0;
  script::Target(inventory, var_add) = script::Method(qvl_Script_rerr_inventory_add);
  script::CallValue(inventory.Object(), self, script::Target(inventory, var_add), 5);  // inventory.add(5)
  script::Global(global_rerr_inventory) = inventory;
  script::Global(global_rerr_count) = 1;
  script::Global(global_rerr_method) = script::Method(qvl_Script_rerr_inventory_add);
  script::Member(self, var_rerr_bag) = script::NewStruct();
  const Value buffer = script::Call(self, other, fn_buffer_create, 1024, 1, 1);  // buffer_grow
  script::Call(self, other, fn_game_save_buffer, buffer);
  // A coin taken after the save, and another count.
  script::CallValue(inventory.Object(), self, script::Target(inventory, var_add), 1);
  script::Global(global_rerr_count) = 2;
  std::fprintf(stderr, "before the load: coins %g\n", script::Target(inventory, var_coins).Get().Raw()->val);
  script::Call(self, other, fn_game_load_buffer, buffer);
}
// Step, the load applied at its start: what the variables hold now.
QVL_EVENT(obj_rerr_save, Step, 0) {
  QVL_FRAME;
  const auto kind = [](const Value& v) { return RValue_KindName(v.Raw()); };
  std::fprintf(stderr, "after the load: inventory %s, count %g, method %s, bag %s\n",
               kind(script::Global(global_rerr_inventory)), script::Global(global_rerr_count).Get().Raw()->val,
               kind(script::Global(global_rerr_method)), kind(script::Member(self, var_rerr_bag)));
  script::Call(self, other, fn_game_end);
}

class RunnerErrorsTest : public testing_runner::RunnerFolderTest {
 protected:
  RunnerErrorsTest() : RunnerFolderTest("runner_errors_test_") {}

  // A game of one room holding one instance of the object, whose handlers are these; the global
  // script, when named, runs while the game starts.
  std::string Pack(const char* objectName, const std::vector<std::pair<int32_t, int32_t>>& handlers,
                   const char* globalScript = nullptr) {
    g_globalScript = globalScript;
    return Write("game.win", testing_runner::OneObjectGame(
                                 "runner_errors", testing_runner::HandlerObject(objectName, handlers),
                                 [](datapack::GameDescription& g) {
                                   if (g_globalScript != nullptr)
                                     g.globalInit = std::vector<uint32_t>{
                                         uint32_t(CompiledCode_FindCodeIndex(g_globalScript))};
                                 }));
  }
  // The runner as a user starts it, its consoles copied to standard error.
  static int Run(const std::string& game) {
    return testing_runner::RunRunner({"-game", game, "-headless", "-outputdebugstring"});
  }
  // The runner playing frames until the game ends.
  static int RunFrames(const std::string& game) {
    return testing_runner::RunRunnerWithoutWindow({"-game", game, "-outputdebugstring"});
  }
  static inline const char* g_globalScript = nullptr;
};

using RunnerErrorsDeathTest = RunnerErrorsTest;

TEST_F(RunnerErrorsDeathTest, ACallOfANameThatBindsToNothingIsListedAtLoadAndNamedWhenItRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* object;
    const char* expect;
  } cases[] = {
      {"obj_rerr_misspelt",
       "QVL_FUNCTION\\(draw_txet\\) in [^\n]*runner_errors_test.cpp binds to nothing: no builtin, extension function or "
       "script of this game has that name(.|\n)*"
       "attempting to call invalid function with script index -1: draw_txet names no builtin, extension function or "
       "script of this game(.|\n)*obj_rerr_misspelt_Create_0"},
      {"obj_rerr_unlisted",
       "QVL_FUNCTION\\(rerr_unlisted\\) in [^\n]*runner_errors_test.cpp binds to nothing: the script is compiled into "
       "the runner but the game data does not list it(.|\n)*"
       "attempting to call invalid function with script index -1: rerr_unlisted names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    const std::string game = Pack(c.object, {{kEventCreate, 0}});
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1), c.expect);
  }
  // A game whose code calls no such name has no such line, though the executable declares them.
  const std::string quiet = Pack("obj_rerr_save", {{kEventStep, 0}});
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        const int code = Run(quiet);
        const std::string out = testing::internal::GetCapturedStdout();
        std::fprintf(stderr, "%s", out.c_str());
        std::exit(out.find("binds to nothing") == std::string::npos ? 10 : code);
      },
      ::testing::ExitedWithCode(0), "binds to nothing");
}

TEST_F(RunnerErrorsDeathTest, ACallOfAValueThatIsNoMethodNamesTheVariableOrTheValue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* object;
    const char* expect;
  } cases[] = {
      // The text library's globals when the manifest forgets "libraries": the global is unset.
      {"obj_rerr_unset_global", "argument is not a method, unable to call: global.rerr_missing is unset"},
      {"obj_rerr_string_member", "argument is not a method, unable to call: rerr_name is the string \"draw_text\""},
      {"obj_rerr_struct_member", "argument is not a method, unable to call: rerr_callback is undefined"},
      {"obj_rerr_array_value", "argument is not a method, unable to call \\(the value called is an array\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    const std::string game = Pack(c.object, {{kEventCreate, 0}});
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1),
                std::string("of Create Event\r?\nfor object ") + c.object + ":(.|\n)*" + c.expect);
  }
}

// A member read, written or called through a value that names no struct or instance names the
// variable the value came from and the member; the report's stack names the event's function with
// no "(line 0)" (compiled code gives no line).
TEST_F(RunnerErrorsDeathTest, AMemberOfSomethingUnsetNamesTheVariableAndTheMember) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* object;
    const char* expect;
  } cases[] = {
      {"obj_rerr_method_of_unset_global", "unable to call global.rerr_table.add: global.rerr_table is unset"},
      {"obj_rerr_method_of_unset_member", "unable to call rerr_box.add: rerr_box is unset"},
      {"obj_rerr_method_of_unset_local", "unable to call method add of a value that is unset"},
      {"obj_rerr_method_of_undefined_member",
       "unable to call global.rerr_shelf.rerr_box.add: global.rerr_shelf.rerr_box is undefined"},
      {"obj_rerr_missing_method", "argument is not a method, unable to call: global.rerr_shelf.add is undefined"},
      {"obj_rerr_read_of_unset_global", "unable to read global.rerr_table.score: global.rerr_table is unset"},
      {"obj_rerr_write_of_unset_global", "unable to set global.rerr_table.score: global.rerr_table is unset"},
      {"obj_rerr_update_of_unset_global", "unable to read global.rerr_table.score: global.rerr_table is unset"},
      {"obj_rerr_element_of_unset_global", "unable to set global.rerr_table.score: global.rerr_table is unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    const std::string game = Pack(c.object, {{kEventCreate, 0}});
    // The report, headed by the event, ends with the stack: the event's function named alone.
    EXPECT_EXIT(
        {
          testing::internal::CaptureStdout();
          const int code = Run(game);
          const std::string out = testing::internal::GetCapturedStdout();
          std::fprintf(stderr, "%s", out.c_str());
          std::exit(out.find("(line 0)") != std::string::npos ? 10 : code);
        },
        ::testing::ExitedWithCode(1),
        std::string("of Create Event\r?\nfor object ") + c.object + ":\r?\n\r?\n\r?\n" + c.expect +
            "\r?\n(.|\n)*qvl_Object_" + c.object + "_Create_0\r?\n");
  }
}

// An error about an undefined value in a function called with fewer arguments than it reads names
// the arguments not given; a member a struct lacks names the struct, under a Step event's header.
// (The text library's typist.in() is the first row of textlib's typist test.)
TEST_F(RunnerErrorsDeathTest, AnErrorNamesTheArgumentNotGivenAndTheStructWithoutTheMember) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* object;
    int32_t event;
    const char* expect;
  } cases[] = {
      {"obj_rerr_too_few", kEventCreate,
       "of Create Event\r?\nfor object obj_rerr_too_few:\r?\n\r?\n\r?\n[^\n]*undefined[^\n]*\r?\n"
       "\\(qvl_Script_rerr_inventory_add was called with 0 arguments: argument0 was not given and reads as undefined\\)"},
      {"obj_rerr_json_member", kEventStep,
       "of Step Event\r?\nfor object obj_rerr_json_member:\r?\n\r?\n\r?\n"
       "Unable to get variable rnk from struct: it has no such member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    const std::string game = Pack(c.object, {{c.event, 0}});
    EXPECT_EXIT(std::exit(RunFrames(game)), ::testing::ExitedWithCode(1), c.expect);
  }
}

// Sounds played, changed and asked about every step with indices that name nothing: each mistake is
// said once, naming the builtin, the event and object that called it and what to do.
TEST_F(RunnerErrorsDeathTest, ASoundMistakeIsSaidOnceWithTheBuiltinTheCallerAndWhatToDo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_globalScript = nullptr;
  const std::string game = Write(
      "game.win", testing_runner::OneObjectGame(
                      "runner_errors", testing_runner::HandlerObject("obj_rerr_sounds", {{kEventCreate, 0}, {kEventStep, 0}}),
                      [](datapack::GameDescription& g) {
                        datapack::SoundInfo hit;
                        hit.name = "rhy_snd_hit";
                        hit.group = 1;
                        hit.data = datapack::MakeWav(1, 16, 22050, std::vector<int16_t>(64, 0));
                        g.sounds = std::vector<std::optional<datapack::SoundInfo>>{hit};
                        g.audioGroupNames = std::vector<std::string>{"audiogroup_default", "audiogroup_sfx"};
                        datapack::OptionsInfo options;
                        options.optionBits |= uint64_t(1) << datapack::OptionBit::AudioGroups;  // audio on
                        g.options = options;
                      }));
  const std::string where = "in Step Event of object obj_rerr_sounds, at qvl_Object_obj_rerr_sounds_Step_0";
  const std::string told[] = {
      "Error: audio_play_sound: no sound with index 99, " + where +
          "; the game's sounds are 0 to 0 (audio_exists tells whether an index is one). (Said once.)\n",
      "Error: audio_play_sound: rhy_snd_hit is in audio group 1, which is not loaded, " + where +
          "; load it with audio_group_load(1) and play its sounds once the Async Audio Group Load event has come "
          "(audio_group_is_loaded(1) tells). (Said once.)\n",
      "Error: audio_sound_gain: 123456 is neither a sound nor a voice, " + where +
          "; sounds are the game's sound indices, voices the numbers audio_play_sound gives. (Said once.)\n",
      "Error: audio_sound_pitch: 123456 is neither a sound nor a voice, " + where,
  };
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        const int code = RunFrames(game);
        const std::string out = testing::internal::GetCapturedStdout();
        std::fprintf(stderr, "%s", out.c_str());
        for (const std::string& text : told) {
          const size_t first = out.find(text);
          if (first == std::string::npos || out.find(text, first + 1) != std::string::npos) std::exit(10);
        }
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "audio_sound_gain: 123456");
}

TEST_F(RunnerErrorsDeathTest, AnErrorInAGlobalScriptIsHeadedAsTheGlobalScripts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack("obj_rerr_save", {{kEventStep, 0}}, "qvl_GlobalScript_rerr_setup");
  g_setupFails = true;
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1),
              "ERROR in\r?\naction number 1\r?\nof global script qvl_GlobalScript_rerr_setup:\r?\n\r?\n\r?\n"
              "argument is not a method, unable to call: global.rerr_missing is unset");
  g_setupFails = false;
}

// game_save keeps numbers; a struct in a global or an instance variable comes back undefined, not
// as the struct holding the coin taken after the save; a method in a global stays.
TEST_F(RunnerErrorsDeathTest, AStructInAVariableIsUndefinedAfterALoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack("obj_rerr_save", {{kEventCreate, 0}, {kEventStep, 0}});
  EXPECT_EXIT(testing_runner::RunOffscreen({"runner", "-game", game, "-outputdebugstring"}),
              ::testing::ExitedWithCode(0),
              "before the load: coins 6\n(.|\n)*after the load: inventory undefined, count 1, method method, bag undefined\n");
}

}  // namespace runner_errors_test
}  // namespace
