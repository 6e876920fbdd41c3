// Particle systems on a seeded generator: the birth draws in their order, ranges whose maximum is below
// the minimum, region shapes and distributions, negative numbers, colour modes, gradients and the
// alpha curve, gravity and wiggles, death and step spawns with the live-particle cap, room changes,
// systems made from packed PSEM and PSYS chunks (and damaged ones refused), shape-texture quads, the
// builtins' messages through compiled scripts and the preset effects at several game speeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "anim/Particle_Effects.h"
#include "anim/Particle_Function.h"
#include "anim/Particle_Main.h"
#include "app/Run_Main.h"
#include "app/room_fixture.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Function_Struct.h"
#include "core/Random.h"
#include "core/Timing.h"
#include "core/capture_console.h"
#include "data/GameData_Header.h"
#include "data/GameData_Image.h"
#include "datapack/FormWriter.h"
#include "draw/Draw_Colour.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "room/Room_Layers.h"
#include "script/Script.h"

namespace {
namespace particle_system_test {

using script::Value;
using testing_core::ErrorOf;

QVL_FUNCTION(part_particles_create);
QVL_FUNCTION(part_emitter_stream);
QVL_FUNCTION(part_system_create);
QVL_FUNCTION(part_type_create);
// The two spellings are separate builtins, so both are declared and both are called by the message
// test.
QVL_FUNCTION(part_type_colour_rgb);
QVL_FUNCTION(part_type_color_rgb);
QVL_FUNCTION(part_particles_count);
QVL_FUNCTION(particle_get_info);
QVL_FUNCTION(part_system_layer);
QVL_FUNCTION(part_system_get_layer);
QVL_FUNCTION(part_system_create_layer);
QVL_VARIABLE(name);
QVL_VARIABLE(emitters);
QVL_VARIABLE(parttype);
QVL_VARIABLE(color1);
QVL_VARIABLE(alpha1);
QVL_VARIABLE(oldtonew);
QVL_VARIABLE(mode);

// call(k, a, b, c, d, e): one particle builtin (see the table).
QVL_SCRIPT(particle_call) {
  QVL_FRAME;
  const int32_t k = int32_t(script::Arg(argc, argv, 0).Real());
  // Argument 0 is k, so A(0) is the script's second argument. Builtin passes two values after k,
  // which is why the cases below use A(0) and A(1) and no more.
  auto A = [&](int32_t i) { return script::Arg(argc, argv, i + 1); };
  switch (k) {
    // The second value is the particle type and lands in the fourth parameter, after a fixed
    // position of (0, 0); the count is fixed at 1.
    case 0: return script::Return(result, script::Call(self, other, fn_part_particles_create, A(0), 0.0, 0.0, A(1), 1.0));
    case 1: return script::Return(result, script::Call(self, other, fn_part_emitter_stream, A(0), A(1), 0.0, 1.0));
    case 2: return script::Return(result, script::Call(self, other, fn_part_system_create));
    case 3: return script::Return(result, script::Call(self, other, fn_part_system_create, A(0)));
    case 4: return script::Return(result, script::Call(self, other, fn_part_type_create));
    case 5:
      // The numbers are minimum and maximum pairs for red, green and blue. Red is 255 to 255 and
      // the others 0 to 0, so the colour does not depend on chance.
      return script::Return(result, script::Call(self, other, fn_part_type_colour_rgb, A(0), 255.0, 255.0, 0.0, 0.0, 0.0, 0.0));
    case 6:
      return script::Return(result, script::Call(self, other, fn_part_type_color_rgb, A(0), 255.0, 255.0, 0.0, 0.0, 0.0, 0.0));
    case 7: return script::Return(result, script::Call(self, other, fn_part_particles_count, A(0)));
    case 8: return script::Return(result, script::Call(self, other, fn_particle_get_info, A(0)));
    case 9: return script::Return(result, script::Call(self, other, fn_part_system_layer, A(0), A(1)));
    case 10: return script::Return(result, script::Call(self, other, fn_part_system_get_layer, A(0)));
    case 11: return script::Return(result, script::Call(self, other, fn_part_system_create_layer, A(0)));
  }
  return script::Return(result, Value::Undefined());
}

// get(o, k, i): member k of o (i >= 0: element i of the member).
QVL_SCRIPT(particle_get) {
  QVL_FRAME;
  const Value o = script::Arg(argc, argv, 0);
  const int32_t k = int32_t(script::Arg(argc, argv, 1).Real());
  const int32_t i = int32_t(script::Arg(argc, argv, 2).Real());
  Value v = Value::Undefined();
  switch (k) {
    case 0: v = script::Target(o, var_name); break;
    case 1: v = script::Target(o, var_emitters); break;
    case 2: v = script::Target(o, var_parttype); break;
    case 3: v = script::Target(o, var_color1); break;
    case 4: v = script::Target(o, var_alpha1); break;
    case 5: v = script::Target(o, var_oldtonew); break;
    case 6: v = script::Target(o, var_mode); break;
  }
  // The element takes the place of the member just read, so i may be given only when that member
  // is an array. For a system without emitters the member is the number 0 and has to be read
  // whole.
  if (i >= 0) v = Value(script::At(v, i));
  return script::Return(result, v);
}

Value Run(CompiledFunction f, std::vector<Value> args) {
  std::vector<RValue*> pointers;
  for (Value& a : args) pointers.push_back(a.Raw());
  Value result = Value::Undefined();
  f(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), pointers.data());
  return result;
}
// Values left out are passed as the number 0, and cases that take fewer arguments ignore them.
Value Builtin(int32_t k, Value a = Value(0.0), Value b = Value(0.0)) {
  return Run(qvl_Script_particle_call, {Value(double(k)), a, b});
}
Value Member(const Value& o, int32_t k, int32_t i = -1) {
  return Run(qvl_Script_particle_get, {o, Value(double(k)), Value(double(i))});
}

// A second-generation header, then the registrar, before any test binds the builtin names.
class ParticleRegistration : public testing::Environment {
 public:
  // Builds a small game image in memory that holds little more than a header and loads that
  // header. The functions are registered while it is in force, and it is reset afterwards so that
  // the tests start without it.
  void SetUp() override {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.version = 17;
    header.gameName = "particles";
    datapack::WriteHeader(form.Add("GEN8"), header);
    form.AddStrings();
    std::vector<uint8_t> image = form.Build();
    uint32_t size = 0;
    uint8_t* gen8 = testing_objects::ChunkAt(image, "GEN8", &size);
    ASSERT_TRUE(GEN8_Load(gen8, size, GameDataImage{image.data(), image.size()}));
    InitStructFunctions();
    InitParticleFunctions();
    GameData_ResetHeader();
  }
};
// GoogleTest takes ownership of the environment and runs its SetUp once before the first test of
// the program. The variable is never read; it exists so that its initialiser runs at startup.
[[maybe_unused]] testing::Environment* const kRegistration = testing::AddGlobalTestEnvironment(new ParticleRegistration);

// Repeats how a birth draws from a range. An empty or reversed range returns the minimum without
// using the generator, so Draw(30, 30) does not shift the draws that follow it.
double Draw(double min, double max) { return max - min > 0 ? Random_Random(1.0) * (max - min) + min : min; }

// The rate source set in the fixture is a lambda without captures, so the value it reads has to
// live outside the fixture. It outlasts each test, so a test that changes it must put 30 back.
int32_t g_fps = 30;

// Adds the particle system to the room fixture and captures the debug console in debug_, where the
// tests look for messages. The base is set up first and torn down last.
class ParticleTest : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    Particle_Install();
    Particle_Startup();
    Effect_SetFpsSource([] { return g_fps; });
    saved_ = DebugConsole;
    DebugConsole = &debug_;
  }
  void TearDown() override {
    // debug_ is a member and dies with the fixture, so the old console must be back before that or
    // DebugConsole would point at a destroyed object.
    DebugConsole = saved_;
    Particle_Startup();
    // Packed systems are freed here too, so they do not reach the next test when
    // SystemsFromPackedAssets stops early at a failed assertion.
    ParticleAsset_FreeAll();
    RoomTest::TearDown();
  }
  // Two rooms of layers: rm_a with "front" (depth 10), rm_b with "other" and "front" (depth 20).
  void StartRooms() {
    datapack::RoomInfo a = Room("rm_a"), b = Room("rm_b");
    for (datapack::RoomInfo* r : {&a, &b}) r->format = 2;
    datapack::RoomLayerInfo front;
    front.name = "front";
    front.id = 1;
    front.type = 3;
    front.depth = 10;
    a.layers = {front};
    // The copy is taken while front still describes rm_a's layer, and its name, id and depth are
    // then replaced. After that front gets depth 20 for rm_b, keeping the name and id it has in
    // rm_a.
    datapack::RoomLayerInfo other = front;
    other.name = "other";
    other.id = 2;
    other.depth = 5;
    front.depth = 20;
    b.layers = {other, front};
    ASSERT_TRUE(Load({Object("obj_p")}, {a, b}, {0, 1}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
    ASSERT_NE(Run_Room, nullptr);
  }
  // A persistent system without a room, emitter 0 with a region, and a type.
  void Basic(int32_t* system, int32_t* emitter, int32_t* type) {
    LoadHeaderOnly();
    *system = ParticleSystem_CreateOnLayer(-1, true);
    ASSERT_GE(*system, 0);
    *emitter = ParticleEmitter_Create(*system);
    *type = ParticleType_Create();
  }
  // No room is started here, only loaded. A failed ASSERT in a helper like this one leaves the
  // helper and not the test that called it.
  void LoadHeaderOnly() { ASSERT_TRUE(Load({Object("obj_p")}, {Room("rm_a")}, {0})); }
  // Returns the live list, so a later call sees births and deaths. A reference to one particle may
  // go stale once particles are added or removed. Particles made without an emitter are found at
  // index 0 too.
  static std::vector<CParticle>& Particles(int32_t system, int32_t emitter = 0) {
    return ParticleSystem_Get(system)->emitters[size_t(emitter)]->particles;
  }

  testing_core::CaptureConsole debug_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(ParticleTest, BirthDrawsComeInTheirOrder) {
  int32_t s, e, t;
  Basic(&s, &e, &t);
  ParticleType_SetSpeed(t, 1, 3, 0, 0);
  ParticleType_SetDirection(t, 10, 20, 0, 0);
  ParticleType_SetOrientation(t, 0, 90, 0, 0, false);
  ParticleType_SetLife(t, 10, 20);
  ParticleType_SetSize(t, 0.5f, 1.5f, 0, 0);
  ParticleType_SetColourRGB(t, 0, 255, 10, 20, 30, 30);
  ParticleType_SetSprite(t, -1, true, false, true);
  // The generator is seeded alike before the birth and before the replay below. One draw more, one
  // fewer or two swapped in the birth code would shift the expected values after that point.
  Random_SetSeed(42);
  ParticleSystem_CreateParticles(s, 5, 6, t, 1);
  Random_SetSeed(42);
  // Declarators in one declaration are evaluated from left to right, so the draws happen in the
  // order written. Function arguments would not give that guarantee.
  const float speed = float(Draw(1, 3)), dir = float(Draw(10, 20)), orient = float(Draw(0, 90));
  const int32_t life = int32_t(Draw(10, 20));
  // Blue has the range 30 to 30 and uses no draw, so the size takes the number that comes right
  // after green's.
  const int32_t r = int32_t(Draw(0, 255)), g = int32_t(Draw(10, 20)), b = int32_t(Draw(30, 30));
  const float size = float(Draw(0.5, 1.5));
  const int32_t frame = Random_IRandom(10000), seed = Random_IRandom(100000);
  const CParticle& p = Particles(s)[0];
  EXPECT_EQ(p.speed, speed);
  EXPECT_EQ(p.direction, dir);
  EXPECT_EQ(p.orientation, orient);
  EXPECT_EQ(p.lifetime, life);
  // Red sits in the lowest byte and blue in the third, which is why pure red reads 0x0000FF
  // throughout these tests.
  EXPECT_EQ(p.colour, uint32_t(b << 16 | g << 8 | r));
  EXPECT_EQ(p.size, size);
  EXPECT_EQ(p.startFrame, frame);
  EXPECT_EQ(p.seed, seed);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.yprevious, 6);
  EXPECT_EQ(p.alpha, 1);
}

TEST_F(ParticleTest, AMaximumBelowItsMinimumAlwaysGivesTheMinimum) {
  int32_t s, e, t;
  Basic(&s, &e, &t);
  ParticleType_SetSpeed(t, 5, 2, 0, 0);
  ParticleType_SetDirection(t, 90, 45, 0, 0);
  ParticleType_SetOrientation(t, 30, 10, 0, 0, false);
  ParticleType_SetLife(t, 40, 7);
  ParticleType_SetSize(t, 2, 1, 0, 0);
  // Speed 5 to 2 has the width -3. A draw scaled by that width would spread between 2 and 5, and
  // over twenty particles that would show.
  ParticleSystem_CreateParticles(s, 0, 0, t, 20);
  for (const CParticle& p : Particles(s)) {
    EXPECT_EQ(p.speed, 5);
    EXPECT_EQ(p.direction, 90);
    EXPECT_EQ(p.orientation, 30);
    EXPECT_EQ(p.lifetime, 40);
    EXPECT_EQ(p.size, 2);
  }
}

TEST_F(ParticleTest, RegionsGiveExactBurstCountsInsideTheirShape) {
  int32_t s, e, t;
  Basic(&s, &e, &t);
  Random_SetSeed(3);
  for (int32_t shape = 0; shape <= 3; ++shape)
    for (int32_t dist = 0; dist <= 2; ++dist) {
      ParticleSystem_ClearParticles(s);
      // The bounds go in as x from 100 to 200 and y from 50 to 90. The loop below maps them to c
      // and d between 0 and 1, so one set of checks serves a region that is not square.
      ParticleEmitter_SetRegion(s, e, 100, 200, 50, 90, shape, dist);
      ParticleSystem_Emit(s, e, t, 400);
      SCOPED_TRACE("shape " + std::to_string(shape) + " distribution " + std::to_string(dist));
      ASSERT_EQ(Particles(s).size(), 400u);
      for (const CParticle& p : Particles(s)) {
        const double c = (p.x - 100) / 100.0, d = (p.y - 50) / 40.0;
        ASSERT_GE(c, 0);
        ASSERT_LE(c, 1);
        ASSERT_GE(d, 0);
        ASSERT_LE(d, 1);
        // The ellipse touches the sides of the region, so in unit terms it is a circle of radius
        // 0.5, whose square is 0.25. The small margin allows for float rounding.
        if (shape == 1) {
          ASSERT_LE((c - 0.5) * (c - 0.5) + (d - 0.5) * (d - 0.5), 0.25 + 1e-5);
        }
        if (shape == 2) {
          // The diamond has its corners at the middles of the sides, where one distance is 0.5 and
          // the other 0.
          ASSERT_LE(std::fabs(c - 0.5) + std::fabs(d - 0.5), 0.5 + 1e-5);
        }
        if (shape == 3) {
          // The line runs from the corner (100, 50) to (200, 90), so c and d advance together.
          ASSERT_NEAR(c, d, 1e-4);
        }
      }
    }
  // Gaussian crowds at the middle, inverse gaussian at both ends of a line.
  auto spread = [&](int32_t shape, int32_t dist) {
    // Gives the mean distance of x from the middle over 2000 particles. An even spread over
    // distances 0 to 0.5 averages 0.25; less means crowding at the middle and more means crowding
    // at the ends.
    ParticleSystem_ClearParticles(s);
    ParticleEmitter_SetRegion(s, e, 0, 1, 0, 1, shape, dist);
    ParticleSystem_Emit(s, e, t, 2000);
    double sum = 0;
    for (const CParticle& p : Particles(s)) sum += std::fabs(p.x - 0.5);
    return sum / 2000;
  };
  EXPECT_LT(spread(0, 1), 0.15);
  EXPECT_GT(spread(3, 2), 0.35);
  EXPECT_NEAR(spread(0, 0), 0.25, 0.03);
  // A region of zero width emits along its line.
  ParticleSystem_ClearParticles(s);
  // The shape is the ellipse, which has no area here, and the burst must still deliver its exact
  // count.
  ParticleEmitter_SetRegion(s, e, 7, 7, 0, 10, 1, 0);
  ParticleSystem_Emit(s, e, t, 10);
  EXPECT_EQ(Particles(s).size(), 10u);
}

TEST_F(ParticleTest, NegativeNumbersEmitOnceInN) {
  int32_t s, e, t;
  Basic(&s, &e, &t);
  // With this lifetime nothing dies within the 4000 steps, so the number of particles equals the
  // number of births.
  ParticleType_SetLife(t, 100000, 100000);
  ParticleEmitter_SetStream(s, e, t, -4);
  Random_SetSeed(9);
  for (int k = 0; k < 4000; ++k) ParticleSystem_Update(s);
  // One chance in four over 4000 steps gives about 1000 births with a standard deviation near 27,
  // so the limits of 150 either way are wide.
  EXPECT_GT(ParticleSystem_CountParticles(s), 850);
  EXPECT_LT(ParticleSystem_CountParticles(s), 1150);
  ParticleSystem_ClearParticles(s);
  // The smallest number is once in 2^31, without overflowing.
  ParticleEmitter_SetStream(s, e, t, INT32_MIN);
  ParticleType_SetDeath(t, INT32_MIN, t);
  for (int k = 0; k < 100; ++k) ParticleSystem_Emit(s, e, t, INT32_MIN);
  for (int k = 0; k < 100; ++k) ParticleSystem_Update(s);
  // Two hundred chances of one in 2^31 make even a single birth very unlikely.
  EXPECT_LE(ParticleSystem_CountParticles(s), 1);
}

TEST_F(ParticleTest, ColourModesAtBirthGradientsAndTheAlphaCurve) {
  int32_t s, e, t;
  Basic(&s, &e, &t);
  ParticleType_SetColourRGB(t, 255, 255, 0, 0, 0, 0);
  ParticleSystem_CreateParticles(s, 0, 0, t, 1);
  // The newest particle is read with back() because earlier ones stay in the list, and each setter
  // switches the type to its own colour mode for the next birth.
  EXPECT_EQ(Particles(s).back().colour, 0x0000FFu);
  ParticleType_SetColourHSV(t, 40, 40, 300, 300, 200, 200);  // saturation clamped to 255
  ParticleSystem_CreateParticles(s, 0, 0, t, 1);
  EXPECT_EQ(Particles(s).back().colour, ColourHSV(40, 255, 200).ToRGB());
  ParticleType_SetColourMix(t, 0x000000, 0x0000FF);
  ParticleSystem_CreateParticles(s, 0, 0, t, 1);
  // The two colours differ in red alone, so any mix leaves the green and blue bytes at zero while
  // the red byte is left to chance.
  EXPECT_EQ(Particles(s).back().colour & 0xFFFF00u, 0u);
  ParticleSystem_ClearParticles(s);

  ParticleType_SetLife(t, 10, 10);
  ParticleType_SetColour3(t, 0x0000FF, 0x00FF00, 0xFF0000);
  ParticleType_SetAlpha3(t, 1, 0.5f, 0);
  ParticleSystem_CreateParticles(s, 0, 0, t, 1);
  EXPECT_EQ(Particles(s)[0].colour, 0x0000FFu);
  for (int k = 0; k < 5; ++k) ParticleSystem_Update(s);
  // Age 5 of 10 is the middle of the life, where the three-colour gradient stands exactly on its
  // second colour and second alpha.
  EXPECT_EQ(Particles(s)[0].colour, 0x00FF00u);
  EXPECT_FLOAT_EQ(Particles(s)[0].alpha, 0.5f);
  for (int k = 0; k < 2; ++k) ParticleSystem_Update(s);
  // Age 7 of 10 is 0.7, which lies (0.7 - 0.5) * 2 = 0.4 into the second half. Alpha falls from
  // 0.5 to 0 over that half, so it is 0.5 * 0.6 = 0.3.
  EXPECT_EQ(Particles(s)[0].colour, Colour_Merge(0x00FF00, 0xFF0000, 0.4f));
  EXPECT_FLOAT_EQ(Particles(s)[0].alpha, 0.3f);
  // The type is changed while the particle lives, and its next step already uses the new gradient.
  // Two colours span the whole life, so age 8 of 10 gives 0.8.
  ParticleType_SetColour2(t, 0x000000, 0x0000FF);
  for (int k = 0; k < 1; ++k) ParticleSystem_Update(s);
  EXPECT_EQ(Particles(s)[0].colour, Colour_Merge(0x000000, 0x0000FF, 0.8f));
  ParticleSystem_Update(s);
  ParticleSystem_Update(s);
  EXPECT_EQ(ParticleSystem_CountParticles(s), 0);  // age 10 reaches the lifetime
}

TEST_F(ParticleTest, GravityAndWiggles) {
  int32_t s, e, t;
  Basic(&s, &e, &t);
  // Gravity -1 toward 0 on speed 1 toward 0: no velocity left, the direction kept.
  ParticleType_SetSpeed(t, 1, 1, 0, 0);
  ParticleType_SetGravity(t, -1, 0);
  ParticleSystem_CreateParticles(s, 10, 10, t, 1);
  ParticleSystem_Update(s);
  EXPECT_EQ(Particles(s)[0].speed, 0);
  // A velocity of zero has no direction of its own, so the old one must be kept for a later step
  // to build on.
  EXPECT_EQ(Particles(s)[0].direction, 0);
  EXPECT_EQ(Particles(s)[0].x, 10);
  ParticleSystem_ClearParticles(s);
  // From rest, gravity 1 downward: direction 270, speed 1, one pixel down.
  ParticleType_SetSpeed(t, 0, 0, 0, 0);
  ParticleType_SetGravity(t, 1, 270);
  ParticleSystem_CreateParticles(s, 10, 10, t, 1);
  ParticleSystem_Update(s);
  EXPECT_FLOAT_EQ(Particles(s)[0].direction, 270);
  EXPECT_FLOAT_EQ(Particles(s)[0].speed, 1);
  // Screen y grows downward, so direction 270 adds to y: 10 becomes 11.
  EXPECT_NEAR(Particles(s)[0].y, 11, 1e-5);
  ParticleSystem_ClearParticles(s);
  // Speed and direction wiggles are triangle waves of age and seed.
  ParticleType_SetGravity(t, 0, 270);
  ParticleType_SetSpeed(t, 2, 2, 0, 1);
  ParticleType_SetDirection(t, 0, 0, 0, 30);
  ParticleSystem_CreateParticles(s, 0, 0, t, 1);
  // The seed is drawn at birth and shifts the waves of this particle, so the expected path has to
  // be worked out from it.
  const int32_t seed = Particles(s)[0].seed;
  // Folds a ramp from 0 to 4 into a triangle between -1 and 1: 0 gives -1, 1 gives 0, 2 gives 1
  // and 3 gives 0 again.
  auto fold = [](float w) { return (w > 2 ? 4 - w : w) - 1; };
  float x = 0, y = 0;
  // Thirty steps are longer than the 24-step direction wave and the 20-step speed wave, so both
  // wrap around within the loop.
  for (int32_t age = 1; age <= 30; ++age) {
    ParticleSystem_Update(s);
    // When age + 3 * seed leaves 12 on division by 24, the ramp is 2 and the wave 1, so the
    // direction is 30 degrees. When age + 4 * seed leaves 5 on division by 20, the speed wave is 0
    // and the speed stays 2.
    const float wd = fold(float((age + 3 * seed) % 24) / 6.0f), ws = fold(float((age + 4 * seed) % 20) / 5.0f);
    const double m = double(0 + wd * 30) * 3.14159265358979323846 / 180, sp = 2 + ws * 1;
    x += float(std::cos(m) * sp);
    // Angles turn counterclockwise while screen y grows downward, hence the minus sign.
    y -= float(std::sin(m) * sp);
    ASSERT_NEAR(Particles(s)[0].x, x, 1e-3) << age;
    ASSERT_NEAR(Particles(s)[0].y, y, 1e-3) << age;
  }
}

TEST_F(ParticleTest, DeathAndStepSpawnsAndTheirCap) {
  int32_t s, e, t;
  Basic(&s, &e, &t);
  const int32_t child = ParticleType_Create();
  ParticleType_SetLife(t, 1, 1);
  ParticleType_SetDeath(t, 3, child);
  ParticleSystem_CreateParticles(s, 40, 50, t, 1);
  ParticleSystem_Update(s);
  // The lifetime of 1 ends with this step. The parent is gone and exactly its three death spawns
  // remain, in the place where it was.
  ASSERT_EQ(Particles(s).size(), 3u);
  for (const CParticle& p : Particles(s)) {
    EXPECT_EQ(p.type, child);
    EXPECT_EQ(p.x, 40);
  }
  ParticleSystem_ClearParticles(s);
  // A step spawn of the particle's own type is a runtime error.
  ParticleType_SetLife(t, 10, 10);
  // Death spawning is switched off with the number 0, so that the step spawn alone is tested from
  // here on.
  ParticleType_SetDeath(t, 0, 0);
  ParticleType_SetStep(t, 1, t);
  ParticleSystem_CreateParticles(s, 0, 0, t, 1);
  EXPECT_EQ(ErrorOf([&] { ParticleSystem_Update(s); }), "Error: a particle cannot spawn another of the same type");
  ParticleSystem_ClearParticles(s);
  // Two types that spawn each other stop at the cap, reported once.
  ParticleType_SetStep(t, 4, child);
  // The children outlive the loop, so their deaths do not make room below the cap.
  ParticleType_SetLife(child, 1000, 1000);
  ParticleType_SetStep(child, 4, t);
  ParticleSystem_CreateParticles(s, 0, 0, t, 1);
  // Each particle adds four a step, a growth of about fivefold. Without a cap twelve steps would
  // head for 5^12, some 244 million particles.
  for (int k = 0; k < 12; ++k) ParticleSystem_Update(s);
  EXPECT_EQ(ParticleSystem_CountParticles(s), kMaxParticlesPerSystem);
  size_t lines = 0;
  // Counts the occurrences of the message by searching on from one character past each hit. The
  // cap is met on several steps, but the text may appear once.
  for (size_t at = debug_.text.find("particles, the most it keeps"); at != std::string::npos;
       at = debug_.text.find("particles, the most it keeps", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u);
}

TEST_F(ParticleTest, RoomChangesKeepPersistentSystemsOnTheirLayerName) {
  StartRooms();
  CLayer* front = Layer_FindByName(Run_Room, "front");
  ASSERT_NE(front, nullptr);
  // Three systems cover the cases: kept is persistent on a named layer, owned belongs to the room,
  // and managed is persistent without a layer of its own.
  const int32_t kept = ParticleSystem_CreateOnLayer(front->id, true);
  const int32_t owned = ParticleSystem_CreateOnLayer(front->id, false);
  const int32_t managed = ParticleSystem_CreateOnLayer(-1, true);
  ASSERT_GE(kept, 0);
  EXPECT_EQ(ParticleSystem_GetLayer(kept), front->id);
  EXPECT_EQ(ParticleSystem_Get(kept)->depth, 10);
  ParticleSystem_SetDepth(managed, 33);
  Run_FlushPendingLists();
  const int32_t t = ParticleType_Create();
  ParticleSystem_CreateParticles(kept, 1, 1, t, 5);
  Run_EndRoom(false);
  EXPECT_FALSE(ParticleSystem_Exists(owned));
  EXPECT_TRUE(ParticleSystem_Exists(kept));
  Run_StartRoom(1, false);
  const CLayer* next = Layer_FindByName(Run_Room, "front");
  ASSERT_NE(next, nullptr);
  // The system is matched by layer name to the front layer of the new room, whose depth is 20
  // instead of 10, and it brings its five particles along.
  EXPECT_EQ(ParticleSystem_GetLayer(kept), next->id);
  EXPECT_EQ(ParticleSystem_CountParticles(kept), 5);
  // A system that was given no layer gets one in the new room, created at the depth set before the
  // change and marked as dynamic.
  CLayer* layer = Layer_Find(Run_Room, ParticleSystem_GetLayer(managed));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->depth, 33);
  EXPECT_TRUE(layer->dynamic);
  // part_system_layer moves it (answering -1); part_system_get_layer tells where.
  CLayer* other = Layer_FindByName(Run_Room, "other");
  // The -1 is the normal answer to a move; the next line shows that the system did change layer.
  EXPECT_EQ(Builtin(9, Value(double(kept)), Value("other")).Real(), -1);
  EXPECT_EQ(Builtin(10, Value(double(kept))).Real(), other->id);
  // Destroying the layer leaves the system alive, off any layer.
  Layer_Destroy(Run_Room, other->id);
  EXPECT_TRUE(ParticleSystem_Exists(kept));
  EXPECT_EQ(ParticleSystem_GetLayer(kept), -1);
  // part_system_create_layer gives a system owned by the room.
  const int32_t made = int32_t(Builtin(11, Value("front")).Real());
  ASSERT_GE(made, 0);
  EXPECT_TRUE(ParticleSystem_Get(made)->ownedByRoom);
  EXPECT_EQ(Builtin(11, Value("nowhere")).Real(), -1);
}

// A packed game's PSEM and PSYS: system 0 with a stream template then a burst template, system 1 empty.
std::vector<uint8_t> PackSystems(bool damage) {
  std::vector<datapack::ParticleSystemInfo> systems(2);
  systems[0].name = "ps_fire";
  systems[0].xOrigin = 3;
  systems[0].oldToNew = false;
  systems[0].emitters.resize(2);
  systems[0].emitters[0].name = "stream";
  systems[0].emitters[0].mode = 0;
  systems[0].emitters[0].number = 2;
  // The top byte 0x80 is the alpha, 128 of 255, and the lower three bytes are the colour. The load
  // test below expects both from this one number.
  systems[0].emitters[0].colours[0] = 0x80FF0000u;
  systems[0].emitters[1].name = "burst";
  systems[0].emitters[1].mode = 1;
  systems[0].emitters[1].number = 7;
  // Position 50 and width 20 describe a region by its centre, so the loaded template must begin at
  // 50 - 20 / 2 = 40.
  systems[0].emitters[1].x = 50;
  systems[0].emitters[1].width = 20;
  systems[1].name = "ps_empty";
  datapack::FormWriter form;
  datapack::WriteParticleEmitters(form.Add("PSEM"), systems);
  datapack::WriteParticleSystems(form.Add("PSYS"), systems);
  form.AddStrings();
  std::vector<uint8_t> image = form.Build();
  if (damage) {
    uint32_t size = 0;
    uint8_t* psys = testing_objects::ChunkAt(image, "PSYS", &size);
    // The word at psys + 8 is the offset of system 0's entry, counted from the start of the image
    // and not of the chunk. The template index of its first emitter lies 24 bytes into that entry.
    // memcpy avoids assuming any alignment.
    uint32_t entry;
    std::memcpy(&entry, psys + 8, 4);
    const int32_t bad = 2;  // PSEM holds templates 0 and 1
    std::memcpy(image.data() + entry + 24, &bad, 4);
  }
  return image;
}

bool ReadSystems(std::vector<uint8_t>& image) {
  uint32_t size = 0;
  const GameDataImage whole{image.data(), image.size()};
  uint8_t* psem = testing_objects::ChunkAt(image, "PSEM", &size);
  // The templates are loaded first because PSYS refers to them by index, and its loader can refuse
  // an index only when it knows how many there are.
  if (!ParticleEmitter_Load(psem, size, whole)) return false;
  uint8_t* psys = testing_objects::ChunkAt(image, "PSYS", &size);
  return ParticleSystem_Load(psys, size, whole);
}

TEST_F(ParticleTest, SystemsFromPackedAssets) {
  LoadHeaderOnly();
  std::vector<uint8_t> image = PackSystems(false);
  ASSERT_TRUE(ReadSystems(image));
  ASSERT_EQ(ParticleAsset_Count(), 2);
  EXPECT_EQ(ParticleAsset_Find("ps_empty"), 1);
  const CParticleType* streamType = ParticleType_Get(ParticleTemplate_Get(0)->type);
  EXPECT_EQ(streamType->colour[0], 0x80FF0000u);
  EXPECT_FLOAT_EQ(streamType->alpha[0], 128 / 255.0f);
  EXPECT_EQ(streamType->colourMode, kColourThree);
  EXPECT_FLOAT_EQ(ParticleTemplate_Get(1)->xmin, 40);

  const int32_t s = int32_t(Builtin(3, Value(0.0)).Real());
  ASSERT_GE(s, 0);
  const CParticleSystem* system = ParticleSystem_Get(s);
  EXPECT_FALSE(system->oldToNew);
  ASSERT_EQ(system->emitters.size(), 2u);
  // Last template first: emitter 0 is the burst, fired once at creation.
  EXPECT_STREQ(system->emitters[0]->name, "burst");
  EXPECT_EQ(system->emitters[0]->particles.size(), 7u);
  EXPECT_EQ(system->emitters[1]->number, 2);
  ParticleSystem_Update(s);
  // The step adds two particles from the stream to the seven of the burst. The burst does not fire
  // again.
  EXPECT_EQ(ParticleSystem_CountParticles(s), 9);
  EXPECT_EQ(Builtin(3, Value(5.0)).Real(), -1);

  const Value info = Builtin(8, Value(0.0));
  EXPECT_EQ(std::string(Member(info, 0).Text()), "ps_fire");
  EXPECT_EQ(Member(info, 5).Real(), 0);
  // The info struct lists emitters in packed order, so the stream is element 0 here although it is
  // emitter 1 in the live system.
  const Value first = Member(info, 1, 0);
  EXPECT_EQ(std::string(Member(first, 0).Text()), "stream");
  // The colour comes back as an unsigned number with its alpha byte. A double holds all 32 bits
  // exactly.
  EXPECT_EQ(Member(Member(first, 2), 3).Real(), double(0x80FF0000u));
  EXPECT_EQ(Member(Member(info, 1, 1), 6).Real(), 1);
  EXPECT_EQ(Member(Builtin(8, Value(1.0)), 1).Real(), 0);  // no emitters: the number 0
  EXPECT_TRUE(Builtin(8, Value(9.0)).Kind() == kKindUndefined);

  // The good systems are released before the damaged image is read, so the second load does not
  // start on top of the first.
  ParticleAsset_FreeAll();
  std::vector<uint8_t> damaged = PackSystems(true);
  EXPECT_FALSE(ReadSystems(damaged));
  ASSERT_NE(GameData_LastLoadError(), nullptr);
  EXPECT_NE(std::string(GameData_LastLoadError()).find("PSYS chunk: particle system 0: emitter template 2 is not in PSEM"),
            std::string::npos)
      << GameData_LastLoadError();
}

TEST_F(ParticleTest, ShapeParticlesDrawAsQuadsOfTheShapeTexture) {
  int32_t s, e, t;
  Basic(&s, &e, &t);
  // The table of embedded images is set up first, as the shape textures are created from it.
  EmbeddedImage_InitTable(EmbeddedImage_RunnerTable());
  Particle_CreateShapeTextures();
  ASSERT_NE(Particle_ShapeTexture(1), nullptr);
  ParticleType_SetShape(t, 1);
  ParticleType_SetSize(t, 0.5f, 0.5f, 0, 0);
  ParticleType_SetScale(t, 2, 1);
  ParticleType_SetColour1(t, 0x00FF00);
  ParticleType_SetAlpha1(t, 0.5f);
  ParticleSystem_SetPosition(s, 100, 0);
  // The system's position is added to the particle's: 100 + 10.7 and 0 + 20.2. The fractions are
  // dropped, which gives the centre (110, 20).
  ParticleSystem_CreateParticles(s, 10.7f, 20.2f, t, 1);
  VertexRecorder recorder;
  VertexBuilder_SetSink(&recorder);
  ParticleSystem_Draw(s, 0xFFFFFF, 1);
  // Flushing hands the queued vertices to the recorder. It has to come before the sink is removed,
  // and the sink must be cleared because the recorder is a local object.
  VertexBuilder_Flush();
  VertexBuilder_SetSink(nullptr);
  ASSERT_EQ(recorder.records.size(), 1u);
  const VertexRecorder::Record& r = recorder.records[0];
  EXPECT_EQ(r.texture, Particle_ShapeTexture(1));
  // The quad is drawn as two triangles, so two of its four corners appear twice.
  ASSERT_EQ(r.vertexCount, 6u);
  // Vertices: u, v, colour, x, y, z. Centre (110, 20); 32 x 0.5 x 2 across, 32 x 0.5 down.
  const float xs[6] = {78, 142, 142, 142, 78, 78}, ys[6] = {4, 4, 36, 36, 36, 4};
  const float us[6] = {0, 1, 1, 1, 0, 0}, vs[6] = {0, 0, 1, 1, 1, 0};
  for (int k = 0; k < 6; ++k) {
    float v[6];
    // A vertex takes 24 bytes, six fields of four. The third is the colour, which is copied again
    // as an integer because its bits mean nothing as a float.
    std::memcpy(v, r.bytes.data() + 24 * k, 24);
    uint32_t colour;
    std::memcpy(&colour, r.bytes.data() + 24 * k + 8, 4);
    EXPECT_EQ(v[0], us[k]);
    EXPECT_EQ(v[1], vs[k]);
    EXPECT_EQ(colour, Draw_GetCornerColours(0x00FF00, 0.5f)[0]);
    EXPECT_EQ(v[3], xs[k]) << k;
    EXPECT_EQ(v[4], ys[k]) << k;
  }
  Particle_Shutdown();
}

TEST_F(ParticleTest, BuiltinMessagesAndArguments) {
  LoadHeaderOnly();
  Builtin(0, Value(7.0), Value(0.0));
  EXPECT_NE(debug_.text.find("part_particles_create :: particle system does not exist!\n"), std::string::npos);
  const int32_t s = int32_t(Builtin(2).Real());
  ASSERT_GE(s, 0);
  EXPECT_FALSE(ParticleSystem_Get(s)->ownedByRoom);
  Builtin(0, Value(double(s)), Value(12.0));
  EXPECT_NE(debug_.text.find("part_particles_create :: particle type does not exist!\n"), std::string::npos);
  Builtin(1, Value(99.0), Value(0.0));
  EXPECT_NE(debug_.text.find("part_emitter_stream :: particle system does not exist!\n"), std::string::npos);
  // The system exists but has no emitters yet, so the check passes the system and stops at the
  // emitter.
  Builtin(1, Value(double(s)), Value(3.0));
  EXPECT_NE(debug_.text.find("part_emitter_stream :: specified emitter does not exist\n"), std::string::npos);
  // Both spellings of the RGB colour give pure red at every birth.
  for (int32_t k : {5, 6}) {
    const int32_t t = int32_t(Builtin(4).Real());
    Builtin(k, Value(double(t)));
    Builtin(0, Value(double(s)), Value(double(t)));
    EXPECT_EQ(Particles(s).back().colour, 0x0000FFu);
  }
  // The loop made one particle for each spelling. An id that names no system counts as 0 and is
  // not an error.
  EXPECT_EQ(Builtin(7, Value(double(s))).Real(), 2);
  EXPECT_EQ(Builtin(7, Value(-1.0)).Real(), 0);
}

// The explosion's fire type (medium) after one effect at a game speed and measured rate.
struct SpeedCase {
  // gameSpeed is the speed asked of the pacer and fps the rate reported as measured. The remaining
  // fields are what the type must hold afterwards.
  double gameSpeed;
  int32_t fps;
  int32_t lifeMin, lifeMax;
  float speed, speedIncr;
};

TEST_F(ParticleTest, PresetEffectsFollowTheGameSpeed) {
  StartRooms();
  // The first row holds the values at 30 steps a second. Life grows by fps / 30 and speed shrinks
  // by the same factor. At 45 that is 1.5, so 12 becomes 18 and 17 becomes 25.5, rounded to 26.
  // The last row shows that the measured 45 counts and not the requested 60.
  const SpeedCase cases[] = {{30, 30, 12, 17, 4, -0.18f}, {60, 60, 24, 34, 2, -0.09f}, {60, 45, 18, 26, 4 * 30.0f / 45, -0.18f * 30.0f / 45}};
  for (const SpeedCase& c : cases) {
    FramePacer::SetFPS(&g_GamePacer, c.gameSpeed);
    g_fps = c.fps;
    Effect_Create(false, 0, 10, 10, 1, 0xFF);
    // The type is read after the effect was made, because making an effect sets the numbers of its
    // types for the current rate.
    const CParticleType* fire = ParticleType_Get(Effect_Type(0, 1, false));
    ASSERT_NE(fire, nullptr);
    SCOPED_TRACE(c.gameSpeed);
    EXPECT_EQ(fire->lifeMin, c.lifeMin);
    EXPECT_EQ(fire->lifeMax, c.lifeMax);
    EXPECT_FLOAT_EQ(fire->speedMin, c.speed);
    EXPECT_FLOAT_EQ(fire->speedIncr, c.speedIncr);
  }
  g_fps = 30;
  const int32_t above = Effect_System(false);
  // Each of the three rounds made 21 particles, and no step ran in between that could have removed
  // one.
  EXPECT_EQ(ParticleSystem_CountParticles(above), 3 * 21);
  // Sizes other than 0 and 2 are medium; kinds outside 0..11 make nothing.
  ParticleSystem_ClearParticles(above);
  Effect_Create(false, 6, 0, 0, 0, 0xFF);
  EXPECT_FLOAT_EQ(ParticleSystem_Get(above)->emitters[0]->particles[0].size, 0.4f);  // the small star
  Effect_Create(false, 12, 0, 0, 1, 0);
  Effect_Create(false, 3, 0, 0, 5, 0);
  // The star is one particle. Kind 12 added nothing, and kind 3 with size 5 added the 150 of its
  // medium size.
  EXPECT_EQ(ParticleSystem_CountParticles(above), 1 + 150);
  Effect_Create(true, 11, 0, 0, 2, 0xFFFFFF);
  EXPECT_EQ(ParticleSystem_CountParticles(Effect_System(true)), 7);
  // The next room starts without the effects' particles; the systems follow.
  Run_EndRoom(false);
  Effect_Create(true, 10, 0, 0, 2, 0xFFFFFF);  // rain needs a room
  // Between the rooms the rain adds nothing, so the count is still the seven particles from before
  // the room ended.
  EXPECT_EQ(ParticleSystem_CountParticles(Effect_System(true)), 7);
  Run_StartRoom(1, false);
  EXPECT_EQ(ParticleSystem_CountParticles(Effect_System(true)), 0);
  EXPECT_NE(ParticleSystem_GetLayer(Effect_System(true)), -1);
  ParticleType_DestroyAll();
  // Destroying the types also makes the effects forget the ids they kept, so no effect goes on
  // using a type that is gone.
  EXPECT_EQ(Effect_Type(0, 1, false), -1);
  // The pacer is global, so the speed set by the last case is taken back for the tests that
  // follow.
  FramePacer::SetFPS(&g_GamePacer, 0);
}

}  // namespace particle_system_test
}  // namespace
