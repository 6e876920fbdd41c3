// The interpreter's benchmarks: an assembled text whose .function blocks become the game's scripts
// 0, 1, ... in order (function ids from 100000), each a code entry over a prepared VMBuffer of its
// own that reads the one assembled block.
#pragma once
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/Code_Class.h"
#include "core/Script_Main.h"
#include "vm/VM_Buffer.h"
#include "vmasm/Assembler.h"

namespace bytecode_bench {

struct Scripts {
  // `names` (texts that live for the process) name the functions in their order in `assembly`.
  void Load(const char* assembly, vmasm::Symbols symbols, std::initializer_list<const char*> names) {
    const std::vector<const char*> list(names);
    const int32_t count = int32_t(list.size());
    for (int32_t k = 0; k < count; ++k) symbols.functions[list[size_t(k)]] = 100000 + k;
    code = vmasm::Assemble(assembly, symbols);
    if (!code.ok()) std::fprintf(stderr, "assembly: %s (line %d)\n", code.error.c_str(), code.errorLine);
    std::vector<ScriptLoadRecord> records;
    for (int32_t k = 0; k < count; ++k) records.push_back({true, list[size_t(k)], uint32_t(k)});
    Script_Load(records.data(), count);
    for (size_t k = 0; k < code.functions.size() && k < list.size(); ++k) {
      auto buffer = std::make_unique<VMBuffer>();
      buffer->m_code = code.code.data();
      buffer->m_size = int32_t(code.code.size());
      buffer->m_startOffset = int32_t(code.functions[k].offset);
      buffer->m_argumentsCount = code.functions[k].argumentCount;
      buffer->m_name = list[k];
      buffer->Prepare();
      auto* entry = new CCode(-1, 0);
      entry->m_name = list[k];
      entry->m_bytecode = buffer.get();
      entry->m_argumentCount = code.functions[k].argumentCount;
      Script_Get(int32_t(k))->m_code = entry;
      buffers.push_back(std::move(buffer));
    }
  }

  vmasm::Result code;
  std::vector<std::unique_ptr<VMBuffer>> buffers;
};

}  // namespace bytecode_bench
