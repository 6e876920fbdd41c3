// Sequence elements drawn by the room's layer draw on llvmpipe and read back: graphic tracks placed by
// their nodes with the frame, tint and alpha of their keys, nested sequences one frame inside their
// key, clip masks through the stencil, invisible tracks, text clipped to its frame, instance tracks
// and particle tracks whose systems follow their keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "anim/Particle_Main.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Draw.h"
#include "anim/Sequence_Evaluate.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Load.h"
#include "anim/Sequence_Playback.h"
#include "app/Run_Command.h"
#include "app/Run_Main.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "core/capture_console.h"
#include "data/GameData_Image.h"
#include "datapack/FormWriter.h"
#include "datapack/Manifest.h"
#include "draw/Graphics_Text.h"
#include "draw/Sprite_NineSlice.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_Matrix.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Layers.h"
#include "room/room_gl_fixture.h"
#include "script/Script.h"

namespace {
namespace sequence_draw_test {

QVL_VARIABLE(posx);
QVL_VARIABLE(frame);

constexpr int32_t kSide = 64;
constexpr uint32_t kBlack = 0xFF000000u, kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u,
                   kWhite = 0xFFFFFFFFu;

// Sprites (made after the room starts): 0 four frames red, green, blue, white at 15 frames per second;
// 1 one white frame; 2 the four frames of 0 at one frame per game frame.
// seq_graphic: sprite 1 (origin 4, 4) at (20, 30). seq_frames: sprite 0 10 frames into its key, plain
// at (4, 4) and with an image index of 7.9 at (40, 4). seq_tint: sprite 1 multiplied by green at
// (4, 40). seq_hidden: a visible track at (40, 40), then an invisible one at (4, 4) with a child.
// seq_clip: a mask over x 0..31 whose subject is a mask over x 16..63 over a red square covering all.
// seq_outer shows seq_inner (sprite 2) from 0 for 10 frames at twice its speed. seq_text: a text that
// fits its 24 x 40 frame at (36, 4), a wrapped text of six lines taller than its 20 x 30 frame at
// (4, 4) and a key without channels. seq_actor: an instance of object 0 placed at (40, 20). seq_particles: particle
// system 0 for 10 frames, then system 1. seq_nine: sprite 1 scaled by (3, 2). seq_halfclip: a clip mask with a subject and no
// mask. seq_keys: sprite 1 for frames 0 to 9, sprite 0 for 10 to 19, nothing after, at (20, 20).
constexpr const char* kSequences = R"({
  "header": { "version": 17, "name": "sequence_draw" },
  "sequences": [
    { "name": "seq_graphic", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "GraphicTrack", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "sprite": 1 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 20 }, { "channel": 1, "value": 30 }] }] }] }] },
    { "name": "seq_frames", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "GraphicTrack", "name": "plain", "keyframes": [{ "key": 0, "length": 30, "channels": [{ "channel": 0, "sprite": 0 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 4 }, { "channel": 1, "value": 4 }] }] }] },
        { "type": "GraphicTrack", "name": "indexed", "keyframes": [{ "key": 0, "length": 30, "channels": [{ "channel": 0, "sprite": 0 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 40 }, { "channel": 1, "value": 4 }] }] },
                     { "type": "RealTrack", "name": "image_index", "parameterKind": 18,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 7.9 }] }] }] }] },
    { "name": "seq_tint", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "GraphicTrack", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "sprite": 1 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 4 }, { "channel": 1, "value": 40 }] }] },
                     { "type": "ColourTrack", "name": "blend_multiply", "parameterKind": 10,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "colour": 4278255360 }] }] }] }] },
    { "name": "seq_hidden", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "GraphicTrack", "name": "shown", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "sprite": 1 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 40 }, { "channel": 1, "value": 40 }] }] }] },
        { "type": "GraphicTrack", "name": "hidden", "tags": [{ "kind": "invisible" }],
          "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "sprite": 1 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 4 }, { "channel": 1, "value": 4 }] }] },
                     { "type": "GraphicTrack", "name": "child",
                       "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "sprite": 1 }] }],
                       "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                         "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 20 }, { "channel": 1, "value": 0 }] }] }] }] }] },
    { "name": "seq_clip", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "ClipMaskTrack", "name": "outer", "tracks": [
          { "type": "ClipMask_Mask", "tracks": [
            { "type": "GraphicTrack", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "sprite": 1 }] }],
              "tracks": [{ "type": "RealTrack", "name": "scale", "parameterKind": 15,
                           "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 4 }, { "channel": 1, "value": 8 }] }] }] }] },
          { "type": "ClipMask_Subject", "tracks": [
            { "type": "ClipMaskTrack", "name": "inner", "tracks": [
              { "type": "ClipMask_Mask", "tracks": [
                { "type": "GraphicTrack", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "sprite": 1 }] }],
                  "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                               "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 16 }, { "channel": 1, "value": 0 }] }] },
                             { "type": "RealTrack", "name": "scale", "parameterKind": 15,
                               "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 6 }, { "channel": 1, "value": 8 }] }] }] }] },
              { "type": "ClipMask_Subject", "tracks": [
                { "type": "GraphicTrack", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "sprite": 1 }] }],
                  "tracks": [{ "type": "RealTrack", "name": "scale", "parameterKind": 15,
                               "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 8 }, { "channel": 1, "value": 8 }] }] },
                             { "type": "ColourTrack", "name": "blend_multiply", "parameterKind": 10,
                               "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "colour": 4278190335 }] }] }] }] }] }] }] }] },
    { "name": "seq_inner", "length": 100, "playbackSpeed": 60, "tracks": [
        { "type": "GraphicTrack", "keyframes": [{ "key": 0, "length": 100, "channels": [{ "channel": 0, "sprite": 2 }] }] }] },
    { "name": "seq_outer", "length": 100, "playbackSpeed": 30, "tracks": [
        { "type": "SequenceTrack", "keyframes": [{ "key": 0, "length": 10, "channels": [{ "channel": 0, "sequence": "seq_inner" }] }] }] },
    { "name": "seq_text", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "TextTrack", "name": "fits", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "text": "II", "wrap": 1, "font": -1 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 36 }, { "channel": 1, "value": 4 }] }] },
                     { "type": "RealTrack", "name": "frameSize", "parameterKind": 20,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 24 }, { "channel": 1, "value": 40 }] }] }] },
        { "type": "TextTrack", "name": "tall", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "text": "II II II II II II", "wrap": 1, "font": -1 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 4 }, { "channel": 1, "value": 4 }] }] },
                     { "type": "RealTrack", "name": "frameSize", "parameterKind": 20,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 20 }, { "channel": 1, "value": 30 }] }] }] },
        { "type": "TextTrack", "name": "empty", "keyframes": [{ "key": 0, "length": 60 }] }] },
    { "name": "seq_actor", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "InstanceTrack", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "object": 0 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 40 }, { "channel": 1, "value": 20 }] }] }] }] },
    { "name": "seq_particles", "length": 20, "playbackSpeed": 30, "tracks": [
        { "type": "ParticleTrack", "keyframes": [{ "key": 0, "length": 10, "channels": [{ "channel": 0, "particleSystem": 0 }] },
                                                 { "key": 10, "length": 10, "channels": [{ "channel": 0, "particleSystem": 1 }] }] }] },
    { "name": "seq_nine", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "GraphicTrack", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "sprite": 1 }] }],
          "tracks": [{ "type": "RealTrack", "name": "scale", "parameterKind": 15,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 3 }, { "channel": 1, "value": 2 }] }] }] }] },
    { "name": "seq_halfclip", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "ClipMaskTrack", "tracks": [
          { "type": "ClipMask_Subject", "tracks": [
            { "type": "GraphicTrack", "keyframes": [{ "key": 0, "length": 60, "channels": [{ "channel": 0, "sprite": 1 }] }] }] }] }] },
    { "name": "seq_keys", "length": 60, "playbackSpeed": 30, "tracks": [
        { "type": "GraphicTrack", "keyframes": [{ "key": 0, "length": 10, "channels": [{ "channel": 0, "sprite": 1 }] },
                                                { "key": 10, "length": 10, "channels": [{ "channel": 0, "sprite": 0 }] }],
          "tracks": [{ "type": "RealTrack", "name": "position", "parameterKind": 14,
                       "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 20 }, { "channel": 1, "value": 20 }] }] }] }] }
  ]
})";
enum : int32_t {
  kSeqGraphic, kSeqFrames, kSeqTint, kSeqHidden, kSeqClip, kSeqInner, kSeqOuter, kSeqText, kSeqActor, kSeqParticles,
  kSeqNine, kSeqHalfClip, kSeqKeys
};

class SequenceDrawGl : public testing_rooms::RoomGlTest {
 protected:
  void SetUp() override {
    SetUpGl(kSide, kSide, kSide, kSide);
    if (world_ == nullptr) return;
    g_RoomDrawNeighbours.windowSize = [](int32_t* w, int32_t* h) { *w = *h = kSide; };
    EmbeddedImage_InitTable(EmbeddedImage_RunnerTable());
    Sequence_FreeAll();
    savedLayer_ = g_LayerNeighbours;
    savedInstances_ = g_SequenceInstanceNeighbours;
    g_SequenceInstanceNeighbours = {Command_InstanceCreateLayerId, Command_InstanceCreateDepth, Instance_Destroy};
    Sequence_InstallPlayback();
    Sequence_InstallDrawing();
    FramePacer::SetFPS(&g_GamePacer, 60);
    datapack::GameDescription game;
    std::string error;
    ASSERT_TRUE(datapack::ParseManifest(kSequences, &game, &error)) << error;
    sequences_ = datapack::BuildGameData(game);
    uint32_t size = 0;
    uint8_t* seqn = testing_objects::ChunkAt(sequences_, "SEQN", &size);
    ASSERT_TRUE(Sequence_Load(seqn, size, GameDataImage{sequences_.data(), sequences_.size()}));
    ASSERT_TRUE(Sequence_Prepare());
  }
  void TearDown() override {
    if (world_ != nullptr) {
      Run_FreeRunningRooms();
      Sequence_FreeAll();
      FramePacer::SetFPS(&g_GamePacer, 0);
      g_LayerNeighbours = savedLayer_;
      g_SequenceInstanceNeighbours = savedInstances_;
    }
    RoomGlTest::TearDown();
  }

  // A sprite of 8 x 8 frames of the colours.
  static int32_t AddSprite(const std::vector<uint32_t>& frames) {
    const int32_t index = Sprite_CreateNew();
    CSprite* s = Sprite_Data(index);
    const int32_t n = int32_t(frames.size());
    s->bitmaps = static_cast<CBitmap32**>(MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(n), __FILE__, __LINE__, true));
    for (int32_t f = 0; f < n; ++f) {
      auto* bitmap = new CBitmap32(8, 8, 0);
      int32_t bytes = 0;
      uint32_t* px = bitmap->GetData(&bytes);
      for (int32_t k = 0; k < 64; ++k) px[k] = frames[size_t(f)];
      s->bitmaps[f] = bitmap;
    }
    s->bitmapCount = s->frameCount = n;
    s->width = s->height = 8;
    s->ComputeCullRadius();
    return index;
  }

  // A black room whose "seq" layer shows the sequences in order, the three sprites, and the heads
  // standing at head.
  void Start(std::vector<int32_t> shown, float head, std::vector<std::optional<datapack::ObjectInfo>> objects = {},
             std::vector<datapack::RoomInstanceInfo> placed = {}) {
    datapack::RoomInfo room = Room("rm_seqdraw", std::move(placed));
    room.width = room.height = kSide;
    room.format = 2;
    room.colour = 0;
    datapack::RoomLayerInfo layer;
    layer.name = "seq";
    layer.id = 3;
    layer.type = 3;
    layer.depth = 10;
    for (int32_t s : shown) {
      datapack::RoomLayerSequenceInfo e;
      e.sequence = s;
      layer.sequences.push_back(e);
    }
    layer.sequences.insert(layer.sequences.end(), extra_.begin(), extra_.end());
    datapack::RoomLayerInfo actors;
    actors.name = "actors";
    actors.id = 4;
    actors.depth = 20;
    room.layers = {layer, actors};
    if (objects.empty()) objects.push_back(Object("obj_seqdraw"));
    ASSERT_TRUE(Load(objects, {room}, {0}));
    Object_BuildEventLists();
    ASSERT_EQ(AddSprite({kRed, kGreen, kBlue, kWhite}), 0);
    ASSERT_EQ(AddSprite({kWhite}), 1);
    ASSERT_EQ(AddSprite({kRed, kGreen, kBlue, kWhite}), 2);
    Sprite_Data(0)->playbackSpeed = 15;
    Sprite_Data(0)->playbackSpeedType = 0;
    Sprite_Data(1)->xOrigin = Sprite_Data(1)->yOrigin = 0;
    Sprite_Data(2)->playbackSpeed = 1;
    Sprite_Data(2)->playbackSpeedType = 1;
    Sprite_InitTextures();
    Run_StartRoom(0, false);
    ASSERT_NE(Run_Room, nullptr);
    ASSERT_EQ(Run_Room->m_sequenceElements.size(), shown.size() + extra_.size());
    Stand(head);
  }
  // Every head at head, evaluated there.
  static void Stand(float head) {
    for (size_t n = 0; n < Run_Room->m_sequenceElements.size(); ++n) {
      Playing(n)->m_headPosition = head;
      Playing(n)->m_speedScale = 0;
    }
    Sequence_UpdateRoomSequences(Run_Room);
  }
  static CLayerSequenceElement* Element(size_t n) {
    return static_cast<CLayerSequenceElement*>(Layer_FindElement(Run_Room, Run_Room->m_sequenceElements[n]));
  }
  static CSequenceInstance* Playing(size_t n) { return Sequence_GetInstance(Element(n)->instanceId); }

  std::vector<uint32_t> Frame() {
    DrawRoom();
    return Read(g_ApplicationSurface, kSide, kSide);
  }
  static uint32_t At(const std::vector<uint32_t>& p, int32_t x, int32_t y) { return p[size_t(y * kSide + x)]; }
  // Pixels of the colour in the box [x0, x1) x [y0, y1).
  static int32_t Count(const std::vector<uint32_t>& p, uint32_t colour, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t n = 0;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) n += At(p, x, y) == colour;
    return n;
  }

  // Lit pixels (red above 128) in the box [x0, x1) x [y0, y1).
  static int32_t Lit(const std::vector<uint32_t>& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t n = 0;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) n += (At(p, x, y) & 0xFF) > 128;
    return n;
  }

  std::vector<datapack::RoomLayerSequenceInfo> extra_;
  LayerNeighbours savedLayer_{};
  SequenceInstanceNeighbours savedInstances_{};
  std::vector<uint8_t> sequences_;
};

