// OS_MachineId: the machine's identifier text, the same on every run on one machine.
#pragma once

// The identifier in memory-manager memory that the caller frees; "NOT SUPPORTED" when
// the machine has none that can be read.
char* OS_GetMachineId();
