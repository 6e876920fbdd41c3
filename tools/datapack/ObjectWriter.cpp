// ObjectWriter: the OBJT chunk: object records with their physics block, vertices and event tables.
#include <algorithm>
#include <iterator>

#include "datapack/Chunks.h"

namespace datapack {

namespace {

constexpr uint8_t kPhysicsVersion = 6;
constexpr uint8_t kPhysicsExtrasVersion = 9;
// Sets the size of an action record to 36 bytes: eight filler words, then the code index at byte
// 32.
constexpr uint32_t kActionWords = 9;  // the handler's code index is the last word (+32)

// The position in this array is the event type number, so entries must not be reordered or
// removed. The empty string at 11 holds a place and keeps CleanUp at 12.
constexpr const char* kEventTypeNames[] = {"Create",   "Destroy", "Alarm",    "Step",       "Collision",
                                           "Keyboard", "Mouse",   "Other",    "Draw",       "KeyPress",
                                           "KeyRelease", "",      "CleanUp",  "Gesture",    "PreCreate"};

// Builds two levels of offset tables: one slot per type up to the highest type used, then a list
// of entries for each type. Events of types 0 and 3 give four slots, and the lists for 1 and 2
// hold just a zero count.
void WriteEventTable(Chunk& c, const std::vector<ObjectEventInfo>& events) {
  int32_t types = 0;
  for (const ObjectEventInfo& e : events) types = std::max(types, e.type + 1);
  c.U32(uint32_t(types));
  std::vector<uint32_t> listSlots;
  for (int32_t t = 0; t < types; ++t) listSlots.push_back(c.Reserve32());
  for (int32_t t = 0; t < types; ++t) {
    c.PatchOffset(listSlots[size_t(t)], c.Here());
    std::vector<const ObjectEventInfo*> ofType;
    // Events of one type keep the order they have in the input.
    for (const ObjectEventInfo& e : events)
      if (e.type == t) ofType.push_back(&e);
    c.U32(uint32_t(ofType.size()));
    std::vector<uint32_t> entrySlots;
    for (size_t k = 0; k < ofType.size(); ++k) entrySlots.push_back(c.Reserve32());
    for (size_t k = 0; k < ofType.size(); ++k) {
      c.PatchOffset(entrySlots[k], c.Here());
      c.S32(ofType[k]->subtype);
      // An event without code still gets its entry, which ends here with an action count of zero
      // and no action slot.
      if (!ofType[k]->hasCode) {
        c.U32(0);
        continue;
      }
      c.U32(1);
      const uint32_t actionSlot = c.Reserve32();
      // The action record follows its own slot directly, so the slot points at the very next word.
      c.PatchOffset(actionSlot, c.Here());
      c.Zeros((kActionWords - 1) * 4);
      c.U32(ofType[k]->codeIndex);
    }
  }
}

}  // namespace

// Matching is exact and case-sensitive. An empty name gives -1 instead of matching the placeholder
// at 11.
int32_t EventTypeFromName(std::string_view name) {
  for (size_t i = 0; i < std::size(kEventTypeNames); ++i)
    if (!name.empty() && name == kEventTypeNames[i]) return int32_t(i);
  return -1;
}

void WriteObjects(Chunk& c, const std::vector<std::optional<ObjectInfo>>& objects, uint8_t version) {
  c.U32(uint32_t(objects.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < objects.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < objects.size(); ++i) {
    // A missing object keeps its slot, so later objects stay at their own index.
    if (!objects[i]) continue;
    const ObjectInfo& o = *objects[i];
    c.PatchOffset(slots[i], c.Here());
    c.StringOrNull(o.name);
    c.S32(o.sprite);
    c.U32(o.visible ? 1 : 0);
    c.U32(o.managed ? 1 : 0);
    c.U32(o.solid ? 1 : 0);
    c.S32(o.depth);
    c.U32(o.persistent ? 1 : 0);
    c.S32(o.parent);
    c.S32(o.mask);
    if (version >= kPhysicsVersion) {
      const ObjectPhysicsInfo& p = o.physics;
      c.U32(p.uses ? 1 : 0);
      c.U32(p.sensor ? 1 : 0);
      c.S32(p.shape);
      c.F32(p.density);
      c.F32(p.restitution);
      c.S32(p.group);
      c.F32(p.linearDamping);
      c.F32(p.angularDamping);
      // The vertex count comes before the version 9 extras, but the vertices come after them.
      // Version 6 thus has nine words ahead of the vertices and version 9 has twelve.
      c.U32(uint32_t(p.vertices.size()));
      if (version >= kPhysicsExtrasVersion) {
        c.F32(p.friction);
        c.U32(p.awake ? 1 : 0);
        c.U32(p.kinematic ? 1 : 0);
      }
      for (const auto& [x, y] : p.vertices) {
        c.F32(x);
        c.F32(y);
      }
    }
    WriteEventTable(c, o.events);
  }
}

}  // namespace datapack
