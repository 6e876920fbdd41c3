// Platform native libraries over dlopen, dlsym and dlclose.
#include "platform/dynlib.h"
#include "platform/fs.h"

#include <dlfcn.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace plat {

namespace {

// The words of the reason for a path that names something other than a file or a folder.
constexpr const char kNotAFile[] = ", not a file.";

void* RealOpen(const char* path, std::string* error) {
  // The system loader maps the file's segments as the headers place them: parts past the end of a
  // cut file would fault when touched, so such a file is refused before it is mapped.
  const std::string layout = Dynlib_CheckLayout(path);
  if (!layout.empty()) {
    // Worded as the loader words such files; the diagnosis gives the whole reason.
    const char* why = layout.find("cut short") != std::string::npos   ? ": file too short"
                      : layout.find(kNotAFile) != std::string::npos ? ": not a regular file"
                                                                    : ": damaged dynamic section";
    if (error != nullptr) *error = std::string(path) + why;
    return nullptr;
  }
  // Local symbols: one extension's exports never satisfy another's imports by accident.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown error";
  }
  return library;
}
void* RealSymbol(void* library, const char* name) { return library != nullptr ? dlsym(library, name) : nullptr; }
void RealClose(void* library) {
  if (library != nullptr) dlclose(library);
}

void* NullOpen(const char*, std::string* error) {
  if (error != nullptr) *error = "native libraries are not available";
  return nullptr;
}
void* NullSymbol(void*, const char*) { return nullptr; }
void NullClose(void*) {}

constexpr DynlibOps kRealOps = {RealOpen, RealSymbol, RealClose};
constexpr DynlibOps kNullOps = {NullOpen, NullSymbol, NullClose};
std::atomic<const DynlibOps*> g_ops{&kRealOps};

}  // namespace

const DynlibOps& Dynlib_RealOps() { return kRealOps; }
const DynlibOps& Dynlib_NullOps() { return kNullOps; }
void Dynlib_SetOps(const DynlibOps* ops) { g_ops.store(ops != nullptr ? ops : &kRealOps); }
const DynlibOps& Dynlib_Ops() { return *g_ops.load(); }

namespace {

constexpr off_t kSmallestLibrary = 64;  // an ELF header of a 64-bit file

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}
std::string Hex64(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The value of a dynamic entry as the system loader takes it: the last entry of the tag before the
// first DT_NULL wins.
uint64_t DynamicValue(const std::vector<Elf64_Dyn>& entries, int64_t tag, bool* found) {
  *found = false;
  uint64_t value = 0;
  for (const Elf64_Dyn& d : entries) {
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == tag) {
      *found = true;
      value = d.d_un.d_val;
    }
  }
  return value;
}

