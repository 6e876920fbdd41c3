// Rollback_StateDiff: the sync-test diff report.
#include "net/rollback/Rollback_StateDiff.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Object_Types.h"
#include "core/Variable_Names.h"
#include "data/IBuffer.h"
#include "net/rollback/Rollback_Capture.h"
#include "net/rollback/Rollback_Serialize.h"
#include "objects/Instance_Class.h"
#include "objects/Object_Main.h"

namespace {

// A payload as a 32-bit float, out-of-range values as infinities.
float ToFloat(double d) {
  // Converting a double beyond the float range is undefined in C++, so both ends are cut off
  // first. A NaN fails both tests and goes through the cast unchanged. 1e39 and 2e39 both become
  // positive infinity and so compare equal later.
  if (d > 3.4028234663852886e38) return HUGE_VALF;
  if (d < -3.4028234663852886e38) return -HUGE_VALF;
  return float(d);
}

// Addresses are printed as the report's integer fields take them: their low 32 bits.
int32_t AddressInt(const void* p) { return int32_t(uint32_t(uintptr_t(p))); }
uint32_t AddressUnsigned(const void* p) { return uint32_t(uintptr_t(p)); }

// The method's bound self as method_get_self gives it: undefined when unbound.
const RValue* BoundSelf(const CScriptRef* method, RValue* undefined) {
  if (RValue_GetKind(&method->m_boundSelf) != kKindUnset) return &method->m_boundSelf;
  RValue_InitUndefined(undefined);
  return undefined;
}

// Frees the detached instances when the report ends, a raised error included.
struct DetachedLists {
  // One list per state, kept apart so that entries can be paired by position. The destructor also
  // runs after the explicit frees at the end of Report, so freeing a list has to leave it in a
  // state that can be passed to the same function again.
  std::vector<CInstance*> base;
  std::vector<CInstance*> rollback;
  ~DetachedLists() {
    Rollback_FreeDetachedInstances(&base);
    Rollback_FreeDetachedInstances(&rollback);
  }
};

}  // namespace

