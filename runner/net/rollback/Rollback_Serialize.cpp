// Rollback_Serialize: writing and reading the rollback state format.
#include "net/rollback/Rollback_Serialize.h"

#include <algorithm>
#include <cstring>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Method.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "core/Variable_Names.h"
#include "data/IBuffer.h"
#include "library/Function_Method.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"

namespace {

// Instance flags that record where the engine keeps an instance (a layer, the collision tree, the
// deactivated list), not the game's state: a read record leaves them as they are.
constexpr uint32_t kInstBookkeepingFlags = kInstOnLayer | kInstInTree | kInstInDeactivatedList;
// The deepest nesting of arrays and objects a read follows: malformed data could nest without end.
constexpr int32_t kMaxReadDepth = 4000;
// The least bytes of an array item (its kind word), a member (empty name, kind word), a curve
// channel (empty name, three counts) and a curve point (six floats).
constexpr int32_t kItemMinBytes = 4;
// One byte for the name's terminator and four for the kind word. ReadMembers passes this to
// CheckCount before it starts its loop.
constexpr int32_t kMemberMinBytes = 5;
// One byte for the terminator of an empty name and three 4-byte integers: 1 + 12 = 13.
constexpr int32_t kChannelMinBytes = 13;
// Points have no variable part, so this is their exact size: 6 * 4 = 24.
constexpr int32_t kPointMinBytes = 24;
// Bounding box in the record's order: left, right, top, bottom (the instance keeps l, t, r, b).
constexpr int kBoxOrder[4] = {0, 2, 1, 3};
// These bits are set above the instance id in a reference's 64-bit payload. Id 100001 gives
// 0x7FF80000000186A1; the writer takes the id back from the low 32 bits.
constexpr uint64_t kInstanceRefBits = 0x7FF8000000000000ull;

// ---- primitive fields (alignment 1: each follows the last) ----
inline void PutU8(IBuffer* b, uint32_t v) { b->WriteNumber(eBuffer_U8, double(v)); }
// A double holds each 32-bit integer exactly, so these fields can pass through WriteNumber without
// loss.
inline void PutS16(IBuffer* b, int32_t v) { b->WriteNumber(eBuffer_S16, double(v)); }
inline void PutS32(IBuffer* b, int32_t v) { b->WriteNumber(eBuffer_S32, double(v)); }
inline void PutU32(IBuffer* b, uint32_t v) { b->WriteNumber(eBuffer_U32, double(v)); }
inline void PutF32(IBuffer* b, float v) { b->WriteNumber(eBuffer_F32, double(v)); }
inline void PutF64(IBuffer* b, double v) { b->WriteNumber(eBuffer_F64, v); }
void PutU64(IBuffer* b, int64_t v) {
  RValue value;
  RValue_InitInt64(&value, v);  // all 64 bits, which a number would round
  b->Write(eBuffer_U64, &value);
}

// The getters mirror the Put functions by width; a field must be read with the getter that matches
// the way it was written, as nothing in the stream tells the widths apart.
inline int32_t GetS32(IBuffer* b) { return int32_t(b->ReadNumber(eBuffer_S32)); }
// The step through int64_t holds values above 2147483647 before they are narrowed to unsigned.
inline uint32_t GetU32(IBuffer* b) { return uint32_t(int64_t(b->ReadNumber(eBuffer_U32))); }
inline int32_t GetS16(IBuffer* b) { return int32_t(b->ReadNumber(eBuffer_S16)); }
inline uint32_t GetU8(IBuffer* b) { return uint32_t(int32_t(b->ReadNumber(eBuffer_U8))); }
inline float GetF32(IBuffer* b) { return float(b->ReadNumber(eBuffer_F32)); }
inline double GetF64(IBuffer* b) { return b->ReadNumber(eBuffer_F64); }
// Goes through an RValue for the same reason as PutU64: a double would round large values. A read
// that does not yield an Int64 gives -3.
int64_t GetU64(IBuffer* b) {
  RValue value;
  RValue_InitUndefined(&value);
  b->Read(eBuffer_U64, &value);
  return RValue_GetKind(&value) == kKindInt64 ? value.v64 : -3;
}
// An unset value counts as no member at all: the writer leaves it out, and the reader unsets
// members to remove them.
inline bool IsSet(const RValue* v) { return RValue_GetKind(v) != kKindUnset; }

// The neighbours' defaults: no curves.
void NoCurveRead(TdObjectBase*, RollbackCurve*) {}
void NoChannelRead(TdObjectBase*, RollbackCurveChannel*) {}
// The point is reset to its default values, so the writer has defined floats to store.
void NoPointRead(TdObjectBase*, RollbackCurvePoint* out) { *out = RollbackCurvePoint{}; }
// A null object makes CreateObject report the kind, after which ReadObject reads the contents and
// drops them, keeping its place in the data.
TdObjectBase* NoCurveObject() { return nullptr; }
void NoCurveWrite(TdObjectBase*, const RollbackCurve&) {}
void NoChannelWrite(TdObjectBase*, const RollbackCurveChannel&) {}
void NoPointWrite(TdObjectBase*, const RollbackCurvePoint&) {}

// Writes a member list: the count placeholder, the members, the count patched in.
void WriteMemberList(Rollback_Serializer* s, IBuffer* b, CInstance* owner, MemberMap* members) {
  // The place of the count is kept as an offset, not a pointer, because writing the members can
  // grow the buffer and move its bytes.
  const int32_t at = b->m_Position;
  PutS32(b, 0);
  int32_t count = 0;
  if (members != nullptr) Rollback_SerializeMembers(s, b, owner, members, &count);
  // The count is copied straight into the bytes, so the write position stays at the end of the
  // members. A null member map leaves a count of 0.
  std::memcpy(b->m_pData + at, &count, 4);
}

// An object into a value slot, with the holder's write barrier.
void SetObjectPayload(RValue* slot, TdObjectBase* object, TdObjectBase* holder) {
  // Only the payload is set; the caller has already given the slot its kind.
  slot->pObj = object;
  // Without a holder the value is a temporary one, so there is no object to record the new
  // reference for.
  if (object != nullptr && holder != nullptr) GC_WriteBarrier(holder, object);
}

}  // namespace

