// Rollback_Functions: the registrars of the rollback builtins (the "Multiplayer.." group) and of the
// six read-only rollback variables.
#pragma once

void Rollback_RegisterFunctions();
void Rollback_RegisterVariables();