// Works from coarse to fine: first the raw bytes, then the header fields and lengths, then both
// states loaded as detached instances and compared field by field. Differences in the bytes, frame
// or length do not stop it, so the later sections still show which fields are behind them.
void Rollback_StateDiff::Report(const uint8_t* base, int32_t baseLength, const uint8_t* rollback,
                                int32_t rollbackLength) {
  tagIConsole* out = DebugConsole;
  out->Output("============= Diff =============\n");
  // A null state or a negative length counts as zero bytes, which keeps the byte loop below from
  // touching the pointer.
  if (base == nullptr || baseLength < 0) baseLength = 0;
  if (rollback == nullptr || rollbackLength < 0) rollbackLength = 0;
  const int32_t shorter = baseLength < rollbackLength ? baseLength : rollbackLength;
  // The scan ends at the first differing byte or at the end of the shorter state. The position is
  // printed even for equal states: two identical states of 100 bytes give 100, and so does a
  // 120-byte state that starts with the same 100 bytes.
  int32_t p = 0;
  while (p < shorter && base[p] == rollback[p]) ++p;
  out->Output("Diff at byte position %d\n", p);

  // Read in place: the report changes neither state.
  IBuffer baseBuffer(const_cast<uint8_t*>(base), baseLength, false, eBuffer_Fixed, 1);
  // Each state gets its own buffer and so its own read position; the reads below move the two
  // forward in step.
  IBuffer rollbackBuffer(const_cast<uint8_t*>(rollback), rollbackLength, false, eBuffer_Fixed, 1);
  RValue frame;
  RValue_InitUndefined(&frame);
  // The header is read in its stored order, a 64-bit frame and then a 32-bit room index. The
  // instance loader goes on from wherever these reads leave the position, so none of them can be
  // dropped or reordered, even where the value is not used.
  baseBuffer.Read(eBuffer_U64, &frame);
  // Any result other than a 64-bit integer counts as frame 0.
  const uint64_t baseFrame = RValue_GetKind(&frame) == kKindInt64 ? uint64_t(frame.v64) : 0;
  rollbackBuffer.Read(eBuffer_U64, &frame);
  const uint64_t rollbackFrame = RValue_GetKind(&frame) == kKindInt64 ? uint64_t(frame.v64) : 0;
  // The value is thrown away; the read is there to move past the field to the instances.
  baseBuffer.ReadNumber(eBuffer_S32);  // the room indexes are not compared
  rollbackBuffer.ReadNumber(eBuffer_S32);
  if (baseFrame != rollbackFrame)
    out->Output("Diff in current frame: base: %llu rollback: %llu\n", static_cast<unsigned long long>(baseFrame),
                static_cast<unsigned long long>(rollbackFrame));
  if (baseLength != rollbackLength)
    out->Output("Diff in state len: base: %d rollback: %d\n", baseLength, rollbackLength);

  // Declared before the loads, so that whatever has been put in either list is released if loading
  // or comparing is cut short.
  DetachedLists lists;
  Rollback_LoadDetachedInstances(&baseBuffer, &lists.base);
  Rollback_LoadDetachedInstances(&rollbackBuffer, &lists.rollback);
  // Instances are paired only by their position in the lists. With different counts the pairs
  // would no longer correspond, so just the two counts are printed and no instance is compared.
  if (lists.base.size() != lists.rollback.size()) {
    out->Output("Diff in number of instances: %d != %d\n", int32_t(lists.base.size()), int32_t(lists.rollback.size()));
  } else {
    for (size_t k = 0; k < lists.base.size(); ++k) {
      const int32_t n = int32_t(k);
      CInstance* a = lists.base[k];
      CInstance* b = lists.rollback[k];
      // The name comes from the base instance and labels every line of this pair, even when the
      // object indexes differ.
      const char* name = Object_GetName(a->i_objectindex);
      // The flags are compared as one word, so any single differing bit prints both whole values.
      CompareUnsigned(n, name, "m_Instflags", a->m_Instflags, b->m_Instflags);
      CompareInts(n, name, "i_objectindex", a->i_objectindex, b->i_objectindex);
      CompareInts(n, name, "i_spriteindex", a->i_spriteindex, b->i_spriteindex);
      struct FloatField {
        const char* label;
        float CInstance::*field;
      };
      // Pairs each label with a pointer to member, so that one loop can read the same field from
      // both instances. Lines come out in table order; a new float field needs only a new row.
      static constexpr FloatField kImage[] = {
          {"i_sequencePos", &CInstance::i_sequencePos}, {"i_lastSequencePos", &CInstance::i_lastSequencePos},
          {"i_sequenceDir", &CInstance::i_sequenceDir}, {"i_imageindex", &CInstance::i_imageindex},
          {"i_imagespeed", &CInstance::i_imagespeed},   {"i_imagescalex", &CInstance::i_imagescalex},
          {"i_imagescaley", &CInstance::i_imagescaley}, {"i_imageangle", &CInstance::i_imageangle},
          {"i_imagealpha", &CInstance::i_imagealpha}};
      for (const FloatField& f : kImage) CompareFloats(n, name, f.label, a->*f.field, b->*f.field);
      CompareUnsigned(n, name, "i_imageblend", a->i_imageblend, b->i_imageblend);
      CompareInts(n, name, "i_maskindex", a->i_maskindex, b->i_maskindex);
      CompareFloats(n, name, "i_depth", a->i_depth, b->i_depth);
      static constexpr FloatField kMotion[] = {
          {"i_x", &CInstance::i_x},
          {"i_y", &CInstance::i_y},
          {"i_xstart", &CInstance::i_xstart},
          {"i_ystart", &CInstance::i_ystart},
          {"i_xprevious", &CInstance::i_xprevious},
          {"i_yprevious", &CInstance::i_yprevious},
          {"i_direction", &CInstance::i_direction},
          {"i_speed", &CInstance::i_speed},
          {"i_friction", &CInstance::i_friction},
          {"i_gravitydir", &CInstance::i_gravitydir},
          {"i_gravity", &CInstance::i_gravity},
          {"i_hspeed", &CInstance::i_hspeed},
          {"i_vspeed", &CInstance::i_vspeed}};
      for (const FloatField& f : kMotion) CompareFloats(n, name, f.label, a->*f.field, b->*f.field);
      // The box is stored as left, top, right, bottom (indexes 0 to 3), while the lines are
      // printed as left, right, top, bottom, hence the index order 0, 2, 1, 3.
      CompareFloats(n, name, "i_bbox.left", a->i_bbox[0], b->i_bbox[0]);
      CompareFloats(n, name, "i_bbox.right", a->i_bbox[2], b->i_bbox[2]);
      CompareFloats(n, name, "i_bbox.top", a->i_bbox[1], b->i_bbox[1]);
      CompareFloats(n, name, "i_bbox.bottom", a->i_bbox[3], b->i_bbox[3]);
      // This bit is also part of m_Instflags above, so a difference in it prints two lines: one
      // with the whole flag words and this one with 0 and 1.
      CompareInts(n, name, "persistent", (a->m_Instflags & kInstPersistent) ? 1 : 0,
                  (b->m_Instflags & kInstPersistent) ? 1 : 0);
      // All alarms share one label, so a line shows the two values but not the alarm's index;
      // lines come in ascending index order.
      for (int32_t t = 0; t < kAlarmCount; ++t) CompareInts(n, name, "timer[]", a->timer[t], b->timer[t]);
      // The path record is optional. Its fields are compared when both sides have one, a single
      // line tells which side has it when only one does, and nothing is printed when neither does.
      if (a->pPath != nullptr && b->pPath != nullptr) {
        const PathTimelineData& pa = *a->pPath;
        const PathTimelineData& pb = *b->pPath;
        CompareInts(n, name, "pPath->i_pathindex", pa.i_pathindex, pb.i_pathindex);
        CompareFloats(n, name, "pPath->i_pathposition", pa.i_pathposition, pb.i_pathposition);
        CompareFloats(n, name, "pPath->i_pathpositionprevious", pa.i_pathpositionprevious, pb.i_pathpositionprevious);
        CompareFloats(n, name, "pPath->i_pathspeed", pa.i_pathspeed, pb.i_pathspeed);
        CompareFloats(n, name, "pPath->i_pathscale", pa.i_pathscale, pb.i_pathscale);
        CompareFloats(n, name, "pPath->i_pathorientation", pa.i_pathorientation, pb.i_pathorientation);
        CompareInts(n, name, "pPath->i_pathend", pa.i_pathend, pb.i_pathend);
        CompareFloats(n, name, "pPath->i_pathxstart", pa.i_pathxstart, pb.i_pathxstart);
        CompareFloats(n, name, "pPath->i_pathystart", pa.i_pathystart, pb.i_pathystart);
        CompareInts(n, name, "pPath->i_timelineindex", pa.i_timelineindex, pb.i_timelineindex);
        CompareFloats(n, name, "pPath->i_timelineprevposition", pa.i_timelineprevposition, pb.i_timelineprevposition);
        CompareFloats(n, name, "pPath->i_timelineposition", pa.i_timelineposition, pb.i_timelineposition);
        CompareFloats(n, name, "pPath->i_timelinespeed", pa.i_timelinespeed, pb.i_timelinespeed);
      } else if (a->pPath != nullptr || b->pPath != nullptr) {
        out->Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", n, a->pPath != nullptr ? 1 : 0,
                    b->pPath != nullptr ? 1 : 0);
      }
      CompareInts(n, name, "m_nMouseOver", a->m_nMouseOver, b->m_nMouseOver);
      CompareFloats(n, name, "i_lastImageNumber", a->i_lastImageNumber, b->i_lastImageNumber);
      // Members follow the same rule as the path record. From here the comparison can recurse
      // through arrays, structs and bound selves, with labels that grow from "varMap".
      if (a->m_members != nullptr && b->m_members != nullptr) {
        CompareMembers(n, name, "varMap", a->m_members, b->m_members);
      } else if (a->m_members != nullptr || b->m_members != nullptr) {
        out->Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", n,
                    a->m_members != nullptr ? 1u : 0u, b->m_members != nullptr ? 1u : 0u);
      }
    }
  }
  // The buffers read in place need no deleting; the detached instances go with the lists.
  Rollback_FreeDetachedInstances(&lists.base);
  Rollback_FreeDetachedInstances(&lists.rollback);
  out->Output("=========== End Diff ===========\n");
}

