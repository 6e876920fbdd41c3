#pragma once
// Registers the fx_* and layer_*fx builtins: the effect block of the resource registrar.
void Effect_RegisterBuiltins();