// The curve code is reached through this table. With the defaults in place, curves are written
// without channels and cannot be created on reading.
RollbackCurveNeighbours g_RollbackCurveNeighbours = RollbackCurveNeighbours_Defaults();

const RollbackCurveNeighbours& RollbackCurveNeighbours_Defaults() {
  // The table is built on the first call, so the global above can be initialised from it without
  // depending on the order of static objects.
  static const RollbackCurveNeighbours defaults = {NoCurveRead,   NoChannelRead,  NoPointRead,
                                                   NoCurveObject, NoCurveObject,  NoCurveObject,
                                                   NoCurveWrite,  NoChannelWrite, NoPointWrite};
  return defaults;
}

// Returns text at the current position and moves past its terminator. The result points into the
// buffer itself when a terminator is found and into `scratch` otherwise, so it is good only until
// the buffer's bytes or the scratch string change.
const char* Rollback_ReadText(IBuffer* b, std::string* scratch) {
  const int32_t pos = b->m_Position;
  // At or past the end the result is an empty string and the position stays put.
  if (pos < 0 || pos >= b->m_Size) {
    scratch->clear();
    return scratch->c_str();
  }
  const uint8_t* start = b->m_pData + pos;
  const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, size_t(b->m_Size - pos)));
  if (nul != nullptr) {
    // For "hp" at position 10 the terminator is at 12, so the next read starts at 13.
    b->m_Position = pos + int32_t(nul - start) + 1;
    return reinterpret_cast<const char*>(start);
  }
  // Without a terminator the remaining bytes are copied, and std::string supplies the missing NUL.
  // The position then goes to the end, so later reads find nothing left.
  scratch->assign(reinterpret_cast<const char*>(start), size_t(b->m_Size - pos));
  b->m_Position = b->m_Size;
  return scratch->c_str();
}

// The terminator is written too, so "hp" takes three bytes and a null or empty text takes one.
void Rollback_WriteText(IBuffer* b, const char* text) {
  if (text == nullptr) text = "";
  b->WriteData(text, 1, int32_t(std::strlen(text)) + 1);
}

// ---- writer ----

Rollback_Serializer::Rollback_Serializer(CInstance* const* instances, int32_t count) {
  m_mapping.reserve(size_t(count > 0 ? count : 0));
  // Maps an instance id to its place in the saved list. With ids 100001 and 100007, a reference to
  // 100007 is stored as 1, and the reader turns 1 back into the id at that place in its own list.
  // This lets a state be loaded where the instances have other ids.
  for (int32_t k = 0; k < count; ++k) m_mapping.emplace(instances[k]->m_id, k);
}

// Fields are written with no names or lengths, so ReadInstance must read the same fields in the
// same order and width; one field added on one side shifts everything after it.
bool Rollback_SerializeInstance(Rollback_Serializer* s, IBuffer* b, CInstance* i) {
  // The box is stored below, so a stale one is recomputed before anything is written.
  if (i->m_Instflags & kInstBBoxDirty) i->ComputeBoundingBox(true);
  // The layer and tree flags are left out. kInstInDeactivatedList is written, but the reader
  // ignores the stored bit and keeps the instance's own.
  PutU32(b, i->m_Instflags & ~(kInstOnLayer | kInstInTree));
  PutS32(b, i->i_objectindex);
  PutS32(b, i->i_spriteindex);
  for (float f : {i->i_sequencePos, i->i_lastSequencePos, i->i_sequenceDir, i->i_imageindex, i->i_imagespeed,
                  i->i_imagescalex, i->i_imagescaley, i->i_imageangle, i->i_imagealpha})
    PutF32(b, f);
  PutU32(b, i->i_imageblend);
  PutS32(b, i->i_maskindex);
  PutF32(b, i->i_depth);
  for (float f : {i->i_x, i->i_y, i->i_xstart, i->i_ystart, i->i_xprevious, i->i_yprevious, i->i_direction, i->i_speed,
                  i->i_friction, i->i_gravitydir, i->i_gravity, i->i_hspeed, i->i_vspeed})
    PutF32(b, f);
  // A box kept as left 10, top 20, right 30, bottom 40 is written as 10, 30, 20, 40.
  for (int k : kBoxOrder) PutF32(b, i->i_bbox[k]);
  // The persistent bit is also in the flags above; the reader lets this field decide.
  PutS32(b, (i->m_Instflags & kInstPersistent) ? 1 : 0);
  for (int32_t t : i->timer) PutS32(b, t);
  // The path and timeline fields follow only when this is 1, and the reader branches on the same
  // value.
  PutS32(b, i->pPath != nullptr ? 1 : 0);
  if (const PathTimelineData* p = i->pPath) {
    PutS32(b, p->i_pathindex);
    for (float f : {p->i_pathposition, p->i_pathpositionprevious, p->i_pathspeed, p->i_pathscale, p->i_pathorientation})
      PutF32(b, f);
    PutS32(b, p->i_pathend);
    PutF32(b, p->i_pathxstart);
    PutF32(b, p->i_pathystart);
    PutS32(b, p->i_timelineindex);
    for (float f : {p->i_timelineprevposition, p->i_timelineposition, p->i_timelinespeed}) PutF32(b, f);
  }
  PutS16(b, i->m_nMouseOver);
  PutF32(b, i->i_lastImageNumber);
  // The instance is passed as owner, so members that refer back to it are stored as a marker
  // instead of an id.
  WriteMemberList(s, b, i, i->m_members);
  return true;
}

