// VM_Bind: code entries of the game data that run as bytecode: each gets a VMBuffer over its
// bytecode in the loaded image, with its line table and source text from the debug-information
// file, checked by VMBuffer::Prepare while the game loads.
//
// Invariant: a buffer made here belongs to exactly one code entry and is in the bound set until
// that entry releases it; buffers a caller set on an entry itself are never freed here.
#include "vm/VM_Bind.h"

#include <cstring>
#include <unordered_set>

#include "core/Code_Class.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_DebugInfo.h"
#include "data/GameData_Image.h"
#include "vm/VM_Buffer.h"

namespace {

std::unordered_set<VMBuffer*>& Bound() {
  static auto* bound = new std::unordered_set<VMBuffer*>();
  return *bound;
}

// The line table of a debug record: its words after the word count, taken as {offset, position}
// pairs; an odd last word is left out. The source text the positions count into comes with it.
void SetLineTable(VMBuffer* buffer, int32_t codeIndex) {
  buffer->m_source = DebugInfo_SourceForCode(codeIndex);
  const uint8_t* record = DebugInfo_FindForCode(codeIndex);
  if (record == nullptr) return;
  uint32_t words;
  std::memcpy(&words, record, 4);
  buffer->m_lineTable = record + 4;
  buffer->m_lineCount = words / 2;
}

}  // namespace

void VM_BindBytecode(CCode* code) {
  const CodeEntryList& entries = GameData_CodeEntries();
  const uint8_t* image = GameData_CodeImage();
  if (image == nullptr || code->m_codeIndex < 0 || size_t(code->m_codeIndex) >= entries.size()) return;
  const CodeEntryRecord& e = entries[size_t(code->m_codeIndex)];
  if (e.length == 0) return;  // a compiled game's entries carry no bytecode
  auto* buffer = new VMBuffer();
  buffer->m_code = image + e.bytecodeOffset;
  buffer->m_size = int32_t(e.length);
  buffer->m_startOffset = int32_t(e.parentOffset);
  buffer->m_localsCount = e.localCount;
  buffer->m_argumentsCount = e.argumentCount;
  buffer->m_name = e.name != nullptr ? e.name : "";
  SetLineTable(buffer, code->m_codeIndex);
  code->m_bytecode = buffer;
  code->m_name = buffer->m_name;
  code->m_localsCount = e.localCount;
  code->m_argumentCount = e.argumentCount;
  code->m_codeFlags = e.argumentFlags;
  Bound().insert(buffer);
  // Refused code is a load error: the game does not start with code it could not run safely.
  if (!buffer->Prepare()) GameData_ReportLoadError("Error on load\n%s\n", buffer->PrepareError().c_str());
}

void VM_ReleaseBytecode(CCode* code) {
  auto* buffer = static_cast<VMBuffer*>(code->m_bytecode);
  if (Bound().erase(buffer) == 0) return;
  code->m_bytecode = nullptr;
  delete buffer;
}
