// Instance_Save: an instance copied from another (instance_copy, the copies of a persistent room),
// an instance given another object (instance_change), its physics body, and the instance's save
// record for saved games.
#include <cmath>
#include <cstring>

#include "core/Code_Args.h"
#include "core/Value.h"
#include "core/Variable_Names.h"
#include "data/Buffer_Value.h"
#include "data/IBuffer.h"
#include "data/GameData_Header.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"

namespace {

// A number passes through a double, which holds each int32, uint32 and float value exactly, so one
// helper serves the three four-byte types of the record.
void Put(IBuffer* b, int32_t type, double d) { b->WriteNumber(type, d); }

// NaN becomes 0, so no field read through here receives it and the casts to uint32_t below never
// meet it, which would be undefined behaviour.
double Get(IBuffer* b, int32_t type) {
  const double d = b->ReadNumber(type);
  return std::isnan(d) ? 0 : d;
}

int32_t GetInt(IBuffer* b) { return b->ReadInt32Value(); }
float GetFloat(IBuffer* b) { return float(Get(b, eBuffer_F32)); }

// The bounding box in the order the record keeps it: left, right, top, bottom.
constexpr int kBoxOrder[4] = {0, 2, 1, 3};

}  // namespace

// Overwrites this instance with the state of s, which must not be null. The id is copied too, so a
// caller that wants a distinct instance has to set another id afterwards. With addToObjectLists
// false the instance still points to its object, but this call does not enter it in that object's
// lists.
void CInstance::CopyFrom(const CInstance* s, bool addToObjectLists) {
  // This has to come first, while m_pObject still names the old object; further down the pointer
  // is replaced by the source's.
  UnlinkObject();
  i_lastImageNumber = -1;
  m_id = s->m_id;
  i_spriteindex = s->i_spriteindex;
  i_sequencePos = s->i_sequencePos;
  i_lastSequencePos = s->i_lastSequencePos;
  i_sequenceDir = s->i_sequenceDir;
  i_imageindex = s->i_imageindex;
  i_imagespeed = s->i_imagespeed;
  i_imagescalex = s->i_imagescalex;
  i_imagescaley = s->i_imagescaley;
  i_imageangle = s->i_imageangle;
  i_imagealpha = s->i_imagealpha;
  i_imageblend = s->i_imageblend;
  i_maskindex = s->i_maskindex;
  i_depth = s->i_depth;
  i_x = s->i_x;
  i_y = s->i_y;
  i_xstart = s->i_xstart;
  i_ystart = s->i_ystart;
  i_xprevious = s->i_xprevious;
  i_yprevious = s->i_yprevious;
  i_direction = s->i_direction;
  i_speed = s->i_speed;
  i_friction = s->i_friction;
  i_gravitydir = s->i_gravitydir;
  i_gravity = s->i_gravity;
  i_hspeed = s->i_hspeed;
  i_vspeed = s->i_vspeed;
  if (s->m_Instflags & kInstBBoxDirty) MarkDirty();
  else m_Instflags &= ~kInstBBoxDirty;
  for (int k = 0; k < 4; ++k) i_bbox[k] = s->i_bbox[k];
  i_objectindex = s->i_objectindex;
  m_pObject = s->m_pObject;
  if (addToObjectLists && m_pObject != nullptr) m_pObject->AddInstance(this);
  for (int k = 0; k < kAlarmCount; ++k) timer[k] = s->timer[k];
  if (s->m_members != nullptr) {
    s->m_members->ForEach([this](MemberMap::Entry& e) {
      // The temporary holds its own claim on a managed value while SetVariable runs and gives it
      // up afterwards; the source's entry is left as it was. The loop sets the source's keys and
      // removes none that only this instance has.
      RValue copy;
      RValue_InitCopy(&copy, e.value);
      SetVariable(e.key, kNoArrayIndex, &copy);
      RValue_FreeIfManaged(&copy);
    });
  }
  // The whole flag word is assigned after the list and member steps, so whatever those left in
  // m_Instflags is replaced by the source's bits.
  m_Instflags = s->m_Instflags;
  if (s->pPath != nullptr) {
    const PathTimelineData& p = *s->pPath;
    SetPathIndex(p.i_pathindex);
    SetPathPosition(p.i_pathposition);
    SetPathSpeed(p.i_pathspeed);
    SetPathScale(p.i_pathscale);
    SetPathOrientation(p.i_pathorientation);
    SetPathEndAction(p.i_pathend);
    // Written after SetPathPosition, so the source's previous position stands whatever that setter
    // leaves in the field.
    PathData()->i_pathpositionprevious = p.i_pathpositionprevious;
    SetTimelineIndex(p.i_timelineindex);
    SetTimelinePrevPosition(p.i_timelineprevposition);
    SetTimelinePosition(p.i_timelineposition);
    SetTimelineSpeed(p.i_timelinespeed);
  }
  m_pCreationCode = s->m_pCreationCode;
  m_pPreCreationCode = s->m_pPreCreationCode;
  m_layerId = s->m_layerId;
  // The sprite index was copied as it stands: a skeleton made for this instance's old sprite goes,
  // and the source's is copied with its animation, mixes, slots and frame.
  if (m_pSkeleton != nullptr) {
    g_InstanceNeighbours.freeSkeleton(m_pSkeleton);
    // Cleared at once, because a source without a skeleton assigns nothing below and the freed
    // pointer would otherwise remain.
    m_pSkeleton = nullptr;
  }
  if (s->m_pSkeleton != nullptr) m_pSkeleton = g_InstanceNeighbours.copySkeleton(s->m_pSkeleton);
}

