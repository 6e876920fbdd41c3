// Effect_FunctionStub: the effect block of the resource registrar until the effect builtins land.
#include "room/Effect_Function.h"

// The effect block registers nothing yet: the fx_* and layer_*fx builtins come with the layer
// effects, which replace this file.
void Effect_RegisterBuiltins() {}
