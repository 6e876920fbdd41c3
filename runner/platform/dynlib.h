// Platform native libraries: loading a shared object, finding an exported symbol and unloading,
// behind one table of operations (dlopen/dlsym/dlclose, or a null form that loads nothing).
#pragma once
#include <cstdint>
#include <string>

namespace plat {

struct DynlibOps {
  // Loads the library at path (resolving its symbols at once); null on failure with the reason
  // in *error (when given).
  void* (*open)(const char* path, std::string* error);
  // The address of an exported symbol, null when the library has none of that name.
  void* (*symbol)(void* library, const char* name);
  void (*close)(void* library);
};
const DynlibOps& Dynlib_RealOps();
const DynlibOps& Dynlib_NullOps();
void Dynlib_SetOps(const DynlibOps* ops);  // null restores the real table
const DynlibOps& Dynlib_Ops();

// Why the file at path cannot be a library of this process, by its ELF header: a missing file, a
// folder, a FIFO, device or socket (never opened), an unreadable, empty or short file, another format (with a hint for Windows and Mac
// binaries), a 32-bit library, one for another machine, or one cut short. Empty when nothing wrong is found.
std::string Dynlib_Diagnose(const char* path);
// Why the ELF library at path cannot be mapped whole: a path that names a FIFO, a device or a socket
// (looked at before anything is opened: the loader would wait on a FIFO), an ELF header, program header table,
// segment or section header table that reaches past the file's end (a file cut short), table
// entries of the wrong size, or a dynamic section, or a table it names, outside every loaded
// segment (the loader would fault reading it); inside those tables, what the loader reads: the hash
// tables' sizes and chains, the symbols they and the relocations name (inside the symbol table, not
// over the table after it), names inside the string table, relocation targets inside writable
// segments, the count and kind of relative relocations, the version tables' entries and the
// libraries they name, each symbol's version, the entries the loader takes for granted (the last
// entry of a tag counting) and what it calls (the initialiser and finaliser and their arrays'
// relocated entries inside executable segments; an entry set to a weak symbol that nothing loaded
// defines), and the symbols the library defines (a function inside an executable segment, any
// other inside a loaded one). Empty when its layout fits the file, and for files that are no
// 64-bit little-endian ELF (Dynlib_Diagnose names those). Dynlib_Diagnose includes this check,
// and the real open refuses such a file before the system loader sees it.
std::string Dynlib_CheckLayout(const char* path);
// The name of an ELF machine number ("Unknown" for numbers without one).
const char* Dynlib_MachineName(uint32_t machine);

}  // namespace plat
