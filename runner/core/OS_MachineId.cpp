// OS_MachineId: the systemd/D-Bus machine id, the identifier every Linux installation keeps
// for exactly this purpose.
#include "core/OS_MachineId.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/Value.h"

namespace {

// Read in this order; the identifier is a 32-digit hexadecimal line.
constexpr const char* kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
// At most this many bytes are read, as for the registry value the identifier replaces.
constexpr size_t kMaxIdBytes = 1024;

bool ReadFirstLine(const char* path, char* out, size_t size) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  const size_t n = std::fread(out, 1, size - 1, f);
  std::fclose(f);
  out[n] = '\0';
  out[std::strcspn(out, "\r\n")] = '\0';
  size_t len = std::strlen(out);
  while (len > 0 && std::isspace(static_cast<unsigned char>(out[len - 1]))) out[--len] = '\0';
  return len > 0;
}

}  // namespace

char* OS_GetMachineId() {
  char id[kMaxIdBytes + 1];
  for (const char* path : kMachineIdFiles)
    if (ReadFirstLine(path, id, sizeof id)) return String_Duplicate(id);
  return String_Duplicate("NOT SUPPORTED");
}