// Uses the address of each value slot as its identity in m_seen. A slot belongs to one place in
// the graph, so meeting its address again means that the same container was reached by another
// route.
void Rollback_StateDiff::CompareValues(int32_t position, const char* objectName, const std::string& label,
                                       const RValue* base, const RValue* rollback) {
  CompareKeyed(position, objectName, label, base, base, rollback, rollback);
}

// The keys are separate from the values because a value may be a temporary whose address says
// nothing about the graph. The kind is checked first, then the visit record, and only then the
// contents.
void Rollback_StateDiff::CompareKeyed(int32_t position, const char* objectName, const std::string& label,
                                      const void* baseKey, const RValue* a, const void* rollbackKey,
                                      const RValue* b) {
  // There is no conversion between kinds: a number 1 against a 32-bit integer 1 is reported as a
  // kind difference. Such a pair returns before its keys are recorded.
  if (a->kind != b->kind) {
    // Values of different kinds have nothing more to compare.
    DebugConsole->Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", position, objectName,
                         label.c_str(), int32_t(a->kind), int32_t(b->kind));
    return;
  }
  // insert yields true for a new key, hence the negation. Both inserts have to run before either
  // result is tested, so that the two sides are recorded in step. One set serves both sides, as
  // their slots are different memory.
  const bool seenA = !m_seen.insert(baseKey).second;
  const bool seenB = !m_seen.insert(rollbackKey).second;
  // Both slots were met before, so there is nothing new to descend into. This is what ends a
  // cycle: for a struct with a member that refers back to the struct, the second arrival at that
  // member's slot stops here.
  if (seenA && seenB) return;
  // Only one side came back to a known slot, so the two graphs share containers differently. If
  // two base variables hold one array while the rollback variables hold two equal copies, the
  // second variable finds the base items seen and the rollback items new, and each item gets this
  // line.
  if (seenA != seenB) {
    DebugConsole->Output(
        "Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n", position,
        objectName, seenA ? 1u : 0u, seenB ? 1u : 0u);
    return;
  }
  const char* text = label.c_str();
  switch (RValue_GetKind(a)) {
    case kKindNumber:
      // Numbers are compared at float precision. 16777216 and 16777217 become the same float, so
      // such a pair shows up in the byte position but prints no line here.
      CompareFloats(position, objectName, text, ToFloat(a->val), ToFloat(b->val));
      return;
    case kKindBool:
      // A bool keeps its payload in the floating-point field, so it is converted to an integer
      // before the comparison.
      CompareInts(position, objectName, text, buffer_codec::NumberToInt32(a->val), buffer_codec::NumberToInt32(b->val));
      return;
    case kKindInt32:
      CompareInts(position, objectName, text, a->v32, b->v32);
      return;
    case kKindString:
      CompareStrings(position, objectName, text, RValue_GetStringText(a), RValue_GetStringText(b));
      return;
    case kKindArray:
      CompareArrays(position, objectName, label, a->pRefArray, b->pRefArray);
      return;
    case kKindPtr:
    case kKindInt64:
    case kKindRef:
      CompareRaw64(position, objectName, text, uint64_t(a->v64), uint64_t(b->v64));
      return;
    // These kinds carry no payload to compare, and the kinds are already known to be equal.
    case kKindUndefined:
    case kKindNull:
      return;
    case kKindStruct:
      CompareObjects(position, objectName, label, a->pObj, b->pObj);
      return;
    default:
      Code_ReportError("Type unknown\n");
      return;
  }
}