TEST_F(SequenceDrawGl, AGraphicTrackPutsItsSpritesOriginOnTheTrackPosition) {
  if (world_ == nullptr) return;
  Start({kSeqGraphic}, 5);
  Sprite_Data(1)->xOrigin = Sprite_Data(1)->yOrigin = 4;
  Stand(6);  // evaluated again: the node takes the sprite's origin
  const std::vector<uint32_t> p = Frame();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  EXPECT_EQ(Count(p, kWhite, 16, 26, 24, 34), 64);
  EXPECT_EQ(Count(p, kWhite, 0, 0, kSide, kSide), 64);
  EXPECT_EQ(At(p, 15, 26), kBlack);
  EXPECT_EQ(At(p, 24, 33), kBlack);
  // The element's position moves it; with a scale the element's matrix does.
  Element(0)->x = 5;
  Element(0)->y = 3;
  EXPECT_EQ(Count(Frame(), kWhite, 21, 29, 29, 37), 64);
  Element(0)->xScale = 2;
  const std::vector<uint32_t> q = Frame();
  EXPECT_EQ(Count(q, kWhite, 37, 29, 53, 37), 128);
  EXPECT_EQ(Count(q, kWhite, 0, 0, kSide, kSide), 128);
}

TEST_F(SequenceDrawGl, AScriptMovesANodeBeforeTheFrameIsDrawn) {
  if (world_ == nullptr) return;
  Start({kSeqGraphic}, 5);
  RValue r;
  r.pObj = Playing(0)->m_activeTracks;
  r.flags = 0;
  r.kind = kKindStruct;
  const script::Value node(r);
  script::Target(node, var_posx) = script::Value(40.0);
  const std::vector<uint32_t> p = Frame();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  EXPECT_EQ(Count(p, kWhite, 40, 30, 48, 38), 64);
  EXPECT_EQ(Count(p, kWhite, 0, 0, kSide, kSide), 64);
}

