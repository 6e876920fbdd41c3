// PathWriter: the PATH chunk: path records with their control points.
#include "datapack/Chunks.h"

namespace datapack {

void WritePaths(Chunk& c, const std::vector<std::optional<PathInfo>>& paths) {
  c.U32(uint32_t(paths.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < paths.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < paths.size(); ++i) {
    // A missing path keeps its slot in the table, so the indices of the paths after it do not
    // shift.
    if (!paths[i]) continue;
    const PathInfo& p = *paths[i];
    c.PatchOffset(slots[i], c.Here());
    c.String(p.name);
    c.S32(p.kind);
    c.U32(p.closed ? 1 : 0);
    c.S32(p.precision);
    // The count must precede the points, which follow inline as three floats each.
    c.U32(uint32_t(p.points.size()));
    for (const PathPointInfo& pt : p.points) {
      c.F32(pt.x);
      c.F32(pt.y);
      c.F32(pt.speed);
    }
  }
}

}  // namespace datapack