// Compares contents, not identity: two different arrays with equal items print nothing. Sharing is
// checked through the item slots, so an empty array leaves no trace in m_seen.
void Rollback_StateDiff::CompareArrays(int32_t position, const char* objectName, const std::string& label,
                                       RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b) {
  if (a == nullptr && b == nullptr) return;
  // Only one side is null here; it prints as 0 next to the other side's address.
  if (a == nullptr || b == nullptr) {
    DebugConsole->Output("Instance %d (%s) diff in %s arrays: %d %d\n", position, objectName, label.c_str(),
                         AddressInt(a), AddressInt(b));
    return;
  }
  // Stopping at unequal lengths also keeps the item loop within both arrays, since it takes its
  // bound from the base array alone.
  if (a->m_length != b->m_length) {
    DebugConsole->Output("Instance %d (%s) diff in %s array lengths: %d %d\n", position, objectName, label.c_str(),
                         a->m_length, b->m_length);
    return;
  }
  // The index is added to the label, so a nested item reads like "varMap.grid[2][0]".
  for (int32_t k = 0; k < a->m_length; ++k)
    CompareValues(position, objectName, label + "[" + std::to_string(k) + "]", &a->m_items[k], &b->m_items[k]);
}

void Rollback_StateDiff::CompareObjects(int32_t position, const char* objectName, const std::string& label,
                                        TdObjectBase* a, TdObjectBase* b) {
  if (a == nullptr && b == nullptr) return;
  if (a == nullptr || b == nullptr) {
    DebugConsole->Output("Instance %d (%s) diff in %s ojbs: %d %d\n", position, objectName, label.c_str(),
                         AddressInt(a), AddressInt(b));
    return;
  }
  // The casts below and the curve readers rely on this check: past it, the kind of the base object
  // holds for both.
  if (a->m_kind != b->m_kind) {
    DebugConsole->Output("Instance %d (%s) diff in %s kind: %u %u\n", position, objectName, label.c_str(),
                         uint32_t(a->m_kind), uint32_t(b->m_kind));
    return;
  }
  // Handles only what an object has besides its members. Every kind, including those with no case
  // here, goes on to the member comparison after the switch.
  switch (a->m_kind) {
    case kObjMethod: {
      // For a method, the bound self is the only content compared before its members.
      auto* ma = static_cast<CScriptRef*>(a);
      auto* mb = static_cast<CScriptRef*>(b);
      RValue undefinedA;
      RValue undefinedB;
      // The keys are the fields inside the two method objects, not the values passed along. An
      // unbound method passes a local, and a later call could place its local at the same stack
      // address, which would then look already visited.
      CompareKeyed(position, objectName, label, &ma->m_boundSelf, BoundSelf(ma, &undefinedA), &mb->m_boundSelf,
                   BoundSelf(mb, &undefinedB));
      break;
    }
    case kObjAnimCurve:
      CompareCurves(position, objectName, label, a, b);
      break;
    case kObjAnimCurveChannel:
      CompareCurveChannels(position, objectName, label, a, b);
      break;
    case kObjAnimCurvePoint:
      CompareCurvePoints(position, objectName, label, a, b);
      break;
    default:
      break;
  }
  // A member map can be absent. When only one side has one, it is reported with its address and
  // the missing one as 0x0.
  if (a->m_members != nullptr && b->m_members != nullptr) {
    CompareMembers(position, objectName, label + ".varMap", a->m_members, b->m_members);
  } else if (a->m_members != nullptr || b->m_members != nullptr) {
    DebugConsole->Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", position, objectName, label.c_str(),
                         AddressUnsigned(a->m_members), AddressUnsigned(b->m_members));
  }
}

