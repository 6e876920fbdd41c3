// Fuzz target: arbitrary bytes as a skeleton kit atlas text and skeleton file (split at the first
// NUL byte: the atlas before it, the skeleton after it; without one the whole input is the
// skeleton file, read without an atlas), then what a host does with what was read: every
// skeleton posed with each skin, every animation set, mixed, advanced and applied, bounds updated
// and queried, and every slot's geometry clipped as a draw clips it, with y up and y down.
//
// The same two texts then take the file route of a running game: written into the bundle as
// "fz.atlas" and "fz.json" and loaded by sprite_replace of "fz.json" (the files read from the
// save area or the bundle, page images read beside the atlas and made textures on the null
// device; "arm.png" is there, a small "RAW " image), and what loaded is posed, animated and asked
// for its page textures and event frames as the sprite builtins do.
//
// json-c comes from the system and carries no coverage: the target writes the kit tests' arm (and
// pieces of it) into the first corpus folder it is given, and json.dict holds JSON's tokens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Function.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/Skel_Animation.h"
#include "anim/Skel_AnimationState.h"
#include "anim/Skel_Atlas.h"
#include "anim/Skel_Bounds.h"
#include "anim/Skel_Clipper.h"
#include "anim/Skel_Json.h"
#include "anim/Skel_Skeleton.h"
#include "anim/Skel_Data.h"
#include "anim/skel_arm.h"
#include "core/Console.h"
#include "data/GameFolders.h"
#include "data/LoadSave.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Runtime.h"
#include "seed_folder.h"

namespace {

size_t g_events = 0;

void Listen(SkelAnimationState*, SkelEventKind kind, SkelTrackEntry* entry, SkelEvent* event) {
  // Touch what a host reads of every event.
  g_events += size_t(kind) + size_t(entry->trackIndex);
  if (event) g_events += event->data->name.size() + size_t(event->intValue != 0) + event->stringValue.size();
}

void DrawGeometry(SkelSkeleton* s, SkelClipper* clipper, std::vector<float>& scratch) {
  static const uint32_t kQuad[6] = {0, 1, 2, 2, 3, 0};
  for (SkelSlot* slot : s->drawOrder) {
    SkelAttachment* a = slot->attachment;
    if (!a) {
      Skel_ClipEndSlot(clipper, *slot);
      continue;
    }
    const int floats = Skel_WorldVertexCount(a);
    scratch.resize(size_t(floats) + 2);
    if (a->kind == SkelAttachmentKind::Clipping) {
      Skel_ClipStart(clipper, *slot, static_cast<SkelClippingAttachment*>(a));
      continue;
    }
    Skel_VertexWorldVertices(a, *slot->bone, scratch.data(), 0, 2);
    if (Skel_IsClipping(clipper)) {
      if (a->kind == SkelAttachmentKind::Region) {
        Skel_ClipTriangles(clipper, scratch.data(), 8, kQuad, 6, static_cast<SkelRegionAttachment*>(a)->uvs, 2);
      } else if (a->kind == SkelAttachmentKind::Mesh) {
        const auto* m = static_cast<SkelMeshAttachment*>(a);
        Skel_ClipTriangles(clipper, scratch.data(), floats, m->triangles.data(), int(m->triangles.size()),
                           m->uvs.data(), 2);
      }
    }
    Skel_ClipEndSlot(clipper, *slot);
  }
  Skel_ClipEnd(clipper);
}

void Exercise(SkelSkeletonData* data) {
  SkelSkeleton* s = Skel_NewSkeleton(data);
  SkelAnimationStateData* stateData = Skel_NewAnimationStateData(data);
  stateData->defaultMix = 0.1f;
  for (size_t k = 0; k + 1 < data->animations.size() && k < 8; ++k)
    Skel_SetMix(stateData, data->animations[k], data->animations[k + 1], 0.25f);
  SkelAnimationState* state = Skel_NewAnimationState(stateData);
  state->listener = Listen;
  SkelBounds* bounds = Skel_NewBounds();
  SkelClipper* clipper = Skel_NewClipper();
  std::vector<float> scratch;
  SkelSkin* merged = Skel_NewSkin("merged");
  for (SkelSkin* skin : data->skins) Skel_SkinAddSkin(merged, skin);
  for (size_t pass = 0; pass < 2; ++pass) {
    Skel_SetYDown(pass == 1);
    Skel_SetSkin(s, pass == 0 ? data->defaultSkin : merged);
    Skel_SetToSetupPose(s);
    const size_t animations = data->animations.size() < 6 ? data->animations.size() : 6;
    for (size_t k = 0; k <= animations; ++k) {
      if (k < animations) Skel_SetAnimation(state, int(k % 2), data->animations[k], k % 3 != 0);
      else Skel_SetEmptyAnimation(state, 0, 0.2f);
      for (const float step : {0.0f, 0.13f, 0.5f, 2.0f, -0.3f}) {
        Skel_UpdateState(state, step);
        Skel_ApplyState(state, s);
        Skel_UpdateWorldTransform(s);
        Skel_UpdateBounds(bounds, s, true);
        Skel_BoundsContainsPoint(bounds, bounds->minX + 1, bounds->minY + 1);
        Skel_BoundsIntersectsSegment(bounds, bounds->minX, bounds->minY, bounds->maxX, bounds->maxY);
        DrawGeometry(s, clipper, scratch);
      }
    }
    for (SkelBone& b : s->bones) {
      float x, y;
      Skel_BoneWorldToLocal(b, 3, 4, &x, &y);
      Skel_BoneWorldRotationX(b);
    }
    Skel_ClearTrack(state, 1);
    Skel_ClearTracks(state);
  }
  Skel_SetYDown(false);
  Skel_DisposeSkin(merged);
  Skel_DisposeClipper(clipper);
  Skel_DisposeBounds(bounds);
  Skel_DisposeAnimationState(state);
  Skel_DisposeAnimationStateData(stateData);
  Skel_DisposeSkeleton(s);
}

// ---- the file route ----

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

namespace fs = std::filesystem;
fs::path g_root, g_bundle;

void WriteFile(const fs::path& path, const char* bytes, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes, std::streamsize(size));
}

