// Debug_Values: the value layouts of the debugger link (see the header).
//
// Member maps are walked in slot order, skipping empty slots; none of the writers takes a lock
// except the map window ("DsMutex").
#include "vm/Debug_Values.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Method.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "data/GameData_Header.h"
#include "library/DS_Grid.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"
#include "library/DS_Priority.h"
#include "library/DS_Queue.h"
#include "library/DS_Stack.h"
#include "objects/Instance_Class.h"
#include "vm/Debug_Link.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Frame.h"

int32_t g_DebugKnownVariableLimit = 0;

namespace {

constexpr int32_t kWindowLimit = 50;
constexpr int32_t kGridCellLimit = 400;
constexpr int32_t kCallRecordsPerFrame = 100;

// Addresses handed out in values, with the collector slot they held then. Entries of objects that
// have gone are dropped whenever the table has doubled since the last sweep.
constexpr size_t kFirstSweep = 4096;
std::unordered_map<uint64_t, int32_t> g_handedOut;
size_t g_sweepAt = kFirstSweep;

void HandOut(TdObjectBase* object) {
  if (object == nullptr || object->m_gcSlot < 0) return;
  g_handedOut[reinterpret_cast<uintptr_t>(object)] = object->m_gcSlot;
  if (g_handedOut.size() < g_sweepAt) return;
  for (auto it = g_handedOut.begin(); it != g_handedOut.end();)
    it = reinterpret_cast<uintptr_t>(GC_ObjectAt(it->second)) == it->first ? std::next(it) : g_handedOut.erase(it);
  g_sweepAt = std::max(kFirstSweep, 2 * g_handedOut.size());
}

// Reads made for the debugger report nothing and raise nothing: a getter that fails gives no value.
class QuietReads {
 public:
  QuietReads() : m_suppressed(g_bErrorsSuppressed), m_happened(g_bErrorHappened) { g_bErrorsSuppressed = true; }
  ~QuietReads() {
    g_bErrorsSuppressed = m_suppressed;
    g_bErrorHappened = m_happened;
  }
  QuietReads(const QuietReads&) = delete;
  QuietReads& operator=(const QuietReads&) = delete;

