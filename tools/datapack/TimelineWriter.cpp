// TimelineWriter: the TMLN chunk: timeline records with their moments and action lists.
#include "datapack/Chunks.h"

namespace datapack {

namespace {
constexpr uint32_t kActionWords = 9;  // the moment's code index is the last word (+32)
}  // namespace

void WriteTimelines(Chunk& c, const std::vector<std::optional<TimelineInfo>>& timelines) {
  c.U32(uint32_t(timelines.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < timelines.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < timelines.size(); ++i) {
    if (!timelines[i]) continue;
    const TimelineInfo& t = *timelines[i];
    c.PatchOffset(slots[i], c.Here());
    c.StringOrNull(t.name);
    c.U32(uint32_t(t.moments.size()));
    std::vector<uint32_t> listSlots;
    for (const TimelineMomentInfo& m : t.moments) {
      c.S32(m.time);
      listSlots.push_back(c.Reserve32());
    }
    for (size_t k = 0; k < t.moments.size(); ++k) {
      c.PatchOffset(listSlots[k], c.Here());
      if (!t.moments[k].hasCode) {
        c.U32(0);
        continue;
      }
      c.U32(1);
      const uint32_t actionSlot = c.Reserve32();
      c.PatchOffset(actionSlot, c.Here());
      c.Zeros((kActionWords - 1) * 4);
      c.U32(t.moments[k].codeIndex);
    }
  }
}

}  // namespace datapack
