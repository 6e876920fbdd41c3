// Fuzz target: bytes as a code block with its line table. The first byte is the number of line
// entries (0-15), then 8 bytes per entry, then the code (cut to whole words). The block goes
// through VMBuffer::Prepare; accepted code is listed, its offsets looked up in the line table, and
// it runs through Code_Execute with errors suppressed (a failing instruction ends the code). The
// run loops have no instruction budget of their own yet: code with a branch that does not go
// forward is only prepared and listed, never run, so every run ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "fuzz/seed_folder.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Listing.h"
#include "vmasm/Assembler.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

constexpr size_t kLineEntryBytes = 8;
constexpr size_t kMaxLineEntries = 15;

// Assembled snippets as seeds: every instruction the interpreter runs, forward branches, and the
// errors it reports, with the interpreter tests' tables of operators, conversions and comparisons.
const char* const kSeeds[] = {
    ".function a\n push.i.e 7\n conv.i.v\n ret.v\n",
    ".function a\n push.i.e 1\n b skip\n push.i.e 2\n popz.i\nskip:\n conv.i.v\n ret.v\n",
    ".function a\n popz.v\n",
    ".function a\n push.i.e 1\n push.i.e 2\n add.i.i\n",
    ".function a\n exit.i\n push.i.e 3\n",
    ".function a\n ret.e\n",
    ".function a\n.line 1\n push.i.e 1\n.line 2\n popz.i\n.function b\n push.i.e 4\n conv.i.v\n ret.v\n",
    ".function a\n push.d 7.5\n push.d 0.5\n rem.d.d\n conv.d.v\n ret.v\n",
    ".function a\n push.i -2147483648\n push.i.e -1\n div.i.i\n conv.i.v\n ret.v\n",
    ".function a\n push.l 9000000000\n push.i.e 3\n mod.i.l\n conv.l.v\n ret.v\n",
    ".function a\n push.i.e 3\n conv.i.v\n push.d 0.5\n mul.d.v\n push.i.e 2\n sub.i.v\n ret.v\n",
    ".function a\n push.b true\n push.i.e 1\n add.i.b\n",
    // logic, shifts, neg, not, conv, set, dup and pop's swap form
    ".function a\n push.i.e 12\n push.i.e 10\n and.i.i\n push.i.e 3\n or.i.i\n push.i.e 5\n xor.i.i\n conv.i.v\n ret.v\n",
    ".function a\n push.b true\n push.d 3.0\n and.d.b\n push.b true\n or.b.d\n conv.d.v\n ret.v\n",
    ".function a\n push.i.e -8\n push.i.e 1\n shr.i.i low=0x8000\n push.i.e 33\n shl.i.i\n conv.i.v\n ret.v\n",
    ".function a\n push.l -8\n push.i.e 65\n shr.i.l\n neg.l.l\n not.l.l\n conv.l.v\n ret.v\n",
    ".function a\n push.b true\n conv.b.v\n neg.v.v\n not.v.v mode=1\n conv.b.v\n ret.v\n",
    ".function a\n push.f 2.75\n conv.f.d\n conv.d.s\n conv.s.v\n conv.v.b\n conv.b.i\n conv.i.l\n conv.l.v\n ret.v\n",
    ".function a\n push.d nan\n conv.d.i\n push.d 1e300\n conv.d.l\n conv.l.d\n conv.d.v\n ret.v\n",
    ".function a\n push.i.e 12\n conv.i.s\n neg.s.s\n push.i.e 3\n conv.i.v\n set.v.v lt\n conv.b.v\n ret.v\n",
    ".function a\n push.d nan\n push.d nan\n set.d.d ne\n push.d 1.0\n set.d.b ge\n conv.b.v\n ret.v\n",
    ".function a\n push.i.e 1\n conv.i.s\n conv.s.v\n push.i.e 1\n conv.i.v\n set.v.v jseq\n conv.b.v\n ret.v\n",
    ".function a\n push.i.e 3\n conv.i.s\n dup.s\n add.s.s\n push.i.e 2\n mul.i.s\n conv.s.v\n ret.v\n",
    ".function a\n push.i.e 1\n push.i.e 2\n push.i.e 3\n dup.i low=0x9001\n sub.i.i\n sub.i.i\n conv.i.v\n ret.v\n",
    ".function a\n push.i.e 1\n conv.i.v\n push.i.e 2\n conv.i.v\n dup.v low=1\n pop.e.v low=4\n sub.v.v\n ret.v\n",
    ".function a\n push.i.e 1\n dup.i low=5\n",
    ".function a\n push.i.e 7\n conv.i.s\n push.i.e 2\n sub.i.s mode=1\n push.i.e 1\n add.i.v mode=2\n ret.v\n",
    ".function a\n push.d 1.0\n pop.v.d self.$x$\n push.v self.$x$\n ret.v\n",
    // items taken as another type (refused when loaded), paths meeting, a popped scope of -9, a
    // string dropped by pop's swap form
    ".function a\n push.d 1.5\n popz.s\n",
    ".function a\n push.d 1.5\n push.d 2.5\n add.v.v\n ret.v\n",
    ".function a\n push.d 1.5\n conv.d.v\n push.i.e 1\n pop.e.i low=2\n popz.v\n",
    ".function a\n push.d 1.5\n push.d 2.5\n dup.v\n",
    ".function a\n push.s \"x\"\n push.s \"y\"\n ret.v\n",
    ".function a\n push.i.e 1\n b two\none:\n push.d 2.0\n b end\ntwo:\n popz.i\n push.d 1.0\nend:\n conv.d.v\n ret.v\n",
    ".function a\n push.i.e 1\n b two\none:\n push.s \"x\"\n b end\ntwo:\n push.d 1.0\nend:\n popz.s\n",
    ".function a\n push.d 1.0\n conv.d.v\n push.i.e -9\n push.v stack.$x$\n ret.v\n",
    ".function a\n push.i.e 1\n pop.e.i low=0xFC00\n mul.s.i\n push.i.e 1\n pop.e.i low=0x0500\n",
    // calls: a script named by the first argument (none loaded here), too few values, bt and bf
    ".function a\n push.i 100000\n conv.i.v\n call.i 499999 argc=1\n ret.v\n",
    ".function a\n push.i.e 1\n call.i 499999 argc=2\n ret.v\n",
    ".function a\n push.d 1.0\n call.i 0 argc=1\n ret.v\n",
    ".function a\n push.b true\n bt yes\n push.i.e 1\n conv.i.v\n ret.v\nyes:\n push.i.e 0\n bf no\n exit.i\nno:\n ret.e\n",
    // function values: an index, a string, too few values; with-blocks over self, none and a value
    ".function a\n push.i.e 1\n conv.i.v\n push.i.e -1\n conv.i.v\n push.i 100000\n conv.i.v\n call.v argc=1\n ret.v\n",
    ".function a\n push.i.e -1\n conv.i.v\n push.s \"x\"\n conv.s.v\n call.v argc=0\n ret.v\n",
    ".function a\n push.i.e -1\n conv.i.v\n call.v argc=3\n ret.v\n",
    ".function a\n push.i.e -1\n pushenv p\nb:\n push.i.e 1\n popz.i\np:\n popenv b\n push.i.e 5\n conv.i.v\n ret.v\n",
    ".function a\n push.i.e -4\n pushenv p\nb:\n popenv early\n b out\np:\n popenv b\nout:\n ret.e\n",
    ".function a\n push.d 1.0\n conv.d.v\n push.i.e -9\n pushenv p\nb:\np:\n popenv b\n ret.e\n",
    ".function a\n push.i.e -1\n conv.i.v\n push.i -9\n pushenv p\nb:\np:\n popenv b\n ret.e\n",
    ".function a\n push.d 1.0\n conv.d.v\n push.b true\n bt o\n push.i.e -9\n b w\n push.i -9\nw:\n pushenv p\nb:\np:\n"
    " popenv b\n ret.e\no:\n push.i.e 0\n b w\n",
    ".function a\n push.i 7\n push.l 7\n set.l.i jseq\n push.i.e 7\n push.d 7.0\n set.d.e jsne\n and.b.b\n conv.b.v\n ret.v\n",
    // break's array, owner, statics and debugger-string operations
    ".function a\n push.i.e 1\n conv.i.v\n push.i.e 0\n pushac\n push.i.e 0\n pushaf\n ret.v\n",
    ".function a\n push.i.e 7\n conv.i.v\n push.i.e 7\n conv.i.v\n push.i.e 2\n popaf\n ret.e\n",
    ".function a\n push.i.e -1\n setowner\n savearef\n restorearef\n isstaticok\n setstatic\n conv.i.v\n ret.v\n",
    ".function a\n push.ds \"x\"\n conv.ds.v\n ret.v\n",
    // a breakpoint of the code itself, items left where the code ends (paths ending with different
    // items), a swap whose move underflows, operands of instructions that fail before using them
    ".function a\n push.d 1.5\n break 0\n neg.s.s\n",
    ".function a\n push.i.e 1\n conv.i.s\n push.i.e 0\n bf other\n push.i.e 5\n exit.i\nother:\n push.i.e 1\n conv.i.v\n ret.v\n",
    ".function a\n push.i.e 1\n conv.i.v\n push.i.e 1\n pop.e.i low=0x0604\n",
    ".function a\n push.i.e 1\n conv.i.s\n dup.s\n rem.s.s mode=2\n",
    ".function a\n push.i.e 1\n conv.i.s\n conv.s.ds\n",
};