 private:
  bool m_suppressed, m_happened;
};

// Builtin instance variables read by name: the index is looked up again whenever the table's
// size changed since (variables registered after the first read); -1 when the table lacks it.
struct BuiltinRead {
  const char* name;
  int32_t index = -1;
  int32_t tableCount = -1;
};

int32_t BuiltinIndex(BuiltinRead& b) {
  if (b.tableCount != BuiltinVar_Count()) {
    b.tableCount = BuiltinVar_Count();
    b.index = BuiltinVar_Find(b.name);
  }
  return b.index;
}

double BuiltinNumber(CInstance* instance, BuiltinRead& b) {
  if (BuiltinIndex(b) < 0) return 0;
  RValue v;
  RValue_InitUndefined(&v);
  double d = 0;
  bool read = false;
  {
    QuietReads quiet;
    try {
      read = BuiltinVar_Get(instance, b.index, kNoArrayIndex, &v);
    } catch (...) {
      read = false;
    }
  }
  if (read) {
    const uint32_t kind = RValue_GetKind(&v);
    if (kind == kKindNumber || kind == kKindBool) d = v.val;
    else if (kind == kKindInt32) d = v.v32;
    else if (kind == kKindInt64) d = double(v.v64);
  }
  RValue_FreeIfManaged(&v);
  return d;
}

// Prototypes that hold only the functions every struct shares (methods, the plain structs' "toString"):
// their members are left out of a struct's.
bool IsMethodHolder(TdObjectBase* object) {
  if (object->m_className != nullptr && std::strcmp(object->m_className, "[[Method]]") == 0) return true;
  if (object == JS_GetBaseObjectPrototype()) return true;
  return g_GetSharedMethodPrototype != nullptr && object == g_GetSharedMethodPrototype();
}

// What a member walk's visitor did with a filled slot.
enum class MemberStep {
  kWritten,  // an entry of the list (DebugReplyList::Next charged it)
  kSkipped,  // not sent
  kFull,     // the list takes no more: the walk ends
};

// Visits the filled slots of a member map in slot order. Every slot looked at is a step of the
// pass's work: an empty or skipped one costs one entry, a written one what its entry cost. The walk
// ends when the pass has no work left, and once the list is full (a million globals are not looked
// at again for each of a thousand requests after the reply has taken what fits).
template <class Fn>
void WalkMembers(TdObjectBase* object, Fn&& fn) {
  MemberMap* map = object->m_members;
  if (map == nullptr) return;
  MemberMap::Entry* entries = map->Entries();
  for (int32_t i = 0; i < map->Capacity(); ++i) {
    const MemberStep step = entries[i].hash > 0 && entries[i].value != nullptr
                                ? fn(int32_t(entries[i].key), entries[i].value)
                                : MemberStep::kSkipped;
    if (step == MemberStep::kFull || (step == MemberStep::kSkipped && !Debug_ChargeWork(1))) return;
  }
}

// Steps along a prototype chain, each charged as the pass's work: null at the chain's end, and
// when the pass has no work left (outOfWork says which).
struct ChainSteps {
  bool outOfWork = false;
  TdObjectBase* Next(TdObjectBase* level) {
    if (level == nullptr) return nullptr;
    if (!Debug_ChargeWork(1)) {
      outOfWork = true;
      return nullptr;
    }
    return level->m_prototype;
  }
};

// The levels of the prototype chain from object, each counted once: a chain that loops back on
// itself counts up to the first level met again. Brent's cycle finding: a few charged steps a
// level and no memory, where a search over the levels seen made a chain n deep cost n * n. -1 when
// the pass ran out of work before the count was known.
int64_t ChainLevels(TdObjectBase* object) {
  if (object == nullptr) return 0;
  ChainSteps steps;
  TdObjectBase* tortoise = object;
  TdObjectBase* hare = steps.Next(object);
  int64_t power = 1, loop = 1, levels = 1;
  while (hare != tortoise) {
    if (hare == nullptr) return steps.outOfWork ? -1 : levels;
    if (power == loop) {
      tortoise = hare;
      power *= 2;
      loop = 0;
    }
    hare = steps.Next(hare);
    ++loop;
    ++levels;
  }
  // A loop of `loop` levels: the levels before it end where two walkers that far apart meet.
  TdObjectBase* behind = object;
  TdObjectBase* ahead = object;
  for (int64_t i = 0; i < loop; ++i) ahead = steps.Next(ahead);
  int64_t before = 0;
  while (behind != ahead && behind != nullptr && ahead != nullptr) {
    behind = steps.Next(behind);
    ahead = steps.Next(ahead);
    ++before;
  }
  return steps.outOfWork ? -1 : before + loop;
}

void WriteArgs(DebugWriter& w, const RValue* args, int32_t count) {
  if (args == nullptr || count < 0) count = 0;
  w.U32(uint32_t(count));
  for (int32_t i = 0; i < count; ++i) Debug_WriteValue(&args[i], w);
}

void WriteFrameState(DebugWriter& w, const uint8_t* code, int32_t pc, TdObjectBase* self, TdObjectBase* other,
                     const RValue* args, int32_t argCount, TdObjectBase* locals) {
  w.U64(reinterpret_cast<uintptr_t>(code));
  w.U32(uint32_t(pc));
  Debug_WriteInstanceRef(w, self);
  Debug_WriteInstanceRef(w, other);
  WriteArgs(w, args, argCount);
  Debug_WriteMembers(w, locals, true);
}

}  // namespace

TdObjectBase* Debug_LiveObject(uint64_t address) {
  auto it = g_handedOut.find(address);
  if (it == g_handedOut.end()) return nullptr;
  TdObjectBase* object = GC_ObjectAt(it->second);
  if (object == nullptr || reinterpret_cast<uintptr_t>(object) != address) {
    g_handedOut.erase(it);  // freed since: the slot holds another object or none
    return nullptr;
  }
  return object;
}

void Debug_ForgetObjects() { g_handedOut.clear(); }
int32_t Debug_HandedOutCount() { return int32_t(g_handedOut.size()); }

