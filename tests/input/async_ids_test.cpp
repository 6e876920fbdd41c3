// The runner on a packed game whose script starts requests of every kind that answers with an
// asynchronous request id: the cloud builtins take their ids from the same counter as the HTTP,
// buffer and dialog requests, so no two requests answer with one id.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "objects/Event_Class.h"
#include "platform/window.h"
#include "script/Script.h"

namespace {
namespace async_ids_test {

using script::Value;

double Id(TdObjectBase* self, const char* name, std::initializer_list<Value> args) {
  return testing_runner::CallBuiltin(self, name, args).Real();
}

QVL_EVENT(obj_ai, Create, 0) {
  QVL_FRAME;
  const double buffer = Id(self, "buffer_create", {1, 1, 1});
  // The order first: a cloud save, then an HTTP request.
  const struct {
    const char* name;
    double id;
  } ids[] = {
      {"cloud_string_save", Id(self, "cloud_string_save", {"data", "d"})},
      {"http_get", Id(self, "http_get", {"http://127.0.0.1:9/x"})},
      {"cloud_synchronise", Id(self, "cloud_synchronise", {})},
      {"cloud_synchronise", Id(self, "cloud_synchronise", {})},
      {"buffer_load_async", Id(self, "buffer_load_async", {buffer, "nothing.bin", 0, -1})},
      {"http_post_string", Id(self, "http_post_string", {"http://127.0.0.1:9/x", "a=1"})},
      {"cloud_string_save", Id(self, "cloud_string_save", {"more", "d"})},
      {"http_request", Id(self, "http_request", {"http://127.0.0.1:9/x", "GET", -1, ""})},
  };
  std::set<double> seen;
  std::string line;
  for (const auto& i : ids) {
    line += std::string(i.name) + (seen.insert(i.id).second ? " new" : " again") + (i.id >= 0 ? "" : " refused") + "\n";
  }
  std::fprintf(stderr, "%s", line.c_str());
  std::fflush(stderr);
  testing_runner::CallBuiltin(self, "game_end", {});
}

class AsyncIdsTest : public testing_runner::RunnerFolderTest {
 protected:
  AsyncIdsTest() : RunnerFolderTest("async_ids_") {}
};

TEST_F(AsyncIdsTest, CloudRequestIdsAreNoOtherRequestsIds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write(
      "async_ids.win",
      testing_runner::OneObjectGame("async_ids", testing_runner::HandlerObject("obj_ai", {{kEventCreate, 0}})));
  const auto play = [&] {
    Runner_SetWindowLayer(&plat::Window_NullOps());
    std::exit(testing_runner::RunRunner({"-game", game}));
  };
  EXPECT_EXIT(play(), ::testing::ExitedWithCode(0),
              "cloud_string_save new\nhttp_get new\ncloud_synchronise new\ncloud_synchronise new\n"
              "buffer_load_async new\nhttp_post_string new\ncloud_string_save new\nhttp_request new\n");
}

}  // namespace async_ids_test
}  // namespace
