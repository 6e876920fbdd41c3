// Sprite_Draw: what sprite drawing needs beside CSprite's drawing operations (declared with the
// record): the culling test, frame wrapping, the instance being drawn, and the tables through which
// it reads instances and reaches the vector and skeleton drawing of later modules.
//
// Every operation picks its frame (wrapped into the frames, -1 the last), skips empty sprites,
// negative frames of sequence-driven sprites (except the instance drawing) and sprites whose cull
// sphere lies outside the view, then draws by the sprite's type. A frame whose page entry or
// texture cannot be had writes one line to the debug console and draws nothing.
#pragma once
#include <cstdint>

class CInstance;
class CSprite;
class TdObjectBase;

// a when b <= 0 or 0 <= a < b, else a wrapped into [0, b).
float WrapFloat(float a, float b);

// False when the sphere (a point in world space and its radius, both scaled by the world matrix)
// lies wholly outside one of the view frustum's six planes; a null point is the origin, untransformed.
bool Graphics_SphereInFrustum(const float* point, float radius);

// The instance being drawn: set around the instance drawing, draw_self and the direct calls, so
// that skeleton drawing poses that instance's own skeleton; null otherwise.
extern CInstance* g_DrawingInstance;

// What sprite drawing reads of an instance.
struct SpriteDrawInstance {
  int32_t spriteIndex = -1;
  float imageIndex = 0;  // as CInstance::GetImageIndex reads it
  float x = 0, y = 0;
  float xscale = 1, yscale = 1;
  float angle = 0;  // degrees
  float alpha = 1;
  uint32_t blend = 0xFFFFFF;
  bool untransformed = true;  // scales 1, angle 0, blend white, alpha 1
};
// The objects subsystem fills it; the defaults know no instances.
struct DrawInstanceNeighbours {
  // The object as an instance; null for any other kind of object.
  CInstance* (*asInstance)(TdObjectBase* object);
  // False when the object is no instance.
  bool (*read)(CInstance* instance, SpriteDrawInstance* out);
  // Length in frames of the animation on the instance's skeleton track 0; 0 without skeleton state.
  float (*skeletonTrackFrames)(CInstance* instance);
  // The current room's instances (active, then deactivated) whose sprite_index is the sprite get their
  // boxes marked out of date and are queued for the collision tree; nothing without a room.
  void (*refreshSpriteInstances)(int32_t sprite);
};
extern DrawInstanceNeighbours g_DrawInstanceNeighbours;
const DrawInstanceNeighbours& DrawInstanceNeighbours_Defaults();

// Drawing of the other sprite types: vector sprites (the run-time sprites fill it) and skeleton
// sprites (the animation subsystem). The defaults draw nothing.
struct SpriteDrawNeighbours {
  void (*drawVector)(CSprite* sprite, int32_t frame, float xOrigin, float yOrigin, float x, float y, float xscale,
                     float yscale, float angle, uint32_t colour, float alpha);
  void (*drawVectorTiled)(CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale, bool htiled,
                          bool vtiled, float left, float top, float width, float height, uint32_t colour, float alpha);
  // Poses and draws a skeleton at a frame value (the instance being drawn's own pose when it has one).
  void (*drawSkeleton)(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                       uint32_t colour, float alpha);
  // Length in frames of the skeleton's first animation at the sprite's frame rate.
  float (*skeletonAnimationFrames)(const CSprite* sprite);
};
extern SpriteDrawNeighbours g_SpriteDrawNeighbours;
const SpriteDrawNeighbours& SpriteDrawNeighbours_Defaults();
