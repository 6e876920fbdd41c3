// The data-structure registrar: every builtin once, in its fixed order, with its routine
// and argument count.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

#include "core/Code_Function.h"
#include "library/DS_Handles.h"
#include "library/DS_SecureSave.h"
#include "library/Function_Data_Structures.h"

namespace {

// Checks the data-structure registrar against the global function table. The id range is taken
// from the table's count before and after one InitDSFunctions call, and the checks look only at
// records inside it. A sample of builtins is looked up by name and compared for order, routine and
// argument count, then the records with a number entry, the total and the uniqueness of names are
// checked.
TEST(DsRegistrarTest, RegistersEachBuiltinOnceInOrder) {
  const int32_t first = Function_Count();
  InitDSFunctions();
  struct Expected {
    const char* name;
    BuiltinRoutine routine;
    int32_t argc;
  };
  // The rows must stay in registration order, because the loop below requires each row's id to
  // exceed the one before. An argc of -1 goes with builtins such as ds_list_add, which the other
  // tests call with varying argument counts.
  const Expected spotChecks[] = {
      {"ds_exists", F_DsExists, 2},           {"ds_set_precision", F_DsSetPrecision, 1},
      {"ds_list_create", F_DsListCreate, 0},  {"ds_list_add", F_DsListAdd, -1},
      {"ds_list_set_post", F_DsListSetPost, 3}, {"ds_map_create", F_DsMapCreate, 0},
      {"ds_map_keys_to_array", F_DsMapKeysToArray, -1}, {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},
      {"ds_map_secure_load", F_DsMapSecureLoad, 1}, {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},
      {"ds_stack_push", F_DsStackPush, -1},   {"ds_queue_enqueue", F_DsQueueEnqueue, -1},
      {"ds_grid_create", F_DsGridCreate, 2},  {"ds_grid_read", F_DsGridRead, 2},
      {"ds_grid_to_mp_grid", F_DsGridToMPGrid, -1}, {"ds_grid_set_grid_region", F_DsGridSetGridRegion, 8},
      {"ds_grid_value_disk_y", F_DsGridValueDiskY, 5}, {"ds_priority_add", F_DsPriorityAdd, 3},
      {"ds_priority_read", F_DsPriorityRead, 2},
  };
  // One below the first possible id, so the first row passes the strict comparison even when it is
  // registered at exactly first.
  int32_t previous = first - 1;
  for (const Expected& e : spotChecks) {
    // Searched among this call's records: other tests may have registered the group before.
    int32_t id = -1;
    // The search stops at the first match, so a second record of the same name goes unnoticed
    // here; the pairwise check at the end finds it.
    for (int32_t i = first; i < Function_Count() && id < 0; ++i)
      if (std::string(Function_Record(i)->name) == e.name) id = i;
    // Fatal, because an id still at -1 would otherwise be handed to Function_Get.
    ASSERT_GE(id, 0) << e.name;
    EXPECT_GT(id, previous) << e.name << " keeps the registration order";
    previous = id;
    const char* name = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t argc = 0;
    Function_Get(id, &name, &routine, &argc);
    EXPECT_EQ(routine, e.routine) << e.name;
    EXPECT_EQ(argc, e.argc) << e.name;
  }
  // The builtins whose compiled calls passing only reals reach a number entry, and its count.
  const std::pair<const char*, int32_t> numberEntries[] = {
      {"ds_map_find_value", 2},       {"ds_map_set", 3},                   {"ds_grid_set", 4},
      {"ds_grid_set_region", 6},      {"ds_grid_add_region", 6},           {"ds_grid_multiply_region", 6},
      {"ds_grid_set_grid_region", 8}, {"ds_grid_add_grid_region", 8},      {"ds_grid_multiply_grid_region", 8},
      {"ds_grid_get_max", 5},         {"ds_grid_get_min", 5},              {"ds_grid_get_mean", 5},
      {"ds_grid_width", 1},           {"ds_grid_height", 1},
  };
  int32_t withEntries = 0;
  for (int32_t i = first; i < Function_Count(); ++i)
    if (Function_Record(i)->numberRoutine != nullptr) ++withEntries;
  // The equal count closes the set: with 14 names listed and each found to have an entry below, no
  // fifteenth record can have one unnoticed.
  EXPECT_EQ(withEntries, static_cast<int32_t>(std::size(numberEntries)));
  for (const auto& [name, count] : numberEntries)
    for (int32_t i = first; i < Function_Count(); ++i)
      if (std::string(Function_Record(i)->name) == name) {
        EXPECT_NE(Function_Record(i)->numberRoutine, nullptr) << name;
        EXPECT_EQ(Function_Record(i)->numberCount, count) << name;
      }
  // The terms follow the groups in the message and add up to 137 records. A builtin added to or
  // dropped from a group must change its term.
  EXPECT_EQ(Function_Count() - first, 2 + 23 + 32 + 11 + 12 + 41 + 16)
      << "ds_exists, ds_set_precision, the lists, maps, stacks, queues, grids and priority queues";
  // Each unordered pair is compared once, by the text of the names and not by their pointers.
  for (int32_t i = first; i < Function_Count(); ++i)
    for (int32_t j = i + 1; j < Function_Count(); ++j)
      EXPECT_STRNE(Function_Record(i)->name, Function_Record(j)->name);
}
}  // namespace
