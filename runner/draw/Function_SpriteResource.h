// Function_SpriteResource: the sprite block of the resource builtins (42 names, three of them only
// for second-generation game data), registered in the resource registrar's order.
#pragma once

void InitSpriteResourceFunctions();
