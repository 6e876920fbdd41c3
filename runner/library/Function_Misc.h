// Function_Misc: InitMiscFunctions, the misc group's registrar, which runs the registrars of its
// parts in their fixed order.
#pragma once

// Reads the game data header (second-generation data registers the collector builtins).
void InitMiscFunctions();
// The same with the header's second-generation flag given.
void InitMiscFunctionsFor(bool secondGeneration);