// Writes the record as a plain sequence without field names or a length, so the order and width of
// the items are the format. A field added, dropped or moved here needs the same change in
// Deserialise and in the word counts that CheckSaved skips by.
void CInstance::Serialise(IBuffer* b) {
  Put(b, eBuffer_S32, m_id);
  Put(b, eBuffer_U32, m_Instflags);
  Put(b, eBuffer_S32, i_objectindex);
  Put(b, eBuffer_S32, i_spriteindex);
  for (float f : {i_imageindex, i_imagespeed, i_imagescalex, i_imagescaley, i_imageangle, i_imagealpha})
    Put(b, eBuffer_F32, f);
  Put(b, eBuffer_U32, i_imageblend);
  Put(b, eBuffer_S32, i_maskindex);
  Put(b, eBuffer_F32, i_depth);
  for (float f : {i_x, i_y, i_xstart, i_ystart, i_xprevious, i_yprevious, i_direction, i_speed, i_friction,
                  i_gravitydir, i_gravity, i_hspeed, i_vspeed})
    Put(b, eBuffer_F32, f);
  // The fields are stored left, top, right, bottom, so kBoxOrder swaps the middle two: a box of
  // {10, 20, 42, 52} is written as 10, 42, 20, 52.
  for (int k : kBoxOrder) Put(b, eBuffer_F32, i_bbox[k]);
  Put(b, eBuffer_S32, (m_Instflags & kInstPersistent) ? 1 : 0);
  for (int32_t t : timer) Put(b, eBuffer_S32, t);
  Put(b, eBuffer_S32, pPath != nullptr ? 1 : 0);
  if (pPath != nullptr) {
    const PathTimelineData& p = *pPath;
    Put(b, eBuffer_S32, p.i_pathindex);
    for (float f : {p.i_pathposition, p.i_pathpositionprevious, p.i_pathspeed, p.i_pathscale, p.i_pathorientation})
      Put(b, eBuffer_F32, f);
    Put(b, eBuffer_S32, p.i_pathend);
    Put(b, eBuffer_F32, p.i_pathxstart);
    Put(b, eBuffer_F32, p.i_pathystart);
    Put(b, eBuffer_S32, p.i_timelineindex);
    for (float f : {p.i_timelineprevposition, p.i_timelineposition, p.i_timelinespeed}) Put(b, eBuffer_F32, f);
  }
  Put(b, eBuffer_S32, m_layerId);
  // The reader loops by this count, so it must equal the number of entries ForEach visits below.
  Put(b, eBuffer_S32, m_members != nullptr ? m_members->Used() : 0);
  if (m_members != nullptr) {
    m_members->ForEach([b](MemberMap::Entry& e) {
      Put(b, eBuffer_S32, e.key);
      RValue_WriteToBuffer(e.value, b);
    });
  }
}

