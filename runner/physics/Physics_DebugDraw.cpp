// Physics_DebugDraw: library coordinates times 1 / scale, drawn with the 2D primitives.
#include "physics/Physics_DebugDraw.h"

#include "draw/Draw_Colour.h"
#include "draw/Draw_Primitives.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_World.h"

namespace {

// This length is in library units and is scaled with the drawing, while the cross size below is
// added after scaling and stays the same on screen at any world scale.
constexpr float kAxisLength = 0.4f;  // metres
constexpr float kCross = 2.0f;       // pixels: half the size of a revolute joint's cross

// The fraction is dropped after the multiplication: 0.5 gives 128, and 0.9 gives 230 from 230.4.
int32_t Byte(float component) { return int32_t(int64_t(component * 256.0f) & 0xFF); }

}  // namespace

// The alpha of the library colour is not carried over.
uint32_t Physics_DebugColour(const b2Color& c) { return Colour_MakeRGB(Byte(c.r), Byte(c.g), Byte(c.b)); }

void CPhysicsDebugRender::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
  // This sets the shared draw colour and does not put the old one back, as in the other callbacks
  // below.
  Draw_SetColour(Physics_DebugColour(colour));
  // The world scale is library units per pixel, so its inverse turns library coordinates into
  // pixels: a scale of 0.1 gives k = 10, and x = 3 lands on pixel 30. The scale must not be 0.
  const float k = 1.0f / m_world->m_scale;
  for (int32 i = 0; i < count; ++i) {
    const b2Vec2& a = v[i];
    // The modulo closes the outline: with four vertices the last edge runs from 3 to 0. With a
    // count of 0 the loop is not entered, so there is no division by zero.
    const b2Vec2& b = v[(i + 1) % count];
    Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
  }
}

void CPhysicsDebugRender::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
  Draw_SetColour(Physics_DebugColour(colour));
  const float k = 1.0f / m_world->m_scale;
  // A fan around vertex 0, which fills the shape correctly because the library's polygons are
  // convex. Four vertices give the triangles 0 1 2 and 0 2 3; fewer than three draw nothing.
  for (int32 i = 1; i + 1 < count; ++i)
    Draw_Triangle(v[0].x * k, v[0].y * k, v[i].x * k, v[i].y * k, v[i + 1].x * k, v[i + 1].y * k, false);
}

void CPhysicsDebugRender::DrawCircle(const b2Vec2& c, float radius, const b2Color& colour) {
  Draw_SetColour(Physics_DebugColour(colour));
  const float k = 1.0f / m_world->m_scale;
  // The ellipse is given by the corners of its box, so the radius is applied in library units
  // before scaling. The last argument true draws the outline only.
  Draw_Ellipse((c.x - radius) * k, (c.y - radius) * k, (c.x + radius) * k, (c.y + radius) * k, true);
}

// The axis is left unnamed because it is not drawn, so the rotation of a filled circle cannot be
// seen.
void CPhysicsDebugRender::DrawSolidCircle(const b2Vec2& c, float radius, const b2Vec2&, const b2Color& colour) {
  Draw_SetColour(Physics_DebugColour(colour));
  const float k = 1.0f / m_world->m_scale;
  Draw_Ellipse((c.x - radius) * k, (c.y - radius) * k, (c.x + radius) * k, (c.y + radius) * k, false);
}

void CPhysicsDebugRender::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
  Draw_SetColour(Physics_DebugColour(colour));
  const float k = 1.0f / m_world->m_scale;
  Draw_Line(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
}

void CPhysicsDebugRender::DrawTransform(const b2Transform& t) {
  const float k = 1.0f / m_world->m_scale;
  const b2Vec2 p = t.p;
  // The axes of the rotation have length 1, so each line is kAxisLength long before scaling.
  const b2Vec2 x = p + kAxisLength * t.q.GetXAxis();
  const b2Vec2 y = p + kAxisLength * t.q.GetYAxis();
  Draw_SetColour(0xFF);
  Draw_Line(p.x * k, p.y * k, x.x * k, x.y * k);
  Draw_SetColour(0xFF0000);
  Draw_Line(p.x * k, p.y * k, y.x * k, y.y * k);
}

// The library's own point drawing (broad-phase and contact points are drawn as segments here).
void CPhysicsDebugRender::DrawPoint(const b2Vec2& p, float, const b2Color& colour) { DrawSegment(p, p, colour); }

void CPhysicsDebugRender::DrawParticles(const b2Vec2* centres, float radius, const ParticleColour* colours,
                                        int32_t count) {
  const float k = 1.0f / m_world->m_scale;
  for (int32_t i = 0; i < count; ++i) {
    // Without a colour buffer every particle is white. The colour is set again for each particle
    // because neighbours may differ.
    Draw_SetColour(colours != nullptr ? Colour_MakeRGB(colours[i].r, colours[i].g, colours[i].b) : 0xFFFFFFu);
    const b2Vec2& c = centres[i];
    Draw_Ellipse((c.x - radius) * k, (c.y - radius) * k, (c.x + radius) * k, (c.y + radius) * k, true);
  }
}