// What the system loader reads inside the dynamic section's tables, once each table lies in a
// loaded segment: the hash tables' sizes and chains, the symbols they and the relocations name,
// the names of the string table, the relocations' targets and their counts. A value out of place
// there makes the loader read or write outside the library, or stop the process on an assertion.
// `entries` are the dynamic section's entries, `readAt` reads the file.
template <class ReadAt>
std::string CheckDynamicTables(const std::vector<Elf64_Phdr>& loads, const std::vector<Elf64_Dyn>& entries,
                               const ReadAt& readAt) {
  const auto value = [&](int64_t tag, bool* found) { return DynamicValue(entries, tag, found); };
  const auto entry = value;
  // The loaded segment whose file bytes hold [address, address + bytes), or null.
  const auto segmentOf = [&](uint64_t address, uint64_t bytes) -> const Elf64_Phdr* {
    for (const Elf64_Phdr& l : loads)
      if (address >= l.p_vaddr && address - l.p_vaddr <= l.p_filesz && bytes <= l.p_filesz - (address - l.p_vaddr))
        return &l;
    return nullptr;
  };
  // Reads bytes at an address of the mapped library from the file bytes that a segment maps there.
  const auto readMapped = [&](void* out, uint64_t bytes, uint64_t address) {
    const Elf64_Phdr* l = segmentOf(address, bytes);
    return l != nullptr && (bytes == 0 || readAt(out, size_t(bytes), l->p_offset + (address - l->p_vaddr)));
  };
  const auto at = [](uint64_t address) { return " (at address " + Hex64(address) + ")"; };
  // count x size from an address, or UINT64_MAX when that passes the address space.
  const auto span = [](uint64_t count, uint64_t size) -> uint64_t {
    return size != 0 && count > UINT64_MAX / size ? UINT64_MAX : count * size;
  };
  const auto end = [](uint64_t address, uint64_t bytes) -> uint64_t {
    return bytes > UINT64_MAX - address ? UINT64_MAX : address + bytes;
  };

  // Tables the loader reads with a companion entry it takes for granted (it reads the companion
  // without looking whether there is one, or stops on an assertion about it).
  struct Companion {
    int64_t tag, needs;
    const char* table;
    const char* what;
  };
  static constexpr Companion kCompanions[] = {
      {DT_RELA, DT_RELASZ, "relocation table", "size"},
      {DT_RELA, DT_RELAENT, "relocation table", "entry size"},
      {DT_JMPREL, DT_PLTRELSZ, "PLT relocation table", "size"},
      {DT_JMPREL, DT_PLTREL, "PLT relocation table", "kind"},
      {DT_PLTREL, DT_JMPREL, "PLT relocation kind", "table"},
      {DT_PLTREL, DT_PLTRELSZ, "PLT relocation kind", "table size"},
      {DT_RELR, DT_RELRSZ, "packed relocation table", "size"},
      {DT_RELR, DT_RELRENT, "packed relocation table", "entry size"},
      {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "initialiser array", "size"},
      {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "finaliser array", "size"},
      {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "pre-initialiser array", "size"},
      {DT_STRTAB, DT_STRSZ, "string table", "size"},
      {DT_VERNEED, DT_VERSYM, "version need table", "symbol version table"},
      {DT_VERDEF, DT_VERSYM, "version definition table", "symbol version table"},
  };
  for (const Companion& c : kCompanions) {
    bool has = false, companion = false;
    value(c.tag, &has);
    value(c.needs, &companion);
    if (has && !companion) return std::string("The library's ") + c.table + " has no " + c.what + ".";
  }

  bool hasStrings = false, hasStringSize = false, hasSymbols = false;
  const uint64_t strtab = entry(DT_STRTAB, &hasStrings);
  const uint64_t strsz = entry(DT_STRSZ, &hasStringSize);
  const uint64_t symtab = entry(DT_SYMTAB, &hasSymbols);
  bool found = false;
  const uint64_t syment = entry(DT_SYMENT, &found);
  if (found && syment != sizeof(Elf64_Sym))
    return "The library's symbol table has entries of the wrong size (" + std::to_string(syment) + " bytes).";

  // The string table: its bytes, and where its last name ends (a name from there on has no end).
  std::vector<char> strings;
  if (hasStrings) {
    if (!hasStringSize) return "The library's string table" + at(strtab) + " has no size.";
    if (segmentOf(strtab, strsz) == nullptr)
      return "The library's string table" + at(strtab) + " lies outside its loaded segments.";
    strings.resize(size_t(strsz));
    if (!readMapped(strings.data(), strsz, strtab)) return "Couldn't read the string table of the file.";
  }
  uint64_t namesEnd = 0;  // offsets below this one start a name that ends inside the table
  for (uint64_t i = strings.size(); i > 0; --i)
    if (strings[size_t(i - 1)] == 0) {
      namesEnd = i;
      break;
    }
  const auto nameOk = [&](uint64_t offset) { return offset < namesEnd; };

  // Names the loader reads from the dynamic section itself: needed libraries, its own name, search paths.
  struct NameTag {
    int64_t tag;
    const char* what;
  };
  static constexpr NameTag kNames[] = {{DT_NEEDED, "needed library name"},
                                       {DT_SONAME, "own name"},
                                       {DT_RPATH, "library search path"},
                                       {DT_RUNPATH, "library search path"}};
  for (const Elf64_Dyn& d : entries) {
    if (d.d_tag == DT_NULL) break;
    for (const NameTag& n : kNames)
      if (d.d_tag == n.tag && !nameOk(d.d_un.d_val))
        return std::string("The library's ") + n.what + " (at " + std::to_string(d.d_un.d_val) +
               ") lies outside its string table of " + std::to_string(strings.size()) + " bytes.";
  }

  // The symbol table's room: up to the first other table that starts after it, or the end of its
  // segment's file bytes. Symbols the loader reads past there are another table's bytes.
  uint64_t symbolRoom = 0;
  std::string roomEnd = "the end of its loaded segment";
  if (hasSymbols) {
    const Elf64_Phdr* home = segmentOf(symtab, 0);
    if (home == nullptr) return "The library's symbol table" + at(symtab) + " lies outside its loaded segments.";
    uint64_t limit = home->p_vaddr + home->p_filesz;
    struct Next {
      int64_t tag;
      const char* name;
    };
    static constexpr Next kNext[] = {{DT_STRTAB, "string table"},     {DT_GNU_HASH, "GNU hash table"},
                                     {DT_HASH, "hash table"},         {DT_RELA, "relocation table"},
                                     {DT_REL, "relocation table"},    {DT_JMPREL, "PLT relocations"},
                                     {DT_VERSYM, "symbol versions"},  {DT_VERDEF, "version definitions"},
                                     {DT_VERNEED, "version needs"}};
    for (const Next& n : kNext) {
      bool f = false;
      const uint64_t address = value(n.tag, &f);
      if (f && address > symtab && address < limit) {
        limit = address;
        roomEnd = std::string("its ") + n.name + at(address);
      }
    }
    symbolRoom = (limit - symtab) / sizeof(Elf64_Sym);
  }
  uint64_t symbolsRead = 0;  // symbols the loader may read: one past the highest index named
  std::string namedBy;       // the table that names the highest one
  const auto names = [&](uint64_t index, const char* by) {
    if (index + 1 > symbolsRead) {
      symbolsRead = index + 1;
      namedBy = by;
    }
  };

  // The GNU hash table: bucket count, first hashed symbol, bloom words (a power of two, or the
  // loader stops on an assertion) and shift; then the bloom words, the buckets and the chains.
  bool hasGnuHash = false;
  const uint64_t gnuHash = entry(DT_GNU_HASH, &hasGnuHash);
  if (hasGnuHash) {
    uint32_t header[4] = {};
    if (!readMapped(header, sizeof header, gnuHash))
      return "The library's GNU hash table" + at(gnuHash) + " lies outside its loaded segments.";
    const uint32_t buckets = header[0], symoffset = header[1], bloom = header[2];
    if (bloom == 0 || (bloom & (bloom - 1)) != 0)
      return "The library's GNU hash table" + at(gnuHash) + " has " + std::to_string(bloom) +
             " bloom filter words, not a power of two.";
    if (buckets == 0) return "The library's GNU hash table" + at(gnuHash) + " has no buckets.";
    const uint64_t bucketsAt = gnuHash + sizeof header + uint64_t(bloom) * 8;
    const uint64_t chainsAt = end(bucketsAt, uint64_t(buckets) * 4);
    if (segmentOf(gnuHash, chainsAt - gnuHash) == nullptr)
      return "The library's GNU hash table" + at(gnuHash) + " (" + std::to_string(bloom) + " bloom filter words, " +
             std::to_string(buckets) + " buckets) runs past its loaded segments.";
    std::vector<uint32_t> bucket(buckets);
    if (!readMapped(bucket.data(), uint64_t(buckets) * 4, bucketsAt)) return "Couldn't read the GNU hash table of the file.";
    uint32_t highest = 0;
    for (const uint32_t b : bucket) {
      if (b == 0) continue;
      if (b < symoffset)
        return "The library's GNU hash table" + at(gnuHash) + " names symbol " + std::to_string(b) +
               " in a bucket, before its first hashed symbol " + std::to_string(symoffset) + ".";
      highest = std::max(highest, b);
    }
    if (highest != 0) {
      // Every chain ends at or before the end of the chain the highest bucket starts.
      uint64_t index = highest;
      for (;;) {
        uint32_t word[256];
        const uint64_t address = end(chainsAt, span(index - symoffset, 4));
        const Elf64_Phdr* l = segmentOf(address, 4);
        if (l == nullptr)
          return "The library's GNU hash table" + at(gnuHash) + " has a chain that runs past its loaded segments.";
        const uint64_t left = std::min<uint64_t>(256, (l->p_vaddr + l->p_filesz - address) / 4);
        if (!readMapped(word, left * 4, address)) return "Couldn't read the GNU hash table of the file.";
        uint64_t k = 0;
        while (k < left && (word[k] & 1) == 0) ++k;
        if (k < left) {
          index += k;
          break;
        }
        index += left;
        if (index > symbolRoom + 1) break;  // past the symbols already: reported below
      }
      names(index, "GNU hash table");
    }
    // The table ends where the symbol's chains end: it must not run over the string table.
    const uint64_t hashEnd = end(chainsAt, span(symbolsRead > symoffset ? symbolsRead - symoffset : 0, 4));
    if (hasStrings && gnuHash < strtab + strsz && strtab < hashEnd)
      return "The library's GNU hash table" + at(gnuHash) + " runs over its string table" + at(strtab) + ".";
  }

  // Checked here as well as below: the relocations' own message would name a mere symptom.
  if (symbolsRead > 0 && !hasSymbols)
    return "The library's " + namedBy + " names symbols but the library has no symbol table.";
  if (symbolsRead > symbolRoom)
    return "The library's symbol table" + at(symtab) + " runs over " + roomEnd + ": its " + namedBy + " names symbol " +
           std::to_string(symbolsRead - 1) + ", past the " + std::to_string(symbolRoom) + " symbols that fit.";

  // The old hash table: bucket count, chain count (the number of symbols), buckets, chains.
  bool hasHash = false;
  const uint64_t hash = entry(DT_HASH, &hasHash);
  if (hasHash) {
    uint32_t header[2] = {};
    if (!readMapped(header, sizeof header, hash))
      return "The library's hash table" + at(hash) + " lies outside its loaded segments.";
    const uint64_t words = uint64_t(header[0]) + header[1];
    if (header[0] == 0) return "The library's hash table" + at(hash) + " has no buckets.";
    if (segmentOf(hash, 8 + words * 4) == nullptr)
      return "The library's hash table" + at(hash) + " (" + std::to_string(header[0]) + " buckets, " +
             std::to_string(header[1]) + " chains) runs past its loaded segments.";
    std::vector<uint32_t> table(static_cast<size_t>(words));
    if (!readMapped(table.data(), words * 4, hash + 8)) return "Couldn't read the hash table of the file.";
    for (const uint32_t v : table)
      if (v >= header[1])
        return "The library's hash table" + at(hash) + " names symbol " + std::to_string(v) + ", past its " +
               std::to_string(header[1]) + " chains.";
    if (header[1] > 0) names(header[1] - 1, "hash table");
  }

  // Relocations: each target inside a loaded segment the loader may write (any one when the
  // library asks for text relocations), each symbol index inside the symbol table; the count of
  // relative ones that lead the table no more than the table holds.
  bool textRelocations = false;
  entry(DT_TEXTREL, &textRelocations);
  const uint64_t flags = entry(DT_FLAGS, &found);
  if (found && (flags & DF_TEXTREL) != 0) textRelocations = true;
  const auto writable = [&](uint64_t address, uint64_t bytes) {
    for (const Elf64_Phdr& l : loads)
      if ((textRelocations || (l.p_flags & PF_W) != 0) && address >= l.p_vaddr && address - l.p_vaddr <= l.p_memsz &&
          bytes <= l.p_memsz - (address - l.p_vaddr))
        return true;
    return false;
  };
  // Code of the library: what the loader calls must lie here.
  const auto executable = [&](uint64_t address) {
    for (const Elf64_Phdr& l : loads)
      if ((l.p_flags & PF_X) != 0 && address >= l.p_vaddr && address - l.p_vaddr < l.p_memsz) return true;
    return false;
  };
  // The slots of the initialiser and finaliser arrays, which the loader calls once relocated: how
  // each slot is relocated (the last relocation of a slot wins, as the loader applies them in order).
  enum SlotKind : uint8_t { kNotRelocated, kRelative, kPacked, kResolver, kSymbolic };
  struct Slot {
    SlotKind kind = kNotRelocated;
    uint64_t value = 0;   // relative and symbolic: the addend; resolver: the resolver's address
    uint64_t symbol = 0;  // symbolic: the symbol's index
  };
  struct CalledArray {
    int64_t tag, sizeTag;
    const char* name;
    uint64_t address = 0;
    std::vector<Slot> slots;
  };
  CalledArray called[] = {{DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "pre-initialiser array", 0, {}},
                          {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "initialiser array", 0, {}},
                          {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "finaliser array", 0, {}}};
  for (CalledArray& a : called) {
    bool has = false, sized = false;
    a.address = value(a.tag, &has);
    const uint64_t bytes = value(a.sizeTag, &sized);
    // The array lies in a loaded segment (checked before), so its slot count is bounded by the file.
    if (has && sized) a.slots.resize(static_cast<size_t>(std::min<uint64_t>(bytes / 8, 1u << 24)));
  }
  const auto slotAt = [&](uint64_t target) -> Slot* {
    for (CalledArray& a : called)
      if (target >= a.address && (target - a.address) % 8 == 0 && (target - a.address) / 8 < a.slots.size())
        return &a.slots[size_t((target - a.address) / 8)];
    return nullptr;
  };
#if defined(__aarch64__)
  constexpr uint32_t kRelativeType = 1027, kResolverType = 1032;  // R_AARCH64_RELATIVE, R_AARCH64_IRELATIVE
#else
  constexpr uint32_t kRelativeType = 8, kResolverType = 37;  // R_X86_64_RELATIVE, R_X86_64_IRELATIVE
#endif

  bool pltFound = false;
  const uint64_t pltKind = entry(DT_PLTREL, &pltFound);
  struct Relocs {
    int64_t tag, sizeTag, entTag, countTag;
    bool rela;
    const char* name;
  };
  const Relocs relocs[] = {
      {DT_RELA, DT_RELASZ, DT_RELAENT, DT_RELACOUNT, true, "relocation table"},
      {DT_REL, DT_RELSZ, DT_RELENT, DT_RELCOUNT, false, "relocation table"},
      {DT_JMPREL, DT_PLTRELSZ, 0, 0, !pltFound || pltKind == DT_RELA, "PLT relocations"},
  };
  // This machine's loader takes relocations with addends alone (the others it stops on).
  if (pltFound && pltKind != DT_RELA)
    return "The library's PLT relocations are of a kind this system does not load (" + std::to_string(pltKind) + ").";
  for (const Relocs& r : relocs) {
    bool has = false, sized = false;
    const uint64_t address = entry(r.tag, &has);
    const uint64_t bytes = entry(r.sizeTag, &sized);
    const uint64_t size = r.rela ? sizeof(Elf64_Rela) : sizeof(Elf64_Rel);
    bool counted = false;
    const uint64_t relative = r.countTag != 0 ? entry(r.countTag, &counted) : 0;
    if (!has) {
      continue;
    }
    if (r.entTag != 0) {
      bool f = false;
      const uint64_t ent = entry(r.entTag, &f);
      if (f && ent != size)
        return std::string("The library's ") + r.name + " has entries of the wrong size (" + std::to_string(ent) + " bytes).";
    }
    const uint64_t count = sized ? bytes / size : 0;
    if (counted && relative > count)
      return std::string("The library's ") + r.name + at(address) + " counts " + std::to_string(relative) +
             " relative relocations, more than the " + std::to_string(count) + " it holds.";
    if (segmentOf(address, count * size) == nullptr)
      return std::string("The library's ") + r.name + at(address) + " lies outside its loaded segments.";
    for (uint64_t first = 0; first < count; first += 512) {
      const uint64_t n = std::min<uint64_t>(512, count - first);
      Elf64_Rela block[512];
      if (!readMapped(block, n * size, address + first * size)) return "Couldn't read the relocations of the file.";
      for (uint64_t k = 0; k < n; ++k) {
        uint64_t target = 0, info = 0, addend = 0;
        if (r.rela) {
          target = block[k].r_offset;
          info = block[k].r_info;
          addend = uint64_t(block[k].r_addend);
        } else {
          Elf64_Rel rel;
          std::memcpy(&rel, reinterpret_cast<const char*>(block) + k * size, sizeof rel);
          target = rel.r_offset;
          info = rel.r_info;
        }
        const uint64_t index = first + k;
        // The relocations counted as relative are taken as such without a look at their symbols,
        // but the loader stops on an assertion when one is of another kind.
        if (r.rela && index < relative && ELF64_R_TYPE(info) != kRelativeType)
          return std::string("The library's ") + r.name + at(address) + " counts " + std::to_string(relative) +
                 " relative relocations first, but relocation " + std::to_string(index) + " is of kind " +
                 std::to_string(ELF64_R_TYPE(info)) + ".";
        // A relocation of no kind writes nothing, but the loader reads its symbol all the same.
        if ((ELF64_R_TYPE(info) != 0 || index < relative) && !writable(target, 8))
          return std::string("The library's ") + r.name + at(address) + " has relocation " + std::to_string(index) +
                 " writing at address " + Hex64(target) + ", outside its writable segments.";
        const uint64_t symbol = ELF64_R_SYM(info);
        if (symbol != 0 && index >= relative) {
          if (!hasSymbols)
            return std::string("The library's ") + r.name + at(address) + " names symbol " + std::to_string(symbol) +
                   " but the library has no symbol table.";
          if (symbol >= symbolRoom)
            return std::string("The library's ") + r.name + at(address) + " has relocation " + std::to_string(index) +
                   " naming symbol " + std::to_string(symbol) + ", outside its symbol table of " +
                   std::to_string(symbolRoom) + " symbols.";
          names(symbol, r.name);
        }
        // A resolver relocation makes the loader call the library's place in memory plus the
        // addend while it relocates (in either table: PLT ones are resolved at once too), before
        // any initialiser runs. The loader takes only relocations with addends (see above).
        if (r.rela && index >= relative && ELF64_R_TYPE(info) == kResolverType && !executable(addend))
          return std::string("The library's ") + r.name + at(address) + " has relocation " + std::to_string(index) +
                 " whose resolver at address " + Hex64(addend) + " lies outside its executable segments.";
        if (Slot* slot = r.rela ? slotAt(target) : nullptr; slot != nullptr) {
          const uint32_t type = uint32_t(ELF64_R_TYPE(info));
          if (index < relative || type == kRelativeType) *slot = {kRelative, addend};
          else if (type == kResolverType) *slot = {kResolver, addend};
          else if (type != 0) *slot = {kSymbolic, addend, symbol};
        }
      }
    }
  }

  // Packed relative relocations: an even word is an address to relocate (and the place after it), an
  // odd one a bitmap of the 63 words that follow that place; every word relocated must be writable.
  bool hasPacked = false, packedSized = false;
  const uint64_t relr = entry(DT_RELR, &hasPacked);
  const uint64_t relrsz = entry(DT_RELRSZ, &packedSized);
  if (hasPacked) {
    const uint64_t relrent = entry(DT_RELRENT, &found);
    if (found && relrent != 8)
      return "The library's packed relocations have entries of the wrong size (" + std::to_string(relrent) + " bytes).";
    const uint64_t count = packedSized ? relrsz / 8 : 0;
    if (segmentOf(relr, count * 8) == nullptr)
      return "The library's packed relocations" + at(relr) + " lie outside its loaded segments.";
    uint64_t place = 0;
    for (uint64_t first = 0; first < count; first += 512) {
      const uint64_t n = std::min<uint64_t>(512, count - first);
      uint64_t block[512];
      if (!readMapped(block, n * 8, relr + first * 8)) return "Couldn't read the packed relocations of the file.";
      for (uint64_t k = 0; k < n; ++k) {
        const uint64_t word = block[k];
        uint64_t bad = 0;
        bool wrong = false;
        if ((word & 1) == 0) {
          place = word;
          wrong = !writable(place, 8);
          bad = place;
          if (Slot* slot = slotAt(place); slot != nullptr) *slot = {kPacked, 0};
          place += 8;
        } else {
          for (uint64_t bits = word >> 1, i = 0; bits != 0 && !wrong; bits >>= 1, ++i)
            if ((bits & 1) != 0) {
              if (!writable(end(place, i * 8), 8)) {
                wrong = true;
                bad = end(place, i * 8);
              } else if (Slot* slot = slotAt(place + i * 8); slot != nullptr) {
                *slot = {kPacked, 0};
              }
            }
          place = end(place, 63 * 8);
        }
        if (wrong)
          return "The library's packed relocations" + at(relr) + " relocate the word at address " + Hex64(bad) +
                 ", outside its writable segments.";
      }
    }
  }

  // What the loader calls: the initialiser and finaliser, and each slot of their arrays once
  // relocated, must lie in an executable segment; a slot no relocation touches holds an address
  // the loader cannot use (the library's place in memory is not added to it).
  // A symbol of the table (its index lies inside the table's room, checked with the relocations).
  const auto inMemory = [&](uint64_t address) {
    for (const Elf64_Phdr& l : loads)
      if (address >= l.p_vaddr && address - l.p_vaddr <= l.p_memsz) return true;
    return false;
  };
  const auto symbolAt = [&](uint64_t index, Elf64_Sym* out) {
    return readMapped(out, sizeof *out, symtab + index * sizeof *out);
  };
  const auto symbolName = [&](const Elf64_Sym& symbol) {
    return std::string(symbol.st_name != 0 && nameOk(symbol.st_name) ? &strings[size_t(symbol.st_name)] : "");
  };
  for (const auto& [tag, name] : {std::pair<int64_t, const char*>{DT_INIT, "initialiser"}, {DT_FINI, "finaliser"}}) {
    bool has = false;
    const uint64_t address = value(tag, &has);
    if (has && !executable(address))
      return std::string("The library's ") + name + at(address) + " lies outside its executable segments.";
  }
  for (const CalledArray& a : called)
    for (size_t i = 0; i < a.slots.size(); ++i) {
      const Slot& slot = a.slots[i];
      uint64_t callee = slot.value;
      switch (slot.kind) {
        case kNotRelocated:
          return std::string("The library's ") + a.name + at(a.address) + " has entry " + std::to_string(i) +
                 " that no relocation sets.";
        case kSymbolic: {
          // The symbol's address and the addend. A weak symbol the library leaves undefined and
          // nothing loaded defines is 0 to the loader, which calls it all the same; a strong one it
          // refuses by itself. An undefined symbol found elsewhere is that library's business.
          Elf64_Sym symbol;
          if (!hasSymbols || !symbolAt(slot.symbol, &symbol)) return "Couldn't read the symbol table of the file.";
          if (symbol.st_shndx == SHN_UNDEF) {
            if (ELF64_ST_BIND(symbol.st_info) != STB_WEAK || dlsym(RTLD_DEFAULT, symbolName(symbol).c_str()) != nullptr)
              continue;
            return std::string("The library's ") + a.name + at(a.address) + " has entry " + std::to_string(i) +
                   " set to the weak symbol \"" + symbolName(symbol) +
                   "\", which nothing loaded defines: the loader would call address 0.";
          }
          callee = symbol.st_value + slot.value;
          // An absolute symbol's value is no address inside the library.
          if (symbol.st_shndx == SHN_ABS)
            return std::string("The library's ") + a.name + at(a.address) + " has entry " + std::to_string(i) +
                   " set to the absolute symbol \"" + symbolName(symbol) + "\" (" + Hex64(callee) +
                   "), outside its executable segments.";
          break;
        }
        case kPacked:
          if (!readMapped(&callee, 8, a.address + i * 8)) return "Couldn't read the initialisers of the file.";
          break;
        case kRelative:
        case kResolver:
          break;
      }
      if (!executable(callee))
        return std::string("The library's ") + a.name + at(a.address) + " has entry " + std::to_string(i) +
               (slot.kind == kResolver ? " whose resolver" : "") + " at address " + Hex64(callee) +
               ", outside its executable segments.";
    }

  // The symbols read: inside the symbol table's room (not over the table after it), each name
  // inside the string table, and a version entry for each when the library versions its symbols.
  if (symbolsRead > 0) {
    if (!hasSymbols) return "The library's " + namedBy + " names symbols but the library has no symbol table.";
    if (symbolsRead > symbolRoom)
      return "The library's symbol table" + at(symtab) + " runs over " + roomEnd + ": its " + namedBy + " names symbol " +
             std::to_string(symbolsRead - 1) + ", past the " + std::to_string(symbolRoom) + " symbols that fit.";
    for (uint64_t first = 0; first < symbolsRead; first += 256) {
      const uint64_t n = std::min<uint64_t>(256, symbolsRead - first);
      Elf64_Sym block[256];
      if (!readMapped(block, n * sizeof(Elf64_Sym), symtab + first * sizeof(Elf64_Sym)))
        return "Couldn't read the symbol table of the file.";
      for (uint64_t k = 0; k < n; ++k) {
        const Elf64_Sym& symbol = block[k];
        if (symbol.st_name != 0 && !nameOk(symbol.st_name))
          return "The library's symbol " + std::to_string(first + k) + " has its name at " +
                 std::to_string(symbol.st_name) + ", outside its string table of " + std::to_string(strings.size()) +
                 " bytes.";
        // What the library defines lies in it: a function (or a function's resolver) in an
        // executable segment, anything else in a loaded one (its end included: "_end" marks it).
        // The runner calls what a name finds, so a function elsewhere would be a jump into data or
        // out of the library. Thread-local values are offsets, absolute ones not addresses.
        const unsigned type = ELF64_ST_TYPE(symbol.st_info);
        if (symbol.st_shndx == SHN_UNDEF || type == STT_TLS) continue;
        const std::string shown = "The library's symbol " + std::to_string(first + k) + " (\"" + symbolName(symbol) +
                                  "\") at address " + Hex64(symbol.st_value);
        if (type == STT_FUNC || type == STT_GNU_IFUNC) {
          if (symbol.st_shndx == SHN_ABS || !executable(symbol.st_value))
            return shown + " is a function outside its executable segments.";
        } else if (symbol.st_shndx != SHN_ABS && !inMemory(symbol.st_value)) {
          return shown + " lies outside its loaded segments.";
        }
      }
    }
  }

  // The version tables, walked as the loader walks them (each entry names the next by a distance
  // from itself, 0 ending the walk): every entry inside the file's loaded bytes, every name inside
  // the string table, each needed version's library among the needed libraries (else the loader
  // stops on an assertion); the highest version index they give bounds the symbols' version entries.
  constexpr uint64_t kMaxVersionEntries = 65536;
  uint64_t highestVersion = 0;
  const auto needed = [&](uint64_t name) {
    for (const Elf64_Dyn& d : entries) {
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED && nameOk(d.d_un.d_val) &&
          std::strcmp(&strings[size_t(d.d_un.d_val)], &strings[size_t(name)]) == 0)
        return true;
    }
    return false;
  };
  bool hasNeeds = false;
  const uint64_t verneed = entry(DT_VERNEED, &hasNeeds);
  uint64_t walked = 0;
  for (uint64_t address = verneed; hasNeeds;) {
    Elf64_Verneed need;
    if (++walked > kMaxVersionEntries || !readMapped(&need, sizeof need, address))
      return "The library's version needs" + at(verneed) + " run past its loaded segments.";
    if (!nameOk(need.vn_file))
      return "The library's version needs" + at(verneed) + " name a library at " + std::to_string(need.vn_file) +
             ", outside its string table of " + std::to_string(strings.size()) + " bytes.";
    if (!needed(need.vn_file))
      return "The library's version needs" + at(verneed) + " name the library \"" +
             std::string(&strings[size_t(need.vn_file)]) + "\", which it does not need.";
    for (uint64_t aux = end(address, need.vn_aux);;) {
      Elf64_Vernaux version;
      if (++walked > kMaxVersionEntries || !readMapped(&version, sizeof version, aux))
        return "The library's version needs" + at(verneed) + " run past its loaded segments.";
      if (!nameOk(version.vna_name))
        return "The library's version needs" + at(verneed) + " name a version at " + std::to_string(version.vna_name) +
               ", outside its string table of " + std::to_string(strings.size()) + " bytes.";
      highestVersion = std::max<uint64_t>(highestVersion, version.vna_other & 0x7fff);
      if (version.vna_next == 0) break;
      aux = end(aux, version.vna_next);
    }
    if (need.vn_next == 0) break;
    address = end(address, need.vn_next);
  }
  bool hasDefinitions = false;
  const uint64_t verdef = entry(DT_VERDEF, &hasDefinitions);
  for (uint64_t address = verdef; hasDefinitions;) {
    Elf64_Verdef definition;
    Elf64_Verdaux first;
    if (++walked > kMaxVersionEntries || !readMapped(&definition, sizeof definition, address) ||
        !readMapped(&first, sizeof first, end(address, definition.vd_aux)))
      return "The library's version definitions" + at(verdef) + " run past its loaded segments.";
    if (!nameOk(first.vda_name))
      return "The library's version definitions" + at(verdef) + " name a version at " + std::to_string(first.vda_name) +
             ", outside its string table of " + std::to_string(strings.size()) + " bytes.";
    highestVersion = std::max<uint64_t>(highestVersion, definition.vd_ndx & 0x7fff);
    if (definition.vd_next == 0) break;
    address = end(address, definition.vd_next);
  }
  bool hasVersions = false;
  const uint64_t versym = entry(DT_VERSYM, &hasVersions);
  if (hasVersions && symbolsRead > 0) {
    std::vector<uint16_t> versions(static_cast<size_t>(symbolsRead));
    if (!readMapped(versions.data(), symbolsRead * 2, versym))
      return "The library's symbol versions" + at(versym) + " run past its loaded segments.";
    for (size_t i = 0; i < versions.size(); ++i)
      if ((versions[i] & 0x7fff) > std::max<uint64_t>(highestVersion, 1))
        return "The library's symbol " + std::to_string(i) + " has version " + std::to_string(versions[i] & 0x7fff) +
               ", past the " + std::to_string(highestVersion) + " versions its version tables give.";
  }
  return std::string();
}