// Writes a 4-byte kind word and then a payload that depends on the kind. The mask only selects the
// case; the whole word is stored, with its other bits. ReadValue has to consume exactly the same
// payload for each kind.
bool Rollback_SerializeValue(Rollback_Serializer* s, IBuffer* b, CInstance* owner, const RValue* v) {
  const uint32_t kindWord = v->kind;
  switch (kindWord & kRValueKindMask) {
    case kKindRef: {
      // The low 32 bits hold the id; the bits above are put back by the reader.
      const int32_t id = int32_t(uint32_t(uint64_t(v->v64)));
      // An empty mapping means ids are stored as they are. With a mapping, the place in the saved
      // list is stored under the same kind word, so the reader needs a matching id list.
      if (s->m_mapping.empty()) {
        PutU32(b, kindWord);
        PutS32(b, id);
      } else if (auto it = s->m_mapping.find(id); it != s->m_mapping.end()) {
        PutU32(b, kindWord);
        PutS32(b, it->second);
      } else {
        PutS32(b, kKindUndefined);  // an instance the state does not hold
      }
      return true;
    }
    case kKindNumber:
    case kKindBool:
      PutU32(b, kindWord);
      PutF64(b, v->val);
      return true;
    case kKindString:
      PutU32(b, kindWord);
      Rollback_WriteText(b, RValue_GetStringText(v));
      return true;
    case kKindArray: {
      PutU32(b, kindWord);
      RefDynamicArrayOfRValue* array = v->pRefArray;
      // A null array is written with no reference number and a length of 0, which the reader turns
      // into a new, empty array.
      if (array == nullptr) {
        PutU8(b, kRefUnregistered);
        PutS32(b, 0);
        return true;
      }
      // True means a marker for an array already written was enough. This keeps shared arrays
      // shared and ends the recursion when an array contains itself.
      if (Rollback_WriteReferenceHeader(s, b, owner, array)) return true;
      PutS32(b, array->m_length);
      for (int32_t k = 0; k < array->m_length; ++k) Rollback_SerializeValue(s, b, owner, &array->m_items[k]);
      return true;
    }
    case kKindPtr:
    case kKindInt64:
      PutU32(b, kindWord);
      PutU64(b, v->v64);
      return true;
    case kKindUndefined:
    case kKindNull:
      PutU32(b, kindWord);
      return true;
    case kKindStruct:
      PutU32(b, kindWord);
      return Rollback_SerializeObject(s, b, owner, v);
    case kKindInt32:
      PutU32(b, kindWord);
      PutS32(b, v->v32);
      return true;
    default:
      // The kind word alone: the reader reports it and skips it.
      PutU32(b, kindWord);
      Code_ReportError("Can't serialize RValue with kind=%d (%s).", int32_t(kindWord), RValue_KindName(v));
      return true;
  }
}

// Writes how an object is identified and tells the caller whether its contents must follow. False
// means the object is new and the contents come next; true means the tag, with an earlier number
// if needed, says it all.
bool Rollback_WriteReferenceHeader(Rollback_Serializer* s, IBuffer* b, CInstance* owner, const void* object) {
  // The owner is cast to its base class first, so that both addresses are those of the
  // TdObjectBase part when they are compared as untyped pointers.
  if (owner != nullptr && object == static_cast<const void*>(static_cast<TdObjectBase*>(owner))) {
    PutU8(b, kRefOwner);
    return true;
  }
  // The object is entered before its contents are written, so a reference back to it from inside
  // finds it and becomes kRefEarlier.
  auto [it, added] = s->m_seen.emplace(object, s->m_nextRefId);
  if (!added) {
    PutU8(b, kRefEarlier);
    PutS32(b, it->second);
    return true;
  }
  PutU8(b, kRefNew);
  PutS32(b, s->m_nextRefId++);
  return false;
}