TEST_F(SequenceDrawGl, ANineSliceSpriteStretchesItsSlicesInsteadOfScalingThem) {
  if (world_ == nullptr) return;
  Start({kSeqNine}, 5);
  auto* slices = new CNineSliceData();
  slices->left = slices->top = slices->right = slices->bottom = 2;
  slices->enabled = true;
  Sprite_Data(1)->SetNineSlice(slices);
  float identity[16];
  Matrix_Identity(identity);
  GR_SetMatrix(2, identity);
  VertexRecorder recorder;
  VertexBuilder_SetSink(&recorder);
  Sequence_DrawElement(DrawViewRect{0, 0, float(kSide), float(kSide)}, Element(0)->layer, Element(0));
  VertexBuilder_Flush();
  VertexBuilder_SetSink(nullptr);
  std::set<float> xs, ys;
  for (const VertexRecorder::Record& r : recorder.records) {
    ASSERT_EQ(r.format, kVertexFormatTextured);
    for (uint32_t i = 0; i < r.vertexCount; ++i) {
      float xy[2];
      std::memcpy(xy, r.bytes.data() + size_t(i) * r.stride + 12, 8);
      xs.insert(xy[0]);
      ys.insert(xy[1]);
    }
  }
  // The 8 x 8 sprite drawn 24 x 16 with corners of 2 (not 8 x 8 with the matrix scaling them).
  EXPECT_EQ(xs, (std::set<float>{0, 2, 22, 24}));
  EXPECT_EQ(ys, (std::set<float>{0, 2, 14, 16}));
  // The world matrix is back as it was.
  float world[16];
  GR_GetMatrix(2, world);
  EXPECT_EQ(std::memcmp(world, identity, sizeof world), 0);
}

