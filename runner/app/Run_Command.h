// Run_Command: the commands behind the instance, room and game builtins: creating, changing and
// destroying instances of the current room, the active and deactivated instance caches, and ending
// and replacing the game.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Value.h"

class CInstance;
class TdObjectBase;

// ---- creation ----
// A new instance of the current room with its Pre-Create and Create events; null without a room or
// for an object that does not exist (reported), or a layer that does not exist. `owner` (sequences)
// marks the instance as owned; `createStruct` members are copied in before Create.
CInstance* Command_InstanceCreateDepth(int32_t object, float x, float y, int32_t depth, TdObjectBase* owner,
                                       TdObjectBase* createStruct);
CInstance* Command_InstanceCreateLayer(int32_t object, float x, float y, const char* layerName, TdObjectBase* owner,
                                       TdObjectBase* createStruct);
CInstance* Command_InstanceCreateLayerId(int32_t object, float x, float y, int32_t layerId, TdObjectBase* owner,
                                         TdObjectBase* createStruct);
// Copies the struct's members into the instance's variables.
void Instance_ApplyCreateStruct(CInstance* instance, TdObjectBase* createStruct);
// A copy of `self` (its state, members and flags) with the next id, added to the current room; with
// `performEvents` its Pre-Create and Create events run. Null without a room ("not an instance" for a
// struct).
CInstance* Command_InstanceCopy(TdObjectBase* self, bool performEvents);

// ---- object change ----
// Changes `target` into `object` (reported when the object does not exist, "not an instance" for a
// struct); with `performEvents` the Destroy and Clean Up events run before (once per instance) and
// Pre-Create and Create of the new object after. The object lists follow at the next flush.
void Command_InstanceChange(TdObjectBase* target, int32_t object, bool performEvents);
// Changes every instance of the room's active list whose mask contains (x, y).
void Command_PositionChange(float x, float y, int32_t object, bool performEvents);
// Destroys every instance of the room's active list whose mask contains (x, y).
void Command_PositionDestroy(float x, float y);

// ---- destruction ----
// Destroys the instances `target` names (self -1, other -2, all -3, an object, an id); the Destroy
// event runs unless `destroyEvent` is false (Clean Up always runs).
void Command_InstanceDestroy(TdObjectBase* self, TdObjectBase* other, int32_t target, bool destroyEvent,
                             bool immediate);
// instance_destroy's arguments as script values: [target (self) [, Destroy event (true)]].
void Command_InstanceDestroyArgs(TdObjectBase* self, TdObjectBase* other, int32_t argc, const RValue* args);
// Destroys one instance with its Destroy and Clean Up events, once ("not an instance" for a struct).
void Instance_Destroy(TdObjectBase* instance);

// ---- caches of the room's instances ----
using InstanceCacheVisitor = void (*)(CInstance* instance);
// The live instances of the room's active list (and those whose activation is pending); the cache is
// rebuilt when dirty or when a visitor is given, the visitor seeing each instance first.
const std::vector<CInstance*>& Run_GetActiveInstances(InstanceCacheVisitor visitor);
// The deactivated instances (not destroyed or marked), wherever they stand.
const std::vector<CInstance*>& Run_GetDeactivatedInstances(InstanceCacheVisitor visitor);

// ---- game ----
// Runs the game-end scripts (once per process) and asks for the game end after the frame.
void Command_GameEnd();
bool Command_GameEndInProgress();
// Set when the debugger told the game to quit: the game end does nothing then.
void Command_SetDebuggerQuit(bool quit);
// Starts the runner again as a new process in the folder (the current folder followed by `folder`)
// with the launch parameters, then ends this game. Parameters that name files are passed only when
// they stay inside the game folder or the save folder. False when the process did not start.
bool Command_GameChange(const char* folder, const char* parameters);
// The launch parameters game_change passes on, split and filtered (see Command_GameChange).
std::vector<std::string> Command_GameChangeArguments(const char* workingFolder, const char* parameters);
// Forgets the game-end state (a new game in the same process).
void Command_ResetGameState();
