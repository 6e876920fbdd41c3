// Extension_Interface: the table of runner operations, TdRunnerInterface, that each native extension
// library is handed through its initialise entry, and the operations behind its slots.
//
// The slot order is a contract with libraries built elsewhere: slots are only ever appended. A
// library gets the table for the duration of its initialise call and keeps a copy of what it needs.
#pragma once
#include <cstdint>

// 99 slots of 8 bytes: slot 31 is null, slots 54 and 55 hold addresses of 32-bit runner variables,
// every other slot a function with the platform's C calling convention.
constexpr int32_t kRunnerInterfaceSlots = 99;
struct TdRunnerInterface {
  void* slots[kRunnerInterfaceSlots];
};
static_assert(sizeof(TdRunnerInterface) == 792, "the table's size is part of the contract");

// What the table needs of the application layer, which this library does not link; the start-up
// fills it. Until then a message box goes to the output console.
struct ExtensionInterfaceNeighbours {
  void (*showMessageBox)(const char* text);  // the game's captioned message box
};
extern ExtensionInterfaceNeighbours g_ExtensionInterfaceNeighbours;
const ExtensionInterfaceNeighbours& ExtensionInterfaceNeighbours_Defaults();

// Fills every slot.
void Extension_BuildRunnerInterface(TdRunnerInterface* table);
// Defines the library's TdExtensionInitialise and, when it has one, calls it with a table built for
// this call and the table's size; the result is ignored. Nothing happens (and nothing is said)
// for a library without the entry; a library that does not load says so.
void Extension_InitialiseLibrary(const char* library);