TEST_F(SequenceDrawGl, TheFrameFollowsTheSpritesSpeedOrTheImageIndexTrack) {
  if (world_ == nullptr) return;
  Start({kSeqFrames}, 10);
  const std::vector<uint32_t> p = Frame();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  // 15 frames per second in a 30 frames per second sequence, 10 frames in: frame 1.
  EXPECT_EQ(Count(p, kGreen, 4, 4, 12, 12), 64);
  // An image index of 7.9 is limited to the last frame.
  EXPECT_EQ(Count(p, kWhite, 40, 4, 48, 12), 64);
  // 24 frames in, the plain track shows frame 12 of 4 frames: frame 0.
  Stand(24);
  EXPECT_EQ(Count(Frame(), kRed, 4, 4, 12, 12), 64);
}

// Each draw shows the key at the head: the key a draw found is not shown past its span, nor after a
// keyframe moved while the head stood still.
TEST_F(SequenceDrawGl, EachDrawShowsTheKeyAtTheHeadAfterTheHeadOrAKeyframeMoves) {
  if (world_ == nullptr) return;
  Start({kSeqKeys}, 5);
  EXPECT_EQ(Count(Frame(), kWhite, 20, 20, 28, 28), 64);
  EXPECT_EQ(Count(Frame(), kWhite, 20, 20, 28, 28), 64);  // drawn again at the same head
  Stand(11);  // sprite 0 one frame into its key: frame 0 at half the sequence's speed
  EXPECT_EQ(Count(Frame(), kRed, 20, 20, 28, 28), 64);
  Stand(25);  // past the last key: nothing
  EXPECT_EQ(Count(Frame(), kBlack, 0, 0, kSide, kSide), kSide * kSide);
  Stand(5);
  EXPECT_EQ(Count(Frame(), kWhite, 20, 20, 28, 28), 64);
  // The second keyframe moved to frame 2 by a script: at 5 it is the latest to start, 3 frames in (frame 1).
  IKeyframeStore* store = CSequenceManager::GetSequence(kSeqKeys)->m_tracksHead->GetKeyframeStore();
  ASSERT_NE(store, nullptr);
  RValue r;
  r.pObj = store->GetKeyframe(1);
  r.flags = 0;
  r.kind = kKindStruct;
  script::Target(script::Value(r), var_frame) = script::Value(2.0);
  const std::vector<uint32_t> p = Frame();
  EXPECT_EQ(Count(p, kGreen, 20, 20, 28, 28), 64);
  EXPECT_EQ(Count(p, kWhite, 0, 0, kSide, kSide), 0);
}