// The system loader reads the dynamic section and the tables it names at their addresses once the
// segments are mapped: an address outside every loaded segment faults inside the loader. Each must
// lie, whole, inside one loaded segment's memory. Program headers and segments are checked first.
template <class ReadAt>
std::string CheckDynamicSection(const Elf64_Ehdr& elf, uint64_t size, const ReadAt& readAt) {
  std::vector<Elf64_Phdr> loads;
  Elf64_Phdr dynamic{};
  bool hasDynamic = false;
  for (uint16_t i = 0; i < elf.e_phnum; ++i) {
    Elf64_Phdr segment;
    if (!readAt(&segment, sizeof segment, elf.e_phoff + uint64_t(i) * sizeof segment))
      return "Couldn't read the program headers of the file.";
    if (segment.p_type == PT_LOAD) loads.push_back(segment);
    if (segment.p_type == PT_DYNAMIC) {
      dynamic = segment;
      hasDynamic = true;
    }
  }
  const auto loaded = [&](uint64_t address, uint64_t bytes) {
    for (const Elf64_Phdr& l : loads)
      if (address >= l.p_vaddr && address - l.p_vaddr <= l.p_memsz && bytes <= l.p_memsz - (address - l.p_vaddr))
        return true;
    return false;
  };
  if (!hasDynamic) return std::string();
  if (!loaded(dynamic.p_vaddr, dynamic.p_memsz) || dynamic.p_filesz > dynamic.p_memsz)
    return "The library's dynamic section (at address " + Hex64(dynamic.p_vaddr) + ", " +
           std::to_string(dynamic.p_memsz) + " bytes) lies outside its loaded segments.";
  // The entries as the file holds them (a segment past the file's end was refused before).
  std::vector<Elf64_Dyn> entries(dynamic.p_filesz / sizeof(Elf64_Dyn));
  if (!entries.empty() && (dynamic.p_offset > size || !readAt(entries.data(), entries.size() * sizeof(Elf64_Dyn), dynamic.p_offset)))
    return "Couldn't read the dynamic section of the file.";
  struct Table {
    int64_t tag, sizeTag;  // sizeTag 0: the table's length is not given, its first byte must be loaded
    const char* name;
  };
  static constexpr Table kTables[] = {
      {DT_STRTAB, DT_STRSZ, "string table"},        {DT_SYMTAB, 0, "symbol table"},
      {DT_HASH, 0, "hash table"},                   {DT_GNU_HASH, 0, "GNU hash table"},
      {DT_RELA, DT_RELASZ, "relocation table"},     {DT_REL, DT_RELSZ, "relocation table"},
      {DT_JMPREL, DT_PLTRELSZ, "PLT relocations"},  {DT_RELR, DT_RELRSZ, "packed relocations"},
      {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "initialiser array"},
      {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "finaliser array"}, {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "pre-initialiser array"},
      {DT_INIT, 0, "initialiser"},                  {DT_FINI, 0, "finaliser"},
      {DT_VERSYM, 0, "symbol versions"},            {DT_VERDEF, 0, "version definitions"},
      {DT_VERNEED, 0, "version needs"},
  };
  const auto value = [&](int64_t tag, bool* found) { return DynamicValue(entries, tag, found); };
  for (const Table& t : kTables) {
    bool found = false, sized = false;
    const uint64_t address = value(t.tag, &found);
    if (!found) continue;
    const uint64_t bytes = t.sizeTag != 0 ? value(t.sizeTag, &sized) : 0;
    if (!loaded(address, sized ? bytes : 1))
      return std::string("The library's ") + t.name + " (at address " + Hex64(address) +
             (sized ? ", " + std::to_string(bytes) + " bytes" : std::string()) + ") lies outside its loaded segments.";
  }
  return CheckDynamicTables(loads, entries, readAt);
}

}  // namespace

