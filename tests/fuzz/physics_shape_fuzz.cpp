// Fuzz target: arbitrary bytes as the physics settings of two objects (shape kind, density, friction,
// restitution, damping, group, flags and the vertex list), their instances' scales and angles, and the
// room's world (scale, gravity, speed), packed into a small game whose room is started and stepped 60
// frames. Shapes the library cannot take must be refused before they reach it (reported as runtime
// errors); nothing else may come of an input. The rest of the input makes particles in the started
// room's world (the solver's radius and maximum count, single particles, a group of a circle, box or
// polygon, region deletions and a join), so the frames step them against the bodies too.
//
// Seeds: the target writes a few inputs of its own (a box on a floor, a circle, a bad polygon) into
// the first corpus folder it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/Run_Main.h"
#include "app/Run_Room.h"
#include "core/Code_Error.h"
#include "core/GC_Main.h"
#include "core/Variable_Names.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "draw/Sprite_Class.h"
#include "game_fuzz.h"
#include "objects/Collision_Tree.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "physics/Physics_Main.h"
#include "physics/Physics_Particles.h"
#include "physics/Physics_World.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "room/Room_Run.h"
#include "seed_folder.h"

namespace {

using game_fuzz::Place;

// Reads the input front to back; past its end every read gives zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  float F32() {
    uint8_t b[4] = {U8(), U8(), U8(), U8()};
    float f;
    std::memcpy(&f, b, 4);
    return f;
  }
  int16_t S16() { return int16_t(U8() | (U8() << 8)); }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

datapack::ObjectInfo PhysicsObject(Reader& in, const char* name) {
  datapack::ObjectInfo o;
  o.name = name;
  o.sprite = 0;
  o.physics.uses = true;
  const uint8_t flags = in.U8();
  o.physics.shape = int32_t(in.U8()) - 1;  // -1 and unknown kinds too
  o.physics.sensor = flags & 1;
  o.physics.awake = flags & 2;
  o.physics.kinematic = flags & 4;
  o.physics.density = in.F32();
  o.physics.restitution = in.F32();
  o.physics.friction = in.F32();
  o.physics.linearDamping = in.F32();
  o.physics.angularDamping = in.F32();
  o.physics.group = in.S16();
  const int32_t count = in.U8() % 12;
  for (int32_t k = 0; k < count; ++k) {
    const float x = in.F32();
    o.physics.vertices.emplace_back(x, in.F32());
  }
  // Both objects collide with each other and with themselves (empty handlers give the pairs).
  for (int32_t other : {0, 1}) {
    datapack::ObjectEventInfo e;
    e.type = 4;
    e.subtype = other;
    e.hasCode = false;
    o.events.push_back(e);
  }
  return o;
}

std::vector<uint8_t> g_image;
std::vector<uint8_t> g_spriteImage;

void LoadSprite() {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "physicsfuzz";
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::SpriteInfo s;
  s.name = "spr_fz";
  s.width = s.height = 16;
  s.bboxRight = s.bboxBottom = 15;
  s.frameCount = 1;
  datapack::WriteSprites(form.Add("SPRT"), {s}, header.secondGeneration >= 2);
  form.AddStrings();
  g_spriteImage = form.Build();
  const GameDataImage image{g_spriteImage.data(), g_spriteImage.size()};
  uint32_t size = 0;
  uint8_t* chunk = game_fuzz::ChunkAt(g_spriteImage, "GEN8", &size);
  if (!GEN8_Load(chunk, size, image)) std::abort();
  chunk = game_fuzz::ChunkAt(g_spriteImage, "SPRT", &size);
  if (!Sprite_Load(chunk, size, image)) std::abort();
}