TEST_F(SequenceDrawGl, TintAndAlphaComeFromTheNodeAndTheElement) {
  if (world_ == nullptr) return;
  Start({kSeqTint}, 5);
  std::vector<uint32_t> p = Frame();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  EXPECT_EQ(At(p, 6, 42), kGreen);
  // The element's colour and alpha multiply in: green at half alpha over black.
  Element(0)->blend = 0x00FFFF;
  Element(0)->alpha = 0.5f;
  p = Frame();
  const uint32_t c = At(p, 6, 42);
  EXPECT_EQ(c & 0xFF, 0u);
  EXPECT_NEAR(double((c >> 8) & 0xFF), 128, 2);
  EXPECT_EQ((c >> 16) & 0xFF, 0u);
  // No green in the element's colour: the green sprite turns black.
  Element(0)->blend = 0xFF00FF;
  Element(0)->alpha = 1;
  p = Frame();
  EXPECT_EQ(At(p, 6, 42), kBlack);
}

TEST_F(SequenceDrawGl, AnInvisibleTrackKeepsItsNodeAndHidesItsSubTracks) {
  if (world_ == nullptr) return;
  Start({kSeqHidden}, 5);
  // Both tracks have nodes (the list runs from the last-added track).
  const TrackEvalNode* first = Playing(0)->m_activeTracks;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->m_next, nullptr);
  EXPECT_STREQ(first->m_track->m_name, "hidden");
  EXPECT_STREQ(first->m_next->m_track->m_name, "shown");
  const std::vector<uint32_t> p = Frame();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  EXPECT_EQ(Count(p, kWhite, 40, 40, 48, 48), 64);  // the visible track at its own node's place
  EXPECT_EQ(Count(p, kWhite, 0, 0, kSide, kSide), 64);
}