void Debug_WriteValue(const RValue* value, DebugWriter& w) {
  w.U32(value->kind);
  switch (value->kind & 0x0FFFFFFFu) {
    case kKindNumber:
    case kKindBool: w.F64(value->val); return;
    case kKindString: w.String(RValue_StringText(value)); return;
    case kKindArray:
      HandOut(value->pRefArray);
      w.U64(uint64_t(value->v64));
      return;
    case kKindPtr:
    case kKindInt64:
    case kKindRef: w.U64(uint64_t(value->v64)); return;
    case kKindStruct:
      HandOut(value->pObj);
      w.U64(reinterpret_cast<uintptr_t>(value->pObj));
      w.S32(value->pObj != nullptr ? value->pObj->m_kind : 0);
      return;
    case kKindInt32: w.S32(value->v32); return;
    default: return;
  }
}

void Debug_WriteInstanceRef(DebugWriter& w, TdObjectBase* object) {
  if (object != nullptr && object->m_kind == kObjInstance) {
    w.U32(uint32_t(static_cast<CInstance*>(object)->m_id));
    return;
  }
  w.U32(0xFFFFFFFFu);
  RValue v;
  if (object != nullptr) {
    v.pObj = object;
    v.flags = 0;
    v.kind = kKindStruct;
  } else {
    RValue_InitUnset(&v);
    v.flags = 0;
  }
  Debug_WriteValue(&v, w);
}

void Debug_WriteStruct(DebugWriter& w, TdObjectBase* object, bool enabled) {
  DebugReplyList list(w);
  if (!enabled || object == nullptr) return;
  // A prototype chain that loops is walked once around. Every level is a step of the pass's work,
  // one without members too.
  const int64_t levels = ChainLevels(object);
  ChainSteps steps;
  TdObjectBase* o = object;
  for (int64_t level = 0; level < levels && o != nullptr && !list.Full(); ++level, o = steps.Next(o)) {
    if (o->m_members == nullptr || IsMethodHolder(o)) continue;
    WalkMembers(o, [&](int32_t id, RValue* slot) {
      if (RValue_GetKind(slot) == kKindUnset) return MemberStep::kSkipped;
      if (!list.Next()) return MemberStep::kFull;
      w.String(Variable_GetName(id));
      if (RValue_GetKind(slot) == kKindUndefined) {
        Debug_WriteValue(slot, w);
      } else {
        RValue read;
        RValue_InitUndefined(&read);
        {
          QuietReads quiet;
          try {
            // A native property of a class prototype reads the struct itself, as a script's read does.
            Code_GetValueIndexed(&read, slot, object, kNoArrayIndex, false, false);
          } catch (...) {
            RValue_FreeIfManaged(&read);
            RValue_InitUndefined(&read);
          }
        }
        Debug_WriteValue(&read, w);
        RValue_FreeIfManaged(&read);
      }
      return MemberStep::kWritten;
    });
  }
}

void Debug_WriteMembers(DebugWriter& w, TdObjectBase* object, bool enabled) {
  DebugReplyList list(w);
  if (!enabled || object == nullptr || object->m_members == nullptr) return;
  WalkMembers(object, [&](int32_t id, RValue* slot) {
    if (!list.Next()) return MemberStep::kFull;
    w.S32(id);
    Debug_WriteValue(slot, w);
    return MemberStep::kWritten;
  });
}

void Debug_WriteInstanceVariables(DebugWriter& w, TdObjectBase* instance, bool enabled) {
  DebugReplyList list(w);
  if (!enabled || instance == nullptr || instance->m_members == nullptr) return;
  WalkMembers(instance, [&](int32_t id, RValue* slot) {
    if (RValue_GetKind(slot) == kKindUnset) return MemberStep::kSkipped;
    if (!list.Next()) return MemberStep::kFull;
    if (id < g_DebugKnownVariableLimit) {
      w.S32(id);
    } else {
      w.S32(-1);
      w.String(Variable_GetName(id));
    }
    Debug_WriteValue(slot, w);
    return MemberStep::kWritten;
  });
}

