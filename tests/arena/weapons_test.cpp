// The arena's charges, explosions, shockwave and visual effects, played on the null devices with the
// test clock: arming, fuses, chain reactions, the C4's extra damage, the slide against walls; the
// shockwave's push; the sparkles' arc and the transition's fade; the title's timing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "arena/arena_harness.h"
#include "gfx/Function_Shader.h"
#include "gfx/Shader.h"
#include "gfx/VertexBuilderM.h"
#include "input/IO_Main.h"
#include "objects/Event_Class.h"

namespace {
namespace weapons_test {

using testing_arena::ArenaTest;
using testing_arena::Call;
using script::Builtin;
using script::Member;
using script::Value;

QVL_VARIABLE(id);
QVL_VARIABLE(object_index);
QVL_VARIABLE(selected);
QVL_VARIABLE(shockwave_cooldown);
QVL_VARIABLE(x);
QVL_VARIABLE(y);
QVL_VARIABLE(alarm);
QVL_VARIABLE(lives);
QVL_VARIABLE(room);
QVL_VARIABLE(move_timer);
QVL_VARIABLE(active_timer);
QVL_VARIABLE(damage);
QVL_VARIABLE(direction);
QVL_VARIABLE(mask_index);
QVL_VARIABLE(hp);
QVL_VARIABLE(max_hp);
QVL_VARIABLE(invul_time);
QVL_VARIABLE(exploded);
QVL_VARIABLE(xspd);
QVL_VARIABLE(yspd);
QVL_VARIABLE(knockback_dir);
QVL_VARIABLE(knockback_time);

class ArenaWeaponsTest : public ArenaTest {
 protected:
  void SetUp() override {
    ArenaTest::SetUp();
    EnterRoom(arena::kRoomArena);
    // No wave comes: the tests place what they need away from the player at (320, 184).
    Builtin(Find(arena::kObjGame), var_alarm)[0] = -1;
  }
  static CInstance* Create(int32_t object, double x, double y) {
    const Value id = Call("instance_create_layer", {x, y, arena::kLayerInstances, object});
    return Instance_FindById(id.ToInt32());
  }
  // A charge standing still at (x, y), armed when asked.
  static CInstance* Charge(int32_t object, double x, double y, bool armed) {
    CInstance* charge = Create(object, x, y);
    Member(charge, var_move_timer) = 0;
    if (armed) Member(charge, var_active_timer) = 0;
    return charge;
  }
  // A living thing that does not move, with a 16 x 16 box from (x, y).
  static CInstance* Toucher(double x, double y) {
    CInstance* living = Create(arena::kObjLiving, x, y);
    Builtin(living, var_mask_index) = 4;  // spr_wall
    return living;
  }
  static CInstance* Enemy(double x, double y, double hp) {
    CInstance* enemy = Create(arena::kObjEnemy, x, y);
    Member(enemy, var_hp) = hp;
    Member(enemy, var_max_hp) = hp;
    Builtin(enemy, var_alarm)[0] = -1;
    return enemy;
  }
  // User Defined 0 of a charge.
  static void LightFuse(CInstance* charge) { Event_Perform(charge, charge, kEventOther, 10); }
  static double Fuse(CInstance* charge) { return Builtin(charge, var_alarm)[0].Get().Real(); }
  static bool Alive(int32_t id) { return Call("instance_exists", {id}).Bool(); }
  static int32_t Id(CInstance* instance) { return Builtin(instance, var_id).Get().ToInt32(); }
  static double Get(CInstance* i, const script::Variable& v) { return Member(i, v).Get().Real(); }
};

TEST_F(ArenaWeaponsTest, AMineArmsAfterSixtyStepsWithAClickAndThenTakesSixStepsToExplode) {
  CInstance* mine = Charge(arena::kObjMine, 80, 200, false);
  Toucher(76, 196);  // overlaps the mine from the start
  int armedAt = -1;
  for (int step = 1; step <= 60; ++step) {
    Frames(1);
    if (armedAt < 0 && Get(mine, var_active_timer) == 0) {
      armedAt = step;
      EXPECT_TRUE(Call("audio_is_playing", {arena::kSndArm}).Bool()) << "the arming click";
    } else if (armedAt < 0) {
      EXPECT_EQ(Fuse(mine), -1) << "touched while unarmed, at step " << step;
    }
  }
  EXPECT_EQ(armedAt, 60);
  // Touched on the step it armed: the fuse burns, and further touches do not restart it.
  EXPECT_EQ(Fuse(mine), 6);
  const int32_t id = Id(mine);
  int explodedAt = -1;
  for (int step = 1; step <= 8 && explodedAt < 0; ++step) {
    Frames(1);
    if (!Alive(id)) explodedAt = step;
    else EXPECT_EQ(Fuse(mine), 6 - step);
  }
  EXPECT_EQ(explodedAt, 6);
  ASSERT_EQ(Count(arena::kObjExplosion), 1);
  EXPECT_EQ(Get(Find(arena::kObjExplosion), var_damage), 1);
}

TEST_F(ArenaWeaponsTest, AnExplosionSetsOffTheChargesInItsRadiusArmedOrNot) {
  CInstance* first = Charge(arena::kObjMine, 80, 200, true);
  CInstance* second = Charge(arena::kObjMine, 130, 200, false);  // 50 away, still unarmed
  CInstance* far = Charge(arena::kObjMine, 80, 290, true);       // 90 away
  const int32_t firstId = Id(first), secondId = Id(second);
  LightFuse(first);
  int firstGone = -1, secondGone = -1;
  for (int step = 1; step <= 20; ++step) {
    Frames(1);
    if (firstGone < 0 && !Alive(firstId)) firstGone = step;
    if (secondGone < 0 && !Alive(secondId)) secondGone = step;
  }
  EXPECT_EQ(firstGone, 6);
  EXPECT_EQ(secondGone - firstGone, 6) << "the second mine's fuse started in the explosion's first step";
  EXPECT_EQ(Fuse(far), -1);
  EXPECT_EQ(Count(arena::kObjMine), 1);
}

TEST_F(ArenaWeaponsTest, ARightClickSetsOffEveryArmedC4AtOnce) {
  const int32_t kButtonRight = 2;
  // Without an armed C4 the click does nothing.
  CInstance* unarmed = Charge(arena::kObjC4, 60, 160, false);
  IO_OnMouseDown(kButtonRight, 10, 10);
  Frames(1);
  IO_OnMouseUp(kButtonRight, 10, 10);
  Frames(1);
  EXPECT_EQ(Fuse(unarmed), -1);
  Call("instance_destroy", {Id(unarmed)});
  std::vector<int32_t> ids;
  for (double y : {150.0, 230.0, 310.0}) ids.push_back(Id(Charge(arena::kObjC4, y == 230 ? 40 : 100, y, true)));
  IO_OnMouseDown(kButtonRight, 10, 10);
  Frames(1);
  IO_OnMouseUp(kButtonRight, 10, 10);
  for (int32_t id : ids) EXPECT_EQ(Fuse(Instance_FindById(id)), 6);
  Frames(5);
  for (int32_t id : ids) EXPECT_TRUE(Alive(id));
  Frames(1);
  for (int32_t id : ids) EXPECT_FALSE(Alive(id)) << "all three in the same step";
  EXPECT_EQ(Count(arena::kObjExplosionC4), 3);
  EXPECT_EQ(Get(Find(arena::kObjExplosionC4), var_damage), 2);
}

// A charge gains 1 damage per C4 blast that reaches it: a mine goes off with 2 after one, 3 after two.
TEST_F(ArenaWeaponsTest, EachC4BlastAddsOneToTheChargesItSetsOff) {
  for (int blasts : {1, 2}) {
    SCOPED_TRACE(blasts);
    CInstance* mine = Charge(arena::kObjMine, 80, 200, false);
    const int32_t mineId = Id(mine);
    for (int i = 0; i < blasts; ++i) LightFuse(Charge(arena::kObjC4, 60 + 40 * i, 180, true));
    double damage = 0;
    for (int step = 1; step <= 20 && Alive(mineId); ++step) {
      damage = Get(mine, var_damage);
      Frames(1);
    }
    EXPECT_FALSE(Alive(mineId));
    EXPECT_EQ(damage, 1 + blasts);
    // The mine's blast, beside the C4's (a kind of explosion too).
    ASSERT_EQ(Count(arena::kObjExplosion) - Count(arena::kObjExplosionC4), 1);
    CInstance* blast = nullptr;
    for (int32_t i = 0; i < Count(arena::kObjExplosion); ++i)
      if (Builtin(Find(arena::kObjExplosion, i), var_object_index).Get().Real() == arena::kObjExplosion)
        blast = Find(arena::kObjExplosion, i);
    ASSERT_NE(blast, nullptr);
    EXPECT_EQ(Get(blast, var_damage), 1 + blasts);
    Frames(20);  // the explosions go
  }
}

TEST_F(ArenaWeaponsTest, ExplosionsHurtAVulnerablePlayerAndDestroyEnemiesLeftAtZero) {
  CInstance* player = Find(arena::kObjPlayer);
  const double lives = Builtin(player, var_lives).Get().Real();
  Member(player, var_invul_time) = 30;
  Create(arena::kObjExplosion, 320, 184);
  Frames(1);
  EXPECT_EQ(Builtin(player, var_lives).Get().Real(), lives) << "invulnerable";
  Frames(20);
  Member(player, var_invul_time) = 0;
  Create(arena::kObjExplosion, 320, 184);
  Frames(1);
  EXPECT_EQ(Builtin(player, var_lives).Get().Real(), lives - 1);
  Frames(20);

  // A C4 blast takes 2: an enemy of 2 is destroyed (and leaves its money), one of 3 keeps 1.
  const int32_t dies = Id(Enemy(80, 200, 2));
  CInstance* survivor = Enemy(100, 200, 3);
  const int32_t money = Count(arena::kObjMoney);
  CInstance* blast = Create(arena::kObjExplosionC4, 90, 200);
  Member(blast, var_damage) = 2;
  Frames(1);
  EXPECT_FALSE(Alive(dies));
  EXPECT_EQ(Count(arena::kObjMoney), money + 1);
  EXPECT_EQ(Get(survivor, var_hp), 1);
  EXPECT_TRUE(Member(blast, var_exploded).Get().Bool());
}

TEST_F(ArenaWeaponsTest, AnExplosionActsOnlyInItsFirstStepAndGoesFifteenStepsLater) {
  CInstance* blast = Create(arena::kObjExplosion, 80, 200);
  const int32_t blastId = Id(blast);
  Frames(1);
  CInstance* late = Enemy(80, 200, 1);
  CInstance* mine = Charge(arena::kObjMine, 70, 200, false);  // unarmed: the enemy's touch does not count
  Frames(14);
  EXPECT_TRUE(Alive(blastId));
  EXPECT_EQ(Get(late, var_hp), 1);
  EXPECT_EQ(Fuse(mine), -1);
  Frames(1);
  EXPECT_FALSE(Alive(blastId));
}

// The charge's slide: 29/30 of 8 pixels in its first step, one thirtieth of 8 less each step after;
// against a wall it stops flush on that axis and keeps sliding on the other.
TEST_F(ArenaWeaponsTest, ASlidingChargeStopsFlushAgainstAWallAndSlidesAlongIt) {
  CInstance* charge = Create(arena::kObjExplosive, 100, 200);
  Builtin(charge, var_direction) = 0;
  Frames(1);
  EXPECT_NEAR(Builtin(charge, var_x).Get().Real(), 100 + 29.0 / 30 * 8, 1e-4);
  Frames(40);
  EXPECT_NEAR(Builtin(charge, var_x).Get().Real(), 100 + 8.0 / 30 * (29 * 30 / 2), 1e-4) << "116 pixels in all";
  Call("instance_destroy", {Id(charge)});

  // Up and left into the border wall (x < 16): the charge's 8 x 8 box ends flush at x = 16.
  charge = Create(arena::kObjExplosive, 30, 200);
  Builtin(charge, var_direction) = 135;
  Frames(30);
  EXPECT_EQ(Builtin(charge, var_x).Get().Real(), 20) << "its left edge on the wall";
  EXPECT_LT(Builtin(charge, var_y).Get().Real(), 200 - 50) << "still sliding upwards";

  // A charge inside a wall with no speed on an axis: the step ends and it stays.
  CInstance* stuck = Charge(arena::kObjExplosive, 8.5, 200, false);
  Frames(1);
  EXPECT_EQ(Builtin(stuck, var_x).Get().Real(), 8);
  EXPECT_EQ(Builtin(stuck, var_y).Get().Real(), 200);
}

// The shockwave's first step, performed on its own: every enemy and charge within 64 pixels is sent
// away from its centre (direction 0 on the centre itself); nothing of a charge but its direction and
// slide is touched; later steps do nothing.
TEST_F(ArenaWeaponsTest, TheShockwavePushesEnemiesAndChargesAwayFromItsCentreOnce) {
  CInstance* onSpot = Enemy(100, 200, 1);
  CInstance* above = Enemy(100, 160, 1);
  CInstance* sliding = Create(arena::kObjExplosive, 60, 200);
  Builtin(sliding, var_direction) = 0;
  Member(sliding, var_move_timer) = 12;  // halfway through its slide to the right
  CInstance* burning = Charge(arena::kObjMine, 140, 200, false);
  Builtin(burning, var_alarm)[0] = 4;
  Member(burning, var_active_timer) = 58;
  CInstance* shockwave = Create(arena::kObjShockwave, 100, 200);
  Event_Perform(shockwave, shockwave, kEventStep, 0);
  EXPECT_EQ(Get(onSpot, var_knockback_dir), 0);
  EXPECT_EQ(Get(onSpot, var_knockback_time), 30);
  EXPECT_EQ(Get(above, var_knockback_dir), 90);
  EXPECT_EQ(Builtin(sliding, var_direction).Get().Real(), 180);
  EXPECT_EQ(Get(sliding, var_move_timer), 30);
  EXPECT_EQ(Builtin(burning, var_direction).Get().Real(), 0);
  EXPECT_EQ(Fuse(burning), 4) << "the fuse keeps burning";
  EXPECT_EQ(Get(burning, var_active_timer), 58);
  EXPECT_EQ(Builtin(shockwave, var_alarm)[0].Get().Real(), 15);

  CInstance* late = Enemy(110, 200, 1);
  Event_Perform(shockwave, shockwave, kEventStep, 0);
  EXPECT_EQ(Get(late, var_knockback_time), 0) << "the shockwave acts once";

  // The redirected charge slides at full speed again: 29/30 of 8 pixels to the left in its next step.
  Event_Perform(sliding, sliding, kEventStep, 0);
  EXPECT_NEAR(Builtin(sliding, var_x).Get().Real(), 60 - 29.0 / 30 * 8, 1e-4);
}

// What a draw event sent to the vertex builder: per batch, the box around its vertices and the
// colour of its first vertex (ABGR, alpha in the top byte).
struct Drawn {
  int32_t format;
  uint32_t colour;
  float left, top, right, bottom;
  std::vector<std::pair<float, float>> points;
};
std::vector<Drawn> Record(CInstance* instance, int32_t type, int32_t subtype) {
  VertexRecorder recorder;
  VertexBuilder_Flush();
  VertexBuilder_SetSink(&recorder);
  Event_Perform(instance, instance, type, subtype);
  VertexBuilder_Flush();
  VertexBuilder_SetSink(nullptr);
  std::vector<Drawn> out;
  for (const VertexRecorder::Record& r : recorder.records) {
    Drawn d{r.format, 0, 1e9f, 1e9f, -1e9f, -1e9f, {}};
    for (uint32_t i = 0; i < r.vertexCount; ++i) {
      const uint8_t* b = r.bytes.data() + size_t(i) * r.stride;
      float xy[2];
      uint32_t colour;
      // Coloured vertices: x, y, z, colour; textured ones: u, v, colour, x, y, z.
      std::memcpy(xy, b + (r.format == kVertexFormatColour ? 0 : 12), 8);
      std::memcpy(&colour, b + (r.format == kVertexFormatColour ? 12 : 8), 4);
      if (i == 0) d.colour = colour;
      d.points.emplace_back(xy[0], xy[1]);
      d.left = std::min(d.left, xy[0]);
      d.right = std::max(d.right, xy[0]);
      d.top = std::min(d.top, xy[1]);
      d.bottom = std::max(d.bottom, xy[1]);
    }
    if (r.vertexCount > 0) out.push_back(d);
  }
  return out;
}

TEST_F(ArenaWeaponsTest, ASparkleRisesNineStepsStandsInTheTenthAndFallsWhileDrifting) {
  for (double xspd : {0.0, 3.0, -5.0}) {
    CInstance* sparkle = Create(arena::kObjSparkle, 300, 200);
    EXPECT_EQ(Get(sparkle, var_yspd), -5);
    Member(sparkle, var_xspd) = xspd;
    double y = 200, yspd = -5;
    for (int step = 1; step <= 40; ++step) {
      Event_Perform(sparkle, sparkle, kEventStep, 0);
      yspd += 0.5;
      y += yspd;
      EXPECT_EQ(Builtin(sparkle, var_y).Get().Real(), y) << step;
      EXPECT_EQ(Builtin(sparkle, var_x).Get().Real(), 300 + xspd * step) << step;
    }
    EXPECT_EQ(y, 200 + 0.5 * 40 * 41 / 2 - 5 * 40) << "far below the room, and still there";
  }
  // The drift is a whole number from -5 to 5, each of them taken.
  std::vector<int> seen(11, 0);
  for (int i = 0; i < 500; ++i) {
    const double xspd = Get(Create(arena::kObjSparkle, 300, 200), var_xspd);
    ASSERT_EQ(xspd, std::floor(xspd));
    ASSERT_TRUE(xspd >= -5 && xspd <= 5) << xspd;
    ++seen[size_t(xspd + 5)];
  }
  for (int n : seen) EXPECT_GT(n, 0);
}

TEST_F(ArenaWeaponsTest, TheTransitionCoversTheRoomWithBlackFadingByAFifteenthAStep) {
  CInstance* cover = Create(arena::kObjGameTransition, 0, 0);
  EXPECT_EQ(Builtin(cover, var_alarm)[0].Get().Real(), 15);
  for (double left : {15.0, 9.0, 1.0}) {
    Builtin(cover, var_alarm)[0] = left;
    const std::vector<Drawn> drawn = Record(cover, kEventDraw, 64);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].colour & 0xFFFFFF, 0u);
    EXPECT_NEAR(double(drawn[0].colour >> 24), 255 * left / 15, 1) << left;
    EXPECT_EQ(drawn[0].left, -160);
    EXPECT_EQ(drawn[0].top, -160);
    EXPECT_NEAR(drawn[0].right, 640 + 160, 1.5);  // the filled rectangle takes in its last pixel
    EXPECT_NEAR(drawn[0].bottom, 360 + 160, 1.5);
    EXPECT_EQ(Call("draw_get_alpha").Real(), 1) << "opaque again after the cover";
  }
  const int32_t id = Id(cover);
  Builtin(cover, var_alarm)[0] = 15;
  Frames(14);
  EXPECT_TRUE(Alive(id));
  Frames(1);
  EXPECT_FALSE(Alive(id));
}