TEST_F(SequenceDrawGl, AClipMaskInsideAClipMaskShowsItsSubjectWhereBothMasksCover) {
  if (world_ == nullptr) return;
  Start({kSeqClip}, 5);
  const int32_t depth = g_RenderStateManager.Depth();
  for (int round = 0; round < 2; ++round) {
    const std::vector<uint32_t> p = Frame();
    ASSERT_EQ(p.size(), size_t(kSide * kSide));
    // The outer mask covers x 0..31, the inner x 16..63: red only in x 16..31.
    EXPECT_EQ(Count(p, kRed, 16, 0, 32, kSide), 16 * kSide) << round;
    EXPECT_EQ(Count(p, kBlack, 0, 0, 16, kSide), 16 * kSide) << round;
    EXPECT_EQ(Count(p, kBlack, 32, 0, kSide, kSide), 32 * kSide) << round;
    // The levels went back to 0 (the second round draws the same) and the states were pushed and
    // popped once.
    EXPECT_EQ(ClipMaskDepth, 0);
    EXPECT_EQ(g_RenderStateManager.Depth(), depth);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(25), 0u);
  }
  // Moved by its element: the masks and the subject move together.
  Element(0)->x = 8;
  const std::vector<uint32_t> p = Frame();
  EXPECT_EQ(Count(p, kRed, 24, 0, 40, kSide), 16 * kSide);
  EXPECT_EQ(Count(p, kRed, 0, 0, kSide, kSide), 16 * kSide);
}

TEST_F(SequenceDrawGl, ANestedSequenceStopsOneFrameInsideItsKey) {
  if (world_ == nullptr) return;
  Start({kSeqOuter}, 9.5f);
  // Twice the outer speed: 9.5 frames in would be frame 19 (white); held at 9, it is frame 18 (blue).
  EXPECT_EQ(Count(Frame(), kBlue, 0, 0, 8, 8), 64);
  Stand(4.25f);  // 8.5 frames into the inner sequence: frame 0 (8 of 4)
  EXPECT_EQ(Count(Frame(), kRed, 0, 0, 8, 8), 64);
}