// Stores a null flag, then the object's kind, then either an instance's id or a reference header
// with the contents. ReadObject follows the same steps.
bool Rollback_SerializeObject(Rollback_Serializer* s, IBuffer* b, CInstance* owner, const RValue* v) {
  TdObjectBase* object = v->pObj;
  PutS32(b, object == nullptr ? 1 : 0);
  if (object == nullptr) return true;
  PutS32(b, object->m_kind);
  // An instance inside a value is stored by id, not by contents, and the id is not mapped. -1
  // stands for the owner; the object index is there for the reader's error message if the instance
  // is not found.
  if (object->m_kind == kObjInstance) {
    auto* instance = static_cast<CInstance*>(object);
    PutS32(b, instance == owner ? -1 : instance->m_id);
    PutS32(b, instance->i_objectindex);
    return true;
  }
  if (Rollback_WriteReferenceHeader(s, b, owner, object)) return true;
  switch (object->m_kind) {
    case kObjMethod: {
      auto* method = static_cast<CScriptRef*>(object);
      // The function index and bound self come right after the reference number because the reader
      // needs the function to create the method at all.
      PutS32(b, Method_GetFunctionIndex(method));
      const bool bound = IsSet(&method->m_boundSelf);
      PutS32(b, bound ? 1 : 0);
      if (bound) Rollback_SerializeValue(s, b, owner, &method->m_boundSelf);
      break;
    }
    case kObjAnimCurve: {
      RollbackCurve curve;
      // The curve's fields are copied out through the table, so the format here does not depend on
      // how the curve object is laid out.
      g_RollbackCurveNeighbours.readCurve(object, &curve);
      Rollback_WriteText(b, curve.name.c_str());
      PutS32(b, int32_t(curve.channels.size()));
      PutS32(b, curve.fromGameData ? 1 : 0);
      // Channels inside a curve have no kind or reference header, so a channel shared by two
      // curves is written out in both.
      for (TdObjectBase* channel : curve.channels) Rollback_SerializeCurveChannel(s, b, channel);
      break;
    }
    case kObjAnimCurveChannel:
      Rollback_SerializeCurveChannel(s, b, object);
      break;
    case kObjAnimCurvePoint:
      Rollback_SerializeCurvePoint(s, b, object);
      break;
    default:
      break;
  }
  // Members follow the data particular to the kind, in the order ReadObject expects.
  WriteMemberList(s, b, owner, object->m_members);
  return true;
}

// Used both for a channel stored as a value of its own and for the channels inside a curve; in
// either case the name, type, iterations and point count come before the points.
bool Rollback_SerializeCurveChannel(Rollback_Serializer* s, IBuffer* b, TdObjectBase* object) {
  RollbackCurveChannel channel;
  g_RollbackCurveNeighbours.readChannel(object, &channel);
  Rollback_WriteText(b, channel.name.c_str());
  PutS32(b, channel.curveType);
  PutS32(b, channel.iterations);
  PutS32(b, int32_t(channel.points.size()));
  for (TdObjectBase* point : channel.points) Rollback_SerializeCurvePoint(s, b, point);
  return true;
}

// Writes the floats alone, with no header: the reader knows the size of a point in advance.
bool Rollback_SerializeCurvePoint(Rollback_Serializer*, IBuffer* b, TdObjectBase* object) {
  RollbackCurvePoint point;
  g_RollbackCurveNeighbours.readPoint(object, &point);
  for (float f : point.values) PutF32(b, f);
  return true;
}

// Writes a name and a value for each set member and adds their number to *count, which the caller
// must have started at zero.
bool Rollback_SerializeMembers(Rollback_Serializer* s, IBuffer* b, CInstance* owner, MemberMap* members,
                               int32_t* count) {
  // One scratch list per nesting level: the values written below reuse the deeper ones.
  if (int32_t(s->m_memberScratch.size()) <= s->m_depth) s->m_memberScratch.resize(size_t(s->m_depth) + 1);
  auto& pairs = s->m_memberScratch[size_t(s->m_depth)];
  pairs.clear();
  MemberMap::Entry* entries = members->Entries();
  // Entries whose hash is not above zero are passed over, so free places in the table are not
  // taken for members.
  for (int32_t k = 0, n = members->Capacity(); k < n; ++k)
    if (entries[k].hash > 0 && IsSet(entries[k].value)) pairs.emplace_back(entries[k].key, entries[k].value);
  const size_t n = pairs.size();
  *count += int32_t(n);
  // Sorting by id makes the order independent of the hash table's layout, so two tables with the
  // same members give their members in the same order.
  std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  // This call keeps its own level while m_depth moves on for the values below it: an instance's
  // members use list 0, those of a struct in them list 1.
  const size_t level = size_t(s->m_depth++);
  for (size_t k = 0; k < n; ++k) {
    // Deeper levels may grow the list of lists (moving this one): index it afresh each time.
    const auto [id, value] = s->m_memberScratch[level][k];
    // The name is stored, not the id; ReadMember looks the id up again with Variable_FindName.
    Rollback_WriteText(b, Variable_GetName(id));
    Rollback_SerializeValue(s, b, owner, value);
  }
  // The depth goes back so that the next object at this level reuses the same scratch list.
  --s->m_depth;
  return true;
}

// ---- reader ----

Rollback_Deserializer::Rollback_Deserializer(const int32_t* ids, int32_t count) {
  // With no ids the mapping stays empty, and ReadValue then takes stored references as instance
  // ids, not as places in a list.
  if (ids != nullptr && count > 0) m_mapping.assign(ids, ids + count);
}

