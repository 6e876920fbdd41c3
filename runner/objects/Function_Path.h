// Function_Path: the path builtins (path_exists ... path_shift): queries, edits and the table
// operations of paths, registered in the resource group.
#pragma once

// Registers the 32 path builtins in their fixed order.
void InitPathFunctions();
