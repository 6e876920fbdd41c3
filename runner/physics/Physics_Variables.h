// Physics_Variables: the instance variables phy_rotation .. phy_col_normal_y over the instance's body.
#pragma once
#include <cstdint>

// Adds the physics rows to the builtin-variable table (at their place among the instance variables).
void Physics_AddVariables();

// The game speed the phy_speed rows and the frame's step divide by: the game-speed pacer's in
// second-generation games, else the current room's speed (30 without a room).
int32_t Physics_GameSpeed();