// Tests a count from the data before it drives a loop or an allocation. Thirty members need at
// least 30 * 5 = 150 bytes, so with 100 left the count is refused. The product is formed in 64
// bits and cannot overflow. A refusal sets m_broken, which makes later value and member reads
// stop.
bool Rollback_Deserializer::CheckCount(IBuffer* b, int64_t count, int32_t itemBytes, const char* what) {
  const int64_t left = int64_t(b->m_Size) - b->m_Position;
  if (count >= 0 && count * itemBytes <= left) return true;
  m_broken = true;
  Code_ReportError("Rollback data is malformed: a count of %lld %s does not fit the %lld bytes left.",
                   static_cast<long long>(count), what, static_cast<long long>(left < 0 ? 0 : left));
  return false;
}

bool Rollback_Deserializer::ReadInstance(IBuffer* b, CInstance* i, bool rebind, bool addToObjectLists,
                                         bool removeOtherMembers) {
  const uint32_t stored = GetU32(b);
  i->m_Instflags = (stored & ~kInstBookkeepingFlags) | (i->m_Instflags & kInstBookkeepingFlags);
  // A changed activation moves the instance between the room's lists at the next flush.
  if (addToObjectLists && bool(i->m_Instflags & kInstDeactivated) != bool(i->m_Instflags & kInstInDeactivatedList))
    InstanceList_AddUnique(&g_ActivationChangeList, i);
  const int32_t objectIndex = GetS32(b);
  // The index is read in any case to keep the position right, but applied only on request. The
  // flags had to be restored first, since a deactivated instance is not added to the object lists.
  if (rebind) i->SetObjectIndex(objectIndex, addToObjectLists && !(i->m_Instflags & kInstDeactivated));
  i->i_spriteindex = GetS32(b);
  for (float* f : {&i->i_sequencePos, &i->i_lastSequencePos, &i->i_sequenceDir, &i->i_imageindex, &i->i_imagespeed,
                   &i->i_imagescalex, &i->i_imagescaley, &i->i_imageangle, &i->i_imagealpha})
    *f = GetF32(b);
  i->i_imageblend = GetU32(b);
  i->i_maskindex = GetS32(b);
  i->i_depth = GetF32(b);
  for (float* f : {&i->i_x, &i->i_y, &i->i_xstart, &i->i_ystart, &i->i_xprevious, &i->i_yprevious, &i->i_direction,
                   &i->i_speed, &i->i_friction, &i->i_gravitydir, &i->i_gravity, &i->i_hspeed, &i->i_vspeed})
    *f = GetF32(b);
  for (int k : kBoxOrder) i->i_bbox[k] = GetF32(b);
  // This field overrides the persistent bit that came in with the flags.
  if (GetS32(b) > 0) i->m_Instflags |= kInstPersistent;
  else i->m_Instflags &= ~kInstPersistent;
  for (int32_t& t : i->timer) t = GetS32(b);
  if (GetS32(b) > 0) {
    PathTimelineData* p = i->PathData();
    auto unit = [](float f) { return f < 0 ? 0.0f : (f > 1 ? 1.0f : f); };  // as the builtin setters clamp
    p->i_pathindex = GetS32(b);
    p->i_pathposition = unit(GetF32(b));
    p->i_pathpositionprevious = unit(GetF32(b));
    p->i_pathspeed = GetF32(b);
    p->i_pathscale = GetF32(b);
    p->i_pathorientation = GetF32(b);
    p->i_pathend = GetS32(b);
    p->i_pathxstart = GetF32(b);
    p->i_pathystart = GetF32(b);
    p->i_timelineindex = GetS32(b);
    p->i_timelineprevposition = GetF32(b);
    p->i_timelineposition = GetF32(b);
    p->i_timelinespeed = GetF32(b);
  }
  i->m_nMouseOver = int16_t(GetS16(b));
  i->i_lastImageNumber = GetF32(b);
  // In this mode members that the record does not mention keep their present values.
  if (!removeOtherMembers) {
    ReadMembers(b, i, i, nullptr);
    return true;
  }
  // The instance ends with exactly the saved members: one gained after the save is removed, or a
  // re-run of the frame would start from another state than the first run did.
  std::vector<int32_t> read;
  ReadMembers(b, i, i, &read);
  if (i->m_members != nullptr) {
    // binary_search below needs the ids in ascending order, and the data may hold them in another
    // one.
    std::sort(read.begin(), read.end());
    i->m_members->ForEach([&read](MemberMap::Entry& e) {
      if (!IsSet(e.value) || std::binary_search(read.begin(), read.end(), e.key)) return;
      // The entry is emptied in place and not erased, so the table is not rearranged during the
      // walk.
      RValue_FreeIfManaged(e.value);
      RValue_InitUnset(e.value);  // an unset member counts as absent
      e.value->flags = 0;
    });
  }
  return true;
}

// Reads a count and that many members. When `ids` is given, it collects the ids of the members
// stored on the holder.
void Rollback_Deserializer::ReadMembers(IBuffer* b, CInstance* owner, TdObjectBase* holder, std::vector<int32_t>* ids) {
  const int32_t count = GetS32(b);
  // m_broken is tested first, so a count read after the data has failed does not cause another
  // report.
  if (m_broken || !CheckCount(b, count, kMemberMinBytes, "members")) return;
  for (int32_t k = 0; k < count && !m_broken; ++k) {
    const int32_t id = ReadMember(b, owner, holder);
    if (ids != nullptr && id >= 0) ids->push_back(id);
  }
}

