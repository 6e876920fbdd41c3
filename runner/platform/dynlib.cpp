// Platform native libraries over dlopen, dlsym and dlclose.
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace plat {

namespace {

void* RealOpen(const char* path, std::string* error) {
  // The system loader maps the file's segments as the headers place them: parts past the end of a
  // cut file would fault when touched, so such a file is refused before it is mapped.
  const std::string layout = Dynlib_CheckLayout(path);
  if (!layout.empty()) {
    // Worded as the loader words such files; the diagnosis gives the whole reason.
    const bool cut = layout.find("cut short") != std::string::npos;
    if (error != nullptr) *error = std::string(path) + (cut ? ": file too short" : ": damaged dynamic section");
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
      {DT_JMPREL, DT_PLTRELSZ, "PLT relocations"},  {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "initialiser array"},
      {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "finaliser array"}, {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "pre-initialiser array"},
      {DT_INIT, 0, "initialiser"},                  {DT_FINI, 0, "finaliser"},
      {DT_VERSYM, 0, "symbol versions"},            {DT_VERDEF, 0, "version definitions"},
      {DT_VERNEED, 0, "version needs"},
  };
  const auto value = [&](int64_t tag, bool* found) -> uint64_t {
    for (const Elf64_Dyn& d : entries) {
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == tag) {
        *found = true;
        return d.d_un.d_val;
      }
    }
    *found = false;
    return 0;
  };
  for (const Table& t : kTables) {
    bool found = false, sized = false;
    const uint64_t address = value(t.tag, &found);
    if (!found) continue;
    const uint64_t bytes = t.sizeTag != 0 ? value(t.sizeTag, &sized) : 0;
    if (!loaded(address, sized ? bytes : 1))
      return std::string("The library's ") + t.name + " (at address " + Hex64(address) +
             (sized ? ", " + std::to_string(bytes) + " bytes" : std::string()) + ") lies outside its loaded segments.";
  }
  return std::string();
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

std::string Dynlib_Diagnose(const char* path) {
  struct stat info;
  if (path == nullptr || ::stat(path, &info) != 0) return "File doesn't exist.";
  if (S_ISDIR(info.st_mode)) return "Path points to a directory, not a file.";
  FILE* file = std::fopen(path, "rb");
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
  const int fd = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return std::string();  // nothing to map: the loader says what is wrong
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::string();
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