// A bundle and a save area of the target's own in the temporary folder, the page image the arm's
// atlas names, and the skeleton runtime's neighbours; removed when the process ends.
void SetupFileRoute() {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  g_root = fs::temp_directory_path() / ("skeleton_fuzz-" + std::to_string(::getpid()));
  fs::remove_all(g_root);
  g_bundle = g_root / "bundle";
  fs::create_directories(g_bundle);
  fs::create_directories(g_root / "save");
  g_root = fs::canonical(g_root);
  g_bundle = fs::canonical(g_bundle);
  setenv("XDG_DATA_HOME", (g_root / "save").c_str(), 1);
  GameFolders_SetGameFile((g_bundle / "data.win").c_str());
  GameFolders_SetWorkingDirectory((g_bundle.string() + "/").c_str());
  GameFolders_SetSaveName("skeleton_fuzz", false);
  LoadSave_UnrestrictedFiles = false;
  // "RAW ", 2 x 2, a zero word, then the pixels.
  std::string page = std::string("RAW ", 4) + std::string("\x02\0\0\0\x02\0\0\0\0\0\0\0", 12);
  page.append(2 * 2 * 4, '\xFF');
  WriteFile(g_bundle / "arm.png", page.data(), page.size());
  Skeleton_InstallNeighbours();
  Sprite_Init();
  std::atexit([] {
    Sprite_Init();
    std::error_code error;
    fs::remove_all(g_root, error);
  });
}

// Loads the texts through sprite_replace of "fz.json" and uses what loaded.
void FileRoute(const char* atlas, size_t atlasLength, const char* json, size_t jsonLength) {
  WriteFile(g_bundle / "fz.atlas", atlas, atlasLength);
  WriteFile(g_bundle / "fz.json", json, jsonLength);
  const int32_t index = Sprite_CreateNew();
  if (Sprite_Replace(index, "fz.json", 0, false, false, false, false, 4, 5)) {
    const CSprite* sprite = Sprite_Data(index);
    const CSkeletonSprite* skeleton = sprite != nullptr ? sprite->skeleton : nullptr;
    if (skeleton != nullptr && skeleton->IsValid()) {
      for (int32_t n : {-1, 0, 1, 5}) g_events += size_t(skeleton->GetAtlasPageTexture(n) + 1);
      g_events += size_t(skeleton->GetAtlasPageCount());
      CSkeletonInstance pose(skeleton);
      const auto& animations = skeleton->data->animations;
      for (size_t k = 0; k < animations.size() && k < 3; ++k) {
        const char* name = animations[k]->name.c_str();
        pose.SetAnimationExt(name, int32_t(k), k != 1, nullptr);
        if (k > 0) pose.SetMix(animations[k - 1]->name.c_str(), name, 0.2f);
        g_events += size_t(pose.GetAnimationFrames(sprite, name));
        for (const SkelEventData* e : skeleton->data->events) {
          int32_t count = 0;
          delete[] pose.GetEventFrames(sprite, name, e->name.c_str(), &count);
          g_events += size_t(count);
        }
      }
      for (float frame : {0.0f, 7.0f, 29.0f, 3.0f, -2.0f})
        pose.UpdatePose(frame, 10, 20, 1, -1, 30, nullptr, sprite);
      pose.ClearTrack(0);
      g_events += size_t(pose.GetTrackFrame(sprite, 1));
    }
  }
  // The sprite and its skeleton go; the table starts empty for the next input.
  Sprite_Init();
}

void WriteSeeds(const char* folder) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(folder)) return;
  const std::string atlas = skel_test::kArmAtlas, skeleton = skel_test::kArmSkeleton;
  const std::string seeds[] = {
      atlas + std::string(1, '\0') + skeleton,
      skeleton,
      atlas + std::string(1, '\0') + R"({"rig": 1, "bones": [{"name": "r"}], "slots": [{"name": "s", "bone": "r"}]})",
  };
  int k = 0;
  for (const std::string& seed : seeds) std::ofstream(fs::path(folder) / ("arm_seed_" + std::to_string(k++)), std::ios::binary) << seed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetupFileRoute();
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  const void* nul = std::memchr(bytes, 0, size);
  SkelAtlas* atlas = nullptr;
  const char* json = text;
  size_t jsonLength = size;
  size_t atlasLength = 0;
  if (nul) {
    atlasLength = size_t(static_cast<const char*>(nul) - text);
    SkelString error;
    atlas = Skel_ReadAtlas(text, atlasLength, "pages/", nullptr, &error);
    json = text + atlasLength + 1;
    jsonLength = size - atlasLength - 1;
  }
  SkelJsonReader* reader = Skel_NewJsonReader(atlas);
  if (SkelSkeletonData* data = Skel_ReadSkeletonData(reader, json, jsonLength)) {
    Exercise(data);
    Skel_DisposeSkeletonData(data);
  }
  Skel_DisposeJsonReader(reader);
  Skel_DisposeAtlas(atlas);
  // Without a NUL the atlas file is empty.
  FileRoute(text, atlasLength, json, jsonLength);
  return 0;
}
