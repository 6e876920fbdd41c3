// SkeletonAnimation_Instance: the posed skeleton an instance of a skeletal sprite owns, driven by
// its image index: a pose update advances the animation state exactly as far as the frame moved
// since the last advance, forwards or backwards, wrapping with the animation's length.
//
// Frames and seconds: the kit counts seconds, the runner frames. One rate converts every frame: the
// sprite rate (the sprite's own speed in frames per second, or the game's speed when the sprite counts
// frames per game frame). image_index, track frames, frame counts, positions and event frames are
// thus in one unit: an event at frame 7.5 fires when image_index passes 7.5, and a track's frame
// count is where image_index wraps.
//
// Between calls: last frame and last direction change only when a pose update advanced time; dirty
// forces the next pose update and is cleared by every recomputing one.
#pragma once
#include <cstdint>
#include <vector>

struct SkelSkeleton;
struct SkelBounds;
struct SkelAnimation;
struct SkelAnimationState;
struct SkelAnimationStateData;
struct SkelSkeletonData;
struct SkelTrackEntry;
struct SkelRegionAttachment;
struct SkelAtlas;
struct SkelAttachment;
class CSkeletonSkin;
class CSkeletonSprite;
class CSprite;
class CInstance;

class CSkeletonInstance {
 public:
  explicit CSkeletonInstance(const CSkeletonSprite* sprite);
  ~CSkeletonInstance();
  CSkeletonInstance(const CSkeletonInstance&) = delete;
  CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

  void Init(SkelSkeletonData* data);
  // Rebuilt as a copy of the source's animation on track 0, skin, slots, mixes and pose.
  CSkeletonInstance* CopyFrom(const CSkeletonInstance* source);

  // Poses the skeleton at frame f; true when the pose was recomputed. With an instance, its
  // Animation Update event and the world update run on every call.
  bool UpdatePose(float f, float x, float y, float xscale, float yscale, float angle, CInstance* instance,
                  const CSprite* sprite);
  void UpdateWorld();

  bool SetAnimation(const char* name, bool loop, CInstance* instance);
  bool SetAnimationExt(const char* name, int32_t track, bool loop, CInstance* instance);
  void ClearTrack(int32_t track);
  void SetMix(const char* from, const char* to, float duration);

  // Skins: the named skin of the data (the default when null) unless it is shown already, slots
  // back to the setup pose; the shown skin's name, "" when none.
  void SetSkinByName(const char* name);
  const char* GetSkinName() const;
  // Lets go of a skin object the skeleton shows (the skeleton then shows no skin).
  void ReleaseSkin();

  // Skin objects (SkeletonAnimation_Skin.cpp): a new skin combining the data's skins of those
  // names (a missing one is reported and skipped), for the script to keep; the object's skin
  // shown, the object held while it is.
  CSkeletonSkin* CreateSkin(const char* name, const char* const* names, int32_t count);
  void SetSkin(CSkeletonSkin* skin);

  // Custom attachments: a region attachment over a private one-page atlas of a texture; with
  // replace, one of the same name is replaced on every slot that shows it. From a sprite frame
  // (its texture-page entry; colour 0xBBGGRR). Removal clears the slots that show it first.
  void AddCustomAttachment(const char* name, const char* page, int32_t texture, int32_t width, int32_t height,
                           float left, float top, float right, float bottom, float x, float y, float xscale,
                           float yscale, float rotation, const float colour[4], bool replace);
  void CreateAttachmentFromSprite(const char* name, const CSprite* sprite, int32_t frame, float x, float y,
                                  float xscale, float yscale, float rotation, uint32_t colour, float alpha,
                                  bool replace);
  bool RemoveCustomAttachment(const char* name);
  void ReplaceSlotAttachment(const SkelAttachment* shown, SkelAttachment* replacement);
  bool FindAttachment(const char* slot, const char* name, bool customOnly) const;
  const char* GetSlotAttachmentName(const char* slot) const;  // "" when none

  // Bones, read into and written from a ds_map; false for a missing bone or map.
  bool GetBoneData(const char* bone, int32_t map);
  bool GetBoneState(const char* bone, int32_t map);
  bool SetBoneData(const char* bone, int32_t map);
  bool SetBoneState(const char* bone, int32_t map);

  // Slot colours: 0xFFBBGGRR (-1 for a missing slot), alpha (1 for a missing slot).
  int64_t GetSlotColour(const char* slot) const;
  float GetSlotAlpha(const char* slot) const;
  void SetSlotColour(const char* slot, uint32_t colour);
  void SetSlotAlpha(const char* slot, float alpha);
  // One new ds_map per slot {"name", "bone", "attachment"} appended to the ds_list.
  void ListSlotData(int32_t list) const;

  // Attachments (SkeletonAnimation_Skin.cpp). The slot shows the named attachment (none when
  // null): unless custom only, the current skin's, else the first other skin's of the data that
  // has one; then (or custom only) the first custom attachment of that name.
  void SetSlotAttachment(const char* slot, const char* name, bool customOnly);
  SkelRegionAttachment* FindCustomAttachment(const char* name) const;