// The game of one input: its objects and its room, read by the runner's readers.
bool PackGame(Reader& in) {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "physicsfuzz";
  header.roomOrder = {0};
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::WriteObjects(form.Add("OBJT"), {PhysicsObject(in, "obj_fz_a"), PhysicsObject(in, "obj_fz_b")},
                         header.version);
  datapack::RoomInfo room;
  room.name = "rm_fz";
  room.caption = "fz";
  room.physics = true;
  room.pixelsToMetres = in.F32();
  room.gravityX = in.F32();
  room.gravityY = in.F32();
  room.speed = int32_t(in.U8() % 121);
  const int32_t count = 1 + in.U8() % 6;
  for (int32_t k = 0; k < count; ++k) {
    datapack::RoomInstanceInfo i = Place(k % 2, 100001 + k, int32_t(in.S16()), int32_t(in.S16()));
    i.xscale = in.F32();
    i.yscale = in.F32();
    i.angle = in.F32();
    room.instances.push_back(i);
  }
  datapack::WriteRooms(form.Add("ROOM"), {room});
  form.AddStrings();
  g_image = form.Build();
  const GameDataImage image{g_image.data(), g_image.size()};
  uint32_t size = 0;
  uint8_t* chunk = game_fuzz::ChunkAt(g_image, "GEN8", &size);
  if (!GEN8_Load(chunk, size, image)) return false;
  Object_Init();
  chunk = game_fuzz::ChunkAt(g_image, "OBJT", &size);
  if (!Object_Load(chunk, size, image)) return false;
  Room_Init();
  chunk = game_fuzz::ChunkAt(g_image, "ROOM", &size);
  if (!Room_Load(chunk, size, image)) return false;
  Room_LoadOrder(GameData_Header());
  Object_BuildEventLists();
  return true;
}

// Particles in the current room's world from the rest of the input; the maximum count stays small so
// that a vast group shape keeps an input quick.
void AddParticles(Reader& in) {
  CPhysicsWorld* w = Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr;
  if (w == nullptr) return;
  w->m_particles->SetRadius(in.F32() * w->m_scale);
  w->m_particles->SetMaxParticleCount(1 + in.U8());  // overlapping particles all meet: n * n contacts
  w->m_particles->SetDamping(in.F32());
  w->m_particles->SetGravityScale(in.F32());
  const int32_t singles = in.U8() % 16;
  for (int32_t k = 0; k < singles; ++k) {
    const uint32_t flags = in.U8();
    const float x = in.F32(), y = in.F32(), vx = in.F32(), vy = in.F32();
    w->CreateParticle(flags, x, y, vx, vy, 0xFF00FF, in.F32(), in.U8());
  }
  for (int32_t group = 0; group < 2; ++group) {
    const uint32_t flags = in.U8(), groupFlags = in.U8();
    const float x = in.F32(), y = in.F32(), angle = in.F32(), vx = in.F32(), vy = in.F32(), spin = in.F32();
    w->SetParticleGroupDef(flags, groupFlags, x, y, angle, vx, vy, spin, 0x00FFFF, 1, 1, 0);
    switch (in.U8() % 3) {
      case 0: w->SetParticleGroupCircle(in.F32()); break;
      case 1: {
        const float hw = in.F32();
        w->SetParticleGroupBox(hw, in.F32());
        break;
      }
      default: {
        w->SetParticleGroupPolygon();
        const int32_t points = in.U8() % 10;
        for (int32_t k = 0; k < points; ++k) {
          const float px = in.F32();
          w->AddParticleGroupPoint(px, in.F32());
        }
      }
    }
    w->EndParticleGroup();
  }
  const float cx = in.F32(), cy = in.F32();
  w->DeleteParticlesInCircle(cx, cy, in.F32());
  const float bx = in.F32(), by = in.F32(), bw = in.F32();
  w->DeleteParticlesInBox(bx, by, bw, in.F32());
  w->DeleteParticle(in.S16());
  w->JoinParticleGroups(in.U8() % 3, in.U8() % 3);
}