// Reads the items in the order Serialise wrote them, straight into the fields. Only the member
// loop looks at the bytes left; CheckSaved can walk the same record beforehand without changing an
// instance, but it advances the buffer, so the position must be put back before this call.
void CInstance::Deserialise(IBuffer* b, bool addToObjectLists) {
  m_id = GetInt(b);
  const uint32_t flags = uint32_t(Get(b, eBuffer_U32));
  // The on-layer bit describes this instance now, not the saved one: if the record has it set and
  // this instance has it clear, it stays clear. The other bits come from the record.
  m_Instflags = (flags & ~kInstOnLayer) | (m_Instflags & kInstOnLayer);
  const int32_t objectIndex = GetInt(b);
  // A deactivated instance is kept out of the object lists even when the caller asks for them. The
  // sprite, mask and depth are read after this call, so the saved values win over anything it
  // sets.
  SetObjectIndex(objectIndex, addToObjectLists && !(flags & kInstDeactivated));
  i_lastImageNumber = -1;
  i_spriteindex = GetInt(b);
  for (float* f : {&i_imageindex, &i_imagespeed, &i_imagescalex, &i_imagescaley, &i_imageangle, &i_imagealpha})
    *f = GetFloat(b);
  i_imageblend = uint32_t(Get(b, eBuffer_U32));
  i_maskindex = GetInt(b);
  i_depth = GetFloat(b);
  for (float* f : {&i_x, &i_y, &i_xstart, &i_ystart, &i_xprevious, &i_yprevious, &i_direction, &i_speed, &i_friction,
                   &i_gravitydir, &i_gravity, &i_hspeed, &i_vspeed})
    *f = GetFloat(b);
  for (int k : kBoxOrder) i_bbox[k] = GetFloat(b);
  // Persistence is stored twice, in the flag word and in this item; this item decides.
  if (Get(b, eBuffer_S32) > 0.5) m_Instflags |= kInstPersistent;
  else m_Instflags &= ~kInstPersistent;
  for (int32_t& t : timer) t = GetInt(b);
  if (Get(b, eBuffer_S32) > 0.5) {
    SetPathIndex(GetInt(b));
    SetPathPosition(GetFloat(b));
    SetPathPositionPrevious(GetFloat(b));
    SetPathSpeed(GetFloat(b));
    SetPathScale(GetFloat(b));
    SetPathOrientation(GetFloat(b));
    SetPathEndAction(GetInt(b));
    SetPathXStart(GetFloat(b));
    SetPathYStart(GetFloat(b));
    SetTimelineIndex(GetInt(b));
    SetTimelinePrevPosition(GetFloat(b));
    SetTimelinePosition(GetFloat(b));
    SetTimelineSpeed(GetFloat(b));
  }
  m_layerId = GetInt(b);
  const int32_t members = GetInt(b);
  for (int32_t k = 0; k < members; ++k) {
    // A member needs at least its id and a value kind: a count past the bytes left is damage.
    if (b->m_UsedSize - b->m_Position < 8) break;
    const int32_t id = GetInt(b);
    RValue value;
    RValue_InitUndefined(&value);
    const bool ok = RValue_ReadFromBuffer(&value, b);
    // Lower ids are not set, but their value has already been read, which keeps the buffer
    // position at the start of the next member.
    if (id >= kFirstUserVariableId) {
      // A struct, method or instance is not kept: the member reads undefined, as the record stands for.
      RValue undefined;
      RValue_InitUndefined(&undefined);
      SetVariable(id, kNoArrayIndex, RValue_RestorableFromSave(&value) ? &value : &undefined);
    }
    RValue_FreeIfManaged(&value);
    // After a failed read the position no longer marks a known member start, so the rest is left
    // unread and the members already set stay.
    if (!ok) break;
  }
}

namespace {

// The fixed items of a save record before the path flag, and the path record, in four-byte items.
constexpr int32_t kRecordHeadWords = 4 + 6 + 2 + 1 + 13 + 4 + 1 + kAlarmCount;
// Path index 1, five floats, end action 1, start point 2, timeline index 1 and three timeline
// floats: 1 + 5 + 1 + 2 + 1 + 3 = 13.
constexpr int32_t kPathRecordWords = 13;

// Reads one item only if all four bytes are there, and otherwise leaves the position alone. With
// 10 bytes used, position 6 succeeds and 7 fails. The sum is made in 64 bits so that a position
// near the int32 limit cannot wrap past the test.
bool TakeWord(IBuffer* b, int32_t* value) {
  if (b->m_Position < 0 || int64_t(b->m_Position) + 4 > b->m_UsedSize) return false;
  std::memcpy(value, b->m_pData + b->m_Position, 4);
  b->m_Position += 4;
  return true;
}

}  // namespace

