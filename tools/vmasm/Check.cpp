// vmasm's check of assembled code: the runner's load check, run from each entry point.
#include "vmasm/Check.h"

#include <cstdint>
#include <map>
#include <vector>

#include "vm/VM_Check.h"

namespace vmasm {

namespace {

// Function ids by range (the runner numbers its functions so): builtins, scripts, extensions.
constexpr int32_t kFirstScriptId = 100000;
constexpr int32_t kFirstExtensionId = 500000;

// The calls of an assembled block: a call that names a function refers to it by name until the
// loader binds the name (its operand is a placeholder); other calls give the id itself.
class PackedNames : public VMCheckNames {
 public:
  PackedNames(const Result& assembled, const KnownFunctions& known) : known_(known) {
    for (const Reference& ref : assembled.functionRefs) named_.emplace(ref.word * 4, ref.name);
  }

  VMCheckFault Call(int32_t offset, int32_t id) const override {
    VMCheckFault fault;
    fault.offset = offset;
    fault.subject = "call";
    if (auto it = named_.find(offset); it != named_.end()) {
      if (known_.names.count(it->second) == 0)
        fault.text = "names the unknown function " + it->second + " " + known_.unknownText;
      return fault;
    }
    const bool builtin = id >= 0 && id < kFirstScriptId && (known_.builtinCount < 0 || id < known_.builtinCount);
    // 499999 takes the script from its first argument when it runs.
    const int32_t script = id - kFirstScriptId;
    const bool scriptId = id >= kFirstScriptId && id < kFirstExtensionId;
    const bool knownScript = known_.scriptCount < 0 || id == kFirstExtensionId - 1 ||
                             (script < known_.scriptCount && known_.scriptHoles.count(script) == 0);
    if (scriptId && !knownScript) {
      // The text the call would give.
      fault.handlerText = "call to non-existent script";
      fault.text = "id " + std::to_string(id);
    } else if (!builtin && !scriptId && id < kFirstExtensionId) {
      fault.text = "names no function (id " + std::to_string(id) + ")";
    } else if (id >= kFirstExtensionId && known_.extensionIds.count(-1) == 0 &&
               known_.extensionIds.count(id - kFirstExtensionId) == 0) {
      // The text the call would give.
      fault.handlerText = "DoCall :: extension function " + std::to_string(id - kFirstExtensionId) + " is not available";
      fault.text = "id " + std::to_string(id) + ": the game has no extension function of that id";
    }
    return fault;
  }

 private:
  const KnownFunctions& known_;
  std::map<int32_t, std::string> named_;  // offset of a call -> the name it gives
};

}  // namespace

void AddScriptName(KnownFunctions* known, const std::string& name) {
  static const std::string kPrefix = "qvl_Script_";
  const std::string bare = name.rfind(kPrefix, 0) == 0 ? name.substr(kPrefix.size()) : name;
  known->names.insert(bare);
  known->names.insert(kPrefix + bare);
}

bool CheckCode(const Result& assembled, const KnownFunctions& known, std::string* error) {
  std::vector<VMLineEntry> lines;
  for (const LineEntry& l : assembled.lines) lines.push_back(VMLineEntry{l.codeOffset, l.sourcePosition});
  std::vector<int32_t> starts;
  for (const Function& f : assembled.functions) starts.push_back(int32_t(f.offset));
  const char* source = assembled.source.empty() ? nullptr : assembled.source.c_str();
  const PackedNames names(assembled, known);
  std::string refusal;
  int32_t refused = 0;
  if (VM_CheckCode(assembled.code.data(), int32_t(assembled.code.size()), starts.data(), int32_t(starts.size()), names,
                   lines.data(), uint32_t(lines.size()), source, &refusal, &refused))
    return true;
  const std::string name = refused < int32_t(assembled.functions.size()) ? assembled.functions[size_t(refused)].name : "";
  *error = "bytecode of " + name + " refused: " + refusal;
  return false;
}

}  // namespace vmasm