void Debug_WriteGlobals(DebugWriter& w, bool enabled) {
  DebugReplyList list(w);
  TdObjectBase* global = GC_GetGlobalObject();
  if (!enabled || global == nullptr) return;
  WalkMembers(global, [&](int32_t id, RValue* slot) {
    if (RValue_GetKind(slot) == kKindUnset || id < kFirstUserVariableId) return MemberStep::kSkipped;
    if (RValue_GetKind(slot) == kKindStruct) {
      TdObjectBase* o = slot->pObj;
      if (o == nullptr || o->m_kind == kObjMethod || o->m_kind == kObjContainer) return MemberStep::kSkipped;
    }
    if (!list.Next()) return MemberStep::kFull;
    w.S32(id - kFirstUserVariableId);
    Debug_WriteValue(slot, w);
    return MemberStep::kWritten;
  });
}

void Debug_WriteInstance(DebugWriter& w, CInstance* inst) {
  static BuiltinRead imageIndex{"image_index"}, imageNumber{"image_number"}, spriteWidth{"sprite_width"},
      spriteHeight{"sprite_height"}, spriteX{"sprite_xoffset"}, spriteY{"sprite_yoffset"}, layer{"layer"},
      sequence{"sequence_instance"};
  static BuiltinRead physics[18] = {
      {"phy_active"}, {"phy_fixed_rotation"}, {"phy_angular_velocity"}, {"phy_linear_velocity_x"},
      {"phy_linear_velocity_y"}, {"phy_speed_x"}, {"phy_speed_y"}, {"phy_position_x"},
      {"phy_position_y"}, {"phy_rotation"}, {"phy_bullet"}, {"phy_com_x"},
      {"phy_com_y"}, {"phy_dynamic"}, {"phy_kinematic"}, {"phy_inertia"},
      {"phy_mass"}, {"phy_sleeping"}};
  // Which of the eighteen are sent as u32.
  static const bool kPhysicsWord[18] = {true, true, false, false, false, false, false, false, false,
                                        false, true, false, false, true, true, false, false, true};
  const uint32_t flags = inst->m_Instflags;
  w.U32(uint32_t(inst->m_id));
  w.U32(uint32_t(inst->i_objectindex));
  for (float f : {inst->i_x, inst->i_y, inst->i_direction, inst->i_friction, inst->i_gravity, inst->i_gravitydir,
                  inst->i_hspeed, inst->i_vspeed, inst->i_speed, inst->i_xprevious, inst->i_yprevious})
    w.F32(f);
  w.U32(uint32_t(inst->i_spriteindex));
  w.F32(inst->i_imagealpha);
  w.F32(inst->i_imageangle);
  w.U32(inst->i_imageblend);
  w.F32(float(BuiltinNumber(inst, imageIndex)));
  w.U32(uint32_t(int32_t(BuiltinNumber(inst, imageNumber))));
  w.F32(inst->i_imagespeed);
  w.F32(inst->i_imagescalex);
  w.F32(inst->i_imagescaley);
  for (int32_t i = 0; i < kAlarmCount; ++i) w.U32(uint32_t(inst->GetAlarm(i)));
  w.U32(uint32_t(inst->GetPathIndex()));
  w.F32(inst->GetPathPosition());
  w.F32(inst->GetPathPositionPrevious());
  w.U32(uint32_t(inst->GetPathEndAction()));
  w.F32(inst->GetPathScale());
  w.F32(inst->GetPathSpeed());
  w.F32(inst->GetPathOrientation());
  w.F32(inst->i_xstart);
  w.F32(inst->i_ystart);
  w.U32((flags & kInstPersistent) != 0 ? 1 : 0);
  w.F32(inst->i_depth);
  w.U32((flags & kInstVisible) != 0 ? 1 : 0);
  w.S32(inst->i_maskindex);
  w.U32((flags & kInstSolid) != 0 ? 1 : 0);
  if ((inst->m_Instflags & kInstBBoxDirty) != 0) inst->ComputeBoundingBox(true);
  w.F32(inst->i_bbox[1]);
  w.F32(inst->i_bbox[3]);
  w.F32(inst->i_bbox[0]);
  w.F32(inst->i_bbox[2]);
  w.F32(float(BuiltinNumber(inst, spriteWidth)));
  w.F32(float(BuiltinNumber(inst, spriteHeight)));
  w.F32(float(BuiltinNumber(inst, spriteX)));
  w.F32(float(BuiltinNumber(inst, spriteY)));
  const bool body = inst->m_pPhysicsObject != nullptr;
  for (int32_t i = 0; i < 18; ++i) {
    const double d = body ? BuiltinNumber(inst, physics[i]) : 0;
    if (kPhysicsWord[i])
      w.U32(uint32_t(int32_t(d)));
    else
      w.F32(float(d));
  }
  w.U32(uint32_t(inst->GetTimelineIndex()));
  w.U32((flags & kInstTimelineRunning) != 0 ? 1 : 0);
  w.F32(inst->GetTimelineSpeed());
  w.F32(inst->GetTimelinePosition());
  w.U32((flags & kInstTimelineLoops) != 0 ? 1 : 0);
  if (GameData_Header().secondGeneration) w.F32(float(BuiltinNumber(inst, layer)));
  RValue seq;
  RValue_InitUndefined(&seq);
  if (BuiltinIndex(sequence) >= 0) {
    QuietReads quiet;
    try {
      BuiltinVar_Get(inst, sequence.index, kNoArrayIndex, &seq);
    } catch (...) {
      RValue_FreeIfManaged(&seq);
      RValue_InitUndefined(&seq);
    }
  }
  Debug_WriteValue(&seq, w);
  RValue_FreeIfManaged(&seq);
  Debug_WriteInstanceVariables(w, inst, true);
}

