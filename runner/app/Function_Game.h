// Function_Game: the game group's builtins: instances, motion, rooms and the game.
#pragma once

// Registers the instance builtins, the motion builtins, then the room and game builtins.
void InitGameFunctions();
