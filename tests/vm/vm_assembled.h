// Assembled bytecode run by the interpreter through Code_Execute, with a string table loaded as a
// game's: the value the code returns, or the text of the error it raised.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/error_fixture.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vmasm/Assembler.h"

namespace vmtest {

struct Outcome {
  RValue value;
  std::string error;
};

// Loads the texts as the game data's string table (once per suite).
inline void LoadStrings(const std::vector<const char*>& texts, std::vector<uint8_t>* image,
                        std::vector<std::string>* strings) {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.version = 17;
  header.gameName = "assembled";
  datapack::WriteHeader(form.Add("GEN8"), header);
  for (const char* t : texts) form.strings().Add(t);
  *image = form.Build();
  strings->clear();
  for (uint32_t i = 0; i < form.strings().Count(); ++i) strings->push_back(form.strings().Text(i));
  GameData_FreeLoadState();
  ASSERT_TRUE(GameData_FirstPass(image->data(), image->size()));
}

// Runs the body (which leaves one value on the stack; "ret.v" is added) with self and the
// current arguments as given.
inline Outcome RunAssembled(const std::string& body, const std::vector<std::string>& strings,
                            TdObjectBase* self = nullptr, int32_t argc = 0, bool addReturn = true) {
  vmasm::Symbols symbols;
  symbols.strings = strings;
  const vmasm::Result code =
      vmasm::Assemble(".function qvl_Script_assembled\n" + body + (addReturn ? " ret.v\n" : ""), symbols);
  EXPECT_TRUE(code.ok()) << code.error << " at line " << code.errorLine;
  VMBuffer buffer;
  buffer.m_code = code.code.data();
  buffer.m_size = int32_t(code.code.size());
  buffer.m_name = "qvl_Script_assembled";
  CCode entry(-1, 0);
  entry.m_name = buffer.m_name;
  entry.m_bytecode = &buffer;
  Outcome out;
  RValue_InitUndefined(&out.value);
  try {
    Code_Execute(self, self, &entry, &out.value, argc);
  } catch (const TdQVLException& ex) {
    out.error = ex.Details() != nullptr ? ex.Details()->message : "(no text)";
  }
  entry.m_bytecode = nullptr;
  return out;
}

}  // namespace vmtest