void Debug_WriteCallStack(DebugWriter& w, VMFrame* current, bool enabled) {
  if (!enabled) {
    w.U32(0xFFFFFFFFu);
    return;
  }
  WriteArgs(w, g_pCurrentArgs, g_CurrentArgCount);
  const size_t at = w.Placeholder();
  uint32_t frames = 0;
  // Every frame is a step of the pass's work: the list ends where the pass has none left.
  bool outOfWork = false;
  for (VMFrame* f = current; f != nullptr && !outOfWork; f = f->caller) {
    if (f != current) {
      if (!Debug_ChargeWork(1)) break;
      WriteFrameState(w, VMFrame_CodeBytes(f), f->pc, f->self, f->other, f->argBase, f->argCount, f->locals);
      ++frames;
    }
    uint8_t* position = f->callRecord;
    for (int32_t n = 0; position != nullptr && n < kCallRecordsPerFrame; ++n) {
      if (!Debug_ChargeWork(1)) {
        outOfWork = true;
        break;
      }
      // Only positions inside the frame's block are read.
      if (position < f->stack || position + sizeof(VMCallRecord) > VMFrame_StackEnd(f)) break;
      VMCallRecord record;
      std::memcpy(&record, position, sizeof(record));
      if (record.guard != kCallRecordGuard || record.callerCode == nullptr) break;
      const uint8_t* code = record.callerBuffer != nullptr ? record.callerBuffer->m_code : nullptr;
      // The saved arguments are read only when all of them lie inside the block.
      const bool argsInside = record.callerArgCount >= 0 && record.callerArgBase <= f->stackSize &&
                              int64_t(record.callerArgCount) * int64_t(sizeof(RValue)) <= record.callerArgBase;
      const RValue* args =
          argsInside ? reinterpret_cast<const RValue*>(VMFrame_AtOffsetFromEnd(f, record.callerArgBase)) : nullptr;
      WriteFrameState(w, code, record.callerPc, record.callerSelf, record.callerOther, args,
                      args != nullptr ? record.callerArgCount : 0, record.callerLocals);
      ++frames;
      position = record.callerRecordPos >= 0 ? VMFrame_AtOffsetFromEnd(f, record.callerRecordPos) : nullptr;
    }
  }
  w.Patch(at, frames);
}

int32_t Debug_WriteWindowHeader(DebugWriter& w, int32_t total, int32_t* start) {
  int32_t count;
  if (*start >= 0) {
    count = int32_t(std::min<int64_t>(int64_t(total) - *start, kWindowLimit));
  } else {
    *start = 0;
    count = total <= kWindowLimit ? total : 0;
  }
  w.U32(uint32_t(total));
  w.U32(uint32_t(count));
  return count;
}