  const char* GetTrackAnimationName(int32_t track) const;  // "" when none
  // Frames at the sprite rate of `sprite` (the game's speed when null).
  float GetTrackFrame(const CSprite* sprite, int32_t track) const;
  void SetTrackFrame(const CSprite* sprite, int32_t track, float frame);
  float GetTrackFrameCount(const CSprite* sprite, int32_t track) const;
  bool IsTrackFinished(int32_t track) const;
  bool IsTrackLooping(int32_t track) const;
  double GetAnimationDuration(const char* name) const;
  int32_t GetAnimationFrames(const CSprite* sprite, const char* name) const;
  // A new array (delete[]) of the frames of the event's keys in the animation; null when none.
  float* GetEventFrames(const CSprite* sprite, const char* animation, const char* event, int32_t* count) const;

  // ---- collisions and bounds (SkeletonAnimation_Collision.cpp) ----
  // A pose as UpdatePose takes it. Each test poses the record first (no instance, no sprite); the
  // bounding polygons are then in turned world space. Missing bounds make every test false.
  struct Pose {
    float frame, x, y, xscale, yscale, angle;
    const CSprite* sprite = nullptr;  // whose rate counts the frame (the game's speed when none)
  };
  bool CollisionPoint(const Pose& pose, float px, float py);
  bool CollisionLine(const Pose& pose, float x1, float y1, float x2, float y2);
  bool CollisionRectangle(const Pose& pose, float left, float top, float right, float bottom);
  // The ellipse inside the rectangle.
  bool CollisionEllipse(const Pose& pose, float left, float top, float right, float bottom);
  // Against another sprite's collision mask: its box {left, top, right, bottom}, frame and placement.
  bool CollisionSprite(const Pose& pose, const CSprite* other, const float box[4], int32_t frame, float x, float y,
                       float xscale, float yscale, float angle);
  bool CollisionSkeleton(const Pose& pose, CSkeletonInstance* other, const Pose& otherPose);
  // The bounds' box {left, top, right, bottom} of the pose; false without polygons.
  bool GetBoundingBox(float out[4], const Pose& pose);
  // Bounds queries after a world update (no pose update).
  int32_t GetBoundsCount();
  bool GetBoundsMinMax(float* minX, float* minY, float* maxX, float* maxY);
  // Polygon i's attachment name, vertex count and x, y pairs.
  bool GetBoundsPolygon(int32_t i, const char** name, int32_t* vertexCount, const float** values);
  // Whether the pose or the record's posing changed since the last GetBoundingBox.
  bool BoundingBoxStale(const Pose& pose) const;
  uint32_t poseSerial = 0;  // counts the pose updates that recomputed

  // The frame rescaled when the sprite's frame count changes.
  void ScaleFrame(float ratio) { lastFrame *= ratio; }

  float lastFrame = 0;
  int32_t lastDirection = 0;
  bool drawCollision = false;
  bool dirty = false;
  float lastAngle = 0;
  SkelSkeleton* skeleton = nullptr;
  SkelBounds* bounds = nullptr;
  SkelAnimation* currentAnimation = nullptr;
  SkelAnimationState* state = nullptr;
  SkelAnimationStateData* stateData = nullptr;
  SkelSkeletonData* data = nullptr;  // the sprite's
  // Custom attachments and their private one-page atlases, side by side, in making order.
  std::vector<SkelRegionAttachment*> customAttachments;
  std::vector<SkelAtlas*> customAtlases;
  CSkeletonSkin* skinObject = nullptr;  // the skin object the skeleton shows, held

  // Custom attachments: all disposed (slots that show them show none); copies of the source's.
  void DisposeCustomAttachments();
  void CopyCustomAttachments(const CSkeletonInstance* source);

  // Disposes what the record made and clears it: it answers as a record without skeleton data.
  void Release();

 private:
  SkelTrackEntry* Track(int32_t track) const;
  Pose boxPose_{};
  uint32_t boxSerial_ = 0;
  bool boxKnown_ = false;
  // Every live record, so that a sprite's skeleton data is never freed under one that uses it.
  CSkeletonInstance* prev_ = nullptr;
  CSkeletonInstance* next_ = nullptr;
  friend void Skeleton_ReleaseInstancesOf(const SkelSkeletonData* data);
};

// Empties every record that poses a skeleton of this data (the sprite's skeleton is about to go).
void Skeleton_ReleaseInstancesOf(const SkelSkeletonData* data);

// The instance module's skeleton collision entries: the instance's pose (image_index wrapped into
// track 0's length, position, scales, angle), its bounds' box, whether that pose differs from the
// record's last one, and the shape and pair tests.
CSkeletonInstance::Pose Skeleton_InstancePose(CInstance* instance, CSkeletonInstance* record);
bool Skeleton_InstanceBounds(CInstance* instance, float box[4]);
bool Skeleton_InstanceBoundsChanged(CInstance* instance);
bool Skeleton_InstanceCollideShape(CInstance* instance, int32_t kind, const float coords[4]);
bool Skeleton_InstanceCollideSkeleton(CInstance* skeletal, CInstance* other);
bool Skeleton_InstanceCollideSprite(CInstance* skeletal, CInstance* other);

// The frame rate (see above); the sprite rate of no sprite is the game's speed.
double Skeleton_SpriteRate(const CSprite* sprite);

// The kit's listener: event keys raise the drawn instance's Other event 59 with a map in event_data.
struct SkelAnimationState;
struct SkelEvent;
enum class SkelEventKind;
void Skeleton_OnAnimationEvent(SkelAnimationState* state, SkelEventKind kind, SkelTrackEntry* entry, SkelEvent* event);
// Steps entries mixed from back by d (negative) seconds, deepest first.
void Skeleton_RewindMixingFrom(SkelTrackEntry* entry, float d);