void FreeGame() {
  Run_FreeRunningRooms();
  Room_Init();
  CollisionTree_Free();
  Object_FreeEventLists();
  Object_FreeAll();
  Instance_ClearIdMap();
}

void Put(std::vector<uint8_t>& out, float f) {
  uint8_t b[4];
  std::memcpy(b, &f, 4);
  out.insert(out.end(), b, b + 4);
}

// flags, shape + 1, density, restitution, friction, two dampings, group, vertices.
void PutObject(std::vector<uint8_t>& out, uint8_t shape, float density, const std::vector<float>& points) {
  out.push_back(2);
  out.push_back(shape);
  for (float f : {density, 0.1f, 0.2f, 0.1f, 0.1f}) Put(out, f);
  out.push_back(0);
  out.push_back(0);
  out.push_back(uint8_t(points.size() / 2));
  for (float f : points) Put(out, f);
}

std::vector<std::vector<uint8_t>> Seeds() {
  const std::vector<float> box = {0, 0, 16, 0, 16, 16, 0, 16};
  const std::vector<float> floor = {0, 0, 400, 0, 400, 16, 0, 16};
  auto room = [](std::vector<uint8_t>& out, std::vector<std::pair<int16_t, int16_t>> at) {
    for (float f : {0.1f, 0.0f, 10.0f}) Put(out, f);
    out.push_back(60);
    out.push_back(uint8_t(at.size() - 1));
    for (auto [x, y] : at) {
      for (int16_t v : {x, y}) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t(v >> 8));
      }
      for (float f : {1.0f, 1.0f, 0.0f}) Put(out, f);
    }
  };
  std::vector<std::vector<uint8_t>> seeds(3);
  PutObject(seeds[0], 2, 0.5f, box);
  PutObject(seeds[0], 2, 0, floor);
  room(seeds[0], {{100, 200}, {0, 300}});
  // Particles of radius 4 (at most 17): two single ones and a box group above the floor.
  for (float f : {4.0f}) Put(seeds[0], f);
  seeds[0].push_back(16);
  for (float f : {1.0f, 1.0f}) Put(seeds[0], f);
  seeds[0].push_back(2);
  for (int32_t k = 0; k < 2; ++k) {
    seeds[0].push_back(0);
    for (float f : {50.0f + 10 * k, 250.0f, 0.0f, 0.0f, 1.0f}) Put(seeds[0], f);
    seeds[0].push_back(0);
  }
  seeds[0].push_back(0);
  seeds[0].push_back(0);
  for (float f : {200.0f, 250.0f, 0.0f, 0.0f, 0.0f, 0.0f}) Put(seeds[0], f);
  seeds[0].push_back(1);
  for (float f : {30.0f, 20.0f}) Put(seeds[0], f);
  PutObject(seeds[1], 1, 1, {8, 8, 8, 0});
  PutObject(seeds[1], 3, 0, floor);
  room(seeds[1], {{100, 200}, {0, 300}, {104, 150}});
  PutObject(seeds[2], 3, 1, {0, 0, 16, 16, 16, 0, 0, 16});  // crossed: refused
  PutObject(seeds[2], 2, 0, {0, 0, 10, 0, 20, 0});          // no area: refused
  room(seeds[2], {{0, 0}, {0, 20}});
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  game_fuzz::QuietRunner();
  GC_InitGlobals(uint32_t(Variable_MemberNameCount() + 8));
  InitPhysicsFunctions();
  LoadSprite();
  std::atexit([] {
    FreeGame();
    Sprite_Init();
  });
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) game_fuzz::WriteSeeds(Seeds(), folder, ".phys");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Reader in(data, size);
  try {
    if (PackGame(in)) {
      Run_StartRoom(0, true);
      AddParticles(in);
      for (int32_t frame = 0; frame < 60 && Run_Room != nullptr; ++frame) Run_Update();
    }
  } catch (const TdQVLException&) {
  }
  FreeGame();
  GC_CollectNow();
  return 0;
}