void Debug_WriteDsList(DebugWriter& w, int32_t handle, int32_t start) {
  DsLock lock;
  CDS_List* list = DsList_Find(handle);
  if (list == nullptr) return w.U32(0xFFFFFFFFu);
  const int32_t count = Debug_WriteWindowHeader(w, list->Size(), &start);
  if (count <= 0) return;  // a start past the end keeps its negative count
  DebugReplyList entries(w, w.Size() - 4);
  for (int32_t i = 0; i < count && entries.Next(); ++i) Debug_WriteValue(list->GetItem(start + i), w);
}

namespace {

// The walks of maps made in this pass, found by the map's handle in one step (a pass may window a
// hundred thousand maps): a walk belongs to the pass whose number it carries, and to the map whose
// serial it keeps (a later map under the same handle has another serial, and is walked again). The
// entries of every walk lie in one pool for the pass, so a walk costs no block of its own.
struct DebugMapWalk {
  uint64_t pass = 0;
  uint64_t serial = 0;
  size_t at = 0;
  size_t count = 0;
};
std::vector<DebugMapWalk> g_mapWalks;  // by handle
// A bucket looked at in a map's walk costs about this fraction of an entry written (a read of 16
// bytes in a row against the writing of two values).
constexpr int64_t kBucketsPerEntry = 64;
std::vector<DsMapEntry*> g_mapWalkPool;
uint64_t g_mapWalkPass = 1;
bool g_mapWalksMade = false;

}  // namespace

std::span<DsMapEntry* const> Debug_MapEntries(int32_t handle, CDS_Map* map) {
  if (handle < 0 || map == nullptr) return {};
  if (size_t(handle) >= g_mapWalks.size()) g_mapWalks.resize(size_t(handle) + 1);
  DebugMapWalk& walk = g_mapWalks[size_t(handle)];
  if (walk.pass == g_mapWalkPass && walk.serial == map->Serial() && walk.count == size_t(map->Size()))
    return {g_mapWalkPool.data() + walk.at, walk.count};
  // The look-up is a step of the pass's work, as every entry and every bucket of the walk is (a
  // map keeps its buckets however few entries it holds).
  if (!Debug_ChargeWork(1 + int64_t(map->Size()) + map->m_table->BucketCount() / kBucketsPerEntry)) return {};
  const size_t at = g_mapWalkPool.size();
  map->ForEachEntry([&](DsMapEntry* e) { g_mapWalkPool.push_back(e); });
  walk = DebugMapWalk{g_mapWalkPass, map->Serial(), at, g_mapWalkPool.size() - at};
  g_mapWalksMade = true;
  return {g_mapWalkPool.data() + at, walk.count};
}

// Called after every snippet: cheap when no walk was made since the last time.
void Debug_ForgetMapWalks() {
  if (!g_mapWalksMade) return;
  g_mapWalksMade = false;
  ++g_mapWalkPass;
  std::vector<DsMapEntry*>().swap(g_mapWalkPool);
}

void GetDSMap(DebugWriter& w, int32_t handle, int32_t start) {
  DsLock lock;
  CDS_Map* map = DsMap_Get(handle);
  if (map == nullptr) return w.U32(0xFFFFFFFFu);
  const int32_t size = map->Size();
  const int32_t count = Debug_WriteWindowHeader(w, size, &start);
  if (count <= 0) return;  // a start past the end keeps its negative count
  const size_t countAt = w.Size() - 4;
  // The window starts where it is asked, in the pass's one walk of the map. Its entries (at most
  // a window's 50) are charged but always written once the walk is there, so a map larger than a
  // pass's work is still answered, one walk a pass.
  const std::span<DsMapEntry* const> entries = Debug_MapEntries(handle, map);
  uint32_t written = 0;
  // An empty walk of a map that has entries: the pass had no work left for it.
  if (!entries.empty()) {
    for (int32_t i = 0; i < count && size_t(start) + size_t(i) < entries.size(); ++i) {
      // Only the reply's size stops them: the walk may have taken the pass past its work.
      if (g_DebugLink.replyCut || w.Size() >= kDebugReplyLimit) {
        g_DebugLink.replyCut = true;
        break;
      }
      g_DebugLink.passWork -= 1;
      const DsMapEntry* e = entries[size_t(start) + size_t(i)];
      Debug_WriteValue(&e->key, w);
      Debug_WriteValue(&e->value, w);
      ++written;
    }
    for (int32_t i = int32_t(written); i < count && !g_DebugLink.replyCut && !g_DebugLink.workCut; ++i)
      DebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, count);
  }
  w.Patch(countAt, written);
}