const char* Dynlib_MachineName(uint32_t machine) {
  switch (machine) {
    case EM_386: return "x86/I386";
    case EM_ARM: return "ARM";
    case EM_X86_64: return "x86-64";
    case EM_AARCH64: return "AArch64";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "PowerPC64";
    case EM_MIPS: return "MIPS";
    case EM_S390: return "S390";
    case EM_LOONGARCH: return "LoongArch";
    default: return "Unknown";
  }
}

namespace {

// Why the path is no file to open (a FIFO would hold up its opener until a writer comes, a device
// may act on being opened); empty for a regular file, a folder or nothing at all.
std::string NotAFile(const struct stat& info) {
  if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return std::string();
  const char* kind = S_ISFIFO(info.st_mode)                            ? "a FIFO"
                     : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                     : S_ISSOCK(info.st_mode)                          ? "a socket"
                                                                       : "no regular file";
  return std::string("Path points to ") + kind + kNotAFile;
}

}  // namespace

std::string Dynlib_Diagnose(const char* path) {
  struct stat info;
  if (path == nullptr || ::stat(path, &info) != 0) return "File doesn't exist.";
  if (S_ISDIR(info.st_mode)) return "Path points to a directory, not a file.";
  if (std::string other = NotAFile(info); !other.empty()) return other;
  FILE* file = Fs_OpenFile(path, "rb");
  if (file == nullptr) return "Couldn't open the file for inspection.";
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};
  if (info.st_size == 0) return "The file is empty.";
  if (info.st_size <= kSmallestLibrary) return "The file is too small to be a valid library.";
  unsigned char header[sizeof(Elf64_Ehdr)] = {};
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return "Couldn't read the ELF header of the file.";
  if (std::memcmp(header, ELFMAG, SELFMAG) != 0) {
    const uint32_t got = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
    std::string text = "The file is not a valid library (expected the ELF signature 0x7f454c46, got 0x" + Hex(got, 8) + ").";
    const uint32_t le = header[0] | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
    if (header[0] == 'M' && header[1] == 'Z') text += " Looks like a Windows binary (DLL).";
    else if (le == 0xFEEDFACE || le == 0xFEEDFACF || le == 0xBEBAFECA) text += " Looks like a Mac binary (DyLib).";
    return text;
  }
  if (header[EI_CLASS] != ELFCLASS64)
    return "The file is a 32-bit library (ELF class " + std::to_string(header[EI_CLASS]) + "); the game is 64-bit.";
  if (header[EI_DATA] != ELFDATA2LSB) return "The file is a big-endian library; the game is little-endian.";
  Elf64_Ehdr elf;
  std::memcpy(&elf, header, sizeof elf);
