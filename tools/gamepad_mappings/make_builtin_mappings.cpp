// make_builtin_mappings: writes the runner's built-in controller-mapping text as a C++ source.
// The rows come from the platform's own controller list (this platform's rows), with each GUID
// rewritten to the form the runner derives for a joystick (03000000 vvvv 0000 pppp 000000000000,
// ids little-endian; a GUID without vendor and product ids stays as it is) and the platform
// pair replaced by "platform:Linux,".
//   make_builtin_mappings OUT.cpp
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gamepad.h"

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte at position k of a 32-character GUID text, or -1.
int Byte(const std::string& guid, size_t k) {
  if (guid.size() != 32) return -1;
  const int hi = Nibble(guid[2 * k]), lo = Nibble(guid[2 * k + 1]);
  return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

std::string Rewrite(const std::string& row) {
  const size_t comma = row.find(',');
  if (comma == std::string::npos) return {};
  std::string guid = row.substr(0, comma);
  const int v0 = Byte(guid, 4), v1 = Byte(guid, 5), p0 = Byte(guid, 8), p1 = Byte(guid, 9);
  if (v0 >= 0 && v1 >= 0 && p0 >= 0 && p1 >= 0 && (v0 | v1 | p0 | p1) != 0) {
    char derived[33];
    std::snprintf(derived, sizeof derived, "03000000%02x%02x0000%02x%02x000000000000", v0, v1, p0, p1);
    guid = derived;
  }
  // The rest without its platform pair.
  std::string out = guid;
  size_t start = comma;
  while (start < row.size()) {
    size_t end = row.find(',', start + 1);
    if (end == std::string::npos) end = row.size();
    const std::string field = row.substr(start + 1, end - start - 1);
    if (!field.empty() && field.rfind("platform:", 0) != 0) out += "," + field;
    start = end;
  }
  return out + ",platform:Linux,";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_builtin_mappings OUT.cpp\n");
    return 2;
  }
  std::vector<std::string> rows;
  const int32_t n = plat::Gamepad_SystemMappings(
      [](const char* text, void* user) {
        const std::string row = Rewrite(text);
        if (!row.empty()) static_cast<std::vector<std::string>*>(user)->push_back(row);
      },
      &rows);
  // A build machine whose SDL2 cannot start its controller support still builds a runner, with
  // no built-in rows.
  if (n < 0) std::fprintf(stderr, "make_builtin_mappings: warning: the controller support did not start: no rows\n");
  std::string text = "# Linux\n";
  for (const std::string& row : rows) text += row + "\n";
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Made by tools/gamepad_mappings/make_builtin_mappings when the runner is built.\n");
  std::fprintf(out, "#include \"input/Gamepad_Mapping.h\"\n\nconst char kGamepadMappingBuiltin[] =\n");
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    const size_t end = text.find('\n', lineStart);
    std::string line = text.substr(lineStart, end - lineStart);
    std::string escaped;
    for (char c : line) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    std::fprintf(out, "    \"%s\\n\"\n", escaped.c_str());
    lineStart = end + 1;
  }
  std::fprintf(out, "    ;\nconst int32_t kGamepadMappingBuiltinSize = int32_t(sizeof kGamepadMappingBuiltin - 1);\n");
  std::fclose(out);
  std::printf("make_builtin_mappings: %zu rows\n", rows.size());
  return 0;
}
