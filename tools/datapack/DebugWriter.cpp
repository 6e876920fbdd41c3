// DebugWriter: the debug-information file, a FORM of DBGI (line tables), SCPT (source texts) and
// INST (instance creation-code names) chunks.
#include <map>
#include <stdexcept>
#include <string>

#include "datapack/Chunks.h"

namespace datapack {

std::vector<uint8_t> BuildDebugFile(const DebugFileInfo& info) {
  FormWriter form;

  Chunk& dbgi = form.Add("DBGI");
  dbgi.RequireWordAlignedBase();  // the runner reads the line tables in place as words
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

  // One offset per code index; each record's text is written once: u32 byte count, the bytes,
  // a NUL, zeros to the next word.
  Chunk& scpt = form.Add("SCPT");
  scpt.U32(uint32_t(info.entryIndexes.size()));
  slots.clear();
  for (size_t i = 0; i < info.entryIndexes.size(); ++i) slots.push_back(scpt.Reserve32());
  std::map<uint32_t, Label> written;  // record -> its text
  for (size_t i = 0; i < info.entryIndexes.size(); ++i) {
    const uint32_t record = info.entryIndexes[i];
    if (record >= info.sources.size() || !info.sources[record]) continue;
    auto [at, fresh] = written.emplace(record, scpt.Here());
    if (fresh) {
      const std::string& text = *info.sources[record];
      if (text.find('\0') != std::string::npos) throw std::invalid_argument("a source text holds a NUL character");
      scpt.U32(uint32_t(text.size()));
      scpt.Bytes(text.data(), text.size());
      scpt.U8(0);
      for (size_t n = text.size() + 1; n % 4 != 0; ++n) scpt.U8(0);
    }
    scpt.PatchOffset(slots[i], at->second);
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