// Walks one record by its sizes alone and sets no instance field. On success the buffer stands
// just after the record, ready for the next one; on failure it stays where the walk stopped.
bool CInstance::CheckSaved(IBuffer* b) {
  int32_t word = 0;
  // The fixed part is 31 items plus the alarms; the word taken after it is the path flag.
  if (!b->SkipBytes(int64_t(kRecordHeadWords) * 4) || !TakeWord(b, &word)) return false;
  if (word > 0 && !b->SkipBytes(int64_t(kPathRecordWords) * 4)) return false;
  int32_t members = 0;
  // The four bytes skipped are the layer id. A negative member count is refused here, while
  // Deserialise would simply read no members.
  if (!b->SkipBytes(4) || !TakeWord(b, &members) || members < 0) return false;
  for (int32_t k = 0; k < members; ++k) {
    if (!TakeWord(b, &word)) return false;
    RValue value;
    RValue_InitUndefined(&value);
    // Values vary in length, so each is really read to find where the next member begins, then
    // released.
    const bool ok = RValue_ReadFromBuffer(&value, b);
    RValue_FreeIfManaged(&value);
    if (!ok || b->m_Position > b->m_UsedSize) return false;
  }
  return true;
}

// ---- object change ----

void CInstance::ChangeObject(int32_t objectIndex) {
  InstanceList_AddUnique(&g_ChangedObjectList, this);
  m_Instflags |= kInstObjectChanged;
  i_objectindex = objectIndex;
  // A second change in the same frame keeps the first object: the relink takes the instance out
  // of the lists it is really in.
  if (m_pPreviousObject == nullptr) m_pPreviousObject = m_pObject;
  CObjectDef* object = Object_Get(objectIndex);
  m_pObject = object;
  // With an unknown index the instance has no object; its sprite, mask, flags and physics body
  // stay as they were, and the relink only removes it from the old lists.
  if (object == nullptr) return;
  const bool secondGeneration = GameData_Header().secondGeneration;
  i_maskindex = object->m_maskIndex;
  if (!secondGeneration) i_depth = float(object->m_depth);
  auto setFlag = [this](uint32_t flag, bool on) { m_Instflags = on ? (m_Instflags | flag) : (m_Instflags & ~flag); };
  if (object->IsSolid()) {
    m_Instflags |= kInstSolid | kInstBBoxDirty;
    UpdateCollisionTree();
  } else {
    setFlag(kInstSolid, false);
  }
  setFlag(kInstVisible, object->m_flags & kObjectVisible);
  setFlag(kInstPersistent, object->m_flags & kObjectPersistent);
  SetSpriteIndex(object->m_spriteIndex);
  if (!secondGeneration) InstanceList_AddUnique(&g_InstanceDepthChangeList, this);
  if (m_pPhysicsObject != nullptr) {
    g_InstanceNeighbours.freePhysicsObject(m_pPhysicsObject);
    m_pPhysicsObject = nullptr;
  }
  // CreatePhysicsBody consults m_pObject, which is why the new object is assigned before this
  // point; the old body is already gone.
  if (object->m_usesPhysics) CreatePhysicsBody(Run_Room);
  MarkDirty();
}

// Completes ChangeObject by moving the instance from the remembered object's lists to the current
// one's. Clearing m_pPreviousObject lets the next change record its own starting object. The
// kInstObjectChanged flag and the queue are not touched here.
void CInstance::RelinkObjectLists() {
  if (m_pPreviousObject != nullptr) m_pPreviousObject->RemoveInstance(this);
  m_pPreviousObject = nullptr;
  if (m_pObject != nullptr) m_pObject->AddInstance(this);
}

// ---- physics body ----

void CInstance::CreatePhysicsBody(CRoom* room) {
  if (m_pObject == nullptr || !m_pObject->m_usesPhysics || room == nullptr) return;
  g_InstanceNeighbours.createPhysicsBody(this, room);
}

// The old body is freed even when no new one can follow, so with a null room or an object without
// physics the instance ends up with none.
void CInstance::RecreatePhysicsBody(CRoom* room) {
  if (m_pPhysicsObject != nullptr) {
    g_InstanceNeighbours.freePhysicsObject(m_pPhysicsObject);
    m_pPhysicsObject = nullptr;
  }
  CreatePhysicsBody(room);
}
