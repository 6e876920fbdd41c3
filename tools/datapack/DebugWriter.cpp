// DebugWriter: the debug-information file, a FORM of DBGI, SCPT and INST chunks.
#include <stdexcept>
#include <string>

#include "datapack/Chunks.h"

namespace datapack {

std::vector<uint8_t> BuildDebugFile(const DebugFileInfo& info) {
  FormWriter form;

  Chunk& dbgi = form.Add("DBGI");
  dbgi.U32(uint32_t(info.entryIndexes.size()));
  for (uint32_t index : info.entryIndexes) dbgi.U32(index);
  dbgi.U32(uint32_t(info.records.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < info.records.size(); ++i) slots.push_back(dbgi.Reserve32());
  for (size_t i = 0; i < info.records.size(); ++i) {
    if (!info.records[i]) continue;
    dbgi.PatchOffset(slots[i], dbgi.Here());
    // A record leads with its word count.
    dbgi.U32(uint32_t(info.records[i]->size()));
    for (uint32_t w : *info.records[i]) dbgi.U32(w);
  }

  Chunk& scpt = form.Add("SCPT");
  scpt.U32(uint32_t(info.scripts.size()));
  slots.clear();
  for (size_t i = 0; i < info.scripts.size(); ++i) slots.push_back(scpt.Reserve32());
  for (size_t i = 0; i < info.scripts.size(); ++i) {
    if (!info.scripts[i]) continue;
    if (info.scripts[i]->size() < 4) throw std::invalid_argument("a debug script record needs at least one word");
    scpt.PatchOffset(slots[i], scpt.Here());
    scpt.Bytes(info.scripts[i]->data(), info.scripts[i]->size());
  }

  Chunk& inst = form.Add("INST");
  inst.U32(uint32_t(info.instanceCodeNames.size()));
  for (const std::string& name : info.instanceCodeNames) {
    inst.U32(uint32_t(name.size()));
    inst.Bytes(name.data(), name.size());
    // The NUL, then zeros to the next word.
    inst.U8(0);
    for (size_t n = name.size() + 1; n % 4 != 0; ++n) inst.U8(0);
  }
  return form.Build();
}

}  // namespace datapack