int32_t Rollback_Deserializer::ReadMember(IBuffer* b, CInstance* owner, TdObjectBase* holder) {
  // The name may lie in m_text, which reading the value can overwrite, so it is used only before
  // ReadValue is called.
  const char* name = Rollback_ReadText(b, &m_text);
  // A holder that cannot take members still has its data read, because the next member starts only
  // where this value ends.
  if (holder == nullptr || !holder->IsExtensible()) {
    RValue dropped;
    // `dropped` is gone when this block ends, so ReadObject must not queue a pending reference to
    // it; the raised counter prevents that.
    ++m_discarding;
    ReadValue(b, owner, nullptr, &dropped);
    --m_discarding;
    RValue_FreeIfManaged(&dropped);
    return -1;
  }
  // A state names only members this game has: a name it does not know marks damaged or foreign data,
  // and adding it would let such data grow the name tables without bound.
  const int32_t id = Variable_FindName(name);
  if (id < 0) {
    m_broken = true;
    Code_ReportError("Rollback data is malformed: unknown member name '%s'.", name);
    return -1;
  }
  RValue* slot = holder->GetWriteSlot(id);
  // ReadValue begins by overwriting the slot with undefined, so what the slot held has to be
  // released before the call.
  RValue_FreeIfManaged(slot);
  ReadValue(b, owner, holder, slot);
  slot->flags = 0;
  return id;
}

// The result is true even when the data is bad; faults are passed on through m_broken. The value
// is undefined from the first line on, so a caller can release it after any early return.
bool Rollback_Deserializer::ReadValue(IBuffer* b, CInstance* owner, TdObjectBase* holder, RValue* value) {
  RValue_InitUndefined(value);
  if (m_broken) return true;
  if (b->m_Position < 0 || int64_t(b->m_Position) + 4 > b->m_Size) {
    // With fewer than four bytes left, one item of four bytes does not fit, so CheckCount reports
    // it and sets m_broken.
    CheckCount(b, 1, 4, "values");
    return true;
  }
  if (m_depth >= kMaxReadDepth) {
    m_broken = true;
    Code_ReportError("Rollback data is malformed: values nest deeper than %d.", kMaxReadDepth);
    return true;
  }
  const uint32_t kindWord = uint32_t(GetS32(b));
  // Without a holder the slot is a temporary one, so nothing below may queue a reference to it.
  // Each way out after this point has to lower both counters again.
  if (holder == nullptr) ++m_discarding;
  ++m_depth;
  switch (kindWord & kRValueKindMask) {
    case kKindNumber:
    case kKindBool:
      value->val = GetF64(b);
      value->kind = kindWord;
      break;
    case kKindString:
      Code_SetString(value, Rollback_ReadText(b, &m_text));
      break;
    case kKindPtr:
    case kKindInt64:
      value->v64 = GetU64(b);
      value->kind = kindWord;
      break;
    case kKindUndefined:
    case kKindNull:
      value->kind = kindWord;
      break;
    case kKindInt32:
      value->v32 = GetS32(b);
      value->kind = kindWord;
      break;
    case kKindStruct:
      // The payload is cleared before the kind is set, so the value is a valid null object if
      // ReadObject ends early.
      value->pObj = nullptr;
      value->kind = kindWord;
      ReadObject(b, owner, holder, value);
      break;
    case kKindArray: {
      value->pRefArray = nullptr;
      value->kind = kindWord;
      // True means no length or items follow: the slot was filled from an earlier array or the tag
      // was refused.
      if (ReadReferenceHeader(b, owner, holder, value, kObjArray)) break;
      const int32_t length = GetS32(b);
      RefDynamicArrayOfRValue* array = value->pRefArray;
      // The length is checked before Grow, so bad data cannot ask for more items than a quarter of
      // the bytes left.
      if (!CheckCount(b, length, kItemMinBytes, "array items") || array == nullptr) break;
      // The array gets its full size before the items are read. Nested reads can queue pointers to
      // these items, and growing later could move them.
      if (length > 0 && !array->Grow(length)) break;
      for (int32_t k = 0; k < length && !m_broken; ++k) {
        RValue* item = &array->m_items[k];
        ReadValue(b, owner, array, item);
      }
      break;
    }
    // With a mapping the stored number is a place in the id list: for ids 100001 and 100007 the
    // number 1 gives 100007. A number outside the list is reported and then kept as the id itself.
    case kKindRef: {
      const int32_t n = GetS32(b);
      int32_t id = n;
      const int32_t m = int32_t(m_mapping.size());
      if (m > 0) {
        if (n >= 0 && n < m) {
          id = m_mapping[size_t(n)];
        } else {
          value->v64 = int64_t(uint64_t(int64_t(n)) | kInstanceRefBits);
          value->kind = kindWord;
          Code_ReportError(
              "Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in [0, %d].",
              n, m);
        }
      }
      value->v64 = int64_t(uint64_t(int64_t(id)) | kInstanceRefBits);
      value->kind = kindWord;
      break;
    }
    default:
      // Only the kind word is consumed, as the writer stores no payload for a kind it does not
      // know. The counters are lowered here because this case does not reach the end of the
      // function.
      --m_depth;
      if (holder == nullptr) --m_discarding;
      Code_ReportError("Invalid RValue in deserialisation.");
      return true;
  }
  --m_depth;
  if (holder == nullptr) --m_discarding;
  return true;
}

