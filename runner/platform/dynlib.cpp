// Platform native libraries over dlopen, dlsym and dlclose.
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <atomic>

namespace plat {

namespace {

void* RealOpen(const char* path, std::string* error) {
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

}  // namespace plat