#if defined(__x86_64__)
  constexpr uint32_t kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kOwnMachine = EM_AARCH64;
#else
  constexpr uint32_t kOwnMachine = EM_NONE;
#endif
  if (elf.e_machine != kOwnMachine)
    return "Machine type mismatch - library is type " + std::to_string(elf.e_machine) + " (" +
           Dynlib_MachineName(elf.e_machine) + "), game is type " + std::to_string(kOwnMachine) + " (" +
           Dynlib_MachineName(kOwnMachine) + ").";
  if (elf.e_type != ET_DYN) return "The file is not a shared library (ELF type " + std::to_string(elf.e_type) + ").";
  return Dynlib_CheckLayout(path);
}

std::string Dynlib_CheckLayout(const char* path) {
  // Looked at before it is opened, and opened without waiting: what is not a file is refused
  // unopened, and one put in the path's place in between is not read.
  struct stat info;
  if (path != nullptr && ::stat(path, &info) == 0)
    if (std::string other = NotAFile(info); !other.empty()) return other;
  const int fd = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  if (fd < 0) return std::string();  // nothing to map: the loader says what is wrong
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &info) != 0) return std::string();
  if (std::string other = NotAFile(info); !other.empty()) return other;
  if (!S_ISREG(info.st_mode)) return std::string();
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const auto readAt = [&](void* out, size_t count, uint64_t at) {
    return ::pread(fd, out, count, static_cast<off_t>(at)) == static_cast<ssize_t>(count);
  };
  unsigned char ident[EI_NIDENT] = {};
  if (!readAt(ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != ELFCLASS64 ||
      ident[EI_DATA] != ELFDATA2LSB)
    return std::string();  // not a library of this runner's kind: the loader refuses it unmapped
  const std::string fileSize = " (the file has " + std::to_string(size) + " bytes)";
  Elf64_Ehdr elf;
  if (size < sizeof elf || !readAt(&elf, sizeof elf, 0))
    return "The file is cut short inside its ELF header" + fileSize + ".";
  // Ends of tables: count x entry size from an offset, in 64 bits without overflow.
  const auto end = [](uint64_t offset, uint64_t count, uint64_t entry) -> uint64_t {
    if (count != 0 && entry > (UINT64_MAX - offset) / count) return UINT64_MAX;
    return offset + count * entry;
  };
  if (elf.e_phnum != 0) {
    if (elf.e_phentsize != sizeof(Elf64_Phdr))
      return "The file's program headers have the wrong size (" + std::to_string(elf.e_phentsize) + " bytes).";
    const uint64_t tableEnd = end(elf.e_phoff, elf.e_phnum, sizeof(Elf64_Phdr));
    if (tableEnd > size)
      return "The file is cut short inside its program headers (they end at byte " + std::to_string(tableEnd) + ")" +
             fileSize + ".";
    for (uint16_t i = 0; i < elf.e_phnum; ++i) {
      Elf64_Phdr segment;
      if (!readAt(&segment, sizeof segment, elf.e_phoff + uint64_t(i) * sizeof segment))
        return "Couldn't read the program headers of the file.";
      if (segment.p_filesz == 0) continue;
      const uint64_t segmentEnd = end(segment.p_offset, 1, segment.p_filesz);
      if (segmentEnd > size)
        return "The file is cut short inside segment " + std::to_string(i) + " (it ends at byte " +
               std::to_string(segmentEnd) + ")" + fileSize + ".";
    }
  }
  const std::string dynamic = CheckDynamicSection(elf, size, readAt);
  if (!dynamic.empty()) return dynamic;
  if (elf.e_shoff != 0) {
    // With 0 sections in the header, the count is in the first section header (extended numbering).
    const uint64_t count = elf.e_shnum != 0 ? elf.e_shnum : 1;
    const uint64_t tableEnd = end(elf.e_shoff, count, elf.e_shentsize);
    if (elf.e_shentsize != sizeof(Elf64_Shdr))
      return "The file's section headers have the wrong size (" + std::to_string(elf.e_shentsize) + " bytes).";
    if (tableEnd > size)
      return "The file is cut short inside its section header table (it ends at byte " + std::to_string(tableEnd) +
             ")" + fileSize + ".";
  }
  return std::string();
}

}  // namespace plat
