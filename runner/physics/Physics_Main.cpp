// Physics_Main: the rooms' worlds and the instances' bodies made through their neighbour tables.
#include "physics/Physics_Main.h"

#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "physics/Physics_Functions.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_World.h"
#include "room/Room_Class.h"

namespace {

// Hooks the physics module into the room and instance code through two tables of function
// pointers, so that worlds and bodies are made and freed by the functions here.
// InitPhysicsFunctions fills both tables before it registers the builtins.
CPhysicsWorld* CreateWorld(const CRoom* room, int32_t updateSpeed) {
  auto* world = new CPhysicsWorld(room->m_pixelsToMetres, updateSpeed);
  world->SetGravity(float(room->m_gravityX), float(room->m_gravityY));
  return world;
}

CPhysicsWorld* CopyWorld(const CPhysicsWorld* source) { return new CPhysicsWorld(*source); }

void DestroyWorld(CPhysicsWorld* world) { delete world; }

// Deleting the object also takes down the body's joints, its contact records and the library body,
// through the destructor of CPhysicsObject.
void FreeBody(CPhysicsObject* object) { Physics_FreeObject(object); }

}  // namespace

void Physics_InstallNeighbours() {
  g_RoomPhysicsNeighbours.createWorld = CreateWorld;
  g_RoomPhysicsNeighbours.copyWorld = CopyWorld;
  g_RoomPhysicsNeighbours.destroyWorld = DestroyWorld;
  g_InstanceNeighbours.createPhysicsBody = Physics_CreateObjectBody;
  g_InstanceNeighbours.freePhysicsObject = FreeBody;
}

void InitPhysicsFunctions() {
  Physics_InstallNeighbours();
  Physics_RegisterBuiltins();
}