// Walks both hash tables in slot order and pairs the live entries by rank, the first with the
// first and so on; it does not look a variable up by its id. Two maps that hold the same variables
// in a different slot order are therefore reported as differing ids.
void Rollback_StateDiff::CompareMembers(int32_t position, const char* objectName, const std::string& label,
                                        MemberMap* a, MemberMap* b) {
  MemberMap::Entry* ea = a->Entries();
  MemberMap::Entry* eb = b->Entries();
  const int32_t na = a->Capacity();
  const int32_t nb = b->Capacity();
  int32_t ia = 0;
  int32_t ib = 0;
  // An entry with a hash of 0 or less holds no member and is skipped. Each side keeps its own
  // index and limit, because the capacities and the gaps may differ.
  for (;;) {
    while (ia < na && ea[ia].hash <= 0) ++ia;
    while (ib < nb && eb[ib].hash <= 0) ++ib;
    const bool moreA = ia < na;
    const bool moreB = ib < nb;
    if (!moreA && !moreB) return;
    // One table has run out while the other still has an entry. A single line is printed however
    // many entries remain; the exhausted side shows 0. The pairs before this point have already
    // been compared.
    if (moreA != moreB) {
      DebugConsole->Output("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n",
                           position, moreA ? AddressUnsigned(&ea[ia]) : 0u, moreB ? AddressUnsigned(&eb[ib]) : 0u);
      return;
    }
    // Named after the base variable, also when the ids turn out to differ; the line below then
    // gives both ids.
    const std::string member = label + "." + Variable_GetName(ea[ia].key);
    if (ea[ia].key == eb[ib].key) {
      CompareValues(position, objectName, member, ea[ia].value, eb[ib].value);
    } else {
      DebugConsole->Output("Instance %d (%s) diff in variable ids %s: %d %d\n", position, objectName, member.c_str(),
                           ea[ia].key, eb[ib].key);
    }
    // Both sides advance even after an id mismatch, so one extra variable shifts the pairs after
    // it. With base ids 1, 2, 3 and rollback ids 1, 3, the pairs are 1 with 1 and 2 with 3, and
    // then base id 3 is left over and ends the walk.
    ++ia;
    ++ib;
  }
}

