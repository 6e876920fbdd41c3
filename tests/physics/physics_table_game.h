// Shared pieces of the physics table games: a packed game whose controller's compiled script calls
// builtins row by row, as compiled code calls them, and prints what each reports on the console; the
// test plays it with the runner and reads the console back line by line.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "physics/Physics_Object.h"
#include "platform/window.h"
#include "script/Script.h"

namespace testing_physics {

// The builtin called with these numbers as compiled code calls it; its result if a number, else 0.
inline double CallBuiltin(TdObjectBase* self, const char* name, const std::vector<double>& values) {
  int32_t id = -1;
  Function_Find(name, &id);
  std::vector<RValue> args(values.size());
  std::vector<RValue*> pointers;
  for (size_t k = 0; k < values.size(); ++k) {
    RValue_InitReal(&args[k], values[k]);
    pointers.push_back(&args[k]);
  }
  script::Value result;
  Code_CallBuiltin(self, self, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return RValue_GetKind(result.Raw()) == kKindNumber ? result.Real() : 0;
}

// A row's arguments with its stand-ins (-1001 for made[0], -1002 for made[1], ...) replaced by what
// the script made.
inline std::vector<double> WithMade(std::vector<double> values, const std::vector<double>& made) {
  for (double& v : values)
    if (v <= -1001 && v > -1001 - double(made.size())) v = made[size_t(-1001 - v)];
  return values;
}

// What a call reports: the message of the error it throws, or "taken".
template <typename Call>
std::string ReportOf(Call&& call) {
  try {
    call();
  } catch (const TdQVLException& e) {
    return e.Details() != nullptr ? e.Details()->message : "<a value>";
  }
  return "taken";
}

// Whether every body of the instances is a number: place, angle and both speeds.
inline bool BodiesAreNumbers(std::initializer_list<int32_t> ids) {
  for (int32_t id : ids) {
    CInstance* i = Instance_FindById(id);
    if (i == nullptr || i->m_pPhysicsObject == nullptr) return false;
    const b2Body* b = i->m_pPhysicsObject->m_body;
    if (!(b->GetPosition().IsValid() && std::isfinite(b->GetAngle()) && b->GetLinearVelocity().IsValid() &&
          std::isfinite(b->GetAngularVelocity())))
      return false;
  }
  return true;
}

struct PlacedInstance {
  int32_t id, object, x, y;
};

// The game's one room made a physics room (0.1 pixels to metres, gravity 10 down) holding these
// instances, object 1 being the body object added here: it meets itself, so that its fixtures
// collide.
inline void MakeTableRoom(datapack::GameDescription& game, const char* bodyObject,
                          std::initializer_list<PlacedInstance> placed) {
  datapack::ObjectInfo body = testing_runner::HandlerObject(bodyObject, {{kEventCollision, 1}});
  body.physics.uses = true;  // the game keeps collision pairs; without a sprite it makes no body of its own
  game.objects->push_back(body);
  datapack::RoomInfo& room = *(*game.rooms)[0];
  room.physics = true;
  room.pixelsToMetres = 0.1f;
  room.gravityY = 10;
  room.instances.clear();
  int32_t last = 0;
  for (const PlacedInstance& p : placed) {
    datapack::RoomInstanceInfo instance;
    instance.id = p.id;
    instance.object = p.object;
    instance.x = p.x;
    instance.y = p.y;
    room.instances.push_back(instance);
    last = std::max(last, p.id);
  }
  game.header.lastInstanceId = uint32_t(last);
}

// The console's text as lines, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class PhysicsTableGameTest : public testing_runner::RunnerFolderTest {
 protected:
  using RunnerFolderTest::RunnerFolderTest;

  // The packed game written as `file`, played by the runner without a window in a child that must
  // end with code 0; the lines the child said on the console.
  std::vector<std::string> PlayAndRead(const char* file, const std::vector<uint8_t>& bytes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string game = Write(file, bytes);
    const std::string said = (dir_ / "said.txt").string();
    const auto play = [&] {
      if (std::freopen(said.c_str(), "w", stderr) == nullptr) std::exit(3);
      Runner_SetWindowLayer(&plat::Window_NullOps());
      const int code = testing_runner::RunRunner({"-game", game, "-outputdebugstring"});
      std::fflush(stderr);
      std::exit(code);
    };
    EXPECT_EXIT(play(), ::testing::ExitedWithCode(0), "");
    std::ifstream in(said);
    return Lines(std::string(std::istreambuf_iterator<char>(in), {}));
  }
};

}  // namespace testing_physics
