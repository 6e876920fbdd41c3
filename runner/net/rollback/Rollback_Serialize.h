// Rollback_Serialize: the rollback state format: the instance record and the encoding of every
// script value kind, with reference headers that keep shared arrays and objects shared, the member
// lists, and the instance mapping that stores references to saved instances as list positions.
// The writer (Rollback_Serializer) and the reader (Rollback_Deserializer) each live for one saved
// state or one single value; problems are reported through the runtime error reporter.
//
// Invariants of a writer or reader context:
// - RefIDs count up from 0 in the order new arrays and objects are met; an object is written with
//   its contents once, and as its RefID (ReferenceKind 1) after that;
// - the reader's pending references point at value slots that stay where they are until the load
//   ends (member slots and array items of arrays whose length was set when they were read).
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Object_Class.h"

class CInstance;
class IBuffer;

// The reference header ahead of the contents of every array and of every object that is not an
// instance.
enum ReferenceKind : uint8_t {
  kRefNew = 0,           // s32 RefID, then the contents
  kRefEarlier = 1,       // s32 RefID of an object written before
  kRefOwner = 2,         // the instance whose record is being written
  kRefUnregistered = 3,  // the contents, recorded under no RefID (a null array)
};

// Bytes of an instance record without its path record and members: the least a record can take.
constexpr int32_t kRollbackInstanceRecordMinBytes = 194;

// ---- animation curves ----
// What the state format needs of animation curves (the curves subsystem fills the entries when it
// lands): reading a curve, channel or point, and making new ones. Until then there are no curves:
// nothing writes one, and one read from a state is reported as an object the runner cannot create.
struct RollbackCurvePoint {
  float values[6];  // posx, value, the four Bezier handle values
};
struct RollbackCurveChannel {
  std::string name;
  int32_t curveType = 0;  // 0 linear, 1 catmull-rom, 2 bezier
  int32_t iterations = 0;
  std::vector<TdObjectBase*> points;  // CCurvePoint objects (ObjectKind 13)
};
struct RollbackCurve {
  std::string name;
  bool fromGameData = false;
  std::vector<TdObjectBase*> channels;  // CAnimCurveChannel objects (ObjectKind 12)
};
struct RollbackCurveNeighbours {
  void (*readCurve)(TdObjectBase* curve, RollbackCurve* out);
  void (*readChannel)(TdObjectBase* channel, RollbackCurveChannel* out);
  void (*readPoint)(TdObjectBase* point, RollbackCurvePoint* out);
  // New objects: a curve in the curve table (CAnimCurveManager::CreateCurve), a channel, a point;
  // null when there are no curves.
  TdObjectBase* (*createCurve)();
  TdObjectBase* (*createChannel)();
  TdObjectBase* (*createPoint)();
  // Fill objects made by the create entries (the curve stores a copy of the name).
  void (*writeCurve)(TdObjectBase* curve, const RollbackCurve& in);
  void (*writeChannel)(TdObjectBase* channel, const RollbackCurveChannel& in);
  void (*writePoint)(TdObjectBase* point, const RollbackCurvePoint& in);
};
extern RollbackCurveNeighbours g_RollbackCurveNeighbours;
const RollbackCurveNeighbours& RollbackCurveNeighbours_Defaults();

// ---- writer ----
class Rollback_Serializer {
 public:
  // The instance mapping: each listed instance's id to its position; inactive for an empty list.
  Rollback_Serializer(CInstance* const* instances, int32_t count);
  Rollback_Serializer() : Rollback_Serializer(nullptr, 0) {}

  int32_t m_nextRefId = 0;
  std::unordered_map<const void*, int32_t> m_seen;
  std::unordered_map<int32_t, int32_t> m_mapping;
  // Scratch of the member lists, reused level by level.
  std::vector<std::vector<std::pair<int32_t, const RValue*>>> m_memberScratch;
  int32_t m_depth = 0;
};