// The curve is read into plain local copies through the neighbour table, whose read entries have
// to be callable as soon as a curve object can appear in a state. Name, channel count and origin
// share one label, so only the values tell their lines apart.
void Rollback_StateDiff::CompareCurves(int32_t position, const char* objectName, const std::string& label,
                                       TdObjectBase* a, TdObjectBase* b) {
  RollbackCurve ca;
  RollbackCurve cb;
  g_RollbackCurveNeighbours.readCurve(a, &ca);
  g_RollbackCurveNeighbours.readCurve(b, &cb);
  const char* text = label.c_str();
  CompareStrings(position, objectName, text, ca.name.c_str(), cb.name.c_str());
  CompareInts(position, objectName, text, int32_t(ca.channels.size()), int32_t(cb.channels.size()));
  CompareInts(position, objectName, text, ca.fromGameData ? 1 : 0, cb.fromGameData ? 1 : 0);
  // The unequal counts have been printed above; returning here keeps the shared index within both
  // lists.
  if (ca.channels.size() != cb.channels.size()) return;
  // Channels are compared directly instead of through CompareKeyed, so they are not entered in
  // m_seen and their member maps are not looked at on this route.
  for (size_t k = 0; k < ca.channels.size(); ++k)
    CompareCurveChannels(position, objectName, label + ".channels[" + std::to_string(k) + "]", ca.channels[k],
                         cb.channels[k]);
}