TEST_F(ArenaWeaponsTest, TheEffectsGoAfterTheirSteps) {
  for (const auto& [object, steps] : {std::pair{arena::kObjTpEffect, 12}, {arena::kObjEnemyDie, 16}}) {
    const int32_t first = Id(Create(object, 100, 200)), second = Id(Create(object, 120, 200));
    Frames(steps - 1);
    EXPECT_TRUE(Alive(first) && Alive(second)) << object;
    Frames(1);
    EXPECT_FALSE(Alive(first) || Alive(second)) << object;
  }
}

// The title screen: frames of its animation every 20 steps, the picture revealed k x 640 wide from
// t = 80, the black cover from t = 130, and the arena exactly 180 steps after the title was made,
// whatever keys and buttons are pressed; the sparkles stay in the title room.
TEST_F(ArenaWeaponsTest, TheTitleRevealsFadesAndMovesOnAfterExactlyOneHundredAndEightySteps) {
  EnterRoom(1);
  ASSERT_EQ(Builtin(GC_GetGlobalObject(), var_room).Get().Real(), 1);
  CInstance* title = Find(arena::kObjTitle);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(Builtin(title, var_alarm)[0].Get().Real(), 180);
  EXPECT_TRUE(Call("audio_is_playing", {arena::kSndTitle}).Bool());

  // The picture's corners are the only ones on y = 352 (the animation's frames cover the room).
  const auto pictureWidth = [&](double t) {
    Builtin(title, var_alarm)[0] = 180 - t;
    double width = 0;
    for (const Drawn& d : Record(title, kEventDraw, 0))
      for (const auto& [px, py] : d.points)
        if (py == 352) width = std::max(width, double(px));
    return width;
  };
  EXPECT_EQ(pictureWidth(80), 0);
  EXPECT_EQ(pictureWidth(105), 320) << "the left half";
  EXPECT_EQ(pictureWidth(130), 640);
  EXPECT_EQ(pictureWidth(170), 640);
  const auto coverAlpha = [&](double t) {
    Builtin(title, var_alarm)[0] = 180 - t;
    for (const Drawn& d : Record(title, kEventDraw, 0))
      if ((d.colour & 0xFFFFFF) == 0) return double(d.colour >> 24);
    return -1.0;
  };
  EXPECT_EQ(coverAlpha(130), -1);
  EXPECT_NEAR(coverAlpha(150), 255 * 0.5, 1);
  EXPECT_EQ(coverAlpha(175), 255) << "clamped";
  EXPECT_EQ(Call("draw_get_alpha").Real(), 1);
  Builtin(title, var_alarm)[0] = 180;

  int sparklesAt130 = -1;
  for (int step = 1; step <= 179; ++step) {
    if (step % 7 == 0) {
      IO_OnKeyDown(32, false);
      IO_OnMouseDown(1, 10, 10);
    }
    Frames(1);
    IO_OnKeyUp(32);
    IO_OnMouseUp(1, 10, 10);
    if (step == 80) {
      EXPECT_EQ(Count(arena::kObjSparkle), 0);
    }
    if (step == 130) sparklesAt130 = Count(arena::kObjSparkle);
  }
  EXPECT_EQ(sparklesAt130, 49);
  EXPECT_EQ(Count(arena::kObjSparkle), 49);
  EXPECT_EQ(Builtin(GC_GetGlobalObject(), var_room).Get().Real(), 1) << "still the title after 179 steps";
  Frames(1);
  EXPECT_EQ(Builtin(GC_GetGlobalObject(), var_room).Get().Real(), arena::kRoomArena);
  EXPECT_EQ(Count(arena::kObjSparkle), 0);
}