void Debug_WriteDsStack(DebugWriter& w, int32_t handle, int32_t start) {
  CDS_Stack* stack = DsStack_Find(handle);
  if (stack == nullptr) return w.U32(0xFFFFFFFFu);
  const int32_t count = Debug_WriteWindowHeader(w, stack->Size(), &start);
  if (count <= 0) return;  // a start past the end keeps its negative count
  DebugReplyList entries(w, w.Size() - 4);
  for (int32_t i = 0; i < count && entries.Next(); ++i)
    Debug_WriteValue(&stack->m_items[stack->m_count - 1 - (start + i)], w);
}

void Debug_WriteDsQueue(DebugWriter& w, int32_t handle, int32_t start) {
  CDS_Queue* queue = DsQueue_Find(handle);
  if (queue == nullptr) return w.U32(0xFFFFFFFFu);
  const int32_t count = Debug_WriteWindowHeader(w, queue->Size(), &start);
  if (count <= 0) return;  // a start past the end keeps its negative count
  DebugReplyList entries(w, w.Size() - 4);
  for (int32_t i = 0; i < count && entries.Next(); ++i) Debug_WriteValue(&queue->m_items[queue->m_head + start + i], w);
}

void Debug_WriteDsPriority(DebugWriter& w, int32_t handle, int32_t start) {
  CDS_Priority* queue = DsPriority_Find(handle);
  if (queue == nullptr) return w.U32(0xFFFFFFFFu);
  const int32_t count = Debug_WriteWindowHeader(w, queue->Size(), &start);
  if (count <= 0) return;  // a start past the end keeps its negative count
  DebugReplyList entries(w, w.Size() - 4);
  for (int32_t i = 0; i < count && entries.Next(); ++i) {
    Debug_WriteValue(&queue->m_values[start + i], w);
    w.F64(RValue_GetKind(&queue->m_priorities[start + i]) == kKindNumber ? queue->m_priorities[start + i].val : 0);
  }
}

void Debug_WriteDsGrid(DebugWriter& w, int32_t handle, int32_t start) {
  CDS_Grid* grid = static_cast<CDS_Grid*>(DS_GridTable().Get(handle));
  if (grid == nullptr) return w.U32(0xFFFFFFFFu);
  const int32_t width = std::max(grid->Width(), 0), height = std::max(grid->Height(), 0);
  w.U32(uint32_t(width));
  w.U32(uint32_t(height));
  int32_t first = 0, columns = 0;
  if (start >= 0) {
    // A column outside the grid sends none.
    first = start;
    columns = start < width ? 1 : 0;
  } else {
    columns = int64_t(width) * height <= kGridCellLimit ? width : 0;
  }
  // Whole columns only: a column that cannot fit is not begun, one that did not fit is taken back.
  DebugReplyList written(w);
  for (int32_t x = first; x < first + columns && written.Next(size_t(height) * 4); ++x) {
    const size_t at = w.Size();
    for (int32_t y = 0; y < height; ++y) Debug_WriteValue(grid->Cell(x, y), w);
    if (!written.Kept(at)) break;
  }
}

void Debug_WriteArrayContents(DebugWriter& w, uint64_t address) {
  w.U64(address);
  TdObjectBase* object = Debug_LiveObject(address);
  auto* array = object != nullptr && object->m_kind == kObjArray ? static_cast<RefDynamicArrayOfRValue*>(object) : nullptr;
  const int32_t n = array != nullptr && array->m_items != nullptr ? std::max(array->m_length, 0) : 0;
  w.U32(uint32_t(n));
  w.U32(0);
  // The elements that fit: the count says how many follow.
  DebugReplyList elements(w);
  for (int32_t i = 0; i < n && elements.Next(); ++i) Debug_WriteValue(&array->m_items[i], w);
}