// Makes an empty object of the given kind and leaves the slot to the caller. Methods are not made
// here because they need a function index; ReadReferenceHeader handles them.
TdObjectBase* Rollback_Deserializer::CreateObject(int32_t kind, TdObjectBase* holder) {
  TdObjectBase* object = nullptr;
  switch (kind) {
    case kObjStruct:
      // A plain struct as json_parse makes one: it prints, converts and answers instanceof as one.
      object = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
      Struct_InitObject(object);
      object->m_className = "___struct___";
      break;
    case kObjArray:
      object = Code_NewArray();
      break;
    case kObjAnimCurve:
      object = g_RollbackCurveNeighbours.createCurve();
      break;
    case kObjAnimCurveChannel:
      object = g_RollbackCurveNeighbours.createChannel();
      break;
    case kObjAnimCurvePoint:
      object = g_RollbackCurveNeighbours.createPoint();
      break;
    default:
      break;
  }
  // Kinds not listed and curve creators that return null both end here, and the callers go on with
  // a null object.
  if (object == nullptr) {
    Code_ReportError("No idea how to create OBJECT_KIND=%d.", kind);
    return nullptr;
  }
  if (holder != nullptr) GC_WriteBarrier(holder, object);
  return object;
}

// Counterpart of Rollback_WriteReferenceHeader. False means that an object was asked for and its
// contents follow in the data; true means that nothing more is to be read, because the slot is
// complete or the tag or number was refused.
bool Rollback_Deserializer::ReadReferenceHeader(IBuffer* b, CInstance* owner, TdObjectBase* holder, RValue* slot,
                                                int32_t expectedKind) {
  const bool array = expectedKind == kObjArray;
  const uint32_t tag = GetU8(b);
  switch (tag) {
    case kRefNew: {
      const int32_t refId = GetS32(b);
      TdObjectBase* object = nullptr;
      if (expectedKind == kObjMethod) {
        const int32_t function = GetS32(b);
        CScriptRef* method = nullptr;
        // Without a holder the result would be dropped, so no method is made, but its bound self
        // is still read to keep the position.
        if (holder != nullptr) {
          RValue args[2];
          args[0].pObj = holder;
          args[0].flags = 0;
          args[0].kind = kKindStruct;
          RValue_InitReal(&args[1], function);
          RValue made;
          RValue_InitUndefined(&made);
          F_Method(&made, nullptr, nullptr, 2, args);
          // Anything but a method coming back leaves `method` null, and its data is then read and
          // dropped.
          if (RValue_GetKind(&made) == kKindStruct && made.pObj != nullptr && made.pObj->m_kind == kObjMethod) {
            method = static_cast<CScriptRef*>(made.pObj);
            GC_WriteBarrier(holder, method);
          }
        }
        // The bound self is read in place: a pending instance reference may point at it.
        RValue dropped;
        RValue* self = &dropped;
        if (method != nullptr) {
          // The self that F_Method bound is released, because the stored one, or none, replaces
          // it.
          RValue_FreeIfManaged(&method->m_boundSelf);
          self = &method->m_boundSelf;
        }
        if (GetS32(b) > 0) {
          ReadValue(b, owner, method, self);
        } else {
          RValue_InitUnset(self);
          self->flags = 0;
        }
        if (method == nullptr) RValue_FreeIfManaged(&dropped);
        object = method;
      } else {
        object = CreateObject(expectedKind, holder);
      }
      // The object is registered before its items or members are read, so a reference back to it
      // from inside them can be resolved. A failed creation is registered as null, which later
      // references to that number report.
      m_objects[refId] = object;
      if (array) slot->pRefArray = static_cast<RefDynamicArrayOfRValue*>(object);
      else slot->pObj = object;
      return false;
    }
    case kRefEarlier: {
      const int32_t refId = GetS32(b);
      auto it = m_objects.find(refId);
      // An array slot takes only an array: anything else there would be read as one.
      if (it == m_objects.end() || it->second == nullptr || array != (it->second->m_kind == kObjArray)) {
        Code_ReportError("RefID %d has no object (malformed input?).", refId);
        return true;
      }
      if (array) {
        auto* a = static_cast<RefDynamicArrayOfRValue*>(it->second);
        // Another slot now shares the array, so its reference count rises by one.
        a->IncRef();
        slot->pRefArray = a;
        if (holder != nullptr) GC_WriteBarrier(holder, a);
      } else {
        SetObjectPayload(slot, it->second, holder);
      }
      return true;
    }
    case kRefOwner:
      if (array) break;  // the owner is an instance, never an array
      slot->pObj = owner;
      return true;
    // This form carries no number, so the object is not registered and later data cannot refer to
    // it. The writer uses it for null arrays.
    case kRefUnregistered: {
      TdObjectBase* object = CreateObject(expectedKind, holder);
      if (array) slot->pRefArray = static_cast<RefDynamicArrayOfRValue*>(object);
      else slot->pObj = object;
      return false;
    }
    default:
      break;
  }
  Code_ReportError("Invalid ReferenceKind %d (malformed input?).", int32_t(tag));
  // True keeps the caller from reading contents whose form the tag did not settle.
  return true;
}