void Physics_DrawWorldDebug(CPhysicsWorld* world, uint32_t flags) {
  // The script's bits are not the library's, so each is translated by itself: 5 gives shapes,
  // particles and centres of mass.
  uint32 mapped = 0;
  if (flags & 1) mapped |= b2Draw::e_shapeBit | kDebugDrawParticleBit;
  if (flags & 2) mapped |= b2Draw::e_jointBit;
  if (flags & 4) mapped |= b2Draw::e_centerOfMassBit;
  if (flags & 8) mapped |= b2Draw::e_aabbBit;
  if (flags & 64) mapped |= b2Draw::e_pairBit;
  // The flags must be in place before DebugDraw, which reads them to decide what to send to the
  // renderer.
  world->m_debugRender->SetFlags(mapped);
  world->m_world->DebugDraw();
  // The library knows nothing of our particles: they are drawn after its shapes.
  if (world->m_debugRender->GetFlags() & kDebugDrawParticleBit) {
    const ParticleSystem* p = world->m_particles;
    world->m_debugRender->DrawParticles(p->GetPositionBuffer(), p->GetRadius(), p->GetColorBuffer(),
                                        p->GetParticleCount());
  }
  // Cleared only after the particle test above, which still reads them.
  world->m_debugRender->SetFlags(0);
}

void Physics_DrawObjectDebug(const CPhysicsWorld* world, const CPhysicsObject* object) {
  // An instance without physics, or one whose body is not there, draws nothing.
  if (object == nullptr || object->m_body == nullptr) return;
  const float k = 1.0f / world->m_scale;
  const b2Transform& t = object->m_body->GetTransform();
  for (const b2Fixture* f = object->m_body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
    // Fixture shapes are stored relative to the body, so each point goes through the body's
    // transform first; the radius does not, because a rotation and a shift keep lengths. Shapes of
    // other types are skipped.
    if (f->GetType() == b2Shape::e_circle) {
      const auto* c = static_cast<const b2CircleShape*>(f->GetShape());
      const b2Vec2 centre = b2Mul(t, c->m_p);
      const float r = c->m_radius;
      Draw_Ellipse((centre.x - r) * k, (centre.y - r) * k, (centre.x + r) * k, (centre.y + r) * k, true);
    } else if (f->GetType() == b2Shape::e_polygon) {
      const auto* p = static_cast<const b2PolygonShape*>(f->GetShape());
      for (int32 i = 0; i < p->m_count; ++i) {
        const b2Vec2 a = b2Mul(t, p->m_vertices[i]);
        const b2Vec2 b = b2Mul(t, p->m_vertices[(i + 1) % p->m_count]);
        Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
      }
    }
  }
  // The joints attached to the body.
  const b2Body* body = object->m_body;
  // A joint is in the lists of both bodies it connects, so drawing both instances draws it from
  // each side.
  for (const b2JointEdge* e = body->GetJointList(); e != nullptr; e = e->next) {
    const b2Joint* j = e->joint;
    // The anchors are already in world coordinates and need only the scaling.
    const b2Vec2 a = j->GetAnchorA();
    const b2Vec2 b = j->GetAnchorB();
    switch (j->GetType()) {
      case e_revoluteJoint: {
        // With the anchor at pixel (30, 20) the strokes run from (28, 18) to (32, 22) and from
        // (28, 22) to (32, 18).
        const float ax = a.x * k, ay = a.y * k;
        Draw_Line(ax - kCross, ay - kCross, ax + kCross, ay + kCross);
        Draw_Line(ax - kCross, ay + kCross, ax + kCross, ay - kCross);
        break;
      }
      case e_prismaticJoint: {
        // The line ends at the body being drawn, so the two bodies of one joint give different
        // lines.
        const b2Vec2 p = body->GetPosition();
        Draw_Line(a.x * k, a.y * k, p.x * k, p.y * k);
        break;
      }
      case e_distanceJoint: Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k); break;
      case e_pulleyJoint: {
        const auto* p = static_cast<const b2PulleyJoint*>(j);
        const b2Vec2 ga = p->GetGroundAnchorA();
        const b2Vec2 gb = p->GetGroundAnchorB();
        // Only the rope on this body's side is drawn: body A uses the first anchor pair, the other
        // body the second.
        if (e->other != body && const_cast<b2Joint*>(j)->GetBodyA() == body) Draw_Line(a.x * k, a.y * k, ga.x * k, ga.y * k);
        else Draw_Line(b.x * k, b.y * k, gb.x * k, gb.y * k);
        // The line between the two ground anchors is drawn from either body.
        Draw_Line(ga.x * k, ga.y * k, gb.x * k, gb.y * k);
        break;
      }
      // Other joint types have no drawing here.
      default: break;
    }
  }
}
