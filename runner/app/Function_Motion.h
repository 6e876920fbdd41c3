// Function_Motion: the builtins that start and end path following and the front-ends of the motion
// planners and motion-planning grids (path_start ... mp_grid_to_ds_grid), a part of the game group.
#pragma once

// Registers them in their fixed order, after the other motion commands of the group.
void InitMotionFunctions();
