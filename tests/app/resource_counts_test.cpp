// debug_event("ResourceCounts") in a running game: a Step event reads the counts, makes one of each
// kind the struct names (data structures, motion grid, buffer, surface, audio emitter, particle
// system, emitter and type, time source, sprite, path, font, room, timeline) and reads them again;
// every kind counts exactly one more, and the kinds with handles name a handle at least as high as
// the one made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "datapack/Chunks.h"
#include "platform/window.h"
#include "script/Script.h"

namespace {
namespace resource_counts_test {

using script::Value;
using testing_runner::CallBuiltin;

// The kinds the counts struct names, in its order.
struct Kind {
  const char* prefix;
  bool handles;  // MaxIndex and ArrayAllocatedSize members too
};
constexpr Kind kKinds[] = {
    {"list", true},         {"map", true},           {"queue", true},       {"grid", true},
    {"priority", true},     {"stack", true},         {"mpGrid", true},      {"buffer", true},
    {"surface", false},     {"audioEmitter", true},  {"partSystem", true},  {"partEmitter", false},
    {"partType", true},     {"timeSource", false},   {"sprite", false},     {"path", false},
    {"font", false},        {"room", false},         {"timeline", false},
};

std::string g_outFile;

// Every member of the counts struct, "name value" a line.
std::map<std::string, double> Read(TdObjectBase* self) {
  const Value counts = CallBuiltin(self, "debug_event", {"ResourceCounts", true});
  std::map<std::string, double> out;
  for (const Kind& k : kKinds) {
    std::vector<std::string> names = {std::string(k.prefix) + "Count"};
    if (k.handles) {
      names.push_back(std::string(k.prefix) + "MaxIndex");
      names.push_back(std::string(k.prefix) + "ArrayAllocatedSize");
    }
    for (const std::string& name : names) {
      const Value v = CallBuiltin(self, "variable_struct_get", {counts, name.c_str()});
      out[name] = v.Kind() == kKindNumber ? v.Real() : -1000;
    }
  }
  return out;
}

}  // namespace resource_counts_test
}  // namespace

QVL_EVENT(obj_rcounts, Step, 0) {
  QVL_FRAME;
  using namespace resource_counts_test;
  const auto before = Read(self);
  std::map<std::string, double> made;
  made["list"] = CallBuiltin(self, "ds_list_create", {}).Real();
  made["map"] = CallBuiltin(self, "ds_map_create", {}).Real();
  made["queue"] = CallBuiltin(self, "ds_queue_create", {}).Real();
  made["grid"] = CallBuiltin(self, "ds_grid_create", {2, 2}).Real();
  made["priority"] = CallBuiltin(self, "ds_priority_create", {}).Real();
  made["stack"] = CallBuiltin(self, "ds_stack_create", {}).Real();
  made["mpGrid"] = CallBuiltin(self, "mp_grid_create", {0, 0, 2, 2, 16, 16}).Real();
  made["buffer"] = CallBuiltin(self, "buffer_create", {16, 0, 1}).Real();
  const Value surface = CallBuiltin(self, "surface_create", {8, 8});
  made["audioEmitter"] = CallBuiltin(self, "audio_emitter_create", {}).Real();
  const Value system = CallBuiltin(self, "part_system_create", {});
  made["partSystem"] = system.Real();
  CallBuiltin(self, "part_emitter_create", {system});
  made["partType"] = CallBuiltin(self, "part_type_create", {}).Real();
  // A global time source that never fires while the game runs; builtin 0 as its callback.
  CallBuiltin(self, "time_source_create", {0, 100000, 1, 0});
  const Value sprite = CallBuiltin(self, "sprite_create_from_surface", {surface, 0, 0, 8, 8, false, false, 0, 0});
  CallBuiltin(self, "path_add", {});
  CallBuiltin(self, "font_add_sprite", {sprite, 32, true, 1});
  CallBuiltin(self, "room_add", {});
  CallBuiltin(self, "timeline_add", {});
  const auto after = Read(self);
  std::ofstream out(g_outFile);
  for (const auto& [name, value] : after) out << name << ' ' << before.at(name) << ' ' << value << '\n';
  for (const auto& [prefix, handle] : made) out << "made " << prefix << ' ' << handle << '\n';
  out.close();
  CallBuiltin(self, "game_end", {});
}

namespace {
namespace resource_counts_test {

class ResourceCountsTest : public testing_runner::RunnerFolderTest {
 protected:
  ResourceCountsTest() : RunnerFolderTest("resource_counts_test_") {}
};

using ResourceCountsDeathTest = ResourceCountsTest;

TEST_F(ResourceCountsDeathTest, EveryKindCountsWhatTheGameMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game =
      Write("counts.win", testing_runner::OneObjectGame("counts_game", testing_runner::HandlerObject("obj_rcounts", {{kEventStep, 0}}),
                                                        [](datapack::GameDescription& g) {
                                                          // Audio on, for the emitter.
                                                          g.options.emplace();
                                                          g.options->optionBits |= 1u << datapack::OptionBit::AudioGroups;
                                                        }));
  g_outFile = (dir_ / "counts.txt").string();
  const auto run = [&] {
    setenv("XDG_DATA_HOME", (dir_ / "saves").c_str(), 1);
    Runner_SetWindowLayer(&plat::Window_NullOps());
    std::exit(testing_runner::RunRunner({"-game", game}));
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  std::map<std::string, std::pair<double, double>> counts;
  std::map<std::string, double> made;
  std::ifstream in(g_outFile);
  for (std::string first, second; in >> first >> second;) {
    if (first == "made") {
      in >> made[second];
    } else {
      double after = 0;
      in >> after;
      counts[first] = {std::stod(second), after};
    }
  }
  ASSERT_FALSE(counts.empty()) << "the game wrote no counts";
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.prefix);
    const std::string count = std::string(k.prefix) + "Count";
    EXPECT_EQ(counts[count].second - counts[count].first, 1) << count << " before " << counts[count].first;
    if (!k.handles) continue;
    const double maxIndex = counts[std::string(k.prefix) + "MaxIndex"].second;
    EXPECT_GE(maxIndex, made[k.prefix]);
    EXPECT_GT(counts[std::string(k.prefix) + "ArrayAllocatedSize"].second, maxIndex);
  }
}

}  // namespace resource_counts_test
}  // namespace
