// The arena core played on the null devices with the test clock: the first wave's spawner and enemy,
// the enemy's walk to the standing player, the two hits that end the game and the best wave kept in
// "bestwave.save"; the wave formulas, the wall rule, the player's walk and purchases.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "arena/arena_harness.h"
#include "gfx/VertexBuilderM.h"
#include "input/IO_Main.h"
#include "objects/Event_Class.h"

namespace {
namespace play_test {

using testing_arena::ArenaTest;
using testing_arena::Call;
using testing_arena::CallAs;
using script::Builtin;
using script::Member;
using script::Target;
using script::Value;
namespace fs = std::filesystem;

QVL_VARIABLE(lives);
QVL_VARIABLE(x);
QVL_VARIABLE(y);
QVL_VARIABLE(alarm);
QVL_VARIABLE(mask_index);
QVL_VARIABLE(game_save_id);
QVL_VARIABLE(wave);
QVL_VARIABLE(enemies_left);
QVL_VARIABLE(hp);
QVL_VARIABLE(max_hp);
QVL_VARIABLE(walk_speed);
QVL_VARIABLE(xspd);
QVL_VARIABLE(yspd);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(best_wave);
QVL_VARIABLE(selected);
QVL_VARIABLE(shockwave_cooldown);
QVL_VARIABLE(path);
QVL_VARIABLE(knockback_dir);
QVL_VARIABLE(knockback_time);
QVL_VARIABLE(id);
QVL_VARIABLE(screen_shake);
QVL_VARIABLE(sprite_index);
QVL_VARIABLE(room);
QVL_VARIABLE(move_timer);
QVL_VARIABLE(object_index);
QVL_GLOBAL_VARIABLE(money);

class ArenaPlayTest : public ArenaTest {
 protected:
  void SetUp() override {
    ArenaTest::SetUp();
    // Each test starts without a best wave, in a fresh arena.
    fs::remove(SaveFile());
    EnterRoom(2);
  }
  static TdObjectBase* Global() { return GC_GetGlobalObject(); }
  static double Lives() { return Builtin(Global(), var_lives).Get().Real(); }
  static std::string SaveFile() {
    return Builtin(Global(), var_game_save_id).Get().Text() + std::string("bestwave.save");
  }
  static std::string ReadSave() {
    std::ifstream f(SaveFile(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }
  static double Distance(CInstance* a, CInstance* b) {
    return std::hypot(Builtin(a, var_x).Get().Real() - Builtin(b, var_x).Get().Real(),
                      Builtin(a, var_y).Get().Real() - Builtin(b, var_y).Get().Real());
  }
  // A click with the mouse over room point (x, y) (the 640 x 360 view fills the window).
  static void ClickAt(int32_t x, int32_t y) {
    const int32_t wx = x * Call("window_get_width").ToInt32() / 640, wy = y * Call("window_get_height").ToInt32() / 360;
    IO_OnMouseMove(wx, wy);
    IO_OnMouseDown(1, wx, wy);
    Frames(1);
    IO_OnMouseUp(1, wx, wy);
    Frames(1);
  }
  static void PressKey(int32_t key) {
    IO_OnKeyDown(key, false);
    Frames(1);
    IO_OnKeyUp(key);
  }
  // The last life goes: the player loses one while vulnerable in the given wave.
  static void LoseLastLife(double wave) {
    CInstance* player = Find(arena::kObjPlayer);
    Target(arena::kObjGame, var_wave) = wave;
    Builtin(player, var_lives) = 1;
    Member(player, var_invul_time) = 0;
    script::CallScript(qvl_Script_damage_player, Global(), Global());
  }
};

TEST_F(ArenaPlayTest, TheFirstWaveEndsTheGameOfAStandingPlayerAndKeepsTheBestWave) {
  ASSERT_FALSE(fs::exists(SaveFile()));
  CInstance* player = Find(arena::kObjPlayer);
  ASSERT_NE(player, nullptr);
  int spawnerStep = -1, enemyStep = -1;
  double startDistance = 0;
  std::vector<int> hitSteps;
  std::vector<double> livesAfterHits;
  double lives = Lives();
  EXPECT_EQ(lives, 2);
  for (int step = 1; step <= 3000 && Count(arena::kObjGameOver) == 0; ++step) {
    Frames(1);
    if (spawnerStep < 0 && Count(arena::kObjEnemySpawner) > 0) spawnerStep = step;
    if (enemyStep < 0 && Count(arena::kObjEnemy) > 0) {
      enemyStep = step;
      startDistance = Distance(Find(arena::kObjEnemy), player);
      EXPECT_EQ(Count(arena::kObjEnemySpawner), 0) << "the spawner turned into the enemy";
    }
    if (Lives() < lives) {
      lives = Lives();
      hitSteps.push_back(step);
      livesAfterHits.push_back(lives);
    }
  }
  EXPECT_EQ(spawnerStep, 120);
  EXPECT_EQ(enemyStep, 180);
  ASSERT_EQ(hitSteps.size(), 2u);
  EXPECT_GT(startDistance, 16) << "the enemy came from afar";
  EXPECT_EQ(livesAfterHits, (std::vector<double>{1, 0}));
  EXPECT_GE(hitSteps[1] - hitSteps[0], 60) << "invulnerable for 60 steps after the first hit";
  EXPECT_EQ(Count(arena::kObjGameOver), 1);
  EXPECT_EQ(Target(arena::kObjGameOver, var_best_wave).Get().Real(), 1);
  EXPECT_EQ(ReadSave(), "1 ");
  EXPECT_EQ(Builtin(player, var_sprite_index).Get().Real(), arena::kSprPlayerDead);

  // The enemies freeze: nothing moves and nobody is hurt any more.
  CInstance* enemy = Find(arena::kObjEnemy);
  ASSERT_NE(enemy, nullptr);
  const double ex = Builtin(enemy, var_x).Get().Real(), ey = Builtin(enemy, var_y).Get().Real();
  Frames(90);
  EXPECT_EQ(Builtin(enemy, var_x).Get().Real(), ex);
  EXPECT_EQ(Builtin(enemy, var_y).Get().Real(), ey);
  EXPECT_EQ(Count(arena::kObjGameOver), 1) << "one game-over screen";
}

TEST_F(ArenaPlayTest, AHigherWaveRewritesTheBestWaveAndAnEqualOrLowerOneDoesNot) {
  LoseLastLife(1);
  EXPECT_EQ(ReadSave(), "1 ");
  Call("room_restart");
  Frames(1);
  LoseLastLife(2);
  EXPECT_EQ(ReadSave(), "2 ");
  EXPECT_EQ(Target(arena::kObjGameOver, var_best_wave).Get().Real(), 2);

  // Without the blank a rewrite would show: an equal and a lower wave leave the file alone.
  std::ofstream(SaveFile(), std::ios::binary) << "2";
  for (double wave : {2.0, 1.0}) {
    Call("room_restart");
    Frames(1);
    LoseLastLife(wave);
    EXPECT_EQ(ReadSave(), "2") << wave;
    EXPECT_EQ(Target(arena::kObjGameOver, var_best_wave).Get().Real(), 2) << "the stored best";
  }
}

TEST_F(ArenaPlayTest, HitsWhileInvulnerableChangeNothingAndTheShakeDecays) {
  CInstance* player = Find(arena::kObjPlayer);
  script::CallScript(qvl_Script_damage_player, Global(), Global());
  EXPECT_EQ(Lives(), 1);
  EXPECT_EQ(Member(player, var_invul_time).Get().Real(), 60);
  EXPECT_EQ(Target(arena::kObjGame, var_screen_shake).Get().Real(), 30);
  script::CallScript(qvl_Script_damage_player, Global(), Global());
  EXPECT_EQ(Lives(), 1) << "invulnerable";
  Frames(30);
  EXPECT_EQ(Target(arena::kObjGame, var_screen_shake).Get().Real(), 0);
  EXPECT_EQ(Member(player, var_invul_time).Get().Real(), 30);
  EXPECT_FALSE(fs::exists(SaveFile()));
}

// Wave, the spawners' walking speed and hit points, and how many come.
struct WaveCase {
  double wave, enemiesLeft, walkSpeed, hp;
};
TEST_F(ArenaPlayTest, SpawnersTakeTheWaveFormulas) {
  const WaveCase kCases[] = {{1, 1, 1.375, 1}, {3, 1, 1.625, 2}, {4, 2, 1.75, 2}, {10, 5, 2.5, 5}};
  for (const WaveCase& c : kCases) {
    SCOPED_TRACE(c.wave);
    Call("instance_destroy", {arena::kObjEnemySpawner});
    Frames(1);
    Target(arena::kObjGame, var_wave) = c.wave;
    Target(arena::kObjGame, var_enemies_left) = c.enemiesLeft;
    Builtin(Find(arena::kObjGame), var_alarm)[0] = 1;
    Frames(1);
    ASSERT_EQ(Count(arena::kObjEnemySpawner), int32_t(c.enemiesLeft));
    for (int32_t i = 0; i < int32_t(c.enemiesLeft); ++i) {
      CInstance* spawner = Find(arena::kObjEnemySpawner, i);
      EXPECT_EQ(Member(spawner, var_walk_speed).Get().Real(), c.walkSpeed);
      EXPECT_EQ(Member(spawner, var_hp).Get().Real(), c.hp);
      EXPECT_EQ(Member(spawner, var_max_hp).Get().Real(), c.hp);
      // Never on a wall (a sight blocker's child), another spawner or a charge.
      for (int32_t object : {arena::kObjSightBlocker, arena::kObjEnemySpawner, arena::kObjExplosive})
        EXPECT_FALSE(CallAs(spawner, "place_meeting", {Builtin(spawner, var_x), Builtin(spawner, var_y), object}).Bool());
    }
  }
}

// The crowded room leaves one free area of 64 x 48 pixels with two charges in it: every spawner of a
// three-spawner wave lands there, off the walls, blockers, charges and the other spawners. Once the
// area is filled with blockers, each spawner keeps its last draw after 1,000 and says so once.
TEST_F(ArenaPlayTest, SpawnersInACrowdedRoomTakeOnlyFreePlaces) {
  EnterRoom(testing_arena::kRoomCrowded);
  ASSERT_EQ(Builtin(Global(), var_room).Get().Real(), testing_arena::kRoomCrowded);
  // The room's two charges stand where they were put instead of sliding off.
  ASSERT_EQ(Count(arena::kObjExplosive), 2);
  for (int32_t i = 0; i < 2; ++i) {
    CInstance* charge = Find(arena::kObjExplosive, i);
    const bool c4 = Builtin(charge, var_object_index).Get().Real() == arena::kObjC4;
    Member(charge, var_move_timer) = 0;
    Builtin(charge, var_x) = c4 ? 56 : 80;
    Builtin(charge, var_y) = c4 ? 88 : 72;
  }
  const auto wave = [](double spawners) {
    Call("instance_destroy", {arena::kObjEnemySpawner});
    Frames(1);
    Target(arena::kObjGame, var_wave) = 1;
    Target(arena::kObjGame, var_enemies_left) = spawners;
    Builtin(Find(arena::kObjGame), var_alarm)[0] = 1;
    Frames(1);
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    wave(3);
    ASSERT_EQ(Count(arena::kObjEnemySpawner), 3);
    for (int32_t i = 0; i < 3; ++i) {
      CInstance* spawner = Find(arena::kObjEnemySpawner, i);
      const double x = Builtin(spawner, var_x).Get().Real(), y = Builtin(spawner, var_y).Get().Real();
      EXPECT_TRUE(x >= 56 && x <= 104 && y >= 56 && y <= 88) << x << "," << y;
      for (int32_t object : {arena::kObjSightBlocker, arena::kObjEnemySpawner, arena::kObjExplosive})
        EXPECT_FALSE(CallAs(spawner, "place_meeting", {x, y, object}).Bool()) << object << " at " << x << "," << y;
    }
  }
  EXPECT_EQ(console.text.find("no free place"), std::string::npos);

  for (int32_t y = 48; y < 96; y += 16)
    for (int32_t x = 48; x < 112; x += 16)
      Call("instance_create_layer", {x, y, arena::kLayerInstances, arena::kObjSightBlocker});
  wave(2);
  EXPECT_EQ(Count(arena::kObjEnemySpawner), 2) << "placed all the same";
  size_t said = 0;
  for (size_t at = console.text.find("no free place"); at != std::string::npos; at = console.text.find("no free place", at + 1))
    ++said;
  EXPECT_EQ(said, 2u) << console.text;
}

// The wall rule against the arena's walls: a 16 x 16 mover (the wall's own mask, origin at the top
// left) next to the pillar whose left edge is x = 160 (rows 96 to 127) and in the room's top-left
// inner corner (the border walls end at 15).
struct WallCase {
  const char* what;
  double x, y, xspd, yspd;
  double endX, endY, endXspd, endYspd;
};
TEST_F(ArenaPlayTest, TheWallRuleStopsMoversFlushAgainstWalls) {
  const WallCase kCases[] = {
      // 10.6 moving 3 towards a wall it overlaps from 13 on ends at 12: here 13 is 145.
      {"right into the pillar", 142.6, 100, 3, 0, 144, 100, 0, 0},
      // From a whole x the snap first moves one pixel right, then walks left up to the pillar's right edge.
      {"left into the pillar", 194, 100, -3, 0, 192, 100, 0, 0},
      {"into the corner", 18.5, 18.5, -4, -4, 16, 16, 0, 0},
      {"a free move keeps its fractions", 300, 200, 1.25, -0.5, 301.25, 199.5, 1.25, -0.5},
  };
  for (const WallCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const Value id = Call("instance_create_layer", {c.x, c.y, arena::kLayerInstances, arena::kObjLiving});
    CInstance* mover = Instance_FindById(id.ToInt32());
    ASSERT_NE(mover, nullptr);
    Builtin(mover, var_mask_index) = 4;  // spr_wall
    Member(mover, var_xspd) = c.xspd;
    Member(mover, var_yspd) = c.yspd;
    Event_Perform(mover, mover, kEventStep, 0);
    EXPECT_DOUBLE_EQ(Builtin(mover, var_x).Get().Real(), c.endX);
    EXPECT_DOUBLE_EQ(Builtin(mover, var_y).Get().Real(), c.endY);
    EXPECT_EQ(Member(mover, var_xspd).Get().Real(), c.endXspd);
    EXPECT_EQ(Member(mover, var_yspd).Get().Real(), c.endYspd);
    Call("instance_destroy", {id});
  }
}

TEST_F(ArenaPlayTest, ThePlayerWalksDiagonallyAsFastAsStraight) {
  CInstance* player = Find(arena::kObjPlayer);
  const double x0 = Builtin(player, var_x).Get().Real(), y0 = Builtin(player, var_y).Get().Real();
  IO_OnKeyDown(87, false);  // W
  IO_OnKeyDown(68, false);  // D
  Frames(2);
  IO_OnKeyUp(87);
  IO_OnKeyUp(68);
  // The keys are merged in the first frame's input pass; the step moves in both frames.
  EXPECT_NEAR(Builtin(player, var_x).Get().Real() - x0, 2 * 3 / std::sqrt(2.0), 1e-4) << "positions are kept as floats";
  EXPECT_NEAR(Builtin(player, var_y).Get().Real() - y0, -2 * 3 / std::sqrt(2.0), 1e-4) << "positions are kept as floats";
  Frames(1);
  const double x1 = Builtin(player, var_x).Get().Real();
  Frames(1);
  EXPECT_EQ(Builtin(player, var_x).Get().Real(), x1) << "standing once the keys are up";
}

TEST_F(ArenaPlayTest, AMineWithoutEnoughMoneyIsRefusedWithTheMessageAndTheBuzz) {
  script::Global(global_money) = 49;
  IO_OnMouseDown(1, 10, 10);
  Frames(1);
  IO_OnMouseUp(1, 10, 10);
  Frames(1);
  EXPECT_EQ(script::Global(global_money).Get().Real(), 49);
  EXPECT_EQ(Count(arena::kObjMine), 0);
  EXPECT_NE(console.text.find("not enough money for mine!\n"), std::string::npos);
  EXPECT_TRUE(Call("audio_is_playing", {arena::kSndRefuse}).Bool());

  // With the price exactly, the mine is bought and the money is gone.
  script::Global(global_money) = 50;
  IO_OnMouseDown(1, 10, 10);
  Frames(1);
  IO_OnMouseUp(1, 10, 10);
  EXPECT_EQ(script::Global(global_money).Get().Real(), 0);
  EXPECT_EQ(Count(arena::kObjMine), 1);
}

// A new enemy at (x, y) with the given hit points, not yet planning (its first alarm is put off).
CInstance* NewEnemy(double x, double y, double hp) {
  const Value id = Call("instance_create_layer", {x, y, arena::kLayerInstances, arena::kObjEnemy});
  CInstance* enemy = Instance_FindById(id.ToInt32());
  Member(enemy, var_hp) = hp;
  Member(enemy, var_max_hp) = hp;
  Builtin(enemy, var_alarm)[0] = -1;
  return enemy;
}

// The health bar above an enemy of 2 hit points: dark red under green 32 pixels wide from bx = x - 16
// at by = y - 24, 2 high, and one tick at bx + 16 from by - 1 to by + 3; with 1 hit point left the
// green part is 16 wide and the tick stays (read from the vertex builder's batches).
struct DrawnBox {
  uint32_t colour;
  float left, top, right, bottom;
};
std::vector<DrawnBox> DrawnBoxes(const VertexRecorder& recorder) {
  std::vector<DrawnBox> out;
  for (const VertexRecorder::Record& r : recorder.records) {
    DrawnBox box{0, 1e9f, 1e9f, -1e9f, -1e9f};
    for (uint32_t i = 0; i < r.vertexCount; ++i) {
      const uint8_t* b = r.bytes.data() + size_t(i) * r.stride;
      float xy[2];
      if (r.format == kVertexFormatColour) {
        std::memcpy(xy, b, 8);
        std::memcpy(&box.colour, b + 12, 4);
      } else {
        std::memcpy(&box.colour, b + 8, 4);
        std::memcpy(xy, b + 12, 8);
      }
      box.left = std::min(box.left, xy[0]);
      box.right = std::max(box.right, xy[0]);
      box.top = std::min(box.top, xy[1]);
      box.bottom = std::max(box.bottom, xy[1]);
      // A batch may hold several shapes of one colour: a new box starts where the colour changes.
      if (i + 1 < r.vertexCount) {
        uint32_t next;
        std::memcpy(&next, r.bytes.data() + size_t(i + 1) * r.stride + (r.format == kVertexFormatColour ? 12 : 8), 4);
        if (next != box.colour) {
          out.push_back(box);
          box = DrawnBox{0, 1e9f, 1e9f, -1e9f, -1e9f};
        }
      }
    }
    if (r.vertexCount > 0) out.push_back(box);
  }
  return out;
}

TEST_F(ArenaPlayTest, TheHealthBarShowsHitPointsWithATickBetweenThem) {
  CInstance* enemy = NewEnemy(200, 200, 2);
  const float bx = 184, by = 176;
  for (double hp : {2.0, 1.0}) {
    SCOPED_TRACE(hp);
    Member(enemy, var_hp) = hp;
    VertexRecorder recorder;
    VertexBuilder_Flush();
    VertexBuilder_SetSink(&recorder);
    Event_Perform(enemy, enemy, kEventDraw, 0);
    VertexBuilder_Flush();
    VertexBuilder_SetSink(nullptr);
    const std::vector<DrawnBox> boxes = DrawnBoxes(recorder);
    const DrawnBox* red = nullptr;
    const DrawnBox* green = nullptr;
    const DrawnBox* tick = nullptr;
    for (const DrawnBox& b : boxes) {
      if ((b.colour & 0xFFFFFF) == 0x000080) red = &b;
      else if ((b.colour & 0xFFFFFF) == 0x00FF00) green = &b;
      else if (b.top >= by - 2 && b.bottom <= by + 4) tick = &b;
    }
    ASSERT_NE(red, nullptr);
    ASSERT_NE(green, nullptr);
    ASSERT_NE(tick, nullptr);
    // A filled rectangle covers its corner pixels: x1 to x2 + 1.
    EXPECT_NEAR(red->left, bx, 0.05);
    EXPECT_NEAR(red->right, bx + 32 + 1, 0.05);
    EXPECT_NEAR(red->top, by, 0.05);
    EXPECT_NEAR(red->bottom, by + 2 + 1, 0.05);
    EXPECT_NEAR(green->left, bx, 0.05);
    EXPECT_NEAR(green->right, bx + 32 * hp / 2 + 1, 0.05);
    EXPECT_NEAR(green->bottom, by + 2 + 1, 0.05);
    EXPECT_NEAR(tick->left, bx + 16, 1);
    EXPECT_NEAR(tick->right, bx + 16, 1);
    EXPECT_NEAR(tick->top, by - 1, 1);
    EXPECT_NEAR(tick->bottom, by + 3, 1);
  }
  Call("instance_destroy", {Builtin(enemy, var_id)});
}

// Routes: shortened to the start and the player's cell in the open, kept around a pillar (rows 96
// to 127, columns 160 to 191) when the player stands behind it.
TEST_F(ArenaPlayTest, RoutesShortenToTheWaypointsTheEnemyCannotReachStraight) {
  CInstance* player = Find(arena::kObjPlayer);
  CInstance* enemy = NewEnemy(100, 184, 1);
  Event_Perform(enemy, enemy, kEventAlarm, 0);
  const Value path = Member(enemy, var_path);
  ASSERT_EQ(Call("path_get_number", {path}).Real(), 2) << "open floor: straight at the player";
  EXPECT_NEAR(Call("path_get_point_x", {path, 1}).Real(), 320, 4);
  EXPECT_NEAR(Call("path_get_point_y", {path, 1}).Real(), 184, 4);
  EXPECT_EQ(Builtin(enemy, var_alarm)[0].Get().Real(), 8) << "replans every 8 steps";

  Builtin(player, var_x) = 176;
  Builtin(player, var_y) = 150;
  Builtin(enemy, var_x) = 176;
  Builtin(enemy, var_y) = 72;
  Event_Perform(enemy, enemy, kEventAlarm, 0);
  const Value around = Member(enemy, var_path);
  const int32_t n = Call("path_get_number", {around}).ToInt32();
  ASSERT_GE(n, 3) << "the pillar is in the way";
  // Every kept leg clears the pillar.
  for (int32_t i = 0; i + 1 < n; ++i) {
    const Value hit = CallAs(enemy, "collision_line",
                             {Call("path_get_point_x", {around, i}), Call("path_get_point_y", {around, i}),
                              Call("path_get_point_x", {around, i + 1}), Call("path_get_point_y", {around, i + 1}),
                              arena::kObjWall, false, true});
    EXPECT_EQ(hit.Real(), -4) << "leg " << i;
  }
}

// The arena's four 32 x 32 pillars, by their top-left corners.
constexpr std::pair<double, double> kPillars[] = {{160, 96}, {464, 96}, {160, 248}, {464, 248}};

// An enemy started in a route cell at a corner of a pillar (the cell off the corner, or one of the
// two beside it), the player placed beyond the pillar's far side: every enemy walks round the
// pillar to the player within 400 steps (the walk takes about 100). A waypoint in a cell beside a
// pillar must leave the enemy's mask clear of it: a mask reaching into the pillar lets the wall
// rule stop the enemy on the one axis it has to move along, and it stays there.
TEST_F(ArenaPlayTest, EnemiesStartedAtThePillarsCornersWalkRoundToThePlayer) {
  CInstance* player = Find(arena::kObjPlayer);
  Builtin(Find(arena::kObjGame), var_alarm)[0] = -1;  // no wave comes
  for (const auto& [left, top] : kPillars) {
    const double cx = left + 16, cy = top + 16;
    for (int corner = 0; corner < 4; ++corner) {
      const bool right = corner & 1, below = corner & 2;
      // The centres of the 8 x 8 route cells outside the pillar and along its sides at the corner.
      const double outX = right ? left + 36 : left - 4, outY = below ? top + 36 : top - 4;
      const double sideX = right ? left + 28 : left + 4, sideY = below ? top + 28 : top + 4;
      for (const auto& [sx, sy] : {std::pair{outX, outY}, {outX, sideY}, {sideX, outY}}) {
        // The player: the start mirrored through the pillar's centre, 12 pixels further out.
        const double mx = 2 * cx - sx, my = 2 * cy - sy, away = std::hypot(mx - cx, my - cy);
        Builtin(player, var_x) = mx + 12 * (mx - cx) / away;
        Builtin(player, var_y) = my + 12 * (my - cy) / away;
        SCOPED_TRACE(std::to_string(sx) + "," + std::to_string(sy) + " to " +
                     std::to_string(Builtin(player, var_x).Get().Real()) + "," +
                     std::to_string(Builtin(player, var_y).Get().Real()));
        ASSERT_FALSE(CallAs(player, "place_meeting", {Builtin(player, var_x), Builtin(player, var_y), arena::kObjWall}).Bool());
        CInstance* enemy = NewEnemy(sx, sy, 1);
        Member(enemy, var_walk_speed) = 1.375;  // the first wave's
        Builtin(enemy, var_alarm)[0] = 1;
        int steps = 0;
        for (; steps < 400; ++steps) {
          Member(player, var_invul_time) = 1000;  // the contact costs no life
          Frames(1);
          if (CallAs(enemy, "place_meeting", {Builtin(enemy, var_x), Builtin(enemy, var_y), arena::kObjPlayer}).Bool()) break;
        }
        EXPECT_LT(steps, 400) << "the enemy stayed at " << Builtin(enemy, var_x).Get().Real() << ","
                              << Builtin(enemy, var_y).Get().Real();
        Call("instance_destroy", {Builtin(enemy, var_id), false});
      }
    }
  }
  EXPECT_EQ(Lives(), 2);
}

// A scripted player that never stops walking, in games started at wave 6 (six enemies of 3 hit
// points at 2 pixels a step, from all over the arena; four games, each with a random seed of its
// own): a figure of eight over the arena (the ring outside the pillars and the middle column
// between them), the enemies chasing it round the pillars; after 9,000 steps it walks at the
// nearest enemy instead, so that the game ends. Until the game-over screen no enemy stands still
// (within a pixel) for more than 2 seconds, 120 steps.
TEST_F(ArenaPlayTest, AScriptedPlayerWalksUntilGameOverAndNoEnemyParks) {
  constexpr int32_t kKeyW = 87, kKeyA = 65, kKeyS = 83, kKeyD = 68;
  constexpr std::pair<double, double> kRound[] = {{100, 60},  {320, 60}, {320, 300}, {540, 300},
                                                  {540, 60}, {320, 60}, {320, 300}, {100, 300}};
  constexpr int kStillSteps = 120, kSeekAfter = 9000, kLastStep = 12000;
  const auto at = [](CInstance* i) { return std::pair{Builtin(i, var_x).Get().Real(), Builtin(i, var_y).Get().Real()}; };
  for (int seed = 1; seed <= 4; ++seed) {
  SCOPED_TRACE(seed);
  if (seed > 1) {
    Call("room_restart");
    Frames(1);
  }
  CInstance* player = Find(arena::kObjPlayer);
  struct Still {
    double x, y;
    int since;
  };
  std::map<int32_t, Still> still;  // by enemy id: where it has stood since which step
  std::vector<std::string> parked;
  std::vector<int32_t> held;
  size_t leg = 0;
  int step = 0;
  Call("random_set_seed", {seed});
  Target(arena::kObjGame, var_wave) = 6;
  Target(arena::kObjGame, var_enemies_left) = 6;
  for (; step < kLastStep && Lives() > 0; ++step) {
    const auto [px, py] = at(player);
    auto [tx, ty] = kRound[leg];
    if (step >= kSeekAfter && Count(arena::kObjEnemy) > 0) {
      CInstance* nearest = Find(arena::kObjEnemy);
      for (int32_t i = 1; i < Count(arena::kObjEnemy); ++i)
        if (Distance(Find(arena::kObjEnemy, i), player) < Distance(nearest, player)) nearest = Find(arena::kObjEnemy, i);
      std::tie(tx, ty) = at(nearest);
    } else if (std::abs(tx - px) <= 2 && std::abs(ty - py) <= 2) {
      leg = (leg + 1) % std::size(kRound);
    }
    std::vector<int32_t> keys;
    if (tx > px + 2) keys.push_back(kKeyD);
    if (tx < px - 2) keys.push_back(kKeyA);
    if (ty > py + 2) keys.push_back(kKeyS);
    if (ty < py - 2) keys.push_back(kKeyW);
    for (int32_t k : held)
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) IO_OnKeyUp(k);
    for (int32_t k : keys)
      if (std::find(held.begin(), held.end(), k) == held.end()) IO_OnKeyDown(k, false);
    held = keys;
    Frames(1);
    if (Lives() <= 0) break;  // the enemies stop with the player
    for (int32_t i = 0; i < Count(arena::kObjEnemy); ++i) {
      CInstance* e = Find(arena::kObjEnemy, i);
      const auto [ex, ey] = at(e);
      auto [s, fresh] = still.try_emplace(Builtin(e, var_id).Get().ToInt32(), Still{ex, ey, step});
      if (fresh || std::hypot(ex - s->second.x, ey - s->second.y) > 1)
        s->second = Still{ex, ey, step};
      else if (step - s->second.since == kStillSteps)
        parked.push_back(std::to_string(ex) + "," + std::to_string(ey) + " from step " + std::to_string(s->second.since));
    }
  }
  for (int32_t k : held) IO_OnKeyUp(k);
  Frames(1);
  EXPECT_EQ(still.size(), 6u) << "the six enemies came";
  EXPECT_EQ(Count(arena::kObjGameOver), 1) << "no game over by step " << step;
  EXPECT_TRUE(parked.empty()) << ::testing::PrintToString(parked);
  }
}

// A fresh shockwave hit (30 steps) pushes 8, 29/30 x 8, ... 1/30 x 8 pixels, then nothing.
TEST_F(ArenaPlayTest, KnockbackFadesFromEightPixelsOverThirtySteps) {
  CInstance* enemy = NewEnemy(330, 184, 1);
  Member(enemy, var_walk_speed) = 0;
  Member(enemy, var_knockback_dir) = 0;
  Member(enemy, var_knockback_time) = 30;
  std::vector<double> pushes;
  for (int i = 0; i < 31; ++i) {
    const double before = Builtin(enemy, var_x).Get().Real();
    Event_Perform(enemy, enemy, kEventStep, 0);
    pushes.push_back(Builtin(enemy, var_x).Get().Real() - before);
  }
  EXPECT_NEAR(pushes[0], 8, 1e-4);
  EXPECT_NEAR(pushes[1], 29.0 / 30 * 8, 1e-4);
  EXPECT_NEAR(pushes[29], 8.0 / 30, 1e-4);
  EXPECT_EQ(pushes[30], 0);
  EXPECT_EQ(Member(enemy, var_knockback_time).Get().Real(), 0);
}

// The hazard takes one hit point and protects for 30 steps; the last hit point kills, and the rest of
// the step runs on the destroyed enemy.
TEST_F(ArenaPlayTest, TheHazardTakesAHitPointAndThenProtects) {
  const Value left = Target(arena::kObjGame, var_enemies_left);
  for (double hp : {2.0, 1.0}) {
    SCOPED_TRACE(hp);
    CInstance* enemy = NewEnemy(400, 184, hp);
    const Value hazard = Call("instance_create_layer", {400, 184, arena::kLayerInstances, arena::kObjHazard});
    const int32_t enemies = Count(arena::kObjEnemy), money = Count(arena::kObjMoney);
    Event_Perform(enemy, enemy, kEventStep, 0);
    EXPECT_EQ(Member(enemy, var_hp).Get().Real(), hp - 1);
    EXPECT_EQ(Member(enemy, var_invul_time).Get().Real(), 30);
    if (hp == 2) {
      Event_Perform(enemy, enemy, kEventStep, 0);
      EXPECT_EQ(Member(enemy, var_hp).Get().Real(), 1) << "protected";
      EXPECT_EQ(Member(enemy, var_invul_time).Get().Real(), 29);
      Call("instance_destroy", {Builtin(enemy, var_id)});
    } else {
      EXPECT_EQ(Count(arena::kObjMoney), money + 1) << "the Destroy event dropped money";
      EXPECT_EQ(Target(arena::kObjGame, var_enemies_left).Get().Real(), left.Real() - 1);
    }
    Call("instance_destroy", {hazard});
    Frames(1);
    EXPECT_EQ(Count(arena::kObjEnemy), enemies - 1);
  }
}

// The quick teleport: refused onto a wall even with the money, refused without the money, and
// otherwise the player jumps to the mouse for 100.
TEST_F(ArenaPlayTest, TheQuickTeleportJumpsToTheMouseButNeverOntoAWall) {
  CInstance* player = Find(arena::kObjPlayer);
  PressKey(51);  // '3'
  EXPECT_EQ(Member(player, var_selected).Get().Real(), 3);
  ClickAt(8, 8);  // a border wall
  EXPECT_EQ(script::Global(global_money).Get().Real(), 100);
  EXPECT_EQ(Builtin(player, var_x).Get().Real(), 320);
  EXPECT_TRUE(Call("audio_is_playing", {arena::kSndRefuse}).Bool());
  ClickAt(100, 60);
  EXPECT_EQ(script::Global(global_money).Get().Real(), 0);
  EXPECT_EQ(Builtin(player, var_x).Get().Real(), 100);
  EXPECT_EQ(Builtin(player, var_y).Get().Real(), 60);
  EXPECT_EQ(Count(arena::kObjTpEffect), 1);
  ClickAt(200, 60);
  EXPECT_EQ(Builtin(player, var_x).Get().Real(), 100) << "no money left";
}

// After a shockwave the player walks at 1.8 pixels a step for 120 steps; sound 8 says it is ready.
TEST_F(ArenaPlayTest, TheShockwaveSlowsThePlayerUntilItIsReadyAgain) {
  CInstance* player = Find(arena::kObjPlayer);
  PressKey(32);
  EXPECT_EQ(Count(arena::kObjShockwave), 1);
  EXPECT_EQ(Member(player, var_shockwave_cooldown).Get().Real(), 120);
  const double x0 = Builtin(player, var_x).Get().Real();
  IO_OnKeyDown(68, false);  // D
  Frames(1);
  EXPECT_NEAR(Builtin(player, var_x).Get().Real() - x0, 1.8, 1e-4);
  IO_OnKeyUp(68);
  Frames(118);
  EXPECT_FALSE(Call("audio_is_playing", {arena::kSndShockwaveReady}).Bool());
  Frames(1);
  EXPECT_TRUE(Call("audio_is_playing", {arena::kSndShockwaveReady}).Bool()) << "ready in the 120th step after the shockwave's";
}

// The shake moves the camera by up to half its strength, truncated: 30 gives -15..15, 1 gives 0.
TEST_F(ArenaPlayTest, TheShakeMovesTheCameraWithinHalfItsStrength) {
  CInstance* game = Find(arena::kObjGame);
  const Value camera = Call("view_get_camera", {0});
  for (const auto& [shake, bound] : {std::pair{30.0, 15.0}, {29.0, 14.0}, {1.0, 0.0}, {0.0, 0.0}}) {
    double low = 0, high = 0;
    for (int i = 0; i < 2000; ++i) {
      Member(game, var_screen_shake) = shake;
      Event_Perform(game, game, kEventDraw, 0);
      const double x = Call("camera_get_view_x", {camera}).Real(), y = Call("camera_get_view_y", {camera}).Real();
      low = std::min({low, x, y});
      high = std::max({high, x, y});
    }
    EXPECT_EQ(low, -bound) << shake;
    EXPECT_EQ(high, bound) << shake;
  }
}

}  // namespace play_test
}  // namespace