TEST_F(SequenceDrawGl, ClipMasksBeyondTheStencilsLevelsDrawTheirSubjectUnmaskedAndSaySoOnce) {
  if (world_ == nullptr) return;
  Start({kSeqClip}, 5);
  testing_core::CaptureConsole console;
  tagIConsole* saved = DebugConsole;
  DebugConsole = &console;
  ClipMaskDepth = 254;
  std::vector<uint32_t> p = Frame();
  p = Frame();
  ClipMaskDepth = 0;
  DebugConsole = saved;
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  EXPECT_EQ(Count(p, kRed, 0, 0, kSide, kSide), kSide * kSide);
  const std::string text = console.text;
  EXPECT_NE(text.find("Clip masks nest more than 254 deep"), std::string::npos) << text;
  EXPECT_EQ(text.find("Clip masks", text.find("Clip masks") + 1), std::string::npos) << text;  // once
}

TEST_F(SequenceDrawGl, AClipMaskWithoutAMaskDrawsNothingAndLeavesTheStencil) {
  if (world_ == nullptr) return;
  datapack::RoomLayerSequenceInfo clip;
  clip.sequence = kSeqClip;
  extra_ = {clip};
  Start({kSeqHalfClip}, 5);
  const int32_t depth = g_RenderStateManager.Depth();
  const std::vector<uint32_t> p = Frame();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  EXPECT_EQ(Count(p, kWhite, 0, 0, kSide, kSide), 0);
  // The clip of the other element still finds the stencil at 0.
  EXPECT_EQ(Count(p, kRed, 16, 0, 32, kSide), 16 * kSide);
  EXPECT_EQ(g_RenderStateManager.Depth(), depth);
}

TEST_F(SequenceDrawGl, WrappedTextTallerThanItsFrameIsClippedToIt) {
  if (world_ == nullptr) return;
  GR_Text_SetFont(-1);
  datapack::RoomLayerSequenceInfo clip;
  clip.sequence = kSeqClip;
  extra_ = {clip};
  Start({kSeqText}, 5);
  for (int round = 0; round < 2; ++round) {
    const std::vector<uint32_t> p = Frame();
    ASSERT_EQ(p.size(), size_t(kSide * kSide));
    // The tall text (lines 18 apart) shows only inside (0, 0)-(21, 31) of its node, at (4, 4); x 16..31
    // is the clip's red.
    EXPECT_GT(Lit(p, 4, 4, 16, 35), 8) << round;
    EXPECT_EQ(Lit(p, 0, 35, 16, kSide), 0) << round;
    // The clip mask drawn after the text finds the stencil at 0 where the glyphs were: its subject
    // shows in x 16..31 only (glyph pixels left at a clip level would take the red too).
    EXPECT_EQ(Count(p, kRed, 16, 0, 32, kSide), 16 * kSide) << round;
    EXPECT_EQ(Count(p, kRed, 0, 0, 16, kSide), 0) << round;
    EXPECT_EQ(Count(p, kRed, 32, 0, kSide, kSide), 0) << round;
    // The text that fits is not clipped.
    EXPECT_GT(Lit(p, 36, 4, 60, 44), 8) << round;
    EXPECT_EQ(g_RenderStateManager.GetRenderState(25), 0u);
  }
  // The draw font, colour and alpha are as they were.
  EXPECT_EQ(GR_Text_GetFont(), -1);
}

TEST_F(SequenceDrawGl, AnInstanceTrackDrawsItsInstancesSpriteWhereTheSequencePutsIt) {
  if (world_ == nullptr) return;
  Start({kSeqActor}, 5);
  CInstance* actor = Run_Room->m_Active.m_pFirst;
  ASSERT_NE(actor, nullptr);
  EXPECT_FLOAT_EQ(actor->i_x, 40);
  actor->i_spriteindex = 1;
  std::vector<uint32_t> p = Frame();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  EXPECT_EQ(Count(p, kWhite, 40, 20, 48, 28), 64);
  EXPECT_EQ(Count(p, kWhite, 0, 0, kSide, kSide), 64);
  // Not drawn by the sequence: the instance layer draws it instead; invisible: nobody does.
  actor->m_Instflags &= ~kInstDrawnBySequence;
  EXPECT_EQ(Count(Frame(), kWhite, 40, 20, 48, 28), 64);
  actor->m_Instflags |= kInstDrawnBySequence;
  actor->m_Instflags &= ~kInstVisible;
  EXPECT_EQ(Count(Frame(), kWhite, 0, 0, kSide, kSide), 0);
}