void WriteSeeds(const char* folder) {
  std::error_code error;
  // A file argument is an input to run again, not a corpus folder.
  if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error)) return;
  std::filesystem::create_directories(folder, error);
  int n = 0;
  for (const char* text : kSeeds) {
    const vmasm::Result r = vmasm::Assemble(text);
    if (!r.ok()) continue;
    std::vector<uint8_t> bytes{uint8_t(r.lines.size())};
    for (const vmasm::LineEntry& line : r.lines) {
      const uint32_t pair[2] = {line.codeOffset, line.sourcePosition};
      bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(pair), reinterpret_cast<const uint8_t*>(pair) + 8);
    }
    bytes.insert(bytes.end(), r.code.begin(), r.code.end());
    std::ofstream(std::string(folder) + "/seed_" + std::to_string(n++), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
}

bool BranchesOnlyForward(const uint8_t* code, int32_t size) {
  for (int32_t o = 0; o < size;) {
    uint32_t word;
    std::memcpy(&word, code + o, 4);
    if (VM_IsBranchForm(VM_OpcodeByte(word)) && VM_BranchWords(word) <= 0) return false;
    o += int32_t(VM_InstructionBytes(word));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  MemoryManager::Start();
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  VM_Install();
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t lines = data[0] % (kMaxLineEntries + 1);
  if (size < 1 + lines * kLineEntryBytes) return 0;
  // Copies, so that the sanitizer sees reads past either of them.
  std::vector<uint8_t> table(data + 1, data + 1 + lines * kLineEntryBytes);
  const size_t codeBytes = (size - 1 - lines * kLineEntryBytes) & ~size_t(3);
  std::vector<uint8_t> code(data + 1 + lines * kLineEntryBytes, data + 1 + lines * kLineEntryBytes + codeBytes);

  VMBuffer buffer;
  buffer.m_code = code.data();
  buffer.m_size = int32_t(code.size());
  buffer.m_name = "fuzz";
  buffer.m_lineTable = lines > 0 ? table.data() : nullptr;
  buffer.m_lineCount = uint32_t(lines);
  if (!buffer.Prepare()) return 0;
  VM_DisassembleCode("fuzz", &buffer, &g_quiet);
  // Source positions past the text's end belong to its last line.
  static const char kSource[] = "a\n#line other 10\nb\nc";
  const auto* entries = reinterpret_cast<const VMLineEntry*>(table.data());
  for (int32_t o = 0; o <= buffer.m_size; o += 4) {
    const VMLineEntry* entry = VM_FindLineEntry(lines > 0 ? entries : nullptr, uint32_t(lines), uint32_t(o));
    char* file = nullptr;
    VM_GetLineNumber(entry, kSource, &file);
    std::free(file);
    VM_GetSourceLine(entry, kSource);
  }
  if (!BranchesOnlyForward(code.data(), buffer.m_size)) return 0;

  CCode entry(-1, 0);
  entry.m_name = "fuzz";
  entry.m_bytecode = &buffer;
  g_bErrorsSuppressed = true;
  RValue result;
  RValue_InitReal(&result, 0);
  Code_Execute(nullptr, nullptr, &entry, &result, 0);
  RValue_FreeIfManaged(&result);
  entry.m_bytecode = nullptr;
  return 0;
}
