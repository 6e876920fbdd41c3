// Physics_DebugDraw: the library's world drawing in room pixels through the 2D primitives, and the
// smaller drawing of one instance's fixtures.
#pragma once
#include <box2d/box2d.h>

#include <cstdint>

class CPhysicsWorld;
class CPhysicsObject;

// The renderer's flag for the world's particles, beside the library's own bits: set with the shapes.
constexpr uint32_t kDebugDrawParticleBit = 0x8000;

class CPhysicsDebugRender : public b2Draw {
 public:
  explicit CPhysicsDebugRender(const CPhysicsWorld* world) : m_world(world) {}
  void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
  void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
  void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
  void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
  void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
  void DrawTransform(const b2Transform& transform) override;
  void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;
  // Each particle's outline in its own colour (white for particles never given one; alpha unused).
  void DrawParticles(const b2Vec2* centres, float radius, const struct ParticleColour* colours, int32_t count);

 private:
  const CPhysicsWorld* m_world;
};

// The world's drawing with the script's flags: 1 shapes, 2 joints, 4 centres of mass, 8 bounding
// boxes, 64 broad-phase pairs; other bits are ignored.
void Physics_DrawWorldDebug(CPhysicsWorld* world, uint32_t flags);
// One instance's fixtures (circles and polygons) and joints (revolute crosses, prismatic, distance and
// pulley lines) in the current draw colour.
void Physics_DrawObjectDebug(const CPhysicsWorld* world, const CPhysicsObject* object);
// A library colour as a draw colour: each component's integer part of x 256, low byte.
uint32_t Physics_DebugColour(const b2Color& colour);