// Fills the slot from the form Rollback_SerializeObject writes. The caller has already set the
// slot's kind, so only the payload is handled here.
bool Rollback_Deserializer::ReadObject(IBuffer* b, CInstance* owner, TdObjectBase* holder, RValue* slot) {
  slot->pObj = nullptr;
  if (GetS32(b) > 0) return true;  // null
  const int32_t kind = GetS32(b);
  if (kind == kObjInstance) {
    const int32_t id = GetS32(b);
    const int32_t objectIndex = GetS32(b);
    // -1 is the writer's marker for the instance that owns the data, whatever id it has now.
    if (id == -1) {
      slot->pObj = owner;
    } else if (CInstance* instance = Instance_FindById(id)) {
      slot->pObj = instance;
    } else if (m_discarding == 0) {
      // The instance may be one that is loaded later, so the slot's address is kept for
      // ResolvePendingReferences and must stay valid until then. While contents are being dropped
      // nothing is queued.
      m_pending.push_back({slot, id, objectIndex});
    }
    return true;
  }
  if (ReadReferenceHeader(b, owner, holder, slot, kind)) return true;
  TdObjectBase* object = slot->pObj;
  if (object == nullptr) ++m_discarding;  // creation failed: the contents are read and dropped
  // Data particular to the kind comes before the members, as in the writer. A method's own data
  // has already been read along with its reference header.
  switch (kind) {
    case kObjAnimCurve:
      ReadCurve(b, object, holder);
      break;
    case kObjAnimCurveChannel:
      ReadCurveChannel(b, object);
      break;
    case kObjAnimCurvePoint:
      ReadCurvePoint(b, object);
      break;
    default:
      break;
  }
  // With a null object each member is still read, and ReadMember drops its value.
  ReadMembers(b, owner, object, nullptr);
  if (object == nullptr) --m_discarding;
  return true;
}

// Reads the curve into a plain record and hands it over in one call at the end. With a null object
// the data is only stepped over.
void Rollback_Deserializer::ReadCurve(IBuffer* b, TdObjectBase* object, TdObjectBase*) {
  RollbackCurve curve;
  curve.name = Rollback_ReadText(b, &m_text);
  const int32_t channels = GetS32(b);
  curve.fromGameData = GetS32(b) > 0;
  // A refused count leaves the curve object as it was created, and m_broken stops the members
  // after it.
  if (!CheckCount(b, channels, kChannelMinBytes, "curve channels")) return;
  for (int32_t k = 0; k < channels && !m_broken; ++k) {
    // Channels are created only when there is a curve to hold them; ReadCurveChannel accepts null
    // and still reads its bytes.
    TdObjectBase* channel = object != nullptr ? g_RollbackCurveNeighbours.createChannel() : nullptr;
    ReadCurveChannel(b, channel);
    if (channel == nullptr) continue;
    GC_WriteBarrier(object, channel);
    curve.channels.push_back(channel);
  }
  if (object != nullptr) g_RollbackCurveNeighbours.writeCurve(object, curve);
}

// Serves both for channels in a curve and for a channel that is a value of its own. A refused
// point count returns before the object is written.
void Rollback_Deserializer::ReadCurveChannel(IBuffer* b, TdObjectBase* object) {
  RollbackCurveChannel channel;
  channel.name = Rollback_ReadText(b, &m_text);
  channel.curveType = GetS32(b);
  channel.iterations = GetS32(b);
  const int32_t points = GetS32(b);
  if (!CheckCount(b, points, kPointMinBytes, "curve points")) return;
  // Unlike the loop over channels this one does not test m_broken: points have a fixed size of 24
  // bytes, so the single check above covers them all. Ten points need 240 bytes.
  for (int32_t k = 0; k < points; ++k) {
    TdObjectBase* point = object != nullptr ? g_RollbackCurveNeighbours.createPoint() : nullptr;
    ReadCurvePoint(b, point);
    if (point == nullptr) continue;
    GC_WriteBarrier(object, point);
    channel.points.push_back(point);
  }
  if (object != nullptr) g_RollbackCurveNeighbours.writeChannel(object, channel);
}

void Rollback_Deserializer::ReadCurvePoint(IBuffer* b, TdObjectBase* object) {
  RollbackCurvePoint point;
  // The floats are read even without an object, so that the next point starts at the right place.
  for (float& f : point.values) f = GetF32(b);
  if (object != nullptr) g_RollbackCurveNeighbours.writePoint(object, point);
}

// Fills the slots whose instances could not be found during reading. It has to run once the
// instances they name exist, and while the queued slots are still in place.
void Rollback_Deserializer::ResolvePendingReferences() {
  std::vector<Pending> pending;
  // The swap empties the member list at once, so a second call finds nothing to do twice.
  pending.swap(m_pending);
  for (const Pending& p : pending) {
    if (CInstance* instance = Instance_FindById(p.id)) {
      // The slot's present value is released before the instance is written over it.
      RValue_FreeIfManaged(p.place);
      p.place->pObj = instance;
      p.place->kind = kKindStruct;
      continue;
    }
    // A missing instance is only reported and its slot is left alone; the stored object index
    // serves to name the object in the message.
    Code_ReportError("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id, p.objectIndex,
                     Object_GetName(p.objectIndex));
  }
}
