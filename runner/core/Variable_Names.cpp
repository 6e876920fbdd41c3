// Variable names: the member-name table (position → name) and map (name → id).
#include "core/Variable_Names.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/Memory_Manager.h"

namespace {

constexpr const char* kSourcePath = "core/Variable_Names.cpp";

int32_t NoBuiltin(const char*) { return -1; }

// Names are copies owned by the table; the map's keys point at the same copies.
struct NameTables {
  char** names = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t firstEmptyHint = 0;  // no empty position lies below it
  std::unordered_map<std::string_view, int32_t>* map = nullptr;
};
NameTables g_tables;

std::unordered_map<std::string_view, int32_t>& Map() {
  if (!g_tables.map) g_tables.map = new std::unordered_map<std::string_view, int32_t>(128);
  return *g_tables.map;
}

char* CopyName(const char* name) {
  size_t n = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(MemoryManager::Alloc(n, kSourcePath, __LINE__, false));
  std::memcpy(copy, name, n);
  return copy;
}

void EnsureCapacity(int32_t needed) {
  if (needed <= g_tables.capacity) return;
  int32_t capacity = g_tables.capacity ? g_tables.capacity : 8;
  while (capacity < needed) capacity *= 2;
  g_tables.names = static_cast<char**>(
      MemoryManager::Realloc(g_tables.names, sizeof(char*) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
  for (int32_t i = g_tables.capacity; i < capacity; ++i) g_tables.names[i] = nullptr;
  g_tables.capacity = capacity;
}

}  // namespace

int32_t (*g_BuiltinVarFind)(const char* name) = NoBuiltin;

void Variable_InitNameTables(int32_t /*globalCount*/, int32_t memberCount) {
  for (int32_t i = 0; i < g_tables.count; ++i) MemoryManager::Free(g_tables.names[i]);
  MemoryManager::Free(g_tables.names);
  g_tables.names = nullptr;
  g_tables.count = g_tables.capacity = g_tables.firstEmptyHint = 0;
  EnsureCapacity(memberCount > 0 ? memberCount : 8);
  Map().clear();
}

int32_t Variable_FindSlot(const char* name) {
  if (!name) return -1;
  auto it = Map().find(std::string_view(name));
  return it == Map().end() ? -1 : it->second;
}

int32_t Variable_FindOrAddName(const char* name) {
  int32_t id = Variable_FindSlot(name);
  if (id >= 0) return id;
  int32_t builtin = g_BuiltinVarFind(name);
  if (builtin >= 0) return builtin;
  // The first empty position of the table, else a new one at the end.
  int32_t position = g_tables.firstEmptyHint;
  while (position < g_tables.count && g_tables.names[position]) ++position;
  g_tables.firstEmptyHint = position + 1;
  EnsureCapacity(position + 1);
  char* copy = CopyName(name);
  g_tables.names[position] = copy;
  if (position >= g_tables.count) g_tables.count = position + 1;
  id = kFirstUserVariableId + position;
  Map()[std::string_view(copy)] = id;
  return id;
}

void Variable_RegisterName(const char* name, int32_t id) {
  int32_t position = id - kFirstUserVariableId;
  if (position < 0) return;
  EnsureCapacity(position + 1);
  if (!g_tables.names[position]) g_tables.names[position] = CopyName(name);
  if (position >= g_tables.count) g_tables.count = position + 1;
  Map()[std::string_view(g_tables.names[position])] = id;
}

const char* Variable_GetMemberName(int32_t id) {
  int32_t position = id - kFirstUserVariableId;
  if (position < 0 || position >= g_tables.count || !g_tables.names[position]) return "<unknown variable>";
  return g_tables.names[position];
}

int32_t Variable_MemberNameCount() { return g_tables.count; }