// The HUD's slots: sprite 15's frames at x = 4, 36 and 68 on y = 318, the selected one white and the
// others grey; '3' lights the third in the frame it is pressed. The shockwave icon's shader gets
// the share of the recharge still to run.
TEST_F(ArenaWeaponsTest, TheHudLightsTheSelectedSlotAndGreysTheRechargingShockwave) {
  CInstance* hud = Find(arena::kObjHud);
  CInstance* player = Find(arena::kObjPlayer);
  ASSERT_NE(hud, nullptr);
  // The colours of the vertices at the slots' top left corners (sprite 15's origin is at its top left).
  const auto slotColours = [&]() {
    std::vector<uint32_t> colours;
    VertexRecorder recorder;
    VertexBuilder_Flush();
    VertexBuilder_SetSink(&recorder);
    Event_Perform(hud, hud, kEventDraw, 64);
    VertexBuilder_Flush();
    VertexBuilder_SetSink(nullptr);
    for (const VertexRecorder::Record& r : recorder.records)
      for (uint32_t i = 0; i < r.vertexCount && !r.frozen; ++i) {  // the texts' frozen buffers carry no bytes
        const uint8_t* b = r.bytes.data() + size_t(i) * r.stride;
        if (r.format == kVertexFormatColour) continue;
        float xy[2];
        uint32_t colour;
        std::memcpy(xy, b + 12, 8);
        std::memcpy(&colour, b + 8, 4);
        for (int k = 0; k < 3; ++k)
          if (xy[0] == 4 + 32 * k && xy[1] == 318) {
            if (colours.size() < size_t(k + 1)) colours.resize(size_t(k + 1), 0);
            colours[size_t(k)] = colour & 0xFFFFFF;
          }
      }
    return colours;
  };
  EXPECT_EQ(slotColours(), (std::vector<uint32_t>{0xFFFFFF, 0x808080, 0x808080}));
  IO_OnKeyDown(51, false);  // '3'
  Frames(1);
  IO_OnKeyUp(51);
  EXPECT_EQ(Member(player, var_selected).Get().Real(), 3);
  EXPECT_EQ(slotColours(), (std::vector<uint32_t>{0x808080, 0x808080, 0xFFFFFF}));

  // "amount" where the recharge shader's constant buffers keep it.
  const auto amount = [&](double cooldown) {
    Member(player, var_shockwave_cooldown) = cooldown;
    Event_Perform(hud, hud, kEventDraw, 64);
    const ShaderEntry* entry = Shader_Get(arena::kShdRecharge);
    const ShaderProgram* program = entry != nullptr ? ShaderProgram_Get(entry->program) : nullptr;
    float value = -1;
    if (program != nullptr)
      for (const ShaderProgram::Uniform& u : program->uniforms)
        if (u.name == "amount") std::memcpy(&value, program->constantBuffers[u.buffer].copy.data() + u.offset, 4);
    return value;
  };
  EXPECT_EQ(amount(120), 1.0f);
  EXPECT_EQ(amount(60), 0.5f);
  EXPECT_EQ(amount(0), 0.0f);
}

}  // namespace weapons_test
}  // namespace
