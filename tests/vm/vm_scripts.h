// Bytecode scripts made in the test process: one assembled text whose functions become the game's
// scripts (script i is the i-th function, id 100000 + i), each a code entry over the shared block,
// so bytecode calls bytecode inside one activation.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Script_Main.h"
#include "vm/VM_Buffer.h"
#include "vmasm/Assembler.h"

namespace vmtest {

class AssembledScripts {
 public:
  // Names of the form "name!" in a .function line make a constructor.
  bool Load(const std::string& text, vmasm::Symbols symbols) {
    static const std::regex function(R"(\.function\s+(\S+))");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), function); it != std::sregex_iterator(); ++it)
      names.push_back((*it)[1]);
    for (size_t i = 0; i < names.size(); ++i) symbols.functions[names[i]] = 100000 + int32_t(i);
    code_ = vmasm::Assemble(text, symbols);
    EXPECT_TRUE(code_.ok()) << code_.error << " at line " << code_.errorLine;
    if (!code_.ok()) return false;
    names_ = names;
    std::vector<ScriptLoadRecord> records;
    for (size_t i = 0; i < names_.size(); ++i)
      records.push_back({true, names_[i].c_str(), uint32_t(i) | (constructors_.count(names_[i]) ? kScriptConstructorBit : 0)});
    Script_Load(records.data(), int32_t(records.size()));
    for (size_t i = 0; i < code_.functions.size(); ++i) {
      auto buffer = std::make_unique<VMBuffer>();
      buffer->m_code = code_.code.data();
      buffer->m_size = int32_t(code_.code.size());
      buffer->m_startOffset = int32_t(code_.functions[i].offset);
      buffer->m_argumentsCount = code_.functions[i].argumentCount;
      buffer->m_localsCount = code_.functions[i].localCount;
      buffer->m_name = names_[i].c_str();
      auto* entry = new CCode(-1, 0);
      entry->m_name = buffer->m_name;
      entry->m_bytecode = buffer.get();
      entry->m_argumentCount = code_.functions[i].argumentCount;
      entry->m_localsCount = code_.functions[i].localCount;
      Script_Get(int32_t(i))->m_code = entry;
      buffers_.push_back(std::move(buffer));
    }
    return true;
  }
  void MarkConstructor(const std::string& name) { constructors_.insert(name); }
  CCode* Code(int32_t i) { return Script_Get(i)->m_code; }
  uint8_t* Bytes() { return code_.code.data(); }
  uint32_t Offset(int32_t function) const { return code_.functions[size_t(function)].offset; }
  ~AssembledScripts() { Script_Free(); }

 private:
  vmasm::Result code_;
  std::vector<std::string> names_;
  std::set<std::string> constructors_;
  std::vector<std::unique_ptr<VMBuffer>> buffers_;
};

}  // namespace vmtest
