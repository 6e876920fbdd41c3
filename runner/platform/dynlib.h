// Platform native libraries: loading a shared object, finding an exported symbol and unloading,
// behind one table of operations (dlopen/dlsym/dlclose, or a null form that loads nothing).
#pragma once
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

}  // namespace plat