void Rollback_StateDiff::CompareCurveChannels(int32_t position, const char* objectName, const std::string& label,
                                              TdObjectBase* a, TdObjectBase* b) {
  RollbackCurveChannel ca;
  RollbackCurveChannel cb;
  g_RollbackCurveNeighbours.readChannel(a, &ca);
  g_RollbackCurveNeighbours.readChannel(b, &cb);
  const char* text = label.c_str();
  CompareStrings(position, objectName, text, ca.name.c_str(), cb.name.c_str());
  CompareInts(position, objectName, text, ca.curveType, cb.curveType);
  CompareInts(position, objectName, text, ca.iterations, cb.iterations);
  CompareInts(position, objectName, text, int32_t(ca.points.size()), int32_t(cb.points.size()));
  // As with channels, the counts are already reported and the index has to fit both point lists.
  if (ca.points.size() != cb.points.size()) return;
  for (size_t k = 0; k < ca.points.size(); ++k)
    CompareCurvePoints(position, objectName, label + ".points[" + std::to_string(k) + "]", ca.points[k], cb.points[k]);
}

void Rollback_StateDiff::CompareCurvePoints(int32_t position, const char* objectName, const std::string& label,
                                            TdObjectBase* a, TdObjectBase* b) {
  RollbackCurvePoint pa;
  RollbackCurvePoint pb;
  g_RollbackCurveNeighbours.readPoint(a, &pa);
  g_RollbackCurveNeighbours.readPoint(b, &pb);
  // The six values share one label, so a line does not say which one differs; lines follow the
  // order of the array.
  for (int k = 0; k < 6; ++k) CompareFloats(position, objectName, label.c_str(), pa.values[k], pb.values[k]);
}

// Like the other leaf comparisons below, it prints nothing for equal values, so a field without a
// line was equal or was not reached.
void Rollback_StateDiff::CompareInts(int32_t position, const char* objectName, const char* label, int32_t a,
                                     int32_t b) {
  if (a != b) DebugConsole->Output("Instance %d (%s) diff in %s: %d %d\n", position, objectName, label, a, b);
}

// Kept apart from the signed version for the output format: a word with its top bit set prints as
// a large positive number instead of a negative one.
void Rollback_StateDiff::CompareUnsigned(int32_t position, const char* objectName, const char* label, uint32_t a,
                                         uint32_t b) {
  if (a != b) DebugConsole->Output("Instance %d (%s) diff in %s: %u %u\n", position, objectName, label, a, b);
}

void Rollback_StateDiff::CompareFloats(int32_t position, const char* objectName, const char* label, float a, float b) {
  // Equality is exact, with no tolerance, yet 0.0 and -0.0 count as equal. A NaN is always
  // reported, even when both sides hold one. The output has six decimals, so 0.0000001 and
  // 0.0000002 give a line that shows 0.000000 twice.
  if (a != b || std::isnan(a) || std::isnan(b))
    DebugConsole->Output("Instance %d (%s) diff in %s: %f %f\n", position, objectName, label, double(a), double(b));
}

void Rollback_StateDiff::CompareStrings(int32_t position, const char* objectName, const char* label, const char* a,
                                        const char* b) {
  // Compares bytes, so case matters; both pointers have to be non-null and end in a NUL.
  if (std::strcmp(a, b) != 0)
    DebugConsole->Output("Instance %d (%s) diff in %s: %s %s\n", position, objectName, label, a, b);
}

void Rollback_StateDiff::CompareRaw64(int32_t position, const char* objectName, const char* label, uint64_t a,
                                      uint64_t b) {
  // The test covers the full 64-bit payload, whichever of the pointer, integer or reference kinds
  // it came from.
  if (a != b)
    DebugConsole->Output("Instance %d (%s) diff in %s: %lu %lu\n", position, objectName, label,
                         static_cast<unsigned long>(a), static_cast<unsigned long>(b));
}
