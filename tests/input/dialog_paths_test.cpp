// The runner on a packed game whose script picks a file in get_open_filename, outside the game's and
// the save area's folders: every file builtin that reads a file by name reads it without printing a
// refusal, while names nobody chose, and writes to the chosen one, are still refused out loud.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/Console.h"
#include "core/capture_console.h"
#include "objects/Event_Class.h"
#include "platform/dialog.h"
#include "platform/window.h"
#include "script/Script.h"

namespace {
namespace dialog_paths_test {

namespace fs = std::filesystem;
using script::Value;

// Plays the game in a death-test child: the parent test waits while the object's create event asks
// the dialog for a name, then calls one builtin per row. Each row yields its result as text, and
// the output captured during the call is searched for this refusal text. The findings go to stderr
// as one block, since that is the channel the parent can match against its pattern. The two paths
// below are globals because the event has no other way to receive them.
constexpr const char* kRefusal = "not allowing file operation";
std::string g_chosen;     // the file the dialog answers with
std::string g_unchosen;   // a file beside it that no dialog named

Value Call(TdObjectBase* self, const char* name, std::initializer_list<Value> args) {
  return testing_runner::CallBuiltin(self, name, args);
}

// The dialog is asked before any row runs, because it is the answer that makes the chosen path
// readable. The rows then run in table order.
QVL_EVENT(obj_dp, Create, 0) {
  QVL_FRAME;
  const std::string name = Call(self, "get_open_filename", {"*.txt", ""}).Text();
  const char* chosen = g_chosen.c_str();
  const struct {
    const char* what;
    std::function<std::string()> call;  // what the builtin gave, as text
    bool refused;                       // the console says the name is refused
  } rows[] = {
      {"file_text_open_read", [&] {
         // A negative handle gives "none", so a failed open can't pass for the first line, "[s]".
         const double f = Call(self, "file_text_open_read", {chosen}).Real();
         const std::string line = f >= 0 ? Call(self, "file_text_read_string", {f}).Text() : "none";
         Call(self, "file_text_close", {f});
         return line;
       }, false},
      {"file_exists", [&] { return std::to_string(int(Call(self, "file_exists", {chosen}).Real())); }, false},
      {"file_bin_open", [&] {
         // The file is "[s]\n" and "k=v\n", four bytes each, so both this row and the buffer row
         // must give 8.
         const double f = Call(self, "file_bin_open", {chosen, 0}).Real();
         const std::string size = std::to_string(int(Call(self, "file_bin_size", {f}).Real()));
         Call(self, "file_bin_close", {f});
         return size;
       }, false},
      {"buffer_load", [&] {
         const double b = Call(self, "buffer_load", {chosen}).Real();
         const std::string size = std::to_string(int(Call(self, "buffer_get_size", {b}).Real()));
         Call(self, "buffer_delete", {b});
         return size;
       }, false},
      {"file_attributes", [&] { return std::to_string(int(Call(self, "file_attributes", {chosen, 0}).Real())); }, false},
      {"directory_exists", [&] { return std::to_string(int(Call(self, "directory_exists", {chosen}).Real())); }, false},
      {"file_find_first", [&] {
         // The search is given a full path but answers with the bare file name, so the expected
         // text needs no temporary folder in it.
         const std::string found = Call(self, "file_find_first", {chosen, 0}).Text();
         Call(self, "file_find_close", {});
         return found;
       }, false},
      {"md5_file", [&] { return std::string(Call(self, "md5_file", {chosen}).Text()).substr(0, 8); }, false},
      {"sha1_file", [&] { return std::string(Call(self, "sha1_file", {chosen}).Text()).substr(0, 8); }, false},
      {"ini_open", [&] {
         // The default "none" would show that the file wasn't read; the real value of k in section
         // s is v.
         Call(self, "ini_open", {chosen});
         const std::string value = Call(self, "ini_read_string", {"s", "k", "none"}).Text();
         Call(self, "ini_close", {});
         return value;
       }, false},
      {"load_csv", [&] {
         // Neither line of the file holds a comma, so each is a single cell and the grid is 1
         // wide.
         const double grid = Call(self, "load_csv", {chosen}).Real();
         const std::string width = std::to_string(int(Call(self, "ds_grid_width", {grid}).Real()));
         Call(self, "ds_grid_destroy", {grid});
         return width;
       }, false},
      {"file_copy", [&] {
         // The copy is checked through its existence under the relative name, so a copy that
         // silently did nothing shows as 0.
         Call(self, "file_copy", {chosen, "copy.txt"});
         return std::to_string(int(Call(self, "file_exists", {"copy.txt"}).Real()));
       }, false},
      {"cloud_file_save", [&] { return std::string(Call(self, "cloud_file_save", {chosen, "d"}).Real() >= 0 ? "id" : "-"); },
       false},
      // The chosen file may be read, not written: these still say so.
      {"file_text_open_write on the chosen file", [&] {
         return std::to_string(int(Call(self, "file_text_open_write", {chosen}).Real()));
       }, true},
      {"file_delete on the chosen file", [&] { return std::to_string(int(Call(self, "file_delete", {chosen}).Real())); },
       true},
      {"file_text_open_read on a file nobody chose", [&] {
         return std::to_string(int(Call(self, "file_text_open_read", {g_unchosen.c_str()}).Real()));
       }, true},
  };
  // A match is written as "as given", which keeps the path, different in each process, out of the
  // expected pattern. A mismatch prints the name itself.
  std::string seen = "chosen " + std::string(name == g_chosen ? "as given" : name) + "\n";
  for (const auto& row : rows) {
    // A fresh console for each row keeps one row's refusal from being counted for the next.
    testing_core::CaptureConsole console;
    tagIConsole* saved = DebugConsole;
    DebugConsole = &console;
    const std::string result = row.call();
    // The global must stop pointing at the local console before this pass of the loop ends and
    // destroys it.
    DebugConsole = saved;
    const bool refused = console.text.find(kRefusal) != std::string::npos;
    // Only a disagreement adds a marker. An unexpected refusal would give "file_exists: 1 (refusal
    // said)", which the pattern doesn't match, while an expected one adds nothing.
    seen += std::string(row.what) + ": " + result + (refused == row.refused ? "" : refused ? " (refusal said)" : " (no refusal)") +
            "\n";
  }
  std::fprintf(stderr, "%s", seen.c_str());
  std::fflush(stderr);
  // Ends the run from inside the script, so that the runner returns and its result becomes the
  // child's exit code.
  Call(self, "game_end", {});
}

class DialogPathsTest : public testing_runner::RunnerFolderTest {
 protected:
  DialogPathsTest() : RunnerFolderTest("dialog_paths_") {}
};

TEST_F(DialogPathsTest, AFileChosenInAnOpenDialogIsReadWithoutARefusal) {
  // In this style the child starts the program anew and runs the test again from its top. It
  // therefore makes its own folder, named by its own process id, and sets both globals itself
  // before it plays.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Outside the current folder, the game's folder and the save area.
  const fs::path outside = fs::temp_directory_path() / ("dialog_paths_" + std::to_string(getpid()));
  fs::create_directories(outside);
  g_chosen = (outside / "level.txt").string();
  g_unchosen = (outside / "other.txt").string();
  std::ofstream(g_chosen) << "[s]\nk=v\n";
  std::ofstream(g_unchosen) << "x\n";
  const std::string game =
      Write("dialog_paths.win", testing_runner::OneObjectGame("dialog_paths", testing_runner::HandlerObject(
                                                                                  "obj_dp", {{kEventCreate, 0}})));
  const auto play = [&] {
    // Set inside the child's statement, so the save area moves under the test's folder without
    // touching the parent's environment.
    setenv("XDG_DATA_HOME", (dir_ / "save").string().c_str(), 1);
    plat::Dialog_SetOps(&plat::Dialog_ScriptedOps());
    plat::DialogAnswer answer;
    answer.ok = true;
    answer.text = g_chosen;
    // The answer has to be in place before the runner starts, since the create event opens the
    // dialog while the game is loading or running.
    plat::Dialog_ScriptAnswer(answer);
    Runner_SetWindowLayer(&plat::Window_NullOps());
    std::exit(testing_runner::RunRunner({"-game", game}));
  };
  // The text is a regular expression, hence the escaped brackets. The hashes are matched by shape
  // only: eight lower-case hex digits.
  EXPECT_EXIT(play(), ::testing::ExitedWithCode(0),
              "chosen as given\n"
              "file_text_open_read: \\[s\\]\n"
              "file_exists: 1\n"
              "file_bin_open: 8\n"
              "buffer_load: 8\n"
              "file_attributes: 0\n"
              "directory_exists: 0\n"
              "file_find_first: level.txt\n"
              "md5_file: [0-9a-f]{8}\n"
              "sha1_file: [0-9a-f]{8}\n"
              "ini_open: v\n"
              "load_csv: 1\n"
              "file_copy: 1\n"
              "cloud_file_save: id\n"
              "file_text_open_write on the chosen file: -1\n"
              "file_delete on the chosen file: 0\n"
              "file_text_open_read on a file nobody chose: -1\n");
  // Only the parent gets here, as the child leaves through exit. The expectation above isn't
  // fatal, so this runs after a failure too.
  fs::remove_all(outside);
}

}  // namespace dialog_paths_test
}  // namespace