class SequenceParticlesGl : public SequenceDrawGl {
 protected:
  void SetUp() override {
    SequenceDrawGl::SetUp();
    if (world_ == nullptr) return;
    Particle_Install();
    Particle_Startup();
    Particle_CreateShapeTextures();
    // System 0 a red disk of radius 16 at the room's centre, system 1 the same in green.
    std::vector<datapack::ParticleSystemInfo> systems(2);
    for (int k = 0; k < 2; ++k) {
      systems[size_t(k)].name = k == 0 ? "ps_red" : "ps_green";
      datapack::ParticleEmitterInfo e;
      e.mode = 1;
      e.number = 1;
      e.x = e.y = kSide / 2;
      e.particleShape = 1;
      e.size[0] = e.size[1] = 0.5f;
      for (uint32_t& c : e.colours) c = k == 0 ? kRed : kGreen;
      systems[size_t(k)].emitters = {e};
    }
    datapack::FormWriter form;
    datapack::WriteParticleEmitters(form.Add("PSEM"), systems);
    datapack::WriteParticleSystems(form.Add("PSYS"), systems);
    form.AddStrings();
    particles_ = form.Build();
    uint32_t size = 0;
    const GameDataImage whole{particles_.data(), particles_.size()};
    uint8_t* psem = testing_objects::ChunkAt(particles_, "PSEM", &size);
    ASSERT_TRUE(ParticleEmitter_Load(psem, size, whole));
    uint8_t* psys = testing_objects::ChunkAt(particles_, "PSYS", &size);
    ASSERT_TRUE(ParticleSystem_Load(psys, size, whole));
  }
  void TearDown() override {
    if (world_ != nullptr) {
      Run_FreeRunningRooms();
      Particle_Shutdown();
    }
    SequenceDrawGl::TearDown();
  }
  std::vector<uint8_t> particles_;
};

TEST_F(SequenceParticlesGl, ATracksSystemIsReplacedWhenItsKeyChanges) {
  if (world_ == nullptr) return;
  Start({kSeqParticles}, 5);
  const int32_t track = Sequence_Find("seq_particles") >= 0
                            ? CSequenceManager::GetSequence(Sequence_Find("seq_particles"))->m_tracksHead->m_trackId
                            : -1;
  EXPECT_EQ(Playing(0)->ParticleSystemOf(track), -1);  // made by the first draw
  std::vector<uint32_t> p = Frame();
  ASSERT_EQ(p.size(), size_t(kSide * kSide));
  const int32_t first = Playing(0)->ParticleSystemOf(track);
  ASSERT_GE(first, 0);
  EXPECT_EQ(At(p, 32, 32), kRed);
  // Its own drawing and update are off: the room draw leaves it to the track.
  p = Frame();
  EXPECT_EQ(Playing(0)->ParticleSystemOf(track), first);
  EXPECT_EQ(At(p, 32, 32), kRed);
  Stand(15);
  p = Frame();
  const int32_t second = Playing(0)->ParticleSystemOf(track);
  ASSERT_GE(second, 0);
  EXPECT_FALSE(ParticleSystem_Exists(first) && first != second);
  EXPECT_EQ(At(p, 32, 32), kGreen);
}

TEST_F(SequenceDrawGl, AParticleTrackOfAnElementWithoutAnInstanceDrawsNothing) {
  if (world_ == nullptr) return;
  Start({kSeqParticles}, 5);
  // The tracks drawn for an element whose instance slot is empty.
  CLayerSequenceElement e;
  e.layer = Element(0)->layer;
  Sequence_DrawInstance(e.layer, &e, Playing(0)->m_activeTracks, 5, 5, 1,
                        CSequenceManager::GetSequence(Sequence_Find("seq_particles")), false);
  EXPECT_TRUE(Playing(0)->m_particleSystems.empty());
  EXPECT_TRUE(Playing(0)->m_particleKeys.empty());
}

}  // namespace sequence_draw_test
}  // namespace