bool Rollback_SerializeInstance(Rollback_Serializer* s, IBuffer* b, CInstance* instance);
bool Rollback_SerializeValue(Rollback_Serializer* s, IBuffer* b, CInstance* owner, const RValue* value);
bool Rollback_SerializeObject(Rollback_Serializer* s, IBuffer* b, CInstance* owner, const RValue* value);
// True when the contents must not follow (earlier or owner), false when the caller writes them (new).
bool Rollback_WriteReferenceHeader(Rollback_Serializer* s, IBuffer* b, CInstance* owner, const void* object);
// Writes the set members in ascending variable id, adding their number to *count.
bool Rollback_SerializeMembers(Rollback_Serializer* s, IBuffer* b, CInstance* owner, MemberMap* members,
                               int32_t* count);
bool Rollback_SerializeCurveChannel(Rollback_Serializer* s, IBuffer* b, TdObjectBase* channel);
bool Rollback_SerializeCurvePoint(Rollback_Serializer* s, IBuffer* b, TdObjectBase* point);

// ---- reader ----
class Rollback_Deserializer {
 public:
  // The instance mapping: ids by position; an empty list means no mapping.
  Rollback_Deserializer(const int32_t* ids, int32_t count);
  Rollback_Deserializer() : Rollback_Deserializer(nullptr, 0) {}

  // Reads one record into an existing instance. With rebind the stored object is bound (added to
  // the object lists when addToObjectLists and the instance is not deactivated); without it the
  // instance keeps its object. With removeOtherMembers, members the record does not hold are
  // removed, so that the instance holds exactly the saved members.
  bool ReadInstance(IBuffer* b, CInstance* instance, bool rebind, bool addToObjectLists = true,
                    bool removeOtherMembers = false);
  // Reads one value into an empty slot (raw storage); holder receives the write barrier of the
  // objects made and, when null, the value is read and dropped.
  bool ReadValue(IBuffer* b, CInstance* owner, TdObjectBase* holder, RValue* value);
  bool ReadObject(IBuffer* b, CInstance* owner, TdObjectBase* holder, RValue* slot);
  // True when the slot is final and no contents follow.
  bool ReadReferenceHeader(IBuffer* b, CInstance* owner, TdObjectBase* holder, RValue* slot, int32_t expectedKind);
  // Reads one member and sets it on the holder; its variable id, or -1 when none was set.
  int32_t ReadMember(IBuffer* b, CInstance* owner, TdObjectBase* holder);
  TdObjectBase* CreateObject(int32_t kind, TdObjectBase* holder);
  void ResolvePendingReferences();

  // A structural problem (truncated or over-deep data) was reported: nothing more is read.
  bool Broken() const { return m_broken; }

 private:
  struct Pending {
    RValue* place;
    int32_t id;
    int32_t objectIndex;
  };
  // False after reporting when count items of at least itemBytes each cannot fit the bytes left.
  bool CheckCount(IBuffer* b, int64_t count, int32_t itemBytes, const char* what);
  void ReadMembers(IBuffer* b, CInstance* owner, TdObjectBase* holder, std::vector<int32_t>* ids);
  void ReadCurve(IBuffer* b, TdObjectBase* curve, TdObjectBase* holder);
  void ReadCurveChannel(IBuffer* b, TdObjectBase* channel);
  void ReadCurvePoint(IBuffer* b, TdObjectBase* point);

  std::vector<int32_t> m_mapping;
  std::unordered_map<int32_t, TdObjectBase*> m_objects;
  std::vector<Pending> m_pending;
  std::string m_text;  // scratch of text reads
  int32_t m_depth = 0;
  int32_t m_discarding = 0;  // reading a value that no holder keeps: no pending references
  bool m_broken = false;
};

// A text field: the bytes up to the NUL, or to the end of the buffer when none follows; the
// position moves past the NUL. Points into the buffer or into scratch.
const char* Rollback_ReadText(IBuffer* b, std::string* scratch);
void Rollback_WriteText(IBuffer* b, const char* text);
